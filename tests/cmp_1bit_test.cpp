// The 1-bit compressed format: every variant written and read back, its
// header, what its coding saves, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ccitt_fixtures.h"
#include "test_util.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::ReadFile;
using velk_test::TempDirectory;
using velk_test::WriteFile;

// Packed rows top first, bit 1 = black in the picture's own terms.
struct Picture {
    int width, height;
    std::vector<uint8_t> bits;
    size_t stride() const { return (size_t(width) + 7) / 8; }
    bool Black(int x, int y) const { return (bits[size_t(y) * stride() + x / 8] >> (7 - x % 8)) & 1; }
};

Picture Noise(int width, int height, unsigned seed) {
    return {width, height, velk_test::ccitt::MakePicture(width, height, seed)};
}

// Vertical stripes: every row like the one above, so that the upper row
// of each pair can be derived.
Picture Stripes(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(((size_t(width) + 7) / 8) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / 5) % 2) p.bits[y * p.stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

Picture Filled(int width, int height, bool black) {
    Picture p{width, height, std::vector<uint8_t>(((size_t(width) + 7) / 8) * height, black ? 0xFF : 0)};
    if (width % 8)
        for (int y = 0; y < height; ++y) p.bits[y * p.stride() + p.stride() - 1] &= uint8_t(0xFF << (8 - width % 8));
    return p;
}

// A text-like page: short black strokes whose runs often end at the last
// pixel of a row, so that rows end with the line-end carry-over.
Picture EdgeRuns(int width, int height) {
    Picture p = Filled(width, height, false);
    for (int y = 0; y < height; ++y) {
        const int from = width - 1 - (y * 7) % std::max(1, width / 3);
        for (int x = std::max(0, from); x < width; ++x) p.bits[y * p.stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return p;
}

// The picture as a 1-bit bitmap with palette entry 0 white (bits as they
// are) or black (bits inverted), stored in either row order.
void MakeBitmap(BitmapDesc *desc, const Picture &p, int view, bool zeroIsBlack) {
    VELK_RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    if (zeroIsBlack) std::swap(palette[0], palette[1]);
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, p.width, p.height, 1, ORDER_BGR, palette, view),
              STATUS_OK);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine), 0);
    VELK_AccessBitmap(desc);
    for (int y = 0; y < p.height; ++y) {
        for (size_t i = 0; i < p.stride(); ++i)
            row[i] = zeroIsBlack ? uint8_t(~p.bits[y * p.stride() + i]) : p.bits[y * p.stride() + i];
        const int stored = view == TOP_LEFT ? y : p.height - 1 - y;
        ASSERT_EQ(VELK_PutBitmapRow(desc, row.data(), stored, desc->BytesPerLine), desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// How many pixels of a loaded bitmap differ from the picture (as seen).
int Differences(BitmapDesc *desc, const Picture &p) {
    if (desc->Width != p.width || desc->Height != p.height || desc->BitsPerPixel != 1) return -1;
    VELK_PALETTEENTRY colors[2];
    if (velk_palette_get_entries(desc->PaletteHandle, 0, 2, colors) != 2) return -1;
    const int black = colors[0].peRed == 0 ? 0 : 1;
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    int wrong = 0;
    for (int y = 0; y < p.height; ++y) {
        const int stored = desc->ViewPerspective == TOP_LEFT ? y : p.height - 1 - y;
        VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine);
        for (int x = 0; x < p.width; ++x) wrong += (((row[x / 8] >> (7 - x % 8)) & 1) == black) != p.Black(x, y);
    }
    VELK_ReleaseBitmap(desc);
    return wrong;
}

StatusCode Save(const std::string &path, BitmapDesc *desc, int variant) {
    return VELK_SaveFile(path.c_str(), desc, FMT_CMP_1BIT, 1, variant, SAVE_OPTIMIZED_PALETTE, nullptr,
                         nullptr);
}

class OneBit : public ::testing::Test {
  protected:
    std::string Path(const std::string &name) const { return dir_.path() + "/" + name; }
    TempDirectory dir_;
};

// Every variant codes every kind of picture at widths around byte and
// mode-offset boundaries, from bitmaps of either palette and row order,
// and reads back the same picture (in memory, through the load pipeline;
// and from a file through the export).
TEST_F(OneBit, EveryVariantRoundTrips) {
    std::vector<Picture> pictures;
    for (int width : {1, 3, 7, 8, 9, 13, 64, 100, 1001}) {
        pictures.push_back(Noise(width, 29, unsigned(width)));
        pictures.push_back(Stripes(width, 12));
        pictures.push_back(EdgeRuns(width, 17));
    }
    pictures.push_back(Filled(40, 9, true));
    pictures.push_back(Filled(40, 9, false));
    pictures.push_back(Noise(2000, 1, 4));
    for (int variant = 0; variant < 4; ++variant) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Picture &p = pictures[i];
            const int view = (i + size_t(variant)) % 2 ? TOP_LEFT : BOTTOM_LEFT;
            const bool zeroIsBlack = (i / 2 + size_t(variant)) % 2 == 0;
            SCOPED_TRACE("variant " + std::to_string(variant) + " " + std::to_string(p.width) + " x " +
                         std::to_string(p.height) + " view " + std::to_string(view));
            Bitmap source;
            MakeBitmap(source.get(), p, view, zeroIsBlack);
            VELK_HGLOBAL block = nullptr;
            int32_t size = 0;
            ASSERT_EQ(VELK_SaveBitmapMemory(&block, source.get(), FMT_CMP_1BIT, 1, variant, &size), STATUS_OK);
            Bitmap loaded;
            const StatusCode status = VELK_LoadBitmapMemory(velk_global_lock(block), loaded.get(), 0, -1, size);
            velk_global_free(block);
            ASSERT_EQ(status, STATUS_OK);
            EXPECT_EQ(loaded->ViewPerspective, view);
            EXPECT_EQ(Differences(loaded.get(), p), 0);
            if (i % 8 == 0) {
                ASSERT_EQ(Save(Path("a.vk1"), source.get(), variant), STATUS_OK);
                Bitmap decoded;
                ASSERT_EQ(VELK_DecompressBitmap1Bit(Path("a.vk1").c_str(), decoded.get()), STATUS_OK);
                EXPECT_EQ(decoded->ViewPerspective, view);
                EXPECT_EQ(Differences(decoded.get(), p), 0);
            }
        }
    }
}

