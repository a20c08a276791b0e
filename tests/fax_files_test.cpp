// Fax files: raw Group 3 and Group 4 data described by the load-information
// callback, paged fax files and IOCA images, written and read back, against
// netpbm's G3 coder, and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ccitt/ccitt.h"
#include "ccitt_fixtures.h"
#include "test_util.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::ReadFile;
using velk_test::RunCommand;
using velk_test::TempDirectory;
using velk_test::WriteFile;

// A 1-bit picture as rows top first, 1 = black.
struct Picture {
    int width, height;
    std::vector<uint8_t> bits;
    bool Black(int x, int y) const {
        return (bits[size_t(y) * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
    }
};

Picture MakeFaxPicture(int width, int height, unsigned seed) {
    return {width, height, velk_test::ccitt::MakePicture(width, height, seed)};
}

// The picture as a 1-bit bitmap: stored bottom row first or top row first,
// with palette entry 0 white (bits as they are) or black (bits inverted).
void MakeBitmap(BitmapDesc *desc, const Picture &p, int view, bool zeroIsBlack) {
    VELK_RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    if (zeroIsBlack) std::swap(palette[0], palette[1]);
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, p.width, p.height, 1, ORDER_BGR, palette, view),
              STATUS_OK);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine), 0);
    const size_t stride = (size_t(p.width) + 7) / 8;
    VELK_AccessBitmap(desc);
    for (int y = 0; y < p.height; ++y) {
        for (size_t i = 0; i < stride; ++i)
            row[i] = zeroIsBlack ? uint8_t(~p.bits[y * stride + i]) : p.bits[y * stride + i];
        const int stored = view == TOP_LEFT ? y : p.height - 1 - y;
        ASSERT_EQ(VELK_PutBitmapRow(desc, row.data(), stored, desc->BytesPerLine), desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// Compares a loaded bitmap with the picture, as it is seen (top row first),
// over the loaded width.
void ExpectPicture(BitmapDesc *desc, const Picture &p) {
    ASSERT_EQ(desc->Height, p.height);
    ASSERT_EQ(desc->BitsPerPixel, 1);
    VELK_PALETTEENTRY colors[2];
    ASSERT_EQ(velk_palette_get_entries(desc->PaletteHandle, 0, 2, colors), 2);
    const int black = colors[0].peRed == 0 ? 0 : 1;
    ASSERT_EQ(colors[1 - black].peRed, 255);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    int wrong = 0;
    for (int y = 0; y < p.height; ++y) {
        const int stored = desc->ViewPerspective == TOP_LEFT ? y : p.height - 1 - y;
        ASSERT_EQ(VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine), desc->BytesPerLine);
        for (int x = 0; x < desc->Width; ++x)
            wrong += (((row[x / 8] >> (7 - x % 8)) & 1) == black) != p.Black(x, y);
    }
    VELK_ReleaseBitmap(desc);
    EXPECT_EQ(wrong, 0);
}

// The load-information callback describes the raw file the test wrote.
LoadInfo g_raw{};
int DescribeRaw(int, LoadInfo *info) {
    *info = g_raw;
    return 1;
}

class FaxFiles : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = VELK_SetLoadInfoCallback(DescribeRaw); }
    void TearDown() override {
        VELK_SetLoadInfoCallback(previous_);
        SetPage(0);
    }
    static void SetPage(int page) {
        TiffOptions o{150, 150, 2, 0, page, {}};
        VELK_SetTIFFOption(&o);
    }
    std::string Path(const std::string &name) const { return dir_.path() + "/" + name; }
    TempDirectory dir_;
    LoadInfoCallback previous_ = nullptr;
};

