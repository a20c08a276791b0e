// Color resolution: the box splitter's rules and limits, the optimized
// palette, the palette options, user match tables, and what survives a
// failure or a stop.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "tables/fixed_tables.h"
#include "color/optimize.h"
#include "color/unpack.h"
#include "color/state.h"
#include "core/core.h"
#include "screen_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;
using velk_test::ScreenScope;

namespace {

// One histogram cell and the pixels counted in it. Components run from 0 to 31. Cells handed to
// Split must be distinct, because a repeated one would overwrite its count and put its key in the
// list twice.
struct Cell {
    int r, g, b;  // 5-bit units
    uint32_t count;
};

// The boxes' means after splitting the given cells into at most n boxes.
std::vector<std::vector<uint32_t>> Split(const std::vector<Cell> &cells, int n) {
    // 32768 counters of four bytes are 128 KiB, kept static rather than on the stack. The array
    // therefore holds the previous call's counts, and the clearing below is needed before each
    // use.
    static uint32_t counts[32768];
    std::memset(counts, 0, sizeof counts);
    std::vector<uint16_t> keys;
    for (const Cell &c : cells) {
        // Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4. Cell {4, 5, 6} becomes 4096 + 160
        // + 6 = 4262. A component above 31 would spill into its neighbour's bits.
        const int key = c.r << 10 | c.g << 5 | c.b;
        counts[key] = c.count;
        keys.push_back(uint16_t(key));
    }
    std::vector<velk::ColorBox> boxes(static_cast<size_t>(n));
    // The splitter gets room for n boxes but may make fewer. Only the first `made` entries are
    // read back, in the order the splitter left them, and the tests compare that order too.
    const int made = velk::SplitHistogram(counts, keys.data(), int(keys.size()), n, boxes.data());
    std::vector<std::vector<uint32_t>> means;
    for (int i = 0; i < made; ++i)
        means.push_back({boxes[i].mean_red, boxes[i].mean_green, boxes[i].mean_blue});
    return means;
}

using Means = std::vector<std::vector<uint32_t>>;

}  // namespace

// The expected lists also fix where the halves go: the lower half stays in the split box's place
// and the upper half is appended. In the last case {0, 2} at index 0 becomes 0 at index 0 and 2 at
// the end, behind 21.
TEST(BoxSplitter, TieRules) {
    // Red and green spread alike: red is split.
    EXPECT_EQ(Split({{0, 0, 0, 1}, {2, 0, 0, 1}, {0, 2, 0, 1}, {2, 2, 0, 1}}, 2),
              (Means{{0, 1, 0}, {2, 1, 0}}));
    // Green and blue alike: green is split.
    EXPECT_EQ(Split({{0, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}, {0, 2, 2, 1}}, 2),
              (Means{{0, 0, 1}, {0, 2, 1}}));
    // Blue alone.
    EXPECT_EQ(Split({{3, 3, 0, 1}, {3, 3, 4, 3}}, 2), (Means{{3, 3, 0}, {3, 3, 4}}));
    // After the first split both halves have variance 1: the earlier one
    // is split next.
    EXPECT_EQ(Split({{0, 0, 0, 1}, {2, 0, 0, 1}, {20, 0, 0, 1}, {22, 0, 0, 1}}, 3),
              (Means{{0, 0, 0}, {21, 0, 0}, {2, 0, 0}}));
}

// With fewer cells than boxes asked for, the result has one box per cell and no empty boxes after
// them.
TEST(BoxSplitter, StopsOnlyWhenEveryBoxIsOneCell) {
    EXPECT_EQ(Split({{4, 5, 6, 1}, {7, 8, 9, 1}}, 8), (Means{{4, 5, 6}, {7, 8, 9}}));
    // A variance divided down to whole steps would be 0 here (nine units
    // of spread over eleven pixels) and leave two colors in one box.
    EXPECT_EQ(Split({{4, 5, 6, 10}, {7, 8, 9, 1}}, 8), (Means{{4, 5, 6}, {7, 8, 9}}));
    // One pixel one step away from a million others still gets its box.
    EXPECT_EQ(Split({{9, 9, 9, 1000000}, {9, 10, 9, 1}}, 2), (Means{{9, 9, 9}, {9, 10, 9}}));
    // A limit of one box allows no split, so the result is the weighted mean: red (4 * 10 + 7 *
    // 30) / 40 = 6.25, green 7.25 and blue 8.25, kept as 6, 7 and 8.
    EXPECT_EQ(Split({{4, 5, 6, 10}, {7, 8, 9, 30}}, 1), (Means{{6, 7, 8}}));
    EXPECT_EQ(Split({{4, 5, 6, 10}}, 256), (Means{{4, 5, 6}}));
    // 1024 cells two units apart give all 256 boxes.
    std::vector<Cell> grid;
    // 16 reds by 16 greens by 4 blues (0, 10, 20, 30) make the 1024 cells, four times as many as
    // there are boxes, so the limit of 256 is what ends the splitting.
    for (int r = 0; r < 32; r += 2)
        for (int g = 0; g < 32; g += 2)
            for (int b = 0; b < 32; b += 10) grid.push_back({r, g, b, 1});
    EXPECT_EQ(Split(grid, 256).size(), 256u);
}

// The errors can be worked out by hand. The blue pair has mean 15 and variance 225, which over 2
// pixels is an error of 450. The green group has mean 1 and variance 1, which over 1000 pixels is
// 1000. Choosing by variance alone would split the blue pair and leave the green group whole.
TEST(BoxSplitter, TheBoxOfMostSquaredErrorIsSplitFirst) {
    // After the first split on red: two pixels far apart in blue (the
    // larger variance) against a thousand pixels two steps apart in green
    // (the larger error). The thousand are split, since they carry more of
    // the image's error.
    EXPECT_EQ(Split({{0, 0, 0, 1}, {0, 0, 30, 1}, {30, 0, 0, 500}, {30, 2, 0, 500}}, 3),
              (Means{{0, 0, 15}, {30, 0, 0}, {30, 2, 0}}));
}

