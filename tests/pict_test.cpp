// The PICT reader and writer: against ImageMagick and GraphicsMagick (the
// readers Debian has) and netpbm's writer, and hand-made pictures for the
// cases no writer here produces.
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

struct Be {
    std::vector<uint8_t> v;
    Be &u8(int x) { return v.push_back(uint8_t(x)), *this; }
    Be &u16(int x) { return u8(x >> 8).u8(x); }
    Be &u32(uint32_t x) { return u16(int(x >> 16)).u16(int(x & 0xFFFF)); }
    Be &rect(int h, int w) { return u16(0).u16(0).u16(h).u16(w); }
    Be &bytes(const std::vector<uint8_t> &b) { return v.insert(v.end(), b.begin(), b.end()), *this; }
};

// A version 2 picture of one PackBitsRect (or another bitmap operation)
// with an 8-bit pixel map, rows given as stored.
struct PictFile {
    int width = 4, height = 2;
    int opcode = 0x98;
    int row_bytes = 4;
    int pixel_size = 8;
    int table_size = 2;  // entries; 0 writes a size of -1 (none)
    std::vector<uint8_t> rows;
    std::vector<uint8_t> Bytes() const {
        Be b;
        b.v.resize(512);
        b.u16(0).rect(height, width).u16(0x0011).u16(0x02FF).u16(0x0C00).u32(0xFFFFFFFF);
        b.u32(0).u32(0).u32(uint32_t(width) << 16).u32(uint32_t(height) << 16).u32(0);
        b.u16(0x001E).u16(0x0001).u16(10).rect(height, width).u16(opcode);
        b.u16(row_bytes | 0x8000).rect(height, width);
        b.u16(0).u16(0).u32(0).u32(0x480000).u32(0x480000).u16(0).u16(pixel_size).u16(1).u16(pixel_size);
        b.u32(0).u32(0).u32(0);
        b.u32(0).u16(0x8000).u16(table_size - 1);
        for (int i = 0; i < table_size; ++i) b.u16(i).u16(i * 0x1010).u16(0x2020).u16(0xFFFF - i * 0x101);
        b.rect(height, width).rect(height, width).u16(0);
        b.bytes(rows);
        if (b.v.size() % 2) b.u8(0);
        b.u16(0x00FF);
        return b.v;
    }
};

std::string Save(const TempDirectory &tmp, const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(velk_test::WriteFile(path, bytes));
    return path;
}

uint16_t Be16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

}  // namespace

// --- Hand-made pictures -------------------------------------------------

