// Nearest-neighbour resizing: whole bitmaps, the streaming row resizer and
// the in-place pixel width converter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/row_stretch.h"
#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// The raw value of pixel x in a packed row of the given depth.
uint32_t RawPixel(const uint8_t *row, int depth, int x) {
    switch (depth) {
        // Pixel 0 is the top bit of its byte: x = 10 lies in byte 1 and is shifted down by 7 - 2 =
        // 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        // The even pixel of a pair is in the high nibble and the odd one in the low nibble.
        case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        default: {
            uint32_t value = 0;
            // Copies 1 to 4 bytes into a zeroed value, so the bytes a shallower pixel lacks
            // compare as 0, and the pixel's address needs no alignment.
            std::memcpy(&value, row + x * (depth / 8), static_cast<size_t>(depth / 8));
            return value;
        }
    }
}

// Returns the full stride of a row, padding included, and fails the test if the read comes up
// short. Callers look only at the pixels they need.
std::vector<uint8_t> GetRow(BitmapDesc *desc, int row) {
    std::vector<uint8_t> bytes(static_cast<size_t>(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    EXPECT_EQ(VELK_GetBitmapRow(desc, bytes.data(), row, desc->BytesPerLine), desc->BytesPerLine);
    VELK_ReleaseBitmap(desc);
    return bytes;
}

// A bitmap whose bytes all differ from their neighbours (a running count).
void MakePatterned(BitmapDesc *desc, int width, int height, int depth,
                   int memKind = MEMKIND_GLOBAL) {
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(VELK_CreateBitmap(desc, memKind, width, height, depth, ORDER_BGR, nullptr,
                                BOTTOM_LEFT), STATUS_OK);
    std::vector<uint8_t> row(static_cast<size_t>(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < height; ++y) {
        // Neighbouring bytes differ by 11 and neighbouring rows by 37, modulo 256, so picking the
        // wrong neighbour changes the value. The padding bytes are filled as well.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(y * 37 + i * 11 + 5);
        ASSERT_EQ(VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine), desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// One resize: the source size first, then the target size.
struct SizeCase {
    int width, height, to_width, to_height;
};

}  // namespace

// Every output pixel is the source pixel at (floor(x*W/w), floor(y*H/h)),
// for every depth, memory and disk storage, and shrinking, enlarging and
// mixed sizes.
TEST(SizeBitmap, MapsEveryPixelToItsNearestSource) {
    // The sizes include both axes growing, both shrinking, 17x9 to 6x13 with one of each, and the
    // one-pixel extremes.
    const SizeCase cases[] = {{3, 2, 7, 5}, {10, 6, 20, 12}, {10, 6, 5, 3},
                              {17, 9, 6, 13}, {1, 1, 9, 4}, {33, 7, 1, 1}};
    velk_test::TempDirectory tmp;
    for (int memKind : {MEMKIND_GLOBAL, MEMKIND_DISK})
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        for (const SizeCase &c : cases) {
            SCOPED_TRACE(testing::Message() << depth << "-bit " << c.width << "x" << c.height
                                            << " to " << c.to_width << "x" << c.to_height
                                            << " storage " << memKind);
            // Both start with the same pattern. Only `resized` uses the storage kind under test
            // and is changed; `source` stays in memory as the reference.
            Bitmap source, resized;
            MakePatterned(source.get(), c.width, c.height, depth);
            MakePatterned(resized.get(), c.width, c.height, depth, memKind);
            ASSERT_EQ(VELK_SizeBitmap(resized.get(), c.to_width, c.to_height), STATUS_OK);
            ASSERT_EQ(resized->Width, c.to_width);
            ASSERT_EQ(resized->Height, c.to_height);
            ASSERT_EQ(resized->BitsPerPixel, depth);
            for (int y = 0; y < c.to_height; ++y) {
                std::vector<uint8_t> out = GetRow(resized.get(), y);
                // Integer division gives the floor: 2 rows stretched to 5 take source rows 0, 0,
                // 0, 1, 1.
                std::vector<uint8_t> in = GetRow(source.get(), y * c.height / c.to_height);
                for (int x = 0; x < c.to_width; ++x)
                    ASSERT_EQ(RawPixel(out.data(), depth, x),
                              RawPixel(in.data(), depth, x * c.width / c.to_width))
                        << "pixel " << x << " of row " << y;
            }
        }
    }
}

TEST(SizeBitmap, ThreePixelsToSevenRepeatTheFirstThreeTimes) {
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 3, 1, 8, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    // Three 8-bit pixels fill a stored row of 4 bytes, so the last byte is padding.
    const uint8_t row[4] = {10, 20, 30, 0};
    VELK_AccessBitmap(image.get());
    VELK_PutBitmapRow(image.get(), row, 0, 4);
    VELK_ReleaseBitmap(image.get());
    ASSERT_EQ(VELK_SizeBitmap(image.get(), 7, 1), STATUS_OK);
    std::vector<uint8_t> out = GetRow(image.get(), 0);
    // floor(x * 3 / 7) for x = 0 to 6 is 0, 0, 0, 1, 1, 2, 2: at x = 2 it is 6 / 7 = 0 and at x =
    // 3 it is 9 / 7 = 1.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
              (std::vector<uint8_t>{10, 10, 10, 20, 20, 30, 30}));
}

TEST(SizeBitmap, KeepsPalettesAndRefusesBadArguments) {
    Bitmap image;
    MakePatterned(image.get(), 8, 8, 4);
    // Kept to show that resizing moves this very handle to the new bitmap and does not build
    // another palette.
    VELK_HPALETTE palette = image->FixedPaletteHandle;
    ASSERT_EQ(VELK_SizeBitmap(image.get(), 4, 4), STATUS_OK);
    EXPECT_EQ(image->FixedPaletteHandle, palette) << "the palette object moves with the image";
    EXPECT_TRUE(image->Flags & FIXED_PALETTE);
    EXPECT_EQ(VELK_SizeBitmap(nullptr, 4, 4), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_SizeBitmap(image.get(), 4, 4), STATUS_OK) << "same size";
    EXPECT_LT(VELK_SizeBitmap(image.get(), 0, 4), 0);
    EXPECT_LT(VELK_SizeBitmap(image.get(), 4, -1), 0);
    EXPECT_EQ(image->Width, 4) << "a refused resize leaves the bitmap as it was";
    EXPECT_TRUE(image->Flags & ALLOCATED);
}

TEST(ResizeBitmap, RefusesUnallocatedAndMismatchedDepths) {
    Bitmap a, b, unallocated;
    MakePatterned(a.get(), 4, 4, 24);
    MakePatterned(b.get(), 8, 8, 8);
    // It has the same 24-bit depth as `a`, so the missing storage is the only ground for refusal,
    // whichever side it is on.
    VELK_InitBitmap(unallocated.get(), 4, 4, 24);
    EXPECT_EQ(VELK_ResizeBitmap(a.get(), unallocated.get()), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_ResizeBitmap(unallocated.get(), a.get()), STATUS_BITMAP_NOT_ALLOCATED);
    // Both bitmaps are allocated here, so the answer comes from the depths, 24 against 8.
    EXPECT_EQ(VELK_ResizeBitmap(a.get(), b.get()), STATUS_BAD_DEPTH);
}

TEST(ResizeBitmap, ReportsEveryRowAndStopsWhenTheCallbackSays) {
    {
        Bitmap image;
        MakePatterned(image.get(), 4, 4, 8);
        ProgressRecorder recorder;
        ASSERT_EQ(VELK_SizeBitmap(image.get(), 8, 3), STATUS_OK);
        // Progress counts the 3 target rows and not the 4 source rows, hence steps of a third.
        EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 33, 66, 100}));
    }
    Bitmap image;
    MakePatterned(image.get(), 4, 4, 8);
    // Taken before the stopped resize, to prove that the pixels as well as the width survive it.
    std::vector<uint8_t> before = GetRow(image.get(), 2);
    ProgressRecorder recorder(2, 7);
    // The callback's answer of 7 becomes the result of the call.
    EXPECT_EQ(VELK_SizeBitmap(image.get(), 8, 8), 7);
    EXPECT_EQ(image->Width, 4);
    EXPECT_EQ(GetRow(image.get(), 2), before);
}

