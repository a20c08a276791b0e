// The PCX reader and writer and DCX paging: against netpbm, Pillow,
// ImageMagick and GraphicsMagick, the corpus files, and hand-made pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace format_test;
using velk_test::TempDirectory;

namespace {

// The page multi-page readers and writers use, for the life of the object.
struct PageOption {
    // The fifth field carries the page number, and it is set for the whole library, so each later
    // read or write by this process sees it until the object dies.
    explicit PageOption(int n) {
        TiffOptions o = {150, 150, 2, 0, n, {}};
        VELK_SetTIFFOption(&o);
    }
    // The destructor sets page 0, not the value that was there before. Two live objects would
    // therefore clash: the one that dies first clears the page of the other. The tests end one
    // scope before opening the next.
    ~PageOption() {
        TiffOptions o = {150, 150, 2, 0, 0, {}};
        VELK_SetTIFFOption(&o);
    }
};

// A PCX header followed by already coded data.
std::vector<uint8_t> PcxFile(int width, int height, int bits, int planes, int bytesPerLine,
                             const std::vector<uint8_t> &data, const std::vector<uint8_t> &palette = {}) {
    // Fields not set here stay 0, among them the left and top edges at bytes 4 to 7, so the right
    // and bottom edges are simply width - 1 and height - 1. A width of 4000 gives 3999 = 0x0F9F,
    // stored low byte first as 9F 0F. Nothing checks that the sizes fit the data, which lets the
    // tests build inconsistent files.
    std::vector<uint8_t> b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = uint8_t(bits);
    b[8] = uint8_t(width - 1), b[9] = uint8_t((width - 1) >> 8);
    b[10] = uint8_t(height - 1), b[11] = uint8_t((height - 1) >> 8);
    b[65] = uint8_t(planes);
    b[66] = uint8_t(bytesPerLine), b[67] = uint8_t(bytesPerLine >> 8);
    // The header has room for 16 entries of 3 bytes at offsets 16 to 63. Stopping at 48 bytes
    // keeps a longer palette from running into the plane count at byte 65.
    for (size_t i = 0; i < palette.size() && i < 48; ++i) b[16 + i] = palette[i];
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Returns the full path even if the write fails. The check is an EXPECT because an ASSERT returns
// without a value and cannot stand in a function that returns a string.
std::string Save(const TempDirectory &tmp, const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(velk_test::WriteFile(path, bytes));
    return path;
}

// Reads a little-endian value; the caller must make sure that at + 3 is inside the vector. The top
// byte is cast first because a byte promotes to int, and 128 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// --- Hand-made pages ----------------------------------------------------

TEST(PcxReader, PlaneLayoutsBecomeRows) {
    TempDirectory tmp;
    // Three planes of 1 bit: plane k gives bit k of each 4-bit value.
    // Row: pixels 0..7 with plane bits chosen so the values are 0..7.
    const std::vector<uint8_t> three_planes = PcxFile(8, 1, 1, 3, 2, {0x55, 0, 0x33, 0, 0x0F, 0});
    // Collects the rows handed to the Take callback, so a test can see how many arrived even when
    // the load fails.
    Delivered rows;
    Bitmap desc;
    const std::string path = Save(tmp, "planes.pcx", three_planes);
    ASSERT_EQ(VELK_LoadPCXFile(path.c_str(), desc.get(), Delivered::Take, 4, &rows), STATUS_OK);
    EXPECT_EQ(desc->BitsPerPixel, 4);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0], 0x01);  // pixel 0: plane 0 bit (0x55 >> 7) = 0 ... values 0, 1
    // Each plane line is 2 bytes, one of pixels and one of padding. Pixel 5 shows the packing: its
    // bit is 1 in 0x55, 0 in 0x33 and 1 in 0x0F, so its value is 1 + 0 + 4 = 5, the low half of
    // the third byte, 0x45.
    EXPECT_EQ(rows.rows[0][1], 0x23);
    EXPECT_EQ(rows.rows[0][2], 0x45);
    EXPECT_EQ(rows.rows[0][3], 0x67);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.BitsPerPixel, 4) << "1 bit in 3 planes is a 4-bit image";

    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        // The same file can fail with two codes: direct is what the PCX loader itself returns,
        // load is what the general loader returns. A kind the PCX loader does not support comes
        // out of the general loader as a format not recognised.
        StatusCode direct, load;
        // Rows delivered before the load stopped, which can be more than none for a failed load.
        size_t rows;
    } cases[] = {
        {"2 bits in one plane", PcxFile(8, 1, 2, 1, 2, {1, 2}), STATUS_IMAGE_KIND_NOT_SUPPORTED,
         STATUS_FORMAT_NOT_RECOGNISED, 0},
        {"8 bits in four planes", PcxFile(2, 1, 8, 4, 2, std::vector<uint8_t>(8, 1)), STATUS_IMAGE_KIND_NOT_SUPPORTED,
         STATUS_FORMAT_NOT_RECOGNISED, 0},
        {"lines shorter than the row", PcxFile(20, 2, 8, 1, 12, std::vector<uint8_t>(24, 1)),
         STATUS_FORMAT_NOT_RECOGNISED, STATUS_FORMAT_NOT_RECOGNISED, 0},
        {"data ending in the third row", PcxFile(4, 5, 8, 1, 4, {0xC8, 7, 1, 2, 3}), STATUS_READ_FAILED,
         STATUS_READ_FAILED, 2},
        // Runs cross rows and planes.
        {"a run over three rows", PcxFile(4, 3, 8, 1, 4, {0xCC, 9}), STATUS_OK, STATUS_OK, 3},
        // 16 megabytes of rows from 6 bytes: not even runs of 63 could hold them.
        {"a page far too short for its rows", PcxFile(4000, 4000, 8, 1, 4000, {0xFF, 1, 0xFF, 1, 0xFF, 1}),
         STATUS_READ_FAILED, STATUS_READ_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Save(tmp, "case.pcx", c.file);
        Delivered got;
        Bitmap d;
        EXPECT_EQ(VELK_LoadPCXFile(p.c_str(), d.get(), Delivered::Take, 8, &got), c.direct);
        // In the cut file 0xC8 7 means eight sevens, which fill two rows of 4; the bytes 1, 2, 3
        // leave the third row one short, so 2 rows arrive. In the long run 0xCC 9 means twelve
        // nines, exactly three rows. The 4000 × 4000 page could get at most 3 × 63 = 189 bytes and
        // must be refused before its first row.
        EXPECT_EQ(got.rows.size(), c.rows);
        // Rows arrive in just two of the cases: three rows of nines, or two rows of sevens. With
        // no rows the loop checks nothing.
        for (const auto &row : got.rows) EXPECT_EQ(row[0], c.rows == 3 ? 9 : 7);
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(p.c_str(), loaded.get(), 0, -1), c.load);
    }
}

