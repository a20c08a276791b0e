// Smoothing resample: averages, linear steps, and every depth kept.
#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// An 8-bit gray bitmap (gray ramp palette) of one row per vector.
void MakeGray(BitmapDesc *desc, const std::vector<std::vector<uint8_t>> &rows) {
    // The width comes from the first row alone, so the picture needs at least one row and all rows
    // must be equally long.
    const int width = int(rows[0].size()), height = int(rows.size());
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, 0, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    VELK_AccessBitmap(desc);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rows[y]);
        // Pads the row with zeros to the stored stride, since the next call copies BytesPerLine
        // bytes out of it.
        row.resize(size_t(desc->BytesPerLine));
        VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// Reads the whole stored row, padding included, and then cuts it to `bytes`, so that comparisons
// see pixels only.
std::vector<uint8_t> Row(BitmapDesc *desc, int y, int bytes) {
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    VELK_GetBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    VELK_ReleaseBitmap(desc);
    row.resize(size_t(bytes));
    return row;
}

}  // namespace

TEST(ResampleBitmap, AveragesWhenShrinkingAndStepsWhenEnlarging) {
    // When enlarging, output x samples the source at x * in / out and the last pixel repeats past
    // the end: {0, 100} to 4 samples at 0, 0.5, 1 and 1.5, giving 0, 50, 100, 100. When shrinking,
    // each output is the mean of its run: {10, 20, 30} to 2 gives 10 and (20 + 30) / 2 = 25.
    struct Case {
        std::vector<std::vector<uint8_t>> in;
        int width, height;
        std::vector<std::vector<uint8_t>> out;
    } cases[] = {
        {{{0, 0, 255, 255}}, 2, 1, {{0, 255}}},
        {{{0, 100}}, 4, 1, {{0, 50, 100, 100}}},
        {{{0, 90}}, 6, 1, {{0, 30, 60, 90, 90, 90}}},
        {{{10, 20, 30}}, 2, 1, {{10, 25}}},            // runs of 1 and 2
        {{{0}, {100}}, 1, 4, {{0}, {50}, {100}, {100}}},
        {{{10}, {20}, {60}, {80}}, 1, 2, {{15}, {70}}},
        {{{100, 0}, {0, 0}}, 1, 1, {{25}}},            // both axes average
    };
    for (const Case &c : cases) {
        Bitmap image;
        MakeGray(image.get(), c.in);
        ASSERT_EQ(VELK_ResampleBitmap(image.get(), c.width, c.height), STATUS_OK);
        ASSERT_EQ(image->Width, c.width);
        ASSERT_EQ(image->Height, c.height);
        EXPECT_EQ(image->BitsPerPixel, 8);
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(Row(image.get(), y, c.width), c.out[y]) << y;
    }
}

// Deep images come back at their depth and color order; a flat color stays
// flat whatever the sizes.
TEST(ResampleBitmap, KeepsDepthOrderAndFlatColors) {
    for (int depth : {16, 24, 32}) {
        for (int order : {ORDER_RGB, ORDER_BGR}) {
            Bitmap image;
            ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 7, 5, depth, order, nullptr,
                                        BOTTOM_LEFT), STATUS_OK);
            ASSERT_EQ(VELK_FillBitmap(image.get(), 0x000000FF), STATUS_OK);  // red: exact at 5 bits
            // The second size is applied to the result of the first, 7x5 to 3x11 to 14x2, so each
            // call shrinks one axis while it enlarges the other.
            for (auto [w, h] : {std::pair{3, 11}, std::pair{14, 2}}) {
                ASSERT_EQ(VELK_ResampleBitmap(image.get(), w, h), STATUS_OK);
                EXPECT_EQ(image->BitsPerPixel, depth);
                EXPECT_EQ(image->Order, order);
                for (int y : {0, h - 1})
                    for (int x : {0, w - 1})
                        EXPECT_EQ(VELK_GetPixelColor(image.get(), y, x), 0x000000FFu)
                            << depth << "-bit at " << x << "," << y;
            }
        }
    }
}

