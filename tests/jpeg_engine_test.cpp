// The decoder engine on JFIF streams in memory: pixels against djpeg for
// every sampling and progression cjpeg and jpegtran write, the vector
// kernels against the portable ones, truncated and hostile streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg_color.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_idct.h"
#include "test_util.h"

namespace {

using velk::JpegLayout;

struct Collect : velk::JpegRowSink {
    std::vector<uint8_t> pixels;
    int row_bytes = 0;
    int rows = 0;
    int Rows(const uint8_t *data, int count, int stride) override {
        for (int r = 0; r < count; ++r)
            pixels.insert(pixels.end(), data + size_t(r) * size_t(stride),
                          data + size_t(r) * size_t(stride) + size_t(row_bytes));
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

// Decodes as the JFIF container does: progressive frames are taken unless
// `progressive` says otherwise.
Decoded DecodeJfif(const std::vector<uint8_t> &bytes, bool progressive = true) {
    Decoded d;
    velk::io::Source source(bytes.data(), bytes.size());
    velk::JpegInput in;
    if (!in.Init(velk::io::ByteReader(&source, 0, int64_t(bytes.size())))) return d;
    auto frame = std::make_unique<velk::JpegFrame>();
    frame->accept_progressive = progressive;
    d.status = velk::ReadJpegMarkers(in, frame.get(), 100);
    if (d.status == 1) d.status = velk::CheckJpegFrame(*frame);
    if (d.status != 1) return d;
    d.width = frame->width;
    d.height = frame->height;
    d.channels = frame->components == 1 ? 1 : 3;
    Collect sink;
    JpegLayout layout = d.channels == 1 ? JpegLayout::kGray8 : JpegLayout::kRgb24;
    sink.row_bytes = d.width * d.channels;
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
    // A jpegtran run over cjpeg's file, or null.
    const char *transcode = nullptr;
};

// A scan script of several successive approximation steps: DC of two
// components interleaved and the third alone, AC bands split at 5, the
// first refinement of two bits at once.
constexpr char kScanScript[] =
    "0,1: 0-0, 0, 2;\n2: 0-0, 0, 2;\n0: 1-5, 0, 2;\n0: 6-63, 0, 2;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n"
    "0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n0: 1-63, 2, 1;\n0: 1-63, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n";

// Writes cjpeg's file of the case (and jpegtran's, when the case has one)
// for a test picture; "SCANS" in the options names a script of one scan
// per component, "PROGRESSION" kScanScript.
std::string WriteCase(const velk_test::TempDirectory &tmp, const CjpegCase &c) {
    std::string src = tmp.path() + "/in.pnm", jpg = tmp.path() + "/out.jpg";
    EXPECT_TRUE(velk_test::WritePnm(src, TestPicture(c.width, c.height, 3)));
    std::string options = c.options;
    for (auto [word, text] : {std::pair<const char *, std::string>{"SCANS", "0;\n1;\n2;\n"},
                              std::pair<const char *, std::string>{"PROGRESSION", kScanScript}}) {
        if (size_t at = options.find(word); at != std::string::npos) {
            std::string script = tmp.path() + "/" + word + ".txt";
            velk_test::WriteFile(script, std::vector<uint8_t>(text.begin(), text.end()));
            options.replace(at, std::strlen(word), "'" + script + "'");
        }
    }
    EXPECT_EQ(0, velk_test::RunCommand("cjpeg " + options + " -outfile '" + jpg + "' '" + src + "'"));
    if (!c.transcode) return jpg;
    std::string out = tmp.path() + "/transcoded.jpg";
    EXPECT_EQ(0, velk_test::RunCommand(std::string("jpegtran ") + c.transcode + " -outfile '" + out + "' '" + jpg + "'"));
    return out;
}

class CjpegFiles : public testing::TestWithParam<CjpegCase> {};

// Every layout, sampling and progression cjpeg and jpegtran write decodes
// to exactly djpeg's pixels.
TEST_P(CjpegFiles, MatchDjpeg) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    VELK_REQUIRE_PROGRAM("djpeg");
    const CjpegCase &c = GetParam();
    if (c.transcode) VELK_REQUIRE_PROGRAM("jpegtran");
    velk_test::TempDirectory tmp;
    bool gray = std::strstr(c.options, "-grayscale") != nullptr;
    std::string jpg = WriteCase(tmp, c);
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
                    CjpegCase{"optimized", 40, 30, "-quality 75 -optimize"},
                    CjpegCase{"separate_scans", 45, 27, "-quality 70 -sample 2x2 -scans SCANS"},
                    CjpegCase{"separate_scans_restart", 30, 20, "-quality 70 -sample 2x1 -restart 1 -scans SCANS"}),
    [](const testing::TestParamInfo<CjpegCase> &info) { return std::string(info.param.name); });

// Luminance factors beyond the five the encoder writes, and chrominance
// sampled too: whatever djpeg reads (integral ratios between components).
INSTANTIATE_TEST_SUITE_P(
    Sampling, CjpegFiles,
    testing::Values(CjpegCase{"s31", 53, 29, "-quality 80 -sample 3x1"},
                    CjpegCase{"s13", 29, 53, "-quality 80 -sample 1x3"},
                    CjpegCase{"s32", 70, 37, "-quality 75 -sample 3x2"},
                    CjpegCase{"s14", 27, 70, "-quality 75 -sample 1x4"},
                    CjpegCase{"s42", 71, 35, "-quality 85 -sample 4x2"},
                    CjpegCase{"s24", 35, 71, "-quality 85 -sample 2x4"},
                    CjpegCase{"chroma_2x1_1x2", 50, 50, "-quality 75 -sample 2x2,2x1,1x2"},
                    CjpegCase{"chroma_above_luma", 41, 33, "-quality 75 -sample 1x1,2x2,2x2"},
                    CjpegCase{"each_its_own", 44, 36, "-quality 75 -sample 2x1,1x2,1x1"},
                    CjpegCase{"chroma_2_and_4", 67, 18, "-quality 75 -sample 4x1,2x1,1x1"},
                    CjpegCase{"s32_restart", 61, 40, "-quality 65 -sample 3x2 -restart 1B"},
                    CjpegCase{"s42_separate_scans", 70, 40, "-quality 70 -sample 4x2 -scans SCANS"},
                    CjpegCase{"gray_factors", 30, 20, "-quality 75 -grayscale -sample 2x2"}),
    [](const testing::TestParamInfo<CjpegCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Progressive, CjpegFiles,
    testing::Values(CjpegCase{"p420", 61, 53, "-quality 75 -progressive -sample 2x2"},
                    CjpegCase{"p444", 64, 48, "-quality 90 -progressive -sample 1x1"},
                    CjpegCase{"p422", 67, 35, "-quality 75 -progressive -sample 2x1"},
                    CjpegCase{"pgray", 33, 17, "-quality 85 -progressive -grayscale"},
                    CjpegCase{"prestart", 100, 40, "-quality 70 -progressive -sample 2x2 -restart 1"},
                    CjpegCase{"prestart_blocks", 41, 29, "-quality 70 -progressive -restart 3B"},
                    CjpegCase{"pq100", 17, 9, "-quality 100 -progressive"},
                    CjpegCase{"pq5", 50, 50, "-quality 5 -baseline -progressive"},
                    CjpegCase{"pone", 1, 1, "-quality 75 -progressive"},
                    CjpegCase{"psampled", 50, 50, "-quality 75 -progressive -sample 2x2,2x1,1x2"},
                    CjpegCase{"ps32", 70, 37, "-quality 75 -progressive -sample 3x2"},
                    CjpegCase{"pscript", 45, 27, "-quality 80 -sample 2x2 -scans PROGRESSION"},
                    CjpegCase{"pscript_restart", 45, 27, "-quality 80 -restart 2B -scans PROGRESSION"},
                    CjpegCase{"jpegtran", 67, 35, "-quality 75 -sample 2x2", "-progressive"},
                    CjpegCase{"jpegtran_444", 64, 48, "-quality 92 -sample 1x1", "-progressive"},
                    CjpegCase{"jpegtran_gray", 40, 24, "-quality 80 -grayscale", "-progressive"},
                    CjpegCase{"jpegtran_restart", 60, 40, "-quality 80", "-progressive -restart 1"},
                    CjpegCase{"jpegtran_sampled", 50, 50, "-quality 75 -sample 2x2,2x1,1x2", "-progressive"},
                    CjpegCase{"jpegtran_back", 50, 40, "-quality 75 -progressive", "-optimize"}),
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

// The row transform of every size: the full one equals the portable
// transform (flat blocks included) for coefficients of the range real
// files have; the reduced ones give the mean of the full transform's
// samples over each 8 / n square for blocks whose frequencies the smaller
// grid holds; and every size gives the same bytes however many blocks a
// call takes, extreme coefficients included.
TEST(JpegKernels, RowTransformsOfEverySize) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        alignas(16) int16_t blocks[3][64] = {};
        alignas(16) uint16_t quant[64];
        for (auto &q : quant) q = uint16_t(1 + rng() % 20);
        const int n = trial % 4 == 0 ? 8 : trial % 4 == 1 ? 4 : trial % 4 == 2 ? 2 : 1;
        // Low frequencies only (the reduced grid holds them), else anything.
        const int band = trial % 3 == 0 ? 8 : n;
        for (auto &block : blocks)
            for (int v = 0; v < band; ++v)
                for (int u = 0; u < band; ++u)
                    if (rng() % 3 == 0 || (u == 0 && v == 0)) block[v * 8 + u] = int16_t(int(rng() % 41) - 20);
        if (trial % 7 == 0)  // extremes
            for (auto &c : blocks[1]) c = int16_t(rng());
        int16_t copy[3][64];
        std::memcpy(copy, blocks, sizeof copy);
        const velk::IdctRowFunction row = velk::ChooseIdctRow(n, n);
        uint8_t together[8][24], alone[8][24];
        row(&blocks[0][0], 3, quant, &together[0][0], 24, true);
        for (auto &block : blocks)
            for (int16_t c : block) ASSERT_EQ(0, c) << "cleared";
        std::memcpy(blocks, copy, sizeof copy);
        for (int b = 0; b < 3; ++b) row(blocks[b], 1, quant, &alone[0][n * b], 24, false);
        for (int y = 0; y < n; ++y)
            ASSERT_EQ(0, std::memcmp(together[y], alone[y], size_t(3 * n))) << "trial " << trial << " n " << n;
        if (n == 8 && trial % 7 != 0) {
            uint8_t portable[8][24];
            for (int b = 0; b < 3; ++b) velk::IdctPortable(copy[b], quant, &portable[0][8 * b], 24);
            ASSERT_EQ(0, std::memcmp(together, portable, sizeof portable)) << "trial " << trial;
            continue;
        }
        if (n == 8 || band != n || trial % 7 == 0) continue;
        // Against the mean of the full samples, where none of them was
        // clamped (a clamped sample no longer averages linearly).
        for (int b = 0; b < 3; ++b) {
            uint8_t full[8][8];
            velk::IdctPortable(copy[b], quant, &full[0][0], 8);
            const int r = 8 / n;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    int sum = 0;
                    bool clamped = false;
                    for (int j = 0; j < r; ++j)
                        for (int i = 0; i < r; ++i) {
                            const int v = full[y * r + j][x * r + i];
                            sum += v;
                            clamped |= v == 0 || v == 255;
                        }
                    if (clamped) continue;
                    ASSERT_NEAR(double(sum) / (r * r), together[y][n * b + x], 1.0)
                        << "trial " << trial << " n " << n << " at " << x << "," << y;
                }
        }
    }
}