// Every format written from bitmaps of either row order and either
// palette loads back as the same picture, with its format, size and row
// order reported.
TEST_F(FaxFiles, EveryFormatRoundTrips) {
    struct Case {
        int format;
        int width;  // as loaded: paged fax files cut the width to a multiple of 16
    } cases[] = {
        {FMT_RAW_G3_1D, 1001}, {FMT_RAW_G3_2D, 1001}, {FMT_RAW_G4, 1001},
        {FMT_FAX_G3, 992},     {FMT_FAX_G4, 992},     {FMT_IOCA_G3_1D, 1001},
        {FMT_IOCA_G3_2D, 1001}, {FMT_IOCA_G4, 1001},
    };
    const Picture picture = MakeFaxPicture(1001, 77, 9);
    for (const Case &c : cases) {
        for (int view : {BOTTOM_LEFT, TOP_LEFT}) {
            for (bool zeroIsBlack : {false, true}) {
                SCOPED_TRACE("format " + std::to_string(c.format) + " view " + std::to_string(view) +
                             (zeroIsBlack ? " palette black, white" : ""));
                Bitmap source;
                MakeBitmap(source.get(), picture, view, zeroIsBlack);
                const std::string path = Path("out.fax");
                ASSERT_EQ(VELK_SaveFile(path.c_str(), source.get(), c.format, 1, 0, 0, nullptr, nullptr),
                          STATUS_OK);
                g_raw = {uint8_t(c.format), picture.width, picture.height, 1, 200, 100, 0, LOADINFO_TOP_DOWN};
                ImageFileInfo info;
                ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
                EXPECT_EQ(info.Format, c.format);
                EXPECT_EQ(info.Width, c.width);
                EXPECT_EQ(info.BitsPerPixel, 1);
                EXPECT_STREQ(info.Compression, c.format == FMT_RAW_G4 || c.format == FMT_FAX_G4 ||
                                                       c.format == FMT_IOCA_G4
                                                   ? VELK_COMPRESSION_G4
                                                   : VELK_COMPRESSION_G3);
                Bitmap loaded;
                ASSERT_EQ(VELK_LoadBitmap(path.c_str(), loaded.get(), 0, -1), STATUS_OK);
                EXPECT_EQ(loaded->Width, c.width);
                EXPECT_EQ(loaded->BitsPerPixel, 1);
                EXPECT_EQ(loaded->ViewPerspective, TOP_LEFT);  // every writer stores the top row first
                EXPECT_EQ(loaded->OriginalFormat, c.format);
                ExpectPicture(loaded.get(), picture);
            }
        }
    }
}

