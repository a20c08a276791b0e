// The TIFF reader on hand-made files: every sample layout in both byte
// orders, predictors, palettes, planes and tiles, pages, fax strips, and
// directories that lie.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <vector>

#include "ccitt/ccitt.h"
#include "formats/tiff_lzw.h"
#include "io/sources.h"
#include "test_util.h"
#include "tiff_fixtures.h"
#include "velk.h"

using namespace tiff_test;

namespace {

// 16-bit words in a file's byte order.
std::vector<uint8_t> Words(bool big, std::vector<uint32_t> values) {
    // The order given here must be the one the whole file is built in. 0x1234 is stored as 12 34
    // in a big-endian file and as 34 12 in a little-endian one, so a mismatch would swap the
    // samples.
    Writer w(big);
    for (uint32_t v : values) w.u16(v);
    return w.out;
}

// One LZW strip. The encoder passes its coded bytes to the callback, which appends them to `coded`
// through the context pointer. Begin, Encode and Finish have to run in that order, and the strip
// is complete only after Finish, which writes out what is still pending.
std::vector<uint8_t> Lzw(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> coded;
    velk::tiff::TiffLzwEncoder encoder(
        [](void *c, const uint8_t *b, size_t n) {
            static_cast<std::vector<uint8_t> *>(c)->insert(static_cast<std::vector<uint8_t> *>(c)->end(), b, b + n);
            return StatusCode(STATUS_OK);
        },
        &coded);
    encoder.Begin();
    encoder.Encode(bytes.data(), bytes.size());
    encoder.Finish();
    return coded;
}

// One zlib-wrapped strip. The buffer starts at the library's upper bound for this input, so the
// compressor cannot run out of room, and is then cut to the length really written.
std::vector<uint8_t> Deflate(const std::vector<uint8_t> &bytes) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, bytes.size()));
    // The arguments are evaluated before resize runs, so out.size() is still the bound when the
    // compressor gets it as its capacity.
    out.resize(libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Asks for a page while the object lives. The option is set through a global call, so the
// destructor puts page 0 back with the other fields unchanged; otherwise later tests would go on
// reading the page chosen here. Keep the object in scope until the last load that depends on it.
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

// Each stored sample layout, in both byte orders: what is delivered, at
// which depth.
TEST(TiffReader, SampleLayoutsInBothByteOrders) {
    struct Case {
        const char *name;
        // Bits of each sample in turn; the length of the list is the number of samples per pixel.
        std::vector<uint32_t> bits;
        uint32_t photometric, width;
        // Makes the single strip for the byte order asked. Only the layouts stored as 16-bit words
        // use the argument; byte and packed data are the same in both orders.
        std::vector<uint8_t> (*data)(bool big);
        int delivered;
        // One expected color per pixel, red in the lowest byte: the samples 1, 2, 3 are expected
        // as 0x030201.
        std::vector<VELK_COLORREF> colors;
    };
    // The expected values fix the conversions. 16-bit samples are scaled by 255/65535 and rounded,
    // not cut to the high byte: 0xFF00 gives 0xFE and 0x00FF gives 0x01. A 4-bit gray level n
    // becomes 16n + 8, so 0, 15 and 8 give 0x08, 0xF8 and 0x88, while 2-bit levels are multiples
    // of 0x55. CMYK is 255 minus ink minus black: 100, 50, 0, 100 gives red 55, green 105, blue
    // 155, which is 0x9B6937. Alpha does not alter the colors.
    const Case cases[] = {
        {"8-bit BlackIsZero", {8}, 1, 3, [](bool) { return std::vector<uint8_t>{0, 128, 255}; }, 8,
         {0x000000, 0x808080, 0xFFFFFF}},
        {"8-bit WhiteIsZero", {8}, 0, 3, [](bool) { return std::vector<uint8_t>{0, 128, 255}; }, 8,
         {0xFFFFFF, 0x7F7F7F, 0x000000}},
        {"1-bit WhiteIsZero", {1}, 0, 3, [](bool) { return std::vector<uint8_t>{0xA0}; }, 1,
         {0x000000, 0xFFFFFF, 0x000000}},
        {"1-bit BlackIsZero", {1}, 1, 3, [](bool) { return std::vector<uint8_t>{0xA0}; }, 1,
         {0xFFFFFF, 0x000000, 0xFFFFFF}},
        {"4-bit gray levels", {4}, 1, 3, [](bool) { return std::vector<uint8_t>{0x0F, 0x80}; }, 4,
         {0x080808, 0xF8F8F8, 0x888888}},
        {"2-bit gray, widened to 4 bits", {2}, 1, 4, [](bool) { return std::vector<uint8_t>{0x1B}; }, 4,
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {"12-bit packed", {12}, 1, 2, [](bool) { return std::vector<uint8_t>{0xAB, 0xC1, 0x23}; }, 8,
         {0xABABAB, 0x121212}},
        {"12-bit in 16-bit words", {12}, 1, 2, [](bool big) { return Words(big, {0x0ABC, 0x0123}); }, 8,
         {0xABABAB, 0x121212}},
        {"16-bit gray", {16}, 1, 2, [](bool big) { return Words(big, {0x1234, 0xFF00}); }, 8,
         {0x121212, 0xFEFEFE}},
        {"gray and alpha", {8, 8}, 1, 2, [](bool) { return std::vector<uint8_t>{10, 99, 200, 0}; }, 8,
         {0x0A0A0A, 0xC8C8C8}},
        {"RGB", {8, 8, 8}, 2, 2, [](bool) { return std::vector<uint8_t>{255, 0, 0, 0, 128, 1}; }, 24,
         {0x0000FF, 0x018000}},
        {"16-bit RGB", {16, 16, 16}, 2, 1, [](bool big) { return Words(big, {0xFF80, 0x1000, 0x00FF}); }, 24,
         {0x0110FF}},
        {"RGBA", {8, 8, 8, 8}, 2, 1, [](bool) { return std::vector<uint8_t>{1, 2, 3, 4}; }, 32, {0x030201}},
        {"CMYK", {8, 8, 8, 8}, 5, 2, [](bool) { return std::vector<uint8_t>{0, 255, 0, 0, 100, 50, 0, 100}; }, 32,
         {0xFF00FF, 0x9B6937}},
        {"5-5-5 words", {5, 5, 5}, 2, 2, [](bool big) { return Words(big, {0x7C00, 0x001F}); }, 16,
         {0x0000FF, 0xFF0000}},
    };
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            Page page = ImagePage(c.width, 1, c.bits, 1, c.photometric);
            // The strip and the directory must share one byte order, so `big` goes both to the
            // data function and to Build.
            page.strips = {c.data(big)};
            Loaded loaded;
            LoadFromMemory(Build({page}, big), &loaded);
            ASSERT_EQ(loaded.status, STATUS_OK) << c.name << (big ? " MM" : " II");
            EXPECT_EQ(loaded.desc.BitsPerPixel, c.delivered) << c.name;
            for (size_t x = 0; x < c.colors.size(); ++x)
                EXPECT_EQ(Color(&loaded.desc, int(x), 0), c.colors[x]) << c.name << (big ? " MM" : " II") << " x " << x;
        }
    }
}

