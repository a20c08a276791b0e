// Decoding whole files of the three containers into descriptors: output
// depths and modes, row order, scaling, the busy rule and the callback's
// answer. CMP and TIFF-JPEG files are assembled around the coded data of a
// cjpeg file made with the Annex K tables (quality 50 means scale 50).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <unistd.h>
#include <string>
#include <vector>

#include "cmp/cmp_format.h"
#include "jpeg/coder_state.h"
#include "cmp/decompress.h"
#include "cmp/jpeg_delivery.h"
#include "tables/fixed_tables.h"
#include "io/byte_reader.h"
#include "test_util.h"
#include "velk_platform.h"

namespace {

velk_test::PnmImage Picture(int width, int height) {
    velk_test::PnmImage p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            p.samples.push_back(uint8_t(x * 255 / (width - 1)));
            p.samples.push_back(uint8_t(y * 255 / (height - 1)));
            p.samples.push_back(uint8_t((x + y) % 2 ? 200 : 60));
        }
    return p;
}

struct Jpeg {
    std::vector<uint8_t> file;
    velk_test::PnmImage reference;  // djpeg's decoding, top row first
};

Jpeg MakeJpeg(const std::string &dir, int width, int height, const std::string &options) {
    Jpeg j;
    std::string src = dir + "/in.ppm", jpg = dir + "/out.jpg", ref = dir + "/ref.pnm";
    velk_test::WritePnm(src, Picture(width, height));
    velk_test::RunCommand("cjpeg " + options + " -outfile '" + jpg + "' '" + src + "'");
    velk_test::RunCommand("djpeg -nosmooth -dct int -outfile '" + ref + "' '" + jpg + "'");
    velk_test::ReadPnm(ref, &j.reference);
    j.file = velk_test::ReadFile(jpg);
    return j;
}

// Offset of the marker segment `marker` and the coded data after the scan
// header, up to (not including) the end marker.
size_t FindMarker(const std::vector<uint8_t> &f, uint8_t marker) {
    for (size_t i = 2; i + 3 < f.size();) {
        if (f[i] != 0xFF) return 0;
        if (f[i + 1] == marker) return i;
        i += 2 + size_t((f[i + 2] << 8) | f[i + 3]);
    }
    return 0;
}
std::vector<uint8_t> CodedData(const std::vector<uint8_t> &f) {
    size_t sos = FindMarker(f, 0xDA);
    size_t start = sos + 2 + size_t((f[sos + 2] << 8) | f[sos + 3]);
    return std::vector<uint8_t>(f.begin() + long(start), f.end() - 2);
}

