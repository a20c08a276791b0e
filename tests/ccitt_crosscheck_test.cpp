// The CCITT coder against independent implementations: netpbm's G3 coder
// (pbmtog3, g3topbm) and libtiff's (fax2tiff, tiffcp, and Pillow through
// it), in both directions, at widths that are not multiples of 8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ccitt/ccitt.h"
#include "ccitt_fixtures.h"
#include "test_util.h"

namespace {

using namespace velk::ccitt;
using velk_test::ReadFile;
using velk_test::RunCommand;
using velk_test::WriteFile;
using velk_test::ccitt::MakePicture;

const char kPython[] = "/usr/bin/python3";

// Rows follow each other without gaps, RowBytes(width) bytes each, and bits past the width are 0.
// The tests compare whole `bits` vectors, so a stray padding bit would count as a difference.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;  // packed rows, 1 = black
};

// The picture depends only on the arguments, so a failing width can be reproduced exactly.
Picture Make(int width, int height, unsigned seed) {
    return {width, height, MakePicture(width, height, seed)};
}

// Raw PBM (P4) has the same layout as Picture: most significant bit first, 1 for black, each row
// filled to a whole byte. The bits can therefore be copied unchanged.
bool WritePbm(const std::string &path, const Picture &p) {
    const std::string header = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), p.bits.begin(), p.bits.end());
    return WriteFile(path, bytes);
}

// The first `rows` rows of a netpbm file as packed bits, 1 = black.
bool ReadPacked(const std::string &path, int rows, Picture *out) {
    velk_test::PnmImage image;
    // A file with too few rows fails; extra rows at the bottom are ignored, which absorbs a row
    // that a decoder adds for the end code.
    if (!velk_test::ReadPnm(path, &image) || image.height < rows) return false;
    out->width = image.width;
    out->height = rows;
    const size_t stride = RowBytes(image.width);
    // Starting from zeros keeps the padding bits 0, as only dark pixels inside the width set a
    // bit. Pixel x = 10 sets 0x20 in the row's byte 1. With several channels only the first is
    // looked at.
    out->bits.assign(stride * rows, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.samples[(size_t(y) * image.width + x) * image.channels] < 128)
                out->bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return true;
}

std::vector<uint8_t> Encode(const Params &p, const Picture &picture) {
    VectorSink sink;
    Encoder encoder(p, &sink);
    const size_t stride = RowBytes(p.width);
    for (int y = 0; y < picture.height; ++y) EXPECT_EQ(encoder.EncodeRow(&picture.bits[y * stride]), STATUS_OK);
    // The bytes are complete only after Finish, since the end codes come after the last row.
    EXPECT_EQ(encoder.Finish(), STATUS_OK);
    return sink.bytes;
}

// Decodes `rows` rows held whole; false on any failure.
bool Decode(const Params &p, std::span<const uint8_t> data, int rows, std::vector<uint8_t> *out) {
    Decoder decoder(p, data);
    const size_t stride = RowBytes(p.width);
    // Rows are appended after what `out` already holds, which lets DecodeTiff join strips by
    // calling this once for each. After a failure `out` keeps its enlarged size, so its content is
    // not to be used.
    const size_t at = out->size();
    out->resize(at + stride * rows);
    for (int y = 0; y < rows; ++y)
        if (decoder.DecodeRow(out->data() + at + y * stride) != STATUS_OK) return false;
    return true;
}

// What a CCITT TIFF written by libtiff holds: enough of the first
// directory to find and decode its strips.
struct TiffStrips {
    // The defaults stand for absent tags. A rows_per_strip of 0 means not given, and
    // ReadTiffStrips then sets it to the full height.
    int width = 0, height = 0, compression = 0, fill_order = 1, rows_per_strip = 0;
    int photometric = 0;  // 1: the coded 1 bits (T.4's black) are white
    uint32_t t4_options = 0;
    std::vector<std::vector<uint8_t>> strips;
};

