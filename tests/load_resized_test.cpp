// Loading at a size: JPEG files decoded at a reduced scale in the DCT
// domain stay as close to the picture as a full decoding resized the same
// way is; every other file loads as a full load resampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A picture with what photographs have: smooth shading, edges of every
// direction, fine texture, and no clipping at black or white.
velk_test::PnmImage Scene(int width, int height) {
    velk_test::PnmImage p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    std::mt19937 rng(uint32_t(width * 7 + height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            const bool disc = dx * dx + dy * dy < (width * 0.2) * (width * 0.2);
            const bool band = (x + 2 * y) % 97 < 30;
            for (int c = 0; c < 3; ++c) {
                double v = 60 + 120.0 * x / width + 30 * std::sin(y * 0.05 + c);
                if (disc) v = 200 - 40 * c;
                if (band) v -= 35;
                v += int(rng() % 11) - 5;
                p.samples.push_back(uint8_t(std::clamp(v, 16.0, 240.0)));
            }
        }
    return p;
}

// The stored rows of a 24-bit bitmap, top row first, blue first.
std::vector<uint8_t> Pixels(BitmapDesc *d) {
    std::vector<uint8_t> out, row(size_t(d->BytesPerLine));
    VELK_AccessBitmap(d);
    for (int y = 0; y < d->Height; ++y) {
        const int stored = d->ViewPerspective == BOTTOM_LEFT ? d->Height - 1 - y : y;
        VELK_GetBitmapRow(d, row.data(), stored, d->BytesPerLine);
        out.insert(out.end(), row.begin(), row.begin() + d->Width * 3);
    }
    VELK_ReleaseBitmap(d);
    return out;
}

struct Error {
    double mean = 0;
    int max = 0;
};
Error Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Error e;
    if (a.size() != b.size() || a.empty()) return {255, 255};
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        e.max = std::max(e.max, d);
    }
    e.mean = sum / double(a.size());
    return e;
}

// The picture as a 24-bit bitmap, resampled to width x height.
std::vector<uint8_t> Resampled(const std::string &bmp, int width, int height) {
    velk_test::Bitmap b;
    EXPECT_EQ(1, VELK_LoadBitmap(bmp.c_str(), b.get(), 24, ORDER_BGR));
    EXPECT_EQ(1, VELK_ResampleBitmap(b.get(), width, height));
    return Pixels(b.get());
}

// Records the width of the rows the load delivers.
int RowWidth(BitmapDesc *desc, uint8_t *, int, void *user) {
    *static_cast<int *>(user) = desc->Width;
    return 1;
}

class ResizedLoad : public testing::Test {
  protected:
    void SetUp() override {
        picture = Scene(kWidth, kHeight);
        bmp = tmp.path() + "/scene.bmp";
        velk_test::Bitmap b;
        ASSERT_TRUE(velk_test::WritePnm(tmp.path() + "/scene.ppm", picture));
        ASSERT_EQ(1, VELK_CreateBitmap(b.get(), MEMKIND_ANY, kWidth, kHeight, 24, ORDER_BGR, nullptr, TOP_LEFT));
        VELK_AccessBitmap(b.get());
        std::vector<uint8_t> row(size_t(b->BytesPerLine));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = picture.samples[size_t(3 * (y * kWidth + x) + 2 - c)];
            VELK_PutBitmapRow(b.get(), row.data(), y, b->BytesPerLine);
        }
        VELK_ReleaseBitmap(b.get());
        ASSERT_EQ(1, VELK_SaveBitmap(bmp.c_str(), b.get(), FMT_BMP, 24, 0));
    }

    // The resized load of `jpeg` against its full decoding resampled, for a
    // reduction `expected` of the decoding (1: none), measured by JPEG's
    // own error on the picture.
    void Check(const std::string &jpeg, int width, int height, int expected, const std::string &what) {
        velk_test::Bitmap small;
        int decodedWidth = 0;
        ASSERT_EQ(1, velk_load_resized(jpeg.c_str(), small.get(), 24, ORDER_BGR, width, height, RowWidth,
                                       &decodedWidth))
            << what;
        EXPECT_EQ(width, small->Width) << what;
        EXPECT_EQ(height, small->Height) << what;
        EXPECT_EQ((kWidth + expected - 1) / expected, decodedWidth) << what;
        velk_test::Bitmap full;
        ASSERT_EQ(1, VELK_LoadBitmap(jpeg.c_str(), full.get(), 24, ORDER_BGR));
        const std::vector<uint8_t> wholeDecoded = Pixels(full.get());
        ASSERT_EQ(1, VELK_ResampleBitmap(full.get(), width, height));
        const std::vector<uint8_t> reduced = Pixels(small.get()), resized = Pixels(full.get());
        std::vector<uint8_t> source;
        for (size_t i = 0; i < picture.samples.size(); i += 3)
            source.insert(source.end(), {picture.samples[i + 2], picture.samples[i + 1], picture.samples[i]});
        const Error coding = Compare(wholeDecoded, source), reducedFromFull = Compare(reduced, resized);
        // The reduced decoding strays from the full one resized no farther
        // than JPEG coding strays from the picture: no pixel by more than the
        // largest coding error, on average by no more than the mean one.
        EXPECT_LE(reducedFromFull.max, coding.max) << what;
        EXPECT_LE(reducedFromFull.mean, coding.mean) << what;
    }

    static constexpr int kWidth = 400, kHeight = 296;
    velk_test::TempDirectory tmp;
    velk_test::PnmImage picture;
    std::string bmp;
};

