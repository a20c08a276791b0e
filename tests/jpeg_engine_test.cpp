// The decoder engine on JFIF streams in memory: pixels against djpeg, the
// vector kernels against the portable ones, and hostile streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmp/jpeg_color.h"
#include "cmp/jpeg_decoder.h"
#include "cmp/jpeg_idct.h"
#include "test_util.h"

namespace {

using velk::JpegLayout;

struct Collect : velk::JpegRowSink {
    std::vector<uint8_t> pixels;
    int rowBytes = 0;
    int rows = 0;
    int Rows(const uint8_t *data, int count, int stride) override {
        for (int r = 0; r < count; ++r)
            pixels.insert(pixels.end(), data + size_t(r) * size_t(stride),
                          data + size_t(r) * size_t(stride) + size_t(rowBytes));
        rows += count;
        return 1;
    }
};

struct Decoded {
    int status = 0;
    int width = 0, height = 0, channels = 0;
    int rows = 0;
    std::vector<uint8_t> pixels;  // RGB or gray, top row first
};

Decoded DecodeJfif(const std::vector<uint8_t> &bytes) {
    Decoded d;
    velk::MemoryJpegSource source(bytes.data(), bytes.size());
    velk::JpegInput in;
    if (!in.Init(&source)) return d;
    auto frame = std::make_unique<velk::JpegFrame>();
    d.status = velk::ReadJpegMarkers(in, frame.get(), 100);
    if (d.status == 1) d.status = velk::CheckJpegFrame(*frame);
    if (d.status != 1) return d;
    d.width = frame->width;
    d.height = frame->height;
    d.channels = frame->components == 1 ? 1 : 3;
    Collect sink;
    JpegLayout layout = d.channels == 1 ? JpegLayout::kGray8 : JpegLayout::kRgb24;
    sink.rowBytes = d.width * d.channels;
    d.status = velk::DecodeJpegScan(*frame, in, layout, sink);
    d.rows = sink.rows;
    d.pixels = std::move(sink.pixels);
    return d;
}

// A smooth test picture with some edges, so that every coefficient is used.
velk_test::PnmImage TestPicture(int width, int height, int channels) {
    velk_test::PnmImage p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    std::mt19937 rng(width * 131 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * (3 + c) + y * (5 - c)) % 256;
                if (((x / 7) + (y / 5)) % 3 == 0) v = 255 - v;
                v += int(rng() % 9) - 4;
                p.samples.push_back(uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
            }
    return p;
}

struct Difference {
    double mean = 0;
    int max = 0;
};
Difference Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.max = 256;
        return d;
    }
    long sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        if (e > d.max) d.max = e;
    }
    d.mean = double(sum) / double(a.size());
    return d;
}

// Decodes with djpeg using plain replication of chrominance and the
// accurate integer transform, the same arithmetic as this decoder.
bool ReferenceDecode(const std::string &jpeg, velk_test::PnmImage *out) {
    std::string pnm = jpeg + ".pnm";
    if (velk_test::RunCommand("djpeg -nosmooth -dct int -outfile '" + pnm + "' '" + jpeg + "'") != 0)
        return false;
    return velk_test::ReadPnm(pnm, out);
}

struct CjpegCase {
    const char *name;
    int width, height;
    const char *options;
};

class CjpegFiles : public testing::TestWithParam<CjpegCase> {};

