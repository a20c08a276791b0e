// Stamps, the save-pipeline dispatch of the compressed formats, the
// format wrappers and the direct path of VELK_ConvertFile; files read back
// by this library's decoder and by djpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jpeg/coder_state.h"
#include "io/format_table.h"
#include "test_util.h"

namespace {

using velk_test::Bitmap;
using velk_test::PnmImage;

// Makes a bitmap with a smooth ramp. The horizontal part reaches at most 127 and the vertical part
// 99, so the largest sum, 226, fits a byte without wrapping. Rows are written in storage order, so
// the view changes which end is up, not the bytes stored. It returns void because the ASSERT
// macros need that; a failure leaves this helper, not the calling test.
void Fill(Bitmap *b, int w, int h, int bpp, int view) {
    ASSERT_EQ(VELK_CreateBitmap(b->get(), MEMKIND_GLOBAL, w, h, bpp, ORDER_BGR, nullptr, view), 1);
    // Row calls stand between VELK_AccessBitmap and VELK_ReleaseBitmap, here and in the read-back
    // below.
    VELK_AccessBitmap(b->get());
    std::vector<uint8_t> row(size_t((*b)->BytesPerLine));
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 255 / row.size() / 2 + y * 100 / h);
        ASSERT_EQ(VELK_PutBitmapRow(b->get(), row.data(), y, int(row.size())), int(row.size()));
    }
    VELK_ReleaseBitmap(b->get());
}

// Decodes with this library and with djpeg; both must agree.
void ExpectDecodersAgree(const std::string &dir, const std::string &file, int w, int h) {
    Bitmap ours;
    ASSERT_EQ(VELK_DecompressBitmap(file.c_str(), ours.get(), 24), 1);
    ASSERT_EQ(ours->Width, w);
    ASSERT_EQ(ours->Height, h);
    // Where djpeg is not installed, the check ends with this library's decode and its size.
    if (!velk_test::HaveProgram("djpeg")) return;
    ASSERT_EQ(velk_test::RunCommand("djpeg -ppm -outfile " + dir + "/check.ppm " + file), 0);
    PnmImage theirs;
    ASSERT_TRUE(velk_test::ReadPnm(dir + "/check.ppm", &theirs));
    // Both decoders deliver the rows in the order the file codes them; two
    // exact decoders differ by IDCT rounding and chroma upsampling.
    velk_test::PixelDifference difference = velk_test::DifferenceFromPnm(ours.get(), theirs);
    EXPECT_LT(difference.mean, 1.0);
    // The worst sample gets a wide limit because djpeg runs here with its default smooth
    // upsampling, which can differ sharply at single color edges; the mean limit of 1 still
    // catches a picture that is wrong as a whole.
    EXPECT_LE(difference.worst, 40);
}

// Writes the same picture with and without a stamp and finds the stamp block by comparing the two
// files, so the coded data itself need not be known.
TEST(CompressStamp, CmpStampBlock) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Fill(&bitmap, 64, 48, 24, BOTTOM_LEFT);
    std::string plain = dir.path() + "/plain.cmp", stamped = dir.path() + "/stamp.cmp";
    ASSERT_EQ(VELK_CompressBitmap(bitmap.get(), plain.c_str(), 0, 40, 0), 1);
    for (int bpp : {8, 24}) {
        SCOPED_TRACE(bpp);
        ASSERT_EQ(VELK_CompressBitmapWithStamp(bitmap.get(), stamped.c_str(), 0, 40, 16, 12, bpp, 0), 1);
        auto a = velk_test::ReadFile(plain), b = velk_test::ReadFile(stamped);
        ASSERT_GT(b.size(), a.size());
        EXPECT_EQ(a[5], 0);
        EXPECT_EQ(b[5], 0x10);
        EXPECT_EQ(b[24], 16);
        EXPECT_EQ(b[25], 12);
        EXPECT_EQ(b[26], bpp);
        // Three bytes for width, height and depth, a palette of 256 x 3 bytes for 8 bits only,
        // then the pixels. That is 3 + 768 + 192 = 963 bytes at 8 bits and 3 + 576 = 579 at 24.
        size_t block = 3 + (bpp == 8 ? 768 : 0) + 16 * 12 * size_t(bpp / 8);
        ASSERT_EQ(b.size(), a.size() + block);
        // Apart from the stamp flag the files are the same.
        b[5] = 0;
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 24, b.begin()));
        // The block sits right after the first 24 bytes, and what follows it must equal the plain
        // file from byte 24 on. The size check above keeps this comparison inside both buffers.
        EXPECT_TRUE(std::equal(a.begin() + 24, a.end(), b.begin() + 24 + long(block)));
        // The decoder reads the stamp back as stored.
        Bitmap back;
        ASSERT_EQ(VELK_GetCompressFileStamp(stamped.c_str(), back.get()), 1);
        EXPECT_EQ(back->Width, 16);
        EXPECT_EQ(back->Height, 12);
        EXPECT_EQ(back->BitsPerPixel, bpp);
        Bitmap decoded;
        // A full decode has to step over the stamp block to reach the coded data.
        EXPECT_EQ(VELK_DecompressBitmap(stamped.c_str(), decoded.get(), 24), 1);
    }
}