TEST(PcxReader, PalettesByDepth) {
    TempDirectory tmp;
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        // Red is in the low byte and blue in the high one, so the header entry {255, 0, 0} is
        // expected as 0x0000FF.
        VELK_COLORREF first, second;  // colors of values 0 and 1
        bool gray;
    };
    std::vector<uint8_t> with_palette = PcxFile(2, 1, 8, 1, 2, {0, 1});
    // The byte 12 marks the 256-color palette that follows the rows. Marker and palette take 1 +
    // 768 = 769 bytes at the end of the file.
    with_palette.push_back(12);
    // Entry i is red i, green 7, blue 200, so entry 1 reads back as 0xC80701.
    for (int i = 0; i < 256; ++i) with_palette.insert(with_palette.end(), {uint8_t(i), 7, 200});
    Case cases[] = {
        {"1 bit, two equal entries", PcxFile(8, 1, 1, 1, 2, {0x40, 0}, {5, 5, 5, 5, 5, 5}), 0x000000, 0xFFFFFF, true},
        {"1 bit, the header's entries", PcxFile(8, 1, 1, 1, 2, {0x40, 0}, {255, 0, 0, 0, 0, 255}), 0x0000FF,
         0xFF0000, false},
        {"8 bits without the palette marker", PcxFile(2, 1, 8, 1, 2, {0, 1}), 0x000000, 0x010101, true},
        {"8 bits with the palette", with_palette, 0xC80700, 0xC80701, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Save(tmp, "palette.pcx", c.file);
        Bitmap image;
        ASSERT_EQ(VELK_LoadBitmap(p.c_str(), image.get(), 0, -1), STATUS_OK);
        // Pixel 0 has value 0 and pixel 1 has value 1 in all the files: the 1-bit ones store 0x40,
        // binary 01000000, and the 8-bit ones store the bytes 0 and 1. The mask drops the top
        // byte, which is not part of the color.
        EXPECT_EQ(VELK_GetPixelColor(image.get(), 0, 0) & 0xFFFFFF, c.first);
        EXPECT_EQ(VELK_GetPixelColor(image.get(), 0, 1) & 0xFFFFFF, c.second);
        Delivered rows;
        Bitmap desc;
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(p.c_str(), &info), STATUS_OK);
        // The depth comes from the file information because the cases mix 1-bit and 8-bit files.
        ASSERT_EQ(VELK_LoadPCXFile(p.c_str(), desc.get(), Delivered::Take, info.BitsPerPixel, &rows), STATUS_OK);
        // Two equal entries would make the image invisible, so black and white replace them and
        // the palette counts as gray, as do the plain levels of an 8-bit file without the marker.
        EXPECT_EQ((desc->Flags & GRAY_PALETTE) != 0, c.gray);
    }
}