// Whatever the two sizes, the rows of the source stand for exactly the
// target's number of rows, each row comes out at the target width, and the
// rows are the nearest-neighbour picks.
TEST(StreamingResize, YieldsExactlyTheTargetRowsForEverySizePair) {
    const SizeCase cases[] = {{80, 80, 55, 55},   {100, 100, 150, 150}, {256, 256, 384, 384},
                              {7, 1000, 3, 10},   {1000, 7, 10, 3000},  {1, 1, 1, 300},
                              {300, 300, 1, 1},   {13, 13, 13, 12},     {640, 480, 641, 479},
                              {999, 997, 1000, 998}};
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.to_width
                                        << "x" << c.to_height);
        ResizeState *state = nullptr;
        ASSERT_EQ(VELK_StartResize(c.width, c.height, c.to_width, c.to_height, &state),
                  STATUS_OK);
        // The row is resized in place, so the buffer must hold the wider of the two widths.
        std::vector<uint8_t> row(static_cast<size_t>(std::max(c.width, c.to_width)));
        int rows_out = 0;
        for (int j = 0; j < c.height; ++j) {
            // Each call may overwrite the row, so it is filled afresh for every source row.
            for (int i = 0; i < c.width; ++i) row[i] = uint8_t(i * 7 + 3);
            int width = 0, count = 0;
            ASSERT_EQ(VELK_Resize(row.data(), j, 8, &width, &count, state), STATUS_OK);
            EXPECT_EQ(width, c.to_width);
            // `count` is the number of target rows that source row j stands for. From 100 to 150
            // rows, row 0 stands for target rows 0 and 1 and row 1 for target row 2 alone. When
            // shrinking, a skipped row gives 0.
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(int64_t{rows_out + k} * c.height / c.to_height, j)
                    << "output row " << rows_out + k << " comes from source row " << j;
            // A row that stands for no output has no pixels to check.
            if (count > 0) {
                for (int x = 0; x < c.to_width; ++x)
                    ASSERT_EQ(row[x], uint8_t(int64_t{x} * c.width / c.to_width * 7 + 3));
            }
            rows_out += count;
        }
        EXPECT_EQ(rows_out, c.to_height);
        // Starts at -1, so the 0 expected below must have been written by the call.
        int width = 0, count = -1;
        VELK_Resize(row.data(), c.height, 8, &width, &count, state);
        EXPECT_EQ(count, 0) << "a row past the source stands for none";
        VELK_StopResize(state);
    }
}

