// The GIF reader and writer: against giflib, netpbm, Pillow, ImageMagick and
// GraphicsMagick, the corpus files, and hand-made code streams for the
// cases no writer produces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_test_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using namespace format_test;
using velk_test::TempDirectory;

namespace {

// --- Hand-made files ----------------------------------------------------

// LZW codes packed least significant bit first at the widths a decoder
// reads them, in sub-blocks of `block` bytes.
struct CodeStream {
    // Number of bits in a plain value. It fixes the special codes too: for root 8 the values are 0
    // to 255, Clear is 256, End is 257 and the first string a decoder builds is 258.
    int root = 8;
    std::vector<std::pair<int, int>> codes;  // code, width
    // The width the next code will be written at, and the number of the next free entry in the
    // decoder's table. Put and Clear keep both in step with what a decoder would hold at that
    // point.
    int width = 0, next = 0;
    bool after_clear = true;

    explicit CodeStream(int rootBits) : root(rootBits) { Clear(); }
    void Put(int code) {
        // The code is recorded before the width can grow, so growth applies from the following
        // code on. With root 8, next starts at 258 and the first code adds nothing, so the 255th
        // code brings next to 512: codes 1 to 255 take 9 bits and the 256th takes 10. At 4096
        // entries both next and the 12-bit width stand still.
        codes.push_back({code, width});
        // A decoder adds an entry for every code but the first after a Clear.
        if (!after_clear && next < 4096 && ++next == (1 << width) && width < 12) ++width;
        after_clear = false;
    }
    // The constructor runs this, so a stream opens with its Clear code at root + 1 bits, for
    // example 256 in 9 bits for root 8.
    void Clear() {
        width = root + 1;
        codes.push_back({1 << root, width});
        // Skips the two numbers after the plain values, which belong to Clear and End, so the
        // first free entry is 258 for root 8.
        next = (1 << root) + 2;
        after_clear = true;
    }
    void End() { codes.push_back({(1 << root) + 1, width}); }
    // Each code is placed above the bits still waiting in the accumulator, and whole bytes leave
    // from the low end. Codes 256 and 7 at 9 bits each make 0x100 | 7 << 9 = 0xF00, so the bytes
    // 0x00 and 0x0F go out and two bits wait. At most 7 bits wait between codes, far from filling
    // 64.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        uint64_t acc = 0;
        int bits = 0;
        for (auto [code, w] : codes) {
            acc |= uint64_t(code) << bits;
            bits += w;
            while (bits >= 8) out.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
        }
        // The last one to seven bits go out in a byte of their own with zeros above them; without
        // this the tail of the End code could be lost.
        if (bits > 0) out.push_back(uint8_t(acc));
        return out;
    }
};

// Describes a one-image file and lays it out in Bytes. The fields are not checked against each
// other, so a test can state one thing in the header and code another in the data, such as a size
// or code width that the LZW bytes do not match.
struct GifFile {
    int width = 1, height = 1;
    int global_bits = 7;  // table of 2^(n+1) entries; -1: none
    int local_bits = -1;
    bool interlaced = false;
    // Only the minimum code size byte in the file. It does not re-code the data, so it has to
    // equal the root of the CodeStream that made the bytes unless the mismatch is the point of the
    // test.
    int root = 8;
    std::vector<uint8_t> data;  // LZW bytes
    // Largest sub-block. The length is stored in one byte, so the value has to stay between 1 and
    // 255.
    int block = 255;
    // When set, the empty sub-block that ends the image data and the ';' that ends the file are
    // both written.
    bool terminate = true;

    // Writes 2 << bits entries of three bytes, so bits 7 gives 256 entries and 768 bytes. Each
    // entry differs from the others in red, which lets a test tell an index from its color. Blue
    // wraps at a byte: entry 100 gets 300 - 256 = 44.
    static void Table(std::vector<uint8_t> &b, int bits) {
        for (int i = 0; i < (2 << bits); ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    }
    std::vector<uint8_t> Bytes() const {
        // The signature and the screen descriptor make 13 bytes, and sizes are stored low byte
        // first. The tests that patch or cut a file by offset rely on this layout: 13 bytes, the
        // global table, 7 bytes of comment, 10 of image descriptor, then the minimum code size.
        std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8),
                                  uint8_t(height), uint8_t(height >> 8),
                                  uint8_t(global_bits >= 0 ? 0x80 | global_bits : 0), 0, 0};
        if (global_bits >= 0) Table(b, global_bits);
        b.insert(b.end(), {'!', 0xFE, 3, 'h', 'i', '!', 0});  // a comment, skipped
        // The image sits at 0, 0 and covers the whole screen. In the last byte 0x80 announces a
        // local table whose size is in the low bits, and 0x40 marks interlaced rows; the caller
        // has to supply the data in pass order itself.
        b.insert(b.end(), {',', 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8),
                           uint8_t((local_bits >= 0 ? 0x80 | local_bits : 0) | (interlaced ? 0x40 : 0))});
        if (local_bits >= 0) Table(b, local_bits);
        b.push_back(uint8_t(root));
        // Cuts the data into sub-blocks, each led by its length: 300 bytes at the default block
        // become one of 255 and one of 45. The loop stops at the end of the data, so no zero
        // length, which would end the image early, comes from here.
        for (size_t at = 0; at < data.size(); at += size_t(block)) {
            const size_t n = std::min(data.size() - at, size_t(block));
            b.push_back(uint8_t(n));
            b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        if (terminate) b.insert(b.end(), {0, ';'});
        return b;
    }
};

