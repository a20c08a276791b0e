// The dithering engine: kernels worked by hand, ordered dithering against
// the matrix, palette classes, match tables, source depths and whole-bitmap
// dithering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/dither.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

struct Rgb {
    uint8_t r, g, b;
};
using Image = std::vector<std::vector<Rgb>>;
using Indices = std::vector<std::vector<int>>;

int IndexAt(const uint8_t *row, int x, int depth) {
    if (depth == 8) return row[x];
    if (depth == 4) return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

int DepthFor(int colors) { return colors <= 2 ? 1 : colors <= 16 ? 4 : 8; }

// Dithers 24-bit blue-green-red rows one call per row and unpacks the
// indices; the rows are converted in place.
Indices DitherImage(const Image &image, int method, const VELK_RGBQUAD *palette, int colors,
                    ColorMatchTable *table = nullptr) {
    const int width = int(image[0].size());
    BitmapDesc desc;
    EXPECT_EQ(VELK_InitBitmap(&desc, width, int(image.size()), 24), STATUS_OK);
    desc.DitheringMethod = method;
    const int depth = DepthFor(colors);
    EXPECT_EQ(velk::StartDitheringContext(&desc, palette, colors, depth, table), STATUS_OK);
    Indices out;
    for (const auto &pixels : image) {
        std::vector<uint8_t> row(size_t(width) * 3);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = pixels[x].b;
            row[3 * x + 1] = pixels[x].g;
            row[3 * x + 2] = pixels[x].r;
        }
        EXPECT_EQ(VELK_DitherLine(&desc, row.data(), row.data()), STATUS_OK);
        std::vector<int> indices;
        for (int x = 0; x < width; ++x) indices.push_back(IndexAt(row.data(), x, depth));
        out.push_back(indices);
    }
    EXPECT_EQ(VELK_StopDithering(&desc), STATUS_OK);
    EXPECT_EQ(desc.DitherContext, nullptr);
    return out;
}

Image Gray(const std::vector<std::vector<int>> &levels) {
    Image image;
    for (const auto &row : levels) {
        std::vector<Rgb> pixels;
        for (int v : row) pixels.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
        image.push_back(pixels);
    }
    return image;
}

// A 4x3 color image on which every kernel gives a different result, and on
// which dividing by flooring instead of truncating changes each of them.
const Image kColorImage = {
    {{230, 223, 232}, {21, 242, 176}, {51, 162, 42}, {128, 140, 254}},
    {{178, 248, 137}, {209, 14, 193}, {236, 101, 67}, {100, 73, 154}},
    {{252, 86, 237}, {9, 157, 30}, {35, 28, 138}, {165, 99, 29}},
};

struct KernelCase {
    int method;
    Indices expected;  // indices into the fixed 256-color palette
};

const KernelCase kKernelCases[] = {
    {DITHER_NONE, {{251, 30, 52, 147}, {190, 195, 237, 106}, {235, 16, 34, 172}}},
    {DITHER_FLOYD_STEINBERG, {{251, 30, 48, 147}, {190, 194, 237, 74}, {235, 20, 34, 172}}},
    {DITHER_STUCKI, {{251, 30, 52, 147}, {190, 194, 237, 74}, {235, 16, 34, 172}}},
    {DITHER_BURKES, {{251, 30, 52, 147}, {190, 194, 233, 74}, {235, 20, 34, 172}}},
    {DITHER_SIERRA, {{251, 30, 52, 147}, {190, 194, 237, 106}, {235, 16, 2, 172}}},
    {DITHER_STEVENSON_ARCE, {{251, 30, 52, 147}, {190, 195, 236, 106}, {235, 16, 1, 172}}},
    {DITHER_JARVIS, {{251, 30, 52, 147}, {190, 194, 237, 106}, {235, 16, 34, 172}}},
};

}  // namespace

TEST(Dithering, EachKernelOnAWorkedImage) {
    for (const KernelCase &c : kKernelCases) {
        EXPECT_EQ(DitherImage(kColorImage, c.method, nullptr, 256), c.expected)
            << "method " << c.method;
        EXPECT_EQ(DitherImage(kColorImage, c.method, velk::FixedPalette256, 256), c.expected)
            << "method " << c.method << " with the fixed palette given";
    }
}