// Horizontal differencing undone on 8-bit, RGB, 16-bit and 5-5-5 samples,
// for LZW and Deflate; PackBits data is taken as it stands.
TEST(TiffReader, PredictorUndone) {
    struct Case {
        const char *name;
        std::vector<uint32_t> bits;
        uint32_t photometric;
        // The strip as stored, already differenced; `colors` holds the pixels after the running
        // sums are taken.
        std::vector<uint8_t> (*differenced)(bool big);
        std::vector<VELK_COLORREF> colors;
    };
    // Sums wrap within the sample. Gray 10, 5, 251 becomes 10, 15, 266 - 256 = 10. RGB adds to the
    // same channel of the pixel before: 10+1, 20+2, 30+253 gives 11, 22, 27. 16-bit words are
    // added whole, 0x1100 + 0xFFFF = 0x10FF, which still rounds to 0x11. In 5-5-5 each channel
    // wraps by itself: 1 + 31 = 0 in all three, where adding whole words would carry from one
    // channel into the next.
    const Case cases[] = {
        {"gray", {8}, 1, [](bool) { return std::vector<uint8_t>{10, 5, 251}; }, {0x0A0A0A, 0x0F0F0F, 0x0A0A0A}},
        {"RGB", {8, 8, 8}, 2, [](bool) { return std::vector<uint8_t>{10, 20, 30, 1, 2, 253}; },
         {0x1E140A, 0x1B160B}},
        {"16-bit gray", {16}, 1, [](bool big) { return Words(big, {0x1000, 0x0100, 0xFFFF}); },
         {0x101010, 0x111111, 0x111111}},
        {"5-5-5", {5, 5, 5}, 2, [](bool big) { return Words(big, {0x0421, 0x7FFF}); }, {0x080808, 0x000000}},
    };
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            for (uint32_t compression : {5u, 8u}) {
                const std::vector<uint8_t> raw = c.differenced(big);
                Page page = ImagePage(uint32_t(c.colors.size()), 1, c.bits, compression, c.photometric);
                // Predictor 2 is horizontal differencing. The strip is compressed after
                // differencing, so the reader has to decompress first and sum afterwards.
                page.Set(317, 2);
                page.strips = {compression == 5 ? Lzw(raw) : Deflate(raw)};
                Loaded loaded;
                LoadFromMemory(Build({page}, big), &loaded);
                ASSERT_EQ(loaded.status, STATUS_OK) << c.name;
                for (size_t x = 0; x < c.colors.size(); ++x)
                    EXPECT_EQ(Color(&loaded.desc, int(x), 0), c.colors[x])
                        << c.name << " compression " << compression << (big ? " MM" : " II") << " x " << x;
            }
        }
    }
}

