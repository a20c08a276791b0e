// Pixels as colors in every depth and order, on memory and on disk, and the
// column accessors.
#include <gtest/gtest.h>

#include <vector>

#include "core/core.h"
#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// One color written with VELK_PutPixelColor and what must come back; put and get differ where the
// depth cannot hold the color.
struct PixelCase {
    int depth, order;
    VELK_COLORREF put, get;
    // Its length also sets how many bytes the test reads back, so the 32-bit cases check the
    // fourth byte too.
    std::vector<uint8_t> stored;  // the pixel's bytes (for 1 and 4 bits, its byte)
};

// In the 16-bit gray case 0x84 is 132, and 132 >> 3 = 16 in each channel gives 0x4210, stored as
// 10 42. Reading must widen 16 back to 132, where a plain shift would give 128. The 0xAA in the
// 32-bit cases is the fill from before the put, which must survive it and stay out of the color
// read.
const PixelCase kPixelCases[] = {
    {1, 0, 0x00FFFFFF, 0x00FFFFFF, {0x40}},  // column 1: bit 6
    {1, 0, 0x00202020, 0x00000000, {0x00}},
    {4, 0, 0x00C0C0C0, 0x00C0C0C0, {0x08}},  // odd column: low nibble, light gray is 8
    {4, 0, 0x00808080, 0x00808080, {0x07}},  // mid gray is 7, not 8
    {8, 0, 0x00FF0000, 0x00FF0000, {0x03}},
    {8, 0, 0x00242424, 0x00002424, {0x24}},  // blue 36 is nearer 0 than 85
    {16, ORDER_BGR, 0x000000FF, 0x000000FF, {0x00, 0x7C}},
    {16, ORDER_BGR, 0x00848484, 0x00848484, {0x10, 0x42}},
    {16, ORDER_RGB, 0x000000FF, 0x000000FF, {0x1F, 0x00}},
    {24, ORDER_BGR, 0x00112233, 0x00112233, {0x11, 0x22, 0x33}},
    {24, ORDER_RGB, 0x00112233, 0x00112233, {0x33, 0x22, 0x11}},
    {32, ORDER_BGR, 0x00112233, 0x00112233, {0x11, 0x22, 0x33, 0xAA}},
    {32, ORDER_RGB, 0x00112233, 0x00112233, {0x33, 0x22, 0x11, 0xAA}},
};

}  // namespace

// The parameter is the memory kind, so each test body runs against storage in memory and on disk.
class Pixels : public ::testing::TestWithParam<int> {
  protected:
    TempDirectory tmp;
};

TEST_P(Pixels, PutThenGetInEveryDepthAndOrder) {
    for (const PixelCase &c : kPixelCases) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 5, 2, c.depth, c.order, nullptr, 0),
                  STATUS_OK);
        // Deep rows start as 0xAA to show the bytes a put leaves alone.
        VELK_AccessBitmap(image.get());
        // Palette depths start from 0 because neighboring pixels share the byte compared below:
        // over 0xAA, setting bit 6 would give 0xEA and not the expected 0x40.
        std::vector<uint8_t> aa(image->BytesPerLine, c.depth <= 8 ? 0 : 0xAA);
        ASSERT_EQ(VELK_PutBitmapRow(image.get(), aa.data(), 1, image->BytesPerLine),
                  image->BytesPerLine);
        VELK_ReleaseBitmap(image.get());

        // Row 1, column 1 is neither the first row nor the first pixel of a byte, so a wrong row
        // offset or bit position shows up in the stored byte.
        ASSERT_EQ(VELK_PutPixelColor(image.get(), 1, 1, c.put), STATUS_OK);
        EXPECT_EQ(VELK_GetPixelColor(image.get(), 1, 1), c.get)
            << c.depth << "-bit order " << c.order;
        std::vector<uint8_t> stored(c.stored.size());
        VELK_AccessBitmap(image.get());
        ASSERT_EQ(VELK_GetBitmapRowCol(image.get(), stored.data(), 1, 1, int(stored.size())),
                  int(stored.size()));
        VELK_ReleaseBitmap(image.get());
        EXPECT_EQ(stored, c.stored) << c.depth << "-bit order " << c.order;
    }
}