// Red lies 15.5 from its mean for all 22 million pixels, a sum near 5.29e9, which 32 bits would
// reduce to about 0.99e9. Green's sum is about 1.05e9, so the two are close enough for a wrap to
// change the axis. Each half then has a green mean of 24 / 11 = 2.18, kept as 2.
TEST(BoxSplitter, VariancesOfTensOfMegapixelsDoNotWrap) {
    // 22 million pixels at the ends of the red axis: the red spread summed
    // over the pixels is about 4.8e9. Cut to 32 bits it would fall below
    // the green spread and green would be split instead of red.
    EXPECT_EQ(Split({{0, 0, 0, 10000000},
                     {31, 0, 0, 10000000},
                     {0, 24, 0, 1000000},
                     {31, 24, 0, 1000000}},
                    2),
              (Means{{0, 2, 0}, {31, 2, 0}}));
}

// The sort works in place and reports in `from` the old index of the entry now at each position,
// which lets a caller carry indices over to the new order.
TEST(SortPalette, OrdersByRedGreenBlueAndKeepsEqualColors) {
    // The quad's fields are blue, green, red, reserved, so the first entry is red 200, green 5,
    // blue 9. The reserved values 7 and 8 only tell the two equal colors apart.
    VELK_RGBQUAD table[5] = {{9, 5, 200, 0}, {1, 1, 1, 7}, {3, 5, 200, 0}, {1, 1, 1, 8}, {0, 0, 0, 0}};
    int from[5];
    velk::SortPalette(table, 5, from);
    // Old entries 3 and 1 are equal, yet 3 comes out first. Exchanges with other entries can
    // reverse equal colors, so callers must go by `from` and not count on a stable order.
    EXPECT_EQ(std::vector<int>(from, from + 5), (std::vector<int>{4, 3, 1, 2, 0}));
    // Both of these entries have red 200 and green 5, so blue alone decides: 3 comes before 9.
    EXPECT_EQ(table[3].rgbBlue, 3);
    EXPECT_EQ(table[4].rgbBlue, 9);
    // Two equal colors compared with each other stay where they are.
    VELK_RGBQUAD equal[2] = {{1, 1, 1, 7}, {1, 1, 1, 8}};
    velk::SortPalette(equal, 2, from);
    EXPECT_EQ(equal[0].rgbReserved, 7);
    EXPECT_EQ(from[0], 0);
}

namespace {

// A 24-bit blue-green-red bitmap of width x height filled by color(x, y).
template <class F>
void MakeDeep(Bitmap &bitmap, int width, int height, F color, int memKind = MEMKIND_GLOBAL) {
    // A fatal assertion here returns from this helper only, and the calling test goes on. The
    // blue-green-red order asked for here is what the byte offsets 3x, 3x + 1 and 3x + 2 below
    // depend on.
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), memKind, width, height, 24, ORDER_BGR, nullptr,
                                TOP_LEFT),
              STATUS_OK);
    velk::ScopedAccess access(bitmap.get());
    // The buffer has the bitmap's full line length, which can be more than 3 * width. The bytes
    // past the last pixel stay zero.
    std::vector<uint8_t> row(size_t(bitmap->BytesPerLine));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const VELK_RGBQUAD c = color(x, y);
            row[3 * x] = c.rgbBlue;
            row[3 * x + 1] = c.rgbGreen;
            row[3 * x + 2] = c.rgbRed;
        }
        ASSERT_EQ(VELK_PutBitmapRow(bitmap.get(), row.data(), y, bitmap->BytesPerLine),
                  bitmap->BytesPerLine);
    }
}