TEST(StreamingResize, DoublesEverySecondPixelFrom256To384) {
    ResizeState *state = nullptr;
    ASSERT_EQ(VELK_StartResize(256, 256, 384, 384, &state), STATUS_OK);
    // 384 / 256 is 1 in whole numbers, so every pixel is written once and the Extra tables mark
    // those written once more.
    EXPECT_EQ(state->StepX, 1);
    int doubled = 0;
    for (int i = 0; i < 256; ++i) {
        // Output x takes source floor(2x / 3), which runs 0, 0, 1, 2, 2, 3: even source pixels
        // appear twice and odd ones once.
        EXPECT_EQ(state->ExtraX[i], i % 2 == 0 ? 1 : 0) << i;
        doubled += state->ExtraY[i];
    }
    // 256 rows and 128 extra ones make up the 384 of the target.
    EXPECT_EQ(doubled, 128);
    VELK_StopResize(state);
}

TEST(StreamingResize, EqualSizesLeaveTheRowAlone) {
    ResizeState *state = nullptr;
    ASSERT_EQ(VELK_StartResize(5, 5, 5, 5, &state), STATUS_OK);
    // Only the first five bytes are pixels; the last three show whether the call writes beyond the
    // row.
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int width = 0, count = 0;
    ASSERT_EQ(VELK_Resize(row, 2, 8, &width, &count, state), STATUS_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(row[7], 8);
    EXPECT_EQ(row[0], 1);
    VELK_StopResize(state);
}

// 1- and 4-bit rows are rewritten bit by bit and nibble by nibble in place.
TEST(StreamingResize, ShallowPixelsInPlace) {
    ResizeState *state = nullptr;
    // One state serves both rows below, because the depth is passed with each call and not fixed
    // at the start.
    ASSERT_EQ(VELK_StartResize(4, 1, 8, 1, &state), STATUS_OK);
    uint8_t bits[4] = {0xA0, 0, 0, 0};  // 1 0 1 0
    // Pixels 1, 2, 3, 4 double to 0x11, 0x22, 0x33, 0x44. The first and last bytes are checked, as
    // an in-place widening in the wrong order would spoil the later pixels.
    uint8_t nibbles[4] = {0x12, 0x34, 0, 0};
    int width = 0, count = 0;
    VELK_Resize(bits, 0, 1, &width, &count, state);
    EXPECT_EQ(bits[0], 0xCC);  // 11 00 11 00
    VELK_Resize(nibbles, 0, 4, &width, &count, state);
    EXPECT_EQ(nibbles[0], 0x11);
    EXPECT_EQ(nibbles[3], 0x44);
    VELK_StopResize(state);
    ASSERT_EQ(VELK_StartResize(8, 1, 3, 1, &state), STATUS_OK);
    uint8_t shrink[4] = {0x81, 0, 0, 0};  // 1 0 0 0 0 0 0 1: picks 0, 2, 5
    VELK_Resize(shrink, 0, 1, &width, &count, state);
    // Just the top three bits are output pixels, 1, 0, 0; the mask leaves out the rest of the
    // byte, which the test does not define.
    EXPECT_EQ(shrink[0] & 0xE0, 0x80);
    VELK_StopResize(state);
}

TEST(StreamingResize, RefusesEmptySizes) {
    const SizeCase bad[] = {{100, 100, 150, 0}, {100, 100, 0, 10}, {100, 100, -1, 10},
                            {0, 10, 10, 10},    {10, -3, 10, 10}};
    for (const SizeCase &c : bad) {
        // A non-null start value, never dereferenced, so the null seen after the refusal must have
        // been stored by the call.
        ResizeState *state = reinterpret_cast<ResizeState *>(1);
        EXPECT_EQ(VELK_StartResize(c.width, c.height, c.to_width, c.to_height, &state),
                  STATUS_BAD_PARAMETER);
        EXPECT_EQ(state, nullptr);
    }
    EXPECT_EQ(VELK_StartResize(1, 1, 1, 1, nullptr), STATUS_BAD_PARAMETER);
    int width, count;
    uint8_t row[4];
    EXPECT_EQ(VELK_Resize(row, 0, 8, &width, &count, nullptr), STATUS_BAD_PARAMETER);
}

TEST(ConvertPixelWidth, FollowsTheWidthRules) {
    // Each case is one pixel, with `from` and `to` in bytes. Two-byte pixels hold three 5-bit
    // fields, low byte first: {8, 16, 248} becomes fields 1, 2, 31, so 1 + 2 * 32 + 31 * 1024 =
    // 0x7C41. A fourth byte of 0x80 also sets the top bit, giving 0xFC41. Going back, a nonzero
    // field f becomes f * 8 + 7, so 1 gives 15 and 31 gives 255.
    struct Case {
        std::vector<uint8_t> in;
        int from, to;
        std::vector<uint8_t> out;
    } cases[] = {
        {{30, 60, 90}, 3, 1, {60}},
        {{30, 60, 90, 0xFF}, 4, 1, {60}},
        {{255}, 1, 2, {0xFF, 0x7F}},
        {{80}, 1, 3, {80, 80, 80}},
        {{80}, 1, 4, {80, 80, 80, 0}},
        {{0x1F, 0x00}, 2, 3, {0xFF, 0, 0}},          // a zero field stays 0
        {{0x21, 0x04}, 2, 4, {15, 15, 15, 0}},       // fields 1, 1, 1
        {{0x21, 0x04}, 2, 1, {8}},                   // (1 + 1 + 1 + 2) / 3 * 8
        {{8, 16, 248}, 3, 2, {0x41, 0x7C}},
        {{8, 16, 248, 0x80}, 4, 2, {0x41, 0xFC}},
        {{1, 2, 3}, 3, 4, {1, 2, 3, 0}},
        {{1, 2, 3, 4}, 4, 3, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> row = c.in;
        // Gives the pixel room to grow in place, whatever the width of the input.
        row.resize(8);
        EXPECT_EQ(velk::ConvertPixelWidth(row.data(), 1, c.from, c.to), int(c.out.size()));
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.out.size()), c.out)
            << c.from << " to " << c.to;
    }
    // Widths of 0 and 5 bytes are refused, and with a null row the refusal has to come before any
    // pixel is read.
    EXPECT_EQ(velk::ConvertPixelWidth(nullptr, 1, 0, 3), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk::ConvertPixelWidth(nullptr, 1, 3, 5), STATUS_BAD_PARAMETER);
}

