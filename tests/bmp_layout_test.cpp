// BMP headers, run-length rows and bit-field pixels.
#include <gtest/gtest.h>

#include <vector>

#include "formats/bmp.h"

using namespace velk::bmp;

namespace {

// Byte source handed to RleDecoder. It keeps only a reference, so the vector must outlive it. At
// the end Next returns false and leaves both the position and *byte alone, so every further call
// fails too.
struct Bytes {
    const std::vector<uint8_t> &data;
    size_t at = 0;
    bool Next(uint8_t *byte) {
        if (at >= data.size()) return false;
        *byte = data[at++];
        return true;
    }
};

// Decodes `rows` rows of RLE data; rows come back as a list of pixel lists.
std::vector<std::vector<int>> Decode(const std::vector<uint8_t> &data, int bits, int width,
                                     int rows, int *status) {
    Bytes source{data};
    RleDecoder<Bytes> decoder(source, bits, width);
    std::vector<std::vector<int>> out;
    // The decoder is told the row holds 16 bytes, so the rest of this buffer is a guard area
    // filled with 0xEE. The buffer is not refilled between rows: where a case expects zeros after
    // a row with colors, DecodeRow must have cleared the old pixels itself.
    std::vector<uint8_t> row(64, 0xEE);
    *status = 1;
    // Stops at the first status other than 1. The failing row is still appended, so the result can
    // hold fewer rows than asked for.
    for (int r = 0; r < rows && *status == 1; ++r) {
        *status = decoder.DecodeRow(row.data(), 16);
        std::vector<int> pixels;
        // At 8 bits a pixel is one byte. At 4 bits even columns sit in the high nibble, so column
        // 3 is the low nibble of row[1].
        for (int x = 0; x < width; ++x)
            pixels.push_back(bits == 8 ? row[x] : (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
        out.push_back(pixels);
    }
    EXPECT_EQ(row[16], 0xEE) << "nothing is written past the row";
    return out;
}

using Rows = std::vector<std::vector<int>>;

// Stores v low byte first: 5905 is 0x1711 and becomes 0x11, 0x17, 0, 0. The caller must leave four
// bytes after `at`.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A Windows-style header of `headerSize` bytes (40, 108, 124) or OS/2 (12).
std::vector<uint8_t> MakeHeader(int headerSize, int width, int height, int bits,
                                uint32_t compression = 0, uint32_t colorsUsed = 0) {
    std::vector<uint8_t> b(kHeaderPrefixBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 14, uint32_t(headerSize));
    if (headerSize == 12) {
        // The 12-byte header has 16-bit sizes, which moves plane count and depth to 22 and 24,
        // against 26 and 28 in the longer headers.
        b[18] = uint8_t(width), b[19] = uint8_t(width >> 8);
        b[20] = uint8_t(height), b[21] = uint8_t(height >> 8);
        b[22] = 1, b[24] = uint8_t(bits);
        Put32(b, 10, 26 + 3 * (bits <= 8 ? 1u << bits : 0));
        return b;
    }
    Put32(b, 18, uint32_t(width));
    // A negative height is stored in two's complement, which marks a top-down image.
    Put32(b, 22, uint32_t(height));
    b[26] = 1, b[28] = uint8_t(bits);
    Put32(b, 30, compression);
    Put32(b, 38, 5905);
    Put32(b, 42, 2835);
    Put32(b, 46, colorsUsed);
    // Leaves room for 256 four-byte colors and three four-byte masks whatever the depth, so the
    // data offset clears the header and table; with 40 bytes it is 1090.
    Put32(b, 10, 14 + headerSize + 4 * 256 + 12);
    return b;
}

}  // namespace

// A pair (n, v) with n above 0 repeats v n times. After a 0 byte, 0 ends the row, 1 ends the
// image, 2 moves right and down by the next two bytes, and 3 or more copies that many literal
// bytes, padded to an even count. In "delta within the row", 4 lands in column 0, the cursor moves
// from 1 to 3, and 6 lands there. Pixels cut off at the row's edge must still be consumed, pad
// included, or the next code would be read from the wrong byte.
TEST(BmpRle, EightBitCodes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
        int width, rows;
        Rows expected;
    } cases[] = {
        {"runs and end of row", {3, 7, 1, 9, 0, 0, 2, 5, 0, 0}, 4, 2, {{7, 7, 7, 9}, {5, 5, 0, 0}}},
        {"absolute run with its pad byte", {0, 3, 1, 2, 3, 0xAA, 1, 4, 0, 0}, 4, 1, {{1, 2, 3, 4}}},
        {"even absolute run, no pad", {0, 4, 1, 2, 3, 4, 0, 0}, 4, 1, {{1, 2, 3, 4}}},
        {"end of image leaves later rows zero", {2, 8, 0, 1}, 3, 3, {{8, 8, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"delta within the row", {1, 4, 0, 2, 2, 0, 1, 6, 0, 0}, 5, 1, {{4, 0, 0, 6, 0}}},
        // (0, 2, 3, 2) in row 0 leaves row 1 zero and continues in row 2,
        // three pixels right of where row 0 stopped.
        {"delta across rows", {1, 4, 0, 2, 3, 2, 1, 6, 0, 0}, 6, 3,
         {{4, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 6, 0}}},
        {"runs past the row are dropped", {9, 5, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}, 3, 1, {{5, 5, 5}}},
        {"absolute past the row is dropped", {2, 1, 0, 5, 7, 7, 7, 7, 7, 0, 0, 0}, 3, 1, {{1, 1, 7}}},
        {"huge deltas stay inside the image", {0, 2, 255, 0, 0, 2, 255, 0, 3, 9, 0, 0}, 4, 1, {{0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        int status = 0;
        EXPECT_EQ(Decode(c.data, 8, c.width, c.rows, &status), c.expected) << c.what;
        EXPECT_EQ(status, 1) << c.what;
    }
}

// Counts are pixels, not bytes: an absolute run of 5 takes 3 bytes plus a pad, one of 3 takes 2
// and no pad. Each run starts with the high nibble of its own data even at an odd column, so 0x89
// placed at column 1 gives 8, then 9.
TEST(BmpRle, FourBitCodes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
        int width;
        Rows expected;
    } cases[] = {
        {"runs alternate the high and low nibble", {5, 0x12, 0, 0}, 6, {{1, 2, 1, 2, 1, 0}}},
        {"absolute nibbles with the pad", {0, 3, 0x34, 0x50, 0, 0}, 4, {{3, 4, 5, 0}}},
        {"absolute of 5 takes 3 bytes and a pad", {0, 5, 0x12, 0x34, 0x56, 0, 0, 0}, 6,
         {{1, 2, 3, 4, 5, 0}}},
        {"odd columns continue mid-byte", {1, 0x70, 2, 0x89, 0, 0}, 4, {{7, 8, 9, 0}}},
        {"past the row is dropped", {20, 0xAB, 0, 6, 0x11, 0x11, 0x11, 0, 0, 0}, 3, {{10, 11, 10}}},
    };
    for (const Case &c : cases) {
        int status = 0;
        EXPECT_EQ(Decode(c.data, 4, c.width, 1, &status), c.expected) << c.what;
        EXPECT_EQ(status, 1) << c.what;
    }
}

// Data that ends inside a row is a short read, wherever it ends.
TEST(BmpRle, TruncatedDataIsAShortRead) {
    // A run of 3, four literals, a move of one column and the end of the row. The loop cuts before
    // every byte but never passes the whole array. Even a cut between two codes, such as at 2,
    // fails because the row has not been ended.
    const std::vector<uint8_t> full = {3, 7, 0, 4, 1, 2, 3, 4, 0, 2, 1, 0, 0, 0};
    for (size_t cut = 0; cut < full.size(); ++cut) {
        std::vector<uint8_t> data(full.begin(), full.begin() + cut);
        int status = 0;
        Decode(data, 8, 10, 1, &status);
        EXPECT_EQ(status, STATUS_READ_FAILED) << "cut at " << cut;
    }
}

TEST(BmpHeader, ReadsEveryHeaderKind) {
    struct Case {
        int header_size, height;
        // 0 means the full table for the depth, and larger counts are capped: at 8 bits, 16 stays
        // 16 but 300 becomes 256.
        uint32_t colors_used;
        int bits, colors, entry_bytes;
        // The table follows the 14-byte file header and the info header, so 108 bytes give 122.
        int64_t table_offset;
        bool top_down;
    } cases[] = {
        {40, 10, 0, 8, 256, 4, 54, false},  {40, 10, 16, 8, 16, 4, 54, false},
        {40, 10, 300, 8, 256, 4, 54, false}, {40, -10, 0, 4, 16, 4, 54, true},
        {108, 10, 0, 8, 256, 4, 122, false}, {124, -10, 2, 1, 2, 4, 138, true},
        {12, 10, 0, 8, 256, 3, 26, false},   {16, 10, 0, 8, 256, 4, 30, false},
        {40, 10, 0, 24, 0, 4, 54, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.header_size << " bytes, height " << c.height);
        std::vector<uint8_t> b = MakeHeader(c.header_size, 30, c.height, c.bits, 0, c.colors_used);
        Header h;
        ASSERT_EQ(ParseHeader(b.data(), b.size(), &h), 1);
        EXPECT_EQ(h.width, 30);
        EXPECT_EQ(h.height, 10);
        EXPECT_EQ(h.top_down, c.top_down);
        EXPECT_EQ(h.bits, c.bits);
        EXPECT_EQ(h.colors, c.colors);
        EXPECT_EQ(h.entry_bytes, c.entry_bytes);
        EXPECT_EQ(h.table_offset, c.table_offset);
        // Rows are padded to whole 32-bit words: 30 pixels at 24 bits are 720 bits, which round up
        // to 23 words or 92 bytes.
        EXPECT_EQ(h.row_bytes, (30 * c.bits + 31) / 32 * 4);
        EXPECT_EQ(h.os2_core, c.header_size == 12);
    }
    Header h;
    std::vector<uint8_t> b = MakeHeader(40, 3, 3, 24);
    ASSERT_EQ(ParseHeader(b.data(), b.size(), &h), 1);
    EXPECT_EQ(DpiFromPelsPerMeter(h.x_pels_per_meter), 150) << "5905 per meter is 149.99 dpi";
    // 150 / 0.0254 is 5905.51, and the fraction is dropped. The way back has to round, since 5905
    // gives 149.99.
    EXPECT_EQ(PelsPerMeterFromDpi(150), 5905);
}

TEST(BmpHeader, RefusesBrokenHeaders) {
    // Most cases spoil one field of an otherwise valid header, so the status points at that field.
    // INT32_MIN has no positive int32 counterpart to serve as a height. The data offset 20 lies
    // before byte 54, where the 40-byte header ends. The mask 0x7C01 has a gap between bit 0 and
    // bit 10, so it is not one run of ones.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int status;
    } cases[] = {
        {"no signature", [] { auto b = MakeHeader(40, 4, 4, 8); b[0] = 'X'; return b; }(), STATUS_FORMAT_NOT_RECOGNISED},
        {"short", std::vector<uint8_t>{'B', 'M', 0, 0}, STATUS_FORMAT_NOT_RECOGNISED},
        {"header size 66", [] { auto b = MakeHeader(40, 4, 4, 8); b[14] = 66; return b; }(), STATUS_FORMAT_NOT_RECOGNISED},
        {"negative width", MakeHeader(40, -4, 4, 8), STATUS_FORMAT_NOT_RECOGNISED},
        {"zero height", MakeHeader(40, 4, 0, 8), STATUS_FORMAT_NOT_RECOGNISED},
        {"most negative height", MakeHeader(40, 4, INT32_MIN, 8), STATUS_EMPTY_SIZE},
        {"2 bits", MakeHeader(40, 4, 4, 2), STATUS_BAD_DEPTH},
        {"absurd depth", MakeHeader(40, 4, 4, 0xFFFF), STATUS_BAD_DEPTH},
        {"JPEG inside", MakeHeader(40, 4, 4, 24, 4), STATUS_COMPRESSION_NOT_SUPPORTED},
        {"RLE on 24 bits", MakeHeader(40, 4, 4, 24, 1), STATUS_COMPRESSION_NOT_SUPPORTED},
        {"too large for memory", MakeHeader(40, 0x7FFFFFFF, 0x7FFFFFFF, 24), STATUS_EMPTY_SIZE},
        {"data inside the header",
         [] { auto b = MakeHeader(40, 4, 4, 24); Put32(b, 10, 20); return b; }(), STATUS_FORMAT_NOT_RECOGNISED},
        {"broken mask",
         [] { auto b = MakeHeader(40, 4, 4, 16, 3); Put32(b, 54, 0x7C01); return b; }(), STATUS_FORMAT_NOT_RECOGNISED},
    };
    for (const Case &c : cases) {
        Header h;
        EXPECT_EQ(ParseHeader(c.bytes.data(), c.bytes.size(), &h), c.status) << c.what;
    }
}

TEST(BmpHeader, WritesWhatItReads) {
    for (bool os2 : {false, true}) {
        for (int bits : {1, 4, 8, 24}) {
            std::vector<uint8_t> b(kHeaderPrefixBytes, 0);
            const int colors = bits <= 8 ? 1 << bits : 0;
            const int row_bytes = (13 * bits + 31) / 32 * 4;
            // Returns the length of the headers alone. The color table is not part of it, yet the
            // stored data offset must count it: 54 + 4 * 256 = 1078 for Windows at 8 bits.
            const int n = WriteHeader(b.data(), os2, 13, 7, bits, row_bytes, colors, 150, 72);
            EXPECT_EQ(n, os2 ? 26 : 54);
            Header h;
            ASSERT_EQ(ParseHeader(b.data(), b.size(), &h), 1);
            EXPECT_EQ(h.width, 13);
            EXPECT_EQ(h.height, 7);
            EXPECT_EQ(h.bits, bits);
            EXPECT_EQ(h.colors, colors);
            EXPECT_EQ(h.data_offset, n + colors * (os2 ? 3 : 4));
            // The OS/2 header has no resolution fields to read back.
            if (!os2) {
                EXPECT_EQ(DpiFromPelsPerMeter(h.y_pels_per_meter), 72) << "resolutions survive a round trip";
            }
        }
    }
    std::vector<uint8_t> b(kHeaderPrefixBytes, 0);
    // A width of 70000 does not fit the 16-bit field of the OS/2 header, so it is refused rather
    // than cut short.
    EXPECT_EQ(WriteHeader(b.data(), true, 70000, 1, 24, 210000, 0, 150, 150), STATUS_EMPTY_SIZE);
    // An OS/2 file at 8 bits has its data at 26 + 768.
    EXPECT_EQ(WriteHeader(b.data(), true, 1, 1, 8, 4, 256, 150, 150), 26);
    EXPECT_EQ(b[10] | (b[11] << 8), 794);
}

TEST(BmpPixels, BitFieldsBecomeTheLibraryLayout) {
    // Masks come in the order red, green, blue. Convert rewrites the pixels in place as 5-5-5 with
    // the top bit clear, so six-bit green 63 becomes 31 and red moves from 0xF800 to 0x7C00.
    const uint32_t rgb565[3] = {0xF800, 0x07E0, 0x001F};
    BitFields fields565(rgb565, 16);
    uint8_t word[2] = {0xFF, 0xFF};  // white
    fields565.Convert(word, 1);
    EXPECT_EQ(word[0] | (word[1] << 8), 0x7FFF);
    uint8_t red[2] = {0x00, 0xF8};
    fields565.Convert(red, 1);
    EXPECT_EQ(red[0] | (red[1] << 8), 0x7C00);

    // Red is the lowest byte here, while the converted pixel starts with blue, so the outer two
    // bytes change places.
    const uint32_t xbgr[3] = {0x000000FF, 0x0000FF00, 0x00FF0000};
    BitFields fields32(xbgr, 32);
    uint8_t pixel[4] = {10, 20, 30, 40};  // red 10, green 20, blue 30
    fields32.Convert(pixel, 1);
    EXPECT_EQ(pixel[0], 30);
    EXPECT_EQ(pixel[1], 20);
    EXPECT_EQ(pixel[2], 10);

    const uint32_t two_bits[3] = {0x30, 0x0C, 0x00};  // no blue channel
    BitFields small(two_bits, 32);
    // 0x3C holds 3 in both two-bit fields. That is their maximum, so it must widen to 255 and not
    // to a shifted 192; a zero mask yields 0.
    uint8_t p2[4] = {0x3C, 0, 0, 0};
    small.Convert(p2, 1);
    EXPECT_EQ(p2[2], 255);
    EXPECT_EQ(p2[1], 255);
    EXPECT_EQ(p2[0], 0);
}

TEST(BmpPixels, SwapRedBlueAtEveryDeepDepth) {
    uint8_t row24[6] = {1, 2, 3, 4, 5, 6};
    SwapRedBlue(row24, 2, 24);
    EXPECT_EQ(std::vector<uint8_t>(row24, row24 + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t row32[4] = {1, 2, 3, 4};
    SwapRedBlue(row32, 1, 32);
    EXPECT_EQ(std::vector<uint8_t>(row32, row32 + 4), (std::vector<uint8_t>{3, 2, 1, 4}));
    // The word is 0x801F. Blue's five bits move up to red's place, 0x7C00, and the top bit belongs
    // to neither color and stays, giving 0xFC00.
    uint8_t row16[2] = {0x1F, 0x80};  // blue field full, top bit set
    SwapRedBlue(row16, 1, 16);
    EXPECT_EQ(row16[0] | (row16[1] << 8), 0xFC00);
}
