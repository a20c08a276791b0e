// WordPerfect graphics files (version 1): a 16-byte header and records of
// a type byte and a length. The reader takes the first bitmap record and
// the color map records before it; the writer writes one of each.
//
// Bitmap rows are run-length coded as one byte stream: a byte b with bit 7
// set and a count in bits 0-6 repeats the next byte that many times, 0x80 n
// gives n bytes of 0xFF, 0x00 n repeats the previous row n more times, and
// any other byte b is followed by b literal bytes. Runs go on across rows.
//
// Damage policy: the bitmap's data is read within its record. A row repeat
// that does not start a row or has no row before it, or data that ends
// before the last row, ends the read with STATUS_DAMAGED_ROW after the rows
// before it were delivered; a last row that ends short is completed with
// zero bytes. Repeats never reach past the last row, and color map entries
// past 255 are ignored.
#include "formats/wpg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/guard.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"
#include "tables/fixed_tables.h"

namespace velk {
namespace {

using io::BytePump;

constexpr int kHeaderBytes = 16;
enum : int { kBitmap = 0x0B, kColorMap = 0x0E, kStart = 0x0F, kEnd = 0x10, kBitmap2 = 0x14 };
constexpr int kBitmap2Extra = 10;  // placement fields ahead of the size
constexpr int kMaxRecords = 100000;  // a walk bound for files that never end
constexpr int kWrittenResolution = 75;

struct BitmapRecord {
    int width = 0, height = 0, depth = 0;
};

// The size fields of a bitmap record; false for a size or depth no reader
// can take.
bool ReadBitmapRecord(int type, io::ByteReader &record, BitmapRecord *b) {
    if (type == kBitmap2) record.skip(kBitmap2Extra);
    b->width = record.u16le();
    b->height = record.u16le();
    b->depth = record.u16le();
    record.skip(4);  // resolutions
    return record.ok() && b->width > 0 && b->height > 0 &&
           (b->depth == 1 || b->depth == 4 || b->depth == 8);
}

// Fills rows from the coded stream and delivers each when it is complete.
class RowDecoder {
  public:
    RowDecoder(io::ReaderDelivery &rows, size_t rowBytes, int height, uint8_t *current,
               uint8_t *previous)
        : rows_(rows), row_bytes_(rowBytes), height_(height), cur_(current), prev_(previous) {}

    int row() const { return y_; }
    bool done() const { return y_ >= height_; }
    size_t filled() const { return filled_; }

    // n copies of v (or, with literal, the n bytes at p).
    int Put(const uint8_t *p, uint8_t v, size_t n, bool literal) {
        while (n > 0 && !done()) {
            const size_t k = std::min(n, row_bytes_ - filled_);
            if (literal) {
                std::memcpy(cur_ + filled_, p, k);
                p += k;
            } else {
                std::memset(cur_ + filled_, v, k);
            }
            filled_ += k;
            n -= k;
            if (filled_ == row_bytes_) {
                const int answer = Emit(cur_);
                if (answer != 1) return answer;
                std::swap(cur_, prev_);
                have_previous_ = true;
                filled_ = 0;
            }
        }
        return 1;
    }

    // The previous row n more times; a repeat that starts inside a row or
    // has no row to repeat sets *damaged.
    int Repeat(int n, bool *damaged) {
        if (filled_ != 0 || !have_previous_) {
            *damaged = true;
            return 1;
        }
        for (int k = 0; k < n && !done(); ++k) {
            const int answer = Emit(prev_);
            if (answer != 1) return answer;
        }
        return 1;
    }

    // A last row that ended short, completed with zero bytes.
    int FinishShortRow() {
        std::memset(cur_ + filled_, 0, row_bytes_ - filled_);
        filled_ = 0;
        return Emit(cur_);
    }

  private:
    int Emit(const uint8_t *row) {
        std::memcpy(rows_.row(), row, row_bytes_);
        ++y_;
        return rows_.Deliver();
    }

