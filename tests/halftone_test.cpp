// Gray images and halftones: luminance by depth and order, thresholds
// against the matrices, turned screens, and replacement on success only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tables/fixed_tables.h"
#include "core/core.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// A deep bitmap whose pixel (x, y) is color(x, y) as red, green, blue.
template <class F>
void MakeBitmap(Bitmap &bitmap, int width, int height, int depth, int order, F color) {
    // The ASSERT form needs a void function and returns only from this helper, so a caller's next
    // statement still runs after a failed creation.
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, width, height, depth, order,
                                nullptr, TOP_LEFT),
              STATUS_OK);
    velk::ScopedAccess access(bitmap.get());
    // The buffer spans the whole stride and starts at zero, so row padding and the fourth byte of
    // a 32-bit pixel are written as 0.
    std::vector<uint8_t> row(size_t(bitmap->BytesPerLine));
    const bool bgr = order == ORDER_BGR;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::vector<int> c = color(x, y);
            if (depth == 16) {
                // Five bits per channel, with red on top for ORDER_BGR and blue on top otherwise.
                // For ORDER_BGR, {40, 50, 225} shrinks to 5, 6, 28 and packs as 5120 | 192 | 28 =
                // 0x14DC, stored low byte first as DC 14.
                int high = bgr ? c[0] : c[2], low = bgr ? c[2] : c[0];
                int w = (high >> 3) << 10 | (c[1] >> 3) << 5 | (low >> 3);
                row[2 * x] = uint8_t(w);
                row[2 * x + 1] = uint8_t(w >> 8);
            } else {
                uint8_t *p = &row[size_t(x) * (depth / 8)];
                p[0] = uint8_t(bgr ? c[2] : c[0]);
                p[1] = uint8_t(c[1]);
                p[2] = uint8_t(bgr ? c[0] : c[2]);
            }
        }
        VELK_PutBitmapRow(bitmap.get(), row.data(), y, bitmap->BytesPerLine);
    }
}

// Returns the full stride, padding included, so comparing two results compares their padding too.
std::vector<uint8_t> Row(BitmapDesc *desc, int y) {
    velk::ScopedAccess access(desc);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_GetBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    return row;
}

// The leftmost pixel is the top bit of its byte: x = 9 reads row[1] shifted right by 6.
int Bit(const std::vector<uint8_t> &row, int x) { return (row[size_t(x / 8)] >> (7 - x % 8)) & 1; }

// With equal channels the byte order makes no difference, and the halftone tests can compare a
// matrix cell directly with v.
std::vector<int> Uniform(int v) { return {v, v, v}; }

}  // namespace

TEST(GrayScale, LuminanceOfEveryDeepDepthInEitherOrder) {
    // Values stay within 0 to 255 for the 6 by 3 image, and red never equals blue at a whole x, so
    // reading the channels in the wrong order changes the input to the luminance.
    auto color = [](int x, int y) { return std::vector<int>{x * 40, y * 50, 255 - x * 30}; };
    for (int depth : {24, 32, 16}) {
        // Rows 0 to 2 come from ORDER_RGB and rows 3 to 5 from ORDER_BGR, which is why the check
        // below pairs y with y + 3.
        std::vector<std::vector<uint8_t>> results;
        for (int order : {ORDER_RGB, ORDER_BGR}) {
            Bitmap bitmap;
            MakeBitmap(bitmap, 6, 3, depth, order, color);
            ASSERT_EQ(VELK_GrayScaleBitmap(bitmap.get()), STATUS_OK);
            EXPECT_EQ(bitmap->BitsPerPixel, 8);
            EXPECT_TRUE(bitmap->Flags & GRAY_PALETTE);
            EXPECT_TRUE(bitmap->Flags & PALETTE_INDICES);
            VELK_RGBQUAD ramp[256];
            ASSERT_EQ(VELK_GetBitmapColors(bitmap.get(), 0, 256, ramp), STATUS_OK);
            EXPECT_EQ(ramp[77].rgbGreen, 77);
            for (int y = 0; y < 3; ++y) results.push_back(Row(bitmap.get(), y));
        }
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(results[size_t(y)], results[size_t(y) + 3]) << depth << " bits, row " << y;
            for (int x = 0; x < 6; ++x) {
                std::vector<int> c = color(x, y);
                // A 16-bit pixel keeps five bits per channel, and the expected value refills the
                // low three from the top three: 200 becomes 200 | 6 = 206, and 255 stays 255.
                if (depth == 16)
                    for (int &v : c) v = (v >> 3) << 3 | (v >> 5);
                EXPECT_EQ(results[size_t(y)][size_t(x)], velk::Luminance(c[0], c[1], c[2]))
                    << depth << " bits at " << x << "," << y;
            }
        }
    }
}

