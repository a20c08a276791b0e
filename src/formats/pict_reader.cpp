// The PICT reader: the bitmap or pixel map of a picture's first bitmap
// operation, its rows top first.
//
// Damage policy: a picture whose operations up to the pixel data cannot be
// parsed is refused (-7); one of a depth this reader does not deliver, or
// whose rows are narrower than its frame, is refused (-9), both before
// anything is allocated. Color tables give at most 256 entries. PackBits
// data never writes outside its row. A row that does not unpack to its
// length (damaged or cut-off data) ends the read with STATUS_DAMAGED_ROW
// after the rows before it.
#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "formats/pict.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"

namespace velk::io {
namespace {

// PackBits (Apple Technical Note TN1023): a control byte n of 0..127
// copies n + 1 bytes, one of 129..255 repeats the next byte 257 - n times,
// 128 is no operation. Answers whether `packed` unpacks to exactly
// `length` bytes; nothing is written past them.
bool UnpackBits(const uint8_t *packed, size_t count, uint8_t *out, size_t length) {
    size_t at = 0, done = 0;
    while (at < count) {
        const uint8_t control = packed[at++];
        if (control < 128) {
            const size_t n = size_t(control) + 1;
            if (n > count - at || n > length - done) return false;
            std::memcpy(out + done, packed + at, n);
            at += n, done += n;
        } else if (control > 128) {
            const size_t n = 257 - size_t(control);
            if (at == count || n > length - done) return false;
            std::memset(out + done, packed[at++], n);
            done += n;
        }
    }
    return done == length;
}

// The delivered row from the unpacked one.
using RebuildRow = void (*)(const uint8_t *unpacked, int width, uint8_t *row);

// Direct pixels stored as component planes, row by row: red, green, blue
// (and alpha first when there are four).
void ThreePlanes(const uint8_t *u, int width, uint8_t *row) {
    const uint8_t *r = u, *g = u + width, *b = u + 2 * size_t(width);
    for (int x = 0; x < width; ++x) row[3 * x] = b[x], row[3 * x + 1] = g[x], row[3 * x + 2] = r[x];
}
void FourPlanes(const uint8_t *u, int width, uint8_t *row) {
    const uint8_t *a = u, *r = u + width, *g = u + 2 * size_t(width), *b = u + 3 * size_t(width);
    for (int x = 0; x < width; ++x)
        row[4 * x] = b[x], row[4 * x + 1] = g[x], row[4 * x + 2] = r[x], row[4 * x + 3] = a[x];
}
// Direct pixels stored whole: alpha (or a pad byte), red, green, blue.
void WholePixels(const uint8_t *u, int width, uint8_t *row) {
    for (int x = 0; x < width; ++x)
        row[4 * x] = u[4 * x + 3], row[4 * x + 1] = u[4 * x + 2], row[4 * x + 2] = u[4 * x + 1],
                 row[4 * x + 3] = u[4 * x];
}
void WholePixelsNoAlpha(const uint8_t *u, int width, uint8_t *row) {
    for (int x = 0; x < width; ++x) row[3 * x] = u[4 * x + 3], row[3 * x + 1] = u[4 * x + 2], row[3 * x + 2] = u[4 * x + 1];
}
// Three bytes a pixel, red, green, blue (pack type 2).
void RgbPixels(const uint8_t *u, int width, uint8_t *row) {
    for (int x = 0; x < width; ++x) row[3 * x] = u[3 * x + 2], row[3 * x + 1] = u[3 * x + 1], row[3 * x + 2] = u[3 * x];
}

// How the rows of a picture are stored.
struct Layout {
    int depth = 0;            // delivered
    size_t unpacked = 0;      // bytes of one row once unpacked
    bool packed = false;      // PackBits with a byte count before each row
    bool wide_count = false;  // the count takes 2 bytes
    RebuildRow rebuild = nullptr;  // null: the first bytes of the row are the pixels
};

StatusCode PlanLayout(const pict::Picture &p, Layout *out) {
    Layout &l = *out;
    const bool direct = p.opcode == 0x009A;
    // Rows of fewer than 8 bytes are stored unpacked, as are BitsRect rows.
    const bool packing_op = p.opcode == 0x0098 || p.opcode == 0x0099 || direct;
    l.packed = packing_op && p.row_bytes >= 8;
    if (!direct) {
        if (p.depth != 1 && p.depth != 4 && p.depth != 8) return STATUS_FORMAT_NOT_RECOGNISED;
        l.depth = p.depth;
        l.unpacked = size_t(p.row_bytes);
        if (int64_t(l.unpacked) < PixelBytes(p.width, l.depth)) return STATUS_FORMAT_NOT_RECOGNISED;
        return STATUS_OK;
    }
    if (p.pixel_size != 32 || p.component_size != 8 ||
        (p.component_count != 3 && p.component_count != 4))
        return STATUS_FORMAT_NOT_RECOGNISED;
    l.depth = p.component_count * 8;
    const int pack = p.pack_type;
    if ((pack == 0 || pack == 4) && l.packed) {
        // Packed rows hold one plane per component.
        l.unpacked = size_t(p.width) * size_t(p.component_count);
        l.rebuild = p.component_count == 3 ? ThreePlanes : FourPlanes;
    } else if (pack == 2) {
        l.packed = false;
        l.unpacked = size_t(p.width) * 3;
        l.rebuild = p.component_count == 3 ? RgbPixels : nullptr;
        if (p.component_count != 3) return STATUS_FORMAT_NOT_RECOGNISED;
    } else if (pack == 0 || pack == 1 || pack == 4) {
        l.packed = false;
        l.unpacked = std::max(size_t(p.row_bytes), size_t(p.width) * 4);
        l.rebuild = p.component_count == 3 ? WholePixelsNoAlpha : WholePixels;
    } else {
        return STATUS_FORMAT_NOT_RECOGNISED;
    }
    return STATUS_OK;
}

// Whether a packed row's length takes two bytes. Writers decide by the
// unpacked row's length: above 200 bytes for most, above 250 row bytes
// for others. Where the two rules differ the first row tells: its length
// read either way must unpack it exactly.
bool WideCounts(ByteReader in, const pict::Picture &p, const Layout &l, uint8_t *packed,
                uint8_t *unpacked, size_t mostPacked) {
    const bool by_length = l.unpacked > 200, by_row_bytes = p.row_bytes > 250;
    if (by_length == by_row_bytes) return by_length;
    uint8_t count[2];
    if (!in.read_exact(count, 2)) return by_length;
    const size_t wide = size_t(count[0]) << 8 | count[1];
    ByteReader rest = in;
    return wide <= mostPacked && rest.read_exact(packed, wide) &&
           UnpackBits(packed, wide, unpacked, l.unpacked);
}

StatusCode ReadColors(ByteReader file, const pict::Picture &p, VELK_RGBQUAD *colors, int *count) {
    if (p.color_table < 0 || !file.seek(p.color_table)) return STATUS_READ_FAILED;
    file.u16be();  // flags: the entries' index fields are not needed, entries come in order
    const int entries = (int(file.u16be()) + 1) & 0xFFFF;
    const int kept = std::min(entries, 256);
    for (int i = 0; i < kept; ++i) {
        uint8_t e[8];  // index, then red, green, blue as 16-bit values
        if (!file.read_exact(e, sizeof e)) return STATUS_READ_FAILED;
        colors[i] = {e[6], e[4], e[2], 0};
    }
    *count = kept;
    return file.ok() ? STATUS_OK : STATUS_READ_FAILED;
}

StatusCode ReadPict(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                    void *userData) {
    InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    ByteReader in = file.Reader();
    pict::Picture p;
    if (pict::ReadPicture(in, &p) != STATUS_OK) return STATUS_FORMAT_NOT_RECOGNISED;
    Layout layout;
    status = PlanLayout(p, &layout);
    if (status != STATUS_OK) return status;
    status = CheckImageLimits(p.width, p.height, layout.depth);
    if (status != STATUS_OK) return status;

    VELK_RGBQUAD colors[256] = {};
    int count = 0;
    bool custom = false;
    if (layout.depth <= 8) {
        if (p.pixmap) {
            status = ReadColors(in, p, colors, &count);
            if (status != STATUS_OK) return status;
            custom = count > 0;
        }
        if (count == 0 && layout.depth == 1) {
            // A plain bitmap: a set bit is black.
            colors[0] = {255, 255, 255, 0};
            colors[1] = {0, 0, 0, 0};
            count = 2;
        } else if (count == 0) {
            const int levels = 1 << layout.depth;
            for (int i = 0; i < levels; ++i) {
                const uint8_t v = uint8_t(i * 255 / (levels - 1));
                colors[i] = {v, v, v, 0};
            }
            count = levels;
        }
    }

    ReaderDelivery out(desc, callback, bitsPerPixel, userData);
    ReaderImage image;
    image.format = FMT_PCT;
    image.width = p.width;
    image.height = p.height;
    image.bits = layout.depth;
    image.file_order = layout.depth > 8 ? ORDER_BGR : ORDER_RGB;
    image.colors = colors;
    image.color_count = count;
    image.custom_palette = custom;
    status = out.Begin(image);
    if (status != STATUS_OK) return status;
    desc->Flags &= ~INTERLACED;

    // A packed row may grow by one control byte in 128.
    const size_t most_packed = layout.unpacked + layout.unpacked / 128 + 2;
    ScratchBuffer packed(most_packed), unpacked(layout.unpacked + 8);
    if (!packed.ok() || !unpacked.ok()) return STATUS_OUT_OF_MEMORY;
    if (!in.seek(p.pixel_data)) return STATUS_DAMAGED_ROW;
    if (layout.packed) {
        layout.wide_count = WideCounts(in, p, layout, packed.data(), unpacked.data(), most_packed);
    }
    BytePump chunks(in);
    const size_t pixel_bytes = size_t(PixelBytes(p.width, layout.depth));
    for (int y = 0; y < p.height; ++y) {
        if (layout.packed) {
            uint8_t n[2] = {};
            if (!chunks.Take(n, layout.wide_count ? 2 : 1)) return STATUS_DAMAGED_ROW;
            const size_t length = layout.wide_count ? size_t(n[0]) << 8 | n[1] : n[0];
            if (length > most_packed || !chunks.Take(packed.data(), length) ||
                !UnpackBits(packed.data(), length, unpacked.data(), layout.unpacked))
                return STATUS_DAMAGED_ROW;
        } else if (!chunks.Take(unpacked.data(), layout.unpacked)) {
            return STATUS_DAMAGED_ROW;
        }
        if (layout.rebuild)
            layout.rebuild(unpacked.data(), p.width, out.row());
        else
            std::memcpy(out.row(), unpacked.data(), pixel_bytes);
        const int answer = out.Deliver(y);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_LoadPCTFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::io::LoadRowByRow(velk::io::ReadPict, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadPCTBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&] { return velk::io::LoadWholeImage(VELK_LoadPCTFile, name, desc); });
}

}  // extern "C"
