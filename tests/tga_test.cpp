// The Targa reader and writer: against netpbm, Pillow and GraphicsMagick
// (not ImageMagick, which ignores the origin bit), the corpus files, and
// hand-made files for the cases writers rarely produce.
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

// A Targa file described field by field. The defaults give one uncompressed 24-bit pixel with no
// color map, stored from the bottom left. Nothing is derived or checked: a test that changes the
// size or the map length must fill the vectors to match, and can leave them short on purpose to
// make a broken file.
struct TgaFile {
    int map_type = 0, image_type = 2;
    int map_first = 0, map_length = 0, entry_bits = 0;
    int width = 1, height = 1, bits = 24, descriptor = 0;
    std::vector<uint8_t> id, map, pixels;

    std::vector<uint8_t> Bytes() const {
        // The 18-byte header. Two-byte fields go low byte first, so a width of 300 becomes 0x2C,
        // 0x01. The constant 3, 0, 5, 0 is the picture's origin, x 3 and y 5, which the color map
        // test expects back as display offsets. The id length has a single byte, so an id must
        // stay below 256 bytes.
        const uint8_t h[18] = {uint8_t(id.size()), uint8_t(map_type), uint8_t(image_type),
                               uint8_t(map_first), uint8_t(map_first >> 8), uint8_t(map_length),
                               uint8_t(map_length >> 8), uint8_t(entry_bits), 3, 0, 5, 0,
                               uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                               uint8_t(height >> 8), uint8_t(bits), uint8_t(descriptor)};
        // Sized for all four parts beforehand, because the copies below write through an iterator
        // and cannot grow the vector.
        std::vector<uint8_t> b(sizeof h + id.size() + map.size() + pixels.size());
        auto at = std::copy(h, h + sizeof h, b.begin());
        at = std::copy(id.begin(), id.end(), at);
        at = std::copy(map.begin(), map.end(), at);
        std::copy(pixels.begin(), pixels.end(), at);
        return b;
    }
};

// A failed write is recorded without stopping the test, and the path is returned either way, so
// the load that follows fails too.
std::string Save(const TempDirectory &tmp, const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(velk_test::WriteFile(path, bytes));
    return path;
}

// A picture whose colors a 5-5-5 word holds exactly.
PnmImage FiveBitPicture(int width, int height) {
    PnmImage p = Gradient(width, height);
    // Keeps the top five bits and repeats the highest three below them, which is how a 5-bit level
    // widens to 8 bits. 0xB7 becomes 0xB0 | 0x05 = 0xB5, and level 22 widens to the same 0xB5, so
    // a trip through 16 bits loses nothing.
    for (uint8_t &v : p.samples) v = uint8_t((v & 0xF8) | (v >> 5));
    return p;
}

}  // namespace

// --- Hand-made files ----------------------------------------------------

