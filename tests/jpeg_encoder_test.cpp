// The encoder engine on row buffers: its JFIF output decoded by an
// independent decoder, compared with an independent encoder given the
// same tables, and its state and error rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmp/jpeg_headers.h"
#include "jpeg/coder_state.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_kernels.h"
#include "jpeg/jpeg_tables.h"
#include "test_util.h"

namespace {

using namespace velk;
using velk_test::PnmImage;

// Collects the output in memory through buffers of a chosen size.
struct MemorySink {
    // The sink keeps two stores: bytes grows into the whole stream as a file would hold it, while
    // buffer is lent to the encoder to fill, and so must keep its size and place until the encoder
    // has finished.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer;
    int calls = 0;
    int failAtCall = -1;  // answer failAnswer on this call
    StatusCode failAnswer = 0;
    std::vector<std::pair<int32_t, uint32_t>> patches;

    // A negative position means the block is the next part of the stream and is appended. Any
    // other position means bytes already delivered are to be replaced there, and then next and
    // nextSize are left as they were.
    static StatusCode Block(void *ctx, uint8_t *block, int32_t position, int32_t length,
                            uint8_t **next, int32_t *nextSize) {
        auto *s = static_cast<MemorySink *>(ctx);
        // The count starts at 0 and goes up even on the refused call, so failAtCall 0 refuses the
        // first block, 5 the sixth, and the default of -1 matches none.
        if (s->calls++ == s->failAtCall) return s->failAnswer;
        if (position >= 0) {
            uint32_t v;
            std::memcpy(&v, block, 4);
            s->patches.push_back({position, v});
            // A rewrite may only touch bytes that were appended before. The sum is formed in
            // size_t so that it can't overflow 32-bit arithmetic.
            if (size_t(position) + size_t(length) > s->bytes.size()) return STATUS_WRITE_FAILED;
            std::memcpy(&s->bytes[size_t(position)], block, size_t(length));
            return 1;
        }
        // Copying the block out first is what allows the same buffer to be lent again straight
        // away.
        s->bytes.insert(s->bytes.end(), block, block + length);
        *next = s->buffer.data();
        *nextSize = int32_t(s->buffer.size());
        return 1;
    }
    explicit MemorySink(size_t size) : buffer(size) {}
};

// A picture with smooth ramps, sharp edges and some noise, so that every
// kind of coefficient occurs. Channels in red, green, blue order.
PnmImage TestPicture(int w, int h, int channels) {
    PnmImage img{w, h, channels, std::vector<uint8_t>(size_t(w) * h * channels)};
    // The fixed seed makes the picture the same on every run, so an encoding made twice from it
    // can be compared byte for byte.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // In a picture 37 wide, x = 18 and y = 2 give 18 * 255 / 36 = 127, then 127 + 2 *
                // 7 * 3 = 169 for channel 0, and 127 * 3 + 2 * 7 = 395, which wraps to 139, for
                // channel 2. The wrap makes the sharp edges, and the inner condition keeps a width
                // of 1 from dividing by zero.
                int v = (x * 255 / (w > 1 ? w - 1 : 1) * (c + 1) + y * 7 * (3 - c)) % 256;
                // Cells of 5 by 3 pixels are inverted along every fourth diagonal: with y = 2, x =
                // 18 gives 3 + 0 and stays, x = 20 gives 4 + 0 and is inverted.
                if ((x / 5 + y / 3) % 4 == 0) v = 255 - v;
                // The top three bits of the seed are 0 to 7, so the noise is -4 to 3 and the sum
                // can leave the byte range at both ends, hence the clamp below.
                v += int(seed >> 29) - 4;
                img.samples[(size_t(y) * w + x) * channels + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

// Rows in the layout the encoder takes: gray, or blue-green-red (or the
// given order) with 3 or 4 bytes per pixel, or 5-5-5.
std::vector<std::vector<uint8_t>> SupplyRows(const PnmImage &img, int bytesPerPixel, int order) {
    std::vector<std::vector<uint8_t>> rows(size_t(img.height));
    for (int y = 0; y < img.height; ++y) {
        auto &row = rows[size_t(y)];
        // With four bytes per pixel the last one is not written below and keeps 0xEE, so an
        // encoder that took it for a color would give a visibly different picture.
        row.assign(size_t(img.width) * bytesPerPixel, 0xEE);
        for (int x = 0; x < img.width; ++x) {
            // One byte per pixel takes the first sample alone, so it suits a one-channel picture;
            // the other layouts read three samples and need a picture with three channels.
            const uint8_t *p = &img.samples[(size_t(y) * img.width + x) * img.channels];
            uint8_t *q = &row[size_t(x) * bytesPerPixel];
            if (bytesPerPixel == 1) {
                q[0] = p[0];
            } else if (bytesPerPixel == 2) {
                // Red goes to bits 10 to 14, green to 5 to 9 and blue to 0 to 4, low byte first,
                // whatever the order argument says. Red 255, green 128, blue 8 become 31, 16 and
                // 1, together 0x7E01, stored as 01 7E.
                unsigned v = unsigned(p[2] >> 3) | unsigned(p[1] >> 3) << 5 | unsigned(p[0] >> 3) << 10;
                q[0] = uint8_t(v);
                q[1] = uint8_t(v >> 8);
            } else {
                q[0] = order == ORDER_RGB ? p[0] : p[2];
                q[1] = p[1];
                q[2] = order == ORDER_RGB ? p[2] : p[0];
            }
        }
    }
    return rows;
}

// What the coded data is wrapped in.
enum class Wrap { kBare, kJfif, kTiff };

struct EncodeSetup {
    int h = 2, v = 1;
    int scale = 50;
    int bytes_per_pixel = 3;
    int order = ORDER_BGR;
    Wrap wrap = Wrap::kJfif;
    size_t bufferSize = 97;  // small and odd: flushes land everywhere
    int rows_per_call = 8;
};

// Runs one whole encoding and returns 1 or the first failure. The width is passed apart from the
// rows because a row's byte count also depends on the layout. After a refused start there is
// nothing to finish; from then on FinishEncoder is reached on every path, so that a failed
// encoding doesn't leave the coder busy for the next one.
StatusCode Encode(const std::vector<std::vector<uint8_t>> &rows, int width, const EncodeSetup &s,
                  MemorySink *sink) {
    CodecParams p = kDefaultCodecParams;
    p.width = uint16_t(width);
    p.height = uint16_t(rows.size());
    p.H[0] = uint16_t(s.h);
    p.V[0] = uint16_t(s.v);
    std::memcpy(p.row_layout, RowLayoutForDepth(s.bytes_per_pixel * 8), sizeof p.row_layout);
    p.quant_scale = uint16_t(s.scale);
    p.x_density = 72;
    p.y_density = 96;
    p.output_block = MemorySink::Block;
    p.block_context = sink;
    EncoderExtras extras;
    extras.order = s.order;
    extras.top_row_first = true;
    JfifContainer jfif;
    TiffJpegContainer tiff;
    // Both containers are locals of this function, so the one chosen stays alive until
    // FinishEncoder has returned. The cast gives the conditional a common base type, since
    // pointers to two sibling classes don't convert to each other.
    extras.container = s.wrap == Wrap::kJfif   ? static_cast<EncoderContainer *>(&jfif)
                       : s.wrap == Wrap::kTiff ? &tiff
                                               : nullptr;
    StatusCode st = InitEncoder(p, extras);
    if (st != 1) return st;
    std::vector<const uint8_t *> ptrs;
    for (auto &r : rows) ptrs.push_back(r.data());
    for (size_t y = 0; y < ptrs.size() && st == 1; y += size_t(s.rows_per_call)) {
        // The last call takes what is left: 37 rows in groups of 8 make four full calls and one of
        // 5.
        int n = int(std::min(ptrs.size() - y, size_t(s.rows_per_call)));
        st = EncodeRows(ptrs.data() + y, n);
    }
    // -999 is this helper's own answer for rows that were all accepted without the encoder
    // counting the image as complete. It has to be asked before FinishEncoder ends the run.
    if (st == 1 && !EncoderComplete()) st = -999;
    StatusCode f = FinishEncoder();
    return st == 1 ? f : st;
}

// Decodes with djpeg; false when it fails.
bool Djpeg(const std::string &dir, const std::vector<uint8_t> &jpeg, PnmImage *out) {
    // The names are the same on each call, so a later decoding in the same directory overwrites
    // the earlier one; the pixels are therefore read into memory before returning.
    std::string in = dir + "/d.jpg", pnm = dir + "/d.pnm";
    if (!velk_test::WriteFile(in, jpeg)) return false;
    if (velk_test::RunCommand("djpeg -dct float -nosmooth -pnm -outfile " + pnm + " " + in +
                              " 2>" + dir + "/djpeg.err") != 0)
        return false;
    return velk_test::ReadPnm(pnm, out);
}

// Encodes with cjpeg using exactly our quantization tables.
bool Cjpeg(const std::string &dir, const PnmImage &img, const EncodeSetup &s, PnmImage *decoded) {
    std::string src = dir + "/c.pnm", tables = dir + "/q.txt", out = dir + "/c.jpg";
    if (!velk_test::WritePnm(src, img)) return false;
    std::ofstream q(tables);
    for (TableClass cls : {TABLE_LUMINANCE, TABLE_CHROMINANCE}) {
        uint8_t zz[64], natural[64];
        if (BuildQuantTable(cls, s.scale, zz) != 1) return false;
        // BuildQuantTable gives zigzag order while cjpeg reads its table file row by row. Entry 2
        // of the zigzag, for example, belongs to the first column of the second row, which is
        // natural index 8.
        for (int i = 0; i < 64; ++i) natural[kZigzagToNatural[i]] = zz[i];
        // Without the cast a uint8_t would be written as a character instead of a number.
        for (int i = 0; i < 64; ++i) q << int(natural[i]) << (i % 8 == 7 ? "\n" : " ");
    }
    // The text has to be out of the stream's buffer before cjpeg opens the file.
    q.close();
    // Only the first component gets the tested factors; both chrominance components stay at 1x1.
    // The slots 0,1,1 in the command give them the second table in the file.
    std::string opts = img.channels == 1 ? " -grayscale" : " -sample " + std::to_string(s.h) + "x" +
                                                               std::to_string(s.v) + ",1x1,1x1";
    if (velk_test::RunCommand("cjpeg -dct float -baseline -qtables " + tables + " -qslots 0,1,1" +
                              opts + " -outfile " + out + " " + src) != 0)
        return false;
    return Djpeg(dir, velk_test::ReadFile(out), decoded);
}

struct Difference {
    double mean = 0;
    int max = 0;
};
Difference Compare(const PnmImage &a, const PnmImage &b) {
    Difference d;
    // Pictures of different sizes, or empty ones, count as hugely different, so a decoding that
    // gave nothing can't pass a limit on the difference.
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return {1e9, 999};
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        int diff = std::abs(int(a.samples[i]) - int(b.samples[i]));
        sum += diff;
        d.max = std::max(d.max, diff);
    }
    d.mean = sum / double(a.samples.size());
    return d;
}

// Our files decoded by djpeg match what cjpeg writes with the same tables
// and sampling: the same float DCT, color conversion and downsampling
// leave at most rare one-step differences in rounding ties of the
// quantizer. (Heights of vertically subsampled cases are odd or whole
// MCUs: below the image cjpeg repeats the last subsampled row where we
// repeat the last source row, which changes invisible padding only.)
TEST(JpegEncoder, MatchesAnIndependentEncoderWithTheSameTables) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    struct Case {
        int w, h, channels, hs, vs, scale, bytes_per_pixel, order;
    };
    const Case cases[] = {
        {37, 23, 3, 1, 1, 50, 3, ORDER_BGR}, {37, 23, 3, 2, 1, 25, 3, ORDER_RGB},
        {37, 23, 3, 2, 2, 90, 4, ORDER_BGR}, {33, 41, 3, 4, 1, 10, 4, ORDER_RGB},
        {17, 29, 3, 1, 2, 200, 3, ORDER_BGR}, {16, 17, 3, 1, 2, 50, 3, ORDER_BGR}, {64, 16, 3, 2, 2, 1, 3, ORDER_BGR},
        {1, 1, 3, 2, 2, 50, 3, ORDER_BGR},   {29, 19, 1, 1, 1, 50, 1, ORDER_BGR},
        {8, 8, 1, 1, 1, 255, 1, ORDER_BGR},  {300, 5, 3, 2, 1, 75, 3, ORDER_BGR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.hs << "x" << c.vs
                                        << " scale " << c.scale << " bpp " << c.bytes_per_pixel);
        PnmImage img = TestPicture(c.w, c.h, c.channels);
        EncodeSetup s;
        s.h = c.hs;
        s.v = c.vs;
        s.scale = c.scale;
        s.bytes_per_pixel = c.bytes_per_pixel;
        s.order = c.order;
        // The same picture goes through a buffer of 97 bytes and one of 65536, so a fault at a
        // buffer boundary shows up as differing bytes before any decoder is involved.
        MemorySink sink(97), wide(1 << 16);
        ASSERT_EQ(Encode(SupplyRows(img, c.bytes_per_pixel, c.order), c.w, s, &sink), 1);
        ASSERT_EQ(Encode(SupplyRows(img, c.bytes_per_pixel, c.order), c.w, s, &wide), 1);
        EXPECT_EQ(sink.bytes, wide.bytes);
        PnmImage ours, theirs;
        ASSERT_TRUE(Djpeg(dir.path(), sink.bytes, &ours));
        ASSERT_TRUE(Cjpeg(dir.path(), img, s, &theirs));
        ASSERT_EQ(ours.width, c.w);
        ASSERT_EQ(ours.height, c.h);
        Difference d = Compare(ours, theirs);
        // The mean allows about one step in twenty samples. The maximum is larger than one because
        // a coefficient rounded the other way is multiplied by its quantizer on decoding: one step
        // of a DC term with quantizer 16 moves all 64 samples of its block by 2.
        EXPECT_LT(d.mean, 0.05);
        EXPECT_LE(d.max, 8);
    }
}

TEST(JpegEncoder, SixteenBitRowsMatchTheirWidenedColors) {
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    PnmImage img = TestPicture(40, 24, 3);
    // The upper three of the five bits are repeated below them: 200 has the five bits 25 and
    // becomes 200 | 6 = 206. SupplyRows cuts 206 back to 25 for the 16-bit rows, so both encodings
    // start from the same colors if the encoder widens in this way.
    for (auto &v : img.samples) v = uint8_t((v >> 3) << 3 | v >> 5);  // what 5 bits widen to
    EncodeSetup s16, s24;
    s16.bytes_per_pixel = 2;
    s16.scale = s24.scale = 10;
    MemorySink a(4096), b(4096);
    ASSERT_EQ(Encode(SupplyRows(img, 2, ORDER_BGR), 40, s16, &a), 1);
    ASSERT_EQ(Encode(SupplyRows(img, 3, ORDER_BGR), 40, s24, &b), 1);
    EXPECT_EQ(a.bytes, b.bytes);
}

// Whatever the buffer size, the TIFF tile arrays end up right: patched in
// the buffer or rewritten after everything before them went out.
TEST(JpegEncoder, TiffTileArraysAtAnyBufferSize) {
    PnmImage img = TestPicture(30, 20, 3);
    EncodeSetup s;
    s.wrap = Wrap::kTiff;
    // The two entries checked below lie at 1194 and 1198, at the end of a header of 1202 bytes. A
    // full first buffer of 1199 or 1201 bytes ends inside the second entry, the smaller ones end
    // before both, and 4096 holds the whole header.
    for (size_t size : {7, 540, 1100, 1199, 1201, 4096, 1 << 16}) {
        MemorySink sink(size);
        ASSERT_EQ(Encode(SupplyRows(img, 3, ORDER_BGR), 30, s, &sink), 1);
        const auto &f = sink.bytes;
        // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24
        // doesn't fit a signed int.
        auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
        // The first entry is where the coded data starts, right behind the header; the second is
        // its length, which must account for the rest of the file.
        ASSERT_EQ(u32(1194), 1202u) << size;
        EXPECT_EQ(u32(1198), f.size() - 1202) << size;
        EXPECT_EQ(f[1202 - 1], 0) << size;  // the header is whole
    }
}

TEST(JpegEncoder, OutputIsIndependentOfBufferSizeOrderAndRowGrouping) {
    PnmImage img = TestPicture(50, 37, 3);
    EncodeSetup s;
    s.h = s.v = 2;
    MemorySink reference(1 << 16);
    ASSERT_EQ(Encode(SupplyRows(img, 3, ORDER_BGR), 50, s, &reference), 1);
    // Sizes of 1 to 5 bytes split markers, their length fields and any multi-byte write at every
    // possible place.
    for (size_t size : {1, 2, 3, 4, 5, 64, 1000}) {
        for (int order : {ORDER_BGR, ORDER_RGB}) {
            // With 2x2 sampling an MCU is 16 rows high, so calls of 1 or 8 rows must be gathered
            // into one, 16 fits exactly, and 40 hands over all 37 rows at once, ending in a
            // partial MCU row.
            for (int rowsPerCall : {1, 8, 16, 40}) {
                EncodeSetup t = s;
                t.bufferSize = size;
                t.order = order;
                t.rows_per_call = rowsPerCall;
                MemorySink sink(size);
                ASSERT_EQ(Encode(SupplyRows(img, 3, order), 50, t, &sink), 1);
                EXPECT_EQ(sink.bytes, reference.bytes) << "buffer " << size << " rows " << rowsPerCall;
            }
        }
    }
}

// A custom table of ones on extreme checkerboards drives coefficients to
// the edge of what baseline codes hold; the file still decodes, closely.
TEST(JpegEncoder, QuantizerOfOneOnExtremeCheckerboards) {
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    int32_t ones[64];
    for (int32_t &v : ones) v = 1;
    VELK_LoadCustomQTable(ones);
    // Period 1 changes at every pixel, the highest frequency a block can hold; 2 and 4 move the
    // energy to lower ones.
    for (int period : {1, 2, 4}) {
        PnmImage img{32, 32, 3, std::vector<uint8_t>(32 * 32 * 3)};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                for (int c = 0; c < 3; ++c)
                    img.samples[(size_t(y) * 32 + x) * 3 + c] = ((x / period + y / period) % 2) ? 255 : 0;
        EncodeSetup s;
        s.h = s.v = 1;
        MemorySink sink(4096);
        ASSERT_EQ(Encode(SupplyRows(img, 3, ORDER_BGR), 32, s, &sink), 1);
        PnmImage decoded;
        ASSERT_TRUE(Djpeg(dir.path(), sink.bytes, &decoded)) << period;
        EXPECT_LT(Compare(decoded, img).mean, 2.0) << period;
    }
    // The custom table is set outside Encode and outlasts it, so it has to be taken out again or
    // the tests that follow would quantize with ones.
    VELK_LoadCustomQTable(nullptr);
}

// The caller's rows are read, never written.
TEST(JpegEncoder, LeavesTheCallersRowsAlone) {
    // Neither side fills whole MCUs of 16 by 8: 21 columns must be padded to 32 and 13 rows to 16,
    // which is where an encoder might be tempted to write into its input.
    PnmImage img = TestPicture(21, 13, 3);
    auto rows = SupplyRows(img, 3, ORDER_BGR);
    auto copy = rows;
    MemorySink sink(256);
    ASSERT_EQ(Encode(rows, 21, EncodeSetup{}, &sink), 1);
    EXPECT_EQ(rows, copy);
}

TEST(JpegEncoder, ByteStuffingAfterEveryFF) {
    // Saturated noise at the finest scale makes many 0xFF bytes.
    PnmImage img = TestPicture(64, 64, 3);
    uint32_t seed = 99;
    for (auto &v : img.samples) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    EncodeSetup s;
    s.scale = 1;
    // A container would add markers, whose 0xFF is followed by a code other than zero, and the
    // check below would not hold for them.
    s.wrap = Wrap::kBare;
    // Small buffers take the checked byte path, large ones the word path.
    std::vector<uint8_t> first;
    for (size_t size : {333, 1 << 16}) {
        MemorySink sink(size);
        ASSERT_EQ(Encode(SupplyRows(img, 3, ORDER_BGR), 64, s, &sink), 1);
        int ffs = 0;
        for (size_t i = 0; i < sink.bytes.size(); ++i)
            if (sink.bytes[i] == 0xFF) {
                ++ffs;
                // This has to stop the test, not just record a failure, because the next line
                // reads the byte after the 0xFF.
                ASSERT_LT(i + 1, sink.bytes.size());
                EXPECT_EQ(sink.bytes[i + 1], 0) << "at " << i;
            }
        // Makes sure the stuffing check had something to look at.
        EXPECT_GT(ffs, 10);
        // The first size only sets the reference; the second is then compared with it, which shows
        // that both paths write the same stream.
        if (first.empty()) first = sink.bytes;
        EXPECT_EQ(sink.bytes, first);
    }
}

// Every kernel set this processor runs writes files that decode to the
// same picture (the sets may round a coefficient differently).
TEST(JpegEncoder, EveryKernelSetEncodesTheSamePicture) {
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    const EncoderKernels *sets[4];
    int n = AvailableEncoderKernels(sets, 4);
    PnmImage img = TestPicture(61, 35, 3);
    for (int bpp : {1, 2, 3, 4}) {
        PnmImage source = bpp == 1 ? TestPicture(61, 35, 1) : img;
        std::vector<PnmImage> decoded(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            // The choice applies to the encodings that follow until it is changed, so it is handed
            // back with null after the loop.
            UseEncoderKernels(sets[k]);
            EncodeSetup s;
            s.h = s.v = 2;
            s.bytes_per_pixel = bpp;
            s.order = bpp == 4 ? ORDER_RGB : ORDER_BGR;
            // Gray input has no chrominance to subsample, and InitEncoder refuses any factor but
            // 1x1 for it.
            if (bpp == 1) s.h = s.v = 1;
            MemorySink sink(512);
            ASSERT_EQ(Encode(SupplyRows(source, bpp, s.order), 61, s, &sink), 1) << sets[k]->name;
            ASSERT_TRUE(Djpeg(dir.path(), sink.bytes, &decoded[size_t(k)])) << sets[k]->name;
        }
        UseEncoderKernels(nullptr);
        for (int k = 1; k < n; ++k) {
            Difference d = Compare(decoded[size_t(k)], decoded[0]);
            EXPECT_LT(d.mean, 0.05) << sets[k]->name << " bpp " << bpp;
            EXPECT_LE(d.max, 8) << sets[k]->name << " bpp " << bpp;
        }
    }
}

TEST(JpegEncoder, KernelSetsAgree) {
    const EncoderKernels *sets[4];
    int n = AvailableEncoderKernels(sets, 4);
    ASSERT_GE(n, 1);
    // Ties the list's order to the automatic choice: the last set listed is the one used by
    // default.
    EXPECT_EQ(&SelectEncoderKernels(), sets[n - 1]);
    PnmImage img = TestPicture(16, 8, 3);
    auto rows = SupplyRows(img, 3, ORDER_BGR);
    float scale[64];
    // The fast AAN transform leaves each coefficient too large by 8 times a row factor and a
    // column factor. One multiplication by this reciprocal removes that and divides by the
    // quantizer, here 1 to 5. Index 13, for instance, is row 1, column 5, with quantizer 1 + 13 %
    // 5 = 4.
    for (int i = 0; i < 64; ++i) scale[i] = 1.0f / float(8 * kAanScale[i / 8] * kAanScale[i % 8] * (1 + i % 5));
    std::vector<uint8_t> plane(16 * 8);
    // Takes 16 interleaved bytes from each picture row of 48 as if they were one plane; the
    // kernels only need varied samples, not a true channel.
    for (int y = 0; y < 8; ++y) std::memcpy(&plane[size_t(y) * 16], &img.samples[size_t(y) * 48], 16);
    int16_t first[64];
    uint64_t firstMask = sets[0]->fdct_quant(plane.data(), 16, scale, first);
    for (int k = 1; k < n; ++k) {
        int16_t out[64];
        // A value near one half may become 0 in one set and 1 in another, so masks may differ
        // between sets. Only the mask of set 0 is checked, at the end, against that set's own
        // coefficients.
        uint64_t mask = sets[k]->fdct_quant(plane.data(), 16, scale, out);
        for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(out[i] - first[i]), 1) << sets[k]->name;
        (void)mask;
        // Color conversion is exact fixed-point arithmetic in every set, at
        // every width (vector loops of 8 and 16 pixels and their tails).
        std::vector<uint8_t> pixels(64 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 181) ^ (i >> 3));
        for (int width : {1, 9, 12, 16, 17, 18, 33, 40, 64})
            for (int f = PIXELS_BGR555; f < PIXELS_FORMAT_COUNT; ++f) {
                uint8_t y0[64], cb0[64], cr0[64], y1[64], cb1[64], cr1[64];
                sets[0]->convert[f](pixels.data(), width, y0, cb0, cr0);
                sets[k]->convert[f](pixels.data(), width, y1, cb1, cr1);
                // Only the first width bytes are compared, since the arrays are not initialized
                // and hold nothing defined beyond them.
                EXPECT_EQ(0, std::memcmp(y0, y1, size_t(width))) << f << " " << width;
                EXPECT_EQ(0, std::memcmp(cb0, cb1, size_t(width))) << f << " " << width;
                EXPECT_EQ(0, std::memcmp(cr0, cr1, size_t(width))) << f << " " << width;
            }
    }
    // Downsampling is exact integer arithmetic: every set gives the same bytes.
    std::vector<uint8_t> plane2(2 * 4 * 128);
    for (size_t i = 0; i < plane2.size(); ++i) plane2[i] = uint8_t((i * 97) ^ (i >> 2));
    for (int k = 1; k < n; ++k)
        for (int width : {1, 31, 32, 33, 64, 100}) {
            auto same = [&](DownsampleFn a, DownsampleFn b, const char *what) {
                // Both outputs start as zeros and are compared over all 128 bytes, so a difference
                // in what the sets write past the requested width counts too.
                std::vector<uint8_t> x(128), y(128);
                a(plane2.data(), 4 * 128, width, x.data());
                b(plane2.data(), 4 * 128, width, y.data());
                EXPECT_EQ(x, y) << what << " width " << width << " " << sets[k]->name;
            };
            same(sets[0]->downsample2x1, sets[k]->downsample2x1, "2x1");
            same(sets[0]->downsample2x2, sets[k]->downsample2x2, "2x2");
            same(sets[0]->downsample4x1, sets[k]->downsample4x1, "4x1");
            same(sets[0]->downsample1x2, sets[k]->downsample1x2, "1x2");
        }
    // The mask marks exactly the coefficients that are not zero.
    for (int i = 0; i < 64; ++i) EXPECT_EQ((firstMask >> i & 1) != 0, first[i] != 0) << i;
}