void Le16(std::vector<uint8_t> &out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Le32(std::vector<uint8_t> &out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

std::vector<uint8_t> MakeCmp(const Jpeg &j, uint8_t flags, int codedHeight, bool topFirst, bool stamp) {
    std::vector<uint8_t> f(16, 0);
    std::memcpy(f.data(), "VELK", 4);
    f[5] = stamp ? velk::kCmpBlockStamp : 0;
    f[6] = flags;
    Le16(f, unsigned(j.reference.width));
    Le16(f, unsigned(codedHeight));
    f.push_back(flags & velk::kCmpGray ? 8 : 24);
    f.push_back(topFirst ? velk::kCmpTopRowFirst : 0);
    Le16(f, 50);
    if (stamp) {
        f.insert(f.end(), {4, 2, 24});
        f.resize(f.size() + 4 * 2 * 3, 0x55);
    }
    for (uint8_t b : CodedData(j.file)) f.push_back(uint8_t(b + velk::kCmpByteOffset));
    f.insert(f.end(), {'V', 'E', 'L', 'K'});
    Le16(f, 96);
    Le16(f, 72);
    Le32(f, 0);
    return f;
}

// The TIFF-JPEG directory as this library writes it, holding the tables of
// the JFIF file (one quantization and Huffman table per component).
std::vector<uint8_t> MakeTiff(const Jpeg &j, int h, int v, bool gray, int orientation) {
    const std::vector<uint8_t> &jf = j.file;
    // Tables of the JFIF file: quantization tables by number, Huffman
    // tables in DHT order.
    std::vector<std::vector<uint8_t>> quant(4), dc, ac;
    for (size_t i = 2; i + 3 < jf.size();) {
        uint8_t m = jf[i + 1];
        size_t len = size_t((jf[i + 2] << 8) | jf[i + 3]);
        const uint8_t *p = jf.data() + i + 4;
        size_t n = len - 2;
        if (m == 0xDB)
            for (size_t t = 0; t < n; t += 65) quant[p[t] & 3].assign(p + t + 1, p + t + 65);
        if (m == 0xC4)
            for (size_t t = 0; t < n;) {
                size_t count = 0;
                for (int k = 0; k < 16; ++k) count += p[t + 1 + size_t(k)];
                (p[t] >> 4 ? ac : dc).emplace_back(p + t + 1, p + t + 17 + count);
                t += 17 + count;
            }
        if (m == 0xDA) break;
        i += 2 + len;
    }
    int comps = gray ? 1 : 3;
    auto table = [&](std::vector<std::vector<uint8_t>> &list, int c) { return list[size_t(c == 0 || gray ? 0 : 1)]; };
    std::vector<uint8_t> values;  // out-of-line values from offset 302
    const uint32_t base = 302;
    auto at = [&] { return base + uint32_t(values.size()); };
    uint32_t bitsAt = at();
    for (int i = 0; i < 3; ++i) Le16(values, 8);
    uint32_t refAt = at();
    for (uint32_t r : {0u, 255u, gray ? 0u : 128u, gray ? 0u : 255u, gray ? 0u : 128u, gray ? 0u : 255u})
        Le32(values, r);
    uint32_t resAt = at();
    for (double d : {96.0, 72.0}) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Le32(values, uint32_t(bits));
        Le32(values, uint32_t(bits >> 32));
    }
    uint32_t offsetsAt[3];
    for (int kind = 0; kind < 3; ++kind) {
        offsetsAt[kind] = at();
        std::vector<uint8_t> blobs[3];
        for (int c = 0; c < 3; ++c)
            blobs[c] = kind == 0 ? quant[size_t(c == 0 || gray ? 0 : 1)] : table(kind == 1 ? dc : ac, c);
        uint32_t next = at() + 12;
        for (int c = 0; c < 3; ++c) {
            Le32(values, next);
            next += uint32_t(blobs[c].size());
        }
        for (int c = 0; c < 3; ++c) values.insert(values.end(), blobs[c].begin(), blobs[c].end());
    }
    std::vector<uint8_t> data = CodedData(jf);
    uint32_t tileOffsetAt = at();
    Le32(values, at() + 8);
    uint32_t tileCountAt = at();
    Le32(values, uint32_t(data.size()));
    (void)comps;

    std::vector<uint8_t> f = {'I', 'I', 42, 0};
    Le32(f, 8);
    Le16(f, 24);
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        Le16(f, tag);
        Le16(f, type);
        Le32(f, count);
        Le32(f, value);
    };
    uint32_t w = uint32_t(j.reference.width), ht = uint32_t(j.reference.height);
    entry(254, 4, 1, 0);
    entry(256, 4, 1, w);
    entry(257, 4, 1, ht);
    entry(258, 3, 3, bitsAt);
    entry(259, 4, 1, 6);
    entry(262, 3, 1, 6);
    entry(277, 3, 1, 3);
    entry(282, 5, 1, resAt);
    entry(283, 5, 1, resAt + 8);
    entry(284, 3, 1, 1);
    entry(296, 3, 1, 1);
    entry(322, 3, 1, w);
    entry(323, 3, 1, ht);
    entry(324, 4, 1, tileOffsetAt);
    entry(325, 4, 1, tileCountAt);
    entry(512, 3, 1, 0);
    entry(515, 3, 1, 0);
    entry(519, 4, 3, offsetsAt[0]);
    entry(520, 4, 3, offsetsAt[1]);
    entry(521, 4, 3, offsetsAt[2]);
    entry(274, 3, 1, uint32_t(orientation));
    entry(528, 3, 1, 2);
    entry(530, 3, 2, uint32_t(h) | uint32_t(v) << 16);
    entry(532, 4, 6, refAt);
    Le32(f, 0);
    EXPECT_EQ(302u, f.size());
    f.insert(f.end(), values.begin(), values.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

struct Result {
    int status = 0;
    int calls = 0;
    std::vector<uint8_t> rows;  // delivered rows, packed to their pixels
    BitmapDesc desc{};
};

struct Collector {
    Result *result;
    int stopAtCall = -1, stopAnswer = 0;
    static int Callback(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
        auto *c = static_cast<Collector *>(user);
        int bytes = (desc->Width * desc->BitsPerPixel + 7) / 8;
        for (int r = 0; r < count; ++r)
            c->result->rows.insert(c->result->rows.end(), rows + r * desc->BytesPerLine,
                                   rows + r * desc->BytesPerLine + bytes);
        return c->result->calls++ == c->stopAtCall ? c->stopAnswer : 1;
    }
};

Result Decode(const std::vector<uint8_t> &file, int bpp, int order = ORDER_BGR, int width = 0,
              int height = 0, int stopAtCall = -1, int stopAnswer = 0) {
    Result r;
    r.desc.Order = order;
    r.desc.Width = width;
    r.desc.Height = height;
    Collector c{&r, stopAtCall, stopAnswer};
    velk::io::Source source(file.data(), file.size());
    velk::DecompressRequest request;
    request.desc = &r.desc;
    request.callback = Collector::Callback;
    request.user_data = &c;
    request.bits_per_pixel = bpp;
    r.status = velk::DecompressFile(velk::io::ByteReader(&source, 0, int64_t(file.size())), request);
    return r;
}

std::vector<uint8_t> ReferenceBgr(const velk_test::PnmImage &p) {
    std::vector<uint8_t> out(p.samples.size());
    for (size_t i = 0; i + 2 < p.samples.size(); i += 3) {
        out[i] = p.samples[i + 2];
        out[i + 1] = p.samples[i + 1];
        out[i + 2] = p.samples[i];
    }
    return out;
}

class DecompressFiles : public testing::Test {
  protected:
    void SetUp() override {
        if (!velk_test::HaveProgram("cjpeg") || !velk_test::HaveProgram("djpeg"))
            GTEST_SKIP() << "cjpeg and djpeg are needed";
        color = MakeJpeg(tmp.path(), 37, 21, "-quality 50 -sample 2x2");
        gray = MakeJpeg(tmp.path(), 19, 10, "-quality 50 -grayscale");
    }
    velk_test::TempDirectory tmp;
    Jpeg color, gray;
};

// The rows of a color JFIF file at every depth the decoder delivers, checked
// against djpeg's pixels (24 and 32 bits), their top five bits (16), and
// the ordered reduction of them (8); at 4 bits their count.
void ExpectEveryDepth(const Jpeg &j, const std::string &what) {
    const int width = j.reference.width, height = j.reference.height;
    std::vector<uint8_t> bgr = ReferenceBgr(j.reference);
    Result r24 = Decode(j.file, 24);
    ASSERT_EQ(1, r24.status) << what;
    EXPECT_EQ(bgr, r24.rows) << what;
    EXPECT_EQ(TOP_LEFT, r24.desc.ViewPerspective);
    EXPECT_EQ(width, r24.desc.Width);
    EXPECT_EQ(height, r24.desc.Height);
    EXPECT_EQ(24, r24.desc.BitsPerPixel);
    EXPECT_EQ(24, r24.desc.BitmapInfo.biBitCount);

    EXPECT_EQ(j.reference.samples, Decode(j.file, 24, ORDER_RGB).rows) << what;

    Result r32 = Decode(j.file, 32);
    ASSERT_EQ(1, r32.status) << what;
    for (size_t i = 0; i < bgr.size() / 3; ++i)
        ASSERT_EQ(0, std::memcmp(&r32.rows[4 * i], &bgr[3 * i], 3)) << what << " " << i;

    Result r16 = Decode(j.file, 16);
    ASSERT_EQ(1, r16.status) << what;
    for (size_t i = 0; i < bgr.size() / 3; ++i) {
        uint16_t v = uint16_t(r16.rows[2 * i] | (r16.rows[2 * i + 1] << 8));
        ASSERT_EQ(bgr[3 * i] >> 3, v & 31) << what;
        ASSERT_EQ(bgr[3 * i + 1] >> 3, (v >> 5) & 31) << what;
        ASSERT_EQ(bgr[3 * i + 2] >> 3, (v >> 10) & 31) << what;
        ASSERT_EQ(0, v >> 15) << what;
    }

    Result r8 = Decode(j.file, 8);
    ASSERT_EQ(1, r8.status) << what;
    EXPECT_TRUE(r8.desc.Flags & FIXED_PALETTE);
    EXPECT_NE(nullptr, r8.desc.FixedPaletteHandle);
    EXPECT_EQ(256, r8.desc.ColorCount);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = &bgr[size_t(3 * (y * width + x))];
            int o = velk::OrderedMatrix[y % 8][x % 8] / 8 - 16;
            auto c = [o](int v) { return std::min(255, std::max(0, v + o)); };
            int index = (c(p[2]) & 0xE0) | ((c(p[1]) & 0xE0) >> 3) | (c(p[0]) >> 6);
            ASSERT_EQ(index, r8.rows[size_t(y * width + x)]) << what << " " << x << "," << y;
        }
    velk_palette_delete(r8.desc.FixedPaletteHandle);

    Result r4 = Decode(j.file, 4);
    ASSERT_EQ(1, r4.status) << what;
    EXPECT_EQ(4, r4.desc.BitsPerPixel);
    EXPECT_EQ(16, r4.desc.ColorCount);
    EXPECT_TRUE(r4.desc.Flags & FIXED_PALETTE);
    EXPECT_EQ(size_t((width + 1) / 2 * height), r4.rows.size()) << what;
    velk_palette_delete(r4.desc.FixedPaletteHandle);
}

TEST_F(DecompressFiles, JfifAtEveryDepth) {
    ExpectEveryDepth(color, "baseline 2x2");
    // Three bands of MCU rows, one call each.
    EXPECT_EQ(2, Decode(color.file, 24).calls);
}

// Progressive files and sampling beyond the encoder's five layouts, at every
// depth.
TEST_F(DecompressFiles, ProgressiveAndSampledFilesAtEveryDepth) {
    for (const char *options : {"-quality 75 -progressive -sample 2x2", "-quality 90 -progressive -sample 1x1 -restart 1",
                                "-quality 75 -sample 2x2,2x1,1x2", "-quality 80 -sample 3x2",
                                "-quality 70 -progressive -sample 4x1,2x1,1x1"}) {
        Jpeg j = MakeJpeg(tmp.path(), 45, 29, options);
        ExpectEveryDepth(j, options);
    }
    Jpeg g = MakeJpeg(tmp.path(), 19, 10, "-quality 50 -progressive -grayscale");
    Result r = Decode(g.file, 8);
    ASSERT_EQ(1, r.status);
    EXPECT_EQ(g.reference.samples, r.rows);
    EXPECT_TRUE(r.desc.Flags & GRAY_PALETTE);
    velk_palette_delete(r.desc.PaletteHandle);
}

TEST_F(DecompressFiles, GrayFileAtEightBits) {
    Result r = Decode(gray.file, 8);
    ASSERT_EQ(1, r.status);
    EXPECT_EQ(gray.reference.samples, r.rows);
    EXPECT_TRUE(r.desc.Flags & GRAY_PALETTE);
    EXPECT_EQ(200, r.desc.Palette[200].rgbGreen);
    ASSERT_NE(nullptr, r.desc.PaletteHandle);
    velk_palette_delete(r.desc.PaletteHandle);
    Result r24 = Decode(gray.file, 24);
    ASSERT_EQ(1, r24.status);
    for (size_t i = 0; i < gray.reference.samples.size(); ++i)
        ASSERT_EQ(gray.reference.samples[i], r24.rows[3 * i + 1]);
}

TEST_F(DecompressFiles, StampTextGivesRowOrder) {
    for (char version : {'0', '1'}) {
        std::vector<uint8_t> f = color.file;
        std::string text = std::string("VELK Technologies Inc. V1.0") + version;
        std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x1F};
        com.insert(com.end(), text.begin(), text.end());
        com.push_back(0);
        f.insert(f.begin() + 20, com.begin(), com.end());
        Result r = Decode(f, 24);
        ASSERT_EQ(1, r.status);
        EXPECT_EQ(version == '0' ? BOTTOM_LEFT : TOP_LEFT, r.desc.ViewPerspective);
        EXPECT_EQ(ReferenceBgr(color.reference), r.rows);  // file order either way
    }
}