TEST(TgaReader, ColorMapsAndPixelKinds) {
    TempDirectory tmp;
    struct Case {
        const char *what;
        TgaFile file;
        std::vector<VELK_COLORREF> expected;  // the first row, left to right
        int depth;
    };
    TgaFile from16;  // a map of 2 entries placed at 16 and 17
    // Pixel values count from map_first, so 17 picks the second entry and 16 the first. Entries
    // are stored blue, green, red and a color value has blue in its high byte: 40, 50, 60 is
    // expected as 0x28323C.
    from16.map_type = 1, from16.image_type = 1, from16.map_first = 16, from16.map_length = 2;
    from16.entry_bits = 24, from16.width = 2, from16.bits = 8;
    from16.map = {10, 20, 30, 40, 50, 60};
    from16.pixels = {17, 16};
    TgaFile words = from16;  // 16-bit entries: little-endian 5-5-5 words
    words.entry_bits = 16;
    words.map = {0x1F, 0x7C, 0xE0, 0x03};  // 0x7C1F: red and blue full; 0x03E0: green
    TgaFile gray_map = from16;
    gray_map.entry_bits = 8;
    gray_map.map = {0x40, 0x80};
    TgaFile near_top = from16;  // entries past 255 are dropped
    // The three entries would land at 255, 256 and 257, and only the first has a place. Pixel 255
    // gets bytes 1, 2, 3, while pixel 0, which no entry covers, is expected black.
    near_top.map_first = 255, near_top.map_length = 3;
    near_top.map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    near_top.pixels = {255, 0};
    TgaFile gray_alpha;  // type 3 at 16 bits: a gray byte and an alpha byte
    gray_alpha.image_type = 3, gray_alpha.bits = 16, gray_alpha.width = 2;
    // One pixel is opaque and the other has alpha 0, yet both grays are expected unchanged: alpha
    // must not darken or blank a pixel.
    gray_alpha.pixels = {0x33, 0xFF, 0x99, 0x00};
    TgaFile right_to_left;  // top right origin: rows mirrored, first row on top
    // 0x30 sets bit 4, columns from the right, and bit 5, rows from the top. The first stored
    // pixel, 1, is therefore the rightmost of the top row, which reads 3, 2, 1.
    right_to_left.width = 3, right_to_left.height = 2, right_to_left.descriptor = 0x30;
    right_to_left.pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
    TgaFile rle;  // a run packet that goes on into the next row
    rle.image_type = 10, rle.width = 3, rle.height = 2, rle.descriptor = 0x20;
    // In a packet byte the high bit marks a run and the other seven hold the count less one: 0x83
    // is a run of 4. Rows are 3 wide, so the fourth pixel opens the second row, and a reader must
    // carry the rest of a run over the row end.
    rle.pixels = {0x83, 9, 8, 7, 0x01, 1, 2, 3, 4, 5, 6};  // 4 × (7,8,9), then 2 stored
    TgaFile sixteen;
    sixteen.bits = 16, sixteen.width = 2;
    // The words are 0x7C00 and 0x83FF. Without its top bit the second is 0x03FF, with green and
    // blue both at 31, hence the expected 0xFFFF00.
    sixteen.pixels = {0x00, 0x7C, 0xFF, 0x83};  // red; the attribute bit and full blue, green 4
    Case cases[] = {
        {"a map placed from entry 16", from16, {0x28323C, 0x0A141E}, 8},
        {"16-bit map entries", words, {0x00FF00, 0xFF00FF}, 8},
        {"8-bit map entries are gray levels", gray_map, {0x808080, 0x404040}, 8},
        {"map entries past 255", near_top, {0x010203, 0x000000}, 8},
        {"gray with alpha", gray_alpha, {0x333333, 0x999999}, 8},
        {"stored right to left", right_to_left, {0x030303, 0x020202, 0x010101}, 24},
        {"a run packet over two rows", rle, {0x090807, 0x090807, 0x090807}, 24},
        {"16-bit pixels", sixteen, {0x0000FF, 0xFFFF00}, 16},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(tmp, "case.tga", c.file.Bytes());
        ImageFileInfo info;
        // The depth reported is that of the decoded picture, not of the stored pixel: gray with
        // alpha takes 16 bits in the file and is reported as 8.
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.BitsPerPixel, c.depth);
        Bitmap image;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_BGR), STATUS_OK);
        // Rows are numbered in storage order, so the top row is row 0 only when the bitmap is kept
        // top-down. In a bottom-up bitmap it is the last one.
        const int top = image->ViewPerspective == TOP_LEFT ? 0 : image->Height - 1;
        for (size_t x = 0; x < c.expected.size(); ++x)
            EXPECT_EQ(VELK_GetPixelColor(image.get(), top, int(x)) & 0xFFFFFF, c.expected[x]) << x;
        // The origin is the reader's to report.
        Delivered rows;
        Bitmap desc;
        // A second read through the format's own reader, at the depth the file reports, to see the
        // descriptor it fills in.
        ASSERT_EQ(VELK_LoadTGAFile(path.c_str(), desc.get(), Delivered::Take, c.depth, &rows), STATUS_OK);
        EXPECT_EQ(desc->DisplayOffsetX, 3);
        EXPECT_EQ(desc->DisplayOffsetY, 5);
    }
    // The second row of the run packet file: the run's last pixel, then the stored two.
    const std::string path = Save(tmp, "rle.tga", rle.Bytes());
    Bitmap image;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_BGR), STATUS_OK);
    // Asserted first because the row number 1 used below means the second row from the top only in
    // a top-down bitmap of two rows.
    EXPECT_EQ(image->ViewPerspective, TOP_LEFT);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 1, 0) & 0xFFFFFF, 0x090807u);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 1, 1) & 0xFFFFFF, 0x010203u);
    EXPECT_EQ(VELK_GetPixelColor(image.get(), 1, 2) & 0xFFFFFF, 0x040506u);
}