// A high byte of 1 marks the value as a palette index, cut to the bits of the depth: 3 becomes 1
// at one bit, 0xF5 becomes 5 at four bits and 0x12C8 becomes 0xC8 at eight.
TEST_P(Pixels, PaletteIndexWritesSkipTheColorSearch) {
    struct Case {
        int depth, column;
        VELK_COLORREF value;
        uint8_t byte;
    } cases[] = {{1, 9, 0x01000003, 0x40}, {4, 2, 0x01000005, 0x50}, {4, 3, 0x010000F5, 0x05},
                 {8, 0, 0x010012C8, 0xC8}};
    for (const Case &c : cases) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 16, 1, c.depth, 0, nullptr, 0),
                  STATUS_OK);
        // The expected bytes count on the other pixels in the same byte being zero.
        ASSERT_EQ(VELK_ClearBitmap(image.get()), STATUS_OK);
        ASSERT_EQ(VELK_PutPixelColor(image.get(), 0, c.column, c.value), STATUS_OK);
        uint8_t byte = 0;
        VELK_AccessBitmap(image.get());
        // The column counts pixels, not bytes: at one bit, column 9 is bit 6 of the second byte,
        // hence 0x40.
        ASSERT_EQ(VELK_GetBitmapRowCol(image.get(), &byte, 0, c.column, 1), 1);
        VELK_ReleaseBitmap(image.get());
        EXPECT_EQ(byte, c.byte) << c.depth << "-bit column " << c.column;
    }
}

TEST_P(Pixels, OutsideTheImageOrWithoutStorage) {
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 3, 3, 24, 1, nullptr, 0), STATUS_OK);
    // Each position is one step past an edge of the 3 x 3 image, as valid rows and columns run
    // from 0 to 2.
    for (auto [row, column] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 3}}) {
        EXPECT_EQ(VELK_GetPixelColor(image.get(), row, column), VELK_NO_COLOR);
        EXPECT_EQ(VELK_PutPixelColor(image.get(), row, column, 0), STATUS_BAD_PARAMETER);
    }
    // Described but given no storage: a read can only answer VELK_NO_COLOR, while a write names
    // the reason in its status.
    BitmapDesc empty;
    VELK_InitBitmap(&empty, 3, 3, 24);
    EXPECT_EQ(VELK_GetPixelColor(&empty, 0, 0), VELK_NO_COLOR);
    EXPECT_EQ(VELK_GetPixelColor(nullptr, 0, 0), VELK_NO_COLOR);
    EXPECT_EQ(VELK_PutPixelColor(&empty, 0, 0, 0), STATUS_BITMAP_NOT_ALLOCATED);
}

TEST_P(Pixels, ColumnsGoDownOrUpAndCellsReadBack) {
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 4, 3, 24, ORDER_BGR, nullptr, 0),
              STATUS_OK);
    // Three cells of three bytes, one cell per row: going down, row 2 of the column gets 7, 8, 9;
    // going up, it gets 1, 2, 3.
    const uint8_t cells[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    {
        velk::ScopedAccess access(image.get());
        ASSERT_EQ(velk::PutColumn(image.get(), cells, 2, 3, false), STATUS_OK);
        uint8_t out[3];
        ASSERT_EQ(velk::GetPixelBytes(image.get(), out, 2, 2), STATUS_OK);
        EXPECT_EQ(out[0], 7);
        ASSERT_EQ(velk::PutColumn(image.get(), cells, 1, 3, true), STATUS_OK);
        ASSERT_EQ(velk::GetPixelBytes(image.get(), out, 2, 1), STATUS_OK);
        EXPECT_EQ(out[0], 1) << "upward: the first cell goes to the last row";
        // Four cells do not fit three rows, and the array holds only three, so the call has to be
        // refused before a fourth is read.
        EXPECT_EQ(velk::PutColumn(image.get(), cells, 1, 4, false), STATUS_BAD_PARAMETER);
        EXPECT_EQ(velk::GetPixelBytes(image.get(), out, 3, 0), STATUS_BAD_PARAMETER);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, Pixels, ::testing::Values(MEMKIND_GLOBAL, MEMKIND_DISK));
