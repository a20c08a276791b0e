// Whole-or-nothing output files: a temporary file beside the target,
// renamed over it when complete.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velk::platform {

// Open starts a fresh attempt, Write appends to it, and Commit or Abandon ends it; fd_ and temp_
// track what still needs closing or removing. A write error stays in failed_, so a later Commit
// discards the file instead of renaming it. Keeping the new file in the target's folder matters
// because rename cannot cross file systems.
bool OutputFile::Open(const char *target) {
    Abandon();
    failed_ = false;
    written_ = 0;
    if (!target || !*target) return false;
    try {
        target_ = target;
        temp_ = target_ + ".XXXXXX";
    } catch (...) {
        return false;
    }
    // mkostemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(temp_.begin(), temp_.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // No file was created, so Abandon must not find a name to unlink.
        temp_.clear();
        return false;
    }
    temp_.assign(name.data());
    return true;
}

bool OutputFile::Write(const void *bytes, size_t count) {
    if (fd_ < 0 || failed_) return false;
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (count) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        // A short write is not an error: if 4 of 10 bytes are taken, the loop goes on with 6.
        p += n;
        count -= size_t(n);
        written_ += n;
    }
    return true;
}

bool OutputFile::Commit() {
    if (fd_ < 0) return false;
    struct stat old {};
    mode_t mode;
    if (::stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = !failed_ && ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    // close comes first in the expression so that it runs even when an earlier step failed.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void OutputFile::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace velk::platform