TEST_F(DecompressFiles, CmpFiles) {
    std::vector<uint8_t> bgr = ReferenceBgr(color.reference);
    Result r = Decode(MakeCmp(color, velk::kCmpLuma2x2, 21, true, true), 24);
    ASSERT_EQ(1, r.status);
    EXPECT_EQ(bgr, r.rows);
    EXPECT_EQ(TOP_LEFT, r.desc.ViewPerspective);
    EXPECT_EQ(96, r.desc.XResolution);
    EXPECT_EQ(72, r.desc.YResolution);

    // Rows halved: every coded row is delivered twice.
    Result halved = Decode(MakeCmp(color, velk::kCmpLuma2x2 | velk::kCmpRowsHalved, 21, false, false), 24);
    ASSERT_EQ(1, halved.status);
    EXPECT_EQ(42, halved.desc.Height);
    EXPECT_EQ(BOTTOM_LEFT, halved.desc.ViewPerspective);
    ASSERT_EQ(bgr.size() * 2, halved.rows.size());
    for (int y = 0; y < 42; ++y)
        ASSERT_EQ(0, std::memcmp(&halved.rows[size_t(y * 37 * 3)], &bgr[size_t(y / 2 * 37 * 3)], 37 * 3)) << y;

    Result g = Decode(MakeCmp(gray, velk::kCmpGray | velk::kCmpLuma1x1, 10, true, false), 8);
    ASSERT_EQ(1, g.status);
    EXPECT_EQ(gray.reference.samples, g.rows);
    velk_palette_delete(g.desc.PaletteHandle);

    // A header and trailer with almost no coded data between them.
    std::vector<uint8_t> empty = MakeCmp(color, velk::kCmpLuma2x2, 21, true, false);
    empty.erase(empty.begin() + 27, empty.end() - 12);
    EXPECT_EQ(STATUS_CODER_NO_DATA, Decode(empty, 24).status);

    // A scale of 0 builds no tables.
    std::vector<uint8_t> zero = MakeCmp(color, velk::kCmpLuma2x2, 21, true, false);
    zero[22] = zero[23] = 0;
    EXPECT_EQ(STATUS_CODER_BAD_SCALE, Decode(zero, 24).status);
}

TEST_F(DecompressFiles, TiffJpegFiles) {
    Result r = Decode(MakeTiff(color, 2, 2, false, 3), 24);
    ASSERT_EQ(1, r.status);
    EXPECT_EQ(ReferenceBgr(color.reference), r.rows);
    EXPECT_EQ(TOP_LEFT, r.desc.ViewPerspective);
    EXPECT_EQ(96, r.desc.XResolution);
    Result b = Decode(MakeTiff(color, 2, 2, false, 1), 24);
    EXPECT_EQ(BOTTOM_LEFT, b.desc.ViewPerspective);
    Result g = Decode(MakeTiff(gray, 1, 1, true, 3), 8);
    ASSERT_EQ(1, g.status);
    EXPECT_EQ(gray.reference.samples, g.rows);
    velk_palette_delete(g.desc.PaletteHandle);

    struct Bad {
        size_t at;
        uint8_t value;
        int status;
    } bad[] = {
        {10 + 12 * 4 + 8, 7, STATUS_FORMAT_NOT_RECOGNISED},   // Compression 7
        {10 + 12 * 0 + 0, 0x2C, STATUS_FORMAT_NOT_RECOGNISED}, // an unknown tag
        {10 + 12 * 1 + 2, 3, STATUS_FORMAT_NOT_RECOGNISED},    // ImageWidth as SHORT
        {10 + 12 * 22 + 8, 3, STATUS_FORMAT_NOT_RECOGNISED},   // YCbCrSubSampling 3
        {10 + 12 * 22 + 10, 4, STATUS_CODER_BAD_SAMPLING},  // 2x4 luminance
        {10 + 12 * 13 + 11, 0x7F, STATUS_READ_FAILED}, // tile offset array beyond the file
    };
    for (const Bad &c : bad) {
        std::vector<uint8_t> f = MakeTiff(color, 2, 2, false, 3);
        f[c.at] = c.value;
        EXPECT_EQ(c.status, Decode(f, 24).status) << c.at;
    }
}