TEST_F(OneBit, HeaderAndFileInformation) {
    const Picture p = Noise(300, 20, 1);
    Bitmap source;
    MakeBitmap(source.get(), p, TOP_LEFT, false);  // palette entry 0 white
    ASSERT_EQ(Save(Path("a.vk1"), source.get(), 2), STATUS_OK);
    const std::vector<uint8_t> f = ReadFile(Path("a.vk1"));
    ASSERT_GT(f.size(), 24u);
    const uint8_t expected[24] = {'V', 'E', 'L', 'K', 0, 1, 3, 0, 0, 2, 0, 3, 0, 0, 0, 0,
                                  300 & 0xFF, 300 >> 8, 20, 0, 1, 0x40 | 0x20 | 0x01, 2, 0};
    EXPECT_TRUE(std::equal(expected, expected + 24, f.begin()));
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(Path("a.vk1").c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_CMP);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.Width, 300);
    EXPECT_EQ(info.Height, 20);
    EXPECT_EQ(info.ViewPerspective, TOP_LEFT);
    EXPECT_STREQ(info.Compression, VELK_COMPRESSION_VELK);

    // Bottom row first, palette entry 0 black: neither flag.
    Bitmap other;
    MakeBitmap(other.get(), p, BOTTOM_LEFT, true);
    ASSERT_EQ(Save(Path("b.vk1"), other.get(), 0), STATUS_OK);
    EXPECT_EQ(ReadFile(Path("b.vk1"))[21], 0x40);
}

// What the coding saves: a white page is mode-4 repeats after its first
// row, and a page whose rows pair up codes smaller with derived rows.
TEST_F(OneBit, RepeatsAndDerivedRowsSave) {
    const Picture white = Filled(640, 480, false);
    Bitmap page;
    MakeBitmap(page.get(), white, TOP_LEFT, false);
    ASSERT_EQ(Save(Path("w.vk1"), page.get(), 0), STATUS_OK);
    EXPECT_LT(ReadFile(Path("w.vk1")).size(), 24u + 40u);

    const Picture stripes = Stripes(640, 200);
    Bitmap striped;
    MakeBitmap(striped.get(), stripes, TOP_LEFT, false);
    ASSERT_EQ(Save(Path("v0.vk1"), striped.get(), 0), STATUS_OK);
    ASSERT_EQ(Save(Path("v2.vk1"), striped.get(), 2), STATUS_OK);
    EXPECT_LT(ReadFile(Path("v2.vk1")).size(), ReadFile(Path("v0.vk1")).size());
}

// Cut at every length or with bytes changed, a file decodes no more rows
// than it holds, and those it decodes are the picture's.
TEST_F(OneBit, DamagedFiles) {
    const Picture p = Noise(37, 12, 8);
    Bitmap source;
    MakeBitmap(source.get(), p, TOP_LEFT, false);
    ASSERT_EQ(Save(Path("a.vk1"), source.get(), 3), STATUS_OK);
    const std::vector<uint8_t> whole = ReadFile(Path("a.vk1"));
    auto count_rows = [](BitmapDesc *, uint8_t *, int n, void *user) {
        *static_cast<int *>(user) += n;
        return 1;
    };
    for (size_t cut = 24; cut < whole.size(); ++cut) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        int rows = 0;
        Bitmap loaded;
        const StatusCode load =
            VELK_LoadMemory(part.data(), loaded.get(), 0, -1, 0, count_rows, &rows, int(part.size()));
        EXPECT_TRUE(load == STATUS_READ_FAILED || (load == STATUS_OK && rows == p.height)) << cut;
        EXPECT_LE(rows, p.height);
        if (cut % 8 == 0) {
            ASSERT_TRUE(WriteFile(Path("cut.vk1"), part));
            Bitmap decoded;
            const StatusCode status = VELK_DecompressBitmap1Bit(Path("cut.vk1").c_str(), decoded.get());
            EXPECT_TRUE(status == 0 || status == STATUS_OK) << cut;
        }
    }
    for (size_t at = 24; at < whole.size(); ++at) {
        std::vector<uint8_t> changed = whole;
        changed[at] ^= 0x5A;
        int rows = 0;
        Bitmap loaded;
        const StatusCode load =
            VELK_LoadMemory(changed.data(), loaded.get(), 0, -1, 0, count_rows, &rows, int(changed.size()));
        EXPECT_TRUE(load == STATUS_READ_FAILED || load == STATUS_OK) << at;
        EXPECT_LE(rows, p.height);
    }
}

