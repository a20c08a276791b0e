// Files written whole or not at all: the bytes go to a new file beside the
// target, which replaces the target only once every byte is written.
#pragma once

#include <cstddef>
#include <string>

namespace velk::platform {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Abandon(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the new file beside `target` (same folder, a unique name,
    // owner-only until it is committed). false when it cannot be made.
    bool Open(const char *target);
    bool Write(const void *bytes, size_t count);
    // Flushes the file, gives it the mode of the file it replaces (or of a
    // new file) and renames it over the target. false leaves the target as
    // it was and removes the new file.
    bool Commit();
    // Removes the new file; the target is untouched.
    void Abandon();
    bool failed() const { return failed_; }
    long long written() const { return written_; }

  private:
    int fd_ = -1;
    bool failed_ = false;
    long long written_ = 0;
    std::string target_;
    std::string temp_;
};

}  // namespace velk::platform
