// Small helpers shared by the tests.
#pragma once

#include <cstdint>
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

// Whole files as bytes; an empty vector when the file cannot be read.
std::vector<uint8_t> ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// The third-party sample folder beside the project ("" when it is absent);
// tests that use it skip when it is missing.
std::string SharedDir();
#define VELK_REQUIRE_SHARED(sub)                                                   \
    do {                                                                           \
        if (velk_test::SharedDir().empty() ||                                      \
            !velk_test::PathExists(velk_test::SharedDir() + "/" + (sub)))          \
            GTEST_SKIP() << "sample folder " << (sub) << " is not present";        \
    } while (0)
bool PathExists(const std::string &path);

// Independent tools: whether a program is on PATH, and running a shell
// command (answers its exit status). Tests that need a tool skip without it.
bool HaveProgram(const std::string &name);
int RunCommand(const std::string &command);
#define VELK_REQUIRE_PROGRAM(name)                                                 \
    do {                                                                           \
        if (!velk_test::HaveProgram(name)) GTEST_SKIP() << (name) << " is not installed"; \
    } while (0)

// A decoded netpbm image (P4, P5 or P6): gray or RGB samples, top row first.
struct PnmImage {
    int width = 0, height = 0, channels = 0;  // channels 1 (gray, also for P4) or 3
    std::vector<uint8_t> samples;             // width * height * channels, 0..255
};
bool ReadPnm(const std::string &path, PnmImage *image);

// How far a 24-bit BGR bitmap lies from an RGB image of the same size, row
// for row in stored order: mean and largest absolute channel difference.
struct PixelDifference {
    double mean = 0;
    int worst = 0;
};
PixelDifference DifferenceFromPnm(BitmapDesc *bgr, const PnmImage &rgb);
bool WritePnm(const std::string &path, const PnmImage &image);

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
