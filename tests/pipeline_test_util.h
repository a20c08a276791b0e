// Images and BMP files for the load, save and BMP tests: an eight-color
// pattern exact at every depth from 4 bits up (1-bit images use black and
// white), as bitmaps and as BMP bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk.h"

namespace pipeline_test {


// Red is in the low byte, then green, then blue. Bits 0, 1 and 2 of the index turn those channels
// fully on, so entry 5 is 0xFF00FF, red plus blue.
inline const VELK_COLORREF kPrimaries[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                     0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// One row down shifts the colors by two, so (0, 1) has the color of (2, 0). At depth 1 only the
// parity of x counts, as 2 * y is even: columns alternate black and white.
inline VELK_COLORREF PatternColor(int x, int y, int depth) {
    const int i = (x + 2 * y) % 8;
    return depth == 1 ? ((i & 1) ? 0xFFFFFF : 0) : kPrimaries[i];
}

inline void MakePatternBitmap(BitmapDesc *desc, int width, int height, int depth, int order) {
    VELK_RGBQUAD palette[256] = {};
    // VELK_RGBQUAD starts with blue, the reverse of the color value, hence the shift by 16 first.
    for (int i = 0; i < 8; ++i)
        palette[i] = {uint8_t(kPrimaries[i] >> 16), uint8_t(kPrimaries[i] >> 8),
                      uint8_t(kPrimaries[i]), 0};
    palette[1] = depth == 1 ? VELK_RGBQUAD{255, 255, 255, 0} : palette[1];
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, depth, order,
                                depth <= 8 ? palette : nullptr, BOTTOM_LEFT),
              STATUS_OK);
    // y counts from the top of the picture, while row 0 of a BOTTOM_LEFT bitmap is its bottom:
    // with height 4, y 0 goes to row 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(VELK_PutPixelColor(desc, height - 1 - y, x, PatternColor(x, y, depth)),
                      STATUS_OK);
}

// Meant for depths 16 and 32, as every depth but 16 is written at four bytes per pixel. Rows are
// padded to a multiple of four bytes: width 5 at depth 16 needs 10 and takes 12.
inline std::vector<uint8_t> PatternBmp(int width, int height, int depth) {
    const int row_bytes = (width * depth / 8 + 3) & ~3;
    std::vector<uint8_t> b(54 + size_t(row_bytes) * height, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1, b[28] = uint8_t(depth);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = b.data() + 54 + size_t(row_bytes) * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const VELK_COLORREF c = PatternColor(x, y, depth);
            const int r = c & 0xFF, g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
            if (depth == 16) {
                // Five bits per channel with red on top: pure red is 31 << 10 = 0x7C00, stored as
                // 00 7C.
                const unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
                row[2 * x] = uint8_t(w), row[2 * x + 1] = uint8_t(w >> 8);
            } else {
                row[4 * x] = uint8_t(bl), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r);
            }
        }
    }
    return b;
}

inline VELK_COLORREF PictureColor(BitmapDesc *desc, int x, int y) {
    const int row = desc->ViewPerspective == TOP_LEFT ? y : desc->Height - 1 - y;
    return VELK_GetPixelColor(desc, row, x) & 0xFFFFFF;
}

}  // namespace pipeline_test
