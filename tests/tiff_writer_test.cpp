// The TIFF writer: every compression and depth read back, the directory it
// writes, wide images, appending pages (also to big-endian files, and when
// a write fails), the save exports and VELK_DecompressTIF.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "formats/tiff_directory.h"
#include "io/byte_reader.h"
#include "io/sources.h"
#include "pipeline_test_util.h"
#include "test_util.h"
#include "tiff_fixtures.h"
#include "velk.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// Sets the library-wide TIFF page option for the length of a scope, and the destructor also runs
// when a failed ASSERT returns early. It goes back to page 0, not to the value found on entry, so
// scopes must not be nested: the inner one would end the outer one's page as well.
struct PageNumber {
    explicit PageNumber(int page) {
        TiffOptions o = {150, 150, 2, 0, page, {}};
        VELK_SetTIFFOption(&o);
    }
    ~PageNumber() {
        TiffOptions o = {150, 150, 2, 0, 0, {}};
        VELK_SetTIFFOption(&o);
    }
};

// One directory's entries as stored, in file order.
struct StoredEntry {
    // The value holds the number itself when it fits the four-byte field, otherwise the file
    // offset where the values are stored.
    uint16_t tag, type;
    uint32_t count, value;
};
// Parses the directory with the library's own reader functions, so byte order follows the header.
// Pages count from 1. Inside the memory scope the pointer to the bytes takes the place of a file
// name in Open, so the vector has to stay alive and unchanged until the function returns.
std::vector<StoredEntry> Entries(const std::vector<uint8_t> &file, int page = 1) {
    velk::io::MemoryReadScope memory(file.data(), int64_t(file.size()));
    velk::io::InputFile input;
    EXPECT_EQ(input.Open(reinterpret_cast<const char *>(file.data())), STATUS_OK);
    velk::io::ByteReader in = input.Reader();
    velk::tiff::Header header;
    velk::tiff::DirectoryRef ref;
    EXPECT_TRUE(velk::tiff::ReadHeader(in, &header));
    // The walk answers the page it reached, so equality proves that the page exists.
    EXPECT_EQ(velk::tiff::WalkToPage(in, header, page, &ref), page);
    std::vector<StoredEntry> out;
    // Skips the two-byte entry count at the head of the directory; ref.entries already holds it.
    in.seek(ref.offset + 2);
    for (int i = 0; i < ref.entries; ++i) {
        uint8_t e[12];
        EXPECT_TRUE(in.read_exact(e, 12));
        StoredEntry s{header.order.U16(e), header.order.U16(e + 2), header.order.U32(e + 4), 0};
        // A single SHORT sits in the first two bytes of the field. Read as 32 bits from a
        // big-endian file, a width of 13 would come out as 13 * 65536 = 851968. Longer arrays,
        // such as three BitsPerSample values, give their offset here.
        s.value = s.type == 3 && s.count == 1 ? header.order.U16(e + 8) : header.order.U32(e + 8);
        out.push_back(s);
    }
    uint8_t link[4];
    EXPECT_TRUE(in.read_exact(link, 4)) << "the directory ends with its link";
    return out;
}