// Follows the header to the first directory, collects the few tags needed, then copies out the
// strips. Fields are only ever added to or overwritten, so pass a fresh TiffStrips for each file.
bool ReadTiffStrips(const std::string &path, TiffStrips *t) {
    const std::vector<uint8_t> f = ReadFile(path);
    if (f.size() < 8) return false;
    // A TIFF file starts with MM for big-endian numbers and II for little-endian ones.
    const bool be = f[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        // Reading past the end gives 0 instead of touching memory outside the file, so a bad
        // offset turns into harmless zero tags. The bytes 01 00 read as 256 in big-endian order
        // and as 1 in little-endian order.
        return at + 2 > f.size() ? 0 : be ? f[at] << 8 | f[at + 1] : f[at] | f[at + 1] << 8;
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return be ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
    };
    // Bytes 4 to 7 hold the offset of the first directory, which begins with a two-byte entry
    // count.
    const size_t ifd = u32(4);
    const uint32_t count = u16(ifd);
    std::vector<uint32_t> offsets, sizes;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry takes 12 bytes: tag (2), type (2), count (4), and a last field (4) with the
        // values or their offset.
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        // Type 3 is a 16-bit SHORT; every other type is read as 32 bits, which suits the LONG that
        // these tags may also use.
        const size_t item = type == 3 ? 2 : 4;
        // Values that fit in 4 bytes lie in the entry itself. Two SHORTs (4 bytes) are read at e +
        // 8, while four LONG strip offsets (16 bytes) are read where the field points.
        const size_t values = n * item <= 4 ? e + 8 : u32(e + 8);
        auto value = [&](uint32_t k) { return item == 2 ? u16(values + 2 * k) : u32(values + 4 * k); };
        switch (tag) {
            case 256: t->width = int(value(0)); break;
            case 257: t->height = int(value(0)); break;
            case 259: t->compression = int(value(0)); break;
            case 262: t->photometric = int(value(0)); break;
            case 266: t->fill_order = int(value(0)); break;
            case 278: t->rows_per_strip = int(value(0)); break;
            case 292: t->t4_options = value(0); break;
            case 273:
                // One value per strip; the offsets here and the sizes from tag 279 are paired by
                // index below.
                for (uint32_t k = 0; k < n; ++k) offsets.push_back(value(k));
                break;
            case 279:
                for (uint32_t k = 0; k < n; ++k) sizes.push_back(value(k));
                break;
            default: break;
        }
    }
    if (offsets.empty() || offsets.size() != sizes.size()) return false;
    // A missing value, or one above the height, means a single strip. The TIFF default of 2^32 - 1
    // becomes -1 as an int and is caught by the first test.
    if (t->rows_per_strip <= 0 || t->rows_per_strip > t->height) t->rows_per_strip = t->height;
    for (size_t s = 0; s < offsets.size(); ++s) {
        // Widening before the addition keeps two large 32-bit values from wrapping round and
        // passing the check.
        if (size_t(offsets[s]) + sizes[s] > f.size()) return false;
        t->strips.emplace_back(f.begin() + offsets[s], f.begin() + offsets[s] + sizes[s]);
    }
    return true;
}