// Unpacks one row into a palette index per pixel. It handles 8, 4 and 1 bit; any other depth would
// be read as 1 bit. The leftmost pixel is in the high bits: with 4 bits pixel 0 is the upper half
// of byte 0, and with 1 bit pixel 10 is bit 5 of byte 1.
std::vector<int> Indices(BitmapDesc *desc, int y) {
    velk::ScopedAccess access(desc);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_GetBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    std::vector<int> out;
    for (int x = 0; x < desc->Width; ++x) {
        if (desc->BitsPerPixel == 8) out.push_back(row[x]);
        else if (desc->BitsPerPixel == 4) out.push_back((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
        else out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
    }
    return out;
}

// A function that returns a value cannot use a fatal gtest assertion, so a failed read is recorded
// and the test continues with whatever the vector holds.
std::vector<VELK_RGBQUAD> Colors(const BitmapDesc *desc, int count) {
    std::vector<VELK_RGBQUAD> colors(static_cast<size_t>(count));
    EXPECT_EQ(VELK_GetBitmapColors(desc, 0, count, colors.data()), STATUS_OK);
    return colors;
}

// Takes red, green, blue, the reverse of the order in which a quad's initializer lists them. The
// reserved byte is not compared.
bool Same(const VELK_RGBQUAD &a, int r, int g, int b) {
    return a.rgbRed == r && a.rgbGreen == g && a.rgbBlue == b;
}

// Initializers are blue first, so kDark is red 8, green 16, blue 24. Divided by 8 that is cell (1,
// 2, 3), the one the match table checks look up.
const VELK_RGBQUAD kGreen = {0, 255, 0, 0}, kRed = {0, 0, 255, 0}, kDark = {24, 16, 8, 0};

}  // namespace

// Three colors for a table of eight: the used entries come first in sorted order, and the
// remaining five must be written as black.
TEST(OptimizePalette, FewCellsGiveFewColorsAndAReadyMatchTable) {
    Bitmap bitmap;
    MakeDeep(bitmap, 6, 2, [](int x, int) { return x < 2 ? kRed : x < 4 ? kDark : kGreen; });
    VELK_RGBQUAD table[8];
    // The filler makes an entry that was never written visible, since the padding is expected to
    // be zero, reserved byte included.
    std::memset(table, 0x55, sizeof table);
    ColorMatchTable *match = nullptr;
    ASSERT_EQ(velk::OptimizePalette(bitmap.get(), table, 8, &match), STATUS_OK);
    ASSERT_NE(match, nullptr);
    EXPECT_TRUE(Same(table[0], 0, 255, 0));
    EXPECT_TRUE(Same(table[1], 8, 16, 24));
    EXPECT_TRUE(Same(table[2], 255, 0, 0));
    for (int i = 3; i < 8; ++i) EXPECT_TRUE(Same(table[i], 0, 0, 0) && table[i].rgbReserved == 0);
    // A match table cell holds the palette index plus one, which leaves 0 free to mean unresolved.
    // Red 255 is step 31 and sits at index 2, so its cell reads 3.
    EXPECT_EQ(match->Cells[31 << 10], 3u);
    EXPECT_EQ(match->Cells[31 << 5], 1u);
    EXPECT_EQ(match->Cells[1 << 10 | 2 << 5 | 3], 2u);
    EXPECT_EQ(match->Cells[5], 0u) << "cells never seen stay unresolved";
    // The table returned through `match` belongs to the caller, who releases it with free.
    std::free(match);

    // Color counts from 1 to 256 are accepted, and the table pointer is required. The match
    // pointer is optional, as other calls here pass null for it and succeed.
    EXPECT_EQ(velk::OptimizePalette(bitmap.get(), table, 0, nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk::OptimizePalette(bitmap.get(), table, 257, nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk::OptimizePalette(bitmap.get(), nullptr, 8, nullptr), STATUS_BAD_PARAMETER);
}

// Sixteen palette entries fit into twenty, so the colors are taken over as they are rather than
// through 5-bit cells. Green 9 shows it: its cell is 1, which widens to 8.
TEST(OptimizePalette, PaletteImageWithRoomKeepsItsColorsSorted) {
    // Entries without an initializer are zero, so the palette has 13 blacks. They sort to indices
    // 0 to 12.
    const VELK_RGBQUAD palette[16] = {{0, 0, 200, 0}, {50, 50, 50, 0}, {0, 9, 0, 0}};
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 2, 2, 4, 0, palette, TOP_LEFT),
              STATUS_OK);
    VELK_RGBQUAD table[20];
    std::memset(table, 0x55, sizeof table);
    // Any non-null value would do here. The pointer is never followed; it only shows that the call
    // itself writes null when it has no match table to give.
    ColorMatchTable *match = reinterpret_cast<ColorMatchTable *>(table);  // must be cleared
    ASSERT_EQ(velk::OptimizePalette(bitmap.get(), table, 20, &match), STATUS_OK);
    EXPECT_EQ(match, nullptr);
    // Thirteen blacks first (the unused entries), then green 9, gray 50
    // and red 200; then the black padding.
    EXPECT_TRUE(Same(table[12], 0, 0, 0));
    EXPECT_TRUE(Same(table[13], 0, 9, 0));
    EXPECT_TRUE(Same(table[14], 50, 50, 50));
    EXPECT_TRUE(Same(table[15], 200, 0, 0));
    for (int i = 16; i < 20; ++i) EXPECT_TRUE(Same(table[i], 0, 0, 0));
}

namespace {

// A 48x40 gradient with many cells.
VELK_RGBQUAD Gradient(int x, int y) {
    // In a 48x40 image blue ends at 235 and green at 234. Red reaches 255 at x + y = 85 and wraps
    // to 2 in the last pixel, (47, 39), where x + y = 86. The comparisons call this same function,
    // so they expect the wrapped value as well.
    return {uint8_t(x * 5), uint8_t(y * 6), uint8_t((x + y) * 3), 0};
}

}  // namespace

TEST(ColorResBitmap, OptimizedDitheredInPlaceKeepsTheDescription) {
    // Counted before the inner block and compared after it, once the bitmaps in it are destroyed.
    // A palette left behind by the conversion would show as a higher count.
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        // Disk storage here, where the other tests keep the default, so that an in-place
        // conversion also runs on a bitmap not held in global memory.
        MakeDeep(bitmap, 48, 40, Gradient, MEMKIND_DISK);
        bitmap->XResolution = 200;
        bitmap->OriginalFormat = 3;
        // These values and the ones around them have no effect on the colors. They are set so that
        // the checks below can tell that the description was carried over and not reset to
        // defaults.
        bitmap->DisplayRect = {5, 6, 7, 8};
        bitmap->Flags |= DISPLAY_RECT;
        bitmap->DisplayOffsetX = 2;
        ProgressRecorder progress;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), bitmap.get(), 8,
                                      COLORRES_OPTIMIZED | COLORRES_METHOD(DITHER_FLOYD_STEINBERG),
                                      nullptr, 0, nullptr, nullptr),
                  STATUS_OK);
        EXPECT_EQ(progress.seen.front(), 0);
        EXPECT_EQ(progress.seen.back(), 100);
        // Forty rows give 41 reports, the first being 0 and the last 100.
        EXPECT_EQ(progress.seen.size(), 41u);
        EXPECT_EQ(bitmap->BitsPerPixel, 8);
        EXPECT_TRUE(bitmap->Flags & OPTIMIZED_PALETTE);
        EXPECT_TRUE(bitmap->Flags & PALETTE_INDICES);
        EXPECT_TRUE(bitmap->Flags & DISPLAY_RECT);
        EXPECT_EQ(bitmap->XResolution, 200);
        EXPECT_EQ(bitmap->OriginalFormat, 3);
        EXPECT_EQ(bitmap->DisplayRect.right, 7);
        EXPECT_EQ(bitmap->DisplayOffsetX, 2);
        EXPECT_EQ(bitmap->ViewPerspective, TOP_LEFT);
        EXPECT_EQ(velk_palette_size(bitmap->PaletteHandle), 256);
        // Every pixel is near its source color.
        const std::vector<VELK_RGBQUAD> colors = Colors(bitmap.get(), 256);
        double error = 0;
        for (int y = 0; y < 40; ++y) {
            std::vector<int> row = Indices(bitmap.get(), y);
            for (int x = 0; x < 48; ++x) {
                const VELK_RGBQUAD want = Gradient(x, y), got = colors[size_t(row[x])];
                error += std::abs(want.rgbRed - got.rgbRed) + std::abs(want.rgbGreen - got.rgbGreen) +
                         std::abs(want.rgbBlue - got.rgbBlue);
            }
        }
        // The sum runs over 48 * 40 * 3 = 5760 channel values, so the limit is an average of 6
        // steps out of 255 per channel. Diffusion moves single pixels away from their color, so
        // only the average is bounded.
        EXPECT_LT(error / (48 * 40 * 3), 6.0);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
}