// A 37 x 23 picture of 8-bit gray stored every way: one strip, strips of 5
// rows in PackBits, LZW and Deflate, tiles of 16 x 16 (edge tiles padded),
// and RGB planes in strips and tiles; each reads as the same picture.
TEST(TiffReader, StripsTilesAndPlanes) {
    const uint32_t w = 37, h = 23;
    // The products wrap at 256, which gives neighbouring pixels and rows different values, so a
    // shifted row or a misplaced tile shows up as a wrong color.
    auto gray = [](uint32_t x, uint32_t y) { return uint8_t(x * 7 + y * 13); };
    // The 80 per channel keeps the three samples of a pixel apart, so exchanged planes cannot pass
    // unnoticed.
    auto rgb = [](uint32_t x, uint32_t y, int c) { return uint8_t(x * 5 + y * 3 + c * 80); };
    // Writes literal runs only: a header of n - 1, then n bytes. Runs of at most 100 keep the
    // header within 0 to 127, the range PackBits reserves for literals. A gray strip of 5 rows has
    // 185 bytes and becomes header 99 with 100 bytes, then header 84 with 85 bytes; the first run
    // ends inside the third row, so the reader has to carry a run across rows.
    auto packbits = [](const std::vector<uint8_t> &row) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < row.size(); i += 100) {
            const size_t n = std::min<size_t>(100, row.size() - i);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + n));
        }
        return out;
    };
    struct Layout {
        const char *name;
        bool planar, tiled;
        uint32_t compression;
    };
    // 32773 is PackBits, and 32946 is the older number for Deflate, with the same zlib data as 8.
    // Both numbers have to reach the same decoder.
    const Layout layouts[] = {
        {"strips, none", false, false, 1},     {"strips, PackBits", false, false, 32773},
        {"strips, LZW", false, false, 5},      {"strips, Deflate", false, false, 8},
        {"tiles, none", false, true, 1},       {"tiles, LZW", false, true, 5},
        {"planar strips, none", true, false, 1}, {"planar strips, LZW", true, false, 5},
        {"planar tiles, Deflate", true, true, 32946},
    };
    for (bool color : {false, true}) {
        for (const Layout &l : layouts) {
            // Gray has a single sample, so separate planes would only repeat the layout already
            // covered.
            if (l.planar && !color) continue;
            const int samples = color ? 3 : 1;
            Page page = ImagePage(w, h, color ? std::vector<uint32_t>{8, 8, 8} : std::vector<uint32_t>{8},
                                  l.compression, color ? 2 : 1);
            // The 23 rows make five strips, the last with 3 rows, or a grid of 3 by 2 tiles whose
            // right column and bottom row reach past the picture.
            const uint32_t sw = l.tiled ? 16 : w, sh = l.tiled ? 16 : 5;
            if (l.tiled) page.Set(322, sw).Set(323, sh), page.tiled = true;
            else page.Set(278, sh);
            // PlanarConfiguration 2: each segment holds one sample, and there are three times as
            // many segments.
            if (l.planar) page.Set(284, 2);
            const int planes = l.planar ? 3 : 1;
            // Segments are listed in the order TIFF numbers them: all of one plane before the
            // next, rows of segments from the top, and from left to right within a row.
            for (int p = 0; p < planes; ++p) {
                for (uint32_t sy = 0; sy < h; sy += sh) {
                    for (uint32_t sx = 0; sx < w; sx += sw) {
                        std::vector<uint8_t> seg;
                        // A strip stops at the last image row, but a tile is stored at full size,
                        // so tiles keep all 16 rows even where the picture ends.
                        const uint32_t rows = l.tiled ? sh : std::min(sh, h - sy);
                        for (uint32_t y = sy; y < sy + rows; ++y)
                            for (uint32_t x = sx; x < sx + sw; ++x)
                                for (int c = 0; c < samples; ++c) {
                                    // In planar layouts plane p takes only its own sample; in the
                                    // others the samples of a pixel stay side by side.
                                    if (l.planar && c != p) continue;
                                    // Padding outside the picture is 0xEE. It has to be present
                                    // for the tile to have its full size, and must be dropped by
                                    // the reader: column 37 of a third tile is the first padded
                                    // one.
                                    seg.push_back(x < w && y < h ? (color ? rgb(x, y, c) : gray(x, y)) : 0xEE);
                                }
                        page.strips.push_back(l.compression == 1       ? seg
                                              : l.compression == 32773 ? packbits(seg)
                                              : l.compression == 5     ? Lzw(seg)
                                                                       : Deflate(seg));
                    }
                }
            }
            Loaded loaded;
            LoadFromMemory(Build({page}), &loaded);
            ASSERT_EQ(loaded.status, STATUS_OK) << l.name;
            ASSERT_EQ(loaded.rows, int(h));
            // Ends both loops at the first wrong pixel, so a broken layout reports one position
            // and not up to 851 failures.
            bool same = true;
            for (uint32_t y = 0; y < h && same; ++y)
                for (uint32_t x = 0; x < w && same; ++x) {
                    // Built with red lowest, like the expected colors of the other tests; gray
                    // repeats its byte in all three channels.
                    const VELK_COLORREF want = color ? rgb(x, y, 0) | rgb(x, y, 1) << 8 | uint32_t(rgb(x, y, 2)) << 16
                                                     : gray(x, y) * 0x010101u;
                    same = Color(&loaded.desc, int(x), int(y)) == want;
                    EXPECT_TRUE(same) << l.name << (color ? " RGB" : " gray") << " at " << x << "," << y;
                }
        }
    }
}