// Decodes every strip of a CCITT TIFF with this coder, each from a fresh
// start, as a TIFF reader does.
bool DecodeTiff(const TiffStrips &t, Picture *out) {
    Params p;
    p.width = t.width;
    // Fill order 2 means that the first coded bit is the least significant one of its byte.
    p.lsbFirst = t.fill_order == 2;
    switch (t.compression) {
        case 2: p.scheme = Scheme::kModifiedHuffman; break;
        case 3:
            p.scheme = Scheme::kGroup3;
            // Bit 0 of the T4Options tag marks two-dimensional coding; the other bits are not
            // consulted.
            p.twoDimensional = t.t4_options & 1;
            break;
        case 4: p.scheme = Scheme::kGroup4; break;
        case 1: break;  // uncompressed: rows as they lie
        default: return false;
    }
    out->width = t.width;
    out->height = t.height;
    out->bits.clear();
    int left = t.height;
    for (const auto &strip : t.strips) {
        // The last strip may be shorter: 50 rows at 16 per strip give 16, 16, 16 and 2.
        const int rows = std::min(left, t.rows_per_strip);
        if (t.compression == 1) {
            const size_t bytes = RowBytes(t.width) * size_t(rows);
            if (strip.size() < bytes) return false;
            for (size_t i = 0; i < bytes; ++i) {
                uint8_t b = strip[i];
                if (t.fill_order == 2) {  // stored least significant bit first
                    uint8_t r = 0;
                    // Reverses the bit order by moving the lowest bit out first, so 0x01 becomes
                    // 0x80.
                    for (int k = 0; k < 8; ++k) r = uint8_t(r << 1 | ((b >> k) & 1));
                    b = r;
                }
                out->bits.push_back(b);
            }
        } else if (!Decode(p, strip, rows, &out->bits)) {
            return false;
        }
        left -= rows;
    }
    // Turns 1 = white into the 1 = black of Picture. Inverting would also set the padding bits, so
    // the last byte of each row is masked: width 13 leaves 3 spare bits and the mask keeps 0xF8.
    // Rows must already be joined without gaps for i % stride to find that byte.
    if (t.photometric == 1) {
        const int pad = t.width % 8 ? 8 - t.width % 8 : 0;
        const size_t stride = RowBytes(t.width);
        for (size_t i = 0; i < out->bits.size(); ++i)
            out->bits[i] = uint8_t(~out->bits[i] & (i % stride == stride - 1 ? 0xFF << pad : 0xFF));
    }
    // Strips that cover fewer rows than the height make this false; a strip beyond the height
    // decodes no rows.
    return left == 0;
}

class CcittCrossCheck : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so tests do not share files; inside a test each
    // round of the loops writes over the same names.
    velk_test::TempDirectory dir;
    std::string Path(const std::string &name) const { return dir.path() + "/" + name; }
};

// 13, 1001 and 2625 end inside a byte, while 1728 is a full fax line of 216 bytes. A white row of
// 2625 needs the longest make-up code and another one: 2560 + 64 + 1.
constexpr int kWidths[] = {13, 1001, 1728, 2625};

// netpbm's coder is independent of libtiff. Its G3 output decodes here to
// the picture, our G3 output (without the RTC, whose length it pads
// differently) is a prefix of its bytes, and g3topbm decodes ours.
TEST_F(CcittCrossCheck, NetpbmGroup3BothWays) {
    VELK_REQUIRE_PROGRAM("pbmtog3");
    VELK_REQUIRE_PROGRAM("g3topbm");
    for (int width : kWidths) {
        for (bool align : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(width) + (align ? " aligned" : ""));
            const Picture picture = Make(width, 30, unsigned(width));
            ASSERT_TRUE(WritePbm(Path("in.pbm"), picture));
            // -nofixedwidth keeps the picture's own width; the default is to fit each line to 1728
            // pixels.
            ASSERT_EQ(RunCommand("pbmtog3 -quiet -nofixedwidth " + std::string(align ? "-align8 " : "") +
                                 Path("in.pbm") + " > " + Path("theirs.g3")),
                      0);
            const std::vector<uint8_t> theirs = ReadFile(Path("theirs.g3"));
            Params p;
            p.width = width;
            p.scheme = Scheme::kGroup3;
            p.alignEol = align;
            std::vector<uint8_t> decoded;
            // Asks for just the picture's rows, so the end codes play no part in this check.
            ASSERT_TRUE(Decode(p, theirs, picture.height, &decoded));
            EXPECT_EQ(decoded, picture.bits);

            p.endCodes = false;
            std::vector<uint8_t> ours = Encode(p, picture);
            // Our last byte is filled up with zeros where their stream goes straight on with the
            // RTC, so only the bytes before it can match.
            ours.pop_back();  // the last byte's padding is not the same
            ASSERT_LE(ours.size(), theirs.size());
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));

            p.endCodes = true;
            ASSERT_TRUE(WriteFile(Path("ours.g3"), Encode(p, picture)));
            ASSERT_EQ(RunCommand("g3topbm -quiet " + Path("ours.g3") + " > " + Path("back.pbm")), 0);
            Picture back;
            ASSERT_TRUE(ReadPacked(Path("back.pbm"), picture.height, &back));
            EXPECT_EQ(back.bits, picture.bits);
        }
    }
}

