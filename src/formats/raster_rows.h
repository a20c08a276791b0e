// What the readers and writers of the small raster formats share: the
// checks of a file's size and of a writer's depth, and the bit sense of
// 1-bit rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velk.h"

namespace velk::formats {

// Bytes of a row of `width` pixels at a depth, without padding.
constexpr size_t PackedRowBytes(int width, int bitsPerPixel) {
    return (size_t(width) * size_t(bitsPerPixel) + 7) / 8;
}

// The save pipeline's check of a writer's depths (a SaveArgumentCheck):
// 1 for one of Depths, else -27, answered before anything is converted or
// opened.
template <int... Depths>
StatusCode CheckDepths(int, int bitsPerPixel, int, int) {
    return ((bitsPerPixel == Depths) || ...) ? STATUS_OK : STATUS_BAD_DEPTH;
}

// What a file must hold for the picture it claims, checked before anything
// is allocated for it: the bytes of plainly stored data (-7 when the file
// is shorter), or the least bytes the format's coding could pack the
// picture into (STATUS_LIMIT_EXCEEDED when a file claiming more than 16
// million pixels is shorter: so small a file cannot describe them).
StatusCode CheckPlainSize(const ImageFileInfo &info, int64_t bytes);
StatusCode CheckCodedSize(const ImageFileInfo &info, int64_t leastBytes);

// Red of the output's palette entry 0: 1-bit writers of formats whose bit
// value has a fixed meaning invert rows whose entry 0 is the other color.
inline bool EntryZeroIsBlack(const BitmapDesc &output) { return output.Palette[0].rgbRed == 0; }
void InvertBytes(uint8_t *bytes, size_t count);

}  // namespace velk::formats
