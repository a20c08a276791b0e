// VELK_CompressBitmap: every kind into a file, read back by independent
// readers (djpeg, libtiff) and checked byte by byte where the container
// is fixed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"
#include "test_util.h"

namespace {

using velk_test::Bitmap;
using velk_test::PnmImage;

// A w x h picture, top row first, red-green-blue: ramps, stripes and a
// bright square, smooth enough that coarse quantization stays close.
PnmImage Picture(int w, int h) {
    PnmImage p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *q = &p.samples[(size_t(y) * w + x) * 3];
            bool square = x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2;
            q[0] = uint8_t(square ? 250 : x * 255 / std::max(1, w - 1));
            q[1] = uint8_t(square ? 240 : y * 255 / std::max(1, h - 1));
            q[2] = uint8_t(square ? 20 : ((x / 8 + y / 8) % 2) * 120 + 60);
        }
    return p;
}

// Stores the picture in a bitmap of the given depth (24: blue-green-red;
// 8 with GRAY_PALETTE: the green channel as gray) and row order.
void Store(const PnmImage &p, int bpp, int view, Bitmap *b) {
    VELK_RGBQUAD gray[256];
    for (int i = 0; i < 256; ++i) gray[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    ASSERT_EQ(VELK_CreateBitmap(b->get(), MEMKIND_GLOBAL, p.width, p.height, bpp, ORDER_BGR,
                                bpp == 8 ? gray : nullptr, view),
              1);
    if (bpp == 8) (*b)->Flags |= GRAY_PALETTE;
    (*b)->XResolution = 300;
    (*b)->YResolution = 150;
    VELK_AccessBitmap(b->get());
    std::vector<uint8_t> row(size_t((*b)->BytesPerLine));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const uint8_t *s = &p.samples[(size_t(y) * p.width + x) * 3];
            if (bpp == 8) {
                row[size_t(x)] = s[1];
            } else {
                row[size_t(x) * 3] = s[2];
                row[size_t(x) * 3 + 1] = s[1];
                row[size_t(x) * 3 + 2] = s[0];
            }
        }
        int stored = view == TOP_LEFT ? y : p.height - 1 - y;
        ASSERT_EQ(VELK_PutBitmapRow(b->get(), row.data(), stored, int(row.size())), int(row.size()));
    }
    VELK_ReleaseBitmap(b->get());
}

double MeanDifference(const PnmImage &a, const PnmImage &b, int channelOfB = -1) {
    double sum = 0;
    size_t n = size_t(a.width) * a.height * a.channels;
    for (size_t i = 0; i < n; ++i) {
        int other = channelOfB < 0 ? b.samples[i] : b.samples[(i / a.channels) * 3 + size_t(channelOfB)];
        sum += std::abs(int(a.samples[i]) - other);
    }
    return sum / double(n);
}

// Our decoder and djpeg (with plain upsampling, as ours) read the same
// file to the same pixels up to IDCT rounding: each sample within 4
// levels, on average within 1.
void ExpectOurDecoderAgrees(const std::string &dir, const std::string &file, int w, int h) {
    ASSERT_EQ(velk_test::RunCommand("djpeg -nosmooth -dct int -ppm -outfile " + dir + "/plain.ppm " + file), 0);
    PnmImage theirs;
    ASSERT_TRUE(velk_test::ReadPnm(dir + "/plain.ppm", &theirs));
    Bitmap ours;
    ASSERT_EQ(VELK_DecompressBitmap(file.c_str(), ours.get(), 24), 1);
    ASSERT_EQ(ours->Width, w);
    ASSERT_EQ(ours->Height, h);
    // Both deliver the rows in the order the file codes them.
    velk_test::PixelDifference difference = velk_test::DifferenceFromPnm(ours.get(), theirs);
    EXPECT_LT(difference.mean, 1.0);
    EXPECT_LE(difference.worst, 4);
}

