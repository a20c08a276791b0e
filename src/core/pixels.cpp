// Single pixels as colors, and the cell accessors of column-wise work.
#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/core.h"

using namespace velk;

namespace {

bool InsideImage(const BitmapDesc *desc, int row, int column) {
    return row >= 0 && row < desc->Height && column >= 0 && column < desc->Width;
}

VELK_COLORREF PackColor(int red, int green, int blue) {
    return VELK_COLORREF(red) | (VELK_COLORREF(green) << 8) | (VELK_COLORREF(blue) << 16);
}

// A 5-bit channel widened to 8 bits by repeating its top bits below.
int Widen5(int c) { return (c << 3) | (c >> 2); }

}  // namespace

namespace velk {

// Depths below 8 still take one whole byte per cell, since storage is addressed in bytes.
int CellBytes(int bitsPerPixel) { return bitsPerPixel <= 8 ? 1 : bitsPerPixel / 8; }

// Below 8 bits the byte delivered also holds neighboring pixels; picking out the right bits is
// left to the caller. A read shorter than one cell is a failure, not a partial success.
StatusCode GetPixelBytes(BitmapDesc *desc, uint8_t *out, int row, int column) {
    const int cell = CellBytes(desc->BitsPerPixel);
    int got = VELK_GetBitmapRowCol(desc, out, row, column, cell);
    if (got < 0) return got;
    return got == cell ? STATUS_OK : STATUS_READ_FAILED;
}

// Writes `count` cells into rows 0 to count - 1 of one column. With `upward` the first cell goes
// to the highest of these rows: for count 3 the order is rows 2, 1, 0. The first failure ends the
// loop and leaves earlier cells written.
StatusCode PutColumn(BitmapDesc *desc, const uint8_t *pixels, int column, int count, bool upward) {
    const int cell = CellBytes(desc->BitsPerPixel);
    for (int i = 0; i < count; ++i) {
        int row = upward ? count - 1 - i : i;
        int put = VELK_PutBitmapRowCol(desc, pixels + i * cell, row, column, cell);
        if (put < 0) return put;
        if (put != cell) return STATUS_WRITE_FAILED;
    }
    return STATUS_OK;
}

}  // namespace velk

extern "C" {

// Reads the bytes that hold the pixel, then turns them into a color by depth and channel order. A
// missing bitmap, a position outside the image, a short read or an exception all answer
// VELK_NO_COLOR; an invalid depth answers 0.
VELK_API VELK_COLORREF VELK_GetPixelColor(BitmapDesc *desc, int row, int column) {
    return Guarded(
        [&]() -> VELK_COLORREF {
            if (!desc || !(desc->Flags & ALLOCATED) || !InsideImage(desc, row, column))
                return VELK_NO_COLOR;
            const int depth = desc->BitsPerPixel;
            if (!IsValidDepth(depth)) return 0;
            uint8_t bytes[4] = {};
            {
                ScopedAccess access(desc);
                // A 32-bit pixel needs only three bytes, because its fourth plays no part in the
                // color.
                int cell = depth <= 8 ? 1 : depth == 16 ? 2 : 3;
                if (VELK_GetBitmapRowCol(desc, bytes, row, column, cell) != cell) return VELK_NO_COLOR;
            }
            const bool bgr = desc->Order == ORDER_BGR;
            if (depth <= 8) {
                // The leftmost pixel sits in the highest bits. At 1 bit, column 10 is bit 10 % 8 =
                // 2 from the left, hence a shift of 5; at 4 bits even columns use the high nibble.
                int index = depth == 1   ? (bytes[0] >> (7 - column % 8)) & 1
                            : depth == 4 ? ((column & 1) ? bytes[0] & 0x0F : bytes[0] >> 4)
                                         : bytes[0];
                VELK_RGBQUAD colors[256];
                ColorsInForce(desc, colors);
                return PackColor(colors[index].rgbRed, colors[index].rgbGreen, colors[index].rgbBlue);
            }
            if (depth == 16) {
                // The word is stored low byte first, and bits 10 to 14 are red in BGR order but
                // blue otherwise. Widening maps 31 to 255 and 16 to 132, so full intensity
                // survives.
                int word = bytes[0] | (bytes[1] << 8);
                int high = Widen5((word >> 10) & 31), green = Widen5((word >> 5) & 31),
                    low = Widen5(word & 31);
                return bgr ? PackColor(high, green, low) : PackColor(low, green, high);
            }
            return bgr ? PackColor(bytes[2], bytes[1], bytes[0]) : PackColor(bytes[0], bytes[1], bytes[2]);
        },
        VELK_COLORREF(VELK_NO_COLOR));
}

VELK_API StatusCode VELK_PutPixelColor(BitmapDesc *desc, int row, int column,
                                       VELK_COLORREF color) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (!InsideImage(desc, row, column)) return STATUS_BAD_PARAMETER;
        const int depth = desc->BitsPerPixel;
        if (!IsValidDepth(depth)) return STATUS_BAD_DEPTH;
        const int red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
        const bool bgr = desc->Order == ORDER_BGR;
        // Held to the end of the body, because depths below 8 read the byte, change it and write
        // it back under the same access.
        ScopedAccess access(desc);
        uint8_t bytes[3];
        int count;
        if (depth <= 8) {
            int index;
            // Values from VELK_NO_COLOR upward carry a palette index in their low bits instead of
            // a color. The mask keeps it within the depth, for example to 0..15 at 4 bits.
            if (color >= VELK_NO_COLOR) {
                index = int(color & ((1u << depth) - 1));
            } else {
                VELK_RGBQUAD colors[256];
                ColorsInForce(desc, colors);
                // Only 1 << depth entries are searched, so the index found fits the pixel.
                index = FindNearestColor(colors, 1 << depth, red, green, blue);
            }
            if (depth == 8) {
                bytes[0] = uint8_t(index);
            } else {
                // The byte is shared with other pixels, so it is fetched first and only this
                // pixel's bits are replaced.
                int got = VELK_GetBitmapRowCol(desc, bytes, row, column, 1);
                if (got != 1) return got < 0 ? got : STATUS_READ_FAILED;
                if (depth == 1) {
                    // Column 10 gives 0x80 >> 2 = 0x20.
                    uint8_t bit = uint8_t(0x80 >> (column % 8));
                    bytes[0] = uint8_t(index ? bytes[0] | bit : bytes[0] & ~bit);
                } else {
                    // Putting index 5 into 0xA3 gives 0xA5 at an odd column and 0x53 at an even
                    // one.
                    bytes[0] = (column & 1) ? uint8_t((bytes[0] & 0xF0) | index)
                                            : uint8_t((bytes[0] & 0x0F) | (index << 4));
                }
            }
            count = 1;
        } else if (depth == 16) {
            int first = bgr ? red : blue, last = bgr ? blue : red;
            // The low three bits of each channel are dropped, so the color may read back changed:
            // 200 is stored as 25 and returns as 206.
            int word = ((first >> 3) << 10) | ((green >> 3) << 5) | (last >> 3);
            bytes[0] = uint8_t(word);
            bytes[1] = uint8_t(word >> 8);
            count = 2;
        } else {
            bytes[0] = uint8_t(bgr ? blue : red);
            bytes[1] = uint8_t(green);
            bytes[2] = uint8_t(bgr ? red : blue);
            count = 3;  // the fourth byte of a 32-bit pixel stays as it was
        }
        int put = VELK_PutBitmapRowCol(desc, bytes, row, column, count);
        if (put < 0) return put;
        return put == count ? STATUS_OK : STATUS_WRITE_FAILED;
    });
}

}  // extern "C"
