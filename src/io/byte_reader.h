// Bounded, buffered reading of files through the I/O hooks.
//
// How a codec reads a file:
//
//     io::InputFile file;
//     StatusCode status = file.Open(name);   // STATUS_OPEN_FAILED, STATUS_OUT_OF_MEMORY
//     if (status != STATUS_OK) return status;
//     io::ByteReader in = file.Reader();      // a view of the whole file
//     uint8_t header[18];
//     if (!in.read_exact(header, sizeof header)) return STATUS_READ_FAILED;
//     uint16_t count = in.u16le();
//     io::ByteReader segment = in.sub(length); // can never read past `length`
//     ...
//     if (!in.ok()) return STATUS_READ_FAILED; // errors are sticky: check once after a run
//
// The name is opened with the hooks in force, so the same code reads files,
// memory blocks, windows of open files and whatever an application installs.
// The file is closed when `file` leaves scope.
//
// A ByteReader is a cheap value: a view [start, end) of a Source and a
// cursor. Offsets given to seek() and answered by tell() count from the
// start of the view, so a sub-reader over a TIFF held inside another file
// sees the TIFF's own offsets. The first read that cannot be served whole
// (short data, a failed hook, a seek outside the view) marks the reader
// failed: it then reads nothing more, every later read answers false or 0,
// and ok() answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/scratch.h"
#include "io/hooks.h"
#include "velk.h"

namespace velk::io {

// The bytes a ByteReader reads: a handle open through the hooks, served
// from a read buffer, or a block of memory served as it is. The handle's
// position is the Source's business: it seeks before each refill, so
// several readers may share one Source. A handle is read through the hooks
// that were in force when the Source was made, whatever a nested scope
// installs later.
class Source {
  public:
    static constexpr size_t kDefaultBuffer = 32768;
    // What ReadAt answers when the hooks fail.
    static constexpr int64_t kReadError = -1;
    // Measures the file with a seek to its end; size() is -1 when the hooks
    // cannot tell.
    explicit Source(int handle, size_t bufferBytes = kDefaultBuffer);
    // The `size` bytes at `data`, which outlive the Source; no hooks, no copy.
    Source(const uint8_t *data, size_t size);
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    bool ok() const { return data_ != nullptr; }
    int handle() const { return handle_; }
    int64_t size() const { return size_; }
    // Copies up to n bytes at the absolute offset pos into out; answers the
    // bytes copied (fewer only at the end of the data) or kReadError.
    int64_t ReadAt(int64_t pos, uint8_t *out, size_t n) {
        if (pos >= buffer_pos_ && pos - buffer_pos_ + static_cast<int64_t>(n) <=
                                      static_cast<int64_t>(buffer_len_)) {
            std::memcpy(out, data_ + (pos - buffer_pos_), n);
            return static_cast<int64_t>(n);
        }
        return ReadAtSlow(pos, out, n);
    }
    // Forgets the buffered bytes (after something else moved or wrote the
    // file); a memory source has nothing to forget.
    void Invalidate() {
        if (handle_ >= 0) buffer_len_ = 0, handle_pos_ = -1;
    }

  private:
    int64_t ReadAtSlow(int64_t pos, uint8_t *out, size_t n);
    int64_t ReadHandle(int64_t pos, uint8_t *out, size_t n);

    int handle_;  // -1 for memory
    IoSeekHook seek_ = nullptr;
    IoReadHook read_ = nullptr;
    ScratchBuffer buffer_;
    const uint8_t *data_ = nullptr;  // the buffered bytes (buffer_) or the memory block
    int64_t buffer_pos_ = 0;
    size_t buffer_len_ = 0;
    int64_t handle_pos_ = -1;  // where the hook handle stands, -1 unknown
    int64_t size_ = -1;
};

class ByteReader {
  public:
    // Offsets the hooks can express: positions are 32-bit signed.
    static constexpr int64_t kUnbounded = 0x7FFFFFFF;

