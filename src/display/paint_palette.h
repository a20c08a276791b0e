// Which palette painting a bitmap on a device uses, and the palette objects
// made for the screen.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

enum PaintPaletteKind {
    kPaintOwnPalette = 0,  // the bitmap's own palette, or none for deep bitmaps
    kPaintTrueColor = 1,   // a 16- or 32-bit bitmap sent as it is
    kPaintFixed = 2,       // converted to the fixed palette of the device's depth
};

// The kind for painting desc on dc under the display mode; deviceBits
// receives the device's bits per pixel times planes.
PaintPaletteKind ChoosePaintPalette(VELK_HDC dc, const BitmapDesc *desc, int *deviceBits);
// The same under a given display mode word.
PaintPaletteKind ChoosePaintPaletteFor(VELK_HDC dc, const BitmapDesc *desc, uint32_t mode,
                                       int *deviceBits);

// A palette object copied from the screen's system palette; null when the
// screen is not palette-based.
VELK_HPALETTE CopySystemPalette();

}  // namespace velk