TEST(Dithering, FloydSteinbergTruncatesEachNumeratorOnce) {
    // Gray 100 on black and white: the error 100 sends 700/16 = 43 right;
    // at 143 the pixel turns white with error -112, so the next pixel gets
    // -784/16 = -49 (not -49.0 floored past it), and so on down the rows.
    EXPECT_EQ(DitherImage(Gray({{100, 100, 100, 100}, {100, 100, 100, 100}}),
                          DITHER_FLOYD_STEINBERG, nullptr, 2),
              (Indices{{0, 1, 0, 0}, {0, 1, 0, 1}}));
    // White from 254 leaves an error of -1, and -7/16 truncates to 0: the
    // next 128 stays white (flooring would make it 127, black).
    EXPECT_EQ(DitherImage(Gray({{254, 128}}), DITHER_FLOYD_STEINBERG, nullptr, 2),
              (Indices{{1, 1}}));
    // Black from 16 leaves +16, and 112/16 = 7 lifts 121 to 128 but 120 to
    // only 127.
    EXPECT_EQ(DitherImage(Gray({{16, 121}, {16, 120}}), DITHER_FLOYD_STEINBERG, nullptr, 2),
              (Indices{{0, 1}, {0, 0}}));
}

TEST(Dithering, GeneralPaletteUsesTheCellCornerAndSkipsReservedEntries) {
    // Entry 4 has reserved bit 0 set: it stays in the palette but no pixel
    // maps to it.
    const VELK_RGBQUAD palette[6] = {{20, 20, 20, 0},   {40, 40, 200, 0},  {60, 200, 40, 0},
                                     {210, 60, 60, 0},  {230, 230, 230, 1}, {130, 130, 130, 0}};
    EXPECT_EQ(DitherImage(kColorImage, DITHER_NONE, palette, 6),
              (Indices{{5, 2, 2, 3}, {5, 1, 1, 3}, {5, 2, 3, 1}}));
    EXPECT_EQ(DitherImage(kColorImage, DITHER_FLOYD_STEINBERG, palette, 6),
              (Indices{{5, 5, 2, 3}, {5, 5, 5, 5}, {5, 5, 3, 1}}));
    // Ordered with a 4-bit target: offset t / 4 - 32.
    EXPECT_EQ(DitherImage(kColorImage, DITHER_ORDERED, palette, 6),
              (Indices{{5, 2, 2, 5}, {5, 1, 1, 3}, {5, 2, 0, 1}}));
    // The pixel (133, 133, 133) lies in the cell of entry 5 and takes it;
    // (135, 135, 135) would be searched from (128, 128, 128) and also
    // gives 5. (254, 254, 254) is searched from (248, 248, 248): 5, as
    // entry 4 is no candidate.
    EXPECT_EQ(DitherImage(Gray({{133, 254}}), DITHER_NONE, palette, 6), (Indices{{5, 5}}));
}

TEST(Dithering, OrderedOffsetsOfGeneralPalettesByTargetDepth) {
    // A 1-bit target adds t - 128 to each channel, an 8-bit one t / 8 - 16,
    // before the cell lookup.
    const Image image = {std::vector<Rgb>(8, Rgb{100, 100, 100}),
                         std::vector<Rgb>(8, Rgb{150, 60, 90})};
    const VELK_RGBQUAD two[2] = {{0, 0, 0, 0}, {200, 200, 200, 0}};
    EXPECT_EQ(DitherImage(image, DITHER_ORDERED, two, 2),
              (Indices{{0, 0, 0, 1, 0, 1, 0, 1}, {1, 0, 1, 0, 1, 0, 1, 0}}));
    VELK_RGBQUAD twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i] = {uint8_t(i * 47 % 256), uint8_t(i * 29 % 256), uint8_t(i * 13 % 256), 0};
    EXPECT_EQ(DitherImage(image, DITHER_ORDERED, twenty, 20),
              (Indices{{2, 3, 2, 13, 2, 3, 2, 13}, std::vector<int>(8, 12)}));
}

