// BMP files (Windows and OS/2 device-independent bitmaps): the probe, the
// reader and the writer, and the header layout, bit-field pixels and
// run-length rows they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/probe.h"
#include "velk.h"

namespace velk::bmp {

constexpr int kFileHeaderBytes = 14;
constexpr int kCoreHeaderBytes = 12;     // OS/2 1.x
constexpr int kInfoHeaderBytes = 40;     // Windows (and the OS/2 2.x prefix)
constexpr int kLargestHeaderBytes = 124; // version 5
// Bytes a reader needs to parse every header kind, bit masks included.
constexpr int kHeaderPrefixBytes = kFileHeaderBytes + kLargestHeaderBytes + 16;

enum class Coding { kNone, kRle8, kRle4, kBitFields };

// A checked description of a BMP file's image.
struct Header {
    bool os2_core = false;       // 12-byte header: 16-bit sizes, 3-byte table entries
    int header_size = 0;
    int width = 0;
    int height = 0;              // rows, always positive
    bool top_down = false;       // the stored height was negative
    int bits = 0;                // 1, 4, 8, 16, 24 or 32
    Coding coding = Coding::kNone;
    int32_t x_pels_per_meter = 0, y_pels_per_meter = 0;
    int colors = 0;              // color table entries to read (depths up to 8)
    int entry_bytes = 4;         // 3 for OS/2 core files
    int64_t table_offset = 0;    // where the color table starts
    int64_t data_offset = 0;     // where the pixel rows start
    int row_bytes = 0;           // stored bytes of one uncompressed row
    uint32_t masks[3] = {};      // red, green, blue for bit-field files
};

// The one check of a BMP header, made by the probe and the reader alike:
// parses the file header and information header in the first `count` bytes
// of a file (kHeaderPrefixBytes are enough). STATUS_OK;
// STATUS_FORMAT_NOT_RECOGNISED for a file that is not a BMP or whose header
// is short or inconsistent; STATUS_BAD_DEPTH for a depth outside 1, 4, 8,
// 16, 24, 32; STATUS_COMPRESSION_NOT_SUPPORTED for a compression that cannot
// be decoded; STATUS_EMPTY_SIZE for rows or an image whose bytes do not fit
// 32 bits, in which case *out still describes the image (all but row_bytes),
// so that file information can report what the file holds.
StatusCode ParseHeader(const uint8_t *bytes, size_t count, Header *out);

// Writes the file header and a Windows (40-byte) or OS/2 (12-byte)
// information header for uncompressed rows; the color table of `colors`
// entries follows. Answers the bytes written, or STATUS_EMPTY_SIZE when the
// size does not fit the header kind.
int WriteHeader(uint8_t *out, bool os2, int width, int height, int bits, int rowBytes,
                int colors, int xResolution, int yResolution);
constexpr int kWrittenHeaderMax = kFileHeaderBytes + kInfoHeaderBytes;

// Resolution conversions between dots per inch and pixels per meter. Writing
// truncates (150 dpi is 5905 per meter), so reading rounds to the nearest
// inch value, or a file would not read back at the resolution it was saved.
constexpr int32_t DpiFromPelsPerMeter(int64_t ppm) {
    return static_cast<int32_t>((ppm * 254 + 5000) / 10000);
}
constexpr int32_t PelsPerMeterFromDpi(int64_t dpi) { return static_cast<int32_t>(dpi * 10000 / 254); }

// Exchanges red and blue in a row of 16-, 24- or 32-bit pixels.
void SwapRedBlue(uint8_t *row, int width, int bits);

// Rewrites bit-field pixels in place as the library's own form of the same
// depth: 16 bits as 5-5-5 with red in bits 10-14, 32 bits as blue, green,
// red and a zero byte.
class BitFields {
  public:
    BitFields(const uint32_t masks[3], int bits);
    void Convert(uint8_t *row, int width) const;

  private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0, width = 0;
        uint8_t widen[256] = {};  // channel values of fewer than 8 bits to 8 bits
        uint8_t ToByte(uint32_t pixel) const;
    };
    Channel channels_[3];  // red, green, blue
    int bits_;
    bool identity_;        // the masks already are the library's layout
};

// Decodes RLE8 or RLE4 data one stored row at a time. Source supplies bytes
// through `bool Next(uint8_t *byte)` (false at the end of the data). Runs
// and absolute pixels that fall beyond the row are dropped; deltas move
// within the image only.
template <class Source>
class RleDecoder {
  public:
    RleDecoder(Source &source, int bits, int width) : source_(source), bits_(bits), width_(width) {}