// A file whose data codes every value as its own root.
GifFile RootsFile(int width, int height, const std::vector<int> &values, int root = 8) {
    // Every value is written as its plain code, so the decoder's table fills up and the codes grow
    // wider though no string is ever used. The pixels expected are then simply the values passed
    // in. Values have to be below 1 << root, or they would be read as Clear, End or a string.
    GifFile f;
    f.width = width, f.height = height, f.root = root;
    CodeStream codes(root);
    for (int v : values) codes.Put(v);
    codes.End();
    f.data = codes.Bytes();
    return f;
}

// Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT. Saving again
// under the same name replaces the bytes, and the loops below depend on that.
std::string Save(const TempDirectory &tmp, const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(velk_test::WriteFile(path, bytes));
    return path;
}

// The values of a 1-, 4- or 8-bit row.
std::vector<int> Values(const std::vector<uint8_t> &row, int width, int depth) {
    std::vector<int> v;
    for (int x = 0; x < width; ++x) {
        // Packed pixels start at the high end of a byte. At 4 bits pixel 3 is the low half of byte
        // 1; at 1 bit pixel 9 is bit 6 of byte 1.
        if (depth == 8) v.push_back(row[x]);
        else if (depth == 4) v.push_back((row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
        else v.push_back((row[x / 8] >> (7 - x % 8)) & 1);
    }
    return v;
}

// Runs the reader directly and collects the rows as they are delivered. Depth 0 asks for the depth
// the file reports, so the rows come unconverted; if the probe fails, 8 is used and the reader
// itself still gets to answer for the file.
StatusCode ReadRows(const std::string &path, Delivered *rows, BitmapDesc *desc, int depth = 0) {
    ImageFileInfo info;
    const StatusCode probed = VELK_FileInfo(path.c_str(), &info);
    return VELK_LoadGIFFile(path.c_str(), desc, Delivered::Take,
                            depth ? depth : probed == STATUS_OK ? info.BitsPerPixel : 8, rows);
}

}  // namespace

// --- Known answers ----------------------------------------------------

TEST(GifReader, RowsComeAsCodedAtTheTableDepth) {
    TempDirectory tmp;
    // The table size and the code size vary separately. The table decides the delivered depth and
    // the mask: 32 colors need 8 bits per pixel though only 5 are kept, while the 2-color case
    // uses 2-bit roots and keeps 1 bit.
    struct Case {
        const char *what;
        int global_bits, local_bits, root;
        int depth;          // delivered depth
        int value_bits;     // bits of each value kept
    } cases[] = {
        {"256 colors", 7, -1, 8, 8, 8},
        {"16 colors", 3, -1, 4, 4, 4},
        {"2 colors", 0, -1, 2, 1, 1},
        {"32 colors", 4, -1, 5, 8, 5},
        // Values above the table are masked to its bits, not written
        // into the neighbouring pixel.
        {"4 colors, values up to 255", 1, -1, 8, 4, 2},
        // Without a global table the local one sets the depth.
        {"local table only", -1, 7, 8, 8, 8},
        {"local table bigger than the global", 0, 3, 4, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int width = 13, height = 3;
        std::vector<int> values;
        // Spreads the values over the whole range of the root, beyond the table in some cases.
        // With 4 colors and root 8 the first two values are 7 and 36, which have to arrive as 7 &
        // 3 = 3 and 36 & 3 = 0.
        for (int i = 0; i < width * height; ++i) values.push_back((i * 29 + 7) % (1 << c.root));
        GifFile f = RootsFile(width, height, values, c.root);
        f.global_bits = c.global_bits, f.local_bits = c.local_bits;
        const std::string path = Save(tmp, "known.gif", f.Bytes());
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.BitsPerPixel, c.depth);
        Delivered rows;
        Bitmap desc;
        ASSERT_EQ(ReadRows(path, &rows, desc.get()), STATUS_OK);
        EXPECT_EQ(desc->BitsPerPixel, c.depth);
        // A local table wins over the global one. With global bits 0 and local bits 3 the result
        // has 2 << 3 = 16 colors, not 2.
        const int table_bits = c.local_bits >= 0 ? c.local_bits : c.global_bits;
        EXPECT_EQ(desc->ColorCount, 2 << table_bits);
        // The palette is the table in force (red i, green 255 - i, blue 3i).
        VELK_RGBQUAD color;
        // The colors are read from a stored bitmap loaded separately. Entry 1 is used because even
        // the smallest table, of two entries, has it.
        Bitmap whole;
        ASSERT_EQ(VELK_LoadGIFBitmap(path.c_str(), whole.get()), STATUS_OK);
        ASSERT_EQ(VELK_GetBitmapColors(whole.get(), 1, 1, &color), STATUS_OK);
        EXPECT_EQ(color.rgbRed, 1);
        EXPECT_EQ(color.rgbGreen, 254);
        ASSERT_EQ(rows.rows.size(), size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(Values(rows.rows[y], width, c.depth)[x],
                          values[y * width + x] & ((1 << c.value_bits) - 1))
                    << x << "," << y;
    }
}

TEST(GifReader, InterlacedRowsComeInFourPassesAndAreStoredInPlace) {
    TempDirectory tmp;
    const int height = 20;
    std::vector<int> values;
    // File order: passes of rows 0, 8, 16; 4, 12; 2, 6, 10, 14, 18; 1, 3, ...
    std::vector<int> order;
    // Steps are 8 for the passes from rows 0 and 4, 4 for the one from row 2 and 2 for the one
    // from row 1. For 20 rows the passes hold 3, 2, 5 and 10 rows, so the second begins at
    // position 3 and the last at position 10.
    for (int start : {0, 4, 2, 1})
        for (int y = start; y < height; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
            order.push_back(y);
    // All pixels of a row carry its row number in the picture, so one pixel is enough to tell
    // which row has arrived or where it was stored.
    for (int y : order) values.insert(values.end(), {y, y, y});
    GifFile f = RootsFile(3, height, values);
    f.interlaced = true;
    const std::string path = Save(tmp, "interlaced.gif", f.Bytes());

    Delivered rows;
    Bitmap desc;
    ASSERT_EQ(ReadRows(path, &rows, desc.get()), STATUS_OK);
    EXPECT_TRUE(desc->Flags & INTERLACED);
    ASSERT_EQ(rows.rows.size(), size_t(height));
    // The callback gets the rows in file order, not picture order; whoever receives them has to
    // place them by the INTERLACED flag checked above.
    for (int i = 0; i < height; ++i) EXPECT_EQ(rows.rows[i][0], order[i]) << i;
    EXPECT_EQ(order[3], 4);
    EXPECT_EQ(order[10], 1);

    // Stored bitmaps have to be in picture order whichever way they are made: by the GIF loader,
    // row by row through the general loader, or with the whole file read first.
    for (int flags : {0, int(LOAD_WHOLE_FIRST)}) {
        Bitmap whole, loaded;
        ASSERT_EQ(VELK_LoadGIFBitmap(path.c_str(), whole.get()), STATUS_OK);
        ASSERT_EQ(VELK_LoadFile(path.c_str(), loaded.get(), 24, ORDER_RGB,
                                LOAD_ALLOCATE | LOAD_STORE | flags, nullptr, nullptr),
                  STATUS_OK);
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(VELK_GetPixelColor(whole.get(), y, 1) & 0xFF, uint32_t(y)) << y;
            EXPECT_EQ(VELK_GetPixelColor(loaded.get(), y, 2) & 0xFF, uint32_t(y)) << y;  // red = index
        }
    }
}

// A table full for good keeps 12-bit codes and adds nothing (a Clear may
// come as late as the writer likes).
TEST(GifReader, FullTableWithoutClearKeepsTwelveBitCodes) {
    TempDirectory tmp;
    std::vector<int> values;
    // 10,000 plain codes follow a single Clear. The table reaches 4096 entries at code 3,839, so
    // more than 6,000 codes come after it is full. A decoder that widened to 13 bits or kept
    // adding entries there would lose its place in the stream.
    for (int i = 0; i < 100 * 100; ++i) values.push_back((i * 7 + i / 100) & 0xFF);
    const std::string path = Save(tmp, "full.gif", RootsFile(100, 100, values).Bytes());
    Delivered rows;
    Bitmap desc;
    ASSERT_EQ(ReadRows(path, &rows, desc.get()), STATUS_OK);
    ASSERT_EQ(rows.rows.size(), 100u);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(rows.rows[y][x], values[y * 100 + x]) << x << "," << y;
}

// --- Damage -----------------------------------------------------------

TEST(GifReader, DamagedFilesFailOrEndWhereTheDataEnds) {
    TempDirectory tmp;
    const int width = 10, height = 4;
    std::vector<int> values;
    // The 40 values are simply 0 to 39, all different, so a misplaced or leftover row cannot pass
    // for the right one.
    for (int i = 0; i < width * height; ++i) values.push_back(i % 200);
    // The status is the answer of the loading pipeline. The direct call has to give the same one,
    // except where the format is not recognised: there any negative code will do.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        StatusCode status;
        size_t rows;  // rows delivered before the end
        bool allocated = true;  // a bitmap is made before the data shows its damage
    };
    // Codes the picture again with a single code replaced. With 40 values every code stays 9 bits
    // wide, so the codes after the bad one keep their place. At index 25 the decoder's next free
    // entry is 282, so 300 cannot exist yet; 20 values, or two full rows, come before it.
    auto damaged_code = [&](int code_index, int code) {
        GifFile f = RootsFile(width, height, values);
        CodeStream s(8);
        for (int i = 0; i < int(values.size()); ++i) s.Put(i == code_index ? code : values[i]);
        s.End();
        f.data = s.Bytes();
        return f.Bytes();
    };
    // Codes would have to start at 13 bits, one more than GIF allows, so the file has to be
    // refused before a row is delivered.
    GifFile big_root = RootsFile(width, height, values);
    big_root.root = 12;
    GifFile no_end = RootsFile(width, height, values);
    // The 42 codes take 48 bytes, and 32 remain. These hold 28 whole codes, the Clear and 27
    // values, which is two full rows and part of a third. The sub-blocks are still well formed;
    // only the End code and the remaining values are gone.
    no_end.data.resize(no_end.data.size() * 2 / 3);  // about 26 of the 40 values
    // The resize below keeps everything up to the first length byte and then 20 bytes of data,
    // though that length says 48. Twenty bytes hold the Clear and 16 values, so one row of ten is
    // complete.
    std::vector<uint8_t> cut = RootsFile(width, height, values).Bytes();
    // A sub-block that claims more bytes than the file holds.
    cut.resize(13 + 768 + 7 + 10 + 1 + 1 + 20);
    GifFile huge = RootsFile(width, height, values);  // 30000 × 30000 pixels in 50 bytes of data
    // 900 million pixels are out of reach of 42 codes, since one code stands for fewer than 4096
    // pixels. The case expects the failure to come before memory is taken for the bitmap.
    huge.width = huge.height = 30000;
    GifFile stray = RootsFile(width, height, values);
    std::vector<uint8_t> stray_bytes = stray.Bytes();
    stray_bytes[13 + 768] = 'x';  // where the comment's '!' was
    Case cases[] = {
        {"minimum code size 12", big_root.Bytes(), STATUS_READ_FAILED, 0},
        {"a code above the next free one", damaged_code(25, 300), STATUS_READ_FAILED, 2},
        {"a string before any root", damaged_code(0, 258), STATUS_READ_FAILED, 0},
        {"data ending early", no_end.Bytes(), STATUS_READ_FAILED, 2},
        {"a short sub-block", cut, STATUS_READ_FAILED, 1},
        {"a stray byte before the image", stray_bytes, STATUS_FORMAT_NOT_RECOGNISED, 0},
        // Nothing is allocated for it.
        {"more pixels than the data can hold", huge.Bytes(), STATUS_READ_FAILED, 0, false},
        {"not a GIF", std::vector<uint8_t>{'G', 'I', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0},
         STATUS_FORMAT_NOT_RECOGNISED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(tmp, "damaged.gif", c.bytes);
        Delivered rows;
        Bitmap desc;
        // Called directly the reader answers its own code; through the
        // pipeline an unreadable lead-in is no GIF at all.
        const StatusCode direct = VELK_LoadGIFFile(path.c_str(), desc.get(), Delivered::Take, 8, &rows);
        if (c.status == STATUS_FORMAT_NOT_RECOGNISED) {
            EXPECT_LT(direct, 0);
        } else {
            EXPECT_EQ(direct, c.status);
        }
        // Rows completed before the damage are still delivered, and a partly decoded row is not
        // counted.
        EXPECT_EQ(rows.rows.size(), c.rows);
        // The rows delivered are the file's, never stale bytes.
        for (size_t y = 0; y < rows.rows.size(); ++y)
            for (int x = 0; x < width; ++x) EXPECT_EQ(rows.rows[y][x], values[y * width + x]);
        Bitmap loaded;
        EXPECT_EQ(VELK_LoadBitmap(path.c_str(), loaded.get(), 0, -1), c.status);
        // Only the cases that forbid an allocation are checked; for the others the field makes no
        // demand.
        if (!c.allocated) {
            EXPECT_FALSE(loaded->Flags & ALLOCATED);
        }
    }
}

TEST(GifReader, EveryPrefixOfAFileFailsCleanly) {
    TempDirectory tmp;
    std::vector<int> values;
    // The 63 values are coded at root 4, where codes begin at 5 bits and grow to 7, so the cuts
    // fall inside codes of several widths.
    for (int i = 0; i < 9 * 7; ++i) values.push_back((i * 5) % 16);
    GifFile f = RootsFile(9, 7, values, 4);
    f.global_bits = 3;
    f.interlaced = true;
    // The data comes to 49 bytes, which makes seven sub-blocks of seven. The prefixes therefore
    // end on many length bytes and block edges, not just inside one long block.
    f.block = 7;
    const std::vector<uint8_t> whole = f.Bytes();
    // Counts the header, 16 table entries of 3 bytes, the comment, the image descriptor and the
    // code size: 79 bytes. A file cut before that point has no image data to decode and has to
    // give an error.
    const size_t lead_in = 13 + 48 + 7 + 10 + 1;  // through the minimum code size
    // Runs from the empty file to the whole one, both included.
    for (size_t n = 0; n <= whole.size(); ++n) {
        const std::string path = Save(tmp, "prefix.gif", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        Delivered rows;
        Bitmap desc;
        const StatusCode status = VELK_LoadGIFFile(path.c_str(), desc.get(), Delivered::Take, 4, &rows);
        if (n < lead_in) {
            EXPECT_LT(status, 0) << n;
        }
        if (n == whole.size()) {
            EXPECT_EQ(status, STATUS_OK);
        }
        // Success means every row came.
        EXPECT_EQ(status == STATUS_OK, rows.rows.size() == 7u) << n;
        // The pipeline has to agree with the direct reader at every length, even though it
        // converts to 24 bits and stores the rows on the way.
        Bitmap loaded;
        const StatusCode load = VELK_LoadBitmap(path.c_str(), loaded.get(), 24, ORDER_BGR);
        EXPECT_EQ(load == STATUS_OK, status == STATUS_OK) << n;
    }
}

// --- Writing ------------------------------------------------------------

TEST(GifWriter, WritesOneImageWithTheScreenOfItsOwnSize) {
    TempDirectory tmp;
    Bitmap image;
    // The picture has just 16 colors but the bitmap is 8 bits deep, so the file still has to carry
    // a table of 256 entries; the offsets below count on its 768 bytes.
    PictureBitmap(image.get(), Picture(37, 23, 16), 8);
    const std::string path = tmp.path() + "/ours.gif";
    ASSERT_EQ(VELK_SaveGIFBitmap(path.c_str(), image.get(), 8), STATUS_OK);
    const std::vector<uint8_t> b = velk_test::ReadFile(path);
    // Makes sure the bytes indexed below exist: the header, the table, ten bytes of image
    // descriptor and the minimum code size.
    ASSERT_GT(b.size(), 13u + 768 + 11);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    EXPECT_EQ(b[6] | b[7] << 8, 37);  // the logical screen is the image
    EXPECT_EQ(b[8] | b[9] << 8, 23);
    EXPECT_EQ(b[10], 0xE7);  // a global table of 256 entries
    EXPECT_EQ(b[13 + 768], ',');
    EXPECT_EQ(b[13 + 768 + 9] & 0xC0, 0);  // no local table, not interlaced
    EXPECT_EQ(b[13 + 768 + 10], 8);
    EXPECT_EQ(b.back(), ';');

    // GIF is written from this call at 8 bits only. Depth 4 is refused by the GIF writer and depth
    // 24 by the general save, with the same status.
    EXPECT_EQ(VELK_SaveGIFBitmap(path.c_str(), image.get(), 4), STATUS_BAD_DEPTH);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_GIF, 24, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
}

// Long strings, strings older than the decoder's window and a full table
// many times over: every picture comes back as it was, and giflib agrees.
TEST(GifWriter, LargePicturesRoundTrip) {
    TempDirectory tmp;
    // The same function makes each pixel and later checks it, so no second copy of the picture is
    // needed. Lambdas without captures convert to this pointer type.
    struct Case {
        const char *what;
        int width, height;
        uint8_t (*value)(int x, int y);
    } cases[] = {
        {"one color", 1500, 1200, [](int, int) -> uint8_t { return 9; }},
        // The third band's strings were made in the first, over a megabyte
        // of values before.
        {"bands of two colors", 1500, 1200, [](int, int y) -> uint8_t { return y / 400 == 1 ? 10 : 9; }},
        {"noise", 701, 503, [](int x, int y) -> uint8_t { return uint8_t((x * 2654435761u + y * 40503u) >> 13); }},
        {"stripes", 1031, 997, [](int x, int y) -> uint8_t { return uint8_t((x / 40 + y / 300) & 3); }},
        {"one column", 1, 3000, [](int, int y) -> uint8_t { return uint8_t(y / 7); }},
    };
    VELK_RGBQUAD gray[256];
    // In a gray palette each color's red equals its index, which lets the giftopnm comparison
    // below check indices through colors.
    for (int i = 0; i < 256; ++i) gray[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, c.width, c.height, 8, ORDER_RGB, gray,
                                    TOP_LEFT),
                  STATUS_OK);
        VELK_AccessBitmap(image.get());
        // A stored row can be longer than the picture is wide, so the buffer takes the bitmap's
        // own row length. Only the first width bytes are filled or compared; the rest is padding.
        std::vector<uint8_t> row(size_t(image->BytesPerLine));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) row[x] = c.value(x, y);
            VELK_PutBitmapRow(image.get(), row.data(), y, image->BytesPerLine);
        }
        const std::string path = tmp.path() + "/large.gif";
        ASSERT_EQ(VELK_SaveGIFBitmap(path.c_str(), image.get(), 8), STATUS_OK);
        Bitmap back;
        ASSERT_EQ(VELK_LoadGIFBitmap(path.c_str(), back.get()), STATUS_OK);
        VELK_AccessBitmap(back.get());
        std::vector<uint8_t> got(size_t(back->BytesPerLine));
        for (int y = 0; y < c.height; ++y) {
            VELK_GetBitmapRow(back.get(), got.data(), y, back->BytesPerLine);
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(got[x], c.value(x, y)) << x << "," << y;
        }
        // This check is an extra: without giftopnm the round trip above still counts and the test
        // is not skipped.
        if (velk_test::HaveProgram("giftopnm")) {
            PnmImage theirs;
            ASSERT_TRUE(ReadWithTool("giftopnm IN > OUT", path, tmp.path() + "/large.pgm", &theirs));
            ASSERT_EQ(theirs.width, c.width);
            ASSERT_EQ(theirs.height, c.height);
            // Gray pictures may come back with one sample per pixel. Expanding to three gives
            // every case the same indexing, and the first sample is then the palette index.
            const PnmImage rgb = ToRgb(theirs);
            for (int y = 0; y < c.height; y += 7)
                for (int x = 0; x < c.width; x += 3)
                    ASSERT_EQ(rgb.samples[(size_t(y) * c.width + x) * 3], c.value(x, y)) << x << "," << y;
        }
    }
}

