// Plain files and temporary files over POSIX descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace velk::platform {
namespace {

// The temporary files alive in the process. Whatever a program leaves
// behind (bitmaps never freed) is deleted when the library is unloaded or
// the process exits normally, so that nothing lingers in the shared
// temporary directory.
class TempFileRegistry {
  public:
    ~TempFileRegistry() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::string &path : paths_) ::unlink(path.c_str());
    }
    void Add(const char *path) {
        std::lock_guard<std::mutex> hold(mutex_);
        try {
            paths_.insert(path);
        } catch (...) {
            // Out of memory: the file still works, it is only not swept at exit.
        }
    }
    void Remove(const char *path) {
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.erase(path);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

TempFileRegistry g_temp_files;

const char *TempDirectory() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

int CreateTempFile(const char *prefix, char **path) {
    *path = nullptr;
    const char *dir = TempDirectory();
    size_t length = std::strlen(dir) + std::strlen(prefix) + sizeof("/XXXXXX");
    char *name = static_cast<char *>(std::malloc(length));
    if (!name) return kFileFailed;
    std::snprintf(name, length, "%s/%sXXXXXX", dir, prefix);
    // mkstemp creates the file with O_EXCL and mode 0600, so nobody else can
    // have made it beforehand or read it afterwards.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        std::free(name);
        return kFileFailed;
    }
    g_temp_files.Add(name);
    *path = name;
    return fd;
}

int CreateAnonymousTempFile() {
    const char *dir = TempDirectory();
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // No O_TMPFILE here: a named file, unlinked before anyone else can use it.
    char name[4096];
    if (std::snprintf(name, sizeof name, "%s/vkXXXXXX", dir) >= int(sizeof name)) return kFileFailed;
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) ::unlink(name);
    return fd;
}

void DeleteTempFile(const char *path) {
    ::unlink(path);
    g_temp_files.Remove(path);
}

int64_t FileSeek(int fd, int64_t offset, int origin) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return kFileFailed;
    return lseek(fd, static_cast<off_t>(offset), kWhence[origin]);
}

namespace {
// Repeats a transfer until count bytes moved, the file ended or it failed.
template <typename Transfer>
int64_t TransferAll(size_t count, Transfer transfer) {
    size_t moved = 0;
    while (moved < count) {
        ssize_t n = transfer(moved);
        if (n < 0) {
            if (errno == EINTR) continue;
            return moved ? static_cast<int64_t>(moved) : kFileFailed;
        }
        if (n == 0) break;
        moved += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(moved);
}
}  // namespace

int64_t FileRead(int fd, void *buffer, size_t count) {
    auto *bytes = static_cast<char *>(buffer);
    return TransferAll(count, [&](size_t done) { return ::read(fd, bytes + done, count - done); });
}

int64_t FileWrite(int fd, const void *buffer, size_t count) {
    auto *bytes = static_cast<const char *>(buffer);
    return TransferAll(count, [&](size_t done) { return ::write(fd, bytes + done, count - done); });
}

int64_t FileReadAt(int fd, void *buffer, size_t count, int64_t offset) {
    auto *bytes = static_cast<char *>(buffer);
    return TransferAll(count, [&](size_t done) {
        return ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

int64_t FileWriteAt(int fd, const void *buffer, size_t count, int64_t offset) {
    auto *bytes = static_cast<const char *>(buffer);
    return TransferAll(count, [&](size_t done) {
        return ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

bool FileResize(int fd, int64_t length) { return ftruncate(fd, static_cast<off_t>(length)) == 0; }

int FileReserve(int fd, int64_t length) {
    if (length <= 0) return 0;
    int error;
    while ((error = posix_fallocate(fd, 0, static_cast<off_t>(length))) == EINTR) {
    }
    return error;
}

void FileClose(int fd) { ::close(fd); }


}  // namespace velk::platform