    // Fills `row` (rowBytes, zeroed first) with the next stored row.
    // STATUS_OK, or STATUS_READ_FAILED when the data ends inside the row.
    StatusCode DecodeRow(uint8_t *row, size_t rowBytes) {
        std::memset(row, 0, rowBytes);
        if (ended_) return STATUS_OK;
        if (rows_to_skip_ > 0) {
            --rows_to_skip_;
            return STATUS_OK;
        }
        int column = next_column_;
        next_column_ = 0;
        for (;;) {
            uint8_t count, value;
            if (!Byte(&count) || !Byte(&value)) return STATUS_READ_FAILED;
            if (count) {
                Run(row, column, count, value);
                column = Advance(column, count);
                continue;
            }
            if (value == 0) return STATUS_OK;  // end of row
            if (value == 1) {                  // end of image: the rest stays zero
                ended_ = true;
                return STATUS_OK;
            }
            if (value == 2) {  // delta: dx columns right, dy rows down
                uint8_t dx, dy;
                if (!Byte(&dx) || !Byte(&dy)) return STATUS_READ_FAILED;
                column = Advance(column, dx);
                if (dy == 0) continue;
                rows_to_skip_ = dy - 1;
                next_column_ = column;
                return STATUS_OK;
            }
            StatusCode status = Absolute(row, column, value);
            if (status != STATUS_OK) return status;
            column = Advance(column, value);
        }
    }

  private:
    bool Byte(uint8_t *byte) {
        if (!source_.Next(byte)) return false;
        ++position_;
        return true;
    }
    int Advance(int column, int by) const { return column + by < width_ ? column + by : width_; }
    void Put(uint8_t *row, int column, uint8_t pixel) const {
        if (bits_ == 8) {
            row[column] = pixel;
        } else {
            uint8_t &byte = row[column >> 1];
            byte = (column & 1) ? uint8_t(byte | pixel) : uint8_t(byte | (pixel << 4));
        }
    }
    void Run(uint8_t *row, int column, int count, uint8_t value) const {
        const int n = count < width_ - column ? count : width_ - column;
        if (bits_ == 8) {
            if (n > 0) std::memset(row + column, value, static_cast<size_t>(n));
            return;
        }
        const uint8_t nibbles[2] = {uint8_t(value >> 4), uint8_t(value & 0x0F)};
        for (int i = 0; i < n; ++i) Put(row, column + i, nibbles[i & 1]);
    }
    // `count` pixels taken from the following bytes, then a pad byte when
    // the data would otherwise continue at an odd offset.
    StatusCode Absolute(uint8_t *row, int column, int count) {
        const int bytes = bits_ == 8 ? count : (count + 1) / 2;
        for (int i = 0; i < bytes; ++i) {
            uint8_t byte;
            if (!Byte(&byte)) return STATUS_READ_FAILED;
            if (bits_ == 8) {
                if (column + i < width_) Put(row, column + i, byte);
                continue;
            }
            const int first = column + 2 * i;
            if (first < width_) Put(row, first, byte >> 4);
            if (first + 1 < width_ && 2 * i + 1 < count) Put(row, first + 1, byte & 0x0F);
        }
        uint8_t pad;
        if ((position_ & 1) && !Byte(&pad)) return STATUS_READ_FAILED;
        return STATUS_OK;
    }

    Source &source_;
    const int bits_, width_;
    int64_t position_ = 0;  // bytes consumed since the start of the pixel data
    int rows_to_skip_ = 0;  // rows a delta left zero
    int next_column_ = 0;   // where a delta continues on a later row
    bool ended_ = false;
};

// Whether a file of `fileSize` bytes (-1: not known) can hold the pixel
// data of a `width` x `height` image of `bits` per pixel that starts at
// `dataOffset`. Uncompressed rows must all be there: STATUS_READ_FAILED
// otherwise. Run-length data may end a row, skip rows or end the bitmap in
// two to four bytes, leaving the rest zero, so a few bytes can claim any
// size; an image of more than a megapixel with fewer than one byte of
// run-length data per 16384 pixels is taken for what it is, a file that
// would cost far more than it holds: STATUS_LIMIT_EXCEEDED. 1 otherwise.
StatusCode CheckDataSize(int64_t width, int64_t height, int bits, bool runLength,
                         int64_t dataOffset, int64_t fileSize);

}  // namespace velk::bmp

namespace velk {

// Recognises a file ParseHeader accepts. Reports FMT_BMP, the size,
// BOTTOM_LEFT (TOP_LEFT for a negative height, whose rows are stored top
// first), Order 1 above 8 bits and 0 otherwise, "Run Length" for a
// run-length coded 4- or 8-bit file, and in HeaderSize the offset of the
// pixel data when it lies inside the file.
StatusCode ProbeBmp(const io::ProbeInput &in, ImageFileInfo *info);

// The writer of FMT_BMP (Windows header) and FMT_OS2_BMP (OS/2 header):
// 1, 4, 8 or 24 bits, uncompressed, bottom row first. The reader is
// VELK_LoadBMPFile (rows) and VELK_LoadBMPBitmap (whole).
StatusCode WriteBmp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
// The depths WriteBmp takes, checked before a save converts or opens anything.
StatusCode CheckBmpSave(int format, int bitsPerPixel, int quality, int saveFlags);
// The load pipeline's check before it allocates: CheckDataSize from the
// file information ProbeBmp filled.
StatusCode CheckBmpLoad(const ImageFileInfo &info);

}  // namespace velk