TEST(PcxReader, EveryPrefixOfAPageFailsCleanly) {
    TempDirectory tmp;
    Bitmap image;
    PictureBitmap(image.get(), Picture(13, 6, 16), 4);
    const std::string path = tmp.path() + "/whole.pcx";
    ASSERT_EQ(VELK_SavePCXBitmap(path.c_str(), image.get(), 4), STATUS_OK);
    const std::vector<uint8_t> whole = velk_test::ReadFile(path);
    // The loop includes n == whole.size(), so the last pass loads the complete file and shows that
    // the failures before it come from the missing bytes alone.
    for (size_t n = 0; n <= whole.size(); ++n) {
        const std::string p = Save(tmp, "prefix.pcx", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        Delivered rows;
        Bitmap desc;
        const StatusCode status = VELK_LoadPCXFile(p.c_str(), desc.get(), Delivered::Take, 4, &rows);
        EXPECT_EQ(status == STATUS_OK, n == whole.size()) << n;
        // This ties the status to the rows: a cut file must not deliver all six rows and then
        // fail, nor report success with fewer.
        EXPECT_EQ(status == STATUS_OK, rows.rows.size() == 6u) << n;
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(p.c_str(), loaded.get(), 24, ORDER_BGR) == STATUS_OK, n == whole.size()) << n;
    }
}

// --- Writing ------------------------------------------------------------

