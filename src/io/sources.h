// Hook sets that show a memory block or a stretch of an open file as a
// whole file, and scopes that install them and put the previous set back.
//
// The hooks carry only a handle, so the state of each set is a record of
// the calling thread: the scopes install their hooks for that thread alone
// (ScopedHooks), any number of threads can each load from memory or a
// window at once. A scope saves the record it replaces and restores it with
// the hooks, so scopes nest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/hooks.h"
#include "velk.h"

namespace velk::io {

// The fixed handle the memory and window hooks answer from open.
constexpr int kSourceHandle = 5;

struct MemorySource {
    uint8_t *Base = nullptr;    // the caller's block (reading) or the sink's own (writing)
    uint8_t *Cursor = nullptr;  // Base + Position while that lies inside the block
    int64_t Capacity = 0;       // bytes available at Base
    int64_t Length = 0;         // bytes of valid data
    int64_t Position = 0;       // current offset
    int Writing = 0;            // 0 read source, 1 write sink
    VELK_HGLOBAL Block = nullptr;  // the sink's movable block, locked while it grows
};
// The calling thread's memory source or sink.
MemorySource &ThreadMemory();

// A stretch [Start, End) of a file open with the POSIX calls; Current is
// the absolute position. Writes may raise End.
struct FileWindow {
    int Handle = -1;
    int64_t Start = 0;
    int64_t Current = 0;
    int64_t End = 0;
};
// The calling thread's file window.
FileWindow &ThreadWindow();

const IoHooks &MemoryReadHooks();
const IoHooks &MemoryWriteHooks();
const IoHooks &WindowHooks();

// Reads come from [buffer, buffer + size) for the lifetime of the scope;
// writes are accepted and dropped.
class MemoryReadScope {
  public:
    MemoryReadScope(const void *buffer, int64_t size);
    ~MemoryReadScope();
    MemoryReadScope(const MemoryReadScope &) = delete;
    MemoryReadScope &operator=(const MemoryReadScope &) = delete;

  private:
    ScopedHooks hooks_;
    MemorySource saved_;
};

// Writes go to a growing movable block for the lifetime of the scope (and
// can be read back). Take() hands the block to the caller, who frees it
// with velk_global_free; a block not taken is freed with the scope.
class MemorySinkScope {
  public:
    MemorySinkScope();
    ~MemorySinkScope();
    MemorySinkScope(const MemorySinkScope &) = delete;
    MemorySinkScope &operator=(const MemorySinkScope &) = delete;

    // The block, shrunk to the bytes written and unlocked, and its length;
    // a null block and 0 when nothing was written or it cannot be shrunk.
    void Take(VELK_HGLOBAL *block, int32_t *size);

  private:
    ScopedHooks hooks_;
    MemorySource saved_;
};

// Reads and writes go to the file descriptor `handle` inside a window that
// starts at `start` and ends at `end` (writes move the end). The handle is
// never closed by the hooks.
class FileWindowScope {
  public:
    FileWindowScope(int handle, int64_t start, int64_t end);
    ~FileWindowScope();
    FileWindowScope(const FileWindowScope &) = delete;
    FileWindowScope &operator=(const FileWindowScope &) = delete;

    // Bytes between the window's start and its end, grown by writes.
    int64_t Extent() const { return ThreadWindow().End - ThreadWindow().Start; }

  private:
    ScopedHooks hooks_;
    FileWindow saved_;
};

// Installs, on the calling thread, hooks that show `length` bytes of the
// real file `handle` from `start` on as a whole file (an embedded preview,
// say). The handle must be a POSIX descriptor, so this is refused with -16
// (and nothing changes) unless the default hooks are in force: under
// memory, window or application hooks it would name something else. 1 when
// installed. `saved` puts the hooks back when it leaves scope;
// WindowHooksScope holds both.
StatusCode InstallWindowHooks(SavedHooks &saved, int length, int handle, int start);

class WindowHooksScope {
  public:
    WindowHooksScope(int length, int handle, int start);
    ~WindowHooksScope();
    WindowHooksScope(const WindowHooksScope &) = delete;
    WindowHooksScope &operator=(const WindowHooksScope &) = delete;
    StatusCode status() const { return status_; }

  private:
    SavedHooks hooks_;
    FileWindow saved_;
    StatusCode status_;
};

// How far a name may be scanned: the length of the memory source when the
// name is the address of its block (the memory loaders pass the buffer as
// the name), else no limit.
size_t NameScanLimit(const char *name);

}  // namespace velk::io
