// Source rows of every depth expanded to red, green, blue triplets.
#include "color/unpack.h"

#include <cstring>

#include "core/core.h"
#include "velk_platform.h"

namespace velk {

// Turns a source row of any supported depth into red, green, blue triplets. ReaderFor captures a
// bitmap's depth, byte order and, for palette depths, its colors in a RowReader; UnpackRow then
// needs only that reader and the row bytes. The reader holds a copy of the colors, so it must be
// made again after the bitmap's palette changes. Colors come from the palette object in force, and
// from the descriptor's own table only when there is no object.
int CurrentColors(const BitmapDesc *desc, VELK_RGBQUAD out[256]) {
    std::memset(out, 0, sizeof(VELK_RGBQUAD) * 256);
    VELK_HPALETTE object = PaletteInForce(desc);
    if (object) {
        VELK_PALETTEENTRY entries[256];
        int count = velk_palette_get_entries(object, 0, 256, entries);
        for (int i = 0; i < count; ++i)
            out[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        return count;
    }
    // Clamped to 0 through 256 so that neither a negative nor an oversized ColorCount makes the
    // copy run past out.
    int count = desc->ColorCount < 0 ? 0 : desc->ColorCount > 256 ? 256 : desc->ColorCount;
    std::memcpy(out, desc->Palette, sizeof(VELK_RGBQUAD) * count);
    return count;
}

void SetReaderColors(RowReader *reader, const VELK_RGBQUAD *palette, int count) {
    for (int i = 0; i < 256; ++i) {
        if (palette && i < count) {
            reader->colors[i][0] = palette[i].rgbRed;
            reader->colors[i][1] = palette[i].rgbGreen;
            reader->colors[i][2] = palette[i].rgbBlue;
        } else {
            std::memset(reader->colors[i], 255, 3);
        }
    }
}

void ReaderFor(const BitmapDesc *desc, RowReader *reader) {
    reader->depth = desc->BitsPerPixel;
    reader->order = desc->Order;
    // Deep pixels carry their own channels, so their reader's color table is left untouched.
    if (desc->BitsPerPixel <= 8) {
        VELK_RGBQUAD colors[256];
        int count = CurrentColors(desc, colors);
        SetReaderColors(reader, colors, count);
    }
}

namespace {

void UnpackIndexed(const uint8_t (*colors)[3], int bits, const uint8_t *src, int width,
                   uint8_t *rgb) {
    const int per_byte = 8 / bits, mask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x, rgb += 3) {
        // The leftmost pixel sits in the highest bits. For 4 bits and the byte 0xA3, x = 0 shifts
        // by 4 and gives index 10, and x = 1 shifts by 0 and gives index 3.
        int shift = 8 - bits * (x % per_byte + 1);
        int index = (src[x / per_byte] >> shift) & mask;
        std::memcpy(rgb, colors[index], 3);
    }
}

void Unpack8(const uint8_t (*colors)[3], const uint8_t *src, int width, uint8_t *rgb) {
    for (int x = 0; x < width; ++x, rgb += 3) std::memcpy(rgb, colors[src[x]], 3);
}

// 5-5-5 words; high is the channel in bits 10-14, low the one in bits 0-4.
void Unpack16(const uint8_t *src, int width, uint8_t *rgb, bool redHigh) {
    const int first = redHigh ? 0 : 2, last = 2 - first;
    for (int x = 0; x < width; ++x, rgb += 3) {
        // The low byte comes first in the row, whatever the host's byte order.
        int word = src[2 * size_t(x)] | (src[2 * size_t(x) + 1] << 8);
        // Widen5 repeats the top bits at the bottom so that the full range is reached: 31 becomes
        // 255 and 16 becomes 132.
        rgb[first] = uint8_t(Widen5((word >> 10) & 31));
        rgb[1] = uint8_t(Widen5((word >> 5) & 31));
        rgb[last] = uint8_t(Widen5(word & 31));
    }
}

template <int Bytes, bool Bgr>
void UnpackDeep(const uint8_t *src, int width, uint8_t *rgb) {
    // With Bytes 4 the fourth byte of each pixel is stepped over and not read.
    for (int x = 0; x < width; ++x, src += Bytes, rgb += 3) {
        rgb[0] = src[Bgr ? 2 : 0];
        rgb[1] = src[1];
        rgb[2] = src[Bgr ? 0 : 2];
    }
}

}  // namespace

void UnpackRow(const RowReader &reader, const uint8_t *src, int width, uint8_t *rgb) {
    const bool bgr = reader.order == ORDER_BGR;
    switch (reader.depth) {
        case 1: UnpackIndexed(reader.colors, 1, src, width, rgb); break;
        case 4: UnpackIndexed(reader.colors, 4, src, width, rgb); break;
        case 8: Unpack8(reader.colors, src, width, rgb); break;
        case 16: Unpack16(src, width, rgb, bgr); break;
        case 24:
            bgr ? UnpackDeep<3, true>(src, width, rgb) : UnpackDeep<3, false>(src, width, rgb);
            break;
        case 32:
            bgr ? UnpackDeep<4, true>(src, width, rgb) : UnpackDeep<4, false>(src, width, rgb);
            break;
        // An unknown depth gives black pixels, so rgb is filled in every case.
        default: std::memset(rgb, 0, size_t(width) * 3); break;
    }
}

}  // namespace velk
