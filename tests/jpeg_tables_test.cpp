// The coder's fixed tables, kind and quality mapping, quantization table
// building, the custom table and the shared running flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"
#include "test_util.h"

namespace {

using namespace velk;

// Looking the inverse up at each entry must give back i. A position listed twice would need one
// inverse slot to hold two different indexes, so one of the two checks would fail.
TEST(JpegTables, ZigzagIsAPermutationWithInverse) {
    std::set<int> seen;
    for (int i = 0; i < 64; ++i) {
        seen.insert(kZigzagToNatural[i]);
        EXPECT_EQ(kNaturalToZigzag.index[kZigzagToNatural[i]], i);
    }
    EXPECT_EQ(seen.size(), 64u);
    // The walk of T.81 figure A.6 starts right, then down-left.
    EXPECT_EQ(kZigzagToNatural[1], 1);
    EXPECT_EQ(kZigzagToNatural[2], 8);
    EXPECT_EQ(kZigzagToNatural[63], 63);
    // Sixteen extra entries repeat 63, so an index that a run of up to 15 zeros carries past the
    // end of the block still gives a position inside it.
    for (int i = 64; i < 80; ++i) EXPECT_EQ(kZigzagToNatural[i], 63);
}

// Counts codes length by length: a table is a usable prefix code only if the codes in use at each
// length, including those blocked by shorter ones, fit the number available.
TEST(JpegTables, HuffmanTablesAreCompletePrefixCodes) {
    for (const HuffmanSpec *table : {&kDcLuminanceHuffman, &kDcChrominanceHuffman,
                                    &kAcLuminanceHuffman, &kAcChrominanceHuffman}) {
        int total = 0;
        long codes = 0;  // codes in use, counted at the current length
        for (int len = 0; len < 16; ++len) {
            total += table->counts[len];
            codes += table->counts[len];
            // Strictly below: T.81 never assigns the all-ones code.
            EXPECT_LT(codes, 2L << len) << "over-subscribed at length " << len + 1;
            // Each code in use is the prefix of two at the next length. One code of length 2
            // therefore takes two of the eight length-3 codes, leaving six.
            codes <<= 1;
        }
        EXPECT_EQ(total, table->value_count);
        std::set<int> symbols(table->values, table->values + table->value_count);
        EXPECT_EQ(int(symbols.size()), table->value_count) << "duplicate symbol";
    }
    // AC tables hold EOB, ZRL and every run/size pair with sizes 1..10.
    for (const HuffmanSpec *table : {&kAcLuminanceHuffman, &kAcChrominanceHuffman}) {
        std::set<int> symbols(table->values, table->values + table->value_count);
        EXPECT_TRUE(symbols.count(0x00) && symbols.count(0xF0));
        // The high four bits are the zero run and the low four the size, so run 15 with size 10 is
        // 0xFA.
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size) EXPECT_TRUE(symbols.count(run << 4 | size));
    }
}

TEST(JpegTables, KindAndQualityMapping) {
    struct Case {
        int kind, quality;
        // Cases that expect a failure stop after this field and leave the rest at their defaults,
        // which are not compared.
        StatusCode status;
        Container container = CONTAINER_CMP;
        int scale = 0, h = 0, v = 0;
        bool halve = false;
    };
    // Kind 0 is tried on both sides of each change: up to 100 the scale is quality + 6, with the
    // sampling switching at 8, 49 and 95; from 101 it is quality / 2 with halved rows, so 255
    // gives 127. Qualities -1 to -9 have settings of their own. The other kinds pass the quality
    // on as the scale. Kind 7 with quality -20 shows that a bad kind is reported ahead of a bad
    // quality.
    const Case cases[] = {
        {0, -1, 1, CONTAINER_CMP, 5, 1, 1, false},    {0, -2, 1, CONTAINER_CMP, 5, 2, 1, false},
        {0, -3, 1, CONTAINER_CMP, 15, 2, 1, false},   {0, -4, 1, CONTAINER_CMP, 30, 2, 1, false},
        {0, -5, 1, CONTAINER_CMP, 45, 2, 2, false},   {0, -6, 1, CONTAINER_CMP, 90, 2, 2, false},
        {0, -7, 1, CONTAINER_CMP, 55, 2, 1, true},    {0, -8, 1, CONTAINER_CMP, 93, 2, 1, true},
        {0, -9, 1, CONTAINER_CMP, 93, 2, 1, true},    {0, 0, 1, CONTAINER_CMP, 6, 1, 1, false},
        {0, 7, 1, CONTAINER_CMP, 13, 1, 1, false},    {0, 8, 1, CONTAINER_CMP, 14, 2, 1, false},
        {0, 48, 1, CONTAINER_CMP, 54, 2, 1, false},   {0, 49, 1, CONTAINER_CMP, 55, 2, 2, false},
        {0, 94, 1, CONTAINER_CMP, 100, 2, 2, false},  {0, 95, 1, CONTAINER_CMP, 101, 2, 1, false},
        {0, 100, 1, CONTAINER_CMP, 106, 2, 1, false}, {0, 101, 1, CONTAINER_CMP, 50, 2, 1, true},
        {0, 120, 1, CONTAINER_CMP, 60, 2, 1, true},   {0, 255, 1, CONTAINER_CMP, 127, 2, 1, true},
        {1, 75, 1, CONTAINER_JFIF, 75, 1, 1, false},  {2, 0, 1, CONTAINER_TIFF, 0, 1, 1, false},
        {3, 255, 1, CONTAINER_JFIF, 255, 2, 2, false}, {4, 30, 1, CONTAINER_TIFF, 30, 2, 2, false},
        {5, 30, 1, CONTAINER_JFIF, 30, 2, 1, false},  {6, 200, 1, CONTAINER_TIFF, 200, 2, 1, false},
        {-1, 50, STATUS_FORMAT_NOT_RECOGNISED}, {7, 50, STATUS_FORMAT_NOT_RECOGNISED}, {7, -20, STATUS_FORMAT_NOT_RECOGNISED}, {0, -10, STATUS_BAD_QUALITY}, {0, 256, STATUS_BAD_QUALITY}, {1, -1, STATUS_BAD_QUALITY},
        {6, -9, STATUS_BAD_QUALITY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " quality " << c.quality);
        QualitySetting s{};
        ASSERT_EQ(MapKindAndQuality(c.kind, c.quality, &s), c.status);
        if (c.status != 1) continue;
        EXPECT_EQ(s.container, c.container);
        EXPECT_EQ(s.scale, c.scale);
        EXPECT_EQ(s.h, c.h);
        EXPECT_EQ(s.v, c.v);
        EXPECT_EQ(s.halve_rows, c.halve);
    }
}

