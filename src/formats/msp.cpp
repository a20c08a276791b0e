// Microsoft Paint files: a 32-byte little-endian header, then for version
// 1 the plain rows, for version 2 a table of each row's coded length and
// the rows run-length coded (a byte n > 0 and n literal bytes, or 0x00 n v
// for n copies of v). Set bits are white.
//
// Damage policy: a file too short for its plain rows or its row table is
// refused with -7 before anything is allocated; a coded row that runs out
// or overshoots ends the read with STATUS_DAMAGED_ROW, a plain row cut
// short with -7, after the rows before it were delivered.
#include "formats/msp.h"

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

constexpr int kHeaderBytes = 32;
constexpr int kChecksumOffset = 24;
constexpr VELK_RGBQUAD kPalette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};  // 1 is white

bool UnpackRow(BytePump &in, uint8_t *out, size_t n) {
    size_t filled = 0;
    uint8_t b, count, value;
    while (filled < n) {
        if (!in.Next(&b)) return false;
        if (b != 0) {
            if (b > n - filled || !in.Take(out + filled, b)) return false;
            filled += b;
        } else {
            if (!in.Next(&count) || !in.Next(&value) || count > n - filled) return false;
            std::memset(out + filled, value, count);
            filled += count;
        }
    }
    return true;
}

StatusCode ReadMsp(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    uint8_t head[kHeaderBytes];
    const size_t got = in.read_some(head, sizeof head);
    MspHeader h;
    if (!ParseMspHeader(head, got, &h)) return got < sizeof head ? STATUS_READ_FAILED : STATUS_FORMAT_NOT_RECOGNISED;
    const size_t row_bytes = formats::PackedRowBytes(h.width, 1);
    // What the file must hold besides the coded rows: the plain rows of
    // version 1, the row table of version 2.
    const int64_t needed = h.version == 1 ? int64_t(row_bytes) * h.height : int64_t{h.height} * 2;
    if (in.size() - kHeaderBytes < needed) return STATUS_READ_FAILED;

    io::ReaderImage image;
    image.format = FMT_MSP;
    image.width = h.width;
    image.height = h.height;
    image.bits = 1;
    image.colors = kPalette;
    image.color_count = 2;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    status = rows.Begin(image);
    if (status != STATUS_OK) return status;

    if (h.version == 2 && !in.skip(int64_t{h.height} * 2)) return STATUS_READ_FAILED;
    BytePump pump(in);
    for (int y = 0; y < h.height; ++y) {
        if (h.version == 1) {
            if (!pump.Take(rows.row(), row_bytes)) return STATUS_READ_FAILED;
        } else if (!UnpackRow(pump, rows.row(), row_bytes)) {
            return STATUS_DAMAGED_ROW;
        }
        const int answer = rows.Deliver();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Codes one row: runs of 2 to 127 equal bytes as 0x00 n v, the rest as
// literals of at most 126 bytes.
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
        if (run >= 2) {
            flush(i);
            out.push_back(0x00);
            out.push_back(uint8_t(run));
            out.push_back(row[i]);
        } else {
            if (literal == 126) flush(i);
            ++literal;
        }
        i += run;
    }
    flush(i);
}

}  // namespace

bool ParseMspHeader(const uint8_t *h, size_t length, MspHeader *header) {
    if (length < size_t(kHeaderBytes)) return false;
    // "Da" or "Li", then "nM" or "nS"; the first word tells the version.
    const bool first1 = std::memcmp(h, "Da", 2) == 0, first2 = std::memcmp(h, "Li", 2) == 0;
    if ((!first1 && !first2) || (std::memcmp(h + 2, "nM", 2) != 0 && std::memcmp(h + 2, "nS", 2) != 0))
        return false;
    header->version = first1 ? 1 : 2;
    header->width = io::LoadU16LE(h + 4);
    header->height = io::LoadU16LE(h + 6);
    return header->width > 0 && header->height > 0;
}

StatusCode ProbeMsp(const io::ProbeInput &in, ImageFileInfo *info) {
    MspHeader h;
    if (!ParseMspHeader(in.head, in.head_length, &h)) return 0;
    io::SetImage(info, FMT_MSP, h.width, h.height, 1);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

StatusCode CheckMspLoad(const ImageFileInfo &info) {
    return formats::CheckPlainSize(info, kHeaderBytes + 2 * int64_t{info.Height});
}

namespace io {

StatusCode WriteMsp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (source->Width > 0xFFFF || source->Height > 0xFFFF) return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const bool invert = !formats::EntryZeroIsBlack(out);  // the file's set bits are white
    const size_t row_bytes = formats::PackedRowBytes(out.Width, 1);
    ScratchBuffer row(size_t(out.BytesPerLine));
    std::vector<uint8_t> table(size_t(out.Height) * 2), coded;
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    coded.reserve(row_bytes * 2 + 8);

    // The header: the size as width, height pairs at 4, 8, 12 and 16, and
    // the checksum word that makes the XOR of all sixteen words zero.
    uint8_t header[kHeaderBytes] = {'L', 'i', 'n', 'S'};
    for (int at = 4; at <= 16; at += 4) {
        StoreU16LE(header + at, uint32_t(out.Width));
        StoreU16LE(header + at + 2, uint32_t(out.Height));
    }
    uint32_t sum = 0;
    for (int at = 0; at < kHeaderBytes; at += 2) sum ^= LoadU16LE(header + at);
    StoreU16LE(header + kChecksumOffset, sum);

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    file.put(header, sizeof header);
    if (!file.put(table.data(), table.size())) return STATUS_WRITE_FAILED;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        if (invert) formats::InvertBytes(row.data(), row_bytes);
        coded.clear();
        PackRow(row.data(), row_bytes, coded);
        StoreU16LE(table.data() + 2 * size_t(y), uint32_t(coded.size()));
        if (!file.put(coded.data(), coded.size())) return STATUS_WRITE_FAILED;
    }
    // Each row's coded length is known only now.
    if (!file.Patch(kHeaderBytes, table.data(), table.size())) return STATUS_WRITE_FAILED;
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadMSPFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadMsp, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadMSPBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return io::LoadWholeImage(VELK_LoadMSPFile, name, desc); });
}

VELK_API StatusCode VELK_SaveMSPBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_MSP, 1, 0, SAVE_FIXED_PALETTE, nullptr, nullptr);
    });
}

}  // extern "C"
