// What the readers and writers of the small raster formats share: the
// reader side that describes a descriptor and hands rows on (reduced,
// resized or reordered when the caller asks), a byte pump for run-length
// decoders, and a buffered writer over the I/O hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scratch.h"
#include "io/byte_reader.h"
#include "io/hooks.h"
#include "velk.h"

namespace velk::formats {

// Bytes of a row of `width` pixels at a depth, without padding.
constexpr size_t PackedRowBytes(int width, int bitsPerPixel) {
    return (size_t(width) * size_t(bitsPerPixel) + 7) / 8;
}

// The image a file holds, as its header and color table describe it.
struct RasterImage {
    int format = 0;                // FMT_ code, kept in OriginalFormat
    int width = 0, height = 0;
    int bits = 1;                  // 1, 4, 8, 24 or 32
    int order = ORDER_BGR;         // byte order of 24- and 32-bit pixels
    int view = TOP_LEFT;
    const VELK_RGBQUAD *colors = nullptr;  // the palette for 8 bits or less
    int color_count = 0;
};

// The reader side of the load contract. Start() describes the caller's
// descriptor; the reader then decodes each file row into row() (the file's
// packed row, PackedRowBytes of the file's width and depth) and calls
// Deliver(). Called from the load pipeline the rows pass as they are; called
// by an application with a shallower depth, a fixed palette, another size
// or the other color order, each row is dithered to the fixed palette,
// resized or swapped on the way.
class RowDelivery {
  public:
    RowDelivery(BitmapDesc *desc, LineCallback callback, int bitsPerPixel, void *userData)
        : desc_(desc), callback_(callback), bits_(bitsPerPixel), user_data_(userData) {}
    ~RowDelivery();
    RowDelivery(const RowDelivery &) = delete;
    RowDelivery &operator=(const RowDelivery &) = delete;

    // 1; -27 when an allocated descriptor cannot take the rows; -11 for
    // rows too wide to measure; the limits' -100; -1 for memory.
    StatusCode Start(const RasterImage &image);
    uint8_t *row() { return row_.data(); }
    size_t file_row_bytes() const { return file_row_bytes_; }
    // Hands row() on: 1 to go on, or the callback's stopping answer (or a
    // conversion failure).
    int Deliver();

  private:
    BitmapDesc *desc_;
    LineCallback callback_;
    int bits_;
    void *user_data_;
    RasterImage image_;
    ScratchBuffer row_;
    size_t file_row_bytes_ = 0;
    ResizeState *resize_ = nullptr;
    bool dithering_ = false;
    bool swap_ = false;
    bool widen_ = false;
    int row_index_ = 0;
    int resize_bits_ = 0;
};

// Bytes pulled through a ByteReader in chunks, so that each code of a
// run-length decoder costs no call of its own.
class BytePump {
  public:
    explicit BytePump(io::ByteReader &in) : in_(in) {}
    bool Next(uint8_t *byte) {
        if (at_ == length_ && !Refill()) return false;
        *byte = chunk_[at_++];
        return true;
    }
    // Exactly n bytes or false.
    bool Take(uint8_t *out, size_t n);

  private:
    bool Refill();
    io::ByteReader &in_;
    uint8_t chunk_[4096];
    size_t at_ = 0, length_ = 0;
};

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
