// Buffered writing of a file through the I/O hooks, the counterpart of the
// byte reader: bytes gather in a buffer that goes out in large writes, and
// the first write that fails makes every later call fail.
//
//     io::ByteWriter out;
//     StatusCode status = out.Create(name);   // STATUS_CREATE_FAILED, STATUS_OUT_OF_MEMORY
//     if (status != STATUS_OK) return status;
//     out.u16le(width);
//     out.put(row, rowBytes);
//     out.Patch(lengthAt, length, 4);          // a field known only at the end
//     if (!out.Flush()) return STATUS_WRITE_FAILED;
//
// A writer may also be put over a handle its caller opened (and closes):
// `io::ByteWriter out(file.handle()); if (!out.ok()) return STATUS_OUT_OF_MEMORY;`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/scratch.h"
#include "io/hooks.h"
#include "velk.h"

namespace velk::io {

// Writes all of count bytes through the hooks; false on a failed or short write.
bool WriteAll(int handle, const void *bytes, size_t count);

class ByteWriter {
  public:
    static constexpr size_t kDefaultBuffer = 65536;
    explicit ByteWriter(int handle, size_t bufferBytes = kDefaultBuffer)
        : handle_(handle), buffer_(bufferBytes) {}
    // A writer for Create().
    ByteWriter() = default;
    ByteWriter(const ByteWriter &) = delete;
    ByteWriter &operator=(const ByteWriter &) = delete;

    // Creates `name` through the hooks (a file already there is emptied)
    // and writes into it; the file is closed when the writer goes. 1; -1
    // when no buffer can be had (nothing is created then); -14 when the
    // file cannot be created.
    StatusCode Create(const char *name, int permission = IO_PERMIT_WRITE,
                      size_t bufferBytes = kDefaultBuffer);

    // Closes the file Create() opened; what is still buffered is dropped,
    // so Flush() first.
    void Close() {
        file_.Close();
        handle_ = -1;
        used_ = 0;
    }

    // The buffer could be had.
    bool ok() const { return buffer_.ok(); }
    // No write has failed.
    bool good() const { return !failed_; }
    // Bytes handed over so far, buffered or written.
    int64_t position() const { return written_ + int64_t(used_); }

    bool put(const void *bytes, size_t count) {
        if (used_ + count <= buffer_.size()) {
            std::memcpy(buffer_.data() + used_, bytes, count);
            used_ += count;
            return !failed_;
        }
        return PutSlow(static_cast<const uint8_t *>(bytes), count);
    }
    bool u8(uint32_t v) {
        const uint8_t b = uint8_t(v);
        return put(&b, 1);
    }
    bool u16le(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        return put(b, 2);
    }
    bool u16be(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        return put(b, 2);
    }
    bool u32le(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return put(b, 4);
    }
    bool u32be(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return put(b, 4);
    }
    bool zeros(size_t count);
    // Writes what is buffered; answers good().
    bool Flush();
    // Overwrites count bytes handed over earlier at `offset` (a length or a
    // table known only at the end), keeping the write position. Flushes
    // first; bytes not yet handed over cannot be patched (the writer fails).
    bool Patch(int64_t offset, const void *bytes, size_t count);

  private:
    bool PutSlow(const uint8_t *bytes, size_t count);

    HookFile file_;  // what Create() opened
    int handle_ = -1;
    ScratchBuffer buffer_;
    size_t used_ = 0;
    int64_t written_ = 0;
    bool failed_ = false;
};

}  // namespace velk::io