// --- Independent readers and writers -------------------------------------

TEST(GifCrossCheck, IndependentReadersReadWhatWeWrite) {
    VELK_REQUIRE_PROGRAM("giftopnm");
    VELK_REQUIRE_PROGRAM("gif2rgb");
    VELK_REQUIRE_PROGRAM("giftext");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Case {
        int width, height, colors;
        int view;
    } cases[] = {{37, 23, 2, BOTTOM_LEFT}, {37, 23, 16, TOP_LEFT}, {64, 50, 256, BOTTOM_LEFT}, {1, 1, 2, TOP_LEFT},
                 {3, 301, 200, BOTTOM_LEFT}};
    // The picture is stored bottom-up in some cases and top-down in others, and the readers have
    // to see it upright in both.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.colors << " colors");
        const PnmImage picture = Picture(c.width, c.height, c.colors);
        Bitmap image;
        PictureBitmap(image.get(), picture, 8, c.view);
        const std::string gif = tmp.path() + "/ours.gif", out = tmp.path() + "/back.ppm";
        ASSERT_EQ(VELK_SaveGIFBitmap(gif.c_str(), image.get(), 8), STATUS_OK);
        // IN and OUT stand for the file names. ppmtoppm turns a bitmap or graymap from giftopnm
        // into a color file, so it can be compared with the RGB picture.
        for (const std::string &reader : {std::string("giftopnm IN | ppmtoppm > OUT"),
                                         Pillow("Image.open('IN').convert('RGB').save('OUT')")}) {
            PnmImage theirs;
            ASSERT_TRUE(ReadWithTool(reader, gif, out, &theirs)) << reader;
            EXPECT_EQ(Difference(picture, theirs), 0) << reader;
        }
        // gif2rgb renders the logical screen: it must be the image.
        const std::string rgb = tmp.path() + "/back.rgb";
        ASSERT_EQ(velk_test::RunCommand("gif2rgb -1 -o " + rgb + " " + gif + " 2>/dev/null"), 0);
        const std::vector<uint8_t> raw = velk_test::ReadFile(rgb);
        // The output has no header, just three bytes per pixel, so comparing the whole vectors
        // checks the size of the screen along with its colors.
        EXPECT_EQ(raw, picture.samples);
        ASSERT_EQ(velk_test::RunCommand("giftext " + gif + " > " + tmp.path() + "/text 2>&1"), 0);
        const std::vector<uint8_t> text = velk_test::ReadFile(tmp.path() + "/text");
        const std::string report(text.begin(), text.end());
        // Holds for the two-color pictures as well, since the writer stores 8 bits per pixel
        // whatever the number of colors in use.
        EXPECT_NE(report.find("BitsPerPixel = 8"), std::string::npos) << report;
        EXPECT_NE(report.find("Has Global Color Map"), std::string::npos) << report;
        EXPECT_NE(report.find("terminated normally"), std::string::npos) << report;
    }
}