// Widening walks backwards and narrowing forwards, so a whole row survives a
// round trip through a wider form in one buffer.
TEST(ConvertPixelWidth, WholeRowsInPlace) {
    const int n = 9;
    // Sized for the wider form, since the conversion to 4 bytes happens in this same buffer.
    std::vector<uint8_t> row(4 * n), original(3 * n);
    for (int i = 0; i < 3 * n; ++i) original[i] = row[i] = uint8_t(i * 9 + 1);
    EXPECT_EQ(velk::ConvertPixelWidth(row.data(), n, 3, 4), 4 * n);
    // The last pixel moves from byte 24 to byte 32. Walking forwards, pixel 0 would write its
    // fourth byte over the start of pixel 1 before that was read.
    EXPECT_EQ(row[4 * 8 + 2], original[3 * 8 + 2]);
    EXPECT_EQ(velk::ConvertPixelWidth(row.data(), n, 4, 3), 3 * n);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3 * n), original);
    std::vector<uint8_t> gray(4 * n);
    for (int i = 0; i < n; ++i) gray[i] = uint8_t(i * 20);
    velk::ConvertPixelWidth(gray.data(), n, 1, 4);
    for (int i = 0; i < n; ++i) EXPECT_EQ(gray[4 * i + 1], i * 20);
}
