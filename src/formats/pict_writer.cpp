// The PICT writer: a version 2 picture of one PackBitsRect (1, 4 or 8 bits
// with a color table) or DirectBitsRect (24 bits in 32-bit pixels, each
// packed row as red, green and blue planes), top row first. Every
// operation starts on an even offset, as version 2 pictures require.
#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/scratch.h"
#include "formats/pict.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk::io {
namespace {

constexpr int kLongestPacket = 127;
constexpr int kMaxRowBytes = 0x3FFF;  // row bytes share their field with two flag bits
// Rows that unpack to more bytes have their packed length in two bytes.
// (The readers of this format that are in use decide so; some documents
// say 250.)
constexpr size_t kOneByteCounts = 200;

// PackBits: runs of 3 to 127 equal bytes as the control 1 - n and the byte,
// everything else in literal packets of up to 127 bytes (control n - 1).
size_t PackBits(const uint8_t *in, size_t count, uint8_t *out) {
    uint8_t *start = out;
    size_t literal = 0;  // bytes waiting for a literal packet, ending at i
    auto flush = [&](size_t end) {
        while (literal > 0) {
            const size_t n = std::min<size_t>(literal, kLongestPacket);
            *out++ = uint8_t(n - 1);
            std::memcpy(out, in + end - literal, n);
            out += n, literal -= n;
        }
    };
    for (size_t i = 0; i < count;) {
        size_t run = 1;
        while (i + run < count && run < kLongestPacket && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            flush(i);
            *out++ = uint8_t(257 - run);  // 1 - run as a byte
            *out++ = in[i];
            i += run;
        } else {
            literal += run;
            i += run;
        }
    }
    flush(count);
    return size_t(out - start);
}

void Rect(ByteWriter &out, int height, int width) {
    out.u16be(0), out.u16be(0), out.u16be(uint32_t(height)), out.u16be(uint32_t(width));
}

}  // namespace

StatusCode CheckPictSave(int, int bitsPerPixel, int, int) {
    const bool written = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                         bitsPerPixel == 24;
    return written ? STATUS_OK : STATUS_BAD_DEPTH;
}

StatusCode WritePict(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode status = CheckPictSave(format, bitsPerPixel, quality, saveFlags);
    if (status != STATUS_OK) return status;
    const int width = source->Width, height = source->Height;
    const bool direct = bitsPerPixel == 24;
    // Row bytes are those of the pixel map's pixels, 32 bits each for direct
    // ones: readers take from them whether rows are packed (8 bytes or
    // more).
    const int64_t row_bytes = direct ? int64_t{width} * 4 : PixelBytes(width, bitsPerPixel);
    // QuickDraw coordinates are signed 16-bit.
    if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF || row_bytes > kMaxRowBytes)
        return STATUS_EMPTY_SIZE;
    // 24-bit rows come blue, green, red.
    SaveRowSource rows;
    status = rows.Open(source, bitsPerPixel, saveFlags | SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &image = rows.output();

    ByteWriter out;
    status = out.Create(name, IO_PERMIT_READ | IO_PERMIT_WRITE, 32768);
    if (status != STATUS_OK) return status;
    out.zeros(size_t(pict::kPreamble));
    out.u16be(0);  // picture size: unknown, as for any picture over 32 KB
    Rect(out, height, width);
    out.u16be(0x0011), out.u16be(0x02FF);  // version 2
    out.u16be(0x0C00);                      // header: version -1, bounds at 72 dpi
    out.u32be(0xFFFFFFFF);
    out.u32be(0), out.u32be(0), out.u32be(uint32_t(width) << 16), out.u32be(uint32_t(height) << 16);
    out.u32be(0);
    out.u16be(0x001E);  // default highlight
    out.u16be(0x0001), out.u16be(10), Rect(out, height, width);  // clip region
    if (direct) {
        out.u16be(0x009A);  // DirectBitsRect
        out.u32be(0x000000FF);
    } else {
        out.u16be(0x0098);  // PackBitsRect
    }
    out.u16be(uint32_t(row_bytes) | 0x8000);
    Rect(out, height, width);
    // The pixel map: version, pack type, pack size, 72 dpi both ways, pixel
    // type, pixel size, component count and size, plane bytes, table, reserved.
    out.u16be(0), out.u16be(0), out.u32be(0), out.u32be(0x00480000), out.u32be(0x00480000);
    out.u16be(direct ? 16 : 0), out.u16be(direct ? 32 : uint32_t(bitsPerPixel));
    out.u16be(direct ? 3 : 1), out.u16be(8);
    out.u32be(0), out.u32be(0), out.u32be(0);
    if (!direct) {
        const int colors = 1 << bitsPerPixel;
        out.u32be(0), out.u16be(0x8000), out.u16be(uint32_t(colors - 1));
        for (int i = 0; i < colors; ++i) {
            const VELK_RGBQUAD &c = image.Palette[i];
            out.u16be(uint32_t(i));
            out.u16be(c.rgbRed * 0x101u), out.u16be(c.rgbGreen * 0x101u), out.u16be(c.rgbBlue * 0x101u);
        }
    }
    Rect(out, height, width);  // source
    Rect(out, height, width);  // destination
    out.u16be(0);              // transfer mode: copy

    // A packed direct row holds three planes of `width` bytes.
    const size_t line = direct && row_bytes >= 8 ? size_t(width) * 3 : size_t(row_bytes);
    ScratchBuffer row(size_t(image.BytesPerLine) + 8), planes(line + 8), packed(line + line / 64 + 16);
    if (!row.ok() || !planes.ok() || !packed.ok()) return STATUS_OUT_OF_MEMORY;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < height; ++y) {
        const int answer = rows.Fetch(bottom_first ? height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        const uint8_t *data = row.data();
        if (direct && row_bytes < 8) {
            // Unpacked direct pixels whole: a pad byte, red, green, blue.
            for (int x = 0; x < width; ++x) {
                const uint8_t pixel[4] = {0, data[3 * x + 2], data[3 * x + 1], data[3 * x]};
                out.put(pixel, 4);
            }
            continue;
        }
        if (direct) {
            uint8_t *p = planes.data();
            for (int x = 0; x < width; ++x) {
                p[x] = data[3 * x + 2];
                p[width + x] = data[3 * x + 1];
                p[2 * width + x] = data[3 * x];
            }
            data = p;
        }
        // Rows of fewer than 8 bytes are stored as they are.
        if (row_bytes < 8) {
            out.put(data, line);
            continue;
        }
        const size_t n = PackBits(data, line, packed.data());
        if (line > kOneByteCounts)
            out.u16be(uint32_t(n));
        else
            out.u8(uint32_t(n));
        out.put(packed.data(), n);
    }
    if (out.position() % 2) out.u8(0);  // the end operation on an even offset
    out.u16be(0x00FF);
    return out.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace velk::io

extern "C" VELK_API StatusCode VELK_SavePCTBitmap(const char *name, BitmapDesc *desc,
                                                  int bitsPerPixel) {
    return velk::Guarded([&] {
        const int flags = bitsPerPixel == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, FMT_PCT, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}
