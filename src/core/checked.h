// Checked size arithmetic: every row size, image size and offset derived
// from a file or a caller is computed here before it sizes anything.
#pragma once

#include <cstdint>
#include <limits>

#include "velk.h"

namespace velk {

// What the checked operations answer when the result does not fit.
inline constexpr int64_t kSizeOverflow = -1;

// a * b or a + b when the result fits an int32 and both are non-negative;
// kSizeOverflow otherwise.
constexpr int64_t CheckedMul32(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return kSizeOverflow;
    if (b != 0 && a > std::numeric_limits<int32_t>::max() / b) return kSizeOverflow;
    return a * b;
}
constexpr int64_t CheckedAdd32(int64_t a, int64_t b) {
    if (a < 0 || b < 0 || a > std::numeric_limits<int32_t>::max() - b) return kSizeOverflow;
    return a + b;
}

// Bytes of one stored row for a width and depth: whole bytes of pixels
// rounded up to a multiple of four. STATUS_BAD_DEPTH for an unknown depth,
// STATUS_EMPTY_SIZE for a negative width or a row that would not fit an int32.
constexpr int64_t RowBytes(int64_t width, int bitsPerPixel) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
        bitsPerPixel != 24 && bitsPerPixel != 32)
        return STATUS_BAD_DEPTH;
    if (width < 0) return STATUS_EMPTY_SIZE;
    int64_t bytes = (width * bitsPerPixel + 7) / 8;
    int64_t rounded = (bytes + 3) & ~int64_t{3};
    return rounded > std::numeric_limits<int32_t>::max() ? int64_t{STATUS_EMPTY_SIZE} : rounded;
}

// Bytes holding `width` pixels without padding.
constexpr int64_t PixelBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

}  // namespace velk