TEST(PictReader, RowsAsStored) {
    TempDirectory tmp;
    struct Case {
        const char *what;
        PictFile file;
        StatusCode status;
        std::vector<int> values;  // the rows' index values, top row first
        size_t rows;
    };
    PictFile unpacked;  // rows of fewer than 8 bytes are stored as they are
    unpacked.rows = {0, 1, 1, 0, 1, 0, 0, 1};
    PictFile packed;  // a count byte, then PackBits; 0x80 does nothing
    packed.width = 10, packed.row_bytes = 10;
    // Five ones, no operation, the literals 0 and 1, three zeros; then ten zeros.
    packed.rows = {8, 0xFC, 1, 0x80, 0x01, 0, 1, 0xFE, 0, /* row 2 */ 2, 0xF7, 0};
    PictFile padded = packed;  // row bytes beyond the width are read and dropped
    padded.width = 9;
    PictFile broken = packed;  // the second row unpacks to 9 bytes only
    broken.rows = {8, 0xFC, 1, 0x80, 0x01, 0, 1, 0xFE, 0, 2, 0xF8, 0};
    PictFile too_long = packed;  // a literal past the end of its row
    too_long.rows = {8, 0xFC, 1, 0x80, 0x01, 0, 1, 0xFE, 0, 3, 0xF7, 0, 0x05};
    PictFile cut = packed;
    cut.rows.resize(10);
    PictFile no_table = unpacked;  // no color table: gray levels
    no_table.table_size = 0;
    PictFile big_table = unpacked;  // more entries than indices: 256 are kept
    big_table.table_size = 300;
    PictFile narrow = unpacked;  // rows narrower than the frame
    narrow.row_bytes = 3;
    PictFile two_bits = unpacked;
    two_bits.pixel_size = 2;
    PictFile drawing = unpacked;  // a rectangle painted before any bitmap
    drawing.opcode = 0x0031;
    const std::vector<int> packed_values = {1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<int> padded_values = {1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Case cases[] = {
        {"unpacked rows", unpacked, STATUS_OK, {0, 1, 1, 0, 1, 0, 0, 1}, 2},
        {"packed rows", packed, STATUS_OK, packed_values, 2},
        {"row bytes beyond the width", padded, STATUS_OK, padded_values, 2},
        {"a row one byte short", broken, STATUS_DAMAGED_ROW, packed_values, 1},
        {"a row one byte long", too_long, STATUS_DAMAGED_ROW, packed_values, 1},
        {"data cut in the second row", cut, STATUS_DAMAGED_ROW, packed_values, 1},
        {"no color table", no_table, STATUS_OK, {0, 1, 1, 0, 1, 0, 0, 1}, 2},
        {"300 color-table entries", big_table, STATUS_OK, {0, 1, 1, 0, 1, 0, 0, 1}, 2},
        {"rows narrower than the frame", narrow, STATUS_FORMAT_NOT_RECOGNISED, {}, 0},
        {"2-bit pixels", two_bits, STATUS_FORMAT_NOT_RECOGNISED, {}, 0},
        {"a drawing operation first", drawing, STATUS_FORMAT_NOT_RECOGNISED, {}, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(tmp, "case.pct", c.file.Bytes());
        Delivered rows;
        Bitmap desc;
        EXPECT_EQ(VELK_LoadPCTFile(path.c_str(), desc.get(), Delivered::Take, 8, &rows), c.status);
        EXPECT_EQ(rows.rows.size(), c.rows);
        const size_t width = size_t(c.file.width);
        for (size_t y = 0; y < rows.rows.size(); ++y)
            for (size_t x = 0; x < width; ++x) EXPECT_EQ(rows.rows[y][x], c.values[y * width + x]) << x << "," << y;
        if (c.status == STATUS_OK) {
            Bitmap image;
            ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_RGB), STATUS_OK);
            // Entry 1 of the table: red 0x10, green 0x20, blue 0xFE; without
            // one, gray level 1.
            const VELK_COLORREF one = c.file.table_size ? 0xFE2010 : 0x010101;
            EXPECT_EQ(VELK_GetPixelColor(image.get(), 0, 1) & 0xFFFFFF, one);
        }
    }
    ImageFileInfo info;
    EXPECT_EQ(VELK_FileInfo(Save(tmp, "drawing.pct", drawing.Bytes()).c_str(), &info), STATUS_FORMAT_NOT_RECOGNISED);
}

// Version 1 pictures: one-byte opcodes and a plain bitmap, set bits black.
TEST(PictReader, VersionOneBitmap) {
    TempDirectory tmp;
    Be b;
    b.v.resize(512);
    b.u16(0).rect(2, 16).u8(0x11).u8(0x01);  // frame, version 1
    b.u8(0x01).u16(10).rect(2, 16);           // clip region
    b.u8(0x90).u16(2).rect(2, 16);            // BitsRect: row bytes (no flag), bounds
    b.rect(2, 16).rect(2, 16).u16(0);          // source, destination, mode
    b.u8(0xF0).u8(0x0F).u8(0xAA).u8(0x55);     // two unpacked rows
    b.u8(0xFF);
    const std::string path = Save(tmp, "v1.pct", b.v);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_PCT);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.Width, 16);
    Bitmap image;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_RGB), STATUS_OK);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 0, 0) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 0, 4) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 1, 1) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(PictReader, EveryPrefixOfAPictureFailsCleanly) {
    TempDirectory tmp;
    Bitmap image;
    PictureBitmap(image.get(), Gradient(23, 5), 24);
    const std::string path = tmp.path() + "/whole.pct";
    ASSERT_EQ(VELK_SavePCTBitmap(path.c_str(), image.get(), 24), STATUS_OK);
    const std::vector<uint8_t> whole = velk_test::ReadFile(path);
    for (size_t n = 0; n <= whole.size(); ++n) {
        const std::string p = Save(tmp, "prefix.pct", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        Delivered rows;
        Bitmap desc;
        const StatusCode status = VELK_LoadPCTFile(p.c_str(), desc.get(), Delivered::Take, 24, &rows);
        EXPECT_EQ(status == STATUS_OK, rows.rows.size() == 5u) << n;
        if (n + 3 < whole.size()) {
            EXPECT_NE(status, STATUS_OK) << n;  // all but the end operation
        }
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(p.c_str(), loaded.get(), 0, -1) == STATUS_OK, status == STATUS_OK) << n;
    }
}

