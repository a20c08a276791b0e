// The library's fixed palettes, threshold matrices, luminance rule,
// nearest-color search and the process-wide display mode word.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

extern const VELK_RGBQUAD FixedPalette2[2];
extern const VELK_RGBQUAD FixedPalette16[16];
extern const VELK_RGBQUAD (&FixedPalette256)[256];

// The fixed palette of 2, 16 or 256 entries for a depth of 1, 4 or 8 bits;
// null for other depths.
const VELK_RGBQUAD *FixedPaletteForDepth(int bitsPerPixel);

// 8x8 thresholds for ordered dithering and for clustered-dot halftones.
extern const uint8_t OrderedMatrix[8][8];
extern const uint8_t ClusteredMatrix[8][8];

// Display mode bits.
enum : uint32_t {
    DISPLAY_ORDERED_DITHER = 0x01,
    DISPLAY_FAST_PAINT = 0x02,
    DISPLAY_INDEXED_PAINT = 0x04,
    DISPLAY_DITHERED_PAINT = 0x08,
    DISPLAY_RESERVED = 0x10,
    DISPLAY_CLUSTERED_1BIT = 0x20,
    DISPLAY_FIXED_ON_PALETTE_DEVICE = 0x80,
};
constexpr uint32_t kInitialDisplayMode = 0x0C;
// Process-wide display mode word, read and written by the palette and
// painting calls.
extern uint32_t DisplayMode;

// Brightness 0..255 of a color.
constexpr int Luminance(int red, int green, int blue) {
    return (5 * green + 2 * red + blue + 4) >> 3;
}

// What FindNearestColor answers for an empty palette.
inline constexpr int kNoNearestColor = -1;
// Index of the palette entry nearest to (red, green, blue), kNoNearestColor
// for an empty palette. Black and white look at the ends of the palette first; ties go
// to the earlier entry unless a later one orders its channels like the input.
int FindNearestColor(const VELK_RGBQUAD *palette, int count, int red, int green, int blue);

}  // namespace velk
