// The process-wide I/O hooks every image file is read and written through.
#pragma once

#include "velk.h"

namespace velk::io {

// What a hook answers for a failure.
inline constexpr int kHookFailed = -1;

// The set in force. Every slot is non-null.
extern IoHooks g_hooks;

// The POSIX defaults.
const IoHooks &DefaultHooks();
bool HooksAreDefault();

// Installs a hook set for the lifetime of the object and puts back the set
// that was in force before, on every path out of the scope.
class ScopedHooks {
  public:
    explicit ScopedHooks(const IoHooks &hooks) : saved_(g_hooks) { g_hooks = hooks; }
    ~ScopedHooks() { g_hooks = saved_; }
    ScopedHooks(const ScopedHooks &) = delete;
    ScopedHooks &operator=(const ScopedHooks &) = delete;
    const IoHooks &saved() const { return saved_; }

  private:
    IoHooks saved_;
};

// Opens and closes a name through the hooks in force; the handle is closed
// when the object leaves scope. Flags and permission as for IoOpenHook.
class HookFile {
  public:
    HookFile() = default;
    HookFile(const char *name, int openFlags, int permission)
        : handle_(g_hooks.Open(name, openFlags, permission)) {}
    ~HookFile() { Close(); }
    HookFile(const HookFile &) = delete;
    HookFile &operator=(const HookFile &) = delete;

    // Closes what is open and opens the name; answers whether it opened.
    bool Open(const char *name, int openFlags, int permission) {
        Close();
        handle_ = g_hooks.Open(name, openFlags, permission);
        return ok();
    }
    bool ok() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    void Close() {
        if (handle_ >= 0) g_hooks.Close(handle_);
        handle_ = -1;
    }

  private:
    int handle_ = -1;
};

// The flag combinations the library passes to the open hook.
constexpr int kOpenForReading = IO_RAW | IO_ACCESS_READ;                       // 0x8000
constexpr int kOpenForRewriting = IO_RAW | IO_CREATE | IO_TRUNCATE | IO_ACCESS_READ_WRITE;  // 0x8302
constexpr int kOpenForWriting = IO_RAW | IO_CREATE | IO_TRUNCATE | IO_ACCESS_WRITE;  // 0x8301
constexpr int kOpenForAppending = IO_RAW | IO_APPEND | IO_ACCESS_READ_WRITE;   // 0x800A

}  // namespace velk::io