// The pointer leads into the vector passed in and dies with it. An absent tag gives null, which
// the tests also use to prove that a tag was not written.
const StoredEntry *Find(const std::vector<StoredEntry> &entries, uint16_t tag) {
    for (const StoredEntry &e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

int SaveFlags(int depth) { return depth == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE; }

// Every compression at every depth it takes, at sizes that are no
// multiples of 8 or 16, reads back as it was; the directory is sorted,
// has StripByteCounts, and entries that fit their field hold the value.
TEST(TiffWriter, EveryCompressionAndDepthReadsBack) {
    TempDirectory tmp;
    struct Format {
        int code;
        uint32_t compression;
        std::vector<int> depths;
    };
    // The second number is the expected Compression tag. Both Group 3 variants share the value 3,
    // because 1-D and 2-D coding are told apart by T4Options, tag 292, and not by the compression.
    // The fax codings take 1 bit per pixel and nothing deeper.
    const Format formats[] = {
        {FMT_TIF, 1, {1, 4, 8, 16, 24}},        {FMT_TIF_LZW, 5, {1, 4, 8, 16, 24}},
        {FMT_TIF_PACKBITS, 32773, {1, 4, 8, 16, 24}}, {FMT_TIF_CCITT, 2, {1}},
        {FMT_TIF_CCITT_G3_1D, 3, {1}},           {FMT_TIF_CCITT_G3_2D, 3, {1}},
        {FMT_TIF_CCITT_G4, 4, {1}},
    };
    // A width of 37 leaves 5 bits in the last byte of a 1-bit row and half a byte in a 4-bit one.
    // At 300 pixels an 8-bit row is longer than the 128 bytes that one PackBits packet can cover,
    // so it has to be split.
    const std::pair<int, int> sizes[] = {{1, 1}, {37, 23}, {3, 130}, {300, 2}};
    const std::string path = tmp.path() + "/out.tif";
    for (const Format &f : formats) {
        for (int depth : f.depths) {
            for (auto [w, h] : sizes) {
                Bitmap image;
                MakePatternBitmap(image.get(), w, h, depth, ORDER_BGR);
                ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), f.code, depth, 0, SaveFlags(depth), nullptr, nullptr),
                          STATUS_OK)
                    << f.code << " " << depth;
                const std::vector<uint8_t> file = velk_test::ReadFile(path);
                const std::vector<StoredEntry> entries = Entries(file);
                // The strict comparison also catches a tag written twice.
                for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].tag, entries[i].tag);
                ASSERT_NE(Find(entries, 279), nullptr) << "StripByteCounts";
                // Tag 273 holds the strip offsets, so there must be one byte count for each strip.
                EXPECT_EQ(Find(entries, 279)->count, Find(entries, 273)->count);
                EXPECT_EQ(Find(entries, 259)->value, f.compression);
                // Three SHORTs take 6 bytes and do not fit the 4-byte field, so the value is an
                // offset and just the count can be compared. The single SHORT of the shallower
                // depths is stored in place.
                if (depth >= 16) {
                    EXPECT_EQ(Find(entries, 258)->count, 3u);
                } else {
                    EXPECT_EQ(Find(entries, 258)->value, uint32_t(depth));
                }
                EXPECT_EQ(Find(entries, 277)->value, depth >= 16 ? 3u : 1u) << "16-bit images are written as RGB";
                Bitmap back;
                ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
                ASSERT_EQ(back->Width, w);
                ASSERT_EQ(back->Height, h);
                // A 16-bit picture is stored with three samples per pixel and therefore loads as
                // 24 bits.
                EXPECT_EQ(back->BitsPerPixel, depth == 16 ? 24 : depth);
                // Ends both loops at the first wrong pixel, so that a broken coding gives one
                // message per image and not thousands.
                bool same = true;
                for (int y = 0; y < h && same; ++y)
                    for (int x = 0; x < w && same; ++x) {
                        same = PictureColor(back.get(), x, y) == PatternColor(x, y, depth);
                        EXPECT_TRUE(same) << f.code << " " << depth << " " << w << "x" << h << " at " << x << "," << y;
                    }
            }
        }
    }
}

