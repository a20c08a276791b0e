// GEM IMG files: bit planes of run-length coded scan lines behind a header
// of 8 or 9 big-endian words.
//
// A scan line holds each plane's row in turn. Codes within a plane row:
// 0x80 n and n literal bytes; a byte with bit 7 set and a count in bits 0-6
// for that many 0xFF bytes, a non-zero byte below 0x80 for that many zero
// bytes; 0x00 n (n > 0) and the pattern (as many bytes as the header's
// pattern length) repeated n times. At the start of a scan line
// 0x00 0x00 0xFF n says that the line which follows appears n times.
//
// Damage policy: a run or pattern that would overshoot its plane row, a
// stray replication code, or data that ends inside a line ends the read
// with STATUS_DAMAGED_ROW after the rows before it were delivered;
// replicated lines never reach past the last row.
#include "formats/gem.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/guard.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"

namespace velk {
namespace {

using io::BytePump;

// Entry 0 is white and set bits are black.
constexpr VELK_RGBQUAD kMonoPalette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

// Colors of 4-plane pictures (blue, green, red), by the value planes 0 to 3
// give as bits 3 to 0.
constexpr VELK_RGBQUAD kPlanePalette[16] = {
    {0x00, 0xAA, 0x55, 0}, {0, 0, 0xFF, 0},       {0, 0xFF, 0, 0},       {0, 0xFF, 0xFF, 0},
    {0xFF, 0, 0, 0},       {0xFF, 0, 0xFF, 0},    {0xFF, 0xFF, 0, 0},    {0xAA, 0xAA, 0xAA, 0},
    {0x55, 0x55, 0x55, 0}, {0, 0, 0xAA, 0},       {0, 0xAA, 0, 0},       {0, 0xAA, 0xAA, 0},
    {0xAA, 0, 0, 0},       {0xAA, 0, 0xAA, 0},    {0xAA, 0xAA, 0, 0},    {0, 0, 0, 0},
};

// Bits 7..0 of a plane byte (pixels left to right) spread over four bytes
// of 4-bit pixels, each bit in the low bit of its nibble, left pixel high.
constexpr std::array<uint32_t, 256> MakeNibbleSpread() {
    std::array<uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            const uint32_t left = (b >> (7 - 2 * j)) & 1, right = (b >> (6 - 2 * j)) & 1;
            v |= ((left << 4) | right) << (8 * j);
        }
        table[b] = v;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kNibbleSpread = MakeNibbleSpread();
static_assert(kNibbleSpread[0x80] == 0x10 && kNibbleSpread[0x01] == 0x01000000);

// Plane p gives bit 3 - p of each 4-bit pixel.
void CombinePlanes(const uint8_t *planes, size_t rowBytes, uint8_t *out) {
    for (size_t i = 0; i < rowBytes; ++i) {
        const uint32_t v = kNibbleSpread[planes[i]] << 3 | kNibbleSpread[planes[rowBytes + i]] << 2 |
                           kNibbleSpread[planes[2 * rowBytes + i]] << 1 |
                           kNibbleSpread[planes[3 * rowBytes + i]];
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(v >> (8 * j));
    }
}

class GemDecoder {
  public:
    GemDecoder(BytePump &in, const GemHeader &h, size_t rowBytes, uint8_t *pattern)
        : in_(in), h_(h), row_bytes_(rowBytes), pattern_(pattern) {}

    // Decodes one plane row into out; at the start of a scan line a
    // replication code sets *copies. False on damage.
    bool PlaneRow(uint8_t *out, bool lineStart, int *copies) {
        size_t filled = 0;
        uint8_t b, n;
        while (filled < row_bytes_) {
            if (!in_.Next(&b)) return false;
            const size_t left = row_bytes_ - filled;
            if (b == 0x80) {
                if (!in_.Next(&n) || n > left || !in_.Take(out + filled, n)) return false;
                filled += n;
            } else if (b != 0) {
                const size_t count = b & 0x7F;
                if (count > left) return false;
                std::memset(out + filled, (b & 0x80) ? 0xFF : 0x00, count);
                filled += count;
            } else {
                if (!in_.Next(&n)) return false;
                if (n == 0) {  // 0x00 0x00 0xFF n: vertical replication
                    uint8_t marker, count;
                    if (!lineStart || filled != 0 || !in_.Next(&marker) || marker != 0xFF ||
                        !in_.Next(&count))
                        return false;
                    *copies = std::max<int>(count, 1);
                    lineStart = false;  // one code per line
                    continue;
                }
                const size_t length = size_t(h_.pattern_length);
                if (length * n > left || !in_.Take(pattern_, length)) return false;
                for (int k = 0; k < n; ++k, filled += length)
                    std::memcpy(out + filled, pattern_, length);
            }
        }
        return true;
    }

