// Palettes: fixed tables for callers, a bitmap's colors, the gray-ramp
// test, the paint palette rule and the screen and paint palette objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tables/fixed_tables.h"
#include "color/palettes.h"
#include "core/core.h"
#include "display/paint_palette.h"
#include "screen_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::Bitmap;
using velk_test::ScreenScope;
using velk::DISPLAY_DITHERED_PAINT;
using velk::DISPLAY_FIXED_ON_PALETTE_DEVICE;

namespace {

// Sizes the vector from the palette itself, so callers can compare the entry count as well as the
// colors.
std::vector<VELK_PALETTEENTRY> Entries(VELK_HPALETTE palette) {
    std::vector<VELK_PALETTEENTRY> entries(size_t(velk_palette_size(palette)));
    velk_palette_get_entries(palette, 0, int(entries.size()), entries.data());
    return entries;
}

// True only if the palette has exactly count entries, each with the table's color and zero flags.
// The size is checked first so that the loop cannot run past the entries. The table's reserved
// bytes are not compared.
bool EqualsTable(VELK_HPALETTE palette, const VELK_RGBQUAD *table, int count) {
    std::vector<VELK_PALETTEENTRY> entries = Entries(palette);
    if (int(entries.size()) != count) return false;
    for (int i = 0; i < count; ++i)
        if (entries[i].peRed != table[i].rgbRed || entries[i].peGreen != table[i].rgbGreen ||
            entries[i].peBlue != table[i].rgbBlue || entries[i].peFlags != 0)
            return false;
    return true;
}

// Keeps the display mode word of the test from leaking into others.
struct DisplayModeScope {
    uint32_t saved = velk::DisplayMode;
    // Assigns the variable directly, so a test can also change it again midway; the destructor
    // still restores the value saved at the start.
    explicit DisplayModeScope(uint32_t mode) { velk::DisplayMode = mode; }
    ~DisplayModeScope() { velk::DisplayMode = saved; }
};

}  // namespace

TEST(FixedPalette, FillsOnlyTheEntriesOfItsDepth) {
    VELK_RGBQUAD table[256];
    // Fills the table with a marker byte, so that any entry the call writes can be told from one
    // it leaves alone.
    std::memset(table, 0x77, sizeof table);
    ASSERT_EQ(VELK_GetFixedPalette(table, 1), STATUS_OK);
    // Two entries of four bytes each; the 64 and 1024 bytes compared further down are 16 and 256
    // entries.
    EXPECT_EQ(std::memcmp(table, velk::FixedPalette2, 8), 0);
    EXPECT_EQ(table[2].rgbRed, 0x77) << "entries past the palette untouched";
    ASSERT_EQ(VELK_GetFixedPalette(table, 4), STATUS_OK);
    EXPECT_EQ(std::memcmp(table, velk::FixedPalette16, 64), 0);
    EXPECT_EQ(table[16].rgbRed, 0x77);
    // Depth 0 asks for a full gray ramp of 256 entries rather than one of the fixed color tables.
    ASSERT_EQ(VELK_GetFixedPalette(table, 0), STATUS_OK);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(table[i].rgbRed == i && table[i].rgbGreen == i && table[i].rgbBlue == i &&
                    table[i].rgbReserved == 0);
    ASSERT_EQ(VELK_GetFixedPalette(table, 8), STATUS_OK);
    EXPECT_EQ(std::memcmp(table, velk::FixedPalette256, 1024), 0);
    for (int bad : {2, 16, 24, -1}) {
        // The marker is set again for each refused depth, to show that a failing call leaves the
        // caller's table as it was.
        std::memset(table, 0x77, sizeof table);
        EXPECT_EQ(VELK_GetFixedPalette(table, bad), STATUS_BAD_PARAMETER);
        EXPECT_EQ(table[0].rgbRed, 0x77);
    }
}