TEST(JpegTables, QuantTableScalingAndClamps) {
    uint8_t t[64];
    ASSERT_EQ(BuildQuantTable(TABLE_LUMINANCE, 25, t), 1);
    EXPECT_EQ(t[0], 8);  // 16 * 25 / 50
    ASSERT_EQ(BuildQuantTable(TABLE_LUMINANCE, 50, t), 1);
    // Scale 50 leaves the base values unchanged, which isolates the ordering: the base table is in
    // natural order, the built one in zigzag order.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], kLuminanceQuant[kZigzagToNatural[i]]);
    ASSERT_EQ(BuildQuantTable(TABLE_CHROMINANCE, 50, t), 1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], kChrominanceQuant[kZigzagToNatural[i]]);
    ASSERT_EQ(BuildQuantTable(TABLE_LUMINANCE, 1, t), 1);
    // A base of 16 gives 16 * 1 / 50 = 0, which is raised to 2, the lowest value a scaled table
    // holds.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], 2);
    ASSERT_EQ(BuildQuantTable(TABLE_LUMINANCE, 255, t), 1);
    for (int i = 0; i < 64; ++i) {
        int base = kLuminanceQuant[kZigzagToNatural[i]];
        // Base 49 gives 249 and base 50 exactly 255; anything larger is clamped so that it fits a
        // byte.
        EXPECT_EQ(t[i], base >= 50 ? 255 : base * 255 / 50);
    }
    // Valid scales run from 1 to 255. Kind 2 with quality 0 maps to scale 0, so a setting the
    // mapping accepts can still be refused here.
    EXPECT_EQ(BuildQuantTable(TABLE_LUMINANCE, 0, t), STATUS_CODER_BAD_SCALE);
    EXPECT_EQ(BuildQuantTable(TABLE_CHROMINANCE, 256, t), STATUS_CODER_BAD_SCALE);
}

TEST(JpegTables, CustomTableReplacesEveryTableAndNeverHoldsZero) {
    int32_t custom[64];
    // Only the low byte is kept: the last entry, 0x12FC, becomes 252.
    for (int i = 0; i < 64; ++i) custom[i] = 0x1200 + i * 4;  // low bytes 0, 4, 8, ...
    VELK_LoadCustomQTable(custom);
    EXPECT_TRUE(CustomQuantTableOn());
    uint8_t t[64];
    for (int scale : {5, 100, 255})
        for (TableClass cls : {TABLE_LUMINANCE, TABLE_CHROMINANCE}) {
            ASSERT_EQ(BuildQuantTable(cls, scale, t), 1);
            EXPECT_EQ(t[0], 1);  // low byte 0 would divide by zero
            // Entries keep the order they were given in, with no zigzag reordering, and neither
            // scale nor table class changes them.
            for (int i = 1; i < 64; ++i) EXPECT_EQ(t[i], uint8_t(i * 4));
        }
    // The custom table stays in force across calls until a null load, so leaving it on would
    // change what later tests build.
    VELK_LoadCustomQTable(nullptr);
    EXPECT_FALSE(CustomQuantTableOn());
    ASSERT_EQ(BuildQuantTable(TABLE_LUMINANCE, 25, t), 1);
    EXPECT_EQ(t[0], 8);
}