// What the directory says, by kind of page.
TEST(TiffWriter, PhotometricColorMapAndFaxTags) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/p.tif";
    struct Case {
        const char *name;
        int depth, format;
        bool whiteFirst;  // palette entry 0 white
        // A color map has three values per palette entry: 3 * 16 = 48 at 4 bits and 3 * 256 = 768
        // at 8 bits. Zero means that tag 320 must be absent.
        uint32_t photometric, color_map_values, rows_per_strip;
        bool t4, t6, fill;
    };
    // Without compression, Photometric follows the palette: 1 when entry 0 is black, 0 when it is
    // white. The fax codings give 0 (white is zero) for either palette order. The pictures are 20
    // rows high, so 20 rows per strip means the whole picture in one strip, against one strip per
    // row where 1 is expected.
    const Case cases[] = {
        {"1-bit, entry 0 black", 1, FMT_TIF, false, 1, 0, 1, false, false, false},
        {"1-bit, entry 0 white", 1, FMT_TIF, true, 0, 0, 1, false, false, false},
        {"4-bit", 4, FMT_TIF, false, 3, 48, 1, false, false, false},
        {"8-bit", 8, FMT_TIF_LZW, false, 3, 768, 20, false, false, false},
        {"24-bit", 24, FMT_TIF, false, 2, 0, 1, false, false, false},
        {"modified Huffman", 1, FMT_TIF_CCITT, false, 0, 0, 1, false, false, false},
        {"Group 3, entry 0 white", 1, FMT_TIF_CCITT_G3_1D, true, 0, 0, 20, true, false, true},
        {"Group 3 2-D", 1, FMT_TIF_CCITT_G3_2D, false, 0, 0, 20, true, false, true},
        {"Group 4", 1, FMT_TIF_CCITT_G4, false, 0, 0, 20, false, true, true},
    };
    for (const Case &c : cases) {
        Bitmap image;
        MakePatternBitmap(image.get(), 21, 20, c.depth, ORDER_BGR);
        // Swaps the palette after the pixels are set, so the same indexes show other colors. For
        // that reason the loop at the end compares with the image itself and not with
        // PatternColor.
        if (c.whiteFirst) {
            const VELK_RGBQUAD colors[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
            ASSERT_EQ(VELK_PutBitmapColors(image.get(), 0, 2, colors), STATUS_OK);
        }
        ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), c.format, c.depth, 0, SAVE_OPTIMIZED_PALETTE, nullptr,
                                nullptr),
                  STATUS_OK)
            << c.name;
        const std::vector<StoredEntry> e = Entries(velk_test::ReadFile(path));
        EXPECT_EQ(Find(e, 262)->value, c.photometric) << c.name;
        EXPECT_EQ(Find(e, 320) ? Find(e, 320)->count : 0u, c.color_map_values) << c.name;
        EXPECT_EQ(Find(e, 278)->value, c.rows_per_strip) << c.name;
        EXPECT_EQ(Find(e, 292) != nullptr, c.t4) << c.name;
        EXPECT_EQ(Find(e, 293) != nullptr, c.t6) << c.name;
        EXPECT_EQ(Find(e, 266) != nullptr, c.fill) << c.name;
        // Bit 0 of T4Options marks two-dimensional coding. For the 1-D case the tag's presence is
        // enough.
        if (c.format == FMT_TIF_CCITT_G3_2D) { EXPECT_EQ(Find(e, 292)->value, 1u); }
        Bitmap back;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 21; ++x)
                ASSERT_EQ(PictureColor(back.get(), x, y), PictureColor(image.get(), x, y)) << c.name;
    }
}

// Sizes past 65535 are written as LONG values.
TEST(TiffWriter, WideImagesGetLongSizes) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/wide.tif";
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_ANY, 70001, 2, 1, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    // The arguments are row, then column, so this is the last pixel of the last row. A width cut
    // to 16 bits would leave 70001 - 65536 = 4465 columns and lose it.
    ASSERT_EQ(VELK_PutPixelColor(image.get(), 1, 70000, 0xFFFFFF), STATUS_OK);
    for (int format : {FMT_TIF, FMT_TIF_CCITT_G4}) {
        ASSERT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 1, format == FMT_TIF ? TIFF_SAVE_NONE : TIFF_SAVE_G4),
                  STATUS_OK);
        const std::vector<StoredEntry> e = Entries(velk_test::ReadFile(path));
        // Type 4 is LONG and type 3 is SHORT. The height of 2 keeps the short type, so the type is
        // picked per value and not per file.
        EXPECT_EQ(Find(e, 256)->type, 4);
        EXPECT_EQ(Find(e, 256)->value, 70001u);
        EXPECT_EQ(Find(e, 257)->type, 3);
        Bitmap back;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
        EXPECT_EQ(PictureColor(back.get(), 70000, 1), PictureColor(image.get(), 70000, 1));
        // The neighbour was not set to white, so checking both pixels would reveal a row shifted
        // by one.
        EXPECT_EQ(PictureColor(back.get(), 69999, 1), PictureColor(image.get(), 69999, 1));
    }
}