TEST_F(DecompressFiles, ScalingMaps) {
    // Half as wide: every second column.
    Jpeg even = MakeJpeg(tmp.path(), 36, 21, "-quality 50 -sample 2x2");
    std::vector<uint8_t> evenBgr = ReferenceBgr(even.reference);
    Result half = Decode(even.file, 24, ORDER_BGR, 18, 21);
    ASSERT_EQ(1, half.status);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 18; ++x)
            ASSERT_EQ(0, std::memcmp(&half.rows[size_t(3 * (y * 18 + x))], &evenBgr[size_t(3 * (y * 36 + 2 * x))], 3))
                << x << "," << y;
    std::vector<uint8_t> bgr = ReferenceBgr(color.reference);
    // Twice as wide and high: every pixel four times.
    Result twice = Decode(color.file, 24, ORDER_BGR, 74, 42);
    ASSERT_EQ(1, twice.status);
    ASSERT_EQ(size_t(74 * 42 * 3), twice.rows.size());
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 74; ++x)
            ASSERT_EQ(0, std::memcmp(&twice.rows[size_t(3 * (y * 74 + x))], &bgr[size_t(3 * (y / 2 * 37 + x / 2))], 3));
}

TEST(ScalingMap, CountsAddUp) {
    for (int n : {1, 2, 3, 7, 100, 255, 256, 1000, 4608})
        for (int m : {1, 2, 5, 99, 100, 101, 333, 2000, 9216}) {
            std::vector<int> counts = velk::BuildScalingMap(n, m);
            long sum = 0;
            for (int c : counts) {
                ASSERT_GE(c, 0);
                sum += c;
            }
            ASSERT_EQ(m, sum) << n << " to " << m;
        }
    EXPECT_EQ((std::vector<int>{1, 0, 1, 0, 1, 0}), velk::BuildScalingMap(6, 3));
}

TEST_F(DecompressFiles, CallbackAnswerIsTheResult) {
    Result r = Decode(color.file, 24, ORDER_BGR, 0, 0, 0, 7);
    EXPECT_EQ(7, r.status);
    EXPECT_EQ(1, r.calls);
    Result zero = Decode(color.file, 24, ORDER_BGR, 0, 0, 0, 0);
    EXPECT_EQ(0, zero.status);
}

TEST_F(DecompressFiles, RequestChecks) {
    EXPECT_EQ(STATUS_BAD_DEPTH, Decode(color.file, 12).status);
    EXPECT_EQ(STATUS_BAD_DEPTH, Decode(color.file, 1).status);
    EXPECT_EQ(STATUS_BAD_PARAMETER, Decode(color.file, 24, 5).status);
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, Decode(std::vector<uint8_t>(100, 'x'), 24).status);
    EXPECT_EQ(STATUS_EMPTY_SIZE, Decode(color.file, 24, ORDER_BGR, 70000, 10).status);
    ASSERT_EQ(1, velk::AcquireCoder());
    EXPECT_EQ(STATUS_CODER_BUSY, Decode(color.file, 24).status);
    EXPECT_EQ(1, velk::ReleaseCoder());
    // The claim is given back on every path.
    EXPECT_EQ(1, Decode(color.file, 24).status);
    EXPECT_FALSE(velk::CoderRunning());
}

}  // namespace

namespace {

// The exported calls over files (through the I/O hooks) and memory.
class DecompressExports : public DecompressFiles {
  protected:
    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::string path = tmp.path() + "/" + name;
        velk_test::WriteFile(path, bytes);
        return path;
    }
};

int CountRows(BitmapDesc *, uint8_t *, int count, void *user) {
    *static_cast<int *>(user) += count;
    return 1;
}

TEST_F(DecompressExports, FileAndMemoryDeliverTheSameRows) {
    std::string path = Write("a.jpg", color.file);
    BitmapDesc desc{};
    desc.Order = ORDER_BGR;
    int rows = 0;
    EXPECT_EQ(1, VELK_DecompressFile(path.c_str(), &desc, CountRows, 24, &rows, 4));
    EXPECT_EQ(21, rows);
    BitmapDesc again{};
    rows = 0;
    EXPECT_EQ(1, VELK_DecompressMemory(color.file.data(), &again, CountRows, 24, &rows, 4,
                                       int(color.file.size())));
    EXPECT_EQ(21, rows);
    EXPECT_EQ(STATUS_CODER_CANNOT_OPEN, VELK_DecompressFile((tmp.path() + "/missing.jpg").c_str(), &desc, CountRows, 24, &rows, 4));
    EXPECT_EQ(STATUS_NO_FILE_NAME, VELK_DecompressFile(nullptr, &desc, CountRows, 24, &rows, 4));
    EXPECT_EQ(STATUS_BAD_PARAMETER, VELK_DecompressFile(path.c_str(), &desc, CountRows, 24, &rows, -1));
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, VELK_DecompressFile(Write("x.bin", std::vector<uint8_t>(64, 7)).c_str(), &desc, CountRows, 24,
                                      &rows, 4));
}