// The ColorMap: 16-bit components take their high bytes, a map written
// with 8-bit components is taken as it is; a palette image without a map
// is gray, BlackIsZero.
TEST(TiffReader, ColorMaps) {
    struct Case {
        const char *name;
        std::vector<uint32_t> map;  // red, green, blue for 4 entries (2 bits)
        VELK_COLORREF second;
    };
    // The map lists all reds, then all greens, then all blues, so entry 1 is made of values 1, 5
    // and 9: 0xFFFF, 0x1234, 0xAB00 give 0xAB12FF. In the second case no component exceeds 255;
    // taking high bytes there would turn the whole palette black. With no map, level 1 of 0 to 3
    // is gray 0x55.
    const Case cases[] = {
        {"16-bit", {0, 0xFFFF, 0x8000, 0, 0, 0x1234, 0, 0, 0, 0xAB00, 0, 0}, 0xAB12FF},
        {"8-bit components", {0, 0xFF, 0x80, 0, 0, 0x12, 0, 0, 0, 0xAB, 0, 0}, 0xAB12FF},
        {"no map", {}, 0x555555},
    };
    for (const Case &c : cases) {
        Page page = ImagePage(2, 1, {2}, 1, 3);
        // An empty list stands for a palette image that has no ColorMap tag at all, which is
        // different from a tag with no values.
        if (!c.map.empty()) page.Values(320, kShort, c.map);
        page.strips = {{0x10}};  // pixels 0 and 1
        Loaded loaded;
        LoadFromMemory(Build({page}), &loaded);
        ASSERT_EQ(loaded.status, STATUS_OK) << c.name;
        EXPECT_EQ(Color(&loaded.desc, 1, 0), c.second) << c.name;
    }
}