TEST(PcxWriter, HeaderAndRuns) {
    TempDirectory tmp;
    VELK_RGBQUAD gray[256];
    for (int i = 0; i < 256; ++i) gray[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 101, 2, 8, ORDER_RGB, gray, TOP_LEFT), STATUS_OK);
    VELK_AccessBitmap(image.get());
    // All bytes of the buffer are 7, including any that lie past pixel 101. The zero pad byte
    // expected in the file must therefore come from the writer and not from the bitmap's own
    // padding.
    std::vector<uint8_t> row(size_t(image->BytesPerLine), 7);
    VELK_PutBitmapRow(image.get(), row.data(), 0, image->BytesPerLine);  // 101 × 7
    row[0] = 200;
    VELK_PutBitmapRow(image.get(), row.data(), 1, image->BytesPerLine);
    const std::string path = tmp.path() + "/runs.pcx";
    ASSERT_EQ(VELK_SavePCXBitmap(path.c_str(), image.get(), 8), STATUS_OK);
    const std::vector<uint8_t> b = velk_test::ReadFile(path);
    // 128 bytes of header and 769 of marker and palette, with rows between them. It is an ASSERT
    // because the fixed offsets below would otherwise read outside the vector.
    ASSERT_GT(b.size(), 128u + 769);
    EXPECT_EQ(b[1], 5);
    // The right edge is stored, not the width: 101 - 1 = 100.
    EXPECT_EQ(b[8] | b[9] << 8, 100);
    EXPECT_EQ(b[65], 1);
    EXPECT_EQ(b[66] | b[67] << 8, 102) << "lines are even";
    // 101 sevens and a zero pad byte: 63 and 38 sevens, then the pad.
    const std::vector<uint8_t> first = {0xC0 | 63, 7, 0xC0 | 38, 7, 0};
    // A run count has six bits, so 63 is the longest run and 101 sevens need two: 0xFF 7 and 0xE6
    // 7. With the pad byte the first row takes 5 bytes, and the second starts at 128 + 5.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), b.begin() + 128));
    // 200 alone: 0xC1 then 200.
    EXPECT_EQ(b[128 + 5], 0xC1);
    // A value with its top two bits set cannot stand alone: 200 is 0xC8, which would be read as a
    // run of eight. It needs a count of one in front.
    EXPECT_EQ(b[128 + 6], 200);
    EXPECT_EQ(b[b.size() - 769], 12);

    // A white-on-black 1-bit image is written black then white, inverted.
    VELK_RGBQUAD reversed[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // Index 0 is white and index 1 black here, so the bits 0x0F below mean four white pixels, then
    // four black ones.
    Bitmap bw;
    ASSERT_EQ(VELK_CreateBitmap(bw.get(), MEMKIND_GLOBAL, 8, 1, 1, ORDER_RGB, reversed, TOP_LEFT), STATUS_OK);
    VELK_AccessBitmap(bw.get());
    const uint8_t bits[4] = {0x0F, 0, 0, 0};
    VELK_PutBitmapRow(bw.get(), bits, 0, 4);
    ASSERT_EQ(VELK_SaveFile(path.c_str(), bw.get(), FMT_PCX, 1, 0, SAVE_OPTIMIZED_PALETTE, nullptr, nullptr),
              STATUS_OK);
    const std::vector<uint8_t> p = velk_test::ReadFile(path);
    // Bytes 16 and 19 are the red parts of the first two header entries, now black and white. With
    // the entries swapped the bits must swap too, 0x0F to 0xF0, or the picture would turn
    // negative. As 0xF0 has its top two bits set, it also gets a count byte, 0xC1.
    EXPECT_EQ(p[16], 0);
    EXPECT_EQ(p[19], 255);
    EXPECT_EQ(p[128], 0xC1);
    EXPECT_EQ(p[129], 0xF0);
    PnmImage back;
    ASSERT_EQ(LoadRgb(path, &back), STATUS_OK);
    EXPECT_EQ(back.samples[0], 255);  // the first four pixels stay white
    // Samples are three to a pixel, so this is the red of pixel 4, the first black one.
    EXPECT_EQ(back.samples[3 * 4], 0);

    EXPECT_EQ(VELK_SavePCXBitmap(path.c_str(), image.get(), 16), STATUS_BAD_DEPTH);
}

// --- DCX --------------------------------------------------------------