TEST(JpegKernels, ColorRowsMatchPortable) {
    std::mt19937 rng(3);
    const JpegLayout layouts[] = {JpegLayout::kGray8, JpegLayout::k555,   JpegLayout::kBgr24,
                                  JpegLayout::kRgb24, JpegLayout::kBgrx32, JpegLayout::kRgbx32};
    for (int width : {1, 15, 16, 17, 31, 32, 33, 47, 64, 95, 100}) {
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
                    auto pair = gray ? nullptr : velk::ChooseColorRowPair(h, layout);
                    if (!pair) continue;
                    // Two rows sharing the chrominance: each as its own row.
                    std::vector<uint8_t> c(bytes + 8, 0xAA), d(bytes + 8, 0xAA), e(bytes + 8, 0xAA);
                    pair(y.data(), cr.data(), cb.data(), cr.data(), c.data(), d.data(), width);
                    slow(cr.data(), cb.data(), cr.data(), e.data(), width);
                    ASSERT_EQ(b, c) << width << " h" << h;
                    ASSERT_EQ(e, d) << width << " h" << h;
                }
    }
}

}  // namespace

namespace {

// A one-block gray stream with one-code tables: DC symbol 0 and AC end of
// block are both the code "0". Parts are kept apart so that cases can
// replace one of them.
struct TinyStream {
    std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    std::vector<uint8_t> sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
    std::vector<uint8_t> dhtDc = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0,    0,    0,    0,    0,    0, 0, 0, 0x00};
    std::vector<uint8_t> dhtAc = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0,    0,    0,    0,    0,    0, 0, 0, 0x00};
    std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    std::vector<uint8_t> data = {0x3F, 0xFF, 0xD9};
    TinyStream() {
        for (int i = 0; i < 64; ++i) dqt.push_back(1);
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = {0xFF, 0xD8};
        for (const auto *part : {&dqt, &sof, &dhtDc, &dhtAc, &sos, &data})
            out.insert(out.end(), part->begin(), part->end());
        return out;
    }
};

