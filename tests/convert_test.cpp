// Row conversion between every pair of depths and orders, the palette map
// rules, and the 24-bit copy of a bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "color/convert.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator<(const Rgb &o) const {
        return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b;
    }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGray128{128, 128, 128},
    kGray132{132, 132, 132};

// What each source color becomes in each target, worked out by hand:
// luminance for gray levels, the nearest fixed color for palettes, the top
// five bits widened back for 16 bits.
const std::map<int, std::map<Rgb, Rgb>> kExpected = {
    {0, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, {64, 64, 64}}, {kGray128, kGray128},
         {kGray132, kGray132}}},
    {1, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kBlack}, {kGray128, kWhite},
         {kGray132, kWhite}}},
    {4, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kRed}, {kGray128, kGray128},
         {kGray132, kGray128}}},
    {8, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kRed}, {kGray128, {146, 146, 170}},
         {kGray132, {146, 146, 170}}}},
    {16, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kRed}, {kGray128, kGray132},
          {kGray132, kGray132}}},
    {24, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kRed}, {kGray128, kGray128},
          {kGray132, kGray132}}},
    {32, {{kBlack, kBlack}, {kWhite, kWhite}, {kRed, kRed}, {kGray128, kGray128},
          {kGray132, kGray132}}},
};

constexpr int kWidth = 9;  // crosses a byte boundary at 1 bit per pixel

int StorageBits(int depth) { return depth == 0 ? 8 : depth; }
size_t RowSize(int depth) { return size_t(kWidth * StorageBits(depth) + 7) / 8; }

// A source row: its palette (for palette depths) and the color of each pixel.
struct SourceRow {
    std::vector<VELK_RGBQUAD> palette;
    std::vector<uint8_t> bytes;
    std::vector<Rgb> colors;
};

VELK_RGBQUAD Quad(Rgb c) { return {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0}; }

void PutIndex(std::vector<uint8_t> &row, int depth, int x, int v) {
    if (depth == 1) row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
    else if (depth == 4) row[x / 2] |= uint8_t((v & 15) << ((x & 1) ? 0 : 4));
    else row[x] = uint8_t(v);
}