TEST(GifCrossCheck, WeReadWhatIndependentWritersWrite) {
    VELK_REQUIRE_PROGRAM("pamtogif");
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM(kGraphicsMagick);
    REQUIRE_PILLOW();
    TempDirectory tmp;
    const std::string writers[] = {
        "pamtogif IN > OUT",
        "pamtogif -interlace IN > OUT",
        std::string(kMagick) + " IN OUT",
        std::string(kMagick) + " IN -interlace GIF OUT",
        std::string(kGraphicsMagick) + " convert IN OUT",
        Pillow("Image.open('IN').convert('P', palette=Image.ADAPTIVE, colors=256).save('OUT', interlace=False)"),
        Pillow("Image.open('IN').convert('P', palette=Image.ADAPTIVE, colors=256).save('OUT', interlace=True)"),
    };
    // No picture has more than 256 colors, so each writer can keep them all in its table and the
    // difference has to be exactly zero.
    for (int colors : {2, 16, 256}) {
        for (const std::string &writer : writers) {
            SCOPED_TRACE(testing::Message() << colors << " colors: " << writer);
            const PnmImage picture = Picture(41, 27, colors);
            const std::string in = tmp.path() + "/in.ppm", out = tmp.path() + "/theirs.gif";
            ASSERT_TRUE(velk_test::WritePnm(in, picture));
            // Removes the file of the previous writer, so that a command that writes nothing
            // cannot pass on the strength of an old result.
            std::remove(out.c_str());
            // The braces make the redirection cover the whole command, including every stage of a
            // pipeline.
            ASSERT_EQ(velk_test::RunCommand("{ " + WithFiles(writer, in, out) + "; } 2>/dev/null"), 0);
            PnmImage ours;
            ASSERT_EQ(LoadRgb(out, &ours), STATUS_OK);
            EXPECT_EQ(Difference(picture, ours), 0);
        }
    }
}