// Modified Huffman, Group 3 and Group 4 strips, in both fill orders; a
// modified Huffman row that cannot be decoded is white, and so is the rest
// of its strip, while the next strip is read in its place.
TEST(TiffReader, FaxStrips) {
    // 45 pixels take 6 bytes with 3 unused bits at the end, so the width is no multiple of 8 and
    // the reader cannot count on whole bytes.
    const int w = 45, h = 12;
    auto black = [](int x, int y) { return (x * x + y * 3) % 7 < 3; };
    // Packed input for the encoder: a set bit is black and the leftmost pixel is the highest bit
    // of its byte, so x = 10 is bit 0x20 of byte 1.
    std::vector<uint8_t> rows(size_t(h) * 6, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (black(x, y)) rows[size_t(y) * 6 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    struct Coding {
        // `t4` is the T4Options value written for compression 3. Its lowest bit says that rows may
        // be coded two-dimensionally, and the encoder is set to match it below.
        uint32_t compression, t4;
        velk::ccitt::Scheme scheme;
    };
    const Coding codings[] = {{2, 0, velk::ccitt::Scheme::kModifiedHuffman},
                              {3, 0, velk::ccitt::Scheme::kGroup3},
                              {3, 1, velk::ccitt::Scheme::kGroup3},
                              {4, 0, velk::ccitt::Scheme::kGroup4}};
    for (const Coding &k : codings) {
        for (uint32_t fill : {0u, 1u, 2u}) {  // 0: no FillOrder tag, which means 1
            Page page = ImagePage(w, h, {1}, k.compression, 0);
            if (fill) page.Set(266, fill);
            if (k.compression == 3) page.Set(292, k.t4, kLong);
            page.Set(278, 6);
            for (int strip = 0; strip < 2; ++strip) {
                // Each strip has its own encoder. Strips are decoded independently, so a
                // two-dimensional row may not refer to the last row of the strip before.
                velk::ccitt::Params p;
                p.width = w;
                p.scheme = k.scheme;
                p.twoDimensional = k.t4 == 1;
                velk::ccitt::VectorSink sink;
                velk::ccitt::Encoder encoder(p, &sink);
                // Both sixes are needed: 6 rows per strip and 6 bytes per row. Strip 1, row 2 is
                // image row 8 and starts at byte 48.
                for (int y = 0; y < 6; ++y) encoder.EncodeRow(rows.data() + size_t(strip * 6 + y) * 6);
                encoder.Finish();
                if (fill == 2)
                    for (uint8_t &b : sink.bytes) {
                        // Mirrors each byte, bit i going to bit 7 - i, so 0x01 becomes 0x80. Only
                        // the order of bits within a byte changes; the order of the bytes stays.
                        uint8_t r = 0;
                        for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
                        b = r;
                    }
                page.strips.push_back(sink.bytes);
            }
            Loaded loaded;
            LoadFromMemory(Build({page}), &loaded);
            ASSERT_EQ(loaded.status, STATUS_OK) << k.compression << " fill " << fill;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(Color(&loaded.desc, x, y), black(x, y) ? 0u : 0xFFFFFFu)
                        << k.compression << "/" << k.t4 << " fill " << fill << " at " << x << "," << y;
        }
    }
    // Modified Huffman with a run code broken in the first strip's third row.
    Page page = ImagePage(w, h, {1}, 2, 0);
    page.Set(278, 6);
    for (int strip = 0; strip < 2; ++strip) {
        velk::ccitt::Params p;
        p.width = w;
        p.scheme = velk::ccitt::Scheme::kModifiedHuffman;
        velk::ccitt::VectorSink sink;
        velk::ccitt::Encoder encoder(p, &sink);
        // Byte offset at which each row's code begins. Flush comes before the count is read so
        // that the rows already coded are included; starts[2] and starts[3] then enclose exactly
        // the third row.
        std::vector<size_t> starts;
        for (int y = 0; y < 6; ++y) {
            encoder.Flush();
            starts.push_back(size_t(encoder.bytes_written()));
            encoder.EncodeRow(rows.data() + size_t(strip * 6 + y) * 6);
        }
        encoder.Finish();
        // The row is overwritten in place, so the strip keeps its length and the rows after it
        // keep their positions.
        if (strip == 0)
            for (size_t i = starts[2]; i < starts[3]; ++i) sink.bytes[i] = 0;  // zeros are no code
        page.strips.push_back(sink.bytes);
    }
    Loaded loaded;
    LoadFromMemory(Build({page}), &loaded);
    ASSERT_EQ(loaded.status, STATUS_OK);
    // Rows 0 and 1 were decoded before the damage, rows 2 to 5 must be white, and from row 6 on
    // the second strip gives the picture again.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(Color(&loaded.desc, x, y), black(x, y) && (y < 2 || y >= 6) ? 0u : 0xFFFFFFu)
                << "at " << x << "," << y;
}

// Directories that claim what the file does not hold are refused before
// anything is allocated; layouts this reader does not take are described
// and refused on loading.
TEST(TiffReader, DirectoriesThatLie) {
    const std::vector<uint8_t> eight(64, 7);
    struct Case {
        const char *name;
        Page page;
        // `info` is the answer when the file is only described, `load` the answer of the TIFF
        // reader called directly. They differ where the description succeeds but the pixels cannot
        // be read, or where the two calls refuse for different reasons.
        StatusCode info, load;
    };
    // A valid 8 x 8 gray image whose single strip has exactly its 64 bytes. Every call returns a
    // new Page, so a change made for one case does not reach the next.
    auto base = [&] {
        Page p = ImagePage(8, 8, {8}, 1, 1);
        p.strips = {eight};
        return p;
    };
    std::vector<Case> cases;
    cases.push_back({"as it should be", base(), STATUS_OK, STATUS_OK});
    {
        Page p = base();
        p.noArrays = true;
        // Size and depth can be described without strip positions, so only loading fails.
        cases.push_back({"no StripOffsets", p, STATUS_OK, STATUS_FORMAT_NOT_RECOGNISED});
    }
    {
        Page p = base();
        p.noArrays = true;
        p.Values(273, kLong, {100000});
        cases.push_back({"a strip past the end", p, STATUS_FORMAT_NOT_RECOGNISED, STATUS_READ_FAILED});
    }
    {
        Page p = base();
        // Claims 400,000,000 bytes of uncompressed pixels while the strip has 64.
        p.Set(257, 20000).Set(256, 20000);
        cases.push_back({"uncompressed, far too few bytes", p, STATUS_FORMAT_NOT_RECOGNISED, STATUS_READ_FAILED});
    }
    {
        // The same false size with compressed data. Here the byte count need not equal the image
        // size, so the refusal has to rest on how little data there is for 400 million pixels.
        Page p = ImagePage(20000, 20000, {8}, 5, 1);
        p.strips = {Lzw(eight)};
        cases.push_back({"LZW, far too few bytes", p, STATUS_FORMAT_NOT_RECOGNISED, STATUS_READ_FAILED});
    }
    {
        Page p = base();
        p.noArrays = true;
        p.fields.push_back({273, kLong, {}, {}});
        // Three offsets of 8, each with a count of 64: all the strips name the same bytes just
        // after the file header. Overlapping strips are accepted, and a RowsPerStrip of 0 must not
        // end in a division by zero.
        p.fields.back().values.assign(3, 8);
        p.fields.push_back({279, kLong, {64, 64, 64}, {}});
        p.Set(278, 0);
        cases.push_back({"RowsPerStrip 0 with three strips", p, STATUS_OK, STATUS_OK});
    }
    {
        Page p = base();
        p.Set(278, 1000);
        cases.push_back({"RowsPerStrip past the image", p, STATUS_OK, STATUS_OK});
    }
    {
        Page p = base();
        p.Set(259, 99);
        cases.push_back({"an unknown compression", p, STATUS_FORMAT_NOT_RECOGNISED, STATUS_COMPRESSION_NOT_SUPPORTED});
    }
    {
        Page p = base();
        p.Set(339, 3);  // floating point samples
        cases.push_back({"float samples", p, STATUS_OK, STATUS_BAD_DEPTH});
    }
    {
        Page p = base();
        p.Set(317, 3);
        // The strip is real LZW and the compression tag says so, which leaves the predictor as the
        // only ground for refusal.
        p.Set(259, 5);
        p.strips = {Lzw(eight)};
        cases.push_back({"predictor 3", p, STATUS_OK, STATUS_COMPRESSION_NOT_SUPPORTED});
    }
    {
        Page p = base();
        p.Set(262, 3);
        // 768 values are three components for each of the 256 entries an 8-bit palette needs.
        p.Values(320, kShort, std::vector<uint32_t>(768, 0));
        p.fields.back().values.resize(768);
        cases.push_back({"a ColorMap", p, STATUS_OK, STATUS_OK});
    }
    for (Case &c : cases) {
        std::vector<uint8_t> file = Build({c.page});
        ImageFileInfo info;
        EXPECT_EQ(VELK_FileInfoMemory(file.data(), &info, int(file.size())), c.info) << c.name;
        Loaded loaded;
        LoadFromMemory(file, &loaded);
        // The general loader recognises the format first, so a file whose description fails ends
        // as not recognised, whatever the TIFF reader would have said. The unknown compression is
        // such a case: STATUS_COMPRESSION_NOT_SUPPORTED appears only in the direct call below.
        EXPECT_EQ(loaded.status, c.info == STATUS_OK ? c.load : STATUS_FORMAT_NOT_RECOGNISED) << c.name;
        // Called directly the reader gives its own answer.
        BitmapDesc desc{};
        int rows = 0;
        {
            // Inside this scope the address of the buffer serves as the file name, so the scope
            // and `file` must both last until the load returns.
            velk::io::MemoryReadScope memory(file.data(), int64_t(file.size()));
            EXPECT_EQ(VELK_LoadTIFFile(reinterpret_cast<const char *>(file.data()), &desc, CountRows, 8, &rows),
                      c.load)
                << c.name;
        }
        VELK_FreeBitmap(&desc);
    }
    // A ColorMap outside the file, a StripOffsets count no file could hold.
    Page p = base();
    p.Set(262, 3);
    p.fields.push_back({320, kShort, {}, {}});
    std::vector<uint8_t> file = Build({p});
    // Finds the directory entry by its bytes and patches it. The file is little-endian: an entry
    // is tag, type, count, then value or offset at bytes 0, 2, 4 and 8. Tag 320 is 0x0140, stored
    // as 40 01. The count becomes 0x0300 = 768 and the offset 0xFFF0 = 65520, beyond this small
    // file.
    for (size_t i = 8; i + 12 <= file.size(); i += 2) {
        if (file[i] == 0x40 && file[i + 1] == 0x01 && file[i + 2] == 3) {  // tag 320, SHORT
            file[i + 4] = 0x00, file[i + 5] = 0x03;                        // 768 values
            file[i + 8] = 0xF0, file[i + 9] = 0xFF;                        // far past the end
        }
    }
    Loaded loaded;
    LoadFromMemory(file, &loaded);
    EXPECT_EQ(loaded.status, STATUS_SEEK_FAILED);
    Page huge = base();
    huge.noArrays = true;
    huge.fields.push_back({273, kLong, {}, {}});
    std::vector<uint8_t> counted = Build({huge});
    // Tag 273 is 0x0111, stored as 11 01, and type 4 is LONG. Byte 7 is the highest byte of the
    // count, so 0x40 there makes it 0x40000000; at 4 bytes a value the array would need 4 GiB.
    for (size_t i = 8; i + 12 <= counted.size(); i += 2)
        if (counted[i] == 0x11 && counted[i + 1] == 0x01 && counted[i + 2] == 4) counted[i + 7] = 0x40;  // 2^30 values
    ImageFileInfo info;
    EXPECT_EQ(VELK_FileInfoMemory(counted.data(), &info, int(counted.size())), STATUS_FORMAT_NOT_RECOGNISED);
}

// An image over the pixel limit is refused with its own status.
TEST(TiffReader, LimitsAreHonoured) {
    Page p = ImagePage(300, 200, {8}, 1, 1);
    p.strips = {std::vector<uint8_t>(60000, 1)};
    std::vector<uint8_t> file = Build({p});
    // The image has 300 x 200 = 60,000 pixels against a limit of 1,000. The limit is not tied to
    // one call or descriptor, so it holds until it is set again.
    velk_set_limits(1000, 0);
    BitmapDesc desc{};
    int rows = 0;
    StatusCode status;
    {
        velk::io::MemoryReadScope memory(file.data(), int64_t(file.size()));
        status = VELK_LoadTIFFile(reinterpret_cast<const char *>(file.data()), &desc, CountRows, 8, &rows);
    }
    // Reset as soon as the load is over, so the small limit cannot refuse the images of later
    // tests.
    velk_set_limits(0, 0);
    EXPECT_EQ(status, STATUS_LIMIT_EXCEEDED);
    // The refusal must come before the row callback is called even once.
    EXPECT_EQ(rows, 0);
    VELK_FreeBitmap(&desc);
}

// Pages: the wanted one, the last when more are asked, a link back that
// ends the walk, a link into the last 64 bytes that is not followed.
TEST(TiffReader, Pages) {
    std::vector<Page> pages;
    for (uint32_t width : {11u, 22u, 33u}) {
        Page p = ImagePage(width, 2, {8}, 1, 1);
        // Every pixel has the page's width as its value, so both the size and the color tell which
        // page was read.
        p.strips = {std::vector<uint8_t>(width * 2, uint8_t(width))};
        pages.push_back(p);
    }
    // Build reports where each directory begins; SetLink needs those offsets to redirect a
    // directory's link.
    std::vector<uint32_t> directories;
    const std::vector<uint8_t> file = Build(pages, false, &directories);
    struct Case {
        int wanted;
        uint32_t lastLink;  // link of the last directory; 0: none
        int width, reached;
    };
    // Page 0 and page numbers past the end are no errors: 0 gives the first page and 5 gives the
    // third. In the last case a walk that trusted the links would go round until 1000; it has to
    // stop at page 3 instead.
    const Case cases[] = {
        {0, 0, 11, 1}, {2, 0, 22, 2}, {3, 0, 33, 3}, {5, 0, 33, 3},
        {1000, 8, 33, 3},  // the last page links back to the first
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> f = file;
        // `lastLink` only switches this on. The link always goes to the first directory's offset,
        // not to the number in the table.
        if (c.lastLink) SetLink(f, directories[2], directories[0]);
        // Set before both calls below, since describing and loading each walk the pages for
        // themselves; it is undone at the end of every round.
        PageNumber page(c.wanted);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfoMemory(f.data(), &info, int(f.size())), STATUS_OK);
        EXPECT_EQ(info.Width, c.width) << c.wanted;
        EXPECT_EQ(info.Page, c.reached) << c.wanted;
        Loaded loaded;
        LoadFromMemory(f, &loaded);
        ASSERT_EQ(loaded.status, STATUS_OK);
        EXPECT_EQ(loaded.desc.Width, c.width);
        EXPECT_EQ(Color(&loaded.desc, 0, 0), uint32_t(c.width) * 0x010101u);
    }
    // A link into the last 64 bytes of the file ends the walk.
    std::vector<uint8_t> f = file;
    // Forty bytes before the end is inside the last 64, so page 2 is asked for but the walk stays
    // on page 1.
    SetLink(f, directories[0], uint32_t(f.size() - 40));
    PageNumber page(2);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfoMemory(f.data(), &info, int(f.size())), STATUS_OK);
    EXPECT_EQ(info.Page, 1);
}