TEST(ColorResBitmap, ADeeperTargetThatHoldsEveryColorIsConvertedNotDithered) {
    // Ordered dithering would push some of these grays onto the other one.
    const VELK_RGBQUAD two[2] = {{100, 100, 100, 0}, {110, 110, 110, 0}};
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 16, 2, 1, 0, two, TOP_LEFT),
              STATUS_OK);
    {
        velk::ScopedAccess access(bitmap.get());
        // Pixels 0 to 3 and 12 to 15 are index 0 (gray 100), and pixels 4 to 11 are index 1 (gray
        // 110). The sixteen pixels fill two bytes; the other two pad the row to four.
        const uint8_t row[4] = {0x0F, 0xF0};
        VELK_PutBitmapRow(bitmap.get(), row, 0, 4);
        VELK_PutBitmapRow(bitmap.get(), row, 1, 4);
    }
    Bitmap out;
    ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 4, COLORRES_METHOD(DITHER_ORDERED),
                                  nullptr, 0, nullptr, nullptr),
              STATUS_OK);
    // The check goes through the colors and not the indices, so the two grays may sit anywhere in
    // the new palette.
    const std::vector<VELK_RGBQUAD> colors = Colors(out.get(), 16);
    for (int y = 0; y < 2; ++y) {
        std::vector<int> row = Indices(out.get(), y);
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(colors[size_t(row[x])].rgbRed, x >= 4 && x < 12 ? 110 : 100) << x;
    }
    EXPECT_EQ(bitmap->BitsPerPixel, 1) << "the source stays";
}

TEST(ColorResBitmap, ReservedSystemColorsAndCallerEntries) {
    Bitmap bitmap;
    MakeDeep(bitmap, 48, 40, Gradient);
    {
        // A screen without a palette places nothing: all 16 are optimized.
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 4, COLORRES_KEEP_RESERVED, nullptr,
                                      0, nullptr, nullptr),
                  STATUS_OK);
        EXPECT_FALSE(Same(Colors(out.get(), 16)[15], 255, 255, 255));
    }
    {
        // With a palette screen in place, the same option now reserves entries. The twenty system
        // colors are divided between the two ends of a 256-entry palette, 0 to 9 and 246 to 255,
        // and the entries checked below come from both ends.
        ScreenScope screen(8, true, 20);
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 8, COLORRES_KEEP_RESERVED, nullptr,
                                      0, nullptr, nullptr),
                  STATUS_OK);
        const std::vector<VELK_RGBQUAD> colors = Colors(out.get(), 256);
        EXPECT_TRUE(Same(colors[1], 128, 0, 0));      // system entry 1
        EXPECT_TRUE(Same(colors[9], 166, 202, 240));  // system entry 9
        EXPECT_TRUE(Same(colors[246], 255, 251, 240));
        EXPECT_TRUE(Same(colors[255], 255, 255, 255));
    }
    {
        // Entry 0 is kept but never chosen (reserved bit 0), entry 1 is a
        // fixed candidate, the rest are free slots for the optimizer.
        std::vector<VELK_RGBQUAD> caller(16, VELK_RGBQUAD{0, 0, 0, 2});
        // The reserved byte gives each caller entry its role: 1 keeps it out of matching, 0 makes
        // it a fixed candidate, and the 2 set on the others marks a slot to fill.
        caller[0] = {0, 0, 0, 1};
        caller[1] = {255, 255, 255, 0};
        Bitmap black;
        // The left half is exactly the color of entry 0. Matching by color alone would choose that
        // entry, so the loop below fails if its exclusion is ignored.
        MakeDeep(black, 8, 8, [](int x, int) { return x < 4 ? VELK_RGBQUAD{} : VELK_RGBQUAD{255, 255, 255, 0}; });
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(black.get(), out.get(), 4, COLORRES_METHOD(DITHER_NONE),
                                      caller.data(), 16, nullptr, nullptr),
                  STATUS_OK);
        const std::vector<VELK_RGBQUAD> colors = Colors(out.get(), 16);
        EXPECT_TRUE(Same(colors[0], 0, 0, 0));
        EXPECT_TRUE(Same(colors[1], 255, 255, 255));
        for (int y = 0; y < 8; ++y)
            for (int index : Indices(out.get(), y)) EXPECT_NE(index, 0);
    }
}

