// Palette objects read into color tables (CreatePaletteFromQuads in
// core/core.h makes them), the fixed and gray palette objects, and the
// gray-ramp test.
#pragma once

#include "velk.h"

namespace velk {

// Reads up to count entries of an object into a table (reserved bytes 0);
// answers the entries read.
int ReadPaletteToTable(VELK_HPALETTE palette, VELK_RGBQUAD *table, int count);
// The fixed palette of 2, 16 or 256 colors for depth 1, 4 or 8; null for
// other depths.
VELK_HPALETTE CreateFixedPaletteObject(int depth);
// The 256 grays (i, i, i).
VELK_HPALETTE CreateGrayPaletteObject();
// The 256 grays in a table.
void FillGrayTable(VELK_RGBQUAD table[256]);

enum GrayRamp { kNotGray = 0, kRisingGray = 1, kFallingGray = 2 };
// Whether the palette in force of a bitmap of 8 bits or less is an evenly
// spaced gray ramp over its ColorCount entries (red and blue are examined,
// green is not).
GrayRamp IsGrayPalette(const BitmapDesc *desc);

}  // namespace velk