// Data cut anywhere: never more rows than the image has, success only for
// the whole file, and the rows before the cut delivered.
TEST(TiffReader, TruncatedAtEveryPrefix) {
    // With 4 rows per strip the 9 rows make strips of 4, 4 and 1, so the cuts also fall in a short
    // last strip.
    const uint32_t w = 19, h = 9;
    std::vector<uint8_t> pixels(w * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
    std::vector<Page> pages;
    for (uint32_t compression : {1u, 5u, 8u, 32773u, 4u}) {
        Page p = ImagePage(w, h, {compression == 4 ? 1u : 8u}, compression, 1);
        p.Set(278, 4);
        for (uint32_t y = 0; y < h; y += 4) {
            const uint32_t rows = std::min(4u, h - y);
            std::vector<uint8_t> seg(pixels.begin() + long(y * w), pixels.begin() + long((y + rows) * w));
            if (compression == 5) {
                seg = Lzw(seg);
            } else if (compression == 8) {
                seg = Deflate(seg);
            } else if (compression == 32773) {
                std::vector<uint8_t> packed;
                for (uint32_t r = 0; r < rows; ++r) {
                    // One literal run per row: header 18, then the row's 19 bytes.
                    packed.push_back(uint8_t(w - 1));
                    packed.insert(packed.end(), seg.begin() + long(r * w), seg.begin() + long((r + 1) * w));
                }
                seg = packed;
            } else if (compression == 4) {
                velk::ccitt::Params params;
                params.width = int(w);
                velk::ccitt::VectorSink sink;
                velk::ccitt::Encoder encoder(params, &sink);
                std::vector<uint8_t> row(3);
                for (uint32_t r = 0; r < rows; ++r) {
                    for (uint32_t x = 0; x < w; ++x)
                        if (pixels[(y + r) * w + x] & 0x80) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    encoder.EncodeRow(row.data());
                    // Bits are only ever set in `row`, so it has to be cleared or black pixels
                    // would run on into the following rows.
                    row.assign(3, 0);
                }
                encoder.Finish();
                seg = sink.bytes;
            }
            p.strips.push_back(seg);
        }
        pages.push_back(p);
    }
    for (const Page &page : pages) {
        // Strips first, directory last: a prefix that cuts into the entries
        // fails; one that only drops the final link still holds the image.
        std::vector<uint32_t> directories;
        std::vector<uint8_t> file = Build({page}, false, &directories);
        // A directory is a 2-byte count, 12 bytes for each entry, then a 4-byte link. The count is
        // read low byte first, as the file is little-endian; 10 entries would end 122 bytes after
        // the directory's start.
        const size_t entriesEnd = directories[0] + 2 + 12 * (file[directories[0]] | file[directories[0] + 1] << 8);
        for (size_t n = 0; n < file.size(); ++n) {
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
            Loaded loaded;
            LoadFromMemory(cut, &loaded);
            if (n < entriesEnd) { EXPECT_NE(loaded.status, STATUS_OK) << n; }
            // A cut file delivers all its rows or none. Prefixes that lose part of the link may go
            // either way, so the expected rows follow the status.
            EXPECT_EQ(loaded.rows, loaded.status == STATUS_OK ? int(h) : 0) << n;
        }
        // Every strip's data cut short, the directory intact.
        uint32_t compression = 0;
        for (const Field &f : page.fields)
            if (f.tag == 259) compression = f.values[0];
        for (size_t s = 0; s < page.strips.size(); ++s) {
            for (size_t n = 0; n < page.strips[s].size(); ++n) {
                // The strip is cut before Build runs, so the directory is written whole around the
                // shorter strip and only the pixel data is incomplete.
                Page shorter = page;
                shorter.strips[s].resize(n);
                Loaded loaded;
                LoadFromMemory(Build({shorter}), &loaded);
                EXPECT_LE(loaded.rows, int(h));
                if (loaded.status == STATUS_OK) continue;  // a fax strip may end in fill bits
                // Uncompressed data too short for the image is refused whole.
                const int before = compression == 1 ? 0 : int(4 * s);
                // Strips ahead of the damaged one are complete and must arrive: a cut in strip 2
                // still gives at least 4 x 2 = 8 rows. Rows of the damaged strip itself may or may
                // not come.
                EXPECT_GE(loaded.rows, before) << "compression " << compression << " strip " << s << " cut at " << n;
            }
        }
    }
}

// Called directly, the reader converts: 24 bits from 32, dithering to a
// lower depth, a size of the caller's, the color order asked.
TEST(TiffReader, DirectCallsConvert) {
    Page p = ImagePage(4, 2, {8, 8, 8, 8}, 1, 2);
    p.strips = {{10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 255, 255, 255, 0, 10, 20, 30, 0, 40, 50, 60, 0,
                 70, 80, 90, 0, 255, 255, 255, 0}};
    const std::vector<uint8_t> file = Build({p});
    struct Case {
        // What the caller asks for. A width and height of 0 keep the image's own size; 8 x 4 asks
        // for twice the stored 4 x 2.
        int bits, width, height, order;
        int delivered, rows, bytesPerLine;
    };
    // Rows are padded to a multiple of 4 bytes: four pixels at 1 bit need a single byte but take
    // 4, while 4 x 3 = 12 and 8 x 3 = 24 need no padding.
    const Case cases[] = {
        {24, 0, 0, ORDER_RGB, 24, 2, 12}, {32, 0, 0, ORDER_BGR, 32, 2, 16}, {8, 0, 0, -1, 8, 2, 4},
        {1, 0, 0, -1, 1, 2, 4},           {24, 8, 4, ORDER_RGB, 24, 4, 24},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<uint8_t>> rows;
        BitmapDesc desc{};
        // The descriptor is input as well as output, so the wanted size and order must be in place
        // before the load.
        desc.Width = c.width, desc.Height = c.height, desc.Order = c.order;
        // Called with n rows at a time, BytesPerLine apart. It copies them so that they can be
        // checked after the load, and reaches the list through `u` because a callback passed as a
        // plain function pointer cannot capture.
        auto keep = [](BitmapDesc *d, uint8_t *r, int n, void *u) {
            auto *out = static_cast<std::vector<std::vector<uint8_t>> *>(u);
            for (int i = 0; i < n; ++i) out->emplace_back(r + i * d->BytesPerLine, r + (i + 1) * d->BytesPerLine);
            return 1;
        };
        StatusCode status;
        {
            velk::io::MemoryReadScope memory(file.data(), int64_t(file.size()));
            status = VELK_LoadTIFFile(reinterpret_cast<const char *>(file.data()), &desc, keep, c.bits, &rows);
        }
        ASSERT_EQ(status, STATUS_OK) << c.bits;
        EXPECT_EQ(desc.BitsPerPixel, c.delivered);
        EXPECT_EQ(int(rows.size()), c.rows);
        EXPECT_EQ(desc.BytesPerLine, c.bytesPerLine);
        // The first pixel is 10, 20, 30, so the first byte delivered tells the order: 10 for red
        // first, 30 for blue first.
        if (c.bits == 24 && c.width == 0) { EXPECT_EQ(rows[0][0], 10) << "red first"; }
        if (c.bits == 32) { EXPECT_EQ(rows[0][0], 30) << "blue first"; }
        // The fourth pixel is 255, 255, 255 and lands on bit 0x80 >> 3 = 0x10. Pure white must
        // survive dithering, whereas the darker pixels may fall either way and are not checked.
        if (c.bits == 1) { EXPECT_NE(rows[0][0] & 0x10, 0) << "the white pixel"; }
        VELK_FreeBitmap(&desc);
    }
}

// Old-style JPEG (6) is the compressed formats' TIFF-JPEG, which this
// reader leaves to them; JPEG (7) is a TIFF like any other.
TEST(TiffReader, JpegCompressionsAreNamed) {
    for (uint32_t compression : {6u, 7u}) {
        Page p = ImagePage(8, 8, {8}, compression, 1);
        // Zeros hold no JPEG start marker. Describing the file succeeds all the same, since it
        // goes by the directory; only the load gets as far as the strip.
        p.strips = {std::vector<uint8_t>(200, 0)};
        const std::vector<uint8_t> file = Build({p});
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfoMemory(file.data(), &info, int(file.size())), STATUS_OK);
        // The two numbers share the compression name "JPEG" but not the format, and the format is
        // what separates the files this reader leaves alone from those it tries to decode.
        EXPECT_EQ(info.Format, compression == 6 ? FMT_TIF_JPEG : FMT_TIF);
        EXPECT_STREQ(info.Compression, "JPEG");
        BitmapDesc desc{};
        int rows = 0;
        velk::io::MemoryReadScope memory(file.data(), int64_t(file.size()));
        EXPECT_EQ(VELK_LoadTIFFile(reinterpret_cast<const char *>(file.data()), &desc, CountRows, 8, &rows),
                  compression == 6 ? STATUS_COMPRESSION_NOT_SUPPORTED : STATUS_FORMAT_NOT_RECOGNISED)
            << "no JPEG stream in the strip";
        VELK_FreeBitmap(&desc);
    }
}

// Orientation 4 puts the first stored row at the bottom. The reader reports this in
// ViewPerspective and leaves the rows in file order. Resolutions are fractions: 600/2 is 300,
// while 100/0 has no value and must not be divided, so 150 stays.
TEST(TiffReader, OrientationAndResolution) {
    Page p = ImagePage(2, 2, {8}, 1, 1);
    p.strips = {{1, 2, 3, 4}};
    p.Set(274, 4).Values(282, kRational, {600, 2}).Values(283, kRational, {100, 0}).Set(290, 3);
    Loaded loaded;
    LoadFromMemory(Build({p}), &loaded);
    ASSERT_EQ(loaded.status, STATUS_OK);
    EXPECT_EQ(loaded.desc.ViewPerspective, BOTTOM_LEFT);
    EXPECT_EQ(loaded.desc.XResolution, 300);
    EXPECT_EQ(loaded.desc.YResolution, 150) << "a zero denominator leaves the default";
    EXPECT_EQ(StoredRow(&loaded.desc, 0)[0], 1) << "stored row 0 is the file's first row";
}

}  // namespace