TEST(TgaReader, FilesTooShortOrOfOtherKinds) {
    TempDirectory tmp;
    TgaFile raw;
    raw.width = 100, raw.height = 50;
    // 100 × 50 × 3 = 15000 bytes are needed and 14999 are given, the smallest possible shortage.
    raw.pixels.assign(100 * 50 * 3 - 1, 7);  // one byte short
    TgaFile rle = raw;
    rle.image_type = 10;
    rle.pixels = {0xFF, 1, 2, 3};  // 128 of 5000 pixels
    TgaFile huffman = raw;
    huffman.image_type = 32;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        StatusCode direct, load;
        size_t rows;
    } cases[] = {
        // Nothing is allocated for them.
        {"plain pixels one byte short", raw.Bytes(), STATUS_READ_FAILED, STATUS_READ_FAILED, 0},
        {"run-length data far too short", rle.Bytes(), STATUS_READ_FAILED, STATUS_READ_FAILED, 0},
        {"Huffman-coded", huffman.Bytes(), STATUS_FORMAT_NOT_RECOGNISED, STATUS_FORMAT_NOT_RECOGNISED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(tmp, "short.tga", c.bytes);
        Delivered rows;
        Bitmap desc;
        // Each file goes through both the Targa reader and the general loader. The first must
        // deliver no row at all, and the second must leave the descriptor without storage.
        EXPECT_EQ(VELK_LoadTGAFile(path.c_str(), desc.get(), Delivered::Take, 24, &rows), c.direct);
        EXPECT_EQ(rows.rows.size(), c.rows);
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(path.c_str(), loaded.get(), 0, -1), c.load);
        EXPECT_FALSE(loaded->Flags & ALLOCATED);
    }
    // Run-length data cut anywhere: the rows before, then -7.
    TgaFile packets;
    // The picture has 5 × 4 = 20 pixels, and the four passes below supply 4 × (3 + 2) = 20.
    // Nothing is left over, so losing even the last byte makes the data incomplete.
    packets.image_type = 10, packets.width = 5, packets.height = 4;
    for (int i = 0; i < 4; ++i) {  // 4 runs of 3 and 4 packets of 2 stored pixels, across rows
        packets.pixels.insert(packets.pixels.end(), {0x82, uint8_t(i), 1, 2});
        packets.pixels.insert(packets.pixels.end(), {0x01, 9, 9, uint8_t(i), 8, 8, uint8_t(i)});
    }
    const std::vector<uint8_t> whole = packets.Bytes();
    // The packets take 4 × 11 = 44 bytes after the 18 of the header, so n runs from an empty file
    // to all 62 bytes. The bound is inclusive because the whole file must be tried too: it is the
    // only length that may succeed.
    for (size_t n = 0; n <= whole.size(); ++n) {
        const std::string path = Save(tmp, "prefix.tga", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        Delivered rows;
        Bitmap desc;
        const StatusCode status = VELK_LoadTGAFile(path.c_str(), desc.get(), Delivered::Take, 24, &rows);
        EXPECT_EQ(status == STATUS_OK, n == whole.size()) << n;
        // Rows may arrive before the cut is noticed, but the full four must come exactly when the
        // read succeeds.
        EXPECT_EQ(status == STATUS_OK, rows.rows.size() == 4u) << n;
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(path.c_str(), loaded.get(), 0, -1) == STATUS_OK, n == whole.size()) << n;
    }
}