    io::ReaderDelivery &rows_;
    size_t row_bytes_;
    int height_;
    uint8_t *cur_, *prev_;
    size_t filled_ = 0;
    int y_ = 0;
    bool have_previous_ = false;
};

// Decodes until every row is delivered (1), the data runs out (1 with
// *ranOut set), a code is damaged (STATUS_DAMAGED_ROW) or the callback
// stops.
int DecodeRows(BytePump &in, RowDecoder &rows, bool *ranOut) {
    uint8_t chunk[128];
    uint8_t b, n;
    *ranOut = false;
    while (!rows.done()) {
        int answer = 1;
        if (!in.Next(&b) || !in.Next(&n)) {
            *ranOut = true;
            return 1;
        }
        if (b & 0x80) {
            const int count = b & 0x7F;
            answer = count ? rows.Put(nullptr, n, size_t(count), false)  // n is the value
                           : rows.Put(nullptr, 0xFF, n, false);          // n is the count
        } else if (b == 0) {
            bool damaged = false;
            answer = rows.Repeat(n, &damaged);
            if (damaged) return STATUS_DAMAGED_ROW;
        } else {
            // b literal bytes, of which n is the first.
            chunk[0] = n;
            if (!in.Take(chunk + 1, size_t(b) - 1)) {
                *ranOut = true;
                return 1;
            }
            answer = rows.Put(chunk, 0, b, true);
        }
        if (answer != 1) return answer;
    }
    return 1;
}

StatusCode ReadWpg(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    uint8_t head[kHeaderBytes];
    const size_t got = in.read_some(head, sizeof head);
    int64_t offset;
    if (!ParseWpgHeader(head, got, &offset)) return got < sizeof head ? STATUS_READ_FAILED : STATUS_FORMAT_NOT_RECOGNISED;
    if (!in.seek(offset)) return STATUS_FORMAT_NOT_RECOGNISED;

    VELK_RGBQUAD colors[256] = {};
    int extent = 0;  // entries the color maps reached
    bool have_map = false;
    for (int r = 0; r < kMaxRecords; ++r) {
        int type;
        int64_t length;
        if (!ReadWpgRecord(in, &type, &length) || type == kEnd) return STATUS_FORMAT_NOT_RECOGNISED;
        io::ByteReader record = in.sub(length);
        if (!record.ok()) return STATUS_FORMAT_NOT_RECOGNISED;
        if (type == kColorMap) {
            const int start = record.u16le(), count = record.u16le();
            for (int i = 0; i < count && record.ok(); ++i) {
                uint8_t rgb[3];
                if (!record.read_exact(rgb, 3)) break;
                if (start + i < 256) colors[start + i] = {rgb[2], rgb[1], rgb[0], 0};
            }
            if (!record.ok()) return STATUS_READ_FAILED;
            have_map = true;
            extent = std::max(extent, std::min(start + count, 256));
            continue;
        }
        if (type != kBitmap && type != kBitmap2) continue;
        BitmapRecord b;
        if (!ReadBitmapRecord(type, record, &b)) return STATUS_FORMAT_NOT_RECOGNISED;

        io::ReaderImage image;
        image.format = FMT_WPG;
        image.width = b.width;
        image.height = b.height;
        image.bits = b.depth;
        image.colors = colors;
        if (b.depth == 1) {
            // The first map color tells whether set bits are black or white.
            const bool zero_white = have_map && colors[0].rgbRed != 0;
            colors[0] = zero_white ? VELK_RGBQUAD{255, 255, 255, 0} : VELK_RGBQUAD{0, 0, 0, 0};
            colors[1] = zero_white ? VELK_RGBQUAD{0, 0, 0, 0} : VELK_RGBQUAD{255, 255, 255, 0};
            image.color_count = 2;
        } else if (have_map) {
            image.color_count = extent;
        } else {
            std::memcpy(colors, FixedPaletteForDepth(b.depth), sizeof(VELK_RGBQUAD) << b.depth);
            image.color_count = 1 << b.depth;
        }
        image.custom_palette = true;
        image.resize_allocated = false;
        io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
        status = rows.Begin(image);
        if (status != STATUS_OK) return status;
        const size_t row_bytes = formats::PackedRowBytes(b.width, b.depth);
        ScratchBuffer current(row_bytes), previous(row_bytes);
        if (!current.ok() || !previous.ok()) return STATUS_OUT_OF_MEMORY;
        RowDecoder decoder(rows, row_bytes, b.height, current.data(), previous.data());
        BytePump pump(record);
        bool ran_out;
        const int answer = DecodeRows(pump, decoder, &ran_out);
        if (answer != 1 || !ran_out) return answer;
        // Only the last row may end short.
        if (decoder.row() == b.height - 1 && decoder.filled() > 0) return decoder.FinishShortRow();
        return STATUS_DAMAGED_ROW;
    }
    return STATUS_FORMAT_NOT_RECOGNISED;
}

// Codes one row: runs of three or more equal bytes (two when no literal is
// pending) as 0x80 + n and the byte, the rest as literals of at most 127.
void PackRow(const uint8_t *row, size_t n, std::vector<uint8_t> &out) {
    size_t i = 0, literal = 0;
    auto flush = [&](size_t end) {
        if (literal == 0) return;
        out.push_back(uint8_t(literal));
        out.insert(out.end(), row + end - literal, row + end);
        literal = 0;
    };
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 3 || (run == 2 && literal == 0)) {
            flush(i);
            out.push_back(uint8_t(0x80 | run));
            out.push_back(row[i]);
        } else {
            for (size_t k = 0; k < run; ++k) {
                if (literal == 127) flush(i + k);
                ++literal;
            }
        }
        i += run;
    }
    flush(i);
}

}  // namespace

bool ReadWpgRecord(io::ByteReader &file, int *type, int64_t *length) {
    *type = file.u8();
    int64_t n = file.u8();
    if (n == 0xFF) {
        n = file.u16le();
        if (n & 0x8000) n = (n & 0x7FFF) << 16 | file.u16le();
    }
    *length = n;
    return file.ok();
}