TEST(Dcx, PagesAreAddedAndRead) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/pages.dcx";
    const int widths[] = {11, 22, 33};
    // The first save has no page flag and makes a plain PCX file; the next two add pages to it.
    // Each page has its own width and height, so reading the wrong page shows at once.
    for (int i = 0; i < 3; ++i) {
        Bitmap image;
        PictureBitmap(image.get(), Picture(widths[i], 5 + i, 16), 8);
        ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_PCX, 8, 0,
                                SAVE_OPTIMIZED_PALETTE | (i == 0 ? 0 : SAVE_NEW_PAGE), nullptr, nullptr),
                  STATUS_OK);
    }
    // The plain PCX file became page 1 of a DCX file, moved behind the table.
    const std::vector<uint8_t> b = velk_test::ReadFile(path);
    // The table is a 4-byte mark and 1024 offsets of 4 bytes: 4 + 4096 = 4100, which is where the
    // first page begins.
    ASSERT_GT(b.size(), 4100u);
    EXPECT_EQ(Le32(b, 0), 0x3ADE68B1u);
    EXPECT_EQ(Le32(b, 4), 4100u);
    EXPECT_GT(Le32(b, 8), 4100u);
    EXPECT_GT(Le32(b, 12), Le32(b, 8));
    // An offset of 0 after the third page ends the list.
    EXPECT_EQ(Le32(b, 16), 0u);
    EXPECT_EQ(b[4100], 10);
    // Asking for page 7 of three gives the last page and reports it as page 3, not as an error.
    for (auto [wanted, reached] : {std::pair{1, 1}, {2, 2}, {3, 3}, {7, 3}}) {
        PageOption page(wanted);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.Page, reached);
        EXPECT_EQ(info.Width, widths[reached - 1]);
        PnmImage ours;
        ASSERT_EQ(LoadRgb(path, &ours), STATUS_OK);
        // Page i + 1 was written 5 + i high, so the height here is 4 + reached.
        EXPECT_EQ(Difference(ours, Picture(widths[reached - 1], 4 + reached, 16)), 0) << wanted;
    }
    // The page option also appends.
    {
        PageOption page(2);
        Bitmap image;
        PictureBitmap(image.get(), Picture(44, 3, 2), 1);
        // Any page option other than 0 is not a position to write to: with page 2 set, the new
        // image becomes page 4, and page 2 is left alone, as the ImageMagick check further down
        // confirms.
        ASSERT_EQ(VELK_SavePCXBitmap(path.c_str(), image.get(), 1), STATUS_OK);
    }
    // Declared only after the block above has ended, since the end of that object resets the page
    // to 0.
    PageOption last(4);
    PnmImage ours;
    ASSERT_EQ(LoadRgb(path, &ours), STATUS_OK);
    EXPECT_EQ(Difference(ours, Picture(44, 3, 2)), 0);
    if (velk_test::HaveProgram(kMagick)) {
        PnmImage theirs;
        // ImageMagick counts pages from 0, so [1] is the second page, 22 × 6. The quotes keep the
        // shell from taking the brackets as a file pattern.
        ASSERT_TRUE(ReadWithTool(std::string(kMagick) + " 'IN[1]' -depth 8 PPM:OUT", path, tmp.path() + "/second.ppm",
                                 &theirs));
        EXPECT_EQ(Difference(theirs, Picture(22, 6, 16)), 0);
    }
    // Pillow reads a DCX page only when it is not of 256 colors (it looks
    // for their palette at the end of the file and for the rows at offset
    // 128 of the file, not of the page).
    Bitmap color;
    PictureBitmap(color.get(), Gradient(19, 8), 24);
    ASSERT_EQ(VELK_SaveFile(path.c_str(), color.get(), FMT_PCX, 24, 0, SAVE_NEW_PAGE, nullptr, nullptr), STATUS_OK);
    if (HavePillow()) {
        PnmImage theirs;
        // Pillow also counts from 0: seek(4) is the fifth page, the one just added behind the four
        // before it.
        ASSERT_TRUE(ReadWithTool(Pillow("im = Image.open('IN'); im.seek(4); im.convert('RGB').save('OUT')"), path,
                                 tmp.path() + "/fifth.ppm", &theirs));
        EXPECT_EQ(Difference(theirs, Gradient(19, 8)), 0);
    }
}

