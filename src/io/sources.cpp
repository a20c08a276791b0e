// Memory read and write hooks and file-window hooks.
#include "io/sources.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/limits.h"
#include "platform/files.h"
#include "velk_platform.h"

namespace velk::io {

namespace {

// Serves the I/O hooks from a block of memory or a window of an open file. The state sits in two
// records per thread, so the hooks ignore the name and handle they are given, and a thread has one
// source of each kind in force at a time. Each scope class saves the record, sets up a new one and
// puts the old one back at its end, so nested scopes must end in reverse order.
thread_local MemorySource t_memory;
thread_local FileWindow t_window;

constexpr int64_t kGrowStep = 32768;

// Must follow a change of Position or Base. A position past the capacity, which a seek can reach,
// has no address and gives null.
void PlaceCursor() {
    MemorySource &m = t_memory;
    m.Cursor = m.Base && m.Position <= m.Capacity ? m.Base + m.Position : nullptr;
}

// Does not rewind: the scopes start Position at 0 and the close hooks set it back there.
int MemoryOpen(const char *, int, int) { return kSourceHandle; }

int MemoryRead(int, void *buffer, unsigned count) {
    MemorySource &m = t_memory;
    if (count > INT_MAX) return kHookFailed;
    // Also catches a position beyond the data and an empty source, before a null Base could be
    // used.
    if (m.Position >= m.Length) return 0;
    int64_t n = std::min<int64_t>(count, m.Length - m.Position);
    std::memcpy(buffer, m.Base + m.Position, static_cast<size_t>(n));
    m.Position += n;
    PlaceCursor();
    return static_cast<int>(n);
}

// A read source takes writes without storing them.
int MemoryDropWrite(int, const void *, unsigned count) {
    return count > INT_MAX ? kHookFailed : static_cast<int>(count);
}

// Positions never go below 0 or past what the hooks' int can answer; a
// seek that would is refused and leaves the position alone.
int MemorySeek(int, int offset, int origin) {
    MemorySource &m = t_memory;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = m.Position + offset; break;
    // A seek from the end stops there: with Length 100, offset -20 gives 80 and offset 20 gives
    // 100. The other origins may land beyond the end.
    case 2: target = offset < 0 ? m.Length + offset : m.Length; break;
    default: return kHookFailed;
    }
    if (target < 0 || target > INT_MAX) return kHookFailed;
    m.Position = target;
    PlaceCursor();
    return static_cast<int>(target);
}

int MemoryReadClose(int) {
    t_memory.Position = 0;
    PlaceCursor();
    return 0;
}

// The sink doubles its capacity when a write does not fit (growing by at
// least kGrowStep and at least to what the write needs), so that a file of
// n bytes costs O(n) copying however small the writer's pieces are. When
// the doubled block cannot be had, the exact size is tried before failing.
bool GrowSink(MemorySource &m, int64_t need) {
    // With Capacity 32768 and need 40000 this asks for 65536; with 100000 and 100010 it asks for
    // 200000.
    int64_t wanted = std::max({need, m.Capacity * 2, m.Capacity + kGrowStep});
    if (wanted > INT_MAX) wanted = std::max<int64_t>(need, INT_MAX);
    for (int64_t capacity : {wanted, need}) {
        if (CheckMemoryLimit(capacity) != STATUS_OK) continue;
        if (!m.Block) {
            m.Block = velk_global_alloc(0, static_cast<size_t>(capacity));
            if (!m.Block) continue;
            m.Base = static_cast<uint8_t *>(velk_global_lock(m.Block));
        } else {
            void *moved = velk_global_realloc(m.Block, static_cast<size_t>(capacity));
            // A failed try leaves Block, Base and Capacity as they were, so the exact size can
            // still be tried.
            if (!moved) continue;
            m.Base = static_cast<uint8_t *>(moved);
        }
        m.Capacity = capacity;
        return true;
    }
    return false;
}

int MemoryWrite(int, const void *buffer, unsigned count) {
    MemorySource &m = t_memory;
    if (count > INT_MAX) return kHookFailed;
    // Returning before the first allocation leaves a sink that got no data without a block.
    if (count == 0) return 0;
    int64_t need = m.Position + static_cast<int64_t>(count);
    if (need > INT_MAX) return kHookFailed;
    if (!m.Block && !GrowSink(m, std::max<int64_t>(need, kGrowStep))) return kHookFailed;
    if (need > m.Capacity && !GrowSink(m, need)) return kHookFailed;
    // Bytes skipped over by a seek past the end read back as zeros.
    if (m.Position > m.Length)
        std::memset(m.Base + m.Length, 0, static_cast<size_t>(m.Position - m.Length));
    std::memcpy(m.Base + m.Position, buffer, count);
    m.Position = need;
    // Overwriting earlier data does not shorten the sink: 20 bytes at position 10 of 100 leave
    // Length at 100.
    m.Length = std::max(m.Length, need);
    PlaceCursor();
    return static_cast<int>(count);
}

// Shrinks the sink to its data; the next open starts at the beginning.
int MemoryWriteClose(int) {
    MemorySource &m = t_memory;
    m.Position = 0;
    if (m.Block && m.Capacity != m.Length) {
        void *moved = velk_global_realloc(m.Block, static_cast<size_t>(std::max<int64_t>(m.Length, 1)));
        if (!moved) return kHookFailed;
        m.Base = static_cast<uint8_t *>(moved);
        m.Capacity = m.Length;
    }
    PlaceCursor();
    return 0;
}

int WindowOpen(const char *, int, int) {
    // The rewind happens here because WindowClose leaves the position alone.
    t_window.Current = t_window.Start;
    return kSourceHandle;
}

int WindowRead(int, void *buffer, unsigned count) {
    FileWindow &w = t_window;
    if (count > INT_MAX) return kHookFailed;
    if (w.Current >= w.End) return 0;
    int64_t n = std::min<int64_t>(count, w.End - w.Current);
    int64_t got = platform::FileReadAt(w.Handle, buffer, static_cast<size_t>(n), w.Current);
    if (got < 0) return kHookFailed;
    w.Current += got;
    return static_cast<int>(got);
}

int WindowWrite(int, const void *buffer, unsigned count) {
    FileWindow &w = t_window;
    if (count > INT_MAX || w.Current + count > INT_MAX) return kHookFailed;
    int64_t put = platform::FileWriteAt(w.Handle, buffer, count, w.Current);
    if (put < 0) return kHookFailed;
    w.Current += put;
    // A write past the end widens the window for later reads and seeks: with End 200, 20 bytes
    // written at 190 make it 210.
    w.End = std::max(w.End, w.Current);
    return static_cast<int>(put);
}

// Answers positions relative to the window's start; never before it.
int WindowSeek(int, int offset, int origin) {
    FileWindow &w = t_window;
    int64_t target;
    switch (origin) {
    case 0: target = w.Start + offset; break;
    case 1: target = w.Current + offset; break;
    case 2: target = offset < 0 ? w.End + offset : w.End; break;
    default: return kHookFailed;
    }
    if (target < w.Start || target - w.Start > INT_MAX) return kHookFailed;
    w.Current = target;
    // With Start 1000 and End 1500, offset -100 from the end moves Current to 1400 and answers
    // 400.
    return static_cast<int>(target - w.Start);
}

// The file handle stays open, as the window only borrows it.
int WindowClose(int) { return 1; }

constexpr IoHooks kMemoryRead = {MemoryOpen, MemoryRead, MemoryDropWrite, MemorySeek,
                                 MemoryReadClose};
// Shares MemoryRead, so a writer can read back what it has stored.
constexpr IoHooks kMemoryWrite = {MemoryOpen, MemoryRead, MemoryWrite, MemorySeek,
                                  MemoryWriteClose};
constexpr IoHooks kWindow = {WindowOpen, WindowRead, WindowWrite, WindowSeek, WindowClose};

}  // namespace