TEST_F(DecompressExports, WholeBitmaps) {
    std::string path = Write("a.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, true, false));
    velk_test::Bitmap bitmap;
    ASSERT_EQ(1, VELK_DecompressBitmap(path.c_str(), bitmap.get(), 24));
    EXPECT_EQ(37, bitmap->Width);
    EXPECT_EQ(21, bitmap->Height);
    EXPECT_EQ(ORDER_BGR, bitmap->Order);
    EXPECT_EQ(TOP_LEFT, bitmap->ViewPerspective);
    EXPECT_EQ(velk_test::DifferenceFromPnm(bitmap.get(), color.reference).worst, 0);
    EXPECT_EQ(STATUS_BAD_DEPTH, VELK_DecompressBitmap(path.c_str(), bitmap.get(), 32));

    velk_test::Bitmap gray8;
    ASSERT_EQ(1, VELK_DecompressBitmapMemory(gray.file.data(), gray8.get(), 8, int(gray.file.size())));
    EXPECT_TRUE(gray8->Flags & GRAY_PALETTE);
    EXPECT_EQ(8, gray8->BitsPerPixel);
    EXPECT_EQ(gray.reference.samples[5], VELK_GetPixelColor(gray8.get(), 0, 5) & 0xFF);

    // A truncated file: the failure is reported and nothing is left allocated.
    std::vector<uint8_t> cut(color.file.begin(), color.file.end() - 200);
    velk_test::Bitmap partial;
    EXPECT_EQ(STATUS_READ_FAILED, VELK_DecompressBitmapMemory(cut.data(), partial.get(), 24, int(cut.size())));
    EXPECT_FALSE(partial->Flags & ALLOCATED);
}

// A store that cannot take the rows ends the decoding with its failure.
TEST_F(DecompressExports, FailedStoreIsReported) {
    std::string path = Write("a.jpg", color.file);
    velk_test::Bitmap b;
    // A disk bitmap whose file is gone cannot be written to.
    ASSERT_EQ(1, VELK_CreateBitmap(b.get(), MEMKIND_DISK, 37, 21, 24, ORDER_BGR, nullptr, BOTTOM_LEFT));
    ASSERT_EQ(1, VELK_DecompressBitmapMemory(color.file.data(), b.get(), 24, int(color.file.size())));
    ASSERT_TRUE(b->Flags & DISK);
    int fd = int(reinterpret_cast<intptr_t>(b->Storage));
    int saved = dup(fd);
    close(fd);
    EXPECT_LT(VELK_DecompressBitmapMemory(color.file.data(), b.get(), 24, int(color.file.size())), 0);
    dup2(saved, fd);
    close(saved);
}

TEST_F(DecompressExports, Stamps) {
    // CMP: the stamp block, 4 x 2 pixels of 24 bits.
    std::string cmp = Write("s.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, false, true));
    velk_test::Bitmap stamp;
    ASSERT_EQ(1, VELK_GetCompressFileStamp(cmp.c_str(), stamp.get()));
    EXPECT_EQ(4, stamp->Width);
    EXPECT_EQ(2, stamp->Height);
    EXPECT_EQ(24, stamp->BitsPerPixel);
    EXPECT_EQ(TOP_LEFT, stamp->ViewPerspective);
    EXPECT_EQ(0x555555u, VELK_GetPixelColor(stamp.get(), 1, 3));
    EXPECT_EQ(STATUS_NO_STAMP, VELK_GetCompressFileStamp(Write("n.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, true, false)).c_str(),
                                             stamp.get()));

    // JFIF: a JFXX segment of an 8-bit stamp after the APP0 segment.
    std::vector<uint8_t> jfxx = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0, 0x11, 2, 3};
    for (int i = 0; i < 256; ++i) jfxx.insert(jfxx.end(), {uint8_t(i), uint8_t(255 - i), 7});
    for (int i = 0; i < 6; ++i) jfxx.push_back(uint8_t(10 * i));
    size_t length = jfxx.size() - 2;
    jfxx[2] = uint8_t(length >> 8);
    jfxx[3] = uint8_t(length);
    std::vector<uint8_t> f = color.file;
    f.insert(f.begin() + 20, jfxx.begin(), jfxx.end());
    std::string jpg = Write("s.jpg", f);
    velk_test::Bitmap small;
    ASSERT_EQ(1, VELK_GetCompressFileStamp(jpg.c_str(), small.get()));
    EXPECT_EQ(8, small->BitsPerPixel);
    EXPECT_EQ(2, small->Width);
    EXPECT_EQ(3, small->Height);
    EXPECT_EQ(50, small->Palette[50].rgbRed);
    EXPECT_EQ(205, small->Palette[50].rgbGreen);
    EXPECT_EQ(7, small->Palette[50].rgbBlue);
    // The file still decodes with the stamp in it.
    int rows = 0;
    BitmapDesc desc{};
    EXPECT_EQ(1, VELK_DecompressFile(jpg.c_str(), &desc, CountRows, 24, &rows, 4));

    EXPECT_EQ(STATUS_NO_STAMP, VELK_GetCompressFileStamp(Write("p.jpg", color.file).c_str(), stamp.get()));
    EXPECT_EQ(STATUS_NO_STAMP, VELK_GetCompressFileStamp(Write("t.tif", MakeTiff(color, 2, 2, false, 3)).c_str(), stamp.get()));
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, VELK_GetCompressFileStamp(Write("x.bin", std::vector<uint8_t>(64, 7)).c_str(), stamp.get()));
    EXPECT_EQ(STATUS_CODER_CANNOT_OPEN, VELK_GetCompressFileStamp((tmp.path() + "/none").c_str(), stamp.get()));
}

}  // namespace

