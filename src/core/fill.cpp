// Filling and clearing every row of a bitmap.
#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "core/progress.h"
#include "core/scratch.h"
#include "velk_platform.h"

using namespace velk;

namespace {

// The descriptor's palette answers the search when one is in force. Otherwise the color table is
// searched over its first ColorCount entries only, so the index cannot land on an unused slot. The
// color holds red in its low byte, then green, then blue.
int NearestIndexInForce(const BitmapDesc *desc, VELK_COLORREF color) {
    if (VELK_HPALETTE palette = PaletteInForce(desc))
        return velk_palette_nearest_index(palette, color);
    VELK_RGBQUAD colors[256];
    ColorsInForce(desc, colors);
    return FindNearestColor(colors, desc->ColorCount, color & 0xFF, (color >> 8) & 0xFF,
                            (color >> 16) & 0xFF);
}

// One stored row of `color` in the descriptor's depth and order.
void MakeFilledRow(const BitmapDesc *desc, VELK_COLORREF color, uint8_t *row) {
    const int red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    const bool bgr = desc->Order == ORDER_BGR;
    switch (desc->BitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            int index = NearestIndexInForce(desc, color);
            // A failed search falls back to entry 0, because a negative index would spill into
            // both halves of the byte built next.
            if (index < 0) index = 0;
            // One byte repeated along the row must hold the same index for every pixel in it:
            // index 5 becomes 0x55 at 4 bits, and any nonzero index becomes 0xFF at 1 bit.
            uint8_t byte = desc->BitsPerPixel == 1   ? (index ? 0xFF : 0x00)
                           : desc->BitsPerPixel == 4 ? uint8_t((index << 4) | (index & 0x0F))
                                                     : uint8_t(index);
            std::memset(row, byte, static_cast<size_t>(desc->BytesPerLine));
            break;
        }
        case 16: {
            int first = bgr ? red : blue, last = bgr ? blue : red;
            // Each channel keeps its top five bits. In BGR order red 255, green 128, blue 0 gives
            // 0x7C00 | 0x0200 = 0x7E00, stored low byte first whatever the host's byte order.
            uint16_t value = uint16_t(((first >> 3) << 10) | ((green >> 3) << 5) | (last >> 3));
            for (int x = 0; x < desc->Width; ++x) {
                row[2 * x] = uint8_t(value);
                row[2 * x + 1] = uint8_t(value >> 8);
            }
            break;
        }
        default: {
            const int step = desc->BitsPerPixel / 8;
            // At 32 bits all four bytes are copied, so the last one becomes 0; at 24 bits the copy
            // stops after three.
            const uint8_t pixel[4] = {uint8_t(bgr ? blue : red), uint8_t(green),
                                      uint8_t(bgr ? red : blue), 0};
            for (int x = 0; x < desc->Width; ++x) std::memcpy(row + step * x, pixel, step);
            break;
        }
    }
}

// Builds one row and writes it Height times. When clearing, no pixel is built and the row goes out
// as ScratchBuffer made it. A stop or an error part way leaves the rows already written in place.
StatusCode FillRows(BitmapDesc *desc, bool clear, VELK_COLORREF color) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    ScratchBuffer row(static_cast<size_t>(desc->BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    if (!clear) MakeFilledRow(desc, color, row.data());
    ScopedAccess access(desc);
    // Must agree with StepsForStorage: disk bitmaps step once per row, others once after the loop.
    // Otherwise the percentage would not end at 100.
    const bool per_row = (desc->Flags & DISK) != 0;
    Progress progress(StepsForStorage(desc, desc->Height));
    int answer = progress.Start();
    if (answer != 1) return answer;
    for (int y = 0; y < desc->Height; ++y) {
        int put = VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine);
        if (put < 0) return put;
        // A short write comes back as a nonnegative count, not an error code, so it has to be
        // turned into a failure here.
        if (put < desc->BytesPerLine) return STATUS_WRITE_FAILED;
        if (per_row && (answer = progress.Step()) != 1) return answer;
    }
    if (!per_row && (answer = progress.Step()) != 1) return answer;
    return STATUS_OK;
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_FillBitmap(BitmapDesc *desc, VELK_COLORREF color) {
    return Guarded([&]() -> StatusCode {
        return FillRows(desc, false, color);
    });
}

VELK_API StatusCode VELK_ClearBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        return FillRows(desc, true, 0);
    });
}

}  // extern "C"