TEST(Dithering, OrderedFollowsTheMatrixRowByRow) {
    // Luminance 128 on black and white: white exactly where the threshold
    // is below 128, half of the cells; row y of the image uses matrix row
    // y mod 8, also for identical rows and past the eighth row.
    std::vector<std::vector<int>> levels(10, std::vector<int>(9, 128));
    Indices got = DitherImage(Gray(levels), DITHER_ORDERED, nullptr, 2);
    int white = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(got[y][x], velk::OrderedMatrix[y % 8][x % 8] < 128 ? 1 : 0) << y << "," << x;
            if (y < 8 && x < 8) white += got[y][x];
        }
    EXPECT_EQ(white, 32);

    // Sixteen colors: each channel above the threshold sets its bit;
    // (100, 100, 100) is white (15) where t < 100 and black elsewhere.
    got = DitherImage(Gray({std::vector<int>(8, 100), std::vector<int>(8, 100)}), DITHER_ORDERED,
                      nullptr, 16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(got[y][x], velk::OrderedMatrix[y][x] < 100 ? 15 : 0);
    // 256 colors: t / 8 - 16 added to each channel: gray 100 becomes 84 at
    // t = 0, 100 at t = 128, 88 at t = 32 and 104 at t = 160.
    got = DitherImage(Gray({{100, 100, 100, 100}}), DITHER_ORDERED, nullptr, 256);
    EXPECT_EQ(got[0], (std::vector<int>{64 + 8 + 1, 96 + 12 + 1, 64 + 8 + 1, 96 + 12 + 1}));
}