TEST_F(ResizedLoad, JpegIsDecodedReducedAndStaysNearThePicture) {
    std::string jpeg = tmp.path() + "/scene.jpg";
    velk_test::Bitmap b;
    ASSERT_EQ(1, VELK_LoadBitmap(bmp.c_str(), b.get(), 24, ORDER_BGR));
    ASSERT_EQ(1, VELK_SaveBitmap(jpeg.c_str(), b.get(), FMT_JFIF_411, 24, 20));
    const struct {
        int width, height, reduction;
    } sizes[] = {
        {200, 148, 2}, {100, 74, 4}, {50, 37, 8},  // exactly the reductions
        // The rest of the way by resampling, at least halving: a reduction
        // the resampler would finish by less would be coarser than the
        // full image resampled.
        {150, 100, 1}, {64, 48, 2}, {30, 20, 4},
        {40, 140, 1}, {40, 70, 2},                 // the smaller reduction of the two directions
        {300, 200, 1},                             // not reduced
    };
    for (const auto &s : sizes)
        Check(jpeg, s.width, s.height, s.reduction,
              std::to_string(s.width) + "x" + std::to_string(s.height));
}

// Files of other samplings and progressive files, as cjpeg writes them.
TEST_F(ResizedLoad, EverySamplingAndProgression) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    for (const char *options : {"-quality 85 -sample 1x1", "-quality 85 -sample 2x1", "-quality 80 -sample 1x2",
                                "-quality 80 -progressive -sample 2x2", "-quality 80 -sample 2x2,2x1,1x2",
                                "-quality 90 -sample 4x1"}) {
        std::string jpeg = tmp.path() + "/c.jpg";
        ASSERT_EQ(0, velk_test::RunCommand(std::string("cjpeg ") + options + " -outfile '" + jpeg + "' '" +
                                           tmp.path() + "/scene.ppm'"));
        for (int reduction : {2, 4, 8})
            Check(jpeg, kWidth / reduction, kHeight / reduction, reduction,
                  std::string(options) + " 1/" + std::to_string(reduction));
    }
}

// Anything else loads whole and is resampled, to the byte; so do
// enlargements.
TEST_F(ResizedLoad, OtherFilesAreResampled) {
    velk_test::Bitmap small;
    int decodedWidth = 0;
    ASSERT_EQ(1, velk_load_resized(bmp.c_str(), small.get(), 24, ORDER_BGR, 50, 37, RowWidth, &decodedWidth));
    EXPECT_EQ(kWidth, decodedWidth);
    EXPECT_EQ(Resampled(bmp, 50, 37), Pixels(small.get()));
    velk_test::Bitmap large;
    ASSERT_EQ(1, velk_load_resized(bmp.c_str(), large.get(), 24, ORDER_BGR, 500, 300, nullptr, nullptr));
    EXPECT_EQ(Resampled(bmp, 500, 300), Pixels(large.get()));
}

TEST_F(ResizedLoad, DepthsArgumentsAndDamage) {
    std::string jpeg = tmp.path() + "/scene.jpg";
    velk_test::Bitmap b;
    ASSERT_EQ(1, VELK_LoadBitmap(bmp.c_str(), b.get(), 24, ORDER_BGR));
    ASSERT_EQ(1, VELK_SaveBitmap(jpeg.c_str(), b.get(), FMT_JFIF, 24, 20));
    // A palette depth: the fixed palette of the reduced decoding, resampled.
    velk_test::Bitmap eight;
    ASSERT_EQ(1, velk_load_resized(jpeg.c_str(), eight.get(), 8, ORDER_BGR, 100, 74, nullptr, nullptr));
    EXPECT_EQ(8, eight->BitsPerPixel);
    EXPECT_EQ(100, eight->Width);

    velk_test::Bitmap none;
    EXPECT_EQ(STATUS_BAD_PARAMETER, velk_load_resized(jpeg.c_str(), none.get(), 24, ORDER_BGR, 0, 10, nullptr, nullptr));
    EXPECT_EQ(STATUS_BAD_PARAMETER, velk_load_resized(jpeg.c_str(), nullptr, 24, ORDER_BGR, 10, 10, nullptr, nullptr));
    EXPECT_EQ(STATUS_OPEN_FAILED,
              velk_load_resized((tmp.path() + "/missing.jpg").c_str(), none.get(), 24, ORDER_BGR, 10, 10, nullptr, nullptr));
    EXPECT_FALSE(none->Flags & ALLOCATED);

    // Cut short: the rows there are, at the size asked, and the failure.
    std::vector<uint8_t> bytes = velk_test::ReadFile(jpeg);
    bytes.resize(bytes.size() / 2);
    std::string cut = tmp.path() + "/cut.jpg";
    velk_test::WriteFile(cut, bytes);
    velk_test::Bitmap partial;
    EXPECT_EQ(STATUS_READ_FAILED, velk_load_resized(cut.c_str(), partial.get(), 24, ORDER_BGR, 50, 37, nullptr, nullptr));
    EXPECT_EQ(50, partial->Width);
    EXPECT_EQ(37, partial->Height);
}

}  // namespace