// A black-and-white image stays 1-bit with its own colors; where the
// average is gray the dithering mixes both.
TEST(ResampleBitmap, PaletteImagesAreDitheredBackToTheirColors) {
    // The third byte of an entry is red, while a VELK_COLORREF has red in its low byte, so this
    // dark red reads back as 0x000000C8.
    const VELK_RGBQUAD colors[2] = {{0, 0, 200, 0}, {255, 255, 255, 0}};  // dark red, white
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 64, 64, 1, 0, colors, TOP_LEFT),
              STATUS_OK);
    // 0xAA is 10101010, so each 2x2 block that becomes one pixel holds a column of each color and
    // averages halfway between them.
    std::vector<uint8_t> row(size_t(image->BytesPerLine), 0xAA);  // alternate columns
    VELK_AccessBitmap(image.get());
    for (int y = 0; y < 64; ++y) VELK_PutBitmapRow(image.get(), row.data(), y, image->BytesPerLine);
    VELK_ReleaseBitmap(image.get());
    ASSERT_EQ(VELK_ResampleBitmap(image.get(), 32, 32), STATUS_OK);
    EXPECT_EQ(image->BitsPerPixel, 1);
    int white = 0, red = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const VELK_COLORREF c = VELK_GetPixelColor(image.get(), y, x);
            white += c == 0x00FFFFFF;
            red += c == 0x000000C8;
        }
    // Each pixel adds to at most one of the counts, so a sum of 1024 proves that no third color
    // came out.
    EXPECT_EQ(white + red, 32 * 32) << "only the image's own two colors";
    // The average lies midway between the colors, so both must turn up often; the bound of 200 in
    // 1024 asks for a mix and not for an exact split.
    EXPECT_GT(white, 200);
    EXPECT_GT(red, 200);
}

TEST(ResampleBitmap, RefusesAndStopsWithoutTouchingTheImage) {
    Bitmap unallocated;
    // Fills in the descriptor without giving it storage, which must be answered just like a null
    // descriptor.
    VELK_InitBitmap(unallocated.get(), 4, 4, 8);
    EXPECT_EQ(VELK_ResampleBitmap(nullptr, 2, 2), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_ResampleBitmap(unallocated.get(), 2, 2), STATUS_BITMAP_NOT_ALLOCATED);
    Bitmap image;
    MakeGray(image.get(), {{1, 2, 3, 4}, {5, 6, 7, 8}});
    EXPECT_LT(VELK_ResampleBitmap(image.get(), 0, 3), 0);
    // The callback's 9 must come back as the result of the call, and the checks below show that
    // the old size and pixels are still there.
    ProgressRecorder recorder(3, 9);
    EXPECT_EQ(VELK_ResampleBitmap(image.get(), 8, 8), 9);
    EXPECT_EQ(ProgressRecorder::seen.front(), 0);
    EXPECT_EQ(image->Width, 4);
    EXPECT_EQ(Row(image.get(), 1, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

// An 8-bit image that uses 16 colors is dithered back to 8-bit indices of
// those colors, not to packed 4-bit ones.
TEST(ResampleBitmap, EightBitImagesOfFewColorsKeepWholeByteIndices) {
    VELK_RGBQUAD palette[256] = {};
    for (int i = 0; i < 16; ++i) palette[i] = {uint8_t(i * 17), uint8_t(i * 17), uint8_t(255 - i * 17), 0};
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 20, 6, 8, 0, palette, TOP_LEFT), STATUS_OK);
    // The palette has room for 256 entries, but only the first 16 count as colors of the image;
    // the depth stays 8 bits.
    image->ColorCount = 16;
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    // The halves meet at column 10, so each pair of columns merged by the halving has one color
    // and the averages need no dithering. Packed 4-bit output would show here as a first byte of
    // 0x33 instead of 3.
    for (int x = 0; x < 20; ++x) row[size_t(x)] = uint8_t(x < 10 ? 3 : 12);
    VELK_AccessBitmap(image.get());
    for (int y = 0; y < 6; ++y) VELK_PutBitmapRow(image.get(), row.data(), y, image->BytesPerLine);
    VELK_ReleaseBitmap(image.get());
    ASSERT_EQ(VELK_ResampleBitmap(image.get(), 10, 3), STATUS_OK);
    ASSERT_EQ(image->BitsPerPixel, 8);
    const std::vector<uint8_t> out = Row(image.get(), 1, 10);
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 3, 3, 3, 3, 12, 12, 12, 12, 12}));
}