// Every JFIF kind at a range of qualities, from bottom-up and top-down
// bitmaps, decodes with djpeg to the picture, top row first, with an error
// that grows with the quantization scale (a picture upside down is off by
// far more).
TEST(CompressBitmap, JfifFilesDecodeWithDjpeg) {
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    PnmImage picture = Picture(45, 37);
    for (int view : {BOTTOM_LEFT, TOP_LEFT}) {
        Bitmap bitmap;
        Store(picture, 24, view, &bitmap);
        for (int kind : {1, 3, 5})
            for (int quality : {2, 10, 25, 60, 150}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " quality " << quality << " view " << view);
                std::string file = dir.path() + "/out.jpg";
                ASSERT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), kind, quality, 0), 1);
                std::vector<uint8_t> bytes = velk_test::ReadFile(file);
                ASSERT_GT(bytes.size(), 60u);
                EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 52),
                          "VELK Technologies Inc. V1.01");
                EXPECT_EQ(bytes[14] << 8 | bytes[15], 300);  // densities
                EXPECT_EQ(bytes[16] << 8 | bytes[17], 150);
                ASSERT_EQ(velk_test::RunCommand("djpeg -ppm -outfile " + dir.path() + "/out.ppm " + file), 0);
                PnmImage decoded;
                ASSERT_TRUE(velk_test::ReadPnm(dir.path() + "/out.ppm", &decoded));
                ASSERT_EQ(decoded.width, 45);
                ASSERT_EQ(decoded.height, 37);
                // Subsampled chroma blurs the 8-pixel blue checks.
                double bound = kind == 1 ? 2.0 + quality / 10.0 : 6.0 + quality / 8.0;
                EXPECT_LT(MeanDifference(decoded, picture), bound);
                ExpectOurDecoderAgrees(dir.path(), file, 45, 37);
            }
    }
}

TEST(CompressBitmap, GrayBitmapsMakeOneComponentFiles) {
    VELK_REQUIRE_PROGRAM("djpeg");
    velk_test::TempDirectory dir;
    PnmImage picture = Picture(30, 20);
    Bitmap bitmap;
    Store(picture, 8, BOTTOM_LEFT, &bitmap);
    std::string file = dir.path() + "/gray.jpg";
    ASSERT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), 3, 20, 0), 1);
    std::vector<uint8_t> bytes = velk_test::ReadFile(file);
    // One quantization table, SOF0 with one component.
    size_t dqt = 0, sof = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB && !dqt) dqt = i;
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0 && !sof) sof = i;
    }
    ASSERT_TRUE(dqt && sof);
    EXPECT_EQ(bytes[dqt + 2] << 8 | bytes[dqt + 3], 2 + 65);
    EXPECT_EQ(bytes[sof + 9], 1);
    EXPECT_EQ(bytes[sof + 11], 0x11);
    ASSERT_EQ(velk_test::RunCommand("djpeg -pnm -outfile " + dir.path() + "/gray.pgm " + file), 0);
    PnmImage decoded;
    ASSERT_TRUE(velk_test::ReadPnm(dir.path() + "/gray.pgm", &decoded));
    ASSERT_EQ(decoded.channels, 1);
    EXPECT_LT(MeanDifference(decoded, picture, 1), 3.0);
}

// The directory of Part-style TIFF-JPEG files, entry by entry, and what
// libtiff makes of it.
TEST(CompressBitmap, TiffJpegDirectoryAndTileArrays) {
    velk_test::TempDirectory dir;
    PnmImage picture = Picture(40, 24);
    Bitmap bitmap;
    Store(picture, 24, BOTTOM_LEFT, &bitmap);
    struct Case {
        int kind, h, v;
    };
    for (Case c : {Case{2, 1, 1}, Case{4, 2, 2}, Case{6, 2, 1}}) {
        SCOPED_TRACE(c.kind);
        std::string file = dir.path() + "/out.tif";
        ASSERT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), c.kind, 30, 0), 1);
        std::vector<uint8_t> f = velk_test::ReadFile(file);
        ASSERT_GT(f.size(), 1202u);
        auto u16 = [&](size_t at) { return unsigned(f[at] | f[at + 1] << 8); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
        EXPECT_EQ(std::string(f.begin(), f.begin() + 2), "II");
        EXPECT_EQ(u16(2), 42u);
        ASSERT_EQ(u32(4), 8u);
        ASSERT_EQ(u16(8), 24u);
        const unsigned tags[24] = {254, 256, 257, 258, 259, 262, 277, 282, 283, 284, 296, 322,
                                   323, 324, 325, 512, 515, 519, 520, 521, 274, 528, 530, 532};
        const unsigned types[24] = {4, 4, 4, 3, 4, 3, 3, 5, 5, 3, 3, 3, 3, 4, 4, 3, 3, 4, 4, 4, 3, 3, 3, 4};
        uint32_t value[24];
        for (int i = 0; i < 24; ++i) {
            size_t e = 10 + size_t(i) * 12;
            EXPECT_EQ(u16(e), tags[i]) << i;
            EXPECT_EQ(u16(e + 2), types[i]) << i;
            value[i] = types[i] == 3 && u32(e + 4) == 1 ? u16(e + 8) : u32(e + 8);
        }
        EXPECT_EQ(u32(10 + 24 * 12), 0u);  // no next directory
        EXPECT_EQ(value[1], 40u);
        EXPECT_EQ(value[2], 24u);
        EXPECT_EQ(value[3], 302u);  // values start where the directory ends
        EXPECT_EQ(value[4], 6u);
        EXPECT_EQ(value[20], 3u);  // first coded row is the top
        EXPECT_EQ(u16(10 + 22 * 12 + 8), unsigned(c.h));
        EXPECT_EQ(u16(10 + 22 * 12 + 10), unsigned(c.v));
        double xres;
        std::memcpy(&xres, &f[value[7]], 8);
        EXPECT_EQ(xres, 300.0);
        uint32_t dataStart = u32(value[13]);
        EXPECT_EQ(dataStart, value[14] + 4);
        EXPECT_EQ(u32(value[14]), f.size() - dataStart);
        // Quantization tables per component, zigzag, the scaled Annex K ones.
        uint8_t lum[64], chrom[64];
        velk::BuildQuantTable(velk::TABLE_LUMINANCE, 30, lum);
        velk::BuildQuantTable(velk::TABLE_CHROMINANCE, 30, chrom);
        EXPECT_EQ(std::memcmp(&f[u32(value[17])], lum, 64), 0);
        EXPECT_EQ(std::memcmp(&f[u32(value[17] + 4)], chrom, 64), 0);
        EXPECT_EQ(std::memcmp(&f[u32(value[17] + 8)], chrom, 64), 0);
        if (velk_test::HaveProgram("tiffinfo")) {
            EXPECT_EQ(velk_test::RunCommand("tiffinfo " + file + " >" + dir.path() + "/info.txt 2>&1"), 0);
        }
    }
}