// Halved rows: the file codes every second row and reads back at full
// height with each row twice.
TEST(CompressStamp, HalvedRowsReadBackDoubled) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Fill(&bitmap, 40, 34, 24, BOTTOM_LEFT);
    std::string file = dir.path() + "/h.cmp";
    // The value 120 is what brings on the halving: the file then records 17 of the 34 rows and the
    // value 60, half of what was asked.
    ASSERT_EQ(VELK_CompressBitmap(bitmap.get(), file.c_str(), 0, 120, 0), 1);
    auto f = velk_test::ReadFile(file);
    ASSERT_GT(f.size(), 24u);
    EXPECT_EQ(f[6] & 0x80, 0x80);
    EXPECT_EQ(f[18] | f[19] << 8, 17);
    EXPECT_EQ(f[22] | f[23] << 8, 60);
    Bitmap back;
    ASSERT_EQ(VELK_DecompressBitmap(file.c_str(), back.get(), 24), 1);
    ASSERT_EQ(back->Height, 34);
    VELK_AccessBitmap(back.get());
    std::vector<uint8_t> a(size_t(back->BytesPerLine)), b(a.size());
    // Walks the pairs 0 and 1, 2 and 3, up to 32 and 33; both rows of a pair must be identical
    // bytes.
    for (int y = 0; y + 1 < 34; y += 2) {
        ASSERT_GT(VELK_GetBitmapRow(back.get(), a.data(), y, int(a.size())), 0);
        ASSERT_GT(VELK_GetBitmapRow(back.get(), b.data(), y + 1, int(b.size())), 0);
        EXPECT_EQ(a, b) << y;
    }
    VELK_ReleaseBitmap(back.get());
}