TEST(ColorResBitmap, FixedCallerAndUserTableOptions) {
    Bitmap bitmap;
    // Red stays at 200 and green at 10 while blue rises from 0 to 210, so pixel 0 is (200, 10, 0)
    // in red, green, blue.
    MakeDeep(bitmap, 8, 2, [](int x, int) { return VELK_RGBQUAD{uint8_t(x * 30), 10, 200, 0}; });
    {
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 4,
                                      COLORRES_FIXED | COLORRES_METHOD(DITHER_NONE), nullptr, 0,
                                      nullptr, nullptr),
                  STATUS_OK);
        EXPECT_TRUE(out->Flags & FIXED_PALETTE);
        EXPECT_EQ(velk_palette_size(out->FixedPaletteHandle), 16);
        EXPECT_EQ(Indices(out.get(), 0)[0], 9) << "(200, 10, 0) by bit arithmetic";
    }
    const VELK_RGBQUAD mine[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}};
    {
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 4, COLORRES_CALLER, mine, 3,
                                      nullptr, nullptr),
                  STATUS_OK);
        EXPECT_EQ(velk_palette_size(out->PaletteHandle), 3);
        EXPECT_FALSE(out->Flags & OPTIMIZED_PALETTE);
        // Pixel 0 is nearest to pure red at index 2: the squared distance is 55 * 55 + 10 * 10 =
        // 3125, against 40100 to black.
        EXPECT_EQ(Indices(out.get(), 0)[0], 2);
    }
    {
        // The user table decides, whatever the nearest color is.
        ColorMatchTable *table = VELK_CreateUserMatchTable(mine, 3);
        ASSERT_NE(table, nullptr);
        // Cells hold the index plus one here too: the black cell gives 1 and the white cell,
        // 32767, gives 2.
        EXPECT_EQ(table->Cells[0], 1u);
        EXPECT_EQ(table->Cells[32767], 2u);
        // Every cell now names index 1, white. Red is the nearest color for all eight pixels, so a
        // row of ones can only come from the table.
        for (uint32_t &cell : table->Cells) cell = 2;
        // Setting a table returns the one set before, which is null here.
        EXPECT_EQ(VELK_SetUserMatchTable(table), nullptr);
        Bitmap out;
        ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 4,
                                      COLORRES_USER_TABLE | COLORRES_METHOD(DITHER_NONE), mine, 3,
                                      nullptr, nullptr),
                  STATUS_OK);
        EXPECT_EQ(Indices(out.get(), 1), std::vector<int>(8, 1));
        // The conversion uses the table without taking it over. The caller still owns it and has
        // to free it through the call below, which also takes it out of use.
        EXPECT_EQ(table->Cells[100], 2u) << "kept, not freed";
        EXPECT_EQ(VELK_FreeUserMatchTable(table), STATUS_OK);
        EXPECT_EQ(VELK_SetUserMatchTable(nullptr), nullptr) << "freeing unsets it";
    }
    EXPECT_EQ(VELK_CreateUserMatchTable(mine, 257), nullptr);
    EXPECT_EQ(VELK_CreateUserMatchTable(mine, 0), nullptr);
    EXPECT_EQ(VELK_CreateUserMatchTable(nullptr, 3), nullptr);
}

TEST(ColorResBitmap, DeepTargetsTakeTheOrderOption) {
    Bitmap bitmap;
    MakeDeep(bitmap, 2, 1, [](int x, int) { return VELK_RGBQUAD{1, 2, 3, 0}; });
    Bitmap out;
    ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 32, 0, nullptr, 0, nullptr, nullptr),
              STATUS_OK);
    // Without an order option a 32-bit result is red first, so the source color with blue 1, green
    // 2, red 3 is stored as 3, 2, 1 and a zero fourth byte.
    EXPECT_EQ(out->Order, ORDER_RGB);
    velk::ScopedAccess access(out.get());
    uint8_t row[8];
    VELK_GetBitmapRow(out.get(), row, 0, 8);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{3, 2, 1, 0}));
    Bitmap bgr;
    ASSERT_EQ(VELK_ColorResBitmap(bitmap.get(), bgr.get(), 16, COLORRES_DEEP_BGR, nullptr, 0,
                                  nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(bgr->Order, ORDER_BGR);
}

TEST(ColorResBitmap, RefusesBadArgumentsWithTheSourceUnchanged) {
    Bitmap bitmap;
    MakeDeep(bitmap, 4, 4, Gradient);
    const VELK_RGBQUAD palette[2] = {};
    // One refused combination per row: depths 2, 33 and 0, option values that are not accepted, an
    // optimizer option on a 24-bit target, the caller's palette option without a palette, a method
    // number out of range and a negative color count.
    struct Case {
        int depth;
        uint32_t options;
        const VELK_RGBQUAD *palette;
        int colors;
    };
    const Case cases[] = {
        {2, 0, nullptr, 0},  {8, 4, nullptr, 0},  {8, 32, nullptr, 0},  {8, 3, nullptr, 0},
        {24, 2, nullptr, 0}, {8, 16, nullptr, 0}, {8, 48, nullptr, 0},  {8, COLORRES_METHOD(8), nullptr, 0},
        {8, 0, palette, -1}, {33, 0, nullptr, 0}, {0, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), bitmap.get(), c.depth, c.options, c.palette,
                                      c.colors, nullptr, nullptr),
                  STATUS_BAD_PARAMETER)
            << c.depth << " bits, options " << c.options;
        // The bitmap is its own destination, so a refusal that came after the conversion had begun
        // would show as a changed depth.
        EXPECT_EQ(bitmap->BitsPerPixel, 24);
    }
    // Described but never given storage. The two entry points answer differently: the first call,
    // which also has neither destination nor callback, reports a bad parameter, while the in-place
    // one names the missing allocation.
    BitmapDesc bare;
    VELK_InitBitmap(&bare, 4, 4, 24);
    EXPECT_EQ(VELK_ColorResBitmap(&bare, nullptr, 8, 0, nullptr, 0, nullptr, nullptr),
              STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ColorResolution(&bare, 8, 0, nullptr, nullptr), STATUS_BITMAP_NOT_ALLOCATED);
}