TEST(Dithering, FixedClassesOnlyForTheWholeFixedPalette) {
    const Image mid_gray = Gray({{128, 250, 5}});
    // The whole 16-color palette: bit arithmetic, so mid gray is white (15)
    // and indices 1-8 never occur without dithering.
    EXPECT_EQ(DitherImage(mid_gray, DITHER_NONE, velk::FixedPalette16, 16),
              (Indices{{15, 15, 0}}));
    // One reserved byte set: a general palette, mid gray is entry 7.
    VELK_RGBQUAD marked[16];
    std::memcpy(marked, velk::FixedPalette16, sizeof marked);
    marked[3].rgbReserved = 4;
    EXPECT_EQ(DitherImage(mid_gray, DITHER_NONE, marked, 16), (Indices{{7, 15, 0}}));
    // A prefix of the fixed palette never yields an index past its end.
    for (int colors = 3; colors < 16; ++colors) {
        Image ramp(1);
        for (int v = 0; v < 256; v += 3)
            ramp[0].push_back({uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
        for (int method : {DITHER_NONE, DITHER_FLOYD_STEINBERG, DITHER_ORDERED}) {
            const Indices got = DitherImage(ramp, method, velk::FixedPalette16, colors);
            for (int index : got[0]) ASSERT_LT(index, colors) << colors << " colors, method " << method;
        }
    }
    // Black and white reversed is no fixed palette: white is entry 0.
    const VELK_RGBQUAD reversed[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(DitherImage(Gray({{255, 0}}), DITHER_NONE, reversed, 2), (Indices{{0, 1}}));
}

TEST(Dithering, CallerMatchTableIsUsedFilledAndKept) {
    const VELK_RGBQUAD palette[3] = {{0, 0, 0, 0}, {128, 128, 128, 0}, {255, 255, 255, 0}};
    auto *table = static_cast<ColorMatchTable *>(calloc(1, sizeof(ColorMatchTable)));
    ASSERT_NE(table, nullptr);
    const int cell_of_40 = (40 >> 3) * 1024 + (40 >> 3) * 32 + (40 >> 3);
    const int cell_of_200 = (200 >> 3) * 1057;
    table->Cells[cell_of_40] = 3;      // forced to white although black is nearer
    table->Cells[cell_of_200] = 999;   // no such candidate: searched again
    EXPECT_EQ(DitherImage(Gray({{40, 200, 90}}), DITHER_NONE, palette, 3, table),
              (Indices{{2, 2, 1}}));
    EXPECT_EQ(table->Cells[cell_of_40], 3u);
    EXPECT_EQ(table->Cells[cell_of_200], 3u);
    EXPECT_EQ(table->Cells[(88 >> 3) * 1057], 2u) << "filled on first use";
    EXPECT_EQ(table->Cells[0], 1u) << "seeded with the candidates' own cells";
    // A second run reuses the table as it now stands.
    EXPECT_EQ(DitherImage(Gray({{40}}), DITHER_NONE, palette, 3, table), (Indices{{2}}));
    free(table);
}

TEST(Dithering, ReadsEverySourceDepth) {
    struct Case {
        int depth, order;
        std::vector<uint8_t> row;
        int expected;  // fixed 256-color index of the first pixel
    };
    const int orange = (255 & 0xE0) | ((128 >> 5) << 2) | (0 >> 6);  // (255, 128, 0)
    const Case cases[] = {
        {16, ORDER_BGR, {0x00, 0x7E}, orange},  // red bits 10-14 = 31, green 16
        {16, ORDER_RGB, {0x1F, 0x02}, orange},
        {24, ORDER_BGR, {0, 128, 255}, orange},
        {24, ORDER_RGB, {255, 128, 0}, orange},
        {32, ORDER_BGR, {0, 128, 255, 77}, orange},
        {32, ORDER_RGB, {255, 128, 0, 77}, orange},
    };
    for (const Case &c : cases) {
        BitmapDesc desc;
        ASSERT_EQ(VELK_InitBitmap(&desc, 1, 1, c.depth), STATUS_OK);
        desc.Order = c.order;
        desc.DitheringMethod = DITHER_NONE;
        ASSERT_EQ(VELK_StartDithering(&desc, nullptr, 256), STATUS_OK);
        std::vector<uint8_t> row = c.row;
        VELK_DitherLine(&desc, row.data(), row.data());
        EXPECT_EQ(row[0], c.expected) << c.depth << " bits, order " << c.order;
        VELK_StopDithering(&desc);
    }
}

TEST(Dithering, PaletteSourcesReadThePaletteInForceAndWhitePastIt) {
    // A 1-bit bitmap whose palette has one entry: index 1 reads as white.
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 4, 1, 1, 0, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    velk_palette_delete(bitmap->FixedPaletteHandle);
    bitmap->FixedPaletteHandle = nullptr;
    bitmap->Flags &= ~FIXED_PALETTE;
    velk_palette_delete(bitmap->PaletteHandle);
    VELK_PALETTEENTRY entry = {200, 0, 0, 0};
    bitmap->PaletteHandle = velk_palette_create(&entry, 1);
    bitmap->DitheringMethod = DITHER_NONE;
    ASSERT_EQ(VELK_StartDithering(bitmap.get(), nullptr, 256), STATUS_OK);
    uint8_t row[4] = {0x50};  // 0 1 0 1
    VELK_DitherLine(bitmap.get(), row, row);
    const int red = (200 & 0xE0);
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{red, 255, red, 255}));
    VELK_StopDithering(bitmap.get());
}

TEST(Dithering, DeeperTargetInTheSameBufferReadsTheWholeSourceFirst) {
    // Twelve 1-bit pixels become twelve bytes in the buffer that held two.
    BitmapDesc desc;
    ASSERT_EQ(VELK_InitBitmap(&desc, 12, 1, 1), STATUS_OK);
    std::memcpy(desc.Palette, velk::FixedPalette2, sizeof velk::FixedPalette2);
    desc.ColorCount = 2;
    desc.DitheringMethod = DITHER_FLOYD_STEINBERG;
    ASSERT_EQ(VELK_StartDithering(&desc, nullptr, 256), STATUS_OK);
    uint8_t buffer[12] = {0xA5, 0xC0};  // 1010 0101 1100
    VELK_DitherLine(&desc, buffer, buffer);
    EXPECT_EQ(std::vector<int>(buffer, buffer + 12),
              (std::vector<int>{255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 0, 0}));
    VELK_StopDithering(&desc);
}

TEST(Dithering, PartlyFilledLastByteKeepsItsOtherBits) {
    BitmapDesc desc;
    ASSERT_EQ(VELK_InitBitmap(&desc, 3, 1, 24), STATUS_OK);
    desc.DitheringMethod = DITHER_NONE;
    ASSERT_EQ(VELK_StartDithering(&desc, nullptr, 2), STATUS_OK);
    uint8_t src[9] = {255, 255, 255, 0, 0, 0, 255, 255, 255};
    uint8_t dst[1] = {0x1F};
    VELK_DitherLine(&desc, src, dst);
    EXPECT_EQ(dst[0], 0xBF);  // 101 then the five bits that were there
    VELK_StopDithering(&desc);
    ASSERT_EQ(VELK_StartDithering(&desc, nullptr, 16), STATUS_OK);
    uint8_t nibbles[2] = {0x00, 0x0C};
    VELK_DitherLine(&desc, src, nibbles);
    EXPECT_EQ(nibbles[0], 0xF0);
    EXPECT_EQ(nibbles[1], 0xFC);
    VELK_StopDithering(&desc);
}

TEST(Dithering, RefusesBadArguments) {
    BitmapDesc desc;
    ASSERT_EQ(VELK_InitBitmap(&desc, 4, 4, 24), STATUS_OK);
    EXPECT_EQ(VELK_StartDithering(&desc, nullptr, 257), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_StartDithering(&desc, nullptr, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_StartDithering(nullptr, nullptr, 2), STATUS_BAD_PARAMETER);
    for (int method : {-1, 8, 1000}) {
        desc.DitheringMethod = method;
        EXPECT_EQ(VELK_StartDithering(&desc, nullptr, 2), STATUS_BAD_PARAMETER) << method;
    }
    desc.DitheringMethod = DITHER_NONE;
    desc.BitsPerPixel = 2;
    EXPECT_EQ(VELK_StartDithering(&desc, nullptr, 2), STATUS_BAD_PARAMETER);
    EXPECT_EQ(desc.DitherContext, nullptr);
    // A palette of reserved entries only has nothing to map to.
    desc.BitsPerPixel = 24;
    const VELK_RGBQUAD reserved[2] = {{1, 2, 3, 1}, {4, 5, 6, 2}};
    EXPECT_EQ(VELK_StartDithering(&desc, reserved, 2), STATUS_BAD_PARAMETER);
    uint8_t row[12] = {};
    EXPECT_EQ(VELK_DitherLine(&desc, row, row), STATUS_BAD_PARAMETER) << "no context";
    EXPECT_EQ(VELK_StopDithering(&desc), STATUS_OK);
}

TEST(Dithering, DefaultMethodAppliesToNewDescriptors) {
    BitmapDesc desc;
    VELK_InitBitmap(&desc, 1, 1, 8);
    EXPECT_EQ(desc.DitheringMethod, DITHER_ORDERED);
    EXPECT_EQ(VELK_DefaultDithering(8), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_DefaultDithering(-1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_DefaultDithering(DITHER_BURKES), STATUS_OK);
    VELK_InitBitmap(&desc, 1, 1, 8);
    EXPECT_EQ(desc.DitheringMethod, DITHER_BURKES);
    EXPECT_EQ(VELK_DefaultDithering(DITHER_ORDERED), STATUS_OK);
}

namespace {

// A 24-bit bitmap holding kColorImage with stored row y = image row y.
void MakeColorBitmap(Bitmap &bitmap, int memKind) {
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), memKind, 4, 3, 24, ORDER_BGR, nullptr, TOP_LEFT),
              STATUS_OK);
    velk::ScopedAccess access(bitmap.get());
    for (int y = 0; y < 3; ++y) {
        uint8_t row[12];
        for (int x = 0; x < 4; ++x) {
            row[3 * x] = kColorImage[y][x].b;
            row[3 * x + 1] = kColorImage[y][x].g;
            row[3 * x + 2] = kColorImage[y][x].r;
        }
        ASSERT_EQ(VELK_PutBitmapRow(bitmap.get(), row, y, 12), 12);
    }
}

}  // namespace