// Every corpus file giflib's netpbm reader decodes, ours decodes the same;
// the others are refused or read without harm.
TEST(GifCorpus, FilesMatchGiftopnm) {
    VELK_REQUIRE_SHARED("corpus/gif");
    VELK_REQUIRE_PROGRAM("giftopnm");
    TempDirectory tmp;
    int compared = 0;
    for (const char *folder : {"/corpus/gif/pygif", "/corpus/gif/pillow"}) {
        for (const std::string &name : velk_test::ListDirectory(velk_test::SharedDir() + folder)) {
            if (name.size() < 4 || name.substr(name.size() - 4) != ".gif") continue;
            SCOPED_TRACE(name);
            const std::string path = velk_test::SharedDir() + folder + "/" + name;
            PnmImage theirs, ours;
            const bool readable = ReadWithTool("giftopnm IN | ppmtoppm > OUT", path, tmp.path() + "/ref.ppm", &theirs);
            // Our reader runs before the check of the reference result, so files that giftopnm
            // refuses go through it too; their status is left open.
            const StatusCode status = LoadRgb(path, &ours);
            if (!readable) continue;
            ASSERT_EQ(status, STATUS_OK);
            EXPECT_EQ(Difference(theirs, ours), 0);
            ++compared;
        }
    }
    // Guards against a run that passes because it compared next to nothing, for instance with an
    // empty folder or a reference tool that fails on every file.
    EXPECT_GT(compared, 60);
}