  private:
    BytePump &in_;
    const GemHeader &h_;
    size_t row_bytes_;
    uint8_t *pattern_;
};

StatusCode ReadGem(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    uint8_t head[18] = {};
    const size_t got = in.read_some(head, sizeof head);
    GemHeader h;
    if (!ParseGemHeader(head, got, &h)) return got < 16 ? STATUS_READ_FAILED : STATUS_FORMAT_NOT_RECOGNISED;
    if (size_t(h.header_bytes) > got || !in.seek(h.header_bytes)) return STATUS_READ_FAILED;

    io::ReaderImage image;
    image.format = FMT_IMG;
    image.width = h.width;
    image.height = h.height;
    image.bits = h.planes;
    image.colors = h.planes == 1 ? kMonoPalette : kPlanePalette;
    image.color_count = h.planes == 1 ? 2 : 16;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    status = rows.Begin(image);
    if (status != STATUS_OK) return status;

    const size_t row_bytes = formats::PackedRowBytes(h.width, 1);
    // One scan line of every plane, and the pattern (which never fits a
    // row when it is longer).
    ScratchBuffer line(row_bytes * size_t(h.planes)), pattern(std::min(size_t(h.pattern_length), row_bytes));
    if (!line.ok() || !pattern.ok()) return STATUS_OUT_OF_MEMORY;
    BytePump pump(in);
    GemDecoder decoder(pump, h, row_bytes, pattern.data());
    for (int y = 0; y < h.height;) {
        int copies = 1;
        for (int p = 0; p < h.planes; ++p)
            if (!decoder.PlaneRow(line.data() + row_bytes * size_t(p), p == 0, &copies))
                return STATUS_DAMAGED_ROW;
        copies = std::min(copies, h.height - y);
        for (int k = 0; k < copies; ++k, ++y) {
            if (h.planes == 1)
                std::memcpy(rows.row(), line.data(), row_bytes);
            else
                CombinePlanes(line.data(), row_bytes, rows.row());
            const int answer = rows.Deliver();
            if (answer != 1) return answer;
        }
    }
    return STATUS_OK;
}

// Codes one row: runs of 2 to 127 equal bytes as solid runs (0xFF and 0x00)
// or one-byte pattern runs, everything else as literals of at most 126.
void PackRow(const uint8_t *row, size_t n, std::vector<uint8_t> &out) {
    size_t i = 0, literal = 0;
    auto flush = [&](size_t end) {
        if (literal == 0) return;
        out.push_back(0x80);
        out.push_back(uint8_t(literal));
        out.insert(out.end(), row + end - literal, row + end);
        literal = 0;
    };
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            flush(i);
            if (row[i] == 0xFF) {
                out.push_back(uint8_t(0x80 | run));
            } else if (row[i] == 0x00) {
                out.push_back(uint8_t(run));
            } else {
                out.push_back(0x00);
                out.push_back(uint8_t(run));
                out.push_back(row[i]);
            }
        } else {
            if (literal == 126) flush(i);
            ++literal;
        }
        i += run;
    }
    flush(i);
}

}  // namespace

bool ParseGemHeader(const uint8_t *h, size_t length, GemHeader *header) {
    if (length < 16) return false;
    const int version = io::LoadU16BE(h), words = io::LoadU16BE(h + 2);
    const int planes = io::LoadU16BE(h + 4);
    if (version != 1 || (words != 8 && words != 9) || (planes != 1 && planes != 4)) return false;
    header->header_bytes = words * 2;
    header->planes = planes;
    header->pattern_length = io::LoadU16BE(h + 6);
    header->width = io::LoadU16BE(h + 12);
    header->height = io::LoadU16BE(h + 14);
    return header->width > 0 && header->height > 0;
}

StatusCode ProbeGem(const io::ProbeInput &in, ImageFileInfo *info) {
    GemHeader h;
    if (!ParseGemHeader(in.head, in.head_length, &h)) return 0;
    io::SetImage(info, FMT_IMG, h.width, h.height, h.planes);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

StatusCode CheckGemLoad(const ImageFileInfo &info) {
    const int64_t runs = (int64_t(formats::PackedRowBytes(info.Width, 1)) + 126) / 127;
    const int64_t lines = (int64_t{info.Height} + 254) / 255;
    return formats::CheckCodedSize(info, 16 + lines * (4 + info.BitsPerPixel * runs));
}

namespace io {

StatusCode WriteGem(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (source->Width > 0xFFFF || source->Height > 0xFFFF) return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const bool invert = formats::EntryZeroIsBlack(out);  // the file's set bits are black
    const size_t row_bytes = formats::PackedRowBytes(out.Width, 1);
    ScratchBuffer row(size_t(out.BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    std::vector<uint8_t> coded;
    coded.reserve(row_bytes * 2 + 8);

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    static constexpr uint16_t kFixed[6] = {1, 8, 1, 1, 85, 85};  // version, words, planes,
                                                                 // pattern, micrometres
    for (uint16_t v : kFixed) file.u16be(v);
    file.u16be(uint32_t(out.Width));
    if (!file.u16be(uint32_t(out.Height))) return STATUS_WRITE_FAILED;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        if (invert) formats::InvertBytes(row.data(), row_bytes);
        coded.clear();
        PackRow(row.data(), row_bytes, coded);
        if (!file.put(coded.data(), coded.size())) return STATUS_WRITE_FAILED;
    }
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadIMGFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadGem, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadIMGBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return io::LoadWholeImage(VELK_LoadIMGFile, name, desc); });
}

VELK_API StatusCode VELK_SaveIMGBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_IMG, 1, 0, SAVE_FIXED_PALETTE, nullptr, nullptr);
    });
}

}  // extern "C"