TEST(BitmapColors, PutMovesThePaletteBetweenFixedGrayAndCustom) {
    // Counted before the bitmap exists and compared after the inner block has destroyed it. Any
    // palette object left behind by a replacement would raise the final count.
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        // Starts with 256 equal colors that match no fixed or gray palette, so the first write
        // really has to change the kind.
        std::vector<VELK_RGBQUAD> start(256, VELK_RGBQUAD{1, 2, 3, 0});
        ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 2, 2, 8, 0, start.data(),
                                    TOP_LEFT),
                  STATUS_OK);
        // The whole fixed palette written: it moves to FixedPaletteHandle.
        ASSERT_EQ(VELK_PutBitmapColors(bitmap.get(), 0, 256, velk::FixedPalette256), STATUS_OK);
        EXPECT_TRUE(bitmap->Flags & FIXED_PALETTE);
        EXPECT_FALSE(bitmap->Flags & CUSTOM_PALETTE);
        // Only one of the two handles is in use at a time; the other must be null after each move.
        EXPECT_EQ(bitmap->PaletteHandle, nullptr);
        EXPECT_TRUE(EqualsTable(bitmap->FixedPaletteHandle, velk::FixedPalette256, 256));
        EXPECT_TRUE(bitmap->Flags & PALETTE_INDICES);
        EXPECT_EQ(bitmap->Palette[200].rgbBlue, 200) << "identity index table";

        // One color off: custom, in PaletteHandle; reserved bytes dropped.
        const VELK_RGBQUAD odd = {9, 9, 9, 0xAA};
        ASSERT_EQ(VELK_PutBitmapColors(bitmap.get(), 17, 1, &odd), STATUS_OK);
        EXPECT_FALSE(bitmap->Flags & FIXED_PALETTE);
        EXPECT_TRUE(bitmap->Flags & CUSTOM_PALETTE);
        EXPECT_EQ(bitmap->FixedPaletteHandle, nullptr);
        VELK_RGBQUAD back[2];
        // Reads the changed entry 17 together with its neighbor 16, which must still hold the
        // fixed color.
        ASSERT_EQ(VELK_GetBitmapColors(bitmap.get(), 16, 2, back), STATUS_OK);
        EXPECT_EQ(std::memcmp(&back[0], &velk::FixedPalette256[16], 4), 0);
        EXPECT_EQ(back[1].rgbRed, 9);
        EXPECT_EQ(back[1].rgbReserved, 0);

        // A rising gray ramp whose green differs: gray.
        VELK_RGBQUAD ramp[256];
        // Red and blue rise from 0 to 255 while green falls from 255 to 0, so the palette counts
        // as gray only because green is ignored.
        for (int i = 0; i < 256; ++i) ramp[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i), 0};
        ASSERT_EQ(VELK_PutBitmapColors(bitmap.get(), 0, 256, ramp), STATUS_OK);
        EXPECT_TRUE(bitmap->Flags & GRAY_PALETTE);
        EXPECT_FALSE(bitmap->Flags & CUSTOM_PALETTE);
        EXPECT_EQ(velk::IsGrayPalette(bitmap.get()), velk::kRisingGray);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes) << "replaced objects are deleted";
}

