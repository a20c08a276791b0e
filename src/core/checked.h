// Checked size arithmetic: every row size, image size and offset derived
// from a file or a caller is computed here before it sizes anything.
#pragma once

#include <cstdint>
#include <limits>

namespace velk {

// a * b or a + b when the result fits an int32 and both are non-negative;
// -1 otherwise.
constexpr int64_t CheckedMul32(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return -1;
    if (b != 0 && a > std::numeric_limits<int32_t>::max() / b) return -1;
    return a * b;
}
constexpr int64_t CheckedAdd32(int64_t a, int64_t b) {
    if (a < 0 || b < 0 || a > std::numeric_limits<int32_t>::max() - b) return -1;
    return a + b;
}

// Bytes of one stored row for a width and depth: whole bytes of pixels
// rounded up to a multiple of four. -27 for an unknown depth, -11 for a
// negative width or a row that would not fit an int32.
constexpr int64_t RowBytes(int64_t width, int bitsPerPixel) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
        bitsPerPixel != 24 && bitsPerPixel != 32)
        return -27;
    if (width < 0) return -11;
    int64_t bytes = (width * bitsPerPixel + 7) / 8;
    int64_t rounded = (bytes + 3) & ~int64_t{3};
    return rounded > std::numeric_limits<int32_t>::max() ? -11 : rounded;
}

// Bytes holding `width` pixels without padding.
constexpr int64_t PixelBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

}  // namespace velk