TEST(JpegStreams, TinyStreamDecodesFlatGray) {
    Decoded d = DecodeJfif(TinyStream().Bytes());
    ASSERT_EQ(1, d.status);
    EXPECT_EQ(8, d.rows);
    EXPECT_EQ(std::vector<uint8_t>(64, 128), d.pixels);
}

struct HostileCase {
    const char *name;
    void (*mutate)(TinyStream &);
    int status;
};

const HostileCase kHostileCases[] = {
    {"HuffmanCountsOver256", [](TinyStream &s) { s.dhtAc[5] = 0; s.dhtAc[12] = 255; s.dhtAc[13] = 2; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"OversubscribedCode", [](TinyStream &s) { s.dhtDc[5] = 3; s.dhtDc[3] = 0x16; s.dhtDc.push_back(1); s.dhtDc.push_back(2); }, STATUS_FORMAT_NOT_RECOGNISED},
    {"DcCategoryAbove15", [](TinyStream &s) { s.dhtDc[21] = 16; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"HuffmanTableClass2", [](TinyStream &s) { s.dhtAc[4] = 0x20; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"HuffmanTableNumber4", [](TinyStream &s) { s.dhtAc[4] = 0x14; }, STATUS_FORMAT_NOT_RECOGNISED},
    // Run 15 and size 1 as the only AC code: the fifth one passes 63.
    {"AcRunPast63", [](TinyStream &s) { s.dhtAc[21] = 0xF1; s.data = {0x00, 0x00, 0xFF, 0xD9}; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"QuantTableNumber4", [](TinyStream &s) { s.dqt[4] = 0x04; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"QuantPrecision16", [](TinyStream &s) { s.dqt[4] = 0x10; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"SofQuantTableNumber4", [](TinyStream &s) { s.sof[12] = 4; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"SosTableNumber4", [](TinyStream &s) { s.sos[6] = 0x40; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"MissingDcTable", [](TinyStream &s) { s.sos[6] = 0x10; }, STATUS_CODER_NO_DC_TABLE},
    {"MissingAcTable", [](TinyStream &s) { s.sos[6] = 0x01; }, STATUS_CODER_NO_AC_TABLE},
    {"MissingQuantTable", [](TinyStream &s) { s.sof[12] = 2; }, STATUS_CODER_NO_QUANT_TABLE},
    {"SegmentLengthZero", [](TinyStream &s) { s.dhtDc[2] = 0; s.dhtDc[3] = 0; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"SegmentLengthOne", [](TinyStream &s) { s.dhtDc[2] = 0; s.dhtDc[3] = 1; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"DqtLengthNotTables", [](TinyStream &s) { s.dqt[3] = 0x44; s.dqt.push_back(1); }, STATUS_FORMAT_NOT_RECOGNISED},
    {"SofLengthTooLong", [](TinyStream &s) { s.sof[3] = 0x0C; s.sof.push_back(0); }, STATUS_FORMAT_NOT_RECOGNISED},
    {"WidthZero", [](TinyStream &s) { s.sof[7] = 0; s.sof[8] = 0; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"HeightZero", [](TinyStream &s) { s.sof[5] = 0; s.sof[6] = 0; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"TwoComponents", [](TinyStream &s) { s.sof[9] = 2; }, STATUS_FORMAT_NOT_RECOGNISED},
    // A progressive scan codes DC or AC terms, never both.
    {"ProgressiveBandOfDcAndAc", [](TinyStream &s) { s.sof[1] = 0xC2; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"Extended", [](TinyStream &s) { s.sof[1] = 0xC1; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"Arithmetic", [](TinyStream &s) { s.sof[1] = 0xC9; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"ScanOfOtherComponentCount", [](TinyStream &s) { s.sos = {0xFF, 0xDA, 0x00, 0x0A, 0x02, 1, 0, 2, 0, 0, 0x3F, 0}; }, STATUS_FORMAT_NOT_RECOGNISED},
    {"NotAMarker", [](TinyStream &s) { s.dqt[0] = 0x12; }, STATUS_FORMAT_NOT_RECOGNISED},
    // A second frame header: the first one is what the file's probe reports.
    {"SecondFrameHeader", [](TinyStream &s) { s.sof.insert(s.sof.end(), s.sof.begin(), s.sof.end()); }, STATUS_FORMAT_NOT_RECOGNISED},
    {"LineCountOtherThanTheFrames", [](TinyStream &s) { s.sof.insert(s.sof.end(), {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x10}); }, STATUS_FORMAT_NOT_RECOGNISED},
    {"NoCodedData", [](TinyStream &s) { s.data = {}; }, STATUS_READ_FAILED},
};

// Some writers leave stray bytes after a comment: up to 40 are passed over.
TEST(JpegStreams, StrayBytesAfterComment) {
    for (int stray : {1, 40, 41}) {
        TinyStream s;
        std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
        com.insert(com.end(), size_t(stray), 0x20);
        s.dqt.insert(s.dqt.begin(), com.begin(), com.end());
        Decoded d = DecodeJfif(s.Bytes());
        EXPECT_EQ(stray <= 40 ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED, d.status) << stray;
    }
    // Anywhere else a byte that is not a marker is refused.
    TinyStream s;
    s.dqt.insert(s.dqt.begin(), 0x20);
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, DecodeJfif(s.Bytes()).status);
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, IsRefused) {
    TinyStream s;
    GetParam().mutate(s);
    Decoded d = DecodeJfif(s.Bytes());
    EXPECT_EQ(GetParam().status, d.status);
    EXPECT_EQ(0, d.rows);
}

INSTANTIATE_TEST_SUITE_P(Streams, Hostile, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

// A cjpeg file cut at every length: never more rows than complete, never a
// success before the coded data is whole.
TEST(JpegStreams, EveryPrefixIsRefusedOrShort) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    velk_test::TempDirectory tmp;
    std::string src = tmp.path() + "/in.pnm", jpg = tmp.path() + "/out.jpg";
    ASSERT_TRUE(velk_test::WritePnm(src, TestPicture(40, 24, 3)));
    ASSERT_EQ(0, velk_test::RunCommand("cjpeg -quality 80 -sample 2x2 -restart 1 -outfile '" + jpg +
                                       "' '" + src + "'"));
    std::vector<uint8_t> whole = velk_test::ReadFile(jpg);
    Decoded full = DecodeJfif(whole);
    ASSERT_EQ(1, full.status);
    // The last bytes are the end-of-image marker, not needed for the rows.
    for (size_t n = 0; n + 2 < whole.size(); ++n) {
        std::vector<uint8_t> prefix(whole.begin(), whole.begin() + long(n));
        Decoded d = DecodeJfif(prefix);
        ASSERT_LT(d.status, 0) << n;
        ASSERT_EQ(0, d.rows % 16) << n;
        ASSERT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), full.pixels.begin())) << n;
    }
}

// Coded data of nothing but stuffed 0xFF bytes, ending right at the end of
// the input: read without going past it.
TEST(JpegStreams, StuffedBytesAtTheEnd) {
    TinyStream s;
    // Both one-bit codes mean DC category 0 and end of block: any bits are a
    // valid stream of flat blocks, two bits per block.
    s.dhtDc = {0xFF, 0xC4, 0x00, 0x15, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
    s.dhtAc = {0xFF, 0xC4, 0x00, 0x15, 0x10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
    s.sof[5] = 0x02;  // 512 rows: 64 blocks, 128 bits, 16 bytes
    s.sof[6] = 0x00;
    s.data.clear();
    for (int i = 0; i < 16; ++i) s.data.insert(s.data.end(), {0xFF, 0x00});
    Decoded d = DecodeJfif(s.Bytes());
    EXPECT_EQ(1, d.status);
    EXPECT_EQ(512, d.rows);
    // One stuffed byte short: the last four blocks (MCU rows) are missing.
    s.data.pop_back();
    s.data.pop_back();
    d = DecodeJfif(s.Bytes());
    EXPECT_EQ(STATUS_READ_FAILED, d.status);
    EXPECT_EQ(480, d.rows);
    // A lone FF at the end is no data.
    s.data.push_back(0xFF);
    d = DecodeJfif(s.Bytes());
    EXPECT_EQ(STATUS_READ_FAILED, d.status);
    EXPECT_EQ(480, d.rows);
}

// Three components of one block each, in one scan per component. Segments
// between the scans may bring tables, not a frame of another size: the
// planes were laid out for the first one.
TEST(JpegStreams, FrameStaysFixedBetweenScans) {
    auto scans = [](const std::vector<uint8_t> &between) {
        TinyStream s;
        // Any bits are flat blocks, so a larger frame would be decoded on.
        s.dhtDc = {0xFF, 0xC4, 0x00, 0x15, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
        s.dhtAc = {0xFF, 0xC4, 0x00, 0x15, 0x10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
        s.sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03,
                 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
        s.sos.clear();
        s.data.clear();
        for (uint8_t id : {1, 2, 3}) {
            std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, id, 0x00, 0x00, 0x3F, 0x00, 0x00};
            s.data.insert(s.data.end(), scan.begin(), scan.end());
            if (id == 1) s.data.insert(s.data.end(), between.begin(), between.end());
        }
        s.data.insert(s.data.end(), {0xFF, 0xD9});
        return DecodeJfif(s.Bytes());
    };
    Decoded plain = scans({});
    ASSERT_EQ(1, plain.status);
    EXPECT_EQ(8, plain.rows);
    // Tables between the scans are taken.
    EXPECT_EQ(1, scans(TinyStream().dhtAc).status);

    const struct {
        const char *name;
        std::vector<uint8_t> between;
    } kChanged[] = {
        {"wider frame", {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x02, 0x00, 0x03,
                         0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00}},
        {"subsampled frame", {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03,
                              0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00}},
        {"line count", {0xFF, 0xDC, 0x00, 0x04, 0x02, 0x00}},
    };
    for (const auto &c : kChanged) {
        Decoded d = scans(c.between);
        EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, d.status) << c.name;
        EXPECT_EQ(0, d.rows) << c.name;
    }
}

}  // namespace

namespace {

// Baseline files this decoder refuses, with the reason.
const std::pair<const char *, int> kRefusedBaseline[] = {
    {"32x32x8_cmyk.jpg", STATUS_FORMAT_NOT_RECOGNISED},              // four components
    {"32x32x8_cmyk_interleaved.jpg", STATUS_FORMAT_NOT_RECOGNISED},  // four components
    {"32x32x8_dnl.jpg", STATUS_FORMAT_NOT_RECOGNISED},               // height only in a DNL after the scan
};

// Third-party baseline files decode exactly as djpeg decodes them.
TEST(JpegCorpus, BaselineMatchesDjpeg) {
    VELK_REQUIRE_SHARED("corpus/jpeg/jpegsuite/baseline");
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory tmp;
    std::string dir = velk_test::SharedDir() + "/corpus/jpeg/jpegsuite/baseline";
    int decoded = 0;
    for (const std::string &name : velk_test::ListDirectory(dir)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".jpg") continue;
        Decoded d = DecodeJfif(velk_test::ReadFile(dir + "/" + name));
        bool refused = false;
        for (const auto &[file, status] : kRefusedBaseline)
            if (name == file) {
                EXPECT_EQ(status, d.status) << name;
                refused = true;
            }
        if (refused) continue;
        ASSERT_EQ(1, d.status) << name;
        std::string copy = tmp.path() + "/" + name;
        velk_test::WriteFile(copy, velk_test::ReadFile(dir + "/" + name));
        velk_test::PnmImage reference;
        ASSERT_TRUE(ReferenceDecode(copy, &reference)) << name;
        Difference diff = Compare(d.pixels, reference.samples);
        EXPECT_EQ(0, diff.max) << name << " mean " << diff.mean;
        ++decoded;
    }
    EXPECT_GE(decoded, 25);
}

// Progressive Huffman files decode as djpeg decodes them; every other
// process (arithmetic coding, extended and lossless frames, JPEG-LS) is
// refused.
TEST(JpegCorpus, ProgressiveDecodedOtherProcessesRefused) {
    VELK_REQUIRE_SHARED("corpus/jpeg/jpegsuite/unsupported");
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory tmp;
    std::string dir = velk_test::SharedDir() + "/corpus/jpeg/jpegsuite/unsupported";
    int progressive = 0, refused = 0;
    for (const std::string &name : velk_test::ListDirectory(dir)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".jpg") continue;
        const std::vector<uint8_t> file = velk_test::ReadFile(dir + "/" + name);
        Decoded d = DecodeJfif(file);
        if (name.rfind("progressive_huffman--", 0) != 0) {
            EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, d.status) << name;
            ++refused;
            continue;
        }
        ASSERT_EQ(1, d.status) << name;
        std::string copy = tmp.path() + "/" + name;
        velk_test::WriteFile(copy, file);
        velk_test::PnmImage reference;
        ASSERT_TRUE(ReferenceDecode(copy, &reference)) << name;
        EXPECT_EQ(0, Compare(d.pixels, reference.samples).max) << name;
        // Where progressive frames are not taken they are refused.
        EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, DecodeJfif(file, false).status) << name;
        ++progressive;
    }
    EXPECT_GT(progressive, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// A frame in one scan per component: scans that name no component of the
// frame, or that end before every component came, deliver nothing.
TEST(JpegCorpus, SeparateScansChecked) {
    VELK_REQUIRE_SHARED("corpus/jpeg/jpegsuite/baseline/32x32x8_ycbcr.jpg");
    std::vector<uint8_t> file =
        velk_test::ReadFile(velk_test::SharedDir() + "/corpus/jpeg/jpegsuite/baseline/32x32x8_ycbcr.jpg");
    std::vector<size_t> scans;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) scans.push_back(i);
    ASSERT_EQ(3u, scans.size());
    ASSERT_EQ(1, DecodeJfif(file).status);

    // Bytes after a scan's coded data belong to it: the next marker still
    // begins the next scan.
    std::vector<uint8_t> trailing = file;
    trailing.insert(trailing.begin() + long(scans[1]), {0x12, 0x34, 0x56});
    Decoded withTrailing = DecodeJfif(trailing);
    ASSERT_EQ(1, withTrailing.status);
    EXPECT_EQ(DecodeJfif(file).pixels, withTrailing.pixels);

    std::vector<uint8_t> unknown = file;
    unknown[scans[1] + 5] = 9;  // the second scan names component 9
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, DecodeJfif(unknown).status);
    // The first component again: the second never comes.
    std::vector<uint8_t> twice = file;
    twice[scans[1] + 5] = file[scans[0] + 5];
    Decoded d = DecodeJfif(twice);
    EXPECT_EQ(STATUS_READ_FAILED, d.status);
    EXPECT_EQ(0, d.rows);
    for (size_t cut : {scans[1] + 20, scans[2] - 1, scans[2] + 30}) {
        Decoded d = DecodeJfif(std::vector<uint8_t>(file.begin(), file.begin() + long(cut)));
        EXPECT_LT(d.status, 0) << cut;
        EXPECT_EQ(0, d.rows) << cut;
    }
}

}  // namespace

namespace {

// A progressive cjpeg file cut at every length gives nothing, or every row
// and the failure. Cut where a scan begins, the rows are those of the
// coefficients the scans before it gave (djpeg's decoding of them, after
// jpegtran has written them as one sequential scan: djpeg itself would
// smooth the blocks of an unfinished progression); without only its end
// marker the file is whole.
TEST(JpegStreams, TruncatedProgressiveDeliversItsScans) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    VELK_REQUIRE_PROGRAM("djpeg");
    VELK_REQUIRE_PROGRAM("jpegtran");
    velk_test::TempDirectory tmp;
    std::string src = tmp.path() + "/in.pnm", jpg = tmp.path() + "/out.jpg";
    ASSERT_TRUE(velk_test::WritePnm(src, TestPicture(40, 24, 3)));
    ASSERT_EQ(0, velk_test::RunCommand("cjpeg -quality 80 -progressive -sample 2x2 -restart 1 -outfile '" + jpg +
                                       "' '" + src + "'"));
    const std::vector<uint8_t> whole = velk_test::ReadFile(jpg);
    Decoded full = DecodeJfif(whole);
    ASSERT_EQ(1, full.status);
    for (size_t n = 0; n + 2 < whole.size(); ++n) {
        Decoded d = DecodeJfif(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        ASSERT_LT(d.status, 0) << n;
        ASSERT_TRUE(d.rows == 0 || d.rows == 24) << n << ": " << d.rows;
        if (d.rows) {
            ASSERT_EQ(STATUS_READ_FAILED, d.status) << n;
        }
    }
    Decoded noEnd = DecodeJfif(std::vector<uint8_t>(whole.begin(), whole.end() - 2));
    EXPECT_EQ(1, noEnd.status);
    EXPECT_EQ(full.pixels, noEnd.pixels);

    int scans = 0;
    for (size_t at = 3; at + 1 < whole.size(); ++at) {
        if (whole[at] != 0xFF || whole[at + 1] != 0xDA) continue;
        if (++scans == 1) continue;
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(at));
        Decoded d = DecodeJfif(cut);
        EXPECT_EQ(STATUS_READ_FAILED, d.status) << scans;
        cut.insert(cut.end(), {0xFF, 0xD9});
        Decoded ended = DecodeJfif(cut);
        ASSERT_EQ(1, ended.status) << scans;
        EXPECT_EQ(ended.pixels, d.pixels) << scans;
        std::string cutName = tmp.path() + "/cut.jpg", sequential = tmp.path() + "/sequential.jpg";
        velk_test::WriteFile(cutName, cut);
        ASSERT_EQ(0, velk_test::RunCommand("jpegtran -outfile '" + sequential + "' '" + cutName + "'"));
        velk_test::PnmImage reference;
        ASSERT_TRUE(ReferenceDecode(sequential, &reference));
        EXPECT_EQ(0, Compare(ended.pixels, reference.samples).max) << scans;
    }
    EXPECT_GE(scans, 6);
}

// One 8 x 8 gray block in two progressive scans: its DC term, then an
// empty band of AC terms, each with a one-code table ("0").
struct TinyProgressive {
    std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    std::vector<uint8_t> sof = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
    std::vector<uint8_t> dhtDc = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    std::vector<uint8_t> dcScan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x7F};
    std::vector<uint8_t> dhtAc = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    std::vector<uint8_t> acScan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00, 0x7F};
    TinyProgressive() {
        for (int i = 0; i < 64; ++i) dqt.push_back(1);
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = {0xFF, 0xD8};
        for (const auto *part : {&dqt, &sof, &dhtDc, &dcScan, &dhtAc, &acScan})
            out.insert(out.end(), part->begin(), part->end());
        out.insert(out.end(), {0xFF, 0xD9});
        return out;
    }
};

TEST(JpegStreams, ProgressiveFramesOnlyWhereTaken) {
    Decoded d = DecodeJfif(TinyProgressive().Bytes());
    ASSERT_EQ(1, d.status);
    EXPECT_EQ(std::vector<uint8_t>(64, 128), d.pixels);
    Decoded refused = DecodeJfif(TinyProgressive().Bytes(), false);
    EXPECT_EQ(STATUS_FORMAT_NOT_RECOGNISED, refused.status);
    EXPECT_EQ(0, refused.rows);
}

struct ProgressiveCase {
    const char *name;
    void (*mutate)(TinyProgressive &);
    int status;
    int rows;  // 8 when the first scan was good: its rows still go out
};

const ProgressiveCase kBadProgressions[] = {
    {"DcBandWithAcTerms", [](TinyProgressive &s) { s.dcScan[8] = 0x3F; }, STATUS_FORMAT_NOT_RECOGNISED, 0},
    {"TwelveBitSamples", [](TinyProgressive &s) { s.sof[4] = 12; }, STATUS_FORMAT_NOT_RECOGNISED, 0},
    {"DcScanWithoutDcTable", [](TinyProgressive &s) { s.dcScan[6] = 0x10; }, STATUS_CODER_NO_DC_TABLE, 0},
    {"AcBandPast63", [](TinyProgressive &s) { s.acScan[8] = 0x40; }, STATUS_FORMAT_NOT_RECOGNISED, 8},
    {"AcBandBackwards", [](TinyProgressive &s) { s.acScan[7] = 5, s.acScan[8] = 3; }, STATUS_FORMAT_NOT_RECOGNISED, 8},
    {"BitPositionAbove13", [](TinyProgressive &s) { s.acScan[9] = 0x0E; }, STATUS_FORMAT_NOT_RECOGNISED, 8},
    {"RefinementOfTwoBits", [](TinyProgressive &s) { s.acScan[9] = 0x20; }, STATUS_FORMAT_NOT_RECOGNISED, 8},
    {"AcScanWithoutAcTable", [](TinyProgressive &s) { s.dhtAc.clear(); }, STATUS_CODER_NO_AC_TABLE, 8},
    // Stuffed FF bytes: ones, no code of the AC table.
    {"CodeNotInTable", [](TinyProgressive &s) { s.acScan.back() = 0xFF, s.acScan.push_back(0x00); }, STATUS_FORMAT_NOT_RECOGNISED, 8},
};

class BadProgression : public testing::TestWithParam<ProgressiveCase> {};

TEST_P(BadProgression, FailsAfterTheRowsItHas) {
    TinyProgressive s;
    GetParam().mutate(s);
    Decoded d = DecodeJfif(s.Bytes());
    EXPECT_EQ(GetParam().status, d.status);
    EXPECT_EQ(GetParam().rows, d.rows);
}

INSTANTIATE_TEST_SUITE_P(Streams, BadProgression, testing::ValuesIn(kBadProgressions),
                         [](const testing::TestParamInfo<ProgressiveCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Where a restart marker is due and another marker stands (a comment of
// zero bytes here, which would decode as flat blocks), the interval has no
// data: the rows before it go out and the decoding fails, rather than the
// segment's bytes being decoded into rows.
TEST(JpegStreams, AnotherMarkerWhereARestartIsDue) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    velk_test::TempDirectory tmp;
    std::string src = tmp.path() + "/in.pnm", jpg = tmp.path() + "/out.jpg";
    ASSERT_TRUE(velk_test::WritePnm(src, TestPicture(32, 32, 3)));
    ASSERT_EQ(0, velk_test::RunCommand("cjpeg -quality 80 -sample 1x1 -restart 1 -outfile '" + jpg + "' '" + src + "'"));
    std::vector<uint8_t> file = velk_test::ReadFile(jpg);
    Decoded whole = DecodeJfif(file);
    ASSERT_EQ(1, whole.status);
    size_t rst = 0;
    for (size_t i = 0; i + 1 < file.size() && !rst; ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xD0) rst = i;
    ASSERT_GT(rst, 0u);
    file.erase(file.begin() + long(rst), file.begin() + long(rst) + 2);
    std::vector<uint8_t> comment(20, 0);
    comment[0] = 0xFF, comment[1] = 0xFE, comment[3] = 18;
    file.insert(file.begin() + long(rst), comment.begin(), comment.end());
    Decoded d = DecodeJfif(file);
    EXPECT_EQ(STATUS_READ_FAILED, d.status);
    ASSERT_EQ(8, d.rows);
    EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), whole.pixels.begin()));
}

}  // namespace