bool ParseWpgHeader(const uint8_t *h, size_t length, int64_t *dataOffset) {
    if (length < size_t(kHeaderBytes) || std::memcmp(h, "\xFFWPC", 4) != 0) return false;
    if (h[8] != 1 || h[9] != 0x16 || h[10] != 1) return false;
    *dataOffset = io::LoadU32LE(h + 4);
    return true;
}

StatusCode ProbeWpg(const io::ProbeInput &in, ImageFileInfo *info) {
    int64_t offset;
    if (!ParseWpgHeader(in.head, in.head_length, &offset)) return 0;
    io::ByteReader file = in.Reader();
    if (!file.seek(offset)) return 0;
    for (int n = 0; n < kMaxRecords; ++n) {
        int type;
        int64_t length;
        if (!ReadWpgRecord(file, &type, &length) || type == kEnd) return 0;
        io::ByteReader record = file.sub(length);
        if (!record.ok()) return 0;
        if (type != kBitmap && type != kBitmap2) continue;
        BitmapRecord b;
        if (!ReadBitmapRecord(type, record, &b)) return 0;
        io::SetImage(info, FMT_WPG, b.width, b.height, b.depth);
        io::SetCompression(info, VELK_COMPRESSION_RLE);
        return STATUS_OK;
    }
    return 0;
}

StatusCode CheckWpgLoad(const ImageFileInfo &info) {
    const int64_t runs = (int64_t(formats::PackedRowBytes(info.Width, info.BitsPerPixel)) + 126) / 127;
    return formats::CheckCodedSize(info, kHeaderBytes + 2 * runs + 2 * ((int64_t{info.Height} + 254) / 255));
}

namespace io {

StatusCode WriteWpg(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    const int depth = bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8) return STATUS_BAD_DEPTH;
    if (source->Width > 0xFFFF || source->Height > 0xFFFF) return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, depth, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const int colors = out.ColorCount;
    const size_t row_bytes = formats::PackedRowBytes(out.Width, depth);
    ScratchBuffer row(size_t(out.BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    std::vector<uint8_t> coded;
    coded.reserve(row_bytes * 2 + 8);

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    static constexpr uint8_t kHeader[kHeaderBytes] = {0xFF, 'W', 'P', 'C', kHeaderBytes, 0, 0, 0,
                                                      1,    0x16, 1, 0,  0,            0, 0, 0};
    file.put(kHeader, sizeof kHeader);
    const uint8_t start[8] = {kStart, 6, 1, 0, uint8_t(out.Width), uint8_t(out.Width >> 8),
                              uint8_t(out.Height), uint8_t(out.Height >> 8)};
    file.put(start, sizeof start);
    // The color map: start index 0 and the colors as red, green, blue.
    const uint32_t map_length = 4 + 3 * uint32_t(colors);
    file.u8(kColorMap);
    if (map_length < 0xFF) {
        file.u8(uint8_t(map_length));
    } else {
        file.u8(0xFF);
        file.u16le(map_length);
    }
    file.u16le(0);
    file.u16le(uint32_t(colors));
    for (int i = 0; i < colors; ++i) {
        const VELK_RGBQUAD &c = out.Palette[i];
        const uint8_t rgb[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
        file.put(rgb, 3);
    }
    // The bitmap record, its length in the 31-bit form filled in at the end.
    file.u8(kBitmap);
    file.u8(0xFF);
    const int64_t length_at = file.position();
    file.u32le(0);
    const int64_t data_at = file.position();
    for (uint32_t v : {uint32_t(out.Width), uint32_t(out.Height), uint32_t(depth),
                       uint32_t(kWrittenResolution), uint32_t(kWrittenResolution)})
        file.u16le(v);
    if (!file.good()) return STATUS_WRITE_FAILED;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        coded.clear();
        PackRow(row.data(), row_bytes, coded);
        if (!file.put(coded.data(), coded.size())) return STATUS_WRITE_FAILED;
    }
    const int64_t length = file.position() - data_at;
    if (length > 0x7FFFFFFF) return STATUS_EMPTY_SIZE;
    const uint8_t long_length[4] = {uint8_t(length >> 16), uint8_t((length >> 24) | 0x80),
                                    uint8_t(length), uint8_t(length >> 8)};
    const uint8_t end[2] = {kEnd, 0};
    if (!file.put(end, sizeof end)) return STATUS_WRITE_FAILED;
    if (!file.Patch(length_at, long_length, sizeof long_length)) return STATUS_WRITE_FAILED;
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadWPGFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadWpg, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadWPGBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return io::LoadWholeImage(VELK_LoadWPGFile, name, desc); });
}

VELK_API StatusCode VELK_SaveWPGBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel) {
    return Guarded([&] {
        const int flags = bitsPerPixel == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, FMT_WPG, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}

}  // extern "C"
