// The default POSIX hooks, VELK_RedirectIO and the per-thread override.
#include "io/hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "core/guard.h"
#include "platform/files.h"

namespace velk::io {
namespace {

int DefaultOpen(const char *name, int openFlags, int permission) {
    if (!name) return kHookFailed;
    int flags = O_CLOEXEC;
    switch (openFlags & IO_ACCESS_MASK) {
    case IO_ACCESS_READ: flags |= O_RDONLY; break;
    case IO_ACCESS_WRITE: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
    }
    // Appending opens read-write rather than O_APPEND so that a writer can
    // still patch bytes it wrote earlier (a TIFF directory link, say).
    if (openFlags & IO_APPEND) flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (openFlags & IO_CREATE) flags |= O_CREAT;
    if (openFlags & IO_TRUNCATE) flags |= O_TRUNC;
    // Sharing modes have no POSIX meaning; new files get 0666 less the umask.
    int fd = ::open(name, flags, 0666);
    if (fd < 0) return kHookFailed;
    if ((openFlags & IO_APPEND) && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return kHookFailed;
    }
    return fd;
}

int Clamp(int64_t moved) { return moved > INT_MAX ? INT_MAX : static_cast<int>(moved); }

int DefaultRead(int handle, void *buffer, unsigned count) {
    if (count > INT_MAX) count = INT_MAX;
    return Clamp(platform::FileRead(handle, buffer, count));
}

int DefaultWrite(int handle, const void *buffer, unsigned count) {
    if (count > INT_MAX) count = INT_MAX;
    return Clamp(platform::FileWrite(handle, buffer, count));
}

int DefaultSeek(int handle, int offset, int origin) {
    int64_t position = platform::FileSeek(handle, offset, origin);
    return position < 0 || position > INT_MAX ? kHookFailed : static_cast<int>(position);
}

int DefaultClose(int handle) { return ::close(handle) == 0 ? 0 : kHookFailed; }

constexpr IoHooks kDefaults = {DefaultOpen, DefaultRead, DefaultWrite, DefaultSeek, DefaultClose};

// The application's set: changed only by VELK_RedirectIO, which callers make
// before their threads start loading and saving (or guard themselves).
IoHooks g_application = kDefaults;

// What a scope on this thread installed in front of the application's set.
struct ThreadHooks {
    IoHooks hooks;
    bool overridden;
};
thread_local ThreadHooks t_hooks = {kDefaults, false};

// The renames in force on this thread, latest first, and the hooks that
// were in force before the first of them.
thread_local ScopedRename *t_renames = nullptr;
thread_local ThreadHooks t_before_renames = {kDefaults, false};

}  // namespace

int RenamingOpen(const char *name, int openFlags, int permission) {
    const bool writes = (openFlags & IO_ACCESS_MASK) != IO_ACCESS_READ;
    for (const ScopedRename *r = t_renames; r && name && writes; r = r->next_)
        if (std::strcmp(name, r->name_) == 0) {
            name = r->as_;
            break;
        }
    return DefaultOpen(name, openFlags, permission);
}

bool IsRenamed(const char *name) {
    for (const ScopedRename *r = t_renames; r && name; r = r->next_)
        if (std::strcmp(name, r->name_) == 0) return true;
    return false;
}

ScopedRename::ScopedRename(const char *name, const char *as)
    : name_(name), as_(as), next_(t_renames) {
    if (!t_renames) {
        t_before_renames = t_hooks;
        t_hooks = {{RenamingOpen, kDefaults.Read, kDefaults.Write, kDefaults.Seek,
                    kDefaults.Close},
                   true};
    }
    t_renames = this;
}

ScopedRename::~ScopedRename() {
    for (ScopedRename **link = &t_renames; *link; link = &(*link)->next_)
        if (*link == this) {
            *link = next_;
            break;
        }
    if (!t_renames) t_hooks = t_before_renames;
}

const IoHooks &Hooks() { return t_hooks.overridden ? t_hooks.hooks : g_application; }

const IoHooks &DefaultHooks() { return kDefaults; }

bool HooksAreDefault() {
    const IoHooks &h = Hooks();
    return (h.Open == kDefaults.Open || h.Open == RenamingOpen) && h.Read == kDefaults.Read &&
           h.Write == kDefaults.Write && h.Seek == kDefaults.Seek && h.Close == kDefaults.Close;
}

SavedHooks::SavedHooks() : hooks_(t_hooks.hooks), overridden_(t_hooks.overridden) {}

SavedHooks::~SavedHooks() { t_hooks = {hooks_, overridden_}; }

void SavedHooks::Override(const IoHooks &hooks) { t_hooks = {hooks, true}; }

}  // namespace velk::io

extern "C" VELK_API void VELK_RedirectIO(IoOpenHook open, IoReadHook read, IoWriteHook write,
                                         IoSeekHook seek, IoCloseHook close) {
    velk::Guarded([&] {
        const IoHooks &d = velk::io::DefaultHooks();
        velk::io::g_application = {open ? open : d.Open, read ? read : d.Read,
                                   write ? write : d.Write, seek ? seek : d.Seek,
                                   close ? close : d.Close};
    });
}