TEST(DitherBitmap, ReplacesTheBitmapOnMemoryAndDisk) {
    for (int kind : {MEMKIND_GLOBAL, MEMKIND_DISK}) {
        const int palettes = velk_palette_live_count();
        {
            Bitmap bitmap;
            MakeColorBitmap(bitmap, kind);
            bitmap->XResolution = 300;
            bitmap->YResolution = 72;
            bitmap->OriginalFormat = 7;
            bitmap->DisplayRect = {1, 2, 3, 4};
            bitmap->Flags |= DISPLAY_RECT;
            ProgressRecorder progress;
            ASSERT_EQ(VELK_DitherBitmap(bitmap.get(), DITHER_STUCKI, 8), STATUS_OK);
            EXPECT_EQ(progress.seen, (std::vector<int>{0, 33, 66, 100}));
            EXPECT_EQ(bitmap->BitsPerPixel, 8);
            EXPECT_EQ(bitmap->Order, ORDER_BGR);
            EXPECT_EQ(bitmap->ViewPerspective, TOP_LEFT);
            EXPECT_EQ(bitmap->XResolution, 300);
            EXPECT_EQ(bitmap->YResolution, 72);
            EXPECT_EQ(bitmap->OriginalFormat, 7);
            EXPECT_EQ(bitmap->DisplayRect.bottom, 4);
            EXPECT_TRUE(bitmap->Flags & DISPLAY_RECT);
            EXPECT_TRUE(bitmap->Flags & FIXED_PALETTE);
            EXPECT_EQ(velk_palette_size(bitmap->FixedPaletteHandle), 256);
            EXPECT_EQ(std::memcmp(bitmap->Palette, velk::FixedPalette256, 1024), 0);
            EXPECT_EQ(bitmap->DitheringMethod, DITHER_ORDERED) << "method restored";
            velk::ScopedAccess access(bitmap.get());
            for (int y = 0; y < 3; ++y) {
                uint8_t row[4];
                ASSERT_EQ(VELK_GetBitmapRow(bitmap.get(), row, y, 4), 4);
                EXPECT_EQ(std::vector<int>(row, row + 4), kKernelCases[DITHER_STUCKI].expected[y]);
            }
        }
        EXPECT_EQ(velk_palette_live_count(), palettes);
    }
}