TEST(BitmapColors, OneBitBlackWhiteIsFixedAndWhiteBlackIsNot) {
    Bitmap bitmap;
    // A null color table gives the bitmap the fixed palette, so the white and black pair written
    // next has to replace it.
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 8, 1, 1, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    const VELK_RGBQUAD white_black[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(VELK_PutBitmapColors(bitmap.get(), 0, 2, white_black), STATUS_OK);
    EXPECT_FALSE(bitmap->Flags & FIXED_PALETTE);
    // The falling ramp is recognized as such, yet only a rising one earns the gray flag.
    EXPECT_EQ(velk::IsGrayPalette(bitmap.get()), velk::kFallingGray);
    EXPECT_TRUE(bitmap->Flags & CUSTOM_PALETTE) << "a falling ramp is no gray palette";
    ASSERT_EQ(VELK_PutBitmapColors(bitmap.get(), 0, 2, velk::FixedPalette2), STATUS_OK);
    EXPECT_TRUE(bitmap->Flags & FIXED_PALETTE);
}

TEST(BitmapColors, RefusesRangesOutsideTheColors) {
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 2, 2, 4, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    // Twenty entries cover the 17 of the largest count tried in the loop, which is one more than
    // the bitmap has.
    VELK_RGBQUAD table[20] = {};
    struct Case {
        int first, count;
    };
    // The bitmap has 16 colors. The cases are a negative start, a range ending at 15 + 2 = 17, a
    // count of 17 from 0, and a negative count.
    for (Case c : {Case{-1, 2}, Case{15, 2}, Case{0, 17}, Case{3, -1}}) {
        EXPECT_EQ(VELK_GetBitmapColors(bitmap.get(), c.first, c.count, table),
                  STATUS_BAD_PARAMETER);
        EXPECT_EQ(VELK_PutBitmapColors(bitmap.get(), c.first, c.count, table),
                  STATUS_BAD_PARAMETER);
    }
    EXPECT_TRUE(bitmap->Flags & FIXED_PALETTE) << "unchanged";
    EXPECT_EQ(VELK_GetBitmapColors(bitmap.get(), 0, 16, nullptr), STATUS_BAD_PARAMETER);
    bitmap->ColorCount = 5000;  // a record a caller damaged
    // A count of 300 fits the altered ColorCount but exceeds the 256 colors a palette can have.
    // The refusal has to come before the colors are read, as the table holds only 20.
    EXPECT_EQ(VELK_PutBitmapColors(bitmap.get(), 0, 300, table), STATUS_BAD_PARAMETER);
    // The true count is put back before the bitmap goes out of scope.
    bitmap->ColorCount = 16;

    Bitmap deep;
    ASSERT_EQ(VELK_CreateBitmap(deep.get(), MEMKIND_GLOBAL, 2, 2, 24, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    // A 24-bit bitmap has no colors to address, so even a count of zero is refused.
    EXPECT_EQ(VELK_GetBitmapColors(deep.get(), 0, 0, table), STATUS_BAD_PARAMETER);
    BitmapDesc bare;
    // This record is only described, with no pixels allocated, and so gets the same answer as a
    // null bitmap.
    VELK_InitBitmap(&bare, 2, 2, 8);
    EXPECT_EQ(VELK_GetBitmapColors(&bare, 0, 1, table), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_PutBitmapColors(nullptr, 0, 1, table), STATUS_BITMAP_NOT_ALLOCATED);
}

TEST(GrayRamp, RisingFallingAndDegenerate) {
    struct Case {
        int depth;
        std::vector<int> reds;  // blue follows red, green is scrambled
        int color_count;
        velk::GrayRamp expected;
    };
    // A ramp has to hit its steps exactly. With 16 colors the step is 255 / 15 = 17, so a last
    // value of 254 in place of 255 is enough to make it no ramp.
    const Case cases[] = {
        {1, {0, 255}, 2, velk::kRisingGray},
        {1, {255, 0}, 2, velk::kFallingGray},
        {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}, 16,
         velk::kRisingGray},
        {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 254}, 16,
         velk::kNotGray},
        {1, {0, 255}, 1, velk::kNotGray},  // one entry: no ramp, and no division by zero
        {1, {0, 255}, 0, velk::kNotGray},
    };
    for (const Case &c : cases) {
        Bitmap bitmap;
        ASSERT_EQ(VELK_InitBitmap(bitmap.get(), 1, 1, c.depth), STATUS_OK);
        VELK_RGBQUAD table[256] = {};
        // Green gets i * 7, which fits no ramp, so the result rests on red and blue alone.
        for (size_t i = 0; i < c.reds.size(); ++i)
            table[i] = {uint8_t(c.reds[i]), uint8_t(i * 7), uint8_t(c.reds[i]), 0};
        bitmap->PaletteHandle = velk::CreatePaletteFromQuads(table, int(c.reds.size()));
        // Set separately from the palette object, so the count in the record can disagree with it:
        // the last two cases say 1 and 0 while the object holds two entries.
        bitmap->ColorCount = c.color_count;
        EXPECT_EQ(velk::IsGrayPalette(bitmap.get()), c.expected)
            << c.depth << " bits, " << c.color_count << " colors";
    }
    Bitmap without;
    VELK_InitBitmap(without.get(), 1, 1, 8);
    EXPECT_EQ(velk::IsGrayPalette(without.get()), velk::kNotGray);
}

TEST(PaintPalette, KindByBitmapDepthDeviceDepthAndMode) {
    constexpr uint32_t D = DISPLAY_DITHERED_PAINT, F = DISPLAY_FIXED_ON_PALETTE_DEVICE;
    struct Case {
        int bitmap_depth;
        // True creates the bitmap with a null table and so with the fixed palette; false gives it
        // colors of its own.
        bool fixed_colors;
        int device_bits, planes;
        uint32_t mode;
        velk::PaintPaletteKind expected;
    };
    using velk::kPaintFixed, velk::kPaintOwnPalette, velk::kPaintTrueColor;
    // The pairs show what tips the choice. A 4-bit bitmap on an 8-bit device keeps its own palette
    // with D alone and takes the fixed one with D and F together, while F without D changes
    // nothing. An 8-bit bitmap that already has the fixed colors keeps its own palette even with
    // both bits.
    const Case cases[] = {
        {1, true, 8, 1, D, kPaintOwnPalette},   {1, true, 8, 1, D | F, kPaintFixed},
        {1, true, 8, 1, F, kPaintOwnPalette},   {4, false, 8, 1, 0, kPaintOwnPalette},
        {1, true, 24, 1, D | F, kPaintOwnPalette},  // no fixed palette on a true-color device
        {4, true, 4, 1, D, kPaintOwnPalette},   {4, false, 4, 1, D, kPaintFixed},
        {4, true, 1, 4, D, kPaintOwnPalette},   // four planes of one bit count as 4
        {4, true, 1, 1, D, kPaintFixed},        {4, true, 8, 1, D | F, kPaintFixed},
        {4, true, 8, 1, D, kPaintOwnPalette},   {4, true, 24, 1, D | F, kPaintOwnPalette},
        {8, false, 4, 1, D, kPaintFixed},       {8, true, 8, 1, D | F, kPaintOwnPalette},
        {8, false, 8, 1, D | F, kPaintFixed},   {8, false, 8, 1, D, kPaintOwnPalette},
        {8, false, 32, 1, D | F, kPaintOwnPalette}, {8, false, 1, 1, 0, kPaintOwnPalette},
        {16, false, 8, 1, D, kPaintFixed},      {16, false, 16, 1, D, kPaintTrueColor},
        {32, false, 8, 1, 0, kPaintTrueColor},  {24, false, 8, 1, D, kPaintFixed},
        {24, false, 16, 1, D | F, kPaintOwnPalette},
    };
    for (const Case &c : cases) {
        DisplayModeScope mode(c.mode);
        VELK_HDC dc = velk_dc_create(4, 4, 8);
        // The device is created with 8 bits and then given its real format, because velk_dc_create
        // takes no number of planes.
        ASSERT_EQ(velk_dc_set_format(dc, 4, 4, c.device_bits, c.planes), 1);
        Bitmap bitmap;
        // All 256 entries are one dark color, so this palette cannot be mistaken for the fixed
        // one.
        std::vector<VELK_RGBQUAD> own(256, VELK_RGBQUAD{3, 2, 1, 0});
        ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 2, 2, c.bitmap_depth, 0,
                                    c.fixed_colors ? nullptr : own.data(), TOP_LEFT),
                  STATUS_OK);
        int device_bits = 0;
        EXPECT_EQ(velk::ChoosePaintPalette(dc, bitmap.get(), &device_bits), c.expected)
            << c.bitmap_depth << " bits on " << c.device_bits << "x" << c.planes << ", mode "
            << c.mode << (c.fixed_colors ? ", fixed colors" : "");
        // The depth handed back is bits times planes, so four planes of one bit report 4. It is
        // expected for each kind, not just the fixed one.
        EXPECT_EQ(device_bits, c.device_bits * c.planes);
        velk_dc_delete(dc);
    }
}

