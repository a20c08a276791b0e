// Small helpers shared by the tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "velk.h"

namespace velk_test {

// A descriptor that is freed when the test leaves its scope.
struct Bitmap {
    BitmapDesc desc{};
    Bitmap() = default;
    Bitmap(const Bitmap &) = delete;
    ~Bitmap() { VELK_FreeBitmap(&desc); }
    BitmapDesc *operator->() { return &desc; }
    BitmapDesc *get() { return &desc; }
};

// Records every percentage the status callback receives and answers a
// chosen value at a chosen call.
struct ProgressRecorder {
    static inline std::vector<int> seen;
    static inline int stop_at_call = -1;  // -1: never stop
    static inline int stop_answer = 0;
    static int Callback(int percent) {
        seen.push_back(percent);
        return int(seen.size()) - 1 == stop_at_call ? stop_answer : 1;
    }
    StatusCallback previous;
    explicit ProgressRecorder(int stopAt = -1, int answer = 0) {
        seen.clear();
        stop_at_call = stopAt;
        stop_answer = answer;
        previous = VELK_SetStatusCallBack(Callback);
    }
    ~ProgressRecorder() { VELK_SetStatusCallBack(previous); }
};

// The files directly inside a directory.
std::vector<std::string> ListDirectory(const std::string &path);

// A private directory that TMPDIR points at while the object lives.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace velk_test
