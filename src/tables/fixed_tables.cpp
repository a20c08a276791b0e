// Fixed palettes, threshold matrices and the nearest-color search.
#include "tables/fixed_tables.h"

#include <algorithm>

namespace velk {

const VELK_RGBQUAD FixedPalette2[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// Index bit 0 is red, bit 1 green, bit 2 blue; 1-7 at half intensity (7 is
// mid gray), 8 light gray, 9-15 at full intensity. Entries are blue, green, red.
const VELK_RGBQUAD FixedPalette16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0}, {128, 128, 128, 0},
    {192, 192, 192, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0}, {255, 255, 255, 0},
};

namespace {
struct Palette256 {
    VELK_RGBQUAD entries[256];
};
// Index bits 7-5 red, 4-2 green (eight levels k*255/7 rounded), 1-0 blue
// (four levels).
constexpr Palette256 MakeFixedPalette256() {
    constexpr uint8_t kEight[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    constexpr uint8_t kFour[4] = {0, 85, 170, 255};
    Palette256 table{};
    for (int i = 0; i < 256; ++i)
        table.entries[i] = {kFour[i & 3], kEight[(i >> 2) & 7], kEight[(i >> 5) & 7], 0};
    return table;
}
constexpr Palette256 kFixed256 = MakeFixedPalette256();
}  // namespace

const VELK_RGBQUAD (&FixedPalette256)[256] = kFixed256.entries;

const VELK_RGBQUAD *FixedPaletteForDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return FixedPalette2;
        case 4: return FixedPalette16;
        case 8: return FixedPalette256;
        default: return nullptr;
    }
}

const uint8_t OrderedMatrix[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},    {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},  {236, 112, 208, 80, 244, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},   {204, 76, 232, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},  {248, 124, 220, 92, 240, 116, 212, 84},
};

const uint8_t ClusteredMatrix[8][8] = {
    {112, 40, 72, 104, 144, 176, 208, 136}, {88, 8, 16, 48, 192, 232, 240, 168},
    {56, 24, 0, 80, 160, 224, 248, 200},    {96, 64, 32, 120, 128, 216, 184, 152},
    {148, 180, 212, 140, 116, 44, 76, 108}, {196, 236, 244, 172, 92, 12, 20, 52},
    {164, 228, 252, 204, 60, 28, 4, 84},    {132, 220, 188, 156, 100, 68, 36, 124},
};

uint32_t DisplayMode = kInitialDisplayMode;

namespace {

// Three bits describing how a color's channels are ordered: bit 2 when blue
// exceeds red, bit 1 when green is below both, bit 0 when the larger of red
// and blue is below the larger of green and the smaller of red and blue.
int ChannelOrderSignature(int red, int green, int blue) {
    int low = std::min(red, blue), high = std::max(red, blue);
    return (blue > red ? 4 : 0) | (green < low ? 2 : 0) | (high < std::max(green, low) ? 1 : 0);
}

bool IsColor(const VELK_RGBQUAD &entry, int value) {
    return entry.rgbRed == value && entry.rgbGreen == value && entry.rgbBlue == value;
}

}  // namespace

int FindNearestColor(const VELK_RGBQUAD *palette, int count, int red, int green, int blue) {
    if (!palette || count <= 0) return kNoNearestColor;
    if (red == 0 && green == 0 && blue == 0) {
        if (IsColor(palette[0], 0)) return 0;
        if (IsColor(palette[count - 1], 0)) return count - 1;
    } else if (red == 255 && green == 255 && blue == 255) {
        if (IsColor(palette[count - 1], 255)) return count - 1;
        if (IsColor(palette[0], 255)) return 0;
    }
    const int signature = ChannelOrderSignature(red, green, blue);
    int best = 0;
    uint32_t best_distance = UINT32_MAX;
    for (int i = 0; i < count && best_distance != 0; ++i) {
        const VELK_RGBQUAD &e = palette[i];
        int dr = e.rgbRed - red, dg = e.rgbGreen - green, db = e.rgbBlue - blue;
        uint32_t distance = uint32_t(dr * dr) + uint32_t(dg * dg) + uint32_t(db * db);
        if (distance < best_distance ||
            (distance == best_distance &&
             ChannelOrderSignature(e.rgbRed, e.rgbGreen, e.rgbBlue) == signature)) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace velk