TEST(CompressBitmap, Failures) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Store(Picture(16, 16), 24, BOTTOM_LEFT, &bitmap);
    std::string file = dir.path() + "/x.jpg";
    struct Case {
        int kind, quality;
        StatusCode status;
    };
    for (Case c : {Case{7, 50, STATUS_FORMAT_NOT_RECOGNISED}, Case{-1, 50, STATUS_FORMAT_NOT_RECOGNISED}, Case{1, 1, STATUS_BAD_QUALITY}, Case{1, 0, STATUS_BAD_QUALITY}, Case{1, -1, STATUS_BAD_QUALITY},
                   Case{0, 256, STATUS_BAD_QUALITY}}) {
        EXPECT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), c.kind, c.quality, 0), c.status);
        EXPECT_FALSE(velk_test::PathExists(file)) << "nothing is written before the checks";
    }
    EXPECT_EQ(VELK_CompressBitmap(bitmap.get(), (dir.path() + "/no/such/dir.jpg").c_str(), 1, 50, 0), STATUS_CREATE_FAILED);
    Bitmap empty;
    EXPECT_EQ(VELK_CompressBitmap(empty.get(), file.c_str(), 1, 50, 0), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_FALSE(velk::CoderRunning());
}

// A custom table makes every stored table equal to it; null restores the
// scaled Annex K tables.
TEST(CompressBitmap, CustomQuantTableInDqt) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Store(Picture(16, 16), 24, BOTTOM_LEFT, &bitmap);
    int32_t custom[64];
    for (int i = 0; i < 64; ++i) custom[i] = 3 + i;
    std::string file = dir.path() + "/c.jpg";
    auto dqt = [&](int quality) {
        EXPECT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), 1, quality, 0), 1);
        std::vector<uint8_t> f = velk_test::ReadFile(file);
        for (size_t i = 0; i + 4 < f.size(); ++i)
            if (f[i] == 0xFF && f[i + 1] == 0xDB)
                return std::vector<uint8_t>(f.begin() + long(i) + 4, f.begin() + long(i) + 2 + (f[i + 2] << 8 | f[i + 3]));
        return std::vector<uint8_t>();
    };
    VELK_LoadCustomQTable(custom);
    for (int quality : {5, 200}) {
        std::vector<uint8_t> t = dqt(quality);
        ASSERT_EQ(t.size(), 65u);  // the same table for every component is stored once
        for (int i = 0; i < 64; ++i) EXPECT_EQ(t[size_t(i) + 1], 3 + i);
    }
    VELK_LoadCustomQTable(nullptr);
    std::vector<uint8_t> t = dqt(50);
    ASSERT_EQ(t.size(), 130u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[size_t(i) + 1], velk::kLuminanceQuant[velk::kZigzagToNatural[i]]);
}

}  // namespace