// --- Writing ------------------------------------------------------------

TEST(PictWriter, LayoutOfWrittenPictures) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/out.pct";
    struct Case {
        int depth, width;
        int opcode, row_bytes, pixel_size, count_bytes;  // 0 count bytes: rows unpacked
    } cases[] = {
        {24, 37, 0x9A, 148, 32, 1},  {24, 67, 0x9A, 268, 32, 2}, {24, 1, 0x9A, 4, 32, 0},
        {8, 10, 0x98, 10, 8, 1},     {8, 201, 0x98, 201, 8, 2},  {8, 7, 0x98, 7, 8, 0},
        {4, 37, 0x98, 19, 4, 1},     {1, 37, 0x98, 5, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " wide");
        Bitmap image;
        PictureBitmap(image.get(), c.depth == 24 ? Gradient(c.width, 3) : Picture(c.width, 3, 1 << std::min(c.depth, 4)),
                      c.depth);
        ASSERT_EQ(VELK_SavePCTBitmap(path.c_str(), image.get(), c.depth), STATUS_OK);
        const std::vector<uint8_t> b = velk_test::ReadFile(path);
        ASSERT_GT(b.size(), 620u);
        EXPECT_EQ(Be16(b, 522), 0x0011);
        EXPECT_EQ(Be16(b, 524), 0x02FF);
        EXPECT_EQ(Be16(b, 526), 0x0C00);
        EXPECT_EQ(Be16(b, 566), c.opcode);
        const size_t map = 568 + (c.opcode == 0x9A ? 4 : 0);
        EXPECT_EQ(Be16(b, map), c.row_bytes | 0x8000);
        EXPECT_EQ(Be16(b, map + 10 + 18), c.pixel_size);
        EXPECT_EQ(Be16(b, map + 10 + 20), c.depth == 24 ? 3 : 1);
        // The pixel map is 36 bytes: the table (or the rectangles) follow it.
        size_t rows = map + 10 + 36;
        if (c.depth <= 8) {
            EXPECT_EQ(Be16(b, rows + 4), 0x8000);
            EXPECT_EQ(Be16(b, rows + 6), (1 << c.depth) - 1);
            rows += 8 + 8 * (size_t(1) << c.depth);
        }
        EXPECT_EQ(Be16(b, rows + 4), 3);  // the source rectangle's bottom
        rows += 18;
        if (c.count_bytes == 0) {
            const size_t data = b.size() - rows - 2, stored = size_t(3 * c.row_bytes);
            EXPECT_TRUE(data == stored || data == stored + 1) << "unpacked rows: " << data;  // and a pad byte
        } else {
            const size_t first = c.count_bytes == 1 ? b[rows] : Be16(b, rows);
            EXPECT_LT(first, size_t(c.row_bytes) + 8);
            EXPECT_GT(first, 0u);
        }
        // The end operation on an even offset, last.
        EXPECT_EQ(b.size() % 2, 0u);
        EXPECT_EQ(Be16(b, b.size() - 2), 0x00FF);
    }
    Bitmap image;
    PictureBitmap(image.get(), Gradient(3, 3), 24);
    EXPECT_EQ(VELK_SavePCTBitmap(path.c_str(), image.get(), 16), STATUS_BAD_DEPTH);
}

