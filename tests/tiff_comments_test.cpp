// File comments: the slots, their place in TIFF pages (inline when they
// fit, as TIFF keeps them), and reading them back out of files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pipeline_test_util.h"
#include "test_util.h"
#include "tiff_fixtures.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// Empties every slot when the test ends.
struct ClearSlots {
    // The slots live in the library, not in a test, so a text left behind would end up in the
    // pages later tests save. The loop covers indexes 0 to 9, since 10 is refused.
    ~ClearSlots() {
        for (uint32_t i = 0; i < 10; ++i) VELK_SetComment(i, nullptr, 0);
    }
};

TEST(Comments, SlotsKeepWhatIsSet) {
    ClearSlots clear;
    char buffer[100];
    // Counts include the zero byte: four letters and the terminator make 5.
    EXPECT_EQ(VELK_SetComment(3, "Pear", 5), 5);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(VELK_GetComment(3, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Pear");
    // A size of 3 leaves room for two letters and the zero, yet the answer is still the full 5, so
    // a caller can tell that the text was cut.
    EXPECT_EQ(VELK_GetComment(3, buffer, 3), 5);
    EXPECT_STREQ(buffer, "Pe") << "cut to the buffer, terminated";
    EXPECT_EQ(VELK_GetComment(3, nullptr, 0), 5) << "a null buffer asks for the size";
    EXPECT_EQ(VELK_SetComment(3, nullptr, 7), 7) << "a null text empties the slot";
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(VELK_GetComment(3, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'x') << "an empty slot leaves the buffer alone";
    EXPECT_EQ(VELK_SetComment(4, "x", 0), 0);
    EXPECT_EQ(VELK_GetComment(4, nullptr, 0), 0) << "a count of 0 empties the slot";

    struct Bad {
        const char *name;
        int answer;
    };
    // The calls run while the array is being filled. Slot 3 is empty by now, yet a real buffer
    // with size 0 is still refused rather than answered with 0; only the null buffer above turns
    // size 0 into a question.
    const Bad bad[] = {
        {"index 10", VELK_SetComment(10, "a", 2)},
        {"index -1", VELK_SetComment(uint32_t(-1), "a", 2)},
        {"negative count", VELK_SetComment(1, "a", -2)},
        {"get index 10", VELK_GetComment(10, buffer, 5)},
        {"get with a zero size", VELK_GetComment(3, buffer, 0)},
        {"read index -1", VELK_ReadFileComment("x", uint32_t(-1), buffer, 5)},
        {"read with a zero size", VELK_ReadFileComment("x", 1, buffer, 0)},
    };
    for (const Bad &b : bad) EXPECT_EQ(b.answer, STATUS_BAD_PARAMETER) << b.name;
}

// Every page saved carries the set slots; four bytes or fewer stand in the
// entry, longer texts at an offset; a text without its zero byte gets one.
TEST(Comments, WrittenIntoTiffPagesAndReadBack) {
    // Declared first so that its destructor also runs when a failing ASSERT leaves the test early.
    ClearSlots clear;
    TempDirectory tmp;
    const std::string path = tmp.path() + "/c.tif";
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 6, 4, 8, ORDER_BGR);
    ASSERT_EQ(VELK_SetComment(COMMENT_ARTIST, "Ann", 4), 4);
    const std::string copyright = "Copyright 2024 by nobody in particular";
    ASSERT_EQ(VELK_SetComment(COMMENT_COPYRIGHT, copyright.c_str(), int32_t(copyright.size() + 1)),
              int32_t(copyright.size() + 1));
    // The count of 7 leaves out the zero byte. The slot takes it as given, and the file is
    // expected to hold 8.
    ASSERT_EQ(VELK_SetComment(COMMENT_SOFTWARE, "no zero", 7), 7);
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(path.c_str(), image.get(), 8, TIFF_SAVE_NONE), STATUS_OK);
    // Changing the slot between two saves to one path shows that a page keeps the text set when it
    // was saved: page 1 stays "Ann", page 2 gets the new one.
    ASSERT_EQ(VELK_SetComment(COMMENT_ARTIST, "Second page artist", 19), 19);
    ASSERT_EQ(VELK_SaveMultiTIFBitmap(path.c_str(), image.get(), 8, TIFF_SAVE_LZW), STATUS_OK);

    struct Case {
        int page;
        uint32_t index;
        int count;
        const char *text;
    };
    const Case cases[] = {
        {1, COMMENT_ARTIST, 4, "Ann"},
        {1, COMMENT_COPYRIGHT, int(copyright.size() + 1), copyright.c_str()},
        {1, COMMENT_SOFTWARE, 8, "no zero"},
        {1, COMMENT_MAKE, 0, ""},
        {2, COMMENT_ARTIST, 19, "Second page artist"},
    };
    for (const Case &c : cases) {
        // The page to read is not an argument but part of the library's TIFF options, so it is set
        // before the reads and put back to 0 after them.
        TiffOptions options = {150, 150, 2, 0, c.page, {}};
        VELK_SetTIFFOption(&options);
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(VELK_ReadFileComment(path.c_str(), c.index, buffer, sizeof buffer), c.count) << c.text;
        // With no comment the buffer keeps its fill of 'x' and has no terminator, so it must not
        // be compared as a string.
        if (c.count) { EXPECT_STREQ(buffer, c.text); }
        EXPECT_EQ(VELK_ReadFileComment(path.c_str(), c.index, nullptr, 0), c.count);
        if (c.count > 4) {
            EXPECT_EQ(VELK_ReadFileComment(path.c_str(), c.index, buffer, 3), c.count);
            EXPECT_EQ(std::string(buffer), std::string(c.text, 2));
        }
        options.PageNumber = 0;
        VELK_SetTIFFOption(&options);
    }
    // The three-byte artist stands in its entry.
    const std::vector<uint8_t> file = velk_test::ReadFile(path);
    // A whole little-endian entry: tag 0x013B (315, Artist), type 2 (ASCII), count 4, then the
    // text itself where a longer one would have its offset.
    const std::vector<uint8_t> artist = {0x3B, 0x01, 2, 0, 4, 0, 0, 0, 'A', 'n', 'n', 0};
    EXPECT_NE(std::search(file.begin(), file.end(), artist.begin(), artist.end()), file.end());
    if (velk_test::HaveProgram("tiffinfo")) {
        const std::string out = tmp.path() + "/info.txt";
        ASSERT_EQ(velk_test::RunCommand("tiffinfo " + path + " >" + out + " 2>&1"), 0);
        const std::vector<uint8_t> text = velk_test::ReadFile(out);
        const std::string info(text.begin(), text.end());
        EXPECT_NE(info.find("Artist: Ann"), std::string::npos) << info;
        EXPECT_NE(info.find("Copyright: " + copyright), std::string::npos) << info;
        // The command sends stderr into the same file, so warnings would show up here.
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    }
}

// A big-endian file's DateTime; files that are no TIFF, or TIFF-JPEG, or
// missing.
TEST(Comments, ReadFromOtherFiles) {
    TempDirectory tmp;
    tiff_test::Page page = tiff_test::ImagePage(2, 1, {8}, 1, 1);
    page.strips = {{1, 2}};
    const std::string stamp = "2024:01:02 03:04:05";
    page.Bytes(306, tiff_test::kAscii, std::vector<uint8_t>(stamp.begin(), stamp.end() + 1));
    const std::string big = tmp.path() + "/big.tif";
    velk_test::WriteFile(big, tiff_test::Build({page}, true));
    char buffer[40];
    // The stamp has 19 characters, and its zero byte makes 20.
    EXPECT_EQ(VELK_ReadFileComment(big.c_str(), COMMENT_DATE_TIME, buffer, sizeof buffer), 20);
    EXPECT_STREQ(buffer, stamp.c_str());

    const std::string bmp = tmp.path() + "/a.bmp";
    velk_test::WriteFile(bmp, pipeline_test::PatternBmp(4, 4, 32));
    EXPECT_EQ(VELK_ReadFileComment(bmp.c_str(), COMMENT_DATE_TIME, buffer, sizeof buffer), 0);
    // Compression 6 is old-style JPEG. The DateTime entry is still in the page, but the answer is
    // 0, as for a file with no comment.
    tiff_test::Page jpeg = page;
    jpeg.Set(259, 6);
    const std::string tj = tmp.path() + "/j.tif";
    velk_test::WriteFile(tj, tiff_test::Build({jpeg}));
    EXPECT_EQ(VELK_ReadFileComment(tj.c_str(), COMMENT_DATE_TIME, buffer, sizeof buffer), 0);
    EXPECT_EQ(VELK_ReadFileComment((tmp.path() + "/none.tif").c_str(), COMMENT_DATE_TIME, buffer, 40),
              STATUS_OPEN_FAILED);
    // A text whose offset lies outside the file.
    std::vector<uint8_t> broken = tiff_test::Build({page});
    // Finds the little-endian DateTime entry (tag 0x0132, type 2) and changes the third byte of
    // its offset, which starts 8 bytes into the entry. The offset becomes at least 0x7F0000, about
    // 8 million, far past the end of this small file.
    for (size_t i = 8; i + 12 <= broken.size(); i += 2)
        if (broken[i] == 0x32 && broken[i + 1] == 0x01 && broken[i + 2] == 2) broken[i + 10] = 0x7F;
    velk_test::WriteFile(big, broken);
    EXPECT_EQ(VELK_ReadFileComment(big.c_str(), COMMENT_DATE_TIME, buffer, sizeof buffer), STATUS_READ_FAILED);
}

}  // namespace