namespace {

// The load pipeline reads the compressed formats through the decoder.
TEST_F(DecompressExports, LoadPipelineReadsCmp) {
    std::string path = Write("l.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, false, false));
    velk_test::Bitmap bitmap;
    ASSERT_EQ(1, VELK_LoadBitmap(path.c_str(), bitmap.get(), 24, ORDER_BGR));
    EXPECT_EQ(37, bitmap->Width);
    EXPECT_EQ(21, bitmap->Height);
    EXPECT_EQ(BOTTOM_LEFT, bitmap->ViewPerspective);
    EXPECT_EQ(FMT_CMP, bitmap->OriginalFormat);
    EXPECT_EQ(96, bitmap->XResolution);
    EXPECT_EQ(velk_test::DifferenceFromPnm(bitmap.get(), color.reference).worst, 0);

    // Gray files come out as gray 8-bit images.
    std::string grayPath = Write("g.cmp", MakeCmp(gray, velk::kCmpGray | velk::kCmpLuma1x1, 10, true, false));
    velk_test::Bitmap g;
    ASSERT_EQ(1, VELK_LoadBitmap(grayPath.c_str(), g.get(), 0, -1));
    EXPECT_EQ(8, g->BitsPerPixel);
    EXPECT_TRUE(g->Flags & GRAY_PALETTE);
    EXPECT_EQ(TOP_LEFT, g->ViewPerspective);
    EXPECT_EQ(gray.reference.samples[3], VELK_GetPixelColor(g.get(), 0, 3) & 0xFF);
}

// JFIF and TIFF-JPEG files load through the pipeline as well, at every
// depth the pipeline offers.
TEST_F(DecompressExports, LoadPipelineReadsJfifAndTiff) {
    std::vector<uint8_t> rgb = color.reference.samples;
    for (const auto &[name, bytes, view] :
         {std::tuple{"p.jpg", color.file, TOP_LEFT}, std::tuple{"p.tif", MakeTiff(color, 2, 2, false, 1), BOTTOM_LEFT}}) {
        std::string path = Write(name, bytes);
        velk_test::Bitmap b;
        ASSERT_EQ(1, VELK_LoadBitmap(path.c_str(), b.get(), 24, ORDER_RGB)) << name;
        EXPECT_EQ(view, b->ViewPerspective) << name;
        EXPECT_EQ(ORDER_RGB, b->Order);
        VELK_AccessBitmap(b.get());
        std::vector<uint8_t> row(size_t(b->BytesPerLine));
        for (int y = 0; y < 21; ++y) {
            ASSERT_EQ(b->BytesPerLine, VELK_GetBitmapRow(b.get(), row.data(), y, b->BytesPerLine));
            ASSERT_EQ(0, std::memcmp(row.data(), &rgb[size_t(y * 37 * 3)], 37 * 3)) << name << " row " << y;
        }
        VELK_ReleaseBitmap(b.get());
        // At 8 bits the decoder's ordered reduction to the fixed palette.
        velk_test::Bitmap b8;
        ASSERT_EQ(1, VELK_LoadBitmap(path.c_str(), b8.get(), 8, ORDER_BGR)) << name;
        EXPECT_EQ(8, b8->BitsPerPixel);
        ASSERT_NE(nullptr, b8->PaletteHandle);
        VELK_PALETTEENTRY entries[256];
        ASSERT_EQ(256, velk_palette_get_entries(b8->PaletteHandle, 0, 256, entries));
        EXPECT_EQ(velk::FixedPalette256[0x6D].rgbGreen, entries[0x6D].peGreen);
        VELK_AccessBitmap(b8.get());
        std::vector<uint8_t> bgr = ReferenceBgr(color.reference), index(40);
        for (int y = 0; y < 21; ++y) {
            ASSERT_EQ(b8->BytesPerLine, VELK_GetBitmapRow(b8.get(), row.data(), y, b8->BytesPerLine));
            velk::ReduceRowToFixed(&bgr[size_t(y * 37 * 3)], index.data(), 37, y);
            ASSERT_EQ(0, std::memcmp(row.data(), index.data(), 37)) << name << " row " << y;
        }
        VELK_ReleaseBitmap(b8.get());
    }
}

// Every call that reads JFIF files reads progressive and oddly sampled ones
// to djpeg's pixels.
TEST_F(DecompressExports, EveryEntryPointReadsProgressiveAndSampledFiles) {
    VELK_REQUIRE_PROGRAM("bmptopnm");
    using Reader = std::function<StatusCode(const std::string &path, const std::vector<uint8_t> &bytes, BitmapDesc *out)>;
    // Loads into out (24-bit, blue first); a reader that writes a file
    // loads that back.
    const std::pair<const char *, Reader> readers[] = {
        {"VELK_LoadBitmap", [](const std::string &path, const std::vector<uint8_t> &, BitmapDesc *out) {
             return VELK_LoadBitmap(path.c_str(), out, 24, ORDER_BGR);
         }},
        {"VELK_LoadBitmapMemory", [](const std::string &, const std::vector<uint8_t> &bytes, BitmapDesc *out) {
             return VELK_LoadBitmapMemory(bytes.data(), out, 24, ORDER_BGR, int(bytes.size()));
         }},
        {"VELK_DecompressBitmap", [](const std::string &path, const std::vector<uint8_t> &, BitmapDesc *out) {
             return VELK_DecompressBitmap(path.c_str(), out, 24);
         }},
        {"VELK_DecompressBitmapMemory", [](const std::string &, const std::vector<uint8_t> &bytes, BitmapDesc *out) {
             out->Order = ORDER_BGR;
             return VELK_DecompressBitmapMemory(bytes.data(), out, 24, int(bytes.size()));
         }},
        {"VELK_DecompressBMP", [this](const std::string &path, const std::vector<uint8_t> &, BitmapDesc *out) {
             std::string bmp = tmp.path() + "/entry.bmp";
             StatusCode status = VELK_DecompressBMP(path.c_str(), bmp.c_str(), 124);
             if (status == 1) status = VELK_LoadBitmap(bmp.c_str(), out, 24, ORDER_BGR);
             // Stored bottom row first, as BMP files are.
             if (status == 1 && out->ViewPerspective == BOTTOM_LEFT) status = VELK_FlipBitmap(out);
             return status;
         }},
    };
    for (const char *options : {"-quality 80 -progressive -sample 2x2", "-quality 80 -sample 2x2,2x1,1x2"}) {
        Jpeg j = MakeJpeg(tmp.path(), 37, 21, options);
        std::string path = Write("entry.jpg", j.file);
        ImageFileInfo info{};
        ASSERT_EQ(1, VELK_FileInfo(path.c_str(), &info)) << options;
        EXPECT_EQ(FMT_JFIF, info.Format);
        EXPECT_EQ(37, info.Width);
        EXPECT_EQ(21, info.Height);
        EXPECT_EQ(24, info.BitsPerPixel);
        for (const auto &[name, read] : readers) {
            velk_test::Bitmap b;
            ASSERT_EQ(1, read(path, j.file, b.get())) << name << " " << options;
            EXPECT_EQ(0, velk_test::DifferenceFromPnm(b.get(), j.reference).worst) << name << " " << options;
        }
    }
}

// A JFIF stream whose probe reads one frame size and whose decoder would
// be told another (a second frame header, a line count) is refused: the
// small image is never scaled up to the size the first header claims.
TEST(DecompressFrames, TheFrameIsDescribedOnce) {
    const std::vector<uint8_t> dqt = [] {
        std::vector<uint8_t> d = {0xFF, 0xDB, 0x00, 0x43, 0x00};
        d.insert(d.end(), 64, 1);
        return d;
    }();
    // 65535 by 32767 gray, then 8 by 8 gray.
    const std::vector<uint8_t> huge = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00};
    const std::vector<uint8_t> small = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
    const std::vector<uint8_t> lines8 = {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x08};
    // One-code tables: DC category 0 and end of block are both "0".
    const std::vector<uint8_t> rest = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                                       0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                                       0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,
                                       0x3F, 0x3F, 0x3F, 0x3F, 0xFF, 0xD9};
    const struct {
        std::vector<std::vector<uint8_t>> segments;
        StatusCode status;
        int width, height;
    } kCases[] = {{{small}, 1, 8, 8},
                  {{small, lines8}, 1, 8, 8},
                  {{huge, small}, STATUS_FORMAT_NOT_RECOGNISED, 65535, 32767},
                  {{huge, lines8}, STATUS_FORMAT_NOT_RECOGNISED, 65535, 32767},
                  {{small, small}, STATUS_FORMAT_NOT_RECOGNISED, 8, 8}};
    for (const auto &c : kCases) {
        std::vector<uint8_t> file = {0xFF, 0xD8};
        file.insert(file.end(), dqt.begin(), dqt.end());
        for (const auto &segment : c.segments) file.insert(file.end(), segment.begin(), segment.end());
        file.insert(file.end(), rest.begin(), rest.end());
        // Bytes after the end of the image make the file long enough to be
        // taken for the huge frame, which a few bytes cannot code.
        file.resize(file.size() + (c.width > 8 ? 4200000 : 0));
        ImageFileInfo info;
        ASSERT_EQ(1, VELK_FileInfoMemory(file.data(), &info, int(file.size())));
        EXPECT_EQ(c.width, info.Width);
        EXPECT_EQ(c.height, info.Height);
        velk_test::Bitmap b;
        // The huge frame is over the default pixel limit, which would
        // refuse it before the decoder sees the second header.
        int64_t pixels, bytes;
        velk_get_limits(&pixels, &bytes);
        velk_set_limits(int64_t{1} << 32, bytes);
        EXPECT_EQ(c.status, VELK_LoadMemory(file.data(), b.get(), 0, -1, 0, nullptr, nullptr,
                                            int(file.size())))
            << c.segments.size() << " segments, height " << c.height;
        velk_set_limits(pixels, bytes);
    }
}

