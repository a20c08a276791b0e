// Files the library writes, read back by this decoder and by djpeg: every
// kind, a range of qualities, both row orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A 24-bit picture with gradients and hard edges, rows stored in `order`.
void MakeBitmap(BitmapDesc *desc, int width, int height, int view) {
    ASSERT_EQ(1, VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, 24, ORDER_BGR, nullptr, view));
    VELK_AccessBitmap(desc);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    for (int y = 0; y < height; ++y) {
        int pictureRow = view == TOP_LEFT ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &row[size_t(3 * x)];
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(pictureRow * 255 / (height - 1));
            p[2] = uint8_t(((x / 6) + (pictureRow / 6)) % 2 ? 220 : 40);
        }
        VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// Picture rows top first, RGB, from a 24-bit bitmap.
std::vector<uint8_t> PictureRgb(BitmapDesc *desc) {
    std::vector<uint8_t> out;
    VELK_AccessBitmap(desc);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    for (int y = 0; y < desc->Height; ++y) {
        int stored = desc->ViewPerspective == TOP_LEFT ? y : desc->Height - 1 - y;
        VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine);
        for (int x = 0; x < desc->Width; ++x) {
            const uint8_t *p = &row[size_t(3 * x)];
            if (desc->Order == ORDER_BGR) out.insert(out.end(), {p[2], p[1], p[0]});
            else out.insert(out.end(), {p[0], p[1], p[2]});
        }
    }
    VELK_ReleaseBitmap(desc);
    return out;
}

double MeanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int *max) {
    *max = 0;
    if (a.size() != b.size() || a.empty()) {
        *max = 256;
        return 256;
    }
    long sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        *max = std::max(*max, e);
    }
    return double(sum) / double(a.size());
}

struct Kind {
    int kind;
    bool jfif;
};

TEST(JpegRoundTrip, EveryKindReadsBack) {
    velk_test::TempDirectory tmp;
    const Kind kinds[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}};
    const bool haveDjpeg = velk_test::HaveProgram("djpeg");
    for (int view : {TOP_LEFT, BOTTOM_LEFT}) {
        velk_test::Bitmap source;
        MakeBitmap(source.get(), 45, 38, view);
        std::vector<uint8_t> original = PictureRgb(source.get());
        for (const Kind &k : kinds)
            for (int quality : {10, 25, 50, 90}) {
                SCOPED_TRACE("kind " + std::to_string(k.kind) + " quality " + std::to_string(quality));
                std::string file = tmp.path() + "/rt." + std::to_string(k.kind);
                ASSERT_EQ(1, VELK_CompressBitmap(source.get(), file.c_str(), k.kind, quality, 0));
                velk_test::Bitmap back;
                ASSERT_EQ(1, VELK_DecompressBitmap(file.c_str(), back.get(), 24));
                EXPECT_EQ(45, back->Width);
                EXPECT_EQ(38, back->Height);
                // Files written here say their first row is the top one.
                EXPECT_EQ(TOP_LEFT, back->ViewPerspective);
                std::vector<uint8_t> decoded = PictureRgb(back.get());
                int max = 0;
                double mean = MeanDifference(decoded, original, &max);
                // The picture's hard edges make even fine tables err: cjpeg
                // with the same tables (its qualities 90, 75, 50, 10) errs
                // by 4.9, 9.8, 14.9 and 21.5 on average. The bound follows.
                EXPECT_LT(mean, 5.0 + quality * 0.3) << "max " << max;
                if (!k.jfif || !haveDjpeg) continue;
                // djpeg reads the same pixels (same transform and upsampling).
                std::string pnm = file + ".pnm";
                ASSERT_EQ(0, velk_test::RunCommand("djpeg -nosmooth -dct int -outfile '" + pnm + "' '" + file + "'"));
                velk_test::PnmImage reference;
                ASSERT_TRUE(velk_test::ReadPnm(pnm, &reference));
                double vsDjpeg = MeanDifference(decoded, reference.samples, &max);
                EXPECT_EQ(0, max) << "mean " << vsDjpeg;
            }
    }
}

// libtiff accepts the TIFF-JPEG directory written here.
TEST(JpegRoundTrip, TiffinfoReadsTiffJpeg) {
    VELK_REQUIRE_PROGRAM("tiffinfo");
    velk_test::TempDirectory tmp;
    velk_test::Bitmap source;
    MakeBitmap(source.get(), 40, 24, BOTTOM_LEFT);
    for (int kind : {2, 4, 6}) {
        std::string file = tmp.path() + "/t" + std::to_string(kind) + ".tif";
        ASSERT_EQ(1, VELK_CompressBitmap(source.get(), file.c_str(), kind, 75, 0));
        EXPECT_EQ(0, velk_test::RunCommand("tiffinfo '" + file + "' >/dev/null 2>&1")) << kind;
    }
}

}  // namespace
