// Device contexts: depth, palette abilities, the system palette and the
// surface, for made devices and the process's display.
#include <gtest/gtest.h>

#include "screen_util.h"
#include "velk_platform.h"

// Drives device contexts through the C interface and reads each change back, mostly through
// velk_dc_get_caps. Made contexts are created, reshaped or given a palette ability, then deleted
// by hand, with the live count compared around the first test to show that nothing stays behind.
// The screen handle is shared by the process, so its test changes it only inside a ScreenScope and
// checks that the 32-bit format returns when the scope ends.
TEST(DeviceContext, AnswersItsCapabilities) {
    const int devices = velk_dc_live_count();
    VELK_HDC dc = velk_dc_create(10, 3, 8);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(velk_dc_live_count(), devices + 1);
    struct Case {
        int index, expected;
    };
    // Eight bits give 256 colors, yet the palette size is 0 until the device gets its palette
    // ability; an unknown index such as 999 answers 0.
    const Case plain[] = {{VELK_DC_HORZRES, 10}, {VELK_DC_VERTRES, 3},   {VELK_DC_BITSPIXEL, 8},
                          {VELK_DC_PLANES, 1},   {VELK_DC_NUMCOLORS, 256}, {VELK_DC_RASTERCAPS, 0},
                          {VELK_DC_SIZEPALETTE, 0}, {VELK_DC_NUMRESERVED, 20}, {999, 0}};
    for (const Case &c : plain) EXPECT_EQ(velk_dc_get_caps(dc, c.index), c.expected) << c.index;
    VELK_PALETTEENTRY entries[4];
    EXPECT_EQ(velk_dc_get_system_palette_entries(dc, 0, 4, entries), 0) << "no palette";

    ASSERT_EQ(velk_dc_set_palette_device(dc, 1, 2), 1);
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_RASTERCAPS), VELK_RC_PALETTE);
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_SIZEPALETTE), 256);
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_NUMRESERVED), 2);
    EXPECT_EQ(velk_dc_set_palette_device(dc, 1, 257), 0);

    // The system palette starts with the reserved colors at both ends.
    ASSERT_EQ(velk_dc_get_system_palette_entries(dc, 254, 10, entries), 2) << "cut at 256";
    EXPECT_EQ(entries[0].peRed, 0);
    EXPECT_EQ(entries[0].peGreen, 255);
    EXPECT_EQ(entries[1].peBlue, 255);
    const VELK_PALETTEENTRY mine[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    EXPECT_EQ(velk_dc_set_system_palette(dc, 100, 2, mine), 2);
    EXPECT_EQ(velk_dc_set_system_palette(dc, -1, 2, mine), 0);
    // Entry 101 took the second color written from 100 on, so its green is 5.
    ASSERT_EQ(velk_dc_get_system_palette_entries(dc, 101, 1, entries), 1);
    EXPECT_EQ(entries[0].peGreen, 5);

    int stride = 0;
    auto *pixels = static_cast<uint8_t *>(velk_dc_surface(dc, &stride));
    ASSERT_NE(pixels, nullptr);
    // Ten one-byte pixels are padded to a multiple of four: 12 bytes per row, so the last byte of
    // three rows is at 35.
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(pixels[stride * 3 - 1], 0);
    velk_dc_delete(dc);
    EXPECT_EQ(velk_dc_live_count(), devices);
}

TEST(DeviceContext, RefusesBadShapes) {
    EXPECT_EQ(velk_dc_create(4, 4, 2), nullptr);
    EXPECT_EQ(velk_dc_create(-1, 4, 8), nullptr);
    VELK_HDC dc = velk_dc_create(4, 4, 24);
    EXPECT_EQ(velk_dc_set_format(dc, 4, 4, 3, 1), 0);
    EXPECT_EQ(velk_dc_set_format(dc, 4, 4, 1, 3), 0);
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_BITSPIXEL), 24) << "unchanged";
    EXPECT_EQ(velk_dc_set_format(dc, 4, 4, 1, 4), 1) << "four planes of one bit";
    // Planes count like bits: 1 bit times 4 planes gives 2^4 = 16 colors.
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_NUMCOLORS), 16);
    velk_dc_delete(dc);
    EXPECT_EQ(velk_dc_get_caps(nullptr, VELK_DC_BITSPIXEL), 0);
}

TEST(DeviceContext, TheScreenCanBeReshapedAndIsNeverDeleted) {
    VELK_HDC screen = velk_dc_screen();
    EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_BITSPIXEL), 32);
    EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_RASTERCAPS), 0);
    {
        velk_test::ScreenScope scope(8, true);
        EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_BITSPIXEL), 8);
        EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_SIZEPALETTE), 256);
        // Deleting the screen leaves the handle and its 8-bit shape as they were.
        velk_dc_delete(screen);
        EXPECT_EQ(velk_dc_screen(), screen);
        EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_BITSPIXEL), 8);
    }
    EXPECT_EQ(velk_dc_get_caps(screen, VELK_DC_BITSPIXEL), 32);
}