// Checks the bytes of a JFIF stamp segment, then the stamp sizes and depths that are accepted or
// refused.
TEST(CompressStamp, JfifStampSegmentAndLimits) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Fill(&bitmap, 80, 60, 24, TOP_LEFT);
    std::string file = dir.path() + "/s.jpg";
    ASSERT_EQ(VELK_CompressBitmapWithStamp(bitmap.get(), file.c_str(), 5, 30, 20, 15, 24, 0), 1);
    auto f = velk_test::ReadFile(file);
    // SOI, APP0 JFIF (18 bytes), then APP0 JFXX.
    ASSERT_GT(f.size(), 40u);
    // SOI takes 2 bytes and the first APP0 18, so the second segment's marker starts at byte 20.
    EXPECT_EQ(f[20], 0xFF);
    EXPECT_EQ(f[21], 0xE0);
    // The length is stored high byte first and counts itself: 2 bytes of length, 5 for the
    // zero-terminated JFXX, 1 extension code and 2 for the dimensions make 10, plus 900 of pixels,
    // 910 in all.
    EXPECT_EQ(f[22] << 8 | f[23], 10 + 20 * 15 * 3);
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 28), "JFXX");
    // In the JFIF standard, extension code 0x13 marks a thumbnail of three bytes per pixel without
    // a palette.
    EXPECT_EQ(f[29], 0x13);
    EXPECT_EQ(f[30], 20);
    EXPECT_EQ(f[31], 15);
    Bitmap back;
    ASSERT_EQ(VELK_GetCompressFileStamp(file.c_str(), back.get()), 1);
    EXPECT_EQ(back->Width, 20);
    EXPECT_EQ(back->BitsPerPixel, 24);
    ExpectDecodersAgree(dir.path(), file, 80, 60);

    struct Case {
        int kind, w, h, bpp;
        StatusCode status;
    };
    // A JPEG segment length has 16 bits, so 65535 is the limit. 255 x 255 x 3 is 195075 and fails,
    // while 255 x 250 at 8 bits needs 63750 + 768 + 10 = 64528 and fits. Widths and heights of 256
    // are refused because each is stored in one byte.
    for (Case c : {Case{1, 3, 10, 8, STATUS_EMPTY_SIZE}, Case{1, 256, 10, 8, STATUS_EMPTY_SIZE}, Case{1, 10, 0, 8, STATUS_EMPTY_SIZE},
                   Case{1, 10, 256, 8, STATUS_EMPTY_SIZE}, Case{1, 10, 10, 16, STATUS_BAD_PARAMETER}, Case{1, 10, 10, 4, STATUS_BAD_PARAMETER},
                   // A JFXX segment of 255 x 255 x 3 bytes cannot be stored; a CMP
                   // stamp block can.
                   Case{1, 255, 255, 24, STATUS_EMPTY_SIZE}, Case{0, 255, 255, 24, STATUS_OK}, Case{1, 255, 250, 8, STATUS_OK},
                   Case{2, 20, 20, 8, STATUS_OK}}) {
        // All cases write to the same path. The TIFF case has to stay last, because the check
        // after the loop reads the file it leaves behind.
        EXPECT_EQ(VELK_CompressBitmapWithStamp(bitmap.get(), file.c_str(), c.kind, 30, c.w, c.h, c.bpp, 0),
                  c.status)
            << c.w << "x" << c.h << "x" << c.bpp << " kind " << c.kind;
    }
    // TIFF files carry no stamp.
    EXPECT_EQ(VELK_GetCompressFileStamp(file.c_str(), back.get()), STATUS_NO_STAMP);
    // Refused calls as well as successful ones must leave the coder stopped.
    EXPECT_FALSE(velk::CoderRunning());
}

// Runs an 8-bit stamp with the dither argument off and on. Only the status and the depth read back
// are checked, not the pixels.
TEST(CompressStamp, DitheredAndOptimizedEightBitStamps) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Fill(&bitmap, 50, 40, 24, BOTTOM_LEFT);
    std::string file = dir.path() + "/d.cmp";
    for (int dither : {0, 1}) {
        ASSERT_EQ(VELK_CompressBitmapWithStamp(bitmap.get(), file.c_str(), 0, 50, 25, 20, 8, dither), 1);
        Bitmap back;
        ASSERT_EQ(VELK_GetCompressFileStamp(file.c_str(), back.get()), 1);
        EXPECT_EQ(back->BitsPerPixel, 8);
    }
}