TEST(GrayScale, PaletteImagesAndWhatTheResultKeeps) {
    // Taken before any bitmap exists and compared after the inner block has destroyed them, so a
    // palette leaked by the conversion shows up as a higher count.
    const int palettes = velk_palette_live_count();
    {
        const VELK_RGBQUAD two[2] = {{0, 0, 255, 0}, {0, 255, 0, 0}};
        Bitmap bitmap;
        ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_DISK, 4, 1, 1, 0, two, BOTTOM_LEFT),
                  STATUS_OK);
        {
            // 0x50 is 0101 in its upper half, so the four pixels use palette entries 0, 1, 0, 1.
            const uint8_t row[4] = {0x50};
            VELK_PutBitmapRow(bitmap.get(), row, 0, 4);
        }
        // The two resolutions differ so that swapping them would be noticed.
        bitmap->XResolution = 300;
        bitmap->YResolution = 100;
        bitmap->OriginalFormat = 12;
        bitmap->DisplayRect = {0, 0, 3, 1};
        bitmap->Flags |= DISPLAY_RECT;
        ASSERT_EQ(VELK_GrayScaleBitmap(bitmap.get()), STATUS_OK);
        const std::vector<uint8_t> row = Row(bitmap.get(), 0);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 4),
                  (std::vector<uint8_t>{64, 159, 64, 159}));  // red, green
        EXPECT_EQ(bitmap->ViewPerspective, BOTTOM_LEFT);
        EXPECT_EQ(bitmap->XResolution, 300);
        EXPECT_EQ(bitmap->YResolution, 100);
        EXPECT_EQ(bitmap->OriginalFormat, 12);
        EXPECT_EQ(bitmap->DisplayRect.right, 3);
        EXPECT_TRUE(bitmap->Flags & DISPLAY_RECT);

        // A palette image without a palette object cannot be read.
        Bitmap bare;
        ASSERT_EQ(VELK_CreateBitmap(bare.get(), MEMKIND_GLOBAL, 4, 1, 8, 0, nullptr, TOP_LEFT),
                  STATUS_OK);
        velk_palette_delete(bare->FixedPaletteHandle);
        // The handle names a deleted palette from here on and must be cleared, so that nothing
        // uses it again.
        bare->FixedPaletteHandle = nullptr;
        EXPECT_EQ(VELK_GrayScaleBitmap(bare.get()), STATUS_BITMAP_NOT_ALLOCATED);
        EXPECT_EQ(bare->BitsPerPixel, 8);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
    // Only the descriptor is filled in here; no storage is created, and the conversion has to
    // notice that.
    BitmapDesc unallocated;
    VELK_InitBitmap(&unallocated, 2, 2, 24);
    EXPECT_EQ(VELK_GrayScaleBitmap(&unallocated), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_GrayScaleBitmap(nullptr), STATUS_BITMAP_NOT_ALLOCATED);
}

TEST(HalfTone, ThresholdsAgainstEitherMatrix) {
    struct Case {
        int type, level;
        const uint8_t (*matrix)[8];
        // One white cell for every four levels in the middle cases: 128 gives 32 and 100 gives 25.
        int white_cells;  // of the 64
    };
    const Case cases[] = {
        {1, 128, velk::OrderedMatrix, 32}, {1, 255, velk::OrderedMatrix, 64},
        {1, 0, velk::OrderedMatrix, 0},    {0, 100, velk::ClusteredMatrix, 25},
        {0, 255, velk::ClusteredMatrix, 64}, {0, 0, velk::ClusteredMatrix, 0},
    };
    for (const Case &c : cases) {
        Bitmap bitmap;
        // One column and two rows more than the matrix, so the pattern must wrap both ways: x = 8
        // uses column 0 again and y = 9 uses row 1. The ninth pixel also starts a second byte.
        MakeBitmap(bitmap, 9, 10, 24, ORDER_BGR, [&](int, int) { return Uniform(c.level); });
        ASSERT_EQ(VELK_HalfToneBitmap(bitmap.get(), c.type), STATUS_OK);
        EXPECT_EQ(bitmap->BitsPerPixel, 1);
        EXPECT_TRUE(bitmap->Flags & FIXED_PALETTE);
        int white = 0;
        for (int y = 0; y < 10; ++y) {
            const std::vector<uint8_t> row = Row(bitmap.get(), y);
            for (int x = 0; x < 9; ++x) {
                // The comparison is strict, so level 0 leaves even a zero cell black, while 255
                // turns white any cell below it.
                ASSERT_EQ(Bit(row, x), c.matrix[y % 8][x % 8] < c.level ? 1 : 0)
                    << "type " << c.type << " level " << c.level << " at " << x << "," << y;
                // Counts a single 8 by 8 tile; the wrapped pixels would count some cells twice.
                if (x < 8 && y < 8) white += Bit(row, x);
            }
            // Pixel 8 takes the top bit of byte 1, and the mask covers the seven unused bits below
            // it.
            EXPECT_EQ(row[1] & 0x7F, 0) << "bits past the row stay clear";
        }
        EXPECT_EQ(white, c.white_cells) << "type " << c.type << " level " << c.level;
    }
}

