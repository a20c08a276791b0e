// Fixed palettes, luminance and the nearest-color search.
#include <gtest/gtest.h>

#include "tables/fixed_tables.h"

using namespace velk;

TEST(FixedPalettes, LevelsOfTheTwoHundredFiftySixColorPalette) {
    // Index bits 7-5 red, 4-2 green, 1-0 blue.
    EXPECT_EQ(FixedPalette256[0xFF].rgbRed, 255);
    EXPECT_EQ(FixedPalette256[0x20].rgbRed, 36);
    EXPECT_EQ(FixedPalette256[0x08].rgbGreen, 73);
    EXPECT_EQ(FixedPalette256[0x02].rgbBlue, 170);
    EXPECT_EQ(FixedPalette256[0xA4].rgbRed, 182);
    EXPECT_EQ(FixedPalette256[0xA4].rgbGreen, 36);
    EXPECT_EQ(FixedPalette256[0xA4].rgbBlue, 0);
    EXPECT_EQ(FixedPaletteForDepth(4), FixedPalette16);
    EXPECT_EQ(FixedPaletteForDepth(24), nullptr);
}

TEST(Luminance, WhiteAndGreen) {
    EXPECT_EQ(Luminance(255, 255, 255), 255);
    EXPECT_EQ(Luminance(0, 255, 0), 159);
    EXPECT_EQ(Luminance(0, 0, 0), 0);
}

TEST(FindNearestColor, SixteenColorGrays) {
    EXPECT_EQ(FindNearestColor(FixedPalette16, 16, 128, 128, 128), 7);
    EXPECT_EQ(FindNearestColor(FixedPalette16, 16, 192, 192, 192), 8);
    EXPECT_EQ(FindNearestColor(FixedPalette16, 16, 250, 5, 5), 9);
    EXPECT_EQ(FindNearestColor(FixedPalette256, 256, 180, 70, 160), 0xAA);
}

TEST(FindNearestColor, BlackAndWhiteLookAtTheEndsFirst) {
    const VELK_RGBQUAD palette[3] = {{255, 255, 255, 0}, {9, 9, 9, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(FindNearestColor(palette, 3, 0, 0, 0), 2);
    EXPECT_EQ(FindNearestColor(palette, 3, 255, 255, 255), 0);
    const VELK_RGBQUAD no_black[2] = {{5, 5, 5, 0}, {1, 1, 1, 0}};
    EXPECT_EQ(FindNearestColor(no_black, 2, 0, 0, 0), 1) << "searched";
    EXPECT_EQ(FindNearestColor(palette, 0, 1, 2, 3), kNoNearestColor);
    EXPECT_EQ(FindNearestColor(nullptr, 5, 1, 2, 3), kNoNearestColor);
}

TEST(FindNearestColor, TiesGoToTheEarlierEntryUnlessTheLaterMatchesChannelOrder) {
    // The gray input (100, 100, 100) has signature 0. A later candidate with
    // red above the rest has signature 0 too and takes over; one with blue
    // above red has signature 4 and does not.
    const VELK_RGBQUAD blue_first[2] = {{100, 90, 100, 0}, {110, 100, 100, 0}};
    EXPECT_EQ(FindNearestColor(blue_first, 2, 100, 100, 100), 0);
    const VELK_RGBQUAD red_later[2] = {{110, 100, 100, 0}, {100, 100, 110, 0}};
    EXPECT_EQ(FindNearestColor(red_later, 2, 100, 100, 100), 1);
}