// Every baseline layout cjpeg writes decodes to exactly djpeg's pixels.
TEST_P(CjpegFiles, MatchDjpeg) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    VELK_REQUIRE_PROGRAM("djpeg");
    const CjpegCase &c = GetParam();
    velk_test::TempDirectory tmp;
    bool gray = std::strstr(c.options, "-grayscale") != nullptr;
    std::string src = tmp.path() + "/in.pnm", jpg = tmp.path() + "/out.jpg";
    ASSERT_TRUE(velk_test::WritePnm(src, TestPicture(c.width, c.height, 3)));
    ASSERT_EQ(0, velk_test::RunCommand(std::string("cjpeg ") + c.options + " -outfile '" + jpg +
                                       "' '" + src + "'"));
    velk_test::PnmImage reference;
    ASSERT_TRUE(ReferenceDecode(jpg, &reference));
    Decoded d = DecodeJfif(velk_test::ReadFile(jpg));
    ASSERT_EQ(1, d.status);
    EXPECT_EQ(c.width, d.width);
    EXPECT_EQ(c.height, d.height);
    EXPECT_EQ(gray ? 1 : 3, d.channels);
    Difference diff = Compare(d.pixels, reference.samples);
    EXPECT_EQ(0, diff.max) << "mean " << diff.mean;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CjpegFiles,
    testing::Values(CjpegCase{"s444", 64, 48, "-quality 90 -sample 1x1"},
                    CjpegCase{"s422", 67, 35, "-quality 75 -sample 2x1"},
                    CjpegCase{"s420", 61, 53, "-quality 50 -sample 2x2"},
                    CjpegCase{"s411", 77, 21, "-quality 85 -sample 4x1"},
                    CjpegCase{"s440", 23, 45, "-quality 80 -sample 1x2"},
                    CjpegCase{"gray", 33, 17, "-quality 95 -grayscale"},
                    CjpegCase{"restart", 100, 40, "-quality 70 -sample 2x2 -restart 2B"},
                    CjpegCase{"restart1", 41, 19, "-quality 60 -restart 1B"},
                    CjpegCase{"q100", 17, 9, "-quality 100 -sample 1x1"},
                    CjpegCase{"q5", 50, 50, "-quality 5 -baseline -sample 2x2"},
                    CjpegCase{"one", 1, 1, "-quality 75"},
                    CjpegCase{"optimized", 40, 30, "-quality 75 -optimize"}),
    [](const testing::TestParamInfo<CjpegCase> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Quantized coefficients of a block of 8-bit samples (T.81 A.3.3 forward
// DCT), the domain the inverse transform is exact on.
void ForwardDct(const uint8_t samples[64], const uint16_t quant[64], int16_t out[64]) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += (samples[y * 8 + x] - 128.0) * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
            out[v * 8 + u] = int16_t(std::lround(sum * cu * cv / 4 / quant[v * 8 + u]));
        }
}

// The vector kernels compute exactly what the portable ones do.
TEST(JpegKernels, IdctMatchesPortable) {
    std::mt19937 rng(7);
    velk::IdctFunction fast = velk::ChooseIdct();
    for (int trial = 0; trial < 600; ++trial) {
        alignas(16) int16_t coef[64];
        alignas(16) uint16_t quant[64];
        uint8_t samples[64];
        int maxQuant = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 16 : 255;
        for (int i = 0; i < 64; ++i) {
            quant[i] = uint16_t(1 + rng() % maxQuant);
            // Noise, edges or extremes.
            samples[i] = trial % 4 == 0   ? uint8_t(rng())
                         : trial % 4 == 1 ? uint8_t(((i % 8) < 4) ^ ((i / 8) < (trial % 8)) ? 255 : 0)
                                          : uint8_t(100 + (i % 8) * 10 + int(rng() % 20));
        }
        ForwardDct(samples, quant, coef);
        uint8_t a[64], b[64];
        fast(coef, quant, a, 8);
        velk::IdctPortable(coef, quant, b, 8);
        ASSERT_EQ(0, std::memcmp(a, b, 64)) << "trial " << trial;
    }
}

TEST(JpegKernels, DcOnlyMatchesFullTransform) {
    for (int dc = -300; dc <= 300; dc += 7) {
        alignas(16) int16_t coef[64] = {};
        alignas(16) uint16_t quant[64];
        for (auto &q : quant) q = 9;
        coef[0] = int16_t(dc);
        uint8_t a[64], b[64];
        velk::IdctPortable(coef, quant, a, 8);
        velk::IdctDcOnly(dc, 9, b, 8);
        ASSERT_EQ(0, std::memcmp(a, b, 64)) << dc;
    }
}

TEST(JpegKernels, ColorRowsMatchPortable) {
    std::mt19937 rng(3);
    const JpegLayout layouts[] = {JpegLayout::kGray8, JpegLayout::k555,   JpegLayout::kBgr24,
                                  JpegLayout::kRgb24, JpegLayout::kBgrx32, JpegLayout::kRgbx32};
    for (int width : {1, 15, 16, 17, 47, 64, 100}) {
        std::vector<uint8_t> y(width + 64), cb(width + 64), cr(width + 64);
        for (auto *v : {&y, &cb, &cr})
            for (auto &s : *v) s = uint8_t(rng());
        for (bool gray : {false, true})
            for (int h : {1, 2, 4})
                for (JpegLayout layout : layouts) {
                    auto fast = velk::ChooseColorRow(gray, h, layout);
                    auto slow = velk::PortableColorRow(gray, h, layout);
                    if (!gray && layout == JpegLayout::kGray8) {
                        EXPECT_EQ(nullptr, fast);
                        continue;
                    }
                    ASSERT_NE(nullptr, fast);
                    size_t bytes = size_t(width) * size_t(velk::LayoutBytes(layout));
                    std::vector<uint8_t> a(bytes + 8, 0xAA), b(bytes + 8, 0xAA);
                    fast(y.data(), cb.data(), cr.data(), a.data(), width);
                    slow(y.data(), cb.data(), cr.data(), b.data(), width);
                    ASSERT_EQ(a, b) << width << " h" << h << " gray " << gray;
                }
    }
}

}  // namespace
