// Any readable file into a compressed file.
#include <gtest/gtest.h>

#include <string>

#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::TempDirectory;

// Palette and color BMP files become compressed files of the same size.
TEST(CompressALL, PaletteAndColorFilesBecomeCompressedFiles) {
    TempDirectory tmp;
    // One pass per depth over the same two paths, so each pass overwrites the files of the one
    // before. The compress assertion prints the depth to name the pass that failed.
    for (int depth : {4, 8, 24}) {
        Bitmap image;
        pipeline_test::MakePatternBitmap(image.get(), 32, 16, depth, ORDER_BGR);
        const std::string bmp = tmp.path() + "/in.bmp", cmp = tmp.path() + "/out.cmp";
        ASSERT_EQ(VELK_SaveBitmap(bmp.c_str(), image.get(), FMT_BMP, depth, 0), STATUS_OK);
        ASSERT_EQ(VELK_CompressALL(bmp.c_str(), cmp.c_str(), 0, 20, 0), STATUS_OK) << depth;
        ImageFileInfo info;
        // The format, read back from the file itself, has to be the compressed one, whatever depth
        // the BMP had.
        ASSERT_EQ(VELK_FileInfo(cmp.c_str(), &info), STATUS_OK);
        EXPECT_EQ(info.Format, FMT_CMP);
        EXPECT_EQ(info.Width, 32);
    }
    // A source that does not exist is reported as a failed open, not as an unrecognised format.
    EXPECT_EQ(VELK_CompressALL((tmp.path() + "/none").c_str(), (tmp.path() + "/x").c_str(), 0, 20, 0),
              STATUS_OPEN_FAILED);
}