// --- Independent readers and writers -------------------------------------

TEST(PictCrossCheck, IndependentReadersReadWhatWeWrite) {
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    TempDirectory tmp;
    // Widths where rows are unpacked (under 8 bytes), and on both sides of
    // the two-byte counts; both readers misread direct pixels under 3 wide.
    struct Case {
        int depth, width, height;
    } cases[] = {{24, 37, 23}, {24, 3, 5}, {24, 67, 3}, {24, 85, 2}, {8, 41, 17}, {8, 5, 3},
                 {8, 230, 2}, {8, 301, 2}, {4, 37, 23}, {4, 451, 2}, {1, 37, 23}, {1, 1777, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits " << c.width << "x" << c.height);
        const PnmImage picture = c.depth == 24 ? Gradient(c.width, c.height)
                                               : Picture(c.width, c.height, c.depth == 8 ? 200 : 1 << c.depth);
        Bitmap image;
        PictureBitmap(image.get(), picture, c.depth);
        const std::string pct = tmp.path() + "/ours.pct", out = tmp.path() + "/back.ppm";
        ASSERT_EQ(VELK_SavePCTBitmap(pct.c_str(), image.get(), c.depth), STATUS_OK);
        for (const std::string &reader : {std::string(kMagick) + " IN -depth 8 PPM:OUT",
                                          std::string(kGraphicsMagick) + " convert IN -depth 8 PPM:OUT"}) {
            PnmImage theirs;
            ASSERT_TRUE(ReadWithTool(reader, pct, out, &theirs)) << reader;
            EXPECT_EQ(Difference(picture, theirs), 0) << reader;
        }
        PnmImage ours;
        ASSERT_EQ(LoadRgb(pct, &ours), STATUS_OK);
        EXPECT_EQ(Difference(picture, ours), 0);
    }
}

TEST(PictCrossCheck, WeReadWhatIndependentWritersWrite) {
    VELK_REQUIRE_PROGRAM("ppmtopict");
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    TempDirectory tmp;
    struct Writer {
        int kind;  // 0 gradient, N a picture of N colors
        int width;
        std::string command;
    } writers[] = {
        {200, 37, "ppmtopict IN > OUT"},
        {200, 230, "ppmtopict IN > OUT"},
        {0, 37, std::string(kMagick) + " IN PICT:OUT"},
        {0, 67, std::string(kMagick) + " IN PICT:OUT"},
        {200, 37, std::string(kMagick) + " IN -type Palette PICT:OUT"},
        {2, 37, std::string(kMagick) + " IN -type Palette PICT:OUT"},
        {0, 37, std::string(kGraphicsMagick) + " convert IN PICT:OUT"},
        // Four components: alpha, red, green and blue planes (32-bit rows here).
        {0, 37, std::string(kMagick) + " IN -alpha set PICT:OUT"},
        {200, 230, std::string(kGraphicsMagick) + " convert IN -type Palette PICT:OUT"},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(testing::Message() << w.width << " wide: " << w.command);
        const PnmImage picture = w.kind == 0 ? Gradient(w.width, 9) : Picture(w.width, 9, w.kind);
        const std::string in = tmp.path() + "/in.ppm", out = tmp.path() + "/theirs.pct";
        ASSERT_TRUE(velk_test::WritePnm(in, picture));
        std::remove(out.c_str());
        ASSERT_EQ(velk_test::RunCommand("{ " + WithFiles(w.command, in, out) + "; } 2>/dev/null"), 0);
        PnmImage ours;
        ASSERT_EQ(LoadRgb(out, &ours), STATUS_OK);
        EXPECT_EQ(Difference(picture, ours), 0);
    }
}
