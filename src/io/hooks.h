// The I/O hooks every image file is read and written through: the
// application's set, shared by the whole process, and the set a call
// installs for itself on its own thread (memory blocks, file windows).
#pragma once

#include "velk.h"

namespace velk::io {

// What a hook answers for a failure.
inline constexpr int kHookFailed = -1;

// The set in force on the calling thread: the one a scope on this thread
// installed, else the application's (VELK_RedirectIO). Every slot is
// non-null.
const IoHooks &Hooks();

// The POSIX defaults.
const IoHooks &DefaultHooks();
// Whether the calling thread works through the POSIX defaults: handles are
// file descriptors and names are paths (a ScopedRename may be in force).
bool HooksAreDefault();

// Remembers the calling thread's hooks and puts them back on every path
// out of the scope. Override() installs another set for this thread only;
// other threads keep seeing theirs, so a memory load on one thread never
// redirects a file load on another.
class SavedHooks {
  public:
    SavedHooks();
    ~SavedHooks();
    SavedHooks(const SavedHooks &) = delete;
    SavedHooks &operator=(const SavedHooks &) = delete;
    void Override(const IoHooks &hooks);

  private:
    IoHooks hooks_;
    bool overridden_;
};

// Installs a hook set on the calling thread for the lifetime of the object.
class ScopedHooks : public SavedHooks {
  public:
    explicit ScopedHooks(const IoHooks &hooks) { Override(hooks); }
};

// While it lives, the default open on this thread opens `name` (compared
// as a string) for writing as `as` instead; other names, and `name` opened
// for reading only, are opened as they are (so a file converted onto itself
// is read as it was). This is how a save's writer, given the caller's name,
// writes the new file beside the target (io/save_target.h). Several may
// be in force and end in any order; only made while the default hooks are
// in force. Both strings must outlive the object.
class ScopedRename {
  public:
    ScopedRename(const char *name, const char *as);
    ~ScopedRename();
    ScopedRename(const ScopedRename &) = delete;
    ScopedRename &operator=(const ScopedRename &) = delete;

  private:
    friend int RenamingOpen(const char *name, int openFlags, int permission);
    friend bool IsRenamed(const char *name);
    const char *name_, *as_;
    ScopedRename *next_;
};

// Whether a ScopedRename of `name` is in force on this thread.
bool IsRenamed(const char *name);

// Opens and closes a name through the hooks in force; the handle is closed
// when the object leaves scope. Flags and permission as for IoOpenHook.
class HookFile {
  public:
    HookFile() = default;
    HookFile(const char *name, int openFlags, int permission) { Open(name, openFlags, permission); }
    ~HookFile() { Close(); }
    HookFile(const HookFile &) = delete;
    HookFile &operator=(const HookFile &) = delete;

    // Closes what is open and opens the name; answers whether it opened.
    bool Open(const char *name, int openFlags, int permission) {
        Close();
        const IoHooks &hooks = Hooks();
        handle_ = hooks.Open(name, openFlags, permission);
        close_ = hooks.Close;
        return ok();
    }
    bool ok() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    // Through the set that opened the handle, whatever is in force now.
    void Close() {
        if (handle_ >= 0) close_(handle_);
        handle_ = -1;
    }

  private:
    int handle_ = -1;
    IoCloseHook close_ = nullptr;
};

// The flag combinations the library passes to the open hook.
constexpr int kOpenForReading = IO_RAW | IO_ACCESS_READ;                       // 0x8000
constexpr int kOpenForRewriting = IO_RAW | IO_CREATE | IO_TRUNCATE | IO_ACCESS_READ_WRITE;  // 0x8302
constexpr int kOpenForWriting = IO_RAW | IO_CREATE | IO_TRUNCATE | IO_ACCESS_WRITE;  // 0x8301
constexpr int kOpenForAppending = IO_RAW | IO_APPEND | IO_ACCESS_READ_WRITE;   // 0x800A

}  // namespace velk::io