MemorySource &ThreadMemory() { return t_memory; }
FileWindow &ThreadWindow() { return t_window; }

const IoHooks &MemoryReadHooks() { return kMemoryRead; }
const IoHooks &MemoryWriteHooks() { return kMemoryWrite; }
const IoHooks &WindowHooks() { return kWindow; }

MemoryReadScope::MemoryReadScope(const void *buffer, int64_t size)
    : hooks_(kMemoryRead), saved_(t_memory) {
    t_memory = MemorySource();
    // The buffer is not copied and must outlive the scope. The read hooks drop writes, so nothing
    // is stored through the cast pointer.
    t_memory.Base = static_cast<uint8_t *>(const_cast<void *>(buffer));
    t_memory.Capacity = t_memory.Length = buffer && size > 0 ? size : 0;
    PlaceCursor();
}

MemoryReadScope::~MemoryReadScope() { t_memory = saved_; }

MemorySinkScope::MemorySinkScope() : hooks_(kMemoryWrite), saved_(t_memory) {
    t_memory = MemorySource();
    t_memory.Writing = 1;
}

MemorySinkScope::~MemorySinkScope() {
    velk_global_free(t_memory.Block);
    t_memory = saved_;
}

void MemorySinkScope::Take(VELK_HGLOBAL *block, int32_t *size) {
    *block = nullptr;
    *size = 0;
    // An empty sink or a failed shrink hands out null and 0, and a block left over stays with the
    // scope, which frees it.
    if (!t_memory.Block || t_memory.Length == 0 || MemoryWriteClose(kSourceHandle) != 0) return;
    velk_global_unlock(t_memory.Block);
    *block = t_memory.Block;
    *size = static_cast<int32_t>(t_memory.Length);
    // The block now belongs to the caller, so the destructor must not find it here.
    t_memory.Block = nullptr;
    t_memory.Base = t_memory.Cursor = nullptr;
}

FileWindowScope::FileWindowScope(int handle, int64_t start, int64_t end)
    : hooks_(kWindow), saved_(t_window) {
    t_window = {handle, start, start, std::max(start, end)};
}

FileWindowScope::~FileWindowScope() { t_window = saved_; }

StatusCode InstallWindowHooks(SavedHooks &saved, int length, int handle, int start) {
    if (!HooksAreDefault()) return STATUS_NOT_SUPPORTED;
    // The checks come before t_window is changed, so a refusal leaves the window in force as it
    // was.
    if (length < 0 || start < 0 || handle < 0 || int64_t{start} + length > INT_MAX)
        return STATUS_BAD_PARAMETER;
    t_window = {handle, start, start, int64_t{start} + length};
    saved.Override(kWindow);
    return STATUS_OK;
}

// Members are initialized in declaration order, so saved_ and hooks_ must be declared ahead of
// status_; otherwise saved_ would hold the new window.
WindowHooksScope::WindowHooksScope(int length, int handle, int start)
    : saved_(t_window), status_(InstallWindowHooks(hooks_, length, handle, start)) {}

WindowHooksScope::~WindowHooksScope() { t_window = saved_; }

size_t NameScanLimit(const char *name) {
    // A name that is the read source's own buffer need not end in a zero, so a scan of it must
    // stop at Length. Other pointers get no limit.
    if (name && t_memory.Base && !t_memory.Writing &&
        reinterpret_cast<const uint8_t *>(name) == t_memory.Base)
        return static_cast<size_t>(t_memory.Length);
    return SIZE_MAX;
}

}  // namespace velk::io
