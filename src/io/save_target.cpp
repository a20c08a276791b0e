// The new file beside a save's target and its rename over the target.
#include "io/save_target.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "io/hooks.h"

namespace velk::io {
namespace {

// Name components are at most NAME_MAX bytes; the dot, the separator and
// the six-character suffix must fit beside the target's own name.
constexpr size_t kKeptNameBytes = 200;

char SuffixChar(unsigned value) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    return kAlphabet[value % (sizeof kAlphabet - 1)];
}

// Six random characters: from the kernel's generator, or a process counter
// mixed with the process id when it is not available. Creation is
// exclusive, so a clash only costs another try.
std::string Suffix() {
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        unsigned mixed = counter.fetch_add(1) * 2654435761u ^ unsigned(getpid());
        for (unsigned char &b : bytes) b = static_cast<unsigned char>(mixed >>= 5);
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += SuffixChar(b);
    return suffix;
}

// Copies the whole of `from` into `to` (both at offset 0). 1, -7 when the
// source cannot be read, -5 when the copy cannot be written.
StatusCode CopyContents(int from, int to) {
    for (;;) {
        ssize_t moved = copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
        if (moved == 0) return STATUS_OK;
        if (moved > 0) continue;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return STATUS_WRITE_FAILED;
        break;  // not offered between these files: copy through a buffer
    }
    if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0 || ftruncate(to, 0) != 0)
        return STATUS_WRITE_FAILED;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return STATUS_READ_FAILED;
        if (got == 0) return STATUS_OK;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return STATUS_WRITE_FAILED;
            done += put;
        }
    }
}

}  // namespace

StatusCode SaveTarget::Begin(const char *name, bool appending) {
    Abandon();
    // Application, memory and window hooks decide themselves what a name
    // means; there is nothing here to rename. A save already under way for
    // this name on this thread (a writer that uses another entry point to
    // write its file) owns the new file: its writes go there.
    if (!name || !*name || !HooksAreDefault() || IsRenamed(name)) return STATUS_OK;

    final_ = name;
    struct stat old;
    bool exists = false;
    if (lstat(name, &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            char *real = realpath(name, nullptr);
            if (!real) return STATUS_OK;  // a dangling link is written through, as before
            final_ = real;
            std::free(real);
            if (stat(final_.c_str(), &old) != 0) return STATUS_OK;
        }
        if (!S_ISREG(old.st_mode)) return STATUS_OK;  // a device or a pipe: in place
        exists = true;
    } else if (errno != ENOENT) {
        return STATUS_OK;  // the writer's own open reports what is wrong
    }

    const size_t slash = final_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    if (base.size() > kKeptNameBytes) base.resize(kKeptNameBytes);
    // A file replacing another is created private and given the old file's
    // mode below; a new target gets what any new file gets (0666 less the
    // umask, or the directory's default access list).
    const mode_t mode = exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = dir + "." + base + "." + Suffix();
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        return STATUS_CREATE_FAILED;
    }
    if (exists) {
        // The owner first: changing it clears set-user and set-group bits.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            if (fchown(fd_, old.st_uid, old.st_gid) != 0) (void)!fchown(fd_, uid_t(-1), old.st_gid);
        }
        (void)!fchmod(fd_, old.st_mode & 07777);
    }
    if (appending && exists) {
        const int from = ::open(final_.c_str(), O_RDONLY | O_CLOEXEC);
        StatusCode status = from < 0 ? STATUS_READ_FAILED : CopyContents(from, fd_);
        if (from >= 0) ::close(from);
        if (status != STATUS_OK) {
            Abandon();
            return status;
        }
    }
    rename_.emplace(name, temp_.c_str());
    return STATUS_OK;
}

StatusCode SaveTarget::Finish(StatusCode status) {
    rename_.reset();
    if (temp_.empty()) return status;
    if (status == STATUS_OK) {
        if (fdatasync(fd_) != 0)
            status = STATUS_WRITE_FAILED;
        else if (::rename(temp_.c_str(), final_.c_str()) != 0)
            status = STATUS_CREATE_FAILED;
        else
            temp_.clear();
    }
    Abandon();
    return status;
}

void SaveTarget::Abandon() {
    rename_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace velk::io
