// Lossless data coder: round trips, worked streams, pixel order, damaged
// streams and the rules of the start, row and end calls.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noloss/noloss_block.h"
#include "noloss/noloss_lz.h"
#include "noloss_fixtures.h"
#include "test_util.h"

namespace {

using velk_test::PnmImage;

// A stream in memory: the output callback appends to it, the input
// callback reads it and gives zeros past its end.
struct Stream {
    std::vector<uint8_t> bytes;
    // Position of the next byte that Feed hands out. It must be 0 to decode the stream from its
    // start, so a Stream that was read once has to be rewound or replaced.
    size_t read = 0;
    int output_calls = 0;
    int input_calls = 0;
};

// The user value carries the Stream pointer as an integer. The bytes are copied out during the
// call, because the coder fills the same buffer again afterwards; the answer 1 lets the run go on.
int Collect(uint8_t *buffer, int32_t count, intptr_t user) {
    auto *s = reinterpret_cast<Stream *>(user);
    s->bytes.insert(s->bytes.end(), buffer, buffer + count);
    ++s->output_calls;
    return 1;
}

int Feed(uint8_t *buffer, int32_t size, intptr_t user) {
    auto *s = reinterpret_cast<Stream *>(user);
    // The request is always filled completely and answered with 1, so a stream that is cut short
    // shows up as zero bytes and not as a failed read. The damage tests depend on this.
    for (int32_t i = 0; i < size; ++i) buffer[i] = s->read < s->bytes.size() ? s->bytes[s->read++] : 0;
    ++s->input_calls;
    return 1;
}

intptr_t User(Stream *s) { return reinterpret_cast<intptr_t>(s); }

BitmapDesc Describe(int width, int height, int bits, int order = ORDER_RGB) {
    BitmapDesc d;
    EXPECT_EQ(VELK_InitBitmap(&d, width, height, bits), STATUS_OK);
    // The coder takes 8-bit images only with a gray palette and answers STATUS_BAD_DEPTH without
    // the flag, so the flag is set here for all tests.
    if (bits == 8) d.Flags |= GRAY_PALETTE;
    d.Order = order;
    return d;
}

struct Image {
    int width = 0, height = 0, bits = 8, order = ORDER_RGB;
    std::vector<uint8_t> pixels;  // packed rows
    // Rows have no padding: 10 pixels at 24 bits are 30 bytes. This holds for the 8 and 24 bits
    // used here, where a pixel is a whole number of bytes.
    int row_bytes() const { return width * bits / 8; }
};

std::vector<uint8_t> Compress(const Image &image, const std::string &extra, int rowsPerCall,
                              int outputSize, Stream *out = nullptr) {
    Stream local;
    Stream &s = out ? *out : local;
    BitmapDesc d = Describe(image.width, image.height, image.bits, image.order);
    // The output buffer belongs to the caller and must live until the run has ended, since the
    // coder collects its bytes there between calls.
    std::vector<uint8_t> buffer(outputSize);
    EXPECT_EQ(VELK_StartCompressData(&d, Collect, rowsPerCall * image.row_bytes(), outputSize,
                                     buffer.data(), int32_t(extra.size()), extra.data(), User(&s)),
              STATUS_OK);
    // The last call may start with fewer rows left than rowsPerCall: 19 rows at 4 per call leave 3
    // for the fifth call. The coder knows the height and takes just those.
    for (int y = 0; y < image.height; y += rowsPerCall)
        EXPECT_EQ(VELK_CompressData(image.pixels.data() + size_t(y) * image.row_bytes()), STATUS_OK);
    // The coder runs one stream at a time, so without this call the next start would be refused as
    // busy.
    VELK_EndCompressData();
    return s.bytes;
}

struct Decoded {
    // The two statuses are kept apart because they fail for different reasons: start judges the
    // arguments and the header, rows the coded data.
    StatusCode start = 0, rows = STATUS_OK;
    int order = -1;
    std::string extra;
    std::vector<uint8_t> pixels;
};

// The target starts with the Order the stream does not hold, so that the
// decoder must set it.
Decoded Decompress(const std::vector<uint8_t> &stream, int width, int height, int bits,
                   int rowsPerCall = 1, int inputSize = 4096, int extraCapacity = 512) {
    Decoded result;
    Stream s{stream};
    BitmapDesc d = Describe(width, height, bits, -1);
    std::vector<uint8_t> buffer(inputSize);
    // The one spare byte keeps the pointer valid even for a capacity of 0.
    std::vector<char> extra(extraCapacity + 1);
    // Goes in as the room available and comes back as the length stored in the stream, which is
    // why the extra text is built from it after the start.
    int32_t extra_length = extraCapacity;
    const int row_bytes = width * bits / 8;
    result.start = VELK_StartDecompressData(&d, Feed, inputSize, buffer.data(),
                                            rowsPerCall * row_bytes, &extra_length, extra.data(),
                                            User(&s));
    // A failed start opens no run, so there is nothing to end on this path.
    if (result.start != STATUS_OK) return result;
    result.order = d.Order;
    result.extra.assign(extra.data(), extra_length);
    result.pixels.resize(size_t(row_bytes) * height);
    // Stops at the first call that fails, so rows keeps that status and the pixels after it stay
    // zero.
    for (int y = 0; y < height && result.rows == STATUS_OK; y += rowsPerCall)
        result.rows = VELK_DecompressData(result.pixels.data() + size_t(y) * row_bytes);
    VELK_EndDecompressData();
    return result;
}

// The 28-byte stream header with no extra data and Order RGB.
std::vector<uint8_t> Header(int width, int height, int bits) {
    std::vector<uint8_t> h = {'V', 'K', 'N', 'O'};
    // The fields after the magic are width, height, depth, extra length at offset 16, one more
    // field, and Order at offset 24. Each is four bytes, lowest first: a width of 300 is 2C 01 00
    // 00.
    for (uint32_t v : {uint32_t(width), uint32_t(height), uint32_t(bits), 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
    return h;
}

enum Content { kFlat, kNoise, kGradient, kPhotoLike };

Image MakeImage(int width, int height, int bits, int order, Content content) {
    Image image{width, height, bits, order, {}};
    const int channels = bits / 8;
    image.pixels.resize(size_t(width) * height * channels);
    // The seed comes from the size and depth, so a case yields the same picture on every run and a
    // failure can be repeated.
    std::mt19937 rng(width * 131 + height * 7 + bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = 0;
                switch (content) {
                    case kFlat: v = 0x5A + 40 * c; break;
                    case kNoise: v = int(rng() & 0xFF); break;
                    // The max keeps a width of 1 from dividing by zero. Values may pass 255 and
                    // are clamped below: x = 9 of 10, y = 2, c = 1 gives 255 + 6 + 50 = 311,
                    // stored as 255.
                    case kGradient: v = (x * 255 / std::max(1, width - 1) + y * 3 + c * 50); break;
                    case kPhotoLike: {
                        // A smooth field with texture and sensor-like noise.
                        double f = 128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07) +
                                   20 * std::sin((x + y) * 0.3);
                        v = int(f) + int(rng() % 7) - 3;
                        break;
                    }
                }
                image.pixels[(size_t(y) * width + x) * channels + c] = uint8_t(std::clamp(v, 0, 255) & 0xFF);
            }
    return image;
}

const char *ContentName(Content c) {
    // Indexed by the enumerator's value, so the names must stay in the order of Content.
    static const char *const kNames[] = {"flat", "noise", "gradient", "photo-like"};
    return kNames[c];
}

TEST(NolossRoundTrip, TableOfImages) {
    struct Case {
        int bits, order, width, height;
        Content content;
        int extra, rows_per_call, output_size, input_size;
    };
    // The sizes are chosen against each other: rows per call that do not divide the height, and
    // buffers from one byte to 64 KB that do not line up with rows, so state has to carry over
    // between calls on both sides.
    const Case cases[] = {
        {8, ORDER_RGB, 1, 1, kNoise, 0, 1, 1, 1},  // one-byte buffers on both sides
        {8, ORDER_RGB, 64, 1, kFlat, 0, 1, 4096, 4096},
        {8, ORDER_BGR, 3, 7, kGradient, 5, 3, 7, 5},
        {8, ORDER_RGB, 257, 19, kNoise, 300, 4, 64, 100},
        {8, ORDER_RGB, 300, 40, kPhotoLike, 1, 40, 65536, 65536},
        {8, ORDER_RGB, 65, 3, kFlat, 0, 2, 13, 17},  // blocks straddle rows
        {24, ORDER_RGB, 1, 10, kNoise, 0, 1, 3, 2},
        {24, ORDER_BGR, 10, 10, kGradient, 2, 3, 29, 31},
        {24, ORDER_BGR, 129, 17, kPhotoLike, 0, 5, 1000, 999},
        {24, ORDER_RGB, 200, 9, kFlat, 9, 9, 512, 512},
        {24, ORDER_RGB, 333, 25, kNoise, 64, 25, 4096, 333},
        {24, ORDER_BGR, 250, 70, kPhotoLike, 0, 8, 65536, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << ContentName(c.content) << " "
                                        << c.width << "x" << c.height << " order " << c.order);
        Image image = MakeImage(c.width, c.height, c.bits, c.order, c.content);
        std::string extra;
        // Since 37 is odd, the 300-byte case runs through all 256 byte values, zero included. The
        // extra data must therefore be handled by its length and not as a terminated string.
        for (int i = 0; i < c.extra; ++i) extra.push_back(char(i * 37 + 1));
        std::vector<uint8_t> stream = Compress(image, extra, c.rows_per_call, c.output_size);
        // The header and the extra data are stored uncoded, which makes 28 bytes plus the extra
        // length the least a stream can take.
        ASSERT_GE(stream.size(), 28u + extra.size());
        Decoded back = Decompress(stream, c.width, c.height, c.bits, c.rows_per_call, c.input_size);
        ASSERT_EQ(back.start, STATUS_OK);
        EXPECT_EQ(back.rows, STATUS_OK);
        EXPECT_EQ(back.order, c.order);
        EXPECT_EQ(back.extra, extra);
        EXPECT_TRUE(back.pixels == image.pixels);
        // Flat images collapse to matches; smooth ones shrink.
        size_t coded = stream.size() - 28 - extra.size();
        // The bound is a fixed 20 bytes plus 2 percent: the flat 200x9 color image has 5400 bytes
        // and must code to fewer than 128.
        if (c.content == kFlat) {
            EXPECT_LT(coded, 20 + image.pixels.size() / 50);
        }
        // Noise is left out because it cannot be expected to shrink, and images under 1000 bytes
        // because the coder's start-up cost could outweigh the gain.
        if (c.content != kNoise && image.pixels.size() >= 1000) {
            EXPECT_LT(coded, image.pixels.size());
        }
    }
}

TEST(NolossRoundTrip, Photograph) {
    VELK_REQUIRE_SHARED("photos/slrindoor.jpg");
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    const std::string photo = velk_test::SharedDir() + "/photos/slrindoor.jpg";
    for (int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        const std::string pnm = dir.path() + "/photo.pnm";
        ASSERT_EQ(velk_test::RunCommand("djpeg -scale 1/8 " + std::string(bits == 8 ? "-grayscale " : "") +
                                        "-outfile '" + pnm + "' '" + photo + "'"),
                  0);
        PnmImage pnm_image;
        ASSERT_TRUE(velk_test::ReadPnm(pnm, &pnm_image));
        // The samples of a PNM file are packed, red first, with one sample per pixel in the
        // grayscale file, so they serve as the rows of an ORDER_RGB image without conversion.
        Image image{pnm_image.width, pnm_image.height, bits, ORDER_RGB, pnm_image.samples};
        std::vector<uint8_t> stream = Compress(image, "", 16, 8192);
        Decoded back = Decompress(stream, image.width, image.height, bits, 16, 8192);
        ASSERT_EQ(back.start, STATUS_OK);
        EXPECT_EQ(back.rows, STATUS_OK);
        EXPECT_TRUE(back.pixels == image.pixels);
        // A real picture has to save at least a tenth, with the 28 header bytes counted in.
        EXPECT_LT(stream.size(), image.pixels.size() * 9 / 10);
    }
}

// Streams whose bytes were worked out by hand from the coding rules.
TEST(NolossStream, WorkedStreams) {
    struct Case {
        const char *what;
        int width;
        std::vector<uint8_t> pixels, payload;
    };
    const Case cases[] = {
        // One pixel 0x80: shift 7, so the block codes Rice(4) Rice(7), order
        // 0 (all four sums are 1) as Rice(0), k = bit length of 1 = 1 as
        // unary(1), and the value 1 -> m = 2 as unary(1) then bit 0:
        // 0100 0111 100 01 01 0 = 47 8A. Both bytes are literals: 0x47 gets
        // [112567, 112824) of the first model's 510 counts and emits 11011
        // with three pending bits; 0x8A (slice 371 of 511) emits 1000 0111 00
        // with two pending; the end adds 0 111: DC 38 E0.
        {"1x1 gray 0x80", 1, {0x80}, {0xDC, 0x38, 0xE0}},
        // 64 zero bytes: stage one gives 42 4F FF FF FF FF FF FF FF F8 (see
        // BlockBits): literals 42 4F FF, a match of 6 at distance 1, then
        // the literal F8.
        {"64x1 gray zeros", 64, std::vector<uint8_t>(64, 0), {0xDE, 0xCA, 0x41, 0x4F, 0xA7, 0x90, 0xC0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected = Header(c.width, 1, 8);
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        // The stream is compared byte for byte, so a change in the coding that still round-trips
        // fails here. Decoding the expected bytes, and not the encoder's output, tests the decoder
        // independently.
        EXPECT_EQ(Compress({c.width, 1, 8, ORDER_RGB, c.pixels}, "", 1, 256), expected);
        Decoded back = Decompress(expected, c.width, 1, 8);
        EXPECT_EQ(back.rows, STATUS_OK);
        EXPECT_EQ(back.pixels, c.pixels);
    }
}

// Bits written as text, most significant first, completed with zeros.
std::vector<uint8_t> BitsToBytes(const std::string &bits) {
    // Rounds up to whole bytes. The 77 bits of the "64 zeros" case below become 10 bytes, the last
    // one ending in three zero bits.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

// The second stage's output for a compressed stream: the first stage's bits.
std::vector<uint8_t> StageOneBytes(const std::vector<uint8_t> &stream, size_t skip, size_t count) {
    Stream s{std::vector<uint8_t>(stream.begin() + skip, stream.end())};
    // The buffer is smaller than most streams, so the source has to refill while the decoder is in
    // the middle of a symbol.
    uint8_t buffer[7];
    velk::ByteSource source{buffer, sizeof buffer, 0, Feed, User(&s)};
    // The source is started before the decoder, because the decoder's own start already takes bits
    // from it.
    source.Start();
    velk::LzDecoder lz(&source);
    lz.Start();
    std::vector<uint8_t> out;
    // One step yields a literal of one byte or a whole match, so the buffer must hold the longest
    // match.
    uint8_t step[velk::kLookAhead];
    while (out.size() < count) {
        int n = lz.Next(step);
        // A step of 0 bytes means the decoder refused the data; without the break a damaged stream
        // would loop here forever.
        if (n == 0) break;
        out.insert(out.end(), step, step + n);
    }
    // The last match may run past count, and after a break there may be too few bytes. The minimum
    // trims the first case and keeps the second from being padded with zeros that could hide it.
    out.resize(std::min(out.size(), count));
    return out;
}

TEST(NolossStream, BlockBits) {
    struct Case {
        const char *what;
        std::vector<uint8_t> pixels;
        std::string bits;
    };
    const std::string ones63(63, '1'), ones64(64, '1');
    // Gives 130 values, which the coder splits into blocks of 64, 64 and 2. The final 2 and 4
    // share a zero low bit, which forces a new shift in the short last block.
    std::vector<uint8_t> ramp(128, 1);
    ramp.push_back(2);
    ramp.push_back(4);
    // Rice(n) is written as n / 4 zeros, a one and the low two bits of n: Rice(1) is 101, Rice(4)
    // is 0100, Rice(8) is 00100. Unary(n) is n zeros and a one. A value of 1 is coded as 2, so
    // with k 0 it becomes 001.
    const Case cases[] = {
        // New shift 8 as Rice(4) Rice(8), order 0 as Rice(0), k 0 as
        // unary(0), then the single bit 1 for every value.
        {"64 zeros", std::vector<uint8_t>(64, 0), "0100" "00100" "100" "1" + ones64},
        // Block 1: shift stays 0 (no code); order 1 wins (sums 64, 1, 2, 4)
        // with values 1, 0, 0, ...: Rice(1), k 0, then 001 and 63 ones.
        // Block 2: order 1 again, now all 0 as its carry is block 1's last
        // 1. Block 3, two bytes 2 and 4: new shift 1, values 1 and 2, order
        // 1 (0, 1) ties with orders 2 and 3 and wins as the lowest.
        {"three blocks", ramp,
         "101" "1" "001" + ones63 + "101" "1" + ones64 + "0100" "101" "101" "1" "1" "001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> expected = BitsToBytes(c.bits);
        // The only row runs right to left: store it reversed.
        const int width = int(c.pixels.size());
        std::vector<uint8_t> row(c.pixels.rbegin(), c.pixels.rend());
        std::vector<uint8_t> stream = Compress({width, 1, 8, ORDER_RGB, row}, "", 1, 64);
        // These images have no extra data, so the coded part starts right after the 28 header
        // bytes.
        EXPECT_EQ(StageOneBytes(stream, 28, expected.size()), expected);
    }
}

TEST(NolossStream, PixelOrderOfColorGroups) {
    // A 3x10 color image: groups of 8 and 2 rows, each sent plane by
    // plane; even rows (the first included) run right to left.
    const int width = 3, height = 10;
    Image image{width, height, 24, ORDER_RGB, {}};
    // Each byte names its own place: x * 4 + p is at most 10 and so stays below the row step of
    // 16. A byte in the wrong position therefore cannot be mistaken for the right one.
    auto byte_of = [](int y, int x, int p) { return uint8_t(y * 16 + x * 4 + p); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p) image.pixels.push_back(byte_of(y, x, p));
    std::vector<uint8_t> expected;
    // The first group starts with plane 0 of row 0 from the right, 8, 4, 0, then row 1 from the
    // left, 16, 20, 24. Plane 1 follows after all 8 rows, and rows 8 and 9 form the second group.
    for (int first : {0, 8})
        for (int p = 0; p < 3; ++p)
            for (int y = first; y < std::min(height, first + 8); ++y)
                for (int i = 0; i < width; ++i)
                    expected.push_back(byte_of(y, y % 2 == 0 ? width - 1 - i : i, p));

    std::vector<uint8_t> stream = Compress(image, "", 10, 4096);
    Stream s{std::vector<uint8_t>(stream.begin() + 28, stream.end())};
    uint8_t buffer[64];
    velk::ByteSource source{buffer, sizeof buffer, 0, Feed, User(&s)};
    source.Start();
    velk::LzDecoder lz(&source);
    lz.Start();
    // The decoder is told the total of 90 values so that it knows the last block is short: 64
    // values and then 26.
    velk::BlockDecoder blocks(&lz, expected.size());
    std::vector<uint8_t> order(expected.size());
    ASSERT_TRUE(blocks.Get(order.data(), order.size()));
    EXPECT_EQ(order, expected);
}

TEST(NolossStream, GrayRowsOfSeveralCalls) {
    // 7 rows at 3 per call: the third call takes one row and completes the
    // stream; nothing reaches the callback after that.
    Image image = MakeImage(20, 7, 8, ORDER_RGB, kPhotoLike);
    image.pixels.resize(image.pixels.size() + 2 * 20);  // the last call's buffer is 3 rows long
    Stream s;
    BitmapDesc d = Describe(20, 7, 8);
    uint8_t buffer[4096];
    // 60 bytes per call are 3 rows of 20 pixels, and the 4096-byte buffer is larger than the whole
    // stream. Output can therefore come only from completing the image, not from a full buffer.
    ASSERT_EQ(VELK_StartCompressData(&d, Collect, 60, sizeof buffer, buffer, 0, nullptr, User(&s)), STATUS_OK);
    EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_OK);
    EXPECT_EQ(VELK_CompressData(image.pixels.data() + 60), STATUS_OK);
    EXPECT_EQ(s.output_calls, 0);
    EXPECT_EQ(VELK_CompressData(image.pixels.data() + 120), STATUS_OK);
    EXPECT_EQ(s.output_calls, 1);
    const size_t complete = s.bytes.size();
    // A row call after the last row is accepted and ignored, so a caller that counts its calls
    // generously does no harm to the stream.
    EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_OK);
    EXPECT_EQ(s.output_calls, 1);
    VELK_EndCompressData();
    // Drops the two padding rows again, so that the comparison with the decoded 7 rows is exact.
    image.pixels.resize(20 * 7);
    Decoded back = Decompress(s.bytes, 20, 7, 8, 3);
    // Ending the run adds nothing either: the stream was already complete when the third call
    // returned.
    EXPECT_EQ(s.bytes.size(), complete);
    EXPECT_EQ(back.rows, STATUS_OK);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(NolossStream, OutputCallbackSeesEveryFullBuffer) {
    // A 28-byte header and 10 bytes of extra data through a 16-byte buffer:
    // two full buffers during the start; the rest arrives at the end.
    Stream s;
    BitmapDesc d = Describe(4, 2, 8);
    uint8_t buffer[16];
    ASSERT_EQ(VELK_StartCompressData(&d, Collect, 8, sizeof buffer, buffer, 10, "0123456789", User(&s)),
              STATUS_OK);
    // The start writes 28 + 10 = 38 bytes, which is two full buffers of 16 with 6 bytes left
    // waiting. Those go out together with the coded rows in the third call.
    EXPECT_EQ(s.output_calls, 2);
    EXPECT_EQ(s.bytes.size(), 32u);
    const uint8_t rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(VELK_CompressData(rows), STATUS_OK);
    VELK_EndCompressData();
    EXPECT_EQ(s.output_calls, 3);
    EXPECT_EQ(std::string(s.bytes.begin() + 28, s.bytes.begin() + 38), "0123456789");
    Decoded back = Decompress(s.bytes, 4, 2, 8, 2, 16);
    EXPECT_EQ(back.pixels, std::vector<uint8_t>(rows, rows + 8));
}

void GrayFixturePixels(std::vector<uint8_t> *px) {
    uint32_t seed = 12345;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 48; ++x) {
            // The generator advances for every pixel, also in the rows that do not use it. Moving
            // this line into the noisy branch would change all the following pixels and no longer
            // match the fixture.
            seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
            int base = (x * 5 + (y / 4) * 17) & 255;
            // Every third row is the plain base value; the others add 0 to 3, taken from bits 16
            // and 17 of the seed.
            px->push_back(uint8_t(y % 3 ? (base + ((seed >> 16) & 3)) & 255 : base));
        }
}

// Pushes three bytes per pixel in the order they are stored. The fixture's header states
// ORDER_BGR, which the decoder reports but does not use to swap these bytes.
void ColorFixturePixels(std::vector<uint8_t> *px) {
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            for (int v : {(x * 6) & 255, (y * 20 + (x / 8) * 3) & 255, ((x ^ y) * 9) & 255})
                px->push_back(uint8_t(v));
}

TEST(NolossStream, DecodesAnotherEncodersStreams) {
    using namespace noloss_fixtures;
    struct Case {
        std::vector<uint8_t> stream;
        int width, height, bits, order;
        const char *extra;
        void (*pixels)(std::vector<uint8_t> *);
    };
    const Case cases[] = {
        {{std::begin(kGray48x20), std::end(kGray48x20)}, 48, 20, 8, ORDER_RGB, "", GrayFixturePixels},
        {{std::begin(kColor40x12), std::end(kColor40x12)}, 40, 12, 24, ORDER_BGR, "fixture", ColorFixturePixels},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> expected;
        c.pixels(&expected);
        // Four rows per call and a 50-byte input buffer have nothing to do with how the streams
        // were made, so the decoder must not depend on the encoder's buffering.
        Decoded back = Decompress(c.stream, c.width, c.height, c.bits, 4, 50);
        ASSERT_EQ(back.start, STATUS_OK);
        EXPECT_EQ(back.rows, STATUS_OK);
        EXPECT_EQ(back.order, c.order);
        EXPECT_EQ(back.extra, c.extra);
        EXPECT_EQ(back.pixels, expected);
    }
}

TEST(NolossStream, ArithmeticCoderRoundTrips) {
    // Symbol streams that drive the models through many halvings, long
    // runs of one symbol (intervals that stay narrow and pending bits
    // that pile up) and half-probability bits between them.
    struct Case {
        const char *what;
        int symbols;
        int (*next)(std::mt19937 &);
    };
    // 510 and 14 symbols are two alphabet sizes for the model. The geometric case sets bit 13
    // before counting trailing zeros, so its symbols stay within 0 to 13.
    const Case cases[] = {
        {"uniform bytes", 510, [](std::mt19937 &r) { return int(r() % 510); }},
        {"one symbol almost always", 510, [](std::mt19937 &r) { return r() % 5000 ? 7 : int(r() % 510); }},
        {"geometric", 14, [](std::mt19937 &r) { return std::min(13, std::countr_zero(uint32_t(r() | 0x2000))); }},
        {"two symbols", 14, [](std::mt19937 &r) { return int(r() % 2) * 13; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(99);
        std::vector<int> symbols, halves;
        for (int i = 0; i < 120000; ++i) {
            symbols.push_back(c.next(rng));
            // A half bit is drawn for every symbol, but only those at every fourth position are
            // coded. The decoding loop uses the same index rule, and both must stay alike.
            halves.push_back(int(rng() % 3 == 0));
        }
        Stream coded;
        uint8_t out[100];
        velk::ByteSink sink{out, sizeof out, 0, Collect, User(&coded)};
        velk::ArithEncoder encoder(&sink);
        auto model = std::make_unique<velk::FrequencyModel>();
        model->Reset(c.symbols);
        for (size_t i = 0; i < symbols.size(); ++i) {
            encoder.Encode(model.get(), symbols[i]);
            if (i % 4 == 0) encoder.EncodeHalf(halves[i]);
        }
        // Finish pushes the coder's last pending bits into the sink and Flush passes the partly
        // filled buffer to the callback. In the other order the last bytes would stay in the
        // buffer.
        encoder.Finish();
        sink.Flush();

        uint8_t in[33];
        velk::ByteSource source{in, sizeof in, 0, Feed, User(&coded)};
        source.Start();
        velk::ArithDecoder decoder(&source);
        decoder.Start();
        // The model adapts with each symbol, so the decoder has to begin with the same counts as
        // the encoder did. Without the reset it would start from the encoder's final state and go
        // astray at once.
        model->Reset(c.symbols);
        // After one wrong symbol most of the following ones are wrong too, so mismatches are
        // counted and reported once and not per symbol.
        size_t wrong = 0;
        for (size_t i = 0; i < symbols.size(); ++i) {
            wrong += decoder.Decode(model.get()) != symbols[i];
            if (i % 4 == 0) wrong += decoder.DecodeHalf() != halves[i];
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A header followed by a payload whose first-stage bits are given as text.
std::vector<uint8_t> StreamWithBits(int width, int height, int bits, const std::string &stageOne) {
    std::vector<uint8_t> stream = Header(width, height, bits);
    Stream s;
    uint8_t buffer[64];
    velk::ByteSink sink{buffer, sizeof buffer, 0, Collect, User(&s)};
    // Writes every byte as a literal, without the block coder or a match search. The second stage
    // is thus valid and whatever is wrong lies in the first-stage bits under test.
    velk::LzSymbolEncoder symbols(&sink);
    for (uint8_t byte : BitsToBytes(stageOne)) symbols.Literal(byte);
    symbols.Finish();
    sink.Flush();
    stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
    return stream;
}

TEST(NolossDamage, HeadersAreChecked) {
    const Image image = MakeImage(6, 4, 24, ORDER_BGR, kGradient);
    const std::vector<uint8_t> good = Compress(image, "abcdef", 1, 64);
    // Overwrites one header field, lowest byte first, in a copy of the good stream: offset 12 is
    // the depth, 16 the extra length, 24 the Order.
    auto patched = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> s = good;
        for (int i = 0; i < 4; ++i) s[offset + i] = uint8_t(value >> (8 * i));
        return s;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
        int width, height, bits, capacity;
        StatusCode expected;
    };
    // Wrong or mismatched headers give STATUS_READ_FAILED, while too little room for valid extra
    // data is the caller's STATUS_BAD_PARAMETER. Capacities 5 and 6 for the 6 bytes "abcdef" fix
    // that limit. The patched magic changes just its last letter.
    const Case cases[] = {
        {"magic", patched(0, 0x504E4B56), 6, 4, 24, 16, STATUS_READ_FAILED},
        {"target width", good, 7, 4, 24, 16, STATUS_READ_FAILED},
        {"target height", good, 6, 5, 24, 16, STATUS_READ_FAILED},
        {"target depth", good, 18, 4, 8, 16, STATUS_READ_FAILED},
        {"stored depth 16", patched(12, 16), 6, 4, 24, 16, STATUS_READ_FAILED},
        {"stored Order 2", patched(24, 2), 6, 4, 24, 16, STATUS_READ_FAILED},
        {"stored Order -1", patched(24, 0xFFFFFFFF), 6, 4, 24, 16, STATUS_READ_FAILED},
        {"extra length past int32", patched(16, 0x80000000), 6, 4, 24, 16, STATUS_READ_FAILED},
        {"extra length over capacity", good, 6, 4, 24, 5, STATUS_BAD_PARAMETER},
        {"empty stream", {}, 6, 4, 24, 16, STATUS_READ_FAILED},
        {"cut header", {good.begin(), good.begin() + 10}, 6, 4, 24, 16, STATUS_READ_FAILED},
        {"exact capacity", good, 6, 4, 24, 6, STATUS_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With a 9-byte input buffer the header arrives over several refills, so its checks cannot
        // rely on having it in one piece.
        Decoded back = Decompress(c.stream, c.width, c.height, c.bits, 1, 9, c.capacity);
        EXPECT_EQ(back.start, c.expected);
        if (c.expected == STATUS_OK) {
            EXPECT_EQ(back.pixels, image.pixels);
            EXPECT_EQ(back.extra, "abcdef");
        }
        // A failed start leaves nothing open.
        Stream s;
        uint8_t buffer[4];
        BitmapDesc d = Describe(6, 4, 24);
        // Holds after the successful case as well, because Decompress has ended that run. The
        // start that follows would answer STATUS_CODER_BUSY if a failed start had left the coder
        // open.
        EXPECT_EQ(VELK_DecompressData(buffer), STATUS_CODER_NOT_RUNNING);
        EXPECT_EQ(VELK_StartCompressData(&d, Collect, 18, 4, buffer, 0, nullptr, User(&s)), STATUS_OK);
        VELK_EndCompressData();
    }
}

TEST(NolossDamage, TooLongExtraDataReportsItsLength) {
    std::vector<uint8_t> stream = Compress(MakeImage(2, 2, 8, ORDER_RGB, kNoise), std::string(40, 'x'), 1, 64);
    Stream s{stream};
    BitmapDesc d = Describe(2, 2, 8);
    uint8_t buffer[32];
    char extra[8] = "unused";
    int32_t length = 7;
    EXPECT_EQ(VELK_StartDecompressData(&d, Feed, sizeof buffer, buffer, 2, &length, extra, User(&s)),
              STATUS_BAD_PARAMETER);
    // The needed length is reported while the caller's buffer stays untouched, so a caller can
    // make room for 40 bytes and start again from the beginning of the stream.
    EXPECT_EQ(length, 40);
    EXPECT_STREQ(extra, "unused");
    // A null length pointer means no room at all.
    s.read = 0;
    EXPECT_EQ(VELK_StartDecompressData(&d, Feed, sizeof buffer, buffer, 2, nullptr, nullptr, User(&s)),
              STATUS_BAD_PARAMETER);
}

TEST(NolossDamage, CodedDataIsChecked) {
    // Stage-one bit strings for one 1x1 gray block.
    struct Case {
        const char *what;
        std::string bits;
        StatusCode expected;
    };
    // In the first case 100 is order 0, 01 is k 1, and 010 is the value: quotient 1 and low bit 0
    // make 2, which stands for 1. First codes 0 to 3 name the order and 4 announces a shift, so 5
    // and 8 have no meaning. In the k 8 case a quotient of 1 already gives 256.
    const Case cases[] = {
        {"valid: order 0, k 1, value 1", "100" "01" "010", STATUS_OK},
        {"valid: new shift 8, order 0, k 0, value 0", "0100" "00100" "100" "1" "1", STATUS_OK},
        {"first code 5", "0101", STATUS_FORMAT_NOT_RECOGNISED},
        {"first code 8", "00100", STATUS_FORMAT_NOT_RECOGNISED},
        {"shift 9", "0100" "00101", STATUS_FORMAT_NOT_RECOGNISED},
        {"shift marker twice", "0100" "100" "0100", STATUS_FORMAT_NOT_RECOGNISED},
        {"k of 9", "100" "0000000001", STATUS_FORMAT_NOT_RECOGNISED},
        {"value past 255 with k 0", "100" "1" + std::string(256, '0') + "1", STATUS_FORMAT_NOT_RECOGNISED},
        {"value past 255 with k 8", "100" "000000001" "01" "00000000", STATUS_FORMAT_NOT_RECOGNISED},
        {"only zero bits", std::string(400, '0'), STATUS_FORMAT_NOT_RECOGNISED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded back = Decompress(StreamWithBits(1, 1, 8, c.bits), 1, 1, 8);
        // The header of every case is valid, so the start succeeds and the damage can only appear
        // in the row call.
        ASSERT_EQ(back.start, STATUS_OK);
        EXPECT_EQ(back.rows, c.expected);
    }
    EXPECT_EQ(Decompress(StreamWithBits(1, 1, 8, "100" "01" "010"), 1, 1, 8).pixels,
              std::vector<uint8_t>{1});
}

TEST(NolossDamage, MatchDistanceOutsideTheRing) {
    // Distance 8192 fits the 13 bits the second model allows but lies
    // outside the ring's 8191 earlier bytes: the step decoder refuses it,
    // and the row call reports damage from then on.
    Stream coded;
    uint8_t buffer[64];
    velk::ByteSink sink{buffer, sizeof buffer, 0, Collect, User(&coded)};
    velk::LzSymbolEncoder symbols(&sink);
    symbols.Literal(0x80);
    // The largest distance allowed. Only one byte has been written so far, so this reaches into
    // the ring's initial contents and still counts as a valid match of 8 bytes.
    symbols.Match(8, 8191);
    symbols.Match(8, 8192);
    symbols.Finish();
    sink.Flush();

    Stream in{coded.bytes};
    uint8_t input[5];
    velk::ByteSource source{input, sizeof input, 0, Feed, User(&in)};
    source.Start();
    velk::LzDecoder lz(&source);
    lz.Start();
    uint8_t step[velk::kLookAhead];
    EXPECT_EQ(lz.Next(step), 1);
    EXPECT_EQ(step[0], 0x80);
    EXPECT_EQ(lz.Next(step), 8);
    EXPECT_EQ(lz.Next(step), 0);

    // The same symbols are now put behind a valid 8x2 gray header, to see the refusal through the
    // public calls and not just in the step decoder.
    std::vector<uint8_t> stream = Header(8, 2, 8);
    stream.insert(stream.end(), coded.bytes.begin(), coded.bytes.end());
    in = {stream};
    BitmapDesc d = Describe(8, 2, 8);
    uint8_t rows[16];
    int32_t length = 0;
    ASSERT_EQ(VELK_StartDecompressData(&d, Feed, sizeof input, input, 8, &length, nullptr, User(&in)),
              STATUS_OK);
    EXPECT_EQ(VELK_DecompressData(rows), STATUS_FORMAT_NOT_RECOGNISED);
    // The second call must fail as well: once damage is found the run does not pick up again at
    // the next row, and it still has to be ended by the caller.
    EXPECT_EQ(VELK_DecompressData(rows), STATUS_FORMAT_NOT_RECOGNISED);
    VELK_EndDecompressData();
}

TEST(NolossDamage, CutAndFlippedStreamsEndCleanly) {
    const Image image = MakeImage(90, 30, 24, ORDER_RGB, kPhotoLike);
    const std::vector<uint8_t> good = Compress(image, "", 6, 4096);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<uint8_t> bad = good;
        // Odd trials cut the stream, even ones flip one bit. Both leave the first 28 bytes alone,
        // so the start succeeds and the coded data is what gets tested.
        if (trial % 2) bad.resize(28 + rng() % (good.size() - 28));
        else bad[28 + rng() % (good.size() - 28)] ^= uint8_t(1 << (rng() % 8));
        Decoded back = Decompress(bad, 90, 30, 24, 6, 256);
        ASSERT_EQ(back.start, STATUS_OK);
        // A flipped bit can still form valid codes that decode to other pixels, so either status
        // is right and the pixels are not compared. What counts is that the calls return and the
        // next trial can start.
        EXPECT_TRUE(back.rows == STATUS_OK || back.rows == STATUS_FORMAT_NOT_RECOGNISED);
    }
}

TEST(NolossCalls, StartArgumentsAreChecked) {
    uint8_t buffer[64];
    Stream s;
    auto start = [&](BitmapDesc d, int bytesPerCall, int size, uint8_t *out, int extraLength,
                     const void *extra, DataOutputCallback cb = Collect) {
        StatusCode status = VELK_StartCompressData(&d, cb, bytesPerCall, size, out, extraLength, extra, User(&s));
        // Ends the run whatever the start answered. A successful case would otherwise make all
        // later ones fail with STATUS_CODER_BUSY; after a refused start the call has no effect.
        VELK_EndCompressData();
        return status;
    };
    BitmapDesc color_palette = Describe(4, 4, 8);
    color_palette.Flags &= ~GRAY_PALETTE;
    // The size is cleared after Describe, which itself expects VELK_InitBitmap to succeed and so
    // needs a valid size first.
    BitmapDesc zero_width = Describe(4, 4, 8);
    zero_width.Width = 0;
    BitmapDesc zero_height = Describe(4, 4, 24);
    zero_height.Height = 0;
    BitmapDesc bad_order = Describe(4, 4, 24, 3);
    struct Case {
        const char *what;
        StatusCode got, expected;
    };
    // The starts run here, in the order of the rows, while the table is being built; the loop
    // below just compares. A color row is 12 bytes, so 13 bytes per call is refused as no whole
    // number of rows.
    const Case cases[] = {
        {"gray", start(Describe(4, 4, 8), 8, 64, buffer, 0, nullptr), STATUS_OK},
        {"8 bits without a gray palette", start(color_palette, 8, 64, buffer, 0, nullptr), STATUS_BAD_DEPTH},
        {"16 bits", start(Describe(4, 4, 16), 8, 64, buffer, 0, nullptr), STATUS_BAD_DEPTH},
        {"32 bits", start(Describe(4, 4, 32), 16, 64, buffer, 0, nullptr), STATUS_BAD_DEPTH},
        {"bytes per call off the row size", start(Describe(4, 4, 24), 13, 64, buffer, 0, nullptr),
         STATUS_BAD_PARAMETER},
        {"no bytes per call", start(Describe(4, 4, 24), 0, 64, buffer, 0, nullptr), STATUS_BAD_PARAMETER},
        {"negative bytes per call", start(Describe(4, 4, 24), -12, 64, buffer, 0, nullptr),
         STATUS_BAD_PARAMETER},
        {"zero width", start(zero_width, 8, 64, buffer, 0, nullptr), STATUS_EMPTY_SIZE},
        {"zero height", start(zero_height, 12, 64, buffer, 0, nullptr), STATUS_EMPTY_SIZE},
        {"Order 3", start(bad_order, 12, 64, buffer, 0, nullptr), STATUS_BAD_PARAMETER},
        {"null output buffer", start(Describe(4, 4, 8), 8, 64, nullptr, 0, nullptr), STATUS_OUT_OF_MEMORY},
        {"null callback", start(Describe(4, 4, 8), 8, 64, buffer, 0, nullptr, nullptr), STATUS_OUT_OF_MEMORY},
        {"empty output buffer", start(Describe(4, 4, 8), 8, 0, buffer, 0, nullptr), STATUS_BAD_PARAMETER},
        {"extra data missing", start(Describe(4, 4, 8), 8, 64, buffer, 3, nullptr), STATUS_OUT_OF_MEMORY},
        {"negative extra length", start(Describe(4, 4, 8), 8, 64, buffer, -1, "x"), STATUS_BAD_PARAMETER},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(VELK_StartCompressData(nullptr, Collect, 8, 64, buffer, 0, nullptr, 0),
              STATUS_BITMAP_NOT_ALLOCATED);

    BitmapDesc target = Describe(4, 4, 16);
    int32_t capacity = 0;
    EXPECT_EQ(VELK_StartDecompressData(&target, Feed, 64, buffer, 8, &capacity, nullptr, User(&s)),
              STATUS_BAD_DEPTH);
    // The same descriptor at 8 bits has rows of 4 bytes, so the 6 bytes per call below are a row
    // and a half and must be refused.
    target = Describe(4, 4, 8);
    EXPECT_EQ(VELK_StartDecompressData(&target, Feed, 64, buffer, 6, &capacity, nullptr, User(&s)),
              STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_StartDecompressData(&target, Feed, 0, buffer, 8, &capacity, nullptr, User(&s)),
              STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_StartDecompressData(&target, nullptr, 64, buffer, 8, &capacity, nullptr, User(&s)),
              STATUS_OUT_OF_MEMORY);
    // Room for 4 bytes is claimed but no buffer is given. The null pointer was acceptable above
    // only together with a capacity of 0.
    capacity = 4;
    EXPECT_EQ(VELK_StartDecompressData(&target, Feed, 64, buffer, 8, &capacity, nullptr, User(&s)),
              STATUS_OUT_OF_MEMORY);
    capacity = -1;
    EXPECT_EQ(VELK_StartDecompressData(&target, Feed, 64, buffer, 8, &capacity, buffer, User(&s)),
              STATUS_BAD_PARAMETER);
}

TEST(NolossCalls, OneRunAtATime) {
    const Image image = MakeImage(16, 9, 24, ORDER_RGB, kPhotoLike);
    // The refused starts get their own Stream and buffer, so that anything they wrote would show
    // up in other and not be lost among the bytes of the open run.
    Stream s, other;
    BitmapDesc d = Describe(16, 9, 24);
    uint8_t buffer[100], spare[100];
    int32_t capacity = 0;
    EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_CODER_NOT_RUNNING);
    ASSERT_EQ(VELK_StartCompressData(&d, Collect, 48, sizeof buffer, buffer, 0, nullptr, User(&s)), STATUS_OK);
    // A second start of either kind is refused and the open run goes on.
    EXPECT_EQ(VELK_StartCompressData(&d, Collect, 48, sizeof spare, spare, 0, nullptr, User(&other)),
              STATUS_CODER_BUSY);
    EXPECT_EQ(VELK_StartDecompressData(&d, Feed, sizeof spare, spare, 48, &capacity, nullptr, User(&other)),
              STATUS_CODER_BUSY);
    EXPECT_EQ(VELK_DecompressData(spare), STATUS_CODER_NOT_RUNNING);
    VELK_EndDecompressData();  // not the open kind: no effect
    // A null row pointer is refused without using up a row or closing the run: all 9 rows are
    // still accepted afterwards and decode correctly.
    EXPECT_EQ(VELK_CompressData(nullptr), STATUS_OUT_OF_MEMORY);
    for (int y = 0; y < 9; ++y) EXPECT_EQ(VELK_CompressData(image.pixels.data() + y * 48), STATUS_OK);
    VELK_EndCompressData();
    EXPECT_TRUE(other.bytes.empty());
    EXPECT_EQ(Decompress(s.bytes, 16, 9, 24).pixels, image.pixels);
}

// Callbacks that call back into the interface while a run is inside a call.
struct Reentry {
    // The state is static because the callbacks ignore their user argument; the runs that use them
    // pass 0 there. The test must reset it before each run.
    static inline Stream stream;
    static inline StatusCode nested_start = 0, nested_rows = 0;
    static inline bool end_inside = false;
    static int Output(uint8_t *buffer, int32_t count, intptr_t) {
        // The bytes are saved before the nested calls, so the stream can be decoded afterwards and
        // any disturbance by those calls would show in the pixels.
        Collect(buffer, count, User(&stream));
        BitmapDesc d = Describe(2, 2, 8);
        uint8_t scratch[8];
        nested_start = VELK_StartCompressData(&d, Collect, 2, 8, scratch, 0, nullptr, User(&stream));
        nested_rows = VELK_CompressData(scratch);
        // Asks for the end while the coder is still inside the call that invoked this callback.
        // The request has to wait until that call returns.
        if (end_inside) VELK_EndCompressData();
        return 1;
    }
    static int Input(uint8_t *buffer, int32_t size, intptr_t) {
        Feed(buffer, size, User(&stream));
        uint8_t scratch[8];
        nested_rows = VELK_DecompressData(scratch);
        if (end_inside) VELK_EndDecompressData();
        return 1;
    }
};

TEST(NolossCalls, CallbacksCannotDisturbTheRunningCall) {
    const Image image = MakeImage(40, 12, 24, ORDER_RGB, kPhotoLike);
    for (bool end_inside : {false, true}) {
        SCOPED_TRACE(end_inside);
        Reentry::stream = {};
        Reentry::end_inside = end_inside;
        BitmapDesc d = Describe(40, 12, 24);
        uint8_t buffer[16];  // the header fills it once during the start
        // 120 * 12 bytes make one call carry the whole picture: 40 pixels at 24 bits are 120 bytes
        // per row, and there are 12 rows.
        ASSERT_EQ(VELK_StartCompressData(&d, Reentry::Output, 120 * 12, sizeof buffer, buffer, 0, nullptr, 0),
                  STATUS_OK);
        if (end_inside) {
            // The end asked for inside the header's callback took effect
            // once the start had returned.
            EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_CODER_NOT_RUNNING);
            // The run was ended before a row was taken, so there is no complete stream to decode
            // in this round.
            continue;
        }
        EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_OK);
        EXPECT_EQ(Reentry::nested_start, STATUS_CODER_BUSY);
        EXPECT_EQ(Reentry::nested_rows, STATUS_CODER_BUSY);
        VELK_EndCompressData();
        // Copied before the shared stream is replaced, since the same object then serves as the
        // input of the decoding run.
        const std::vector<uint8_t> coded = Reentry::stream.bytes;
        EXPECT_EQ(Decompress(coded, 40, 12, 24).pixels, image.pixels);

        Reentry::stream = {coded};
        uint8_t input[16];
        int32_t capacity = 0;
        std::vector<uint8_t> rows(image.pixels.size());
        ASSERT_EQ(VELK_StartDecompressData(&d, Reentry::Input, sizeof input, input, 120 * 12, &capacity,
                                           nullptr, 0),
                  STATUS_OK);
        EXPECT_EQ(VELK_DecompressData(rows.data()), STATUS_OK);
        EXPECT_EQ(Reentry::nested_rows, STATUS_CODER_BUSY);
        EXPECT_EQ(rows, image.pixels);
        VELK_EndDecompressData();
    }
    // An end asked for inside a row call's callback: the call finishes
    // its rows, then the run is gone.
    Reentry::stream = {};
    // Switched on only after the start has returned, so the end is requested from within the row
    // call. The header does not fill the 4096-byte buffer, so the start makes no callback here.
    Reentry::end_inside = false;
    BitmapDesc d = Describe(40, 12, 24);
    uint8_t buffer[4096];
    ASSERT_EQ(VELK_StartCompressData(&d, Reentry::Output, 120 * 12, sizeof buffer, buffer, 0, nullptr, 0),
              STATUS_OK);
    Reentry::end_inside = true;
    EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_OK);
    EXPECT_EQ(VELK_CompressData(image.pixels.data()), STATUS_CODER_NOT_RUNNING);
    // The stream decodes in full, which shows that the early end did not cut off the bytes of the
    // call it was made in.
    EXPECT_EQ(Decompress(Reentry::stream.bytes, 40, 12, 24).pixels, image.pixels);
}

}  // namespace