TEST(HalfTone, TurnedScreens) {
    auto ramp = [](int x, int y) { return Uniform((x * 23 + y * 41) % 256); };
    // Builds a fresh bitmap on each call because the conversion replaces its contents. The angle
    // has no effect when ext is false, and EXPECT is used because ASSERT cannot return from a
    // lambda that yields a value.
    auto halftone = [&](int angle, bool ext) {
        Bitmap bitmap;
        MakeBitmap(bitmap, 19, 13, 24, ORDER_RGB, ramp);
        EXPECT_EQ(ext ? VELK_HalfToneBitmapExt(bitmap.get(), 1, angle)
                      : VELK_HalfToneBitmap(bitmap.get(), 1),
                  STATUS_OK);
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < 13; ++y) rows.push_back(Row(bitmap.get(), y));
        return rows;
    };
    EXPECT_EQ(halftone(0, true), halftone(0, false));
    // Angles are hundredths of a degree and repeat every 36000, so 40500 equals 4500 and -1234
    // equals 34766.
    EXPECT_EQ(halftone(36000, true), halftone(0, false));
    EXPECT_EQ(halftone(4500, true), halftone(40500, true));
    EXPECT_EQ(halftone(-1234, true), halftone(36000 - 1234, true));
    // Without this check, code that ignored the angle would pass all the equalities above.
    EXPECT_NE(halftone(4500, true), halftone(0, false));
    // A quarter turn: the column steps back one matrix row per pixel and
    // each image row moves one matrix column on.
    const auto quarter = halftone(9000, true);
    // Pixel (3, 2) has gray 69 + 82 = 151 and is tested against row 5, column 2. The outer
    // remainder turns 8 into 0 when x is a multiple of 8.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x)
            ASSERT_EQ(Bit(quarter[size_t(y)], x),
                      velk::OrderedMatrix[(8 - x % 8) % 8][y % 8] < ramp(x, y)[0] ? 1 : 0)
                << x << "," << y;
}

TEST(HalfTone, RefusesAndStopsWithTheBitmapUnchanged) {
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        MakeBitmap(bitmap, 8, 8, 24, ORDER_BGR, [](int x, int) { return Uniform(x * 30); });
        // The same pointer afterwards shows that neither a refused nor a stopped call swapped in a
        // new image.
        const void *storage = bitmap->Storage;
        EXPECT_EQ(VELK_HalfToneBitmap(bitmap.get(), 2), STATUS_BAD_PARAMETER);
        EXPECT_EQ(VELK_HalfToneBitmapExt(bitmap.get(), -1, 0), STATUS_BAD_PARAMETER);
        {
            // A stopped call hands back the recorder's second argument, 0 here and 2 below. Each
            // recorder has its own block so that it is gone before the next one starts.
            ProgressRecorder stop(4, 0);
            EXPECT_EQ(VELK_HalfToneBitmapExt(bitmap.get(), 0, 100), 0);
        }
        {
            ProgressRecorder stop(0, 2);
            EXPECT_EQ(VELK_GrayScaleBitmap(bitmap.get()), 2);
        }
        EXPECT_EQ(bitmap->Storage, storage);
        EXPECT_EQ(bitmap->BitsPerPixel, 24);
        ProgressRecorder progress;
        // Succeeds on the bitmap that survived the refusals and stops, and reports nine times for
        // eight rows, ending at 100.
        EXPECT_EQ(VELK_HalfToneBitmap(bitmap.get(), 0), STATUS_OK);
        EXPECT_EQ(progress.seen.size(), 9u);
        EXPECT_EQ(progress.seen.back(), 100);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
    EXPECT_EQ(VELK_HalfToneBitmap(nullptr, 0), STATUS_BITMAP_NOT_ALLOCATED);
}