TEST(PaintPalette, ObjectsForScreenAndDevice) {
    const int palettes = velk_palette_live_count();
    {
        ScreenScope screen(8, true);
        VELK_HPALETTE p = VELK_CreateScreenPalette();
        EXPECT_TRUE(EqualsTable(p, velk::FixedPalette256, 256));
        velk_palette_delete(p);
    }
    {
        // One bit in four planes counts as 4 bits, so the screen gets the 16 color table.
        ScreenScope screen(1, false, 20, 4);
        VELK_HPALETTE p = VELK_CreateScreenPalette();
        EXPECT_TRUE(EqualsTable(p, velk::FixedPalette16, 16));
        velk_palette_delete(p);
    }
    {
        ScreenScope screen(24, false);
        // A true-color screen needs no palette, and none is created.
        EXPECT_EQ(VELK_CreateScreenPalette(), nullptr);
    }

    DisplayModeScope mode(DISPLAY_DITHERED_PAINT | DISPLAY_FIXED_ON_PALETTE_DEVICE);
    VELK_HDC dc = velk_dc_create(4, 4, 8);
    {
    Bitmap deep, own, fixed16;
    ASSERT_EQ(VELK_CreateBitmap(deep.get(), MEMKIND_GLOBAL, 2, 2, 24, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    const VELK_RGBQUAD two[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
    ASSERT_EQ(VELK_CreateBitmap(own.get(), MEMKIND_GLOBAL, 2, 2, 1, 0, two, TOP_LEFT), STATUS_OK);
    ASSERT_EQ(VELK_CreateBitmap(fixed16.get(), MEMKIND_GLOBAL, 2, 2, 4, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    // Fixed kind: the fixed palette of the device's depth.
    VELK_HPALETTE p = VELK_CreatePaintPalette(dc, fixed16.get());
    // The bitmap has 4 bits but the device 8, so the result has 256 entries and not 16.
    EXPECT_TRUE(EqualsTable(p, velk::FixedPalette256, 256));
    velk_palette_delete(p);
    p = VELK_CreatePaintPalette(dc, deep.get());
    EXPECT_TRUE(EqualsTable(p, velk::FixedPalette256, 256));
    velk_palette_delete(p);
    // Own kind: a copy of the palette in force; none for deep bitmaps.
    velk::DisplayMode = 0;
    p = VELK_CreatePaintPalette(dc, own.get());
    EXPECT_TRUE(EqualsTable(p, two, 2));
    // The handle must differ from the bitmap's own, since the caller deletes it while the bitmap
    // goes on using its palette.
    EXPECT_NE(p, own->PaletteHandle);
    velk_palette_delete(p);
    // With the mode cleared the fixed palette is out, and a 24-bit bitmap has no colors to copy.
    EXPECT_EQ(VELK_CreatePaintPalette(dc, deep.get()), nullptr);
    // A 4-bit bitmap on a 1-bit device: the two fixed colors.
    velk::DisplayMode = DISPLAY_DITHERED_PAINT;
    // The same device is given another format, so the choice has to follow its present depth and
    // not the 8 bits it was created with.
    velk_dc_set_format(dc, 4, 4, 1, 1);
    p = VELK_CreatePaintPalette(dc, fixed16.get());
    EXPECT_TRUE(EqualsTable(p, velk::FixedPalette2, 2));
    velk_palette_delete(p);
    EXPECT_EQ(VELK_CreatePaintPalette(nullptr, own.get()), nullptr);
    }
    velk_dc_delete(dc);
    // The bitmaps were destroyed at the end of the inner block, so the count should be back where
    // it began.
    EXPECT_EQ(velk_palette_live_count(), palettes);
}

TEST(PaintPalette, DuplicatesAndTheSystemPalette) {
    const VELK_PALETTEENTRY three[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    VELK_HPALETTE original = velk_palette_create(three, 3);
    VELK_HPALETTE copy = VELK_DupPalette(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    ASSERT_EQ(velk_palette_size(copy), 3);
    EXPECT_EQ(Entries(copy)[2].peBlue, 9);
    velk_palette_delete(copy);
    velk_palette_delete(original);
    EXPECT_EQ(VELK_DupPalette(nullptr), nullptr);

    // Must run before the ScreenScope below turns the display into one with a palette.
    EXPECT_EQ(velk::CopySystemPalette(), nullptr) << "the display starts without a palette";
    ScreenScope screen(8, true);
    // Writes the single color {4, 5, 6} to entry 128, which is why the copy is expected to have
    // green 5 there.
    velk_dc_set_system_palette(velk_dc_screen(), 128, 1, &three[1]);
    VELK_HPALETTE system = velk::CopySystemPalette();
    ASSERT_EQ(velk_palette_size(system), 256);
    EXPECT_EQ(Entries(system)[128].peGreen, 5);
    EXPECT_EQ(Entries(system)[255].peRed, 255);
    velk_palette_delete(system);
}

TEST(PaintPalette, DitheredPaintAnswersItsPreviousState) {
    DisplayModeScope mode(velk::kInitialDisplayMode);
    // Only 0x08 is cleared, so the initial 0x0C becomes 0x04.
    EXPECT_EQ(VELK_EnableDitheredPaint(0), 1) << "set initially";
    EXPECT_EQ(velk::DisplayMode, 0x04u);
    // Any nonzero argument turns the bit on: 5 acts like 1, and the next call answers 1, not 5.
    EXPECT_EQ(VELK_EnableDitheredPaint(5), 0);
    EXPECT_EQ(VELK_EnableDitheredPaint(1), 1);
    EXPECT_EQ(velk::DisplayMode, 0x0Cu);
}