int GetIndex(const uint8_t *row, int depth, int x) {
    if (depth == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (depth == 4) return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    return row[x];
}

void PutColor(std::vector<uint8_t> &row, int depth, bool bgr, int x, Rgb c) {
    if (depth == 16) {
        int high = bgr ? c.r : c.b, low = bgr ? c.b : c.r;
        int w = (high >> 3) << 10 | (c.g >> 3) << 5 | (low >> 3);
        row[2 * x] = uint8_t(w);
        row[2 * x + 1] = uint8_t(w >> 8);
        return;
    }
    uint8_t *p = &row[size_t(x) * (depth / 8)];
    p[0] = uint8_t(bgr ? c.b : c.r);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(bgr ? c.r : c.b);
    if (depth == 32) p[3] = 0x99;
}

Rgb GetColor(const uint8_t *row, int depth, bool bgr, int x) {
    if (depth == 16) {
        int w = row[2 * x] | row[2 * x + 1] << 8;
        auto widen = [](int v) { return v << 3 | v >> 2; };
        int high = widen(w >> 10 & 31), mid = widen(w >> 5 & 31), low = widen(w & 31);
        return bgr ? Rgb{high, mid, low} : Rgb{low, mid, high};
    }
    const uint8_t *p = row + size_t(x) * (depth / 8);
    return bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

SourceRow MakeSource(int depth, bool bgr) {
    SourceRow s;
    s.bytes.assign(RowSize(32), 0);
    std::vector<std::pair<int, Rgb>> cycle;  // (index or level, color)
    switch (depth) {
        case 0: cycle = {{0, kBlack}, {255, kWhite}, {128, kGray128}, {132, kGray132}}; break;
        case 1:
            s.palette = {Quad(kRed), Quad(kGray128)};
            cycle = {{1, kGray128}, {0, kRed}, {1, kGray128}};
            break;
        case 4:
            s.palette.assign(16, VELK_RGBQUAD{1, 2, 3, 0});
            s.palette[0] = Quad(kBlack);
            s.palette[3] = Quad(kRed);
            s.palette[7] = Quad(kGray128);
            s.palette[15] = Quad(kWhite);
            cycle = {{15, kWhite}, {3, kRed}, {7, kGray128}, {0, kBlack}};
            break;
        case 8:
            s.palette.assign(256, VELK_RGBQUAD{9, 8, 7, 0});
            s.palette[200] = Quad(kBlack);
            s.palette[10] = Quad(kWhite);
            s.palette[77] = Quad(kRed);
            s.palette[129] = Quad(kGray132);
            cycle = {{77, kRed}, {129, kGray132}, {10, kWhite}, {200, kBlack}};
            break;
        default:
            cycle = {{0, kRed}, {0, kWhite}, {0, depth == 16 ? kGray132 : kGray128}, {0, kBlack}};
            break;
    }
    for (int x = 0; x < kWidth; ++x) {
        const auto &[value, color] = cycle[x % cycle.size()];
        if (depth > 8) PutColor(s.bytes, depth, bgr, x, color);
        else PutIndex(s.bytes, StorageBits(depth), x, value);
        s.colors.push_back(color);
    }
    return s;
}

Rgb DecodeTarget(const uint8_t *row, int depth, bool bgr, int x) {
    if (depth > 8) return GetColor(row, depth, bgr, x);
    if (depth == 0) return {row[x], row[x], row[x]};
    const VELK_RGBQUAD &e = velk::FixedPaletteForDepth(depth)[GetIndex(row, depth, x)];
    return {e.rgbRed, e.rgbGreen, e.rgbBlue};
}

}  // namespace

TEST(ConvertBuffer, EveryPairOfDepthsAndOrders) {
    const int depths[] = {0, 1, 4, 8, 16, 24, 32};
    for (int from : depths)
        for (int to : depths)
            for (int from_order : {ORDER_RGB, ORDER_BGR})
                for (int to_order : {ORDER_RGB, ORDER_BGR}) {
                    SourceRow source = MakeSource(from, from_order == ORDER_BGR);
                    std::vector<uint8_t> buffer = source.bytes;
                    ASSERT_EQ(VELK_ConvertBuffer(buffer.data(), kWidth, from, to, from_order,
                                                 to_order,
                                                 source.palette.empty() ? nullptr
                                                                        : source.palette.data(),
                                                 nullptr),
                              STATUS_OK);
                    for (int x = 0; x < kWidth; ++x) {
                        const Rgb want = kExpected.at(to).at(source.colors[x]);
                        ASSERT_EQ(DecodeTarget(buffer.data(), to, to_order == ORDER_BGR, x), want)
                            << from << " (order " << from_order << ") to " << to << " (order "
                            << to_order << "), pixel " << x;
                    }
                }
}

TEST(ConvertBuffer, EqualDepthsAndPalettesLeaveTheRowAlone) {
    // The same order at 24 bits: nothing moves, not even padding.
    std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(VELK_ConvertBuffer(row.data(), 2, 24, 24, ORDER_BGR, ORDER_BGR, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The other order swaps the outer bytes; 32 bits keep the fourth byte.
    EXPECT_EQ(VELK_ConvertBuffer(row.data(), 2, 32, 32, ORDER_BGR, ORDER_RGB, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(row, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    // 16 bits: the outer fields change places and the top bit is cleared.
    uint8_t word[2] = {0x1F, 0x80 | 0x02};  // low field 31, green 16, top bit set
    EXPECT_EQ(VELK_ConvertBuffer(word, 1, 16, 16, ORDER_RGB, ORDER_BGR, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(word[0] | word[1] << 8, 31 << 10 | 16 << 5);

    // An 8-bit row with its own palette as the target: identity, so even
    // a pixel on a duplicate entry keeps its index.
    std::vector<VELK_RGBQUAD> palette(256, VELK_RGBQUAD{50, 50, 50, 0});
    palette[0] = {0, 0, 0, 0};
    std::vector<uint8_t> indices = {7, 200, 0};
    EXPECT_EQ(VELK_ConvertBuffer(indices.data(), 3, 8, 8, 0, 0, palette.data(), palette.data()),
              STATUS_OK);
    EXPECT_EQ(indices, (std::vector<uint8_t>{7, 200, 0}));
    // Through a different palette the same pixels go to the nearest entry,
    // the earlier of equals.
    std::vector<VELK_RGBQUAD> other = palette;
    other[255] = {1, 1, 1, 0};
    EXPECT_EQ(VELK_ConvertBuffer(indices.data(), 3, 8, 8, 0, 0, palette.data(), other.data()),
              STATUS_OK);
    EXPECT_EQ(indices, (std::vector<uint8_t>{1, 1, 0}));
    // A 1-bit source whose palette starts the 8-bit target's: identity map,
    // so index 1 stays 1 although black is entry 0 as well.
    const VELK_RGBQUAD two_blacks[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    palette[1] = two_blacks[1];
    uint8_t bits[2] = {0x80, 0};
    EXPECT_EQ(VELK_ConvertBuffer(bits, 2, 1, 8, 0, 0, two_blacks, palette.data()), STATUS_OK);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    bits[0] = 0x80;
    EXPECT_EQ(VELK_ConvertBuffer(bits, 2, 1, 8, 0, 0, two_blacks, nullptr), STATUS_OK);
    EXPECT_EQ(bits[0], 0) << "searched: black is the fixed palette's entry 0";
}

TEST(ConvertBuffer, PaletteSourcesWithoutAPaletteAreGrayLevels) {
    uint8_t row[4] = {0, 255, 128, 0};
    EXPECT_EQ(VELK_ConvertBuffer(row, 3, 8, 1, 0, 0, nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(row[0], 0x60);  // black, white, white (128 is nearer white)
    uint8_t deep[9] = {0x12, 40};
    EXPECT_EQ(VELK_ConvertBuffer(deep, 2, 8, 24, 0, ORDER_BGR, nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(deep, deep + 6),
              (std::vector<uint8_t>{0x12, 0x12, 0x12, 40, 40, 40}));
}

TEST(ConvertBuffer, RefusesBadArguments) {
    uint8_t row[16] = {};
    struct Case {
        void *buffer;
        int width, from, to, from_order, to_order;
    };
    const Case cases[] = {
        {nullptr, 2, 24, 8, 1, 1}, {row, 0, 24, 8, 1, 1},  {row, 2, 2, 8, 1, 1},
        {row, 2, 24, 12, 1, 1},    {row, 2, 24, 24, 1, 2}, {row, 2, 16, 16, 3, 1},
        {row, 2, 24, 32, 0, 5},    {row, -1, 8, 8, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VELK_ConvertBuffer(c.buffer, c.width, c.from, c.to, c.from_order, c.to_order,
                                     nullptr, nullptr),
                  STATUS_BAD_PARAMETER)
            << c.from << " to " << c.to;
    // Orders do not matter where nothing is deep.
    EXPECT_EQ(VELK_ConvertBuffer(row, 2, 8, 4, 7, 9, nullptr, nullptr), STATUS_OK);
}

TEST(DuplicateAs24Bit, TakesTheColorsFromThePaletteWhenTheTableHoldsIndices) {
    const VELK_RGBQUAD palette[2] = {{10, 20, 30, 0}, {200, 100, 50, 0}};
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 3, 2, 1, 0, palette, TOP_LEFT),
              STATUS_OK);
    ASSERT_TRUE(bitmap->Flags & PALETTE_INDICES);
    {
        velk::ScopedAccess access(bitmap.get());
        uint8_t row[4] = {0x40};  // 0 1 0
        ASSERT_EQ(VELK_PutBitmapRow(bitmap.get(), row, 1, 4), 4);
    }
    bitmap->XResolution = 96;
    Bitmap copy;
    ASSERT_EQ(velk::DuplicateAs24Bit(bitmap.get(), copy.get()), STATUS_OK);
    EXPECT_EQ(copy->BitsPerPixel, 24);
    EXPECT_EQ(copy->Order, bitmap->Order);
    EXPECT_EQ(copy->ViewPerspective, TOP_LEFT);
    EXPECT_EQ(copy->XResolution, 96);
    velk::ScopedAccess access(copy.get());
    uint8_t row[12];
    ASSERT_EQ(VELK_GetBitmapRow(copy.get(), row, 1, 12), 12);
    // ORDER_RGB: red, green, blue.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9),
              (std::vector<uint8_t>{30, 20, 10, 50, 100, 200, 30, 20, 10}));

    // In place: the bitmap itself becomes the copy, its old storage freed.
    ASSERT_EQ(velk::DuplicateAs24Bit(bitmap.get(), bitmap.get()), STATUS_OK);
    EXPECT_EQ(bitmap->BitsPerPixel, 24);
}