// --- Around the reader ----------------------------------------------------

TEST(GifConvert, CompressedFilesBecomeGifAndBack) {
    TempDirectory tmp;
    Bitmap image;
    PictureBitmap(image.get(), Gradient(40, 30), 24);
    const std::string jpg = tmp.path() + "/in.jpg", gif = tmp.path() + "/out.gif", cmp = tmp.path() + "/out.cmp";
    ASSERT_EQ(VELK_SaveBitmap(jpg.c_str(), image.get(), FMT_JFIF, 24, 10), STATUS_OK);
    // Takes the JPEG file and writes a GIF. The source was 24 bits deep, so its colors have to be
    // reduced to the 8 bits checked below.
    ASSERT_EQ(VELK_DecompressGIF(jpg.c_str(), gif.c_str(), 0), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(gif.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_GIF);
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.BitsPerPixel, 8);
    ASSERT_EQ(VELK_CompressGIF(gif.c_str(), cmp.c_str(), 0, 10, 0, 0), STATUS_OK);
    ASSERT_EQ(VELK_FileInfo(cmp.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_CMP);
    EXPECT_EQ(info.Height, 30);
    // The input has to be a compressed file; a GIF given as the source is refused.
    EXPECT_EQ(VELK_DecompressGIF(gif.c_str(), (tmp.path() + "/x.gif").c_str(), 0),
              STATUS_FORMAT_NOT_RECOGNISED);

    // An interlaced file is compressed in picture order.
    std::vector<int> values;
    std::vector<int> order;
    for (int start : {0, 4, 2, 1})
        for (int y = start; y < 24; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
    // Row y holds y * 10, at most 230, in the order of the passes. If the rows were compressed in
    // file order, the second row of the result would show 80, from picture row 8, instead of 10.
    for (int y : order)
        for (int x = 0; x < 16; ++x) values.push_back(y * 10);
    GifFile interlaced = RootsFile(16, 24, values);
    interlaced.interlaced = true;
    const std::string il = Save(tmp, "interlaced.gif", interlaced.Bytes());
    ASSERT_EQ(VELK_CompressGIF(il.c_str(), cmp.c_str(), 0, 2, 0, 0), STATUS_OK);
    PnmImage back;
    ASSERT_EQ(LoadRgb(cmp, &back), STATUS_OK);
    // Compares the red sample of pixel 5 in each row. The compression is lossy, so a difference of
    // 6 is allowed, which is still less than the step of 10 between neighbouring rows.
    for (int y = 0; y < 24; ++y) EXPECT_NEAR(back.samples[size_t(y) * 16 * 3 + 3 * 5], y * 10, 6) << y;
}

TEST(GifReader, CalledDirectlyItDithersAndResizes) {
    TempDirectory tmp;
    const PnmImage picture = Picture(30, 20, 256);
    Bitmap image;
    PictureBitmap(image.get(), picture, 8);
    const std::string path = tmp.path() + "/in.gif";
    ASSERT_EQ(VELK_SaveGIFBitmap(path.c_str(), image.get(), 8), STATUS_OK);
    Delivered rows;
    Bitmap desc;
    // A size set in the descriptor before the call asks the reader to resize. The 30 x 20 picture
    // becomes 15 x 40, so 40 rows have to be delivered.
    desc->Width = 15, desc->Height = 40;
    // Four bits cannot hold the file's 256 colors, so the rows are dithered to the fixed palette,
    // and the flag checked below says so.
    ASSERT_EQ(VELK_LoadGIFFile(path.c_str(), desc.get(), Delivered::Take, 4, &rows), STATUS_OK);
    EXPECT_EQ(desc->BitsPerPixel, 4);
    EXPECT_EQ(desc->Width, 15);
    EXPECT_TRUE(desc->Flags & FIXED_PALETTE);
    EXPECT_EQ(rows.rows.size(), 40u);
    EXPECT_EQ(VELK_LoadGIFFile(path.c_str(), desc.get(), Delivered::Take, 7, &rows), STATUS_BAD_DEPTH);
    EXPECT_EQ(VELK_LoadGIFFile(nullptr, desc.get(), Delivered::Take, 8, &rows), STATUS_NO_FILE_NAME);
}

// A bitmap allocated with the fixed palette in force, given the file's own
// rows by the reader called directly: the file's colors become the palette
// in force, so the indices show the picture.
TEST(GifReader, AnAllocatedFixedPaletteBitmapTakesTheFilesColors) {
    TempDirectory tmp;
    const PnmImage picture = Picture(30, 20, 256);
    Bitmap image;
    PictureBitmap(image.get(), picture, 8);
    const std::string path = tmp.path() + "/in.gif";
    ASSERT_EQ(VELK_SaveGIFBitmap(path.c_str(), image.get(), 8), STATUS_OK);
    Bitmap desc;
    // Leaves an allocated 8-bit bitmap whose indices refer to the fixed palette. The next call
    // passes this same descriptor to the reader.
    ASSERT_EQ(VELK_LoadFile(path.c_str(), desc.get(), 8, ORDER_RGB,
                            LOAD_ALLOCATE | LOAD_STORE | LOAD_DITHER_FIXED, nullptr, nullptr),
              STATUS_OK);
    ASSERT_TRUE(desc->Flags & FIXED_PALETTE);
    Delivered rows;
    // The call names 24 bits, yet the descriptor has to stay at 8, the depth it was allocated
    // with, so each delivered byte is a palette index.
    ASSERT_EQ(VELK_LoadGIFFile(path.c_str(), desc.get(), Delivered::Take, 24, &rows), STATUS_OK);
    ASSERT_EQ(desc->BitsPerPixel, 8);
    EXPECT_FALSE(desc->Flags & FIXED_PALETTE);
    // Picks the palette the flags point to, as someone displaying the bitmap would, so the colors
    // below are the ones really shown for the indices.
    VELK_HPALETTE in_force = desc->Flags & FIXED_PALETTE ? desc->FixedPaletteHandle : desc->PaletteHandle;
    VELK_PALETTEENTRY colors[256] = {};
    ASSERT_EQ(velk_palette_get_entries(in_force, 0, 256, colors), 256);
    ASSERT_EQ(rows.rows.size(), 20u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // Looks each delivered index up in that palette. The flag could be cleared while the
            // palette still held other colors, and only this comparison would notice.
            const VELK_PALETTEENTRY &c = colors[rows.rows[size_t(y)][size_t(x)]];
            const uint8_t *p = &picture.samples[(size_t(y) * 30 + size_t(x)) * 3];
            ASSERT_EQ(c.peRed, p[0]) << x << "," << y;
            ASSERT_EQ(c.peGreen, p[1]) << x << "," << y;
            ASSERT_EQ(c.peBlue, p[2]) << x << "," << y;
        }
}
