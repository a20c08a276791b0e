// The paint palette rule, screen and paint palette objects, and the
// dithered-paint bit of the display mode.
#include "display/paint_palette.h"

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/palettes.h"
#include "core/core.h"
#include "velk_platform.h"

namespace velk {
namespace {

int DeviceDepth(VELK_HDC dc) {
    return velk_dc_get_caps(dc, VELK_DC_BITSPIXEL) * velk_dc_get_caps(dc, VELK_DC_PLANES);
}

// Compares red, green and blue of the entries the palette in force holds,
// up to the fixed palette's size, with the fixed palette; a palette that
// yields no entries counts as matching, so the bitmap keeps its own.
bool MatchesFixed(const BitmapDesc *desc, int depth) {
    const int count = 1 << depth;
    VELK_RGBQUAD colors[256];
    const int read = ReadPaletteToTable(PaletteInForce(desc), colors, count);
    const VELK_RGBQUAD *fixed = FixedPaletteForDepth(depth);
    for (int i = 0; i < read; ++i)
        if (colors[i].rgbRed != fixed[i].rgbRed || colors[i].rgbGreen != fixed[i].rgbGreen ||
            colors[i].rgbBlue != fixed[i].rgbBlue)
            return false;
    return true;
}

}  // namespace

PaintPaletteKind ChoosePaintPalette(VELK_HDC dc, const BitmapDesc *desc, int *deviceBits) {
    return ChoosePaintPaletteFor(dc, desc, DisplayMode, deviceBits);
}

PaintPaletteKind ChoosePaintPaletteFor(VELK_HDC dc, const BitmapDesc *desc, uint32_t mode,
                                       int *deviceBits) {
    const int d = DeviceDepth(dc);
    if (deviceBits) *deviceBits = d;
    const bool dithered = mode & DISPLAY_DITHERED_PAINT;
    const bool fixed_on_palette = mode & DISPLAY_FIXED_ON_PALETTE_DEVICE;
    switch (desc->BitsPerPixel) {
        // The fixed palette serves only devices that have one; a true-color
        // device shows the two colors as they are.
        case 1: return dithered && fixed_on_palette && d <= 8 ? kPaintFixed : kPaintOwnPalette;
        case 4:
            if (!dithered) return kPaintOwnPalette;
            if (d == 4) return MatchesFixed(desc, 4) ? kPaintOwnPalette : kPaintFixed;
            return d < 8 || (d == 8 && fixed_on_palette) ? kPaintFixed : kPaintOwnPalette;
        case 8:
            if (!dithered) return kPaintOwnPalette;
            if (d < 8) return kPaintFixed;
            if (d == 8 && fixed_on_palette)
                return MatchesFixed(desc, 8) ? kPaintOwnPalette : kPaintFixed;
            return kPaintOwnPalette;
        case 16:
        case 32: return dithered && d <= 8 ? kPaintFixed : kPaintTrueColor;
        default: return dithered && d <= 8 ? kPaintFixed : kPaintOwnPalette;
    }
}

VELK_HPALETTE CopySystemPalette() {
    VELK_HDC screen = velk_dc_screen();
    if (!(velk_dc_get_caps(screen, VELK_DC_RASTERCAPS) & VELK_RC_PALETTE)) return nullptr;
    const int size = velk_dc_get_caps(screen, VELK_DC_SIZEPALETTE);
    VELK_PALETTEENTRY entries[256];
    const int read = velk_dc_get_system_palette_entries(screen, 0, size, entries);
    return velk_palette_create(entries, read);
}

}  // namespace velk

using namespace velk;

extern "C" {

VELK_API VELK_HPALETTE VELK_CreateScreenPalette(void) {
    return Guarded(
        [&]() -> VELK_HPALETTE {
            return CreateFixedPaletteObject(DeviceDepth(velk_dc_screen()));
        },
        VELK_HPALETTE(nullptr));
}

VELK_API VELK_HPALETTE VELK_CreatePaintPalette(VELK_HDC dc, const BitmapDesc *desc) {
    return Guarded(
        [&]() -> VELK_HPALETTE {
            if (!dc || !desc) return nullptr;
            int device_bits = 0;
            if (ChoosePaintPalette(dc, desc, &device_bits) == kPaintFixed)
                return CreateFixedPaletteObject(device_bits);
            if (desc->BitsPerPixel > 8) return nullptr;
            return VELK_DupPalette(PaletteInForce(desc));
        },
        VELK_HPALETTE(nullptr));
}

VELK_API int VELK_EnableDitheredPaint(int enable) {
    return Guarded([&]() -> int {
        const int previous = (DisplayMode & DISPLAY_DITHERED_PAINT) ? 1 : 0;
        if (enable) DisplayMode |= DISPLAY_DITHERED_PAINT;
        else DisplayMode &= ~uint32_t(DISPLAY_DITHERED_PAINT);
        return previous;
    });
}

}  // extern "C"