// Resolutions and row order come from where each family keeps them.
TEST_F(FaxFiles, ResolutionAndRowOrder) {
    const Picture picture = MakeFaxPicture(40, 9, 2);
    Bitmap source;
    MakeBitmap(source.get(), picture, TOP_LEFT, false);
    source->XResolution = 300, source->YResolution = 150;

    // Raw data: the callback's resolutions, and its row order flag (rows
    // stored bottom first are delivered as stored).
    ASSERT_EQ(VELK_SaveFile(Path("a.g4").c_str(), source.get(), FMT_RAW_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    g_raw = {FMT_RAW_G4, 40, 9, 1, 204, 98, 0, 0};
    Bitmap raw;
    ASSERT_EQ(VELK_LoadBitmap(Path("a.g4").c_str(), raw.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(raw->XResolution, 204);
    EXPECT_EQ(raw->YResolution, 98);
    EXPECT_EQ(raw->ViewPerspective, BOTTOM_LEFT);
    Picture upside_down = picture;
    for (int y = 0; y < 9; ++y)
        std::copy_n(&picture.bits[size_t(8 - y) * 5], 5, &upside_down.bits[size_t(y) * 5]);
    ExpectPicture(raw.get(), upside_down);

    // Paged fax files are read at 200 x 200; IOCA records the resolution.
    ASSERT_EQ(VELK_SaveFile(Path("a.fax").c_str(), source.get(), FMT_FAX_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    Bitmap paged;
    ASSERT_EQ(VELK_LoadBitmap(Path("a.fax").c_str(), paged.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(paged->XResolution, 200);
    EXPECT_EQ(paged->YResolution, 200);
    ASSERT_EQ(VELK_SaveFile(Path("a.ica").c_str(), source.get(), FMT_IOCA_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    Bitmap ioca;
    ASSERT_EQ(VELK_LoadBitmap(Path("a.ica").c_str(), ioca.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(ioca->XResolution, 300);
    EXPECT_EQ(ioca->YResolution, 150);
}

// The layouts written: raw Group 3 EOLs end on byte boundaries; a paged fax
// header records the width cut to a multiple of 16, the coded length and a
// thumbnail; IOCA data is cut into Image Data fields of 8176 bytes, the
// last one shorter.
TEST_F(FaxFiles, WrittenLayouts) {
    const Picture picture = MakeFaxPicture(1000, 300, 4);
    Bitmap source;
    MakeBitmap(source.get(), picture, BOTTOM_LEFT, false);

    ASSERT_EQ(VELK_SaveFile(Path("a.g3").c_str(), source.get(), FMT_RAW_G3_1D, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    const std::string bits = velk_test::ccitt::BitString(ReadFile(Path("a.g3")));
    int eols = 0;
    for (size_t at = bits.find("000000000001"); at != std::string::npos;
         at = bits.find("000000000001", at + 12), ++eols)
        ASSERT_EQ((at + 12) % 8, 0u) << "EOL at bit " << at;
    EXPECT_EQ(eols, 300 + 6);

    ASSERT_EQ(VELK_SaveFile(Path("a.fax").c_str(), source.get(), FMT_FAX_G3, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    const std::vector<uint8_t> fax = ReadFile(Path("a.fax"));
    ASSERT_GT(fax.size(), 128u);
    auto u16 = [&](size_t at) { return fax[at] | fax[at + 1] << 8; };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
    EXPECT_EQ(std::string(fax.begin(), fax.begin() + 3), "\x0B#d");
    EXPECT_EQ(u16(3), 992);
    EXPECT_EQ(u16(5), 300);
    EXPECT_EQ(fax[7], 0);
    EXPECT_EQ(u32(89), 128u);
    EXPECT_EQ(u32(101), 1u);
    EXPECT_EQ(fax[113], 8);   // 62 thumbnail pixels a row: 8 bytes
    EXPECT_EQ(fax[114], 18);  // 300 / 16 rows
    EXPECT_EQ(fax[115], 1);
    EXPECT_EQ(fax[122], 1);
    EXPECT_EQ(fax.size(), 128 + u32(116) + 8u * 18u);
    // Least significant bit first: the first EOL, 00 01 with its fill bits,
    // is stored reversed.
    EXPECT_EQ(fax[128], 0x00);
    EXPECT_EQ(fax[129], 0x80);

    ASSERT_EQ(VELK_SaveFile(Path("a.ica").c_str(), source.get(), FMT_IOCA_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    const std::vector<uint8_t> ioca = ReadFile(Path("a.ica"));
    std::vector<int> pieces;
    size_t at = 0;
    while (at + 8 <= ioca.size()) {
        const size_t length = size_t(ioca[at]) << 8 | ioca[at + 1];
        ASSERT_GE(length, 8u);
        ASSERT_EQ(ioca[at + 2], 0xD3);
        if (ioca[at + 3] == 0xEE && length > 12 && ioca[at + 8] == 0xFE && ioca[at + 9] == 0x92) {
            const int piece = ioca[at + 10] << 8 | ioca[at + 11];
            EXPECT_EQ(length, size_t(piece) + 12);
            pieces.push_back(piece);
        }
        at += length;
    }
    EXPECT_EQ(at, ioca.size());
    ASSERT_GE(pieces.size(), 2u) << "a page of noise codes to more than 8176 bytes";
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 8176);
    EXPECT_LT(pieces.back(), 8176);
    EXPECT_GT(pieces.back(), 0);
}

// The thumbnail: a sixteenth of the page each way, a pixel per 16 x 16
// block, black where the block is mostly black; caps on wide and tall pages.
TEST_F(FaxFiles, Thumbnail) {
    struct Case {
        int width, height;
        uint8_t fill;  // every byte of every row
        int bytes, rows;
        std::vector<uint8_t> first_row;
    } cases[] = {
        {64, 32, 0xFF, 2, 2, {0x0F, 0xFF}},  // all black: four black pixels, the rest of the row white
        {64, 32, 0x00, 2, 2, {0xFF, 0xFF}},
        {40000, 16, 0x00, 254, 1, {}},       // 2500 thumbnail pixels a row: capped at 254 bytes
        {16, 5000, 0x00, 2, 255, {}},        // 312 rows: capped at 255
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Picture p{c.width, c.height, std::vector<uint8_t>(size_t((c.width + 7) / 8) * c.height, c.fill)};
        Bitmap source;
        MakeBitmap(source.get(), p, TOP_LEFT, false);
        ASSERT_EQ(VELK_SaveFile(Path("t.fax").c_str(), source.get(), FMT_FAX_G4, 1, 0, 0, nullptr, nullptr),
                  STATUS_OK);
        const std::vector<uint8_t> fax = ReadFile(Path("t.fax"));
        ASSERT_GT(fax.size(), 128u);
        EXPECT_EQ(fax[113], c.bytes);
        EXPECT_EQ(fax[114], c.rows);
        const uint32_t coded = fax[116] | fax[117] << 8 | fax[118] << 16 | uint32_t(fax[119]) << 24;
        ASSERT_EQ(fax.size(), 128 + coded + size_t(c.bytes) * c.rows);
        if (!c.first_row.empty()) {
            EXPECT_TRUE(std::equal(c.first_row.begin(), c.first_row.end(), fax.begin() + 128 + coded));
        }
    }
}

// Pages of paged fax and IOCA files, chosen by TiffOptions.PageNumber; a
// page beyond the last gives the last.
TEST_F(FaxFiles, PagesAreChosenByThePageNumber) {
    const Picture first = MakeFaxPicture(64, 20, 1), second = MakeFaxPicture(64, 30, 2);
    for (int format : {FMT_FAX_G3, FMT_IOCA_G3_2D}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> joined;
        for (const Picture *p : {&first, &second}) {
            Bitmap source;
            MakeBitmap(source.get(), *p, TOP_LEFT, false);
            ASSERT_EQ(VELK_SaveFile(Path("p").c_str(), source.get(), format, 1, 0, 0, nullptr, nullptr),
                      STATUS_OK);
            std::vector<uint8_t> page = ReadFile(Path("p"));
            if (format == FMT_FAX_G3) {
                // The data offset counts from the start of the file.
                const uint32_t offset = uint32_t(joined.size()) + 128;
                for (int i = 0; i < 4; ++i) page[89 + i] = uint8_t(offset >> (8 * i));
            }
            joined.insert(joined.end(), page.begin(), page.end());
        }
        ASSERT_TRUE(WriteFile(Path("two"), joined));
        for (int wanted : {0, 1, 2, 5}) {
            SetPage(wanted);
            const Picture &expected = wanted >= 2 ? second : first;
            ImageFileInfo info;
            ASSERT_EQ(VELK_FileInfo(Path("two").c_str(), &info), STATUS_OK);
            EXPECT_EQ(info.Page, wanted >= 2 ? 2 : 1);
            Bitmap loaded;
            ASSERT_EQ(VELK_LoadBitmap(Path("two").c_str(), loaded.get(), 0, -1), STATUS_OK) << wanted;
            ExpectPicture(loaded.get(), expected);
        }
        SetPage(0);
    }
}

// netpbm's G3 files load as raw Group 3 data, and our raw Group 3 files
// convert back to the same picture with g3topbm.
TEST_F(FaxFiles, RawGroup3AgainstNetpbm) {
    VELK_REQUIRE_PROGRAM("pbmtog3");
    VELK_REQUIRE_PROGRAM("g3topbm");
    const Picture picture = MakeFaxPicture(1728, 40, 6);
    const std::string header = "P4\n1728 40\n";
    std::vector<uint8_t> pbm(header.begin(), header.end());
    pbm.insert(pbm.end(), picture.bits.begin(), picture.bits.end());
    ASSERT_TRUE(WriteFile(Path("in.pbm"), pbm));
    ASSERT_EQ(RunCommand("pbmtog3 -quiet " + Path("in.pbm") + " > " + Path("theirs.g3")), 0);
    g_raw = {FMT_RAW_G3_1D, 1728, 40, 1, 204, 196, 0, LOADINFO_TOP_DOWN};
    Bitmap loaded;
    ASSERT_EQ(VELK_LoadBitmap(Path("theirs.g3").c_str(), loaded.get(), 0, -1), STATUS_OK);
    ExpectPicture(loaded.get(), picture);

    ASSERT_EQ(VELK_SaveFile(Path("ours.g3").c_str(), loaded.get(), FMT_RAW_G3_1D, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    ASSERT_EQ(RunCommand("g3topbm -quiet " + Path("ours.g3") + " > " + Path("back.pbm")), 0);
    EXPECT_EQ(ReadFile(Path("back.pbm")), pbm);
}

// Refused arguments and damaged files.
TEST_F(FaxFiles, RefusalsAndDamage) {
    const Picture picture = MakeFaxPicture(64, 16, 3);
    Bitmap source;
    MakeBitmap(source.get(), picture, TOP_LEFT, false);
    for (int format : {FMT_RAW_G4, FMT_FAX_G4, FMT_IOCA_G4})
        EXPECT_EQ(VELK_SaveFile(Path("x").c_str(), source.get(), format, 8, 0, 0, nullptr, nullptr),
                  STATUS_BAD_DEPTH);
    // A paged fax file cannot hold a width below 16 (it would record 0).
    Bitmap narrow;
    MakeBitmap(narrow.get(), MakeFaxPicture(15, 4, 1), TOP_LEFT, false);
    EXPECT_EQ(VELK_SaveFile(Path("x").c_str(), narrow.get(), FMT_FAX_G3, 1, 0, 0, nullptr, nullptr),
              STATUS_EMPTY_SIZE);

    // Raw data needs the callback.
    ASSERT_EQ(VELK_SaveFile(Path("r.g4").c_str(), source.get(), FMT_RAW_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    VELK_SetLoadInfoCallback(nullptr);
    Bitmap none;
    EXPECT_EQ(VELK_LoadBitmap(Path("r.g4").c_str(), none.get(), 0, -1), STATUS_FORMAT_NOT_RECOGNISED);
    VELK_SetLoadInfoCallback(DescribeRaw);
    // An offset past the end of the file.
    g_raw = {FMT_RAW_G4, 64, 16, 1, 200, 200, 1 << 20, LOADINFO_TOP_DOWN};
    EXPECT_EQ(VELK_LoadBitmap(Path("r.g4").c_str(), none.get(), 0, -1), STATUS_FORMAT_NOT_RECOGNISED);

    // Cut short: the rows before the cut are delivered, then the coder's
    // status.
    std::vector<uint8_t> cut = ReadFile(Path("r.g4"));
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(WriteFile(Path("cut.g4"), cut));
    g_raw = {FMT_RAW_G4, 64, 16, 1, 200, 200, 0, LOADINFO_TOP_DOWN};
    int rows = 0;
    auto count = [](BitmapDesc *, uint8_t *, int n, void *user) {
        *static_cast<int *>(user) += n;
        return 1;
    };
    Bitmap partial;
    EXPECT_EQ(VELK_LoadFile(Path("cut.g4").c_str(), partial.get(), 0, -1, 0, count, &rows),
              STATUS_CCITT_BAD_CODE);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 16);

    // A paged fax header whose data lies past the end is not a page (and
    // no callback describes the file instead).
    VELK_SetLoadInfoCallback(nullptr);
    ASSERT_EQ(VELK_SaveFile(Path("f.fax").c_str(), source.get(), FMT_FAX_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    std::vector<uint8_t> fax = ReadFile(Path("f.fax"));
    fax[116] = 0xFF, fax[117] = 0xFF;
    ASSERT_TRUE(WriteFile(Path("bad.fax"), fax));
    ImageFileInfo info;
    EXPECT_NE(VELK_FileInfo(Path("bad.fax").c_str(), &info), STATUS_OK);

    // IOCA: a structured field longer than the file, and an Image Data
    // piece longer than its field, after a page's parameters were read.
    ASSERT_EQ(VELK_SaveFile(Path("i.ica").c_str(), source.get(), FMT_IOCA_G4, 1, 0, 0, nullptr, nullptr),
              STATUS_OK);
    const std::vector<uint8_t> ioca = ReadFile(Path("i.ica"));
    const size_t data_field = 17 + 32;  // after the descriptor and the parameters
    for (size_t at : {data_field, data_field + 10}) {
        std::vector<uint8_t> damaged = ioca;
        damaged[at] = 0x7F;
        ASSERT_TRUE(WriteFile(Path("d.ica"), damaged));
        EXPECT_EQ(VELK_FileInfo(Path("d.ica").c_str(), &info), STATUS_OK);
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(Path("d.ica").c_str(), loaded.get(), 0, -1), STATUS_READ_FAILED) << at;
    }
}

// The sample corpus' raw Group 3 stream (127 x 64, most significant bit
// first, the bottom row first) loads as the picture of its reference BMP.
TEST_F(FaxFiles, CorpusRawGroup3) {
    VELK_REQUIRE_SHARED("corpus/fax/bmpsuite/pal1huff.g3");
    VELK_REQUIRE_SHARED("corpus/bmp/bmpsuite/g/pal1wb.bmp");
    const std::string shared = velk_test::SharedDir() + "/corpus/";
    g_raw = {FMT_RAW_G3_1D, 127, 64, 1, 72, 72, 0, 0};
    Bitmap fax, reference;
    ASSERT_EQ(VELK_LoadBitmap((shared + "fax/bmpsuite/pal1huff.g3").c_str(), fax.get(), 24, ORDER_BGR),
              STATUS_OK);
    ASSERT_EQ(VELK_LoadBitmap((shared + "bmp/bmpsuite/g/pal1wb.bmp").c_str(), reference.get(), 24, ORDER_BGR),
              STATUS_OK);
    ASSERT_EQ(fax->Width, reference->Width);
    ASSERT_EQ(fax->Height, reference->Height);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 127; ++x) {
            const int fy = fax->ViewPerspective == TOP_LEFT ? y : 63 - y;
            const int ry = reference->ViewPerspective == TOP_LEFT ? y : 63 - y;
            wrong += (VELK_GetPixelColor(fax.get(), fy, x) & 0xFFFFFF) !=
                     (VELK_GetPixelColor(reference.get(), ry, x) & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