// libtiff's fax2tiff reads our raw Group 3 (1-D, 2-D, with and without
// aligned EOLs, either bit order) and Group 4 data as we wrote it.
TEST_F(CcittCrossCheck, LibtiffDecodesOurRawData) {
    VELK_REQUIRE_PROGRAM("fax2tiff");
    VELK_REQUIRE_PROGRAM("tifftopnm");
    // `flags` tells fax2tiff what the other fields tell our coder: -2 goes with `two`, -A with
    // `align`, and -L or -M with `lsb`. Raw data does not announce these settings, so the two
    // sides must be changed together.
    struct Case {
        const char *flags;
        Scheme scheme;
        bool two, align, lsb;
    } cases[] = {
        {"-3 -1 -M", Scheme::kGroup3, false, false, false},
        {"-3 -1 -A -L", Scheme::kGroup3, false, true, true},
        {"-3 -2 -M", Scheme::kGroup3, true, false, false},
        {"-3 -2 -A -M", Scheme::kGroup3, true, true, false},
        {"-4 -M", Scheme::kGroup4, false, false, false},
        {"-4 -L", Scheme::kGroup4, false, false, true},
    };
    for (int width : kWidths) {
        const Picture picture = Make(width, 40, unsigned(width) + 7);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.flags) + " width " + std::to_string(width));
            Params p;
            p.width = width;
            p.scheme = c.scheme;
            p.twoDimensional = c.two;
            p.alignEol = c.align;
            p.lsbFirst = c.lsb;
            ASSERT_TRUE(WriteFile(Path("ours.raw"), Encode(p, picture)));
            // The width is in neither Group 3 nor Group 4 data, so it is passed with -X.
            ASSERT_EQ(RunCommand("fax2tiff " + std::string(c.flags) + " -X " + std::to_string(width) +
                                 " -o " + Path("ours.tif") + " " + Path("ours.raw") + " 2>/dev/null"),
                      0);
            ASSERT_EQ(RunCommand("tifftopnm -quiet " + Path("ours.tif") + " > " + Path("back.pbm") +
                                 " 2>/dev/null"),
                      0);
            Picture back;
            // Only the first 40 rows are compared, so a row added after them does not matter.
            ASSERT_TRUE(ReadPacked(Path("back.pbm"), picture.height, &back));
            EXPECT_EQ(back.bits, picture.bits);
        }
    }
}

// Every CCITT variant libtiff writes into TIFF (tiffcp: Group 3 1-D and
// 2-D, with fill bits, Group 4, both fill orders, several strips) decodes
// here strip by strip to the picture.
TEST_F(CcittCrossCheck, LibtiffTiffStripsDecodeHere) {
    VELK_REQUIRE_PROGRAM("tiffcp");
    VELK_REQUIRE_PROGRAM("pnmtotiff");
    const char *kVariants[] = {"g3:1d", "g3:2d", "g3:1d:fill", "g3:2d:fill", "g4"};
    for (int width : kWidths) {
        const Picture picture = Make(width, 50, unsigned(width) + 3);
        ASSERT_TRUE(WritePbm(Path("in.pbm"), picture));
        // Made once for each width; tiffcp then recodes this one file in all 20 combinations of
        // variant, fill order and strip size.
        ASSERT_EQ(RunCommand("pnmtotiff -quiet " + Path("in.pbm") + " > " + Path("plain.tif")), 0);
        for (const char *variant : kVariants) {
            for (const char *fill : {"msb2lsb", "lsb2msb"}) {
                // With a picture of 50 rows, 50 gives one strip and 16 gives four, the last with 2
                // rows.
                for (int rows_per_strip : {50, 16}) {
                    SCOPED_TRACE(std::string(variant) + " " + fill + " rows/strip " +
                                 std::to_string(rows_per_strip) + " width " + std::to_string(width));
                    ASSERT_EQ(RunCommand("tiffcp -c " + std::string(variant) + " -f " + fill + " -r " +
                                         std::to_string(rows_per_strip) + " " + Path("plain.tif") + " " +
                                         Path("coded.tif") + " 2>/dev/null"),
                              0);
                    // Declared inside the loop because ReadTiffStrips appends; strips from the
                    // round before would otherwise be decoded again.
                    TiffStrips t;
                    ASSERT_TRUE(ReadTiffStrips(Path("coded.tif"), &t));
                    Picture decoded;
                    ASSERT_TRUE(DecodeTiff(t, &decoded));
                    EXPECT_EQ(decoded.bits, picture.bits);
                }
            }
        }
    }
}