    ByteReader() : failed_(true) {}  // reads nothing
    // A view of source from absolute offset start to end (both clipped to
    // what the hooks can address).
    ByteReader(Source *source, int64_t start, int64_t end);

    bool ok() const { return !failed_; }
    void fail() { failed_ = true; }
    int64_t tell() const { return pos_ - start_; }
    int64_t size() const { return end_ - start_; }
    int64_t remaining() const { return failed_ ? 0 : end_ - pos_; }
    Source *source() const { return source_; }

    // Exactly n bytes or failure (nothing more is read afterwards).
    bool read_exact(void *out, size_t n);
    // Up to n bytes, for callers that take what is left: answers the count
    // and fails only on a hook error.
    size_t read_some(void *out, size_t n);
    bool skip(int64_t n);
    // To an offset from the start of the view; the end itself is allowed.
    bool seek(int64_t offset);

    uint8_t u8() {
        uint8_t b[1];
        return read_exact(b, 1) ? b[0] : 0;
    }
    uint16_t u16le() {
        uint8_t b[2];
        return read_exact(b, 2) ? uint16_t(b[0] | b[1] << 8) : 0;
    }
    uint16_t u16be() {
        uint8_t b[2];
        return read_exact(b, 2) ? uint16_t(b[0] << 8 | b[1]) : 0;
    }
    uint32_t u32le() {
        uint8_t b[4];
        return read_exact(b, 4) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24
                                : 0;
    }
    uint32_t u32be() {
        uint8_t b[4];
        return read_exact(b, 4) ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                      uint32_t(b[2]) << 8 | uint32_t(b[3])
                                : 0;
    }
    uint16_t u16(bool bigEndian) { return bigEndian ? u16be() : u16le(); }
    uint32_t u32(bool bigEndian) { return bigEndian ? u32be() : u32le(); }

    // A reader over the next `length` bytes, whose offsets count from its
    // own start; this reader moves past them. When fewer than `length`
    // bytes are left both readers fail.
    ByteReader sub(int64_t length);
    // A reader over [offset, offset + length) of this view, leaving this
    // reader where it is. Fails (answers a failed reader) outside the view.
    ByteReader window(int64_t offset, int64_t length) const;

  private:
    Source *source_ = nullptr;
    int64_t start_ = 0, end_ = 0, pos_ = 0;  // absolute offsets in the source
    bool failed_ = false;
};

// A name opened for reading through the hooks, with its Source; closed when
// the object leaves scope.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // STATUS_OK; STATUS_OPEN_FAILED when the hooks refuse the name;
    // STATUS_OUT_OF_MEMORY when no buffer can be had.
    StatusCode Open(const char *name, size_t bufferBytes = Source::kDefaultBuffer);
    void Close();
    bool is_open() const { return source_.has_value(); }
    int handle() const { return file_.handle(); }
    Source *source() { return source_ ? &*source_ : nullptr; }
    // The whole file; a failed reader when nothing is open.
    ByteReader Reader();

  private:
    HookFile file_;
    std::optional<Source> source_;
};

// Bytes pulled through a ByteReader in chunks, so that each code of a
// run-length decoder costs no call of its own.
class BytePump {
  public:
    explicit BytePump(ByteReader &in) : in_(in) {}
    bool Next(uint8_t *byte) {
        if (at_ == length_ && !Refill()) return false;
        *byte = chunk_[at_++];
        return true;
    }
    // Exactly n bytes or false.
    bool Take(uint8_t *out, size_t n);

  private:
    bool Refill();
    ByteReader &in_;
    uint8_t chunk_[4096];
    size_t at_ = 0, length_ = 0;
};

// Little- and big-endian numbers from and to byte arrays (probe buffers,
// headers read or written whole).
inline uint16_t LoadU16LE(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t LoadU16BE(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t LoadU32LE(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU16LE(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void StoreU32LE(uint8_t *p, uint32_t v) {
    StoreU16LE(p, v);
    StoreU16LE(p + 2, v >> 16);
}
inline uint32_t LoadU32BE(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace velk::io