TEST(DitherBitmap, RefusesAndStopsWithoutTouchingTheBitmap) {
    const int palettes = velk_palette_live_count();
    {
        Bitmap bitmap;
        MakeColorBitmap(bitmap, MEMKIND_GLOBAL);
        const BitmapDesc before = bitmap.desc;
        auto unchanged = [&] {
            return bitmap->Storage == before.Storage && bitmap->BitsPerPixel == 24 &&
                   bitmap->Flags == before.Flags && bitmap->DitheringMethod == before.DitheringMethod &&
                   bitmap->FixedPaletteHandle == before.FixedPaletteHandle &&
                   bitmap->DitherContext == nullptr;
        };
        EXPECT_EQ(VELK_DitherBitmap(bitmap.get(), DITHER_NONE, 16), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(VELK_DitherBitmap(bitmap.get(), DITHER_NONE, 2), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(VELK_DitherBitmap(bitmap.get(), 9, 8), STATUS_BAD_PARAMETER);
        EXPECT_EQ(VELK_DitherBitmap(bitmap.get(), -3, 8), STATUS_BAD_PARAMETER);
        {
            ProgressRecorder stop(2, 5);  // stop at the second row's report
            EXPECT_EQ(VELK_DitherBitmap(bitmap.get(), DITHER_FLOYD_STEINBERG, 4), 5);
        }
        EXPECT_TRUE(unchanged());
        BitmapDesc empty;
        VELK_InitBitmap(&empty, 2, 2, 24);
        EXPECT_EQ(VELK_DitherBitmap(&empty, DITHER_NONE, 8), STATUS_BITMAP_NOT_ALLOCATED);
        // A deeper target than the source is refused.
        Bitmap one_bit;
        ASSERT_EQ(VELK_CreateBitmap(one_bit.get(), MEMKIND_GLOBAL, 8, 2, 1, 0, nullptr, TOP_LEFT),
                  STATUS_OK);
        EXPECT_EQ(VELK_DitherBitmap(one_bit.get(), DITHER_NONE, 4), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(VELK_DitherBitmap(one_bit.get(), DITHER_NONE, 1), STATUS_OK);
    }
    EXPECT_EQ(velk_palette_live_count(), palettes);
}