namespace {

// Counts the rows delivered and can end the conversion at a chosen one. The default stop_after of
// -1 never matches, since the count starts at 1 on the first call. The callback expects single
// rows of 4-bit pixels, so it suits only conversions to 4 bits.
struct RowCounter {
    int rows = 0, stop_after = -1, answer = 0;
    static int Callback(BitmapDesc *desc, uint8_t *, int count, void *user) {
        auto *self = static_cast<RowCounter *>(user);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(desc->BitsPerPixel, 4);
        // Returning 1 asks for the next row; another value stops the conversion and becomes its
        // result. With {0, 7, 3} rows 1 to 6 return 1 and row 7 returns 3.
        return ++self->rows == self->stop_after ? self->answer : 1;
    }
};

}  // namespace

TEST(ColorResBitmap, StopsLeaveTheSourceWholeAndFreeTheResult) {
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        MakeDeep(bitmap, 48, 40, Gradient);
        // An in-place conversion that went through would leave the bitmap with other storage. The
        // same pointer and depth afterwards mean the source was never replaced.
        const void *storage = bitmap->Storage;
        RowCounter counter{0, 7, 3};
        EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), bitmap.get(), 4, 0, nullptr, 0,
                                      RowCounter::Callback, &counter),
                  3);
        // Exactly seven calls: no row is delivered after the one that stopped the conversion.
        EXPECT_EQ(counter.rows, 7);
        EXPECT_EQ(bitmap->Storage, storage);
        EXPECT_EQ(bitmap->BitsPerPixel, 24);
        {
            // The same stop, this time from the progress callback, whose value -77 is returned.
            // The inner block ends the recorder's life before the next conversion, which has to
            // run through.
            ProgressRecorder stop(5, -77);
            EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), bitmap.get(), 4, 0, nullptr, 0, nullptr,
                                          nullptr),
                      -77);
        }
        EXPECT_EQ(bitmap->Storage, storage);
        EXPECT_EQ(bitmap->BitsPerPixel, 24);
        EXPECT_FALSE(bitmap->Flags & OPTIMIZED_PALETTE);
        // With no destination the rows only reach the callback.
        RowCounter all;
        // A null destination is accepted when a callback is given. All 40 rows are delivered and
        // the source keeps its storage.
        EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), nullptr, 4, 0, nullptr, 0,
                                      RowCounter::Callback, &all),
                  STATUS_OK);
        EXPECT_EQ(all.rows, 40);
        EXPECT_EQ(bitmap->Storage, storage);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
}