TEST(TgaReader, CalledDirectlyItWidensAndDropsAnOldPalette) {
    TempDirectory tmp;
    Bitmap image;
    // Five-bit colors let the 16-bit and the 32-bit file hold the same picture, so one set of
    // expected bytes serves both depths.
    PictureBitmap(image.get(), FiveBitPicture(21, 9), 24);
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        const std::string path = tmp.path() + "/deep.tga";
        ASSERT_EQ(VELK_SaveTGABitmap(path.c_str(), image.get(), depth), STATUS_OK);
        Delivered rows;
        // Storage of the right kind that still names a palette object.
        Bitmap earlier;
        VELK_RGBQUAD two[2] = {};
        // This 1-bit bitmap exists only to supply a palette. The 24-bit descriptor below gets a
        // duplicate, so that dropping it does not touch the handle held here.
        ASSERT_EQ(VELK_CreateBitmap(earlier.get(), MEMKIND_GLOBAL, 4, 4, 1, ORDER_BGR, two, BOTTOM_LEFT), STATUS_OK);
        Bitmap desc;
        // The size, depth and order already match what the reader will produce, so the palette is
        // the only thing left over from earlier use.
        ASSERT_EQ(VELK_CreateBitmap(desc.get(), MEMKIND_GLOBAL, 21, 9, 24, ORDER_BGR, nullptr, BOTTOM_LEFT),
                  STATUS_OK);
        desc->PaletteHandle = VELK_DupPalette(earlier->PaletteHandle);
        ASSERT_NE(desc->PaletteHandle, nullptr);
        ASSERT_EQ(VELK_LoadTGAFile(path.c_str(), desc.get(), Delivered::Take, 24, &rows), STATUS_OK);
        EXPECT_EQ(desc->BitsPerPixel, 24);
        EXPECT_EQ(desc->PaletteHandle, nullptr);
        EXPECT_EQ(desc->ColorCount, 0);
        ASSERT_EQ(rows.rows.size(), 9u);
        // Bottom row first; blue, green, red.
        const PnmImage p = FiveBitPicture(21, 9);
        // Picture samples run from the top in red, green, blue order, so the bottom row of 9 is
        // row 8. Delivered byte 0 is blue, sample 8 × 21 × 3 + 2 = 506, and byte 2 is red, sample
        // 504.
        EXPECT_EQ(rows.rows[0][0], p.samples[(size_t(8) * 21) * 3 + 2]);
        EXPECT_EQ(rows.rows[0][2], p.samples[(size_t(8) * 21) * 3]);
    }
}

// --- Writing ------------------------------------------------------------