// Pillow (libtiff underneath) writes modified Huffman (Compression 2),
// which tiffcp cannot, as well as Group 3 and Group 4.
TEST_F(CcittCrossCheck, PillowTiffDecodesHere) {
    if (RunCommand(std::string(kPython) + " -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "Pillow is not installed";
    for (int width : {13, 1001}) {
        const Picture picture = Make(width, 33, unsigned(width) + 5);
        ASSERT_TRUE(WritePbm(Path("in.pbm"), picture));
        // The scheme is not passed on to DecodeTiff, which takes compression, bit order and black
        // or white sense from the file's own tags.
        for (const char *compression : {"tiff_ccitt", "group3", "group4"}) {
            SCOPED_TRACE(std::string(compression) + " width " + std::to_string(width));
            ASSERT_EQ(RunCommand(std::string(kPython) + " -c \"from PIL import Image; Image.open('" +
                                 Path("in.pbm") + "').save('" + Path("p.tif") + "', compression='" +
                                 compression + "')\""),
                      0);
            TiffStrips t;
            ASSERT_TRUE(ReadTiffStrips(Path("p.tif"), &t));
            Picture decoded;
            ASSERT_TRUE(DecodeTiff(t, &decoded));
            EXPECT_EQ(decoded.bits, picture.bits);
        }
    }
}

// The CCITT TIFF files of the sample corpus (modified Huffman, Group 3,
// Group 4, both fill orders, several strips) decode strip by strip to what
// libtiff makes of them (tiffcp to uncompressed strips).
TEST_F(CcittCrossCheck, CorpusTiffStripsDecodeLikeLibtiff) {
    VELK_REQUIRE_SHARED("corpus/tiff");
    VELK_REQUIRE_PROGRAM("tiffcp");
    int checked = 0;
    for (const char *folder : {"corpus/tiff/pillow", "corpus/tiff/libtiff"}) {
        // This `dir` hides the fixture's member of the same name, but Path() still refers to the
        // temporary directory, so nothing is written into the corpus.
        const std::string dir = velk_test::SharedDir() + "/" + folder;
        for (const std::string &name : velk_test::ListDirectory(dir)) {
            const std::string path = dir + "/" + name;
            const bool tiff = name.ends_with(".tif") || name.ends_with(".tiff");
            TiffStrips t;
            // Passes over other files, TIFFs that this small reader cannot take apart, and those
            // with a compression outside 2 to 4.
            if (!tiff || !ReadTiffStrips(path, &t) || t.compression < 2 || t.compression > 4) continue;
            SCOPED_TRACE(path);
            ASSERT_EQ(RunCommand("tiffcp -c none " + path + " " + Path("plain.tif") + " 2>/dev/null"), 0);
            TiffStrips plain;
            ASSERT_TRUE(ReadTiffStrips(Path("plain.tif"), &plain));
            Picture ours, theirs;
            // Both files go through DecodeTiff, which brings them to 1 = black, so they compare
            // equal even if their photometric tags differ.
            ASSERT_TRUE(DecodeTiff(t, &ours));
            ASSERT_TRUE(DecodeTiff(plain, &theirs));
            EXPECT_EQ(ours.bits, theirs.bits);
            ++checked;
        }
    }
    // The loop skips quietly, so without this lower limit an empty or changed corpus would pass
    // with nothing compared.
    EXPECT_GE(checked, 10);
}

}  // namespace