// A big-endian TIFF directory saying JPEG coding over 40000 by 17000 pixels,
// with a small JFIF stream after it: the decoder reads no such TIFF and
// finds the JFIF stream instead. The load refuses it rather than scaling
// its 8 by 8 pixels up to the size of the directory.
TEST(DecompressFrames, AnotherImageThanTheProbedOneIsRefused) {
    std::vector<uint8_t> file = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 5};
    auto be = [&](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) file.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t entries[][4] = {
        {256, 4, 1, 40000}, {257, 4, 1, 17000}, {258, 3, 1, 8u << 16}, {259, 3, 1, 6u << 16}, {277, 3, 1, 3u << 16}};
    for (const auto &e : entries) be(e[0], 2), be(e[1], 2), be(e[2], 4), be(e[3], 4);
    be(0, 4);
    const std::vector<uint8_t> jfif = {
        0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0xFF, 0xD9};
    file.insert(file.end(), jfif.begin(), jfif.end());
    ImageFileInfo info;
    ASSERT_EQ(1, VELK_FileInfoMemory(file.data(), &info, int(file.size())));
    ASSERT_EQ(FMT_TIF_JPEG, info.Format);
    ASSERT_EQ(40000, info.Width);
    velk_test::Bitmap b;
    // A few hundred bytes cannot code 40000 by 17000 pixels.
    EXPECT_EQ(STATUS_LIMIT_EXCEEDED, VELK_LoadMemory(file.data(), b.get(), 0, -1, 0, nullptr, nullptr, int(file.size())));
    // Long enough to be taken for that image, it is still not scaled up.
    file.resize(file.size() + 1400000);
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, VELK_LoadMemory(file.data(), b.get(), 0, -1, 0, nullptr, nullptr, int(file.size())));
    // The stream on its own loads at its own size.
    velk_test::Bitmap alone;
    EXPECT_EQ(1, VELK_LoadMemory(jfif.data(), alone.get(), 0, -1, 0, nullptr, nullptr, int(jfif.size())));
    EXPECT_EQ(8, alone->Width);
}

// VELK_SetCallbackLine sets how many rows each call receives.
TEST_F(DecompressExports, RowsPerCall) {
    std::string path = Write("a.jpg", color.file);
    struct Calls {
        std::vector<int> counts;
        static int Callback(BitmapDesc *, uint8_t *, int count, void *user) {
            static_cast<Calls *>(user)->counts.push_back(count);
            return 1;
        }
    };
    // A count larger than the image (up to one no buffer could hold) gives
    // one call of every row.
    for (int per : {1, 5, 16, 40, 1 << 30}) {
        ASSERT_EQ(per, VELK_SetCallbackLine(per));
        Calls calls;
        BitmapDesc desc{};
        ASSERT_EQ(1, VELK_DecompressFile(path.c_str(), &desc, Calls::Callback, 24, &calls, 4));
        int total = 0;
        for (size_t i = 0; i < calls.counts.size(); ++i) {
            if (i + 1 < calls.counts.size()) {
                EXPECT_EQ(per, calls.counts[i]);
            }
            total += calls.counts[i];
        }
        EXPECT_EQ(21, total);
    }
    VELK_SetCallbackLine(16);
}

// The whole-image decoders take a descriptor that was never initialised as
// VELK_LoadBitmap does: what it held is discarded, not freed.
TEST_F(DecompressExports, AnUninitialisedDescriptorIsNotFreed) {
    std::string path = Write("a.jpg", color.file);
    for (bool memory : {false, true}) {
        BitmapDesc desc;
        std::memset(&desc, 0xA5, sizeof desc);
        desc.Order = ORDER_BGR;
        EXPECT_EQ(1, memory ? VELK_DecompressBitmapMemory(color.file.data(), &desc, 24,
                                                          int(color.file.size()))
                            : VELK_DecompressBitmap(path.c_str(), &desc, 24))
            << (memory ? "memory" : "file");
        EXPECT_EQ(21, desc.Height);
        VELK_FreeBitmap(&desc);
    }
}

}  // namespace

namespace {

velk_test::PnmImage Flipped(const velk_test::PnmImage &p) {
    velk_test::PnmImage f = p;
    size_t row = size_t(p.width * p.channels);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&f.samples[size_t(y) * row], &p.samples[size_t(p.height - 1 - y) * row], row);
    return f;
}

// BMP files written from compressed ones read back as the picture, top row
// at the top, whichever row the source coded first.
TEST_F(DecompressExports, DecompressBmp) {
    VELK_REQUIRE_PROGRAM("bmptopnm");
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        int kind;
        velk_test::PnmImage expected;  // picture top row first
    } cases[] = {
        {"top.jpg", color.file, 124, color.reference},
        {"top24.jpg", color.file, 24, color.reference},
        {"bottom.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, false, false), 124, Flipped(color.reference)},
        {"bottom24.cmp", MakeCmp(color, velk::kCmpLuma2x2, 21, false, false), 24, Flipped(color.reference)},
        {"gray.jpg", gray.file, 104, gray.reference},
        {"gray.cmp", MakeCmp(gray, velk::kCmpGray | velk::kCmpLuma1x1, 10, false, false), 4, Flipped(gray.reference)},
    };
    for (const Case &c : cases) {
        std::string source = Write(c.name, c.file), bmp = tmp.path() + "/out.bmp", pnm = tmp.path() + "/out.pnm";
        ASSERT_EQ(1, VELK_DecompressBMP(source.c_str(), bmp.c_str(), c.kind)) << c.name;
        ASSERT_EQ(0, velk_test::RunCommand("bmptopnm '" + bmp + "' > '" + pnm + "' 2>/dev/null")) << c.name;
        velk_test::PnmImage got;
        ASSERT_TRUE(velk_test::ReadPnm(pnm, &got));
        EXPECT_EQ(c.expected.width, got.width) << c.name;
        EXPECT_EQ(c.expected.height, got.height) << c.name;
        // bmptopnm writes a gray-palette BMP as gray or as color.
        if (got.channels == 3 && c.expected.channels == 1) {
            std::vector<uint8_t> green;
            for (size_t i = 1; i < got.samples.size(); i += 3) green.push_back(got.samples[i]);
            got.samples = green;
        }
        EXPECT_EQ(c.expected.samples, got.samples) << c.name;
    }
    // A color file at 8 bits: the fixed palette, every pixel near its color.
    std::string source = Write("c8.jpg", color.file), bmp = tmp.path() + "/c8.bmp", pnm = tmp.path() + "/c8.pnm";
    ASSERT_EQ(1, VELK_DecompressBMP(source.c_str(), bmp.c_str(), 5));
    std::vector<uint8_t> bytes = velk_test::ReadFile(bmp);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(8, bytes[28]);
    ASSERT_EQ(0, velk_test::RunCommand("bmptopnm '" + bmp + "' > '" + pnm + "' 2>/dev/null"));
    velk_test::PnmImage got;
    ASSERT_TRUE(velk_test::ReadPnm(pnm, &got));
    ASSERT_EQ(color.reference.samples.size(), got.samples.size());
    long error = 0;
    for (size_t i = 0; i < got.samples.size(); ++i) error += std::abs(int(got.samples[i]) - int(color.reference.samples[i]));
    EXPECT_LT(double(error) / double(got.samples.size()), 40.0);

    EXPECT_EQ(STATUS_BAD_PARAMETER, VELK_DecompressBMP(source.c_str(), bmp.c_str(), 7));
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, VELK_DecompressBMP(Write("x.bin", std::vector<uint8_t>(64, 7)).c_str(), bmp.c_str(), 124));
    EXPECT_EQ(STATUS_CREATE_FAILED, VELK_DecompressBMP(source.c_str(), (tmp.path() + "/no/such/dir.bmp").c_str(), 124));
}

}  // namespace