// Saves through VELK_SaveBitmap instead of the compress calls. 37 x 29 is no multiple of 8 or 16,
// so every format also has to handle partly filled blocks at the right and last edges.
TEST(CompressStamp, SavePipelineWritesEveryCompressedFormat) {
    velk_test::TempDirectory dir;
    Bitmap color, gray;
    Fill(&color, 37, 29, 24, BOTTOM_LEFT);
    Fill(&gray, 37, 29, 8, BOTTOM_LEFT);
    struct Case {
        int format;
        const char *magic;
    };
    for (Case c : {Case{FMT_JFIF, "\xFF\xD8"}, Case{FMT_TIF_JPEG, "II"}, Case{FMT_CMP_WRITE, "VELK"},
                   Case{FMT_JFIF_411, "\xFF\xD8"}, Case{FMT_TIF_JPEG_411, "II"},
                   Case{FMT_JFIF_422, "\xFF\xD8"}, Case{FMT_TIF_JPEG_422, "II"}}) {
        SCOPED_TRACE(c.format);
        std::string file = dir.path() + "/f" + std::to_string(c.format);
        ASSERT_EQ(VELK_SaveBitmap(file.c_str(), color.get(), c.format, 24, 30), 1);
        auto f = velk_test::ReadFile(file);
        ASSERT_GT(f.size(), 30u);
        // Taking the length with strlen works because none of the signatures contains a zero byte.
        EXPECT_EQ(std::string(f.begin(), f.begin() + long(std::strlen(c.magic))), c.magic);
        Bitmap back;
        ASSERT_EQ(VELK_DecompressBitmap(file.c_str(), back.get(), 24), 1);
        EXPECT_EQ(back->Width, 37);
        EXPECT_EQ(back->Height, 29);
        // Only the JFIF files, known by their first byte, go to djpeg, which does not read the
        // TIFF or CMP containers.
        if (c.magic[0] == '\xFF') ExpectDecodersAgree(dir.path(), file, 37, 29);
    }
    // An 8-bit bitmap saved as JFIF is gray: one component.
    std::string file = dir.path() + "/g.jpg";
    ASSERT_EQ(VELK_SaveBitmap(file.c_str(), gray.get(), FMT_JFIF, 8, 30), 1);
    auto f = velk_test::ReadFile(file);
    size_t sof = 0;
    // Zero can mean "not found" since a JPEG file starts with SOI. The bound of i + 10 keeps the
    // component count at sof + 9 inside the file.
    for (size_t i = 0; i + 10 < f.size() && !sof; ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) sof = i;
    ASSERT_NE(sof, 0u);
    // Marker, length, precision, height and width take 2 + 2 + 1 + 2 + 2 = 9 bytes, so the
    // component count comes next.
    EXPECT_EQ(f[sof + 9], 1);
    // TIFF-JPEG is always coded in color, whatever depth is asked.
    file = dir.path() + "/g.tif";
    ASSERT_EQ(VELK_SaveBitmap(file.c_str(), gray.get(), FMT_TIF_JPEG, 8, 30), 1);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(file.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_TIF_JPEG);
    EXPECT_EQ(info.BitsPerPixel, 24);
}