TEST(Dcx, AFailedOrRefusedAppendLeavesTheFileAsItWas) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/pages.dcx";
    Bitmap image;
    PictureBitmap(image.get(), Picture(9, 4, 16), 8);
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_PCX, 8, 0, SAVE_NEW_PAGE, nullptr, nullptr), STATUS_OK);
    // The second page is needed further down, where the bytes of page 1 are cut out between the
    // first two offsets of the table.
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_PCX, 8, 0, SAVE_NEW_PAGE, nullptr, nullptr), STATUS_OK);
    const std::vector<uint8_t> before = velk_test::ReadFile(path);
    // Rows that stop coming: nothing is written.
    auto stops = [](BitmapDesc *desc, void *buffer, int row, int, void *) -> int {
        // The image has four rows, so the callback gives two good ones and stops at the third, in
        // the middle of the page.
        if (row == 2) return 0;
        std::memset(buffer, 1, size_t(desc->BytesPerLine));
        return 1;
    };
    // The save returns the callback's own 0, and the file must still match byte for byte, so
    // neither the table nor the end of the file may have been touched.
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_PCX, 8, 0, SAVE_NEW_PAGE, stops, nullptr), 0);
    EXPECT_EQ(velk_test::ReadFile(path), before);

    // A table of 1023 pages takes no 1024th.
    std::vector<uint8_t> full(4100, 0);
    const std::vector<uint8_t> page = velk_test::ReadFile(tmp.path() + "/pages.dcx");
    // One complete PCX page, from the first offset up to the second. It is repeated to fill the
    // table below.
    const std::vector<uint8_t> one(page.begin() + Le32(page, 4), page.begin() + Le32(page, 8));
    full[0] = 0xB1, full[1] = 0x68, full[2] = 0xDE, full[3] = 0x3A;
    for (int i = 0; i < 1023; ++i) {
        // Copies lie back to back behind the table, so page i starts at 4100 plus i page sizes.
        // The last entry, i = 1022, is at bytes 4092 to 4095; bytes 4096 to 4099 stay 0 and end
        // the list, which is why 1023 pages are the limit.
        const uint32_t at = uint32_t(4100 + one.size() * size_t(i));
        for (int k = 0; k < 4; ++k) full[4 + 4 * i + k] = uint8_t(at >> (8 * k));
    }
    for (int i = 0; i < 1023; ++i) full.insert(full.end(), one.begin(), one.end());
    const std::string full_path = Save(tmp, "full.dcx", full);
    EXPECT_EQ(VELK_SaveFile(full_path.c_str(), image.get(), FMT_PCX, 8, 0, SAVE_NEW_PAGE, nullptr, nullptr),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(velk_test::ReadFile(full_path), full);
    // Reading the last page shows that the built file is valid, so the append was refused for the
    // full table and not for damage.
    PageOption last(1023);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(full_path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Page, 1023);
}

// --- Independent readers and writers -------------------------------------

TEST(PcxCrossCheck, IndependentReadersReadWhatWeWrite) {
    VELK_REQUIRE_PROGRAM("pcxtoppm");
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Case {
        // Zero colors selects the gradient; any other number is the count of colors in the test
        // picture.
        int depth, colors;
        int width, height;
    } cases[] = {{1, 2, 37, 23}, {4, 16, 37, 23}, {8, 256, 41, 17}, {24, 0, 37, 23}, {24, 0, 1, 1}, {8, 200, 1, 300}};
    // Odd widths and single columns make the writer pad its lines: 41 pixels of 8 bits, for
    // instance, take lines of 42 bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits " << c.width << "x" << c.height);
        const PnmImage picture = c.colors ? Picture(c.width, c.height, c.colors) : Gradient(c.width, c.height);
        Bitmap image;
        PictureBitmap(image.get(), picture, c.depth);
        const std::string pcx = tmp.path() + "/ours.pcx", out = tmp.path() + "/back.ppm";
        ASSERT_EQ(VELK_SavePCXBitmap(pcx.c_str(), image.get(), c.depth), STATUS_OK);
        // IN and OUT stand for the file paths. ppmtoppm turns whatever netpbm format arrives into
        // PPM, so one reader of results serves all the tools.
        for (const std::string &reader : {std::string("pcxtoppm IN | ppmtoppm > OUT"),
                                          std::string(kGraphicsMagick) + " convert IN -depth 8 PPM:OUT",
                                          Pillow("Image.open('IN').convert('RGB').save('OUT')")}) {
            // Pillow reads 16-color files only as 1 bit in 4 planes, not
            // as the 4 bits in one plane written here.
            if (c.depth == 4 && reader.find("PIL") != std::string::npos) continue;
            PnmImage theirs;
            ASSERT_TRUE(ReadWithTool(reader, pcx, out, &theirs)) << reader;
            EXPECT_EQ(Difference(picture, theirs), 0) << reader;
        }
    }
}