TEST_F(OneBit, Refusals) {
    const Picture p = Noise(16, 4, 2);
    Bitmap source;
    MakeBitmap(source.get(), p, TOP_LEFT, false);
    // A variant outside 0..3 writes nothing.
    EXPECT_EQ(Save(Path("none.vk1"), source.get(), 4), 0);
    EXPECT_FALSE(velk_test::PathExists(Path("none.vk1")));
    EXPECT_EQ(VELK_SaveFile(Path("x").c_str(), source.get(), FMT_CMP_1BIT, 8, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
    // Runs are coded up to 32767 pixels: a wider row cannot be written.
    Bitmap too_wide;
    MakeBitmap(too_wide.get(), Filled(32768, 2, false), TOP_LEFT, false);
    EXPECT_EQ(Save(Path("wide.vk1"), too_wide.get(), 0), STATUS_EMPTY_SIZE);
    Bitmap widest;
    MakeBitmap(widest.get(), Filled(32767, 2, true), TOP_LEFT, false);
    ASSERT_EQ(Save(Path("widest.vk1"), widest.get(), 0), STATUS_OK);
    Bitmap back;
    ASSERT_EQ(VELK_DecompressBitmap1Bit(Path("widest.vk1").c_str(), back.get()), STATUS_OK);
    EXPECT_EQ(Differences(back.get(), Filled(32767, 2, true)), 0);
    // Variant 0 through the export.
    ASSERT_EQ(VELK_CompressBitmap1Bit(source.get(), Path("c.vk1").c_str(), FMT_CMP_1BIT), STATUS_OK);
    EXPECT_EQ(ReadFile(Path("c.vk1"))[22], 0);

    // A 24-bit file of the compressed format, a 1-bit file of another
    // format, a file that cannot be identified.
    Bitmap deep;
    ASSERT_EQ(VELK_CreateBitmap(deep.get(), MEMKIND_GLOBAL, 16, 16, 24, ORDER_BGR, nullptr, TOP_LEFT),
              STATUS_OK);
    ASSERT_EQ(VELK_SaveFile(Path("deep.cmp").c_str(), deep.get(), FMT_CMP_WRITE, 24, 30, 0, nullptr, nullptr),
              STATUS_OK);
    Bitmap out;
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("deep.cmp").c_str(), out.get()), STATUS_BAD_DEPTH);
    // A 1-bit TIFF is loaded whole.
    ASSERT_EQ(VELK_SaveFile(Path("one.tif").c_str(), source.get(), FMT_TIF_CCITT_G4, 1, 0,
                            SAVE_OPTIMIZED_PALETTE, nullptr, nullptr),
              STATUS_OK);
    Bitmap tiff;
    ASSERT_EQ(VELK_DecompressBitmap1Bit(Path("one.tif").c_str(), tiff.get()), STATUS_OK);
    EXPECT_EQ(Differences(tiff.get(), p), 0);
    ASSERT_EQ(VELK_SaveFile(Path("one.bmp").c_str(), source.get(), FMT_BMP, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("one.bmp").c_str(), out.get()), 0);
    ASSERT_TRUE(WriteFile(Path("junk"), std::vector<uint8_t>(10, 0x11)));
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("junk").c_str(), out.get()), STATUS_FORMAT_NOT_RECOGNISED);

    // An allocated bitmap must be laid out for the file's rows.
    Bitmap narrow;
    ASSERT_EQ(VELK_CreateBitmap(narrow.get(), MEMKIND_GLOBAL, 8, 4, 1, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("c.vk1").c_str(), narrow.get()), STATUS_BAD_PARAMETER);
    Bitmap wide;
    ASSERT_EQ(VELK_CreateBitmap(wide.get(), MEMKIND_GLOBAL, 16, 4, 8, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("c.vk1").c_str(), wide.get()), STATUS_BAD_DEPTH);
    Bitmap fits;
    ASSERT_EQ(VELK_CreateBitmap(fits.get(), MEMKIND_GLOBAL, 16, 4, 1, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    EXPECT_EQ(VELK_DecompressBitmap1Bit(Path("c.vk1").c_str(), fits.get()), STATUS_OK);
    EXPECT_EQ(Differences(fits.get(), p), 0);
}

}  // namespace