// Sends one BMP through every kind, then checks that VELK_ConvertFile gives the same bytes as
// VELK_CompressBMP. A width of 45 makes rows of 135 bytes, which BMP pads to 136, so padding taken
// for pixels would show in the djpeg comparison only if the two decoders disagreed.
TEST(CompressStamp, CompressBmpAndTheDirectConversion) {
    velk_test::TempDirectory dir;
    Bitmap bitmap;
    Fill(&bitmap, 45, 33, 24, BOTTOM_LEFT);
    std::string bmp = dir.path() + "/in.bmp";
    ASSERT_EQ(VELK_SaveBitmap(bmp.c_str(), bitmap.get(), FMT_BMP, 24, 0), 1);
    for (int kind : {0, 1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(kind);
        std::string out = dir.path() + "/out" + std::to_string(kind);
        ASSERT_EQ(VELK_CompressBMP(bmp.c_str(), out.c_str(), kind, 20, 0, 0), 1);
        Bitmap back;
        ASSERT_EQ(VELK_DecompressBitmap(out.c_str(), back.get(), 24), 1);
        EXPECT_EQ(back->Height, 33);
        // BMP rows come bottom first, and the files say so.
        EXPECT_EQ(back->ViewPerspective, BOTTOM_LEFT);
        if (kind == 1 || kind == 3 || kind == 5) ExpectDecodersAgree(dir.path(), out, 45, 33);
    }
    std::string converted = dir.path() + "/conv.cmp";
    // Must use the same quality, 20, as the loop above, since the result is compared byte for byte
    // with the loop's kind 0 file.
    ASSERT_EQ(VELK_ConvertFile(bmp.c_str(), converted.c_str(), FMT_CMP_WRITE, 0, 20, 0, 0), 1);
    std::string direct = dir.path() + "/out0";
    EXPECT_EQ(velk_test::ReadFile(converted), velk_test::ReadFile(direct));
    auto f = velk_test::ReadFile(direct);
    ASSERT_GT(f.size(), 12u);
    EXPECT_EQ(f[f.size() - 8] | f[f.size() - 7] << 8, 150);  // the BMP's resolution
    // For a missing source any negative status will do; the target that cannot be created needs
    // its exact code.
    EXPECT_EQ(VELK_CompressBMP((dir.path() + "/missing.bmp").c_str(), converted.c_str(), 1, 20, 0, 0) < 0, true);
    EXPECT_EQ(VELK_CompressBMP(bmp.c_str(), (dir.path() + "/no/dir").c_str(), 1, 20, 0, 0), STATUS_CREATE_FAILED);
    // Formats whose row reader is not built in answer -16.
    for (int format : {FMT_TIF, FMT_GIF, FMT_PCX, FMT_TGA}) {
        const velk::io::FormatEntry *e = velk::io::FindFormat(format);
        // Formats with a row reader are skipped, so the check follows whatever the format table
        // holds; a format without an entry is still tested.
        if (e && e->read) continue;
        auto fn = format == FMT_TIF ? VELK_CompressTIF
                  : format == FMT_GIF ? VELK_CompressGIF
                  : format == FMT_PCX ? VELK_CompressPCX
                                      : VELK_CompressTGA;
        EXPECT_EQ(fn(bmp.c_str(), converted.c_str(), 1, 20, 0, 0), STATUS_NOT_SUPPORTED) << format;
    }
}

// The alpha channel of 32-bit sources goes to a file beside the target,
// named from the target's last path component.
TEST(CompressStamp, AlphaFileBesideTheTarget) {
    velk_test::TempDirectory dir;
    // An 8 x 4 BMP of 32 bits whose fourth bytes count 0, 1, 2, ... in
    // file order.
    std::vector<uint8_t> bmp = {'B', 'M'};
    // Appends the low n bytes of v, lowest first, as BMP stores numbers: le(54, 4) adds 54, 0, 0,
    // 0.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp.push_back(uint8_t(v >> (8 * i)));
    };
    // File header: total size, a reserved field and the offset of the pixels. 14 + 40 header bytes
    // make 54, and 8 x 4 pixels of 4 bytes make 128.
    le(54 + 128, 4), le(0, 4), le(54, 4);
    // Info header: its own size, width, height, one plane, 32 bits, no compression and the image
    // size. The positive height means the bottom row comes first.
    le(40, 4), le(8, 4), le(4, 4), le(1, 2), le(32, 2), le(0, 4), le(128, 4);
    le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
    // Pixel 5, for example, is stored as 0x40, 0x28, 0x00, 0x05: blue, green, red and the fourth
    // byte that must reach the alpha file.
    for (int i = 0; i < 32; ++i) le(uint32_t(i) << 24 | uint32_t(i * 8) << 8 | 0x40, 4);
    std::string source = dir.path() + "/a.bmp";
    ASSERT_TRUE(velk_test::WriteFile(source, bmp));
    // The alpha file is expected to be bare: one byte per pixel in the source's row order, with no
    // header.
    std::vector<uint8_t> expected(32);
    for (int i = 0; i < 32; ++i) expected[size_t(i)] = uint8_t(i);
    // The directory name has a dot on purpose. Cutting the whole path at its last dot would turn
    // d.x/out into d and put the alpha file in the wrong place.
    ASSERT_EQ(velk_test::RunCommand("mkdir -p " + dir.path() + "/d.x"), 0);
    ASSERT_EQ(VELK_CompressBMP(source.c_str(), (dir.path() + "/d.x/out").c_str(), 1, 20, 0, 1), 1);
    EXPECT_EQ(velk_test::ReadFile(dir.path() + "/d.x/out.ALF"), expected);
    // Removed so that the next check cannot pass on the file left by this one. With out.jpg the
    // extension is replaced, giving the same out.ALF as the target without one.
    ASSERT_EQ(velk_test::RunCommand("rm " + dir.path() + "/d.x/out.ALF"), 0);
    ASSERT_EQ(VELK_CompressBMP(source.c_str(), (dir.path() + "/d.x/out.jpg").c_str(), 1, 20, 0, 1), 1);
    EXPECT_EQ(velk_test::ReadFile(dir.path() + "/d.x/out.ALF"), expected);
    // Without the flag nothing is written beside it.
    ASSERT_EQ(VELK_CompressBMP(source.c_str(), (dir.path() + "/plain.jpg").c_str(), 1, 20, 0, 0), 1);
    EXPECT_FALSE(velk_test::PathExists(dir.path() + "/plain.ALF"));
}

}  // namespace