TEST(TiffWriter, SaveExportsCheckTheirArguments) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/a.tif";
    Bitmap image;
    MakePatternBitmap(image.get(), 5, 5, 24, ORDER_BGR);
    EXPECT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 24, 6), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 24, -1), STATUS_BAD_PARAMETER);
    // The depth is checked against the compression as well: 32 bits is refused even uncompressed,
    // and Group 4 refuses 8 bits.
    EXPECT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 32, TIFF_SAVE_NONE), STATUS_BAD_DEPTH);
    EXPECT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 8, TIFF_SAVE_G4), STATUS_BAD_DEPTH);
    // Has to stay ahead of the next save, which succeeds and creates the file.
    EXPECT_FALSE(velk_test::PathExists(path)) << "nothing is written for refused arguments";
    EXPECT_EQ(VELK_SaveTIFBitmap(path.c_str(), image.get(), 1, TIFF_SAVE_G4), STATUS_OK);
    // The call answers the horizontal resolution. The setting is global and reaches bitmaps
    // initialised afterwards, which is what the fresh one shows.
    EXPECT_EQ(VELK_SetTIFFXYResolution(300, 200), 300);
    Bitmap fresh;
    ASSERT_EQ(VELK_InitBitmap(fresh.get(), 2, 2, 8), STATUS_OK);
    EXPECT_EQ(fresh->XResolution, 300);
    EXPECT_EQ(fresh->YResolution, 200);
    // Puts back the 150 by 150 that PageNumber also sets, so that later tests in the same process
    // do not inherit 300 by 200.
    VELK_SetTIFFXYResolution(150, 150);
}

// Counts pages by asking for one far past the end: the information call then reports the last page
// it could reach. A file that cannot be read counts as 0. The helper sets the page option itself
// and leaves it at 0, so call it outside any other PageNumber scope.
int Pages(const std::string &path) {
    PageNumber page(100000);
    ImageFileInfo info;
    return VELK_FileInfo(path.c_str(), &info) == STATUS_OK ? info.Page : 0;
}

// Appending: a missing file is made, later pages are linked behind the last
// one, a page number above 1 appends too, a big-endian file gets its page
// in its own order, and a file that is no TIFF is replaced.
TEST(TiffWriter, AppendsPages) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/multi.tif";
    // Three different sizes and depths, so that pages swapped or read with another page's
    // directory cannot pass.
    Bitmap a, b, c;
    MakePatternBitmap(a.get(), 9, 7, 24, ORDER_BGR);
    MakePatternBitmap(b.get(), 13, 4, 8, ORDER_BGR);
    MakePatternBitmap(c.get(), 30, 2, 1, ORDER_BGR);
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(path.c_str(), a.get(), 24, TIFF_SAVE_LZW), STATUS_OK);
    EXPECT_EQ(Pages(path), 1);
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(path.c_str(), b.get(), 8, TIFF_SAVE_NONE), STATUS_OK);
    {
        // The file already has a page 2 at this point. The plain save export still adds a third
        // page and does not overwrite the second.
        PageNumber page(2);
        ASSERT_EQ(VELK_SaveTIFBitmap(path.c_str(), c.get(), 1, TIFF_SAVE_G3_2D), STATUS_OK);
    }
    EXPECT_EQ(Pages(path), 3);
    BitmapDesc *images[] = {a.get(), b.get(), c.get()};
    for (int p = 1; p <= 3; ++p) {
        PageNumber page(p);
        Bitmap back;
        ASSERT_EQ(VELK_LoadTIFBitmap(path.c_str(), back.get()), STATUS_OK) << p;
        ASSERT_EQ(back->Width, images[p - 1]->Width);
        for (int y = 0; y < back->Height; ++y)
            for (int x = 0; x < back->Width; ++x)
                ASSERT_EQ(PictureColor(back.get(), x, y), PictureColor(images[p - 1], x, y)) << p;
    }

    // A big-endian file: the page and its link in that order.
    tiff_test::Page page = tiff_test::ImagePage(2, 1, {8}, 1, 1);
    // One row of two 8-bit pixels is the whole strip; the last argument of Build asks for
    // big-endian order.
    page.strips = {{7, 9}};
    const std::string big = tmp.path() + "/big.tif";
    velk_test::WriteFile(big, tiff_test::Build({page}, true));
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(big.c_str(), b.get(), 8, TIFF_SAVE_LZW), STATUS_OK);
    const std::vector<uint8_t> file = velk_test::ReadFile(big);
    // A little-endian file would begin with 'I', so the header was kept and not rewritten in the
    // machine's order.
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(Pages(big), 2);
    // The temporary vector lives until the comparison is done, so the pointer from Find is still
    // good here.
    EXPECT_EQ(Find(Entries(file, 2), 256)->value, 13u);
    {
        PageNumber second(2);
        Bitmap back;
        ASSERT_EQ(VELK_LoadTIFBitmap(big.c_str(), back.get()), STATUS_OK);
        // Column 12 of row 3 is the last pixel of the 13 x 4 picture, so the strip was found and
        // decoded to its end.
        EXPECT_EQ(PictureColor(back.get(), 12, 3), PictureColor(b.get(), 12, 3));
    }

    // A file that is not a TIFF is replaced by a one-page TIFF.
    const std::string other = tmp.path() + "/other.tif";
    velk_test::WriteFile(other, std::vector<uint8_t>(5000, 'x'));
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(other.c_str(), a.get(), 24, TIFF_SAVE_NONE), STATUS_OK);
    EXPECT_EQ(Pages(other), 1);
}

