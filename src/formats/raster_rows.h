// What the readers and writers of the small raster formats share: a
// buffered writer over the I/O hooks, and the checks of a file's size and
// a writer's depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scratch.h"
#include "io/hooks.h"
#include "velk.h"

namespace velk::formats {

// Bytes of a row of `width` pixels at a depth, without padding.
constexpr size_t PackedRowBytes(int width, int bitsPerPixel) {
    return (size_t(width) * size_t(bitsPerPixel) + 7) / 8;
}

// A file created through the I/O hooks and written through a 32768-byte
// buffer. Every call answers 1, -14 (the file could not be created) or -5
// (a short write); after the first failure nothing more is written.
class OutputFile {
  public:
    static constexpr size_t kBufferBytes = 32768;
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    StatusCode Create(const char *name);
    StatusCode Put(const void *bytes, size_t count);
    StatusCode PutByte(uint8_t byte) {
        if (used_ < kBufferBytes && status_ == STATUS_OK) {
            buffer_.data()[used_++] = byte;
            return STATUS_OK;
        }
        return Put(&byte, 1);
    }
    StatusCode PutU16LE(uint32_t v);
    StatusCode PutU16BE(uint32_t v);
    StatusCode PutU32LE(uint32_t v);
    StatusCode PutU32BE(uint32_t v);
    // Bytes written so far (buffered ones included).
    int64_t position() const { return flushed_ + int64_t(used_); }
    // Overwrites bytes already written at `offset` (a length or a table
    // that is known only at the end), keeping the write position.
    StatusCode Patch(int64_t offset, const void *bytes, size_t count);
    StatusCode Flush();
    StatusCode status() const { return status_; }

  private:
    io::HookFile file_;
    ScratchBuffer buffer_;
    size_t used_ = 0;
    int64_t flushed_ = 0;
    StatusCode status_ = STATUS_CREATE_FAILED;
};

// The save pipeline's check of a writer's depths (a SaveArgumentCheck):
// 1 for one of Depths, else -27, answered before anything is converted or
// opened.
template <int... Depths>
StatusCode CheckDepths(int, int bitsPerPixel, int, int) {
    return ((bitsPerPixel == Depths) || ...) ? STATUS_OK : STATUS_BAD_DEPTH;
}

// What a file must hold for the picture it claims, checked before anything
// is allocated for it: the bytes of plainly stored data (-7 when the file
// is shorter), or the least bytes the format's coding could pack the
// picture into (STATUS_LIMIT_EXCEEDED when a file claiming more than 16
// million pixels is shorter: so small a file cannot describe them).
StatusCode CheckPlainSize(const ImageFileInfo &info, int64_t bytes);
StatusCode CheckCodedSize(const ImageFileInfo &info, int64_t leastBytes);

// Red of the output's palette entry 0: 1-bit writers of formats whose bit
// value has a fixed meaning invert rows whose entry 0 is the other color.
inline bool EntryZeroIsBlack(const BitmapDesc &output) { return output.Palette[0].rgbRed == 0; }
void InvertBytes(uint8_t *bytes, size_t count);

}  // namespace velk::formats