TEST(JpegEncoder, StateRules) {
    MemorySink sink(64);
    CodecParams p = kDefaultCodecParams;
    p.width = 8;
    p.height = 8;
    p.output_block = MemorySink::Block;
    p.block_context = &sink;
    const uint8_t row[24] = {};
    const uint8_t *rows[1] = {row};
    EXPECT_EQ(EncodeRows(rows, 1), STATUS_CODER_NOT_RUNNING);
    EXPECT_EQ(FinishEncoder(), STATUS_CODER_INCOMPLETE);

    struct Case {
        const char *what;
        // Each lambda captures nothing and so converts to a plain function pointer.
        void (*change)(CodecParams &);
        StatusCode status;
    };
    const Case cases[] = {
        {"no block function", [](CodecParams &q) { q.output_block = nullptr; }, STATUS_CODER_NO_BLOCK_FUNCTION},
        {"row layout", [](CodecParams &q) { q.row_layout[0] = 6; }, STATUS_CODER_BAD_ROW_LAYOUT},
        {"sampling 3x1", [](CodecParams &q) { q.H[0] = 3; }, STATUS_CODER_BAD_SAMPLING},
        {"chroma 2x1", [](CodecParams &q) { q.H[1] = 2; }, STATUS_CODER_BAD_SAMPLING},
        {"gray 2x1", [](CodecParams &q) { std::memcpy(q.row_layout, kRowLayoutGray, 16); }, STATUS_CODER_BAD_SAMPLING},
        {"width 0", [](CodecParams &q) { q.width = 0; }, STATUS_CODER_EMPTY_IMAGE},
        {"height 0", [](CodecParams &q) { q.height = 0; }, STATUS_CODER_EMPTY_IMAGE},
        {"block width", [](CodecParams &q) { q.block_width = 24; }, STATUS_CODER_BAD_BLOCK_SIZE},
        {"scale 0", [](CodecParams &q) { q.quant_scale = 0; }, STATUS_CODER_BAD_SCALE},
        {"scale 256", [](CodecParams &q) { q.quant_scale = 256; }, STATUS_CODER_BAD_SCALE},
    };
    for (const Case &c : cases) {
        // Every case changes a fresh copy of valid parameters, so exactly one rule is broken and
        // the status can be traced to it.
        CodecParams q = p;
        c.change(q);
        EXPECT_EQ(InitEncoder(q, EncoderExtras{}), c.status) << c.what;
        // A refused start must not keep the coder, or the next case would be answered with busy
        // instead of its own status.
        EXPECT_FALSE(CoderRunning()) << c.what;
    }

    ASSERT_EQ(InitEncoder(p, EncoderExtras{}), 1);
    EXPECT_EQ(InitEncoder(p, EncoderExtras{}), STATUS_CODER_BUSY);
    EXPECT_EQ(AcquireCoder(), STATUS_CODER_BUSY);  // the decoder is shut out too
    EXPECT_EQ(EncodeRows(rows, 1), 1);  // the running encoder survived the refused start
    EXPECT_FALSE(EncoderComplete());
    // One row of eight was given, yet finishing succeeds: it ends the run without judging whether
    // the image is whole. That is why Encode asks EncoderComplete itself.
    EXPECT_EQ(FinishEncoder(), 1);
    EXPECT_FALSE(CoderRunning());

    // A decoder holding the coder is not released by the encoder.
    ASSERT_EQ(AcquireCoder(), 1);
    EXPECT_EQ(InitEncoder(p, EncoderExtras{}), STATUS_CODER_BUSY);
    EXPECT_EQ(FinishEncoder(), STATUS_CODER_INCOMPLETE);
    EXPECT_TRUE(CoderRunning());
    // The coder is shared by the whole process, so it is released here for the tests that follow.
    ReleaseCoder();
}

TEST(JpegEncoder, OutputFailureIsTheResult) {
    PnmImage img = TestPicture(64, 32, 3);
    auto rows = SupplyRows(img, 3, ORDER_BGR);
    // Refuses the first, second and sixth blocks, so the failure comes at different points of the
    // run. If the sixth block were never asked for, Encode would return 1 and the test would fail.
    for (int failAt : {0, 1, 5}) {
        MemorySink sink(64);
        sink.failAtCall = failAt;
        sink.failAnswer = STATUS_WRITE_FAILED;
        EXPECT_EQ(Encode(rows, 64, EncodeSetup{}, &sink), STATUS_WRITE_FAILED) << failAt;
        EXPECT_FALSE(CoderRunning());
    }
}

}  // namespace