TEST(CoderState, BusyCheckAndRelease) {
    ASSERT_FALSE(CoderRunning());
    EXPECT_EQ(ReleaseCoder(), STATUS_CODER_INCOMPLETE);
    ASSERT_EQ(AcquireCoder(), 1);
    // A second acquire is refused even from the same thread; the flag does not nest, so the single
    // release below clears it.
    EXPECT_EQ(AcquireCoder(), STATUS_CODER_BUSY);
    EXPECT_TRUE(CoderRunning());
    EXPECT_EQ(ReleaseCoder(), 1);
    EXPECT_FALSE(CoderRunning());
}

TEST(CoderState, RowLayouts) {
    EXPECT_EQ(RowLayoutBytes(RowLayoutForDepth(8)), 1);
    EXPECT_EQ(RowLayoutBytes(RowLayoutForDepth(16)), 2);
    EXPECT_EQ(RowLayoutBytes(RowLayoutForDepth(24)), 3);
    EXPECT_EQ(RowLayoutBytes(RowLayoutForDepth(32)), 4);
    EXPECT_EQ(RowLayoutForDepth(4), nullptr);
    // These entries add up to 16, yet the size is 0: bits that total whole bytes are not enough
    // for a layout to be accepted.
    const uint16_t odd[8] = {6, 5, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(RowLayoutBytes(odd), 0);
    EXPECT_EQ(RowLayoutBytes(kDefaultCodecParams.row_layout), 3);
}

// cjpeg at quality 50 writes the Annex K tables unscaled and, without
// -optimize, the Annex K Huffman tables: ours must be byte-identical.
TEST(JpegTables, MatchAnIndependentEncodersTables) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    velk_test::TempDirectory dir;
    // The pixels can be flat because only the tables are compared, but three channels are needed
    // for chrominance tables to be written.
    velk_test::PnmImage image{16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 100)};
    ASSERT_TRUE(velk_test::WritePnm(dir.path() + "/in.ppm", image));
    ASSERT_EQ(velk_test::RunCommand("cjpeg -quality 50 -baseline -outfile " + dir.path() +
                                    "/out.jpg " + dir.path() + "/in.ppm"),
              0);
    std::vector<uint8_t> jpg = velk_test::ReadFile(dir.path() + "/out.jpg");
    ASSERT_GT(jpg.size(), 4u);
    int quantSeen = 0, huffSeen = 0;
    // Starts after the two-byte start marker and stops at the scan header (0xDA), since the coded
    // data behind it is not divided into segments with lengths.
    for (size_t pos = 2; pos + 4 <= jpg.size() && jpg[pos] == 0xFF && jpg[pos + 1] != 0xDA;) {
        int marker = jpg[pos + 1];
        size_t len = size_t(jpg[pos + 2]) << 8 | jpg[pos + 3];
        ASSERT_LE(pos + 2 + len, jpg.size());
        // The length counts its own two bytes, so a segment with one quantization table has length
        // 67 and its 65 bytes begin at pos + 4.
        const uint8_t *p = &jpg[pos + 4], *end = &jpg[pos + 2 + len];
        if (marker == 0xDB) {
            // One segment may hold several tables, each an id byte followed by 64 values in zigzag
            // order.
            while (p + 65 <= end) {
                int id = *p & 15;
                const uint8_t *ref = id == 0 ? kLuminanceQuant : kChrominanceQuant;
                for (int i = 0; i < 64; ++i) EXPECT_EQ(p[1 + i], ref[kZigzagToNatural[i]]);
                p += 65;
                ++quantSeen;
            }
        } else if (marker == 0xC4) {
            while (p + 17 <= end) {
                int cls = *p >> 4, id = *p & 15;
                const HuffmanSpec &ref = cls == 0 ? (id == 0 ? kDcLuminanceHuffman : kDcChrominanceHuffman)
                                                  : (id == 0 ? kAcLuminanceHuffman : kAcChrominanceHuffman);
                int n = 0;
                for (int i = 0; i < 16; ++i) {
                    EXPECT_EQ(p[1 + i], ref.counts[i]);
                    n += p[1 + i];
                }
                // Must stop the test on a mismatch, because the comparison below reads n bytes
                // from the reference values.
                ASSERT_EQ(n, ref.value_count);
                EXPECT_EQ(std::memcmp(p + 17, ref.values, size_t(n)), 0);
                p += 17 + n;
                ++huffSeen;
            }
        }
        pos += 2 + len;
    }
    // Without these totals the test would pass if the walk ended early and compared nothing.
    EXPECT_EQ(quantSeen, 2);
    EXPECT_EQ(huffSeen, 4);
}

}  // namespace
