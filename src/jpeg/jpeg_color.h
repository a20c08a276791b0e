// Upsampling and color conversion of decoded rows into the delivered pixel
// layouts: one specialised row function per case, chosen once per image.
#pragma once

#include <cstdint>

namespace velk {

// Pixel layouts of delivered rows.
enum class JpegLayout {
    kGray8,   // one luminance byte
    k555,     // 16 bits: blue 0-4, green 5-9, red 10-14
    kBgr24,   // blue, green, red
    kRgb24,   // red, green, blue
    kBgrx32,  // blue, green, red, 0
    kRgbx32,  // red, green, blue, 0
};

int LayoutBytes(JpegLayout layout);

// Converts one row of `width` pixels. y holds width luminance samples; cb and
// cr hold one chrominance sample per `h` pixels (unused for gray sources).
// Reads up to 32 bytes beyond the samples it needs; writes exactly width
// pixels.
using ColorRowFunction = void (*)(const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                                  uint8_t *out, int width);

// The row function for a gray (one component) or color source, a luminance
// sampling h of 1, 2 or 4 and a layout; null for an unknown combination.
ColorRowFunction ChooseColorRow(bool gray, int h, JpegLayout layout);
// Converts two rows that share one row of chrominance samples.
using ColorRowPairFunction = void (*)(const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                                      const uint8_t *cr, uint8_t *out0, uint8_t *out1, int width);
// The pair function of a color source, where a faster one than two row
// calls exists; null otherwise. Same results as the row function.
ColorRowPairFunction ChooseColorRowPair(int h, JpegLayout layout);

// The SSE forms (portable without SSSE3) that the AVX2 forms finish rows
// with; for tests and for processors without AVX2.
ColorRowFunction SseColorRow(int h, JpegLayout layout);
ColorRowPairFunction SseColorRowPair(int h, JpegLayout layout);

// The row function for three components that already are red, green and
// blue (a frame whose component identifiers are 'R', 'G', 'B').
ColorRowFunction ChooseRgbRow(int h, JpegLayout layout);
// The portable form of the same conversion, for comparison in tests.
ColorRowFunction PortableColorRow(bool gray, int h, JpegLayout layout);

}  // namespace velk
