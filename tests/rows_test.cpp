// Row access on memory and disk storage, and its bounds.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::TempDirectory;

// Checks which bytes row reads and writes reach, and where they are cut short or refused. The
// fixture creates a 24-bit bitmap on the storage kind given as parameter, keeps it locked for the
// whole test and clears it, so the parameterised tests run once in memory and once on disk. The
// plain test at the end needs no fixture: it covers a descriptor without storage, an unlocked
// bitmap and a null pointer.
class Rows : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 10, 4, 24, ORDER_BGR, nullptr,
                                    BOTTOM_LEFT), STATUS_OK);
        VELK_AccessBitmap(image.get());
        ASSERT_EQ(VELK_ClearBitmap(image.get()), STATUS_OK);
    }
    void TearDown() override { VELK_ReleaseBitmap(image.get()); }
    TempDirectory tmp;
    Bitmap image;  // 32 bytes per row, 128 in all
};

TEST_P(Rows, WholeRowsColumnsAndMultiRowCounts) {
    std::vector<uint8_t> out(128), in(128);
    // The source bytes run from 1 to 128, so each value tells its position: row 1 gets 1 to 32 and
    // row 2 starts with 33.
    std::iota(out.begin(), out.end(), 1);
    EXPECT_EQ(VELK_PutBitmapRow(image.get(), out.data(), 1, 64), 64) << "two rows in one call";
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), in.data(), 2, 32), 32);
    EXPECT_EQ(in[0], 33);
    EXPECT_EQ(VELK_GetBitmapRowCol(image.get(), in.data(), 1, 3, 2), 2);
    EXPECT_EQ(in[0], 10) << "column 3 of a 24-bit row starts at byte 9";
    EXPECT_EQ(VELK_PutBitmapRowCol(image.get(), out.data(), 0, 9, 3), 3);
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), in.data(), 0, 32), 32);
    EXPECT_EQ(in[27], 1);
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), in.data(), 0, 0), 0);
}

TEST_P(Rows, TheRowCacheFollowsTheRowAddressed) {
    uint8_t byte;
    for (int row : {2, 3, 2, 1, 3}) {
        // Reading a single byte is enough to move the cached row, backwards as well as forwards.
        ASSERT_EQ(VELK_GetBitmapRow(image.get(), &byte, row, 1), 1);
        EXPECT_EQ(image->CurrentRow, row);
        EXPECT_EQ(image->CurrentRowOffset, row * 32);
    }
}

// Counts that run past the image are cut at its end; rows, columns and
// counts outside it are refused without touching storage.
TEST_P(Rows, TransfersNeverLeaveTheImage) {
    std::vector<uint8_t> buffer(4096, 0xEE);
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), buffer.data(), 3, 32), 32) << "last row";
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), buffer.data(), 3, 4096), 32);
    EXPECT_EQ(VELK_PutBitmapRow(image.get(), buffer.data(), 2, 4096), 64);
    // Column 9 starts at byte 27, which leaves 5 of the last row's 32 bytes.
    EXPECT_EQ(VELK_GetBitmapRowCol(image.get(), buffer.data(), 3, 9, 100), 5);
    struct Bad {
        int row, column, count;
    } bad[] = {{-1, 0, 1}, {4, 0, 1}, {1 << 30, 0, 1}, {0, -1, 1}, {0, 11, 1}, {0, 0, -5}};
    for (const Bad &b : bad) {
        EXPECT_EQ(VELK_GetBitmapRowCol(image.get(), buffer.data(), b.row, b.column, b.count),
                  STATUS_BAD_PARAMETER);
        EXPECT_EQ(VELK_PutBitmapRowCol(image.get(), buffer.data(), b.row, b.column, b.count),
                  STATUS_BAD_PARAMETER);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, Rows, ::testing::Values(MEMKIND_GLOBAL, MEMKIND_DISK));

TEST(RowsWithoutStorage, AnswerMinusOne) {
    uint8_t byte = 0;
    BitmapDesc desc;
    VELK_InitBitmap(&desc, 4, 4, 8);
    EXPECT_EQ(VELK_GetBitmapRow(&desc, &byte, 0, 1), STATUS_OUT_OF_MEMORY);
    Bitmap unlocked;
    ASSERT_EQ(VELK_CreateBitmap(unlocked.get(), MEMKIND_GLOBAL, 4, 4, 8, 0, nullptr, 0), STATUS_OK);
    EXPECT_EQ(VELK_PutBitmapRow(unlocked.get(), &byte, 0, 1), STATUS_OUT_OF_MEMORY)
        << "memory storage must be locked";
    EXPECT_EQ(VELK_GetBitmapRow(nullptr, &byte, 0, 1), STATUS_BAD_PARAMETER);
}