namespace {

// Rows collected for a rows-per-call count when a later row turns out
// damaged still go out before the failure.
TEST_F(DecompressFiles, RowsBeforeDamageGoOutWithARowsPerCallCount) {
    Jpeg j = MakeJpeg(tmp.path(), 40, 32, "-quality 75 -sample 1x1 -restart 1");
    std::vector<uint8_t> f = j.file;
    // The third restart interval (rows 16..23) becomes one bits: no code of
    // the tables.
    int seen = 0;
    size_t third = 0;
    for (size_t i = 0; i + 1 < f.size() && !third; ++i)
        if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7 && ++seen == 2) third = i + 2;
    ASSERT_GT(third, 0u);
    for (size_t i = third; i + 1 < f.size() && f[i] != 0xFF && f[i + 1] != 0xFF; i += 2) f[i] = 0xFF, f[i + 1] = 0x00;
    Result r;
    r.desc.Order = ORDER_BGR;
    Collector c{&r};
    velk::io::Source source(f.data(), f.size());
    velk::DecompressRequest request;
    request.desc = &r.desc;
    request.callback = Collector::Callback;
    request.user_data = &c;
    request.rows_per_call = 64;
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED,
              velk::DecompressFile(velk::io::ByteReader(&source, 0, int64_t(f.size())), request));
    ASSERT_EQ(size_t(16 * 40 * 3), r.rows.size());
    std::vector<uint8_t> bgr = ReferenceBgr(j.reference);
    EXPECT_TRUE(std::equal(r.rows.begin(), r.rows.end(), bgr.begin()));
}

// A lone quantization table also serves as table 1, so chrominance naming
// a table the file never defines decodes with it; JFIF densities become
// the resolution.
TEST_F(DecompressFiles, LoneQuantTableAndDensity) {
    Jpeg one = MakeJpeg(tmp.path(), 24, 16, "-quality 60 -sample 2x1 -qslots 0");
    std::vector<uint8_t> f = one.file;
    size_t sof = FindMarker(f, 0xC0);
    ASSERT_GT(sof, 0u);
    ASSERT_EQ(0, f[sof + 10 + 3 * 1 + 2]);
    f[sof + 10 + 3 * 1 + 2] = 1;  // Cb and Cr name table 1
    f[sof + 10 + 3 * 2 + 2] = 1;
    Result r = Decode(f, 24, ORDER_RGB);
    ASSERT_EQ(1, r.status);
    EXPECT_EQ(one.reference.samples, r.rows);
    EXPECT_EQ(1, r.desc.XResolution);  // cjpeg writes a 1:1 aspect ratio
    EXPECT_EQ(1, r.desc.YResolution);
}

}  // namespace

namespace {

TEST(CompressedProbe, KindsAndCommentBudget) {
    struct Case {
        std::vector<uint8_t> head;
        velk::CompressedKind kind;
        int budget;
    };
    std::vector<uint8_t> old(80, 0);
    old[0] = 0x18;
    old[2] = 0x9C;
    std::vector<uint8_t> oldTagged = old;
    std::memcpy(oldTagged.data() + 63, "[JPEG", 5);
    oldTagged[68] = 'r';
    std::vector<uint8_t> inside(300, 0);
    inside[200] = 0xFF;
    inside[201] = 0xD8;
    inside[202] = 0xFF;
    const Case cases[] = {
        {{'V', 'E', 'L', 'K', 0}, velk::COMPRESSED_CMP, 100},
        {{'G', 'R', 'I', 'V', 0}, velk::COMPRESSED_CMP, 100},
        {{'Y', 'U', 'B', ' ', 0}, velk::COMPRESSED_CMP, 100},
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, velk::COMPRESSED_TIFF, 100},
        {{'M', 'M', 0, 42, 0, 0, 0, 8}, velk::COMPRESSED_NONE, 100},
        {{0xFF, 0xD8, 0xFF, 0xE0}, velk::COMPRESSED_JFIF, 100},
        {inside, velk::COMPRESSED_JFIF, 100},
        {old, velk::COMPRESSED_JFIF, 100},
        {oldTagged, velk::COMPRESSED_JFIF, 2},
        {{'B', 'M', 0, 0}, velk::COMPRESSED_NONE, 100},
        {{}, velk::COMPRESSED_NONE, 100},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int budget = 0;
        EXPECT_EQ(cases[i].kind, velk::ProbeCompressedBytes(cases[i].head.data(), int(cases[i].head.size()), &budget)) << i;
        EXPECT_EQ(cases[i].budget, budget) << i;
    }
}

}  // namespace

namespace {

// A JFIF file cut anywhere before the end of its frame header holds no
// picture size: the file information does not describe it as 0 x 0.
TEST_F(DecompressExports, AFileCutBeforeItsFrameIsNotDescribed) {
    size_t frame_end = 0;
    for (size_t i = 0; i + 4 < color.file.size(); ++i)
        if (color.file[i] == 0xFF && color.file[i + 1] == 0xC0) {
            frame_end = i + 2 + (size_t(color.file[i + 2]) << 8 | color.file[i + 3]);
            break;
        }
    ASSERT_GT(frame_end, 0u);
    for (size_t n = 4; n <= color.file.size(); ++n) {
        ImageFileInfo info;
        const StatusCode status = VELK_FileInfoMemory(color.file.data(), &info, int(n));
        if (n < frame_end) {
            EXPECT_TRUE(status != STATUS_OK || info.Format != FMT_JFIF) << n << " bytes";
        } else {
            EXPECT_EQ(status, STATUS_OK) << n << " bytes";
            EXPECT_GT(info.Width, 0) << n << " bytes";
        }
    }
}

}  // namespace