// A write that fails part-way through an append leaves the old pages as
// they were: the new page goes after the end and is linked last.
int g_allowed = 0;  // bytes the failing hooks still write
// Stands in for the library's write hook and behaves like a disk that fills up. With 100 bytes
// left, a request for 250 writes 100 and answers 100, and the next call answers -1. A caller must
// therefore treat a short count as well as -1 as trouble. The budget is used up as it goes and has
// to be set again before each attempt.
int FailingWrite(int handle, const void *buffer, unsigned count) {
    if (g_allowed <= 0) return -1;
    const unsigned n = std::min<unsigned>(count, unsigned(g_allowed));
    g_allowed -= int(n);
    return int(::write(handle, buffer, n));
}

TEST(TiffWriter, AFailedAppendLeavesTheOldPages) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/keep.tif";
    Bitmap a, b;
    MakePatternBitmap(a.get(), 40, 30, 24, ORDER_BGR);
    MakePatternBitmap(b.get(), 25, 10, 8, ORDER_BGR);
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(path.c_str(), a.get(), 24, TIFF_SAVE_LZW), STATUS_OK);
    const std::vector<uint8_t> before = velk_test::ReadFile(path);
    // The budgets stop the append at different depths. Zero fails the very first write. Even 900
    // cannot hold the page, whose 25 * 10 = 250 pixel bytes come with a color map of 768 two-byte
    // values, 1536 bytes.
    for (int allowed : {0, 1, 100, 300, 900}) {
        // Starts again from the intact file, so that leftovers of one round cannot influence the
        // next.
        velk_test::WriteFile(path, before);
        g_allowed = allowed;
        VELK_RedirectIO(nullptr, nullptr, FailingWrite, nullptr, nullptr);
        const StatusCode status = VELK_SaveMultiTIFBitmap(path.c_str(), b.get(), 8, TIFF_SAVE_NONE);
        // The hooks are global. They go back to the defaults before any check, so a failing
        // expectation cannot leave the broken writer in place for later tests.
        VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(status, STATUS_WRITE_FAILED) << allowed;
        EXPECT_EQ(Pages(path), 1) << allowed;
        Bitmap back;
        ASSERT_EQ(VELK_LoadTIFBitmap(path.c_str(), back.get()), STATUS_OK) << allowed;
        // The last pixel of the 40 x 30 picture shows that the old strips are complete, not just
        // the directory.
        EXPECT_EQ(PictureColor(back.get(), 39, 29), PictureColor(a.get(), 39, 29));
    }
}