TEST(TgaWriter, HeadersRowsAndAlpha) {
    TempDirectory tmp;
    Bitmap image;
    // Stored top-down on purpose: the writer has to turn the rows over to produce the bottom-left
    // origin checked below.
    PictureBitmap(image.get(), Gradient(5, 3), 24, TOP_LEFT);
    const std::string path = tmp.path() + "/out.tga";
    struct Case {
        // What the header must say for each depth. Only 8 bits uses a color map, with 24-bit
        // entries and image type 1; the others are plain type 2.
        int depth, map_type, type, entry;
    } cases[] = {{8, 1, 1, 24}, {16, 0, 2, 0}, {24, 0, 2, 0}, {32, 0, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_EQ(VELK_SaveTGABitmap(path.c_str(), image.get(), c.depth), STATUS_OK);
        const std::vector<uint8_t> b = velk_test::ReadFile(path);
        // The map is 256 entries of 3 bytes, 768 in all. The exact size check also rules out row
        // padding and anything after the pixels: at 24 bits the file is 18 + 45 = 63 bytes.
        const size_t data = 18 + (c.depth == 8 ? 768 : 0);
        ASSERT_EQ(b.size(), data + size_t(5 * 3 * c.depth / 8));
        EXPECT_EQ(b[1], c.map_type);
        EXPECT_EQ(b[2], c.type);
        EXPECT_EQ(b[7], c.entry);
        EXPECT_EQ(b[16], c.depth);
        EXPECT_EQ(b[17], 0) << "bottom-left origin";
        if (c.depth == 24) {
            // The bottom row first, blue first: the gradient's (x 7, y 11, (x+y) 3) at y = 2.
            EXPECT_EQ(b[data], 6);
            EXPECT_EQ(b[data + 1], 22);
            EXPECT_EQ(b[data + 2], 0);
        }
        if (c.depth == 32) {
            // Alpha is the fourth byte of each pixel, so the walk starts 3 bytes into the data and
            // steps by 4.
            for (size_t i = data + 3; i < b.size(); i += 4) EXPECT_EQ(b[i], 0xFF);
        }
    }
    EXPECT_EQ(VELK_SaveTGABitmap(path.c_str(), image.get(), 4), STATUS_BAD_DEPTH);
}

// --- Independent readers and writers -------------------------------------

TEST(TgaCrossCheck, IndependentReadersReadWhatWeWrite) {
    VELK_REQUIRE_PROGRAM("tgatoppm");
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Case {
        int depth, width, height;
        int tolerance;  // readers widen 5-bit channels differently
    } cases[] = {{8, 37, 23, 0}, {16, 37, 23, 0}, {24, 37, 23, 0}, {32, 37, 23, 0}, {24, 1, 1, 0}, {8, 2, 301, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits " << c.width << "x" << c.height);
        // Each depth gets a picture it can hold without loss, 200 colors for a 256-entry map and
        // 5-bit levels for 16 bits, so that any difference comes from the file and not from color
        // reduction.
        const PnmImage picture = c.depth == 8    ? Picture(c.width, c.height, 200)
                                 : c.depth == 16 ? FiveBitPicture(c.width, c.height)
                                                 : Gradient(c.width, c.height);
        Bitmap image;
        PictureBitmap(image.get(), picture, c.depth == 8 ? 8 : 24);
        const std::string tga = tmp.path() + "/ours.tga", out = tmp.path() + "/back.ppm";
        ASSERT_EQ(VELK_SaveTGABitmap(tga.c_str(), image.get(), c.depth), STATUS_OK);
        // IN and OUT stand for the file names. Each reader turns the Targa into a PPM with 8-bit
        // samples, so one comparison serves all three.
        for (const std::string &reader : {std::string("tgatoppm IN | pnmdepth 255 > OUT"),
                                          std::string(kGraphicsMagick) + " convert IN -depth 8 PPM:OUT",
                                          Pillow("Image.open('IN').convert('RGB').save('OUT')")}) {
            PnmImage theirs;
            ASSERT_TRUE(ReadWithTool(reader, tga, out, &theirs)) << reader;
            // 5-bit channels: some readers shift, others widen exactly.
            EXPECT_LE(Difference(picture, theirs), c.depth == 16 ? 7 : 0) << reader;
        }
        if (c.depth == 32) {
            PnmImage alpha;
            ASSERT_TRUE(ReadWithTool(Pillow("Image.open('IN').getchannel('A').save('OUT')"), tga,
                                     tmp.path() + "/alpha.pgm", &alpha));
            // If the smallest alpha is 255, then all of them are.
            EXPECT_EQ(*std::min_element(alpha.samples.begin(), alpha.samples.end()), 255);
        }
    }
}

TEST(TgaCrossCheck, WeReadWhatIndependentWritersWrite) {
    VELK_REQUIRE_PROGRAM("pamtotga");
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Writer {
        int kind;  // 0 gradient, 1 gray levels, N a picture of N colors
        std::string command;
    } writers[] = {
        {0, "pamtotga IN > OUT"},
        {0, "pamtotga -norle IN > OUT"},
        {200, "pamtotga -cmap IN > OUT"},
        {200, "pamtotga -norle -cmap IN > OUT"},
        {1, "pamtotga -mono IN > OUT"},
        {1, "pamtotga -norle -mono IN > OUT"},
        {0, Pillow("Image.open('IN').save('OUT', 'TGA')")},
        {0, Pillow("Image.open('IN').save('OUT', 'TGA', compression='tga_rle')")},
        {0, Pillow("Image.open('IN').save('OUT', 'TGA', orientation=1)")},
        {0, Pillow("Image.open('IN').save('OUT', 'TGA', compression='tga_rle', orientation=1)")},
        {0, Pillow("Image.open('IN').convert('RGBA').save('OUT', 'TGA')")},
        {1, Pillow("Image.open('IN').convert('L').save('OUT', 'TGA', compression='tga_rle')")},
        {1, Pillow("Image.open('IN').convert('LA').save('OUT', 'TGA')")},
        {200, Pillow("Image.open('IN').convert('P', palette=Image.ADAPTIVE, colors=256).save('OUT', 'TGA')")},
        {0, std::string(kGraphicsMagick) + " convert IN TGA:OUT"},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.command);
        // Kind 1 asks for 64 gray levels, so writers that store only gray lose nothing, and 200
        // colors fit a color map. That is why the comparison below can demand no difference at
        // all.
        const PnmImage picture = w.kind == 0 ? Gradient(37, 23) : Picture(37, 23, w.kind == 1 ? 64 : w.kind, w.kind == 1);
        const std::string in = tmp.path() + "/in.ppm", out = tmp.path() + "/theirs.tga";
        ASSERT_TRUE(velk_test::WritePnm(in, picture));
        // The output name is shared by all writers. Without the removal, a writer that produced
        // nothing could pass on the file of the one before.
        std::remove(out.c_str());
        // The braces make the redirection cover the whole command, also when it is a pipeline.
        ASSERT_EQ(velk_test::RunCommand("{ " + WithFiles(w.command, in, out) + "; } 2>/dev/null"), 0);
        PnmImage ours;
        ASSERT_EQ(LoadRgb(out, &ours), STATUS_OK);
        EXPECT_EQ(Difference(picture, ours), 0);
    }
}

TEST(TgaCorpus, FilesMatchTheirReferences) {
    VELK_REQUIRE_SHARED("corpus/tga/pillow");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    const std::string folder = velk_test::SharedDir() + "/corpus/tga/pillow/";
    // The drawings (200x32_rgb.png for 200x32_rgb_tl_rle.tga) as PPM, at once.
    ASSERT_EQ(velk_test::RunCommand(std::string(kPython) + " -c \"import glob, os; from PIL import Image\n"
                                    "for f in glob.glob('" + folder + "*.png'): Image.open(f).convert('RGB')"
                                    ".save('" + tmp.path() + "/' + os.path.basename(f)[:-4] + '.ppm')\""),
              0);
    int compared = 0;
    for (const std::string &name : velk_test::ListDirectory(folder)) {
        // The length is tested first: for a shorter name, size() - 4 would wrap around and substr
        // would throw.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".tga") continue;
        SCOPED_TRACE(name);
        // Cuts the name at its second underscore, dropping origin and compression:
        // 200x32_rgb_tl_rle.tga gives 200x32_rgb, the drawing that its variants share.
        const std::string drawing = name.substr(0, name.find('_', name.find('_') + 1));
        PnmImage expected, ours;
        ASSERT_TRUE(velk_test::ReadPnm(tmp.path() + "/" + drawing + ".ppm", &expected));
        ASSERT_EQ(LoadRgb(folder + name, &ours), STATUS_OK);
        EXPECT_EQ(Difference(expected, ours), 0);
        ++compared;
    }
    // Without the count, a folder with no Targa files would pass with nothing compared.
    EXPECT_EQ(compared, 24);
}

TEST(TgaConvert, CompressedFilesBecomeTarga) {
    TempDirectory tmp;
    Bitmap image;
    PictureBitmap(image.get(), Gradient(40, 30), 24, TOP_LEFT);
    const std::string jpg = tmp.path() + "/in.jpg", tga = tmp.path() + "/out.tga";
    ASSERT_EQ(VELK_SaveBitmap(jpg.c_str(), image.get(), FMT_JFIF, 24, 10), STATUS_OK);
    // Pairs of the kind argument and the depth it must give; kind 4, just past the last, is
    // refused below.
    for (auto [kind, depth] : {std::pair{0, 8}, {1, 16}, {2, 24}, {3, 32}}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(VELK_DecompressTGA(jpg.c_str(), tga.c_str(), kind), STATUS_OK);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(tga.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.Format, FMT_TGA);
        EXPECT_EQ(info.BitsPerPixel, depth);
        // The picture keeps its way up: its top row is dark in green.
        PnmImage back;
        ASSERT_EQ(LoadRgb(tga, &back), STATUS_OK);
        // Compares the green of the first pixel in the top row and in row 29, the last. The margin
        // of 20 keeps small shifts from JPEG loss and color reduction from deciding the result,
        // and the sum is made in int, so it cannot wrap.
        EXPECT_LT(back.samples[1] + 20, back.samples[(size_t(29) * 40) * 3 + 1]);
    }
    EXPECT_EQ(VELK_DecompressTGA(jpg.c_str(), tga.c_str(), 4), STATUS_BAD_PARAMETER);
    // The source here is itself a Targa, not a compressed file, so the conversion must refuse it.
    EXPECT_EQ(VELK_DecompressTGA(tga.c_str(), (tmp.path() + "/x.tga").c_str(), 2), STATUS_FORMAT_NOT_RECOGNISED);
    const std::string cmp = tmp.path() + "/out.cmp";
    // The way back, from the Targa that the loop's last pass wrote at 32 bits. The two refused
    // calls above must have left that file readable.
    ASSERT_EQ(VELK_CompressTGA(tga.c_str(), cmp.c_str(), 0, 10, 0, 0), STATUS_OK);
}