TEST(ColorResolution, OwnColorsAndOwnMethod) {
    std::vector<VELK_RGBQUAD> palette(256);
    // The casts wrap from entry 16 on, but the first 16 entries stay distinct. Entry 3 is blue 48,
    // green 207, red 24, which is cell (3, 25, 6) in red, green, blue; each step of i moves red by
    // one cell and the other two by two.
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8), 0};
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 16, 1, 8, 0, palette.data(),
                                TOP_LEFT),
              STATUS_OK);
    ASSERT_TRUE(bitmap->Flags & PALETTE_INDICES);
    {
        velk::ScopedAccess access(bitmap.get());
        uint8_t row[16];
        // Indices run downwards from 15 to 0, so that neither an unwritten row nor one numbered by
        // position could pass.
        for (int x = 0; x < 16; ++x) row[x] = uint8_t(15 - x);
        VELK_PutBitmapRow(bitmap.get(), row, 0, 16);
    }
    // Option 16 takes the first 16 real colors, each in a cell of its own,
    // so each of these pixels finds its own color again.
    bitmap->DitheringMethod = DITHER_NONE;
    // This entry point takes neither a palette nor a method. The colors come from the bitmap's own
    // palette and the method from its DitheringMethod field, which is why setting the field to 99
    // below makes the call fail.
    ASSERT_EQ(VELK_ColorResolution(bitmap.get(), 4, COLORRES_CALLER, nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(bitmap->BitsPerPixel, 4);
    std::vector<int> want;
    for (int x = 0; x < 16; ++x) want.push_back(15 - x);
    EXPECT_EQ(Indices(bitmap.get(), 0), want);
    bitmap->DitheringMethod = 99;
    EXPECT_EQ(VELK_ColorResolution(bitmap.get(), 1, 0, nullptr, nullptr), STATUS_BAD_PARAMETER);
}

TEST(OptimizeBitmap, BuildsTheDestinationWithProgressFromThirty) {
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        MakeDeep(bitmap, 48, 7, Gradient);
        bitmap->XResolution = 600;
        Bitmap out;
        ProgressRecorder progress;
        ASSERT_EQ(VELK_OptimizeBitmap(bitmap.get(), out.get(), DITHER_JARVIS, 12), STATUS_OK);
        // Building the palette accounts for the first 30 percent, and the rows share the other 70.
        // Seven rows give 70 / 7 = 10 each, which is why the image is 7 high.
        EXPECT_EQ(progress.seen, (std::vector<int>{0, 30, 40, 50, 60, 70, 80, 90, 100}));
        // Twelve colors need more than 1 bit, and 4 bits are the next depth used. The palette
        // still has 12 entries, so indices 12 to 15 must not occur.
        EXPECT_EQ(out->BitsPerPixel, 4);
        EXPECT_EQ(out->Order, ORDER_BGR);
        EXPECT_EQ(out->XResolution, 150) << "the default, not the source's";
        EXPECT_TRUE(out->Flags & OPTIMIZED_PALETTE);
        EXPECT_EQ(velk_palette_size(out->PaletteHandle), 12);
        for (int y = 0; y < 7; ++y)
            for (int index : Indices(out.get(), y)) EXPECT_LT(index, 12);
        EXPECT_EQ(bitmap->BitsPerPixel, 24);

        // The range is 1 to 256 as for OptimizePalette, but a count outside it is answered here
        // with a different status.
        EXPECT_EQ(VELK_OptimizeBitmap(bitmap.get(), out.get(), DITHER_NONE, 0), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(VELK_OptimizeBitmap(bitmap.get(), out.get(), DITHER_NONE, 257),
                  STATUS_NOT_SUPPORTED);
        EXPECT_EQ(VELK_OptimizeBitmap(bitmap.get(), out.get(), -1, 4), STATUS_BAD_PARAMETER);
        Bitmap stopped;
        // The recorder's stop value 9 comes back as the result, and the destination is left
        // without storage, so there is nothing for the caller to free.
        ProgressRecorder stop(3, 9);
        EXPECT_EQ(VELK_OptimizeBitmap(bitmap.get(), stopped.get(), DITHER_NONE, 2), 9);
        EXPECT_FALSE(stopped->Flags & ALLOCATED);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
}

TEST(OptimizePalette, AnImageOfAtMostNCellsGetsEveryCellsColor) {
    // One color covers all but four pixels; the others sit one step away
    // from it or from each other. Each cell becomes its own color, widened
    // from its 5-bit step, in either quality; the best quality keeps the
    // pixels' own colors.
    const VELK_RGBQUAD colors[5] = {{96, 80, 64, 0}, {96, 88, 64, 0}, {104, 88, 64, 0},
                                    {200, 10, 250, 0}, {203, 13, 255, 0}};
    Bitmap bitmap;
    // The first four pixels of row 0 take colors 1 to 4, and the other 396 take color 0. Each rare
    // color is thus one pixel that the splitter still has to set apart.
    MakeDeep(bitmap, 40, 10, [&](int x, int y) { return y == 0 && x < 4 ? colors[x + 1] : colors[0]; });
    for (velk::PaletteQuality quality : {velk::PaletteQuality::kStandard, velk::PaletteQuality::kBest}) {
        const bool best = quality == velk::PaletteQuality::kBest;
        VELK_RGBQUAD table[8];
        ASSERT_EQ(velk::OptimizePalette(bitmap.get(), table, 8, nullptr, quality), STATUS_OK);
        std::vector<VELK_RGBQUAD> expected;
        for (const VELK_RGBQUAD &c : colors) {
            // Dropping three bits gives the cell and Widen5 brings it back to 8 bits. Blue 200 and
            // 203 both fall into step 25, green 10 and 13 into 1, and red 250 and 255 into 31, so
            // the last two colors are one cell and four entries are expected.
            auto widen = [](int v) { return uint8_t(velk::Widen5(v >> 3)); };
            const VELK_RGBQUAD w = {widen(c.rgbBlue), widen(c.rgbGreen), widen(c.rgbRed), 0};
            bool seen = false;  // the last two share a cell
            for (const VELK_RGBQUAD &e : expected) seen = seen || std::memcmp(&e, &w, 4) == 0;
            if (!seen) expected.push_back(w);
        }
        // The shared cell gets the mean of its two pixels, rounded up at the half: blue 201.5 to
        // 202, green 11.5 to 12 and red 252.5 to 253.
        if (best) expected = {colors[0], colors[1], colors[2], {202, 12, 253, 0}};
        // The optimizer returns its table sorted, so the expected colors go through the same sort
        // before they are compared by position.
        velk::SortPalette(expected.data(), int(expected.size()), nullptr);
        for (size_t i = 0; i < 8; ++i) {
            const VELK_RGBQUAD want = i < expected.size() ? expected[i] : VELK_RGBQUAD{0, 0, 0, 0};
            EXPECT_TRUE(Same(table[i], want.rgbRed, want.rgbGreen, want.rgbBlue))
                << (best ? "best " : "standard ") << i << ": " << int(table[i].rgbRed) << ","
                << int(table[i].rgbGreen) << "," << int(table[i].rgbBlue);
        }
    }
}

TEST(OptimizePalette, TheBestQualityResolvesEveryCellOfItsMatchTable) {
    Bitmap bitmap;
    MakeDeep(bitmap, 6, 2, [](int x, int) { return x < 2 ? kRed : x < 4 ? kDark : kGreen; });
    VELK_RGBQUAD table[8];
    ColorMatchTable *match = nullptr;
    ASSERT_EQ(velk::OptimizePalette(bitmap.get(), table, 8, &match, velk::PaletteQuality::kBest),
              STATUS_OK);
    ASSERT_NE(match, nullptr);
    EXPECT_TRUE(Same(table[1], 8, 16, 24)) << "the pixels' own color, not its widened cell";
    // Every cell names the nearest of the three colors.
    EXPECT_EQ(match->Cells[31 << 10], 3u);
    EXPECT_EQ(match->Cells[31 << 5], 1u);
    // No pixel falls into this cell. It is resolved all the same, to red, which is nearest.
    EXPECT_EQ(match->Cells[28 << 10 | 2 << 5 | 1], 3u);
    EXPECT_EQ(match->Cells[1 << 10 | 2 << 5 | 3], 2u);
    // The standard quality leaves this cell at 0 for the same image. Here it names the dark color,
    // index 1.
    EXPECT_EQ(match->Cells[5], 2u);
    // Middle gray widens to 132 per channel. Its squared distance is 40496 to the dark color and
    // 49977 to pure red or pure green, so the dark one wins.
    EXPECT_EQ(match->Cells[16 << 10 | 16 << 5 | 16], 2u);
    std::free(match);
}

namespace {

// Squared error of a reduced image against its 24-bit source.
double SquaredError(BitmapDesc *source, BitmapDesc *reduced) {
    // Takes as many colors as the depth can index, so that any index read from a row stays inside
    // the vector.
    const std::vector<VELK_RGBQUAD> palette = Colors(reduced, 1 << reduced->BitsPerPixel);
    velk::ScopedAccess access(source);
    std::vector<uint8_t> row(size_t(source->BytesPerLine));
    double sum = 0;
    for (int y = 0; y < source->Height; ++y) {
        VELK_GetBitmapRow(source, row.data(), y, source->BytesPerLine);
        const std::vector<int> indices = Indices(reduced, y);
        for (int x = 0; x < source->Width; ++x) {
            const VELK_RGBQUAD &c = palette[size_t(indices[size_t(x)])];
            const double db = row[3 * x] - c.rgbBlue, dg = row[3 * x + 1] - c.rgbGreen,
                         dr = row[3 * x + 2] - c.rgbRed;
            sum += db * db + dg * dg + dr * dr;
        }
    }
    return sum;
}

}  // namespace

// Both results are measured against the same source, and equal errors pass. Leaving out diffusion
// for the noise, three images run 6 combinations and one runs 3, which makes 21 comparisons.
TEST(OptimizeBitmap, TheBestPaletteIsNeverWorseThanTheStandardOne) {
    struct Image {
        const char *name;
        VELK_RGBQUAD (*color)(int x, int y);
        // Error diffusion is compared too, except on uniform noise: there
        // the refined colors move towards the middle of the color cube,
        // which lowers the plain error but leaves diffusion less room at
        // the edges of the gamut.
        bool dithered;
    };
    const Image images[] = {
        {"gradient", Gradient, true},
        {"noise",
         [](int x, int y) {
             // A multiplicative hash of the position scatters the colors but gives the same image
             // on each run, so the comparison is repeatable.
             const uint32_t h = uint32_t(x * 7919 + y * 104729) * 2654435761u;
             return VELK_RGBQUAD{uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24), 0};
         },
         false},
        {"bands and a ramp",
         [](int x, int y) {
             // A third of the image, 16 of 48 columns, is one flat color. The ramp beside it has
             // to share the remaining entries.
             return x < 16 ? VELK_RGBQUAD{200, 30, 30, 0}
                           : VELK_RGBQUAD{uint8_t(x * 4), uint8_t(x * 4), uint8_t(y * 5), 0};
         },
         true},
        {"soft skin tones",
         [](int x, int y) {
             return VELK_RGBQUAD{uint8_t(120 + x / 4), uint8_t(150 + y / 3), uint8_t(200 + (x + y) / 6), 0};
         },
         true},
    };
    for (const Image &image : images)
        for (int colors : {4, 16, 64})
            for (int method : {DITHER_NONE, DITHER_FLOYD_STEINBERG}) {
                if (method != DITHER_NONE && !image.dithered) continue;
                Bitmap source, standard, best;
                MakeDeep(source, 48, 40, image.color);
                ASSERT_EQ(VELK_OptimizeBitmap(source.get(), standard.get(), method, colors), STATUS_OK);
                ASSERT_EQ(VELK_OptimizeBitmap(source.get(), best.get(), method | COLORRES_BEST_PALETTE,
                                              colors),
                          STATUS_OK);
                EXPECT_LE(SquaredError(source.get(), best.get()),
                          SquaredError(source.get(), standard.get()))
                    << image.name << ", " << colors << " colors, method " << method;
            }
}

TEST(ColorResBitmap, TheBestPaletteOnlyWithTheOptimizedOptions) {
    Bitmap bitmap;
    MakeDeep(bitmap, 48, 40, Gradient);
    const uint32_t best = COLORRES_BEST_PALETTE | COLORRES_METHOD(DITHER_FLOYD_STEINBERG);
    // Each of these options leaves colors for the optimizer to choose, so the quality flag is
    // accepted and the result is marked as having an optimized palette.
    for (uint32_t option : {0u, 2u, 8u, 10u}) {
        Bitmap out;
        EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 8, option | best, nullptr, 0, nullptr,
                                      nullptr),
                  STATUS_OK)
            << option;
        EXPECT_TRUE(out->Flags & OPTIMIZED_PALETTE);
    }
    // A palette pointer is supplied, so a null one cannot be the cause of the refusals below.
    const VELK_RGBQUAD palette[256] = {};
    for (uint32_t option : {uint32_t(COLORRES_FIXED), uint32_t(COLORRES_CALLER)}) {
        Bitmap out;
        EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), out.get(), 8, option | best, palette, 0, nullptr,
                                      nullptr),
                  STATUS_BAD_PARAMETER)
            << option;
    }
    Bitmap deep;
    // A 24-bit result has no palette to improve, so the flag is refused there too rather than
    // ignored.
    EXPECT_EQ(VELK_ColorResBitmap(bitmap.get(), deep.get(), 24, COLORRES_BEST_PALETTE, nullptr, 0,
                                  nullptr, nullptr),
              STATUS_BAD_PARAMETER);
    EXPECT_EQ(bitmap->BitsPerPixel, 24);
}