// VELK_DecompressTIF: a JFIF file into uncompressed TIFF pages of 8 and 24
// bits, in the source's row order.
TEST(TiffWriter, DecompressTif) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 48, 32, 24, ORDER_BGR);
    const std::string jpeg = tmp.path() + "/a.jpg", tif = tmp.path() + "/a.tif", bmp = tmp.path() + "/a.bmp";
    ASSERT_EQ(VELK_CompressBitmap(image.get(), jpeg.c_str(), 1, 2, 0), STATUS_OK);
    Bitmap decoded;
    // JPEG loses detail, so the reference is what the library itself decodes from the file and not
    // the picture that was coded.
    ASSERT_EQ(VELK_DecompressBitmap(jpeg.c_str(), decoded.get(), 24), STATUS_OK);
    struct Case {
        int kind, bits;
    };
    // Kinds 8 and 16 both give 24-bit pages, and kind 7 gives 8 bits.
    for (Case c : {Case{7, 8}, Case{8, 24}, Case{16, 24}}) {
        ASSERT_EQ(VELK_DecompressTIF(jpeg.c_str(), tif.c_str(), c.kind), STATUS_OK) << c.kind;
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(tif.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.Format, FMT_TIF);
        EXPECT_EQ(info.BitsPerPixel, c.bits);
        EXPECT_STREQ(info.Compression, "None");
        Bitmap back;
        ASSERT_EQ(VELK_LoadBitmap(tif.c_str(), back.get(), 24, ORDER_BGR), STATUS_OK);
        ASSERT_EQ(back->Width, 48);
        const int tolerance = c.bits == 24 ? 0 : 80;  // 8 bits: the fixed palette, dithered
        for (int y = 0; y < 32; y += 5)
            for (int x = 0; x < 48; x += 5) {
                const VELK_COLORREF p = PictureColor(back.get(), x, y), q = PictureColor(decoded.get(), x, y);
                // Compares the three color bytes one by one. With a tolerance of 0 the 24-bit
                // pages must equal the decoder's output exactly.
                for (int shift : {0, 8, 16})
                    EXPECT_LE(std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)), tolerance) << c.kind;
            }
    }
    EXPECT_EQ(VELK_DecompressTIF(jpeg.c_str(), tif.c_str(), 9), STATUS_BAD_PARAMETER);
    ASSERT_EQ(VELK_SaveBitmap(bmp.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
    // Kind 8 was accepted above, so the refusal comes from the BMP source.
    EXPECT_EQ(VELK_DecompressTIF(bmp.c_str(), tif.c_str(), 8), STATUS_FORMAT_NOT_RECOGNISED);
}

// VELK_CompressTIF codes a TIFF's rows straight into a compressed file.
TEST(TiffWriter, CompressTif) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 40, 24, 24, ORDER_BGR);
    const std::string tif = tmp.path() + "/a.tif", jpg = tmp.path() + "/a.jpg", bw = tmp.path() + "/bw.tif";
    ASSERT_EQ(VELK_SaveTIFBitmap(tif.c_str(), image.get(), 24, TIFF_SAVE_LZW), STATUS_OK);
    ASSERT_EQ(VELK_CompressTIF(tif.c_str(), jpg.c_str(), 1, 2, 0, 0), STATUS_OK);
    Bitmap back;
    ASSERT_EQ(VELK_DecompressBitmap(jpg.c_str(), back.get(), 24), STATUS_OK);
    ASSERT_EQ(back->Width, 40);
    int worst = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            // The LZW TIFF is lossless, so the original pattern can serve as the reference and any
            // difference comes from the JPEG step.
            const VELK_COLORREF p = PictureColor(back.get(), x, y), q = PatternColor(x, y, 24);
            for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)));
        }
    EXPECT_LT(worst, 100) << "a JPEG of the picture, not of something else";
    ASSERT_EQ(VELK_SaveTIFBitmap(bw.c_str(), image.get(), 1, TIFF_SAVE_G4), STATUS_OK);
    // A 1-bit TIFF is valid input for the other calls but is refused as a source here.
    EXPECT_EQ(VELK_CompressTIF(bw.c_str(), jpg.c_str(), 1, 2, 0, 0), STATUS_NOT_SUPPORTED);
}

}  // namespace