TEST(PcxCrossCheck, WeReadWhatIndependentWritersWrite) {
    VELK_REQUIRE_PROGRAM("ppmtopcx");
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Writer {
        // Zero selects the gradient. Other counts fit what the command can store, such as 8 colors
        // for 3 planes of 1 bit, so that no color is lost and the comparison can be exact.
        int colors;
        std::string command;
    } writers[] = {
        {0, "ppmtopcx -24bit IN > OUT"},
        {256, "ppmtopcx -8bit IN > OUT"},
        {2, "ppmtopcx -packed IN > OUT"},
        {2, "ppmtopcx -planes 1 IN > OUT"},
        {16, "ppmtopcx -planes 4 IN > OUT"},
        {8, "ppmtopcx -planes 3 IN > OUT"},
        {16, "ppmtopcx -packed IN > OUT"},
        {0, Pillow("Image.open('IN').save('OUT', 'PCX')")},
        {256, Pillow("Image.open('IN').convert('P', palette=Image.ADAPTIVE, colors=256).save('OUT', 'PCX')")},
        {2, Pillow("Image.open('IN').convert('1').save('OUT', 'PCX')")},
        {0, std::string(kMagick) + " IN PCX:OUT"},
        {256, std::string(kMagick) + " IN -type Palette PCX:OUT"},
        {0, std::string(kGraphicsMagick) + " convert IN PCX:OUT"},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.command);
        const PnmImage picture = w.colors ? Picture(37, 23, w.colors) : Gradient(37, 23);
        const std::string in = tmp.path() + "/in.ppm", out = tmp.path() + "/theirs.pcx";
        ASSERT_TRUE(velk_test::WritePnm(in, picture));
        // The name is used again for each writer. Without the removal, a tool that wrote nothing
        // could pass on the file of the one before.
        std::remove(out.c_str());
        // The braces group the command, so that the redirection silences each program of a
        // pipeline and not just the last.
        ASSERT_EQ(velk_test::RunCommand("{ " + WithFiles(w.command, in, out) + "; } 2>/dev/null"), 0);
        PnmImage ours;
        ASSERT_EQ(LoadRgb(out, &ours), STATUS_OK);
        EXPECT_EQ(Difference(picture, ours), 0);
    }
    // A DCX file of several pages.
    std::vector<std::string> pages;
    for (int i = 0; i < 3; ++i) {
        const std::string in = tmp.path() + "/p" + std::to_string(i) + ".ppm";
        // Widths of 10, 17 and 24 tell the pages apart.
        ASSERT_TRUE(velk_test::WritePnm(in, Picture(10 + 7 * i, 5, 16)));
        pages.push_back(in);
    }
    const std::string dcx = tmp.path() + "/theirs.dcx";
    ASSERT_EQ(velk_test::RunCommand(std::string(kMagick) + " " + pages[0] + " " + pages[1] + " " + pages[2] +
                                    " DCX:" + dcx + " 2>/dev/null"),
              0);
    for (int i = 0; i < 3; ++i) {
        // Our pages count from 1, hence i + 1.
        PageOption page(i + 1);
        PnmImage ours;
        ASSERT_EQ(LoadRgb(dcx, &ours), STATUS_OK);
        EXPECT_EQ(Difference(Picture(10 + 7 * i, 5, 16), ours), 0) << i;
    }
}

TEST(PcxCorpus, FilesMatchTheirReferences) {
    VELK_REQUIRE_SHARED("corpus/pcx");
    const std::string pcx = velk_test::SharedDir() + "/corpus/pcx/pillow/";
    for (const char *bad : {"01r_00.pcx", "ossfuzz-4836216264589312.pcx", "pcx_overrun.bin", "pcx_overrun2.bin"}) {
        Bitmap image;
        // Only failure is required, as any negative status, because the files are damaged in
        // different ways.
        EXPECT_LT(VELK_LoadBitmap((pcx + bad).c_str(), image.get(), 0, -1), 0) << bad;
    }
    if (velk_test::HaveProgram("pcxtoppm")) {
        TempDirectory tmp;
        for (const char *good : {"odd_stride.pcx", "p_4_planes.pcx", "pil184.pcx"}) {
            PnmImage theirs, ours;
            ASSERT_TRUE(ReadWithTool("pcxtoppm IN | ppmtoppm > OUT", pcx + good, tmp.path() + "/ref.ppm", &theirs));
            ASSERT_EQ(LoadRgb(pcx + good, &ours), STATUS_OK) << good;
            EXPECT_EQ(Difference(theirs, ours), 0) << good;
        }
    }
    // The DCX sample is looked up separately, since the requirement at the top covers the pcx
    // directory alone.
    if (velk_test::PathExists(velk_test::SharedDir() + "/corpus/dcx/pillow/hopper.dcx")) {
        PnmImage reference, ours;
        ASSERT_TRUE(velk_test::ReadPnm(velk_test::SharedDir() + "/corpus/dcx/pillow/hopper.ppm", &reference));
        ASSERT_EQ(LoadRgb(velk_test::SharedDir() + "/corpus/dcx/pillow/hopper.dcx", &ours), STATUS_OK);
        EXPECT_EQ(Difference(reference, ours), 0);
    }
}

TEST(PcxConvert, CompressedFilesBecomePcxAndBack) {
    TempDirectory tmp;
    Bitmap image;
    PictureBitmap(image.get(), Gradient(40, 30), 24, TOP_LEFT);
    const std::string jpg = tmp.path() + "/in.jpg", pcx = tmp.path() + "/out.pcx", cmp = tmp.path() + "/out.cmp";
    ASSERT_EQ(VELK_SaveBitmap(jpg.c_str(), image.get(), FMT_JFIF, 24, 10), STATUS_OK);
    // The kind chooses the depth of the output: 11 gives 24 bits and 9 gives 8. Both passes write
    // the same path, so the checks after the loop see the 8-bit file.
    for (auto [kind, depth] : {std::pair{11, 24}, {9, 8}}) {
        ASSERT_EQ(VELK_DecompressPCX(jpg.c_str(), pcx.c_str(), kind), STATUS_OK);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(pcx.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.Format, FMT_PCX);
        EXPECT_EQ(info.BitsPerPixel, depth);
    }
    // The picture keeps its way up: the top row is dark in red and green.
    PnmImage back;
    ASSERT_EQ(LoadRgb(pcx, &back), STATUS_OK);
    // The right side is the green of the first pixel in the last row: (29 × 40) × 3 + 1 = 3481.
    // JPEG and the reduction to 8 bits both change the values, so only the order of dark and light
    // is compared.
    EXPECT_LT(back.samples[0] + back.samples[1], back.samples[(size_t(29) * 40) * 3 + 1]);
    ASSERT_EQ(VELK_CompressPCX(pcx.c_str(), cmp.c_str(), 0, 10, 0, 0), STATUS_OK);
    // The source must be a compressed file; a PCX given as input is refused.
    EXPECT_EQ(VELK_DecompressPCX(pcx.c_str(), (tmp.path() + "/x.pcx").c_str(), 11), STATUS_FORMAT_NOT_RECOGNISED);
}
