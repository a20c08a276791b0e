// CALS raster files: the header the writer writes and the one the reader
// accepts, round trips at odd sizes, ImageMagick's CALS reader and writer,
// fax2tiff on the coded data, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ccitt/ccitt.h"
#include "raster_test_util.h"

using namespace raster_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// The name p.cal is fixed, so a second call with the same TempDirectory writes over the first
// file. EXPECT_EQ does not stop a test, so the path comes back even after a failed save, and the
// caller notices when it loads the file.
std::string SavePattern(const TempDirectory &tmp, int width, int height) {
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), width, height, 1, ORDER_BGR);
    const std::string path = tmp.path() + "/p.cal";
    EXPECT_EQ(VELK_SaveCALSBitmap(path.c_str(), image.get()), STATUS_OK);
    return path;
}

// A header of records (each padded to 128 bytes with `fill`), then data.
std::vector<uint8_t> CalsFile(const std::vector<std::string> &records,
                              const std::vector<uint8_t> &data, char fill = '\0') {
    // Sixteen records of 128 bytes make 2048, so the coded data begins at offset 2048 however few
    // records are given.
    std::vector<uint8_t> b(2048, uint8_t(fill));
    // Records after the sixteenth are dropped and text after 128 bytes is cut, so no record can
    // spill into the next one or into the data. An empty string leaves its slot wholly `fill`.
    for (size_t i = 0; i < records.size() && i < 16; ++i)
        std::memcpy(&b[128 * i], records[i].data(), std::min<size_t>(records[i].size(), 128));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Gives eleven records in a fixed order: type at index 6, size at 8, density at 9. Cases that
// replace a record by index rely on this order. CalsFile leaves the other five slots as fill.
std::vector<std::string> Records(const std::string &type, const std::string &size,
                                 const std::string &density = "rdensty: 0300\n") {
    return {"srcdocid: NONE\n", "dstdocid: NONE\n", "txtfilid: NONE\n", "figid: NONE\n",
            "srcgph: NONE\n",   "doccls: UNCLASS\n", type,              "rorient: 000,270\n",
            size,               density,             "notes: NONE\n"};
}

// Rows coded by the library's own coder: 8 pixels wide, two rows.
std::vector<uint8_t> Coded(velk::ccitt::Scheme scheme, const std::vector<uint8_t> &rows) {
    // Width 8 makes a row exactly one byte, which is why each element of `rows` can be passed as a
    // whole row. Finish has to come before sink.bytes is read, because the end code follows the
    // last row.
    velk::ccitt::Params p;
    p.width = 8;
    p.scheme = scheme;
    velk::ccitt::VectorSink sink;
    velk::ccitt::Encoder encoder(p, &sink);
    for (uint8_t row : rows) encoder.EncodeRow(&row);
    encoder.Finish();
    return sink.bytes;
}

TEST(CalsWriter, HeaderRecords) {
    TempDirectory tmp;
    Bitmap image;
    // No pixels are drawn and no resolution is set, since only the header is compared; the density
    // record is still expected to read 0200.
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 1728, 2200, 1, ORDER_RGB, nullptr,
                                TOP_LEFT),
              STATUS_OK);
    const std::string path = tmp.path() + "/a4.cal";
    ASSERT_EQ(VELK_SaveCALSBitmap(path.c_str(), image.get()), STATUS_OK);
    const std::vector<uint8_t> file = velk_test::ReadFile(path);
    // An ASSERT, because the loop below reads up to byte 2047.
    ASSERT_GE(file.size(), 2048u);
    const char *expected[16] = {"srcdocid: NONE\n", "dstdocid: NONE\n", "txtfilid: NONE\n",
                                "figid: NONE\n",    "srcgph: NONE\n",   "doccls: UNCLASS\n",
                                "rtype: 1\n",       "rorient: 000,270\n",
                                "rpelcnt: 01728,02200\n", "rdensty: 0200\n", "notes: NONE\n",
                                "", "", "", "", ""};
    // strnlen stops at 128, so a record without a terminating zero is not read on into its
    // neighbour.
    for (int i = 0; i < 16; ++i) {
        const char *record = reinterpret_cast<const char *>(&file[128 * size_t(i)]);
        EXPECT_EQ(std::string(record, strnlen(record, 128)), expected[i]) << "record " << i + 1;
        // Everything after the text must be zero. For the last five records the expected text is
        // empty, so this checks all 128 bytes of each.
        for (size_t k = strlen(expected[i]); k < 128; ++k) ASSERT_EQ(record[k], 0) << "record " << i + 1;
    }
}

// The parameter is width, then height.
class CalsRoundTrip : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(CalsRoundTrip, ReadsBackThePicture) {
    const auto [w, h] = GetParam();
    TempDirectory tmp;
    const std::string path = SavePattern(tmp, w, h);
    PnmImage back;
    ASSERT_EQ(LoadPicture(path, &back), STATUS_OK);
    EXPECT_EQ(Difference(back, PatternPicture(w, h, 1)), 0);
}

// A width of 37 fills 5 bytes with 3 bits to spare, 1 by 1 is the smallest picture, and 1729 is
// one pixel more than the longest colour make-up code, 1728, can cover alone.
INSTANTIATE_TEST_SUITE_P(Sizes, CalsRoundTrip,
                         testing::Values(std::pair{37, 23}, std::pair{1, 1}, std::pair{1729, 3}));

// ImageMagick reads the file; fax2tiff decodes its data after the header
// as Group 4 (it adds a white row for the end code).
TEST(CalsCrossCheck, IndependentReadersReadOurFiles) {
    TempDirectory tmp;
    const int w = 45, h = 19;
    const std::string path = SavePattern(tmp, w, h);
    const PnmImage expected = PatternPicture(w, h, 1);
    // Counts the readers that took part: one is enough for a result, and the test is skipped only
    // when neither could run.
    int ran = 0;
    if (velk_test::HaveProgram(kMagick)) {
        PnmImage theirs;
        const std::string out = tmp.path() + "/im.pbm";
        // The PBM: prefix sets the output format regardless of the file name.
        ASSERT_TRUE(Decode(std::string(kMagick) + " " + path + " PBM:" + out, out, &theirs));
        EXPECT_EQ(Difference(theirs, expected), 0);
        ++ran;
    }
    if (velk_test::HaveProgram("fax2tiff") && velk_test::HaveProgram("tiffcp") && HavePillow()) {
        const std::string g4 = tmp.path() + "/p.g4", tif = tmp.path() + "/p.tif",
                          out = tmp.path() + "/fax.pbm";
        // tail counts bytes from 1, so +2049 drops exactly the 2048 header bytes. Raw Group 4 data
        // carries no width, so -X has to supply it.
        ASSERT_EQ(velk_test::RunCommand("tail -c +2049 " + path + " > " + g4 +
                                        " && fax2tiff -M -4 -X " + std::to_string(w) + " -o " +
                                        tif + " " + g4 + " 2>/dev/null"),
                  0);
        PnmImage theirs;
        // Cropping to 45 by 19 removes the added row before the comparison.
        ASSERT_TRUE(Decode(std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" +
                               tif + "'); im.crop((0, 0, " + std::to_string(w) + ", " +
                               std::to_string(h) + ")).save('" + out + "')\"",
                           out, &theirs));
        EXPECT_EQ(Difference(theirs, expected), 0);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "neither ImageMagick nor fax2tiff is installed";
}

// ImageMagick's writer pads its records with spaces.
TEST(CalsCrossCheck, TheLibraryReadsImageMagicksFiles) {
    VELK_REQUIRE_PROGRAM(kMagick);
    TempDirectory tmp;
    const PnmImage picture = PatternPicture(45, 19, 1);
    const std::string in = tmp.path() + "/in.pbm", out = tmp.path() + "/out.cal";
    ASSERT_TRUE(WritePbm(in, picture));
    // The CALS: prefix selects the writer explicitly instead of leaving it to the extension.
    ASSERT_EQ(velk_test::RunCommand(std::string(kMagick) + " " + in + " CALS:" + out + " 2>/dev/null"), 0);
    PnmImage ours;
    ASSERT_EQ(LoadPicture(out, &ours), STATUS_OK);
    EXPECT_EQ(Difference(ours, picture), 0);
}

// One header and the status its loading must give. The name also becomes the gtest case name, so
// it has to be unique and made of letters, digits or underscores.
struct HeaderCase {
    const char *name;
    std::vector<uint8_t> file;
    StatusCode status;
};
// gtest finds this by argument lookup and prints the short name on failure; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class CalsHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(CalsHeaders, ReadOrRefused) {
    const HeaderCase &c = GetParam();
    TempDirectory tmp;
    const std::string path = tmp.path() + "/h.cal";
    ASSERT_TRUE(velk_test::WriteFile(path, c.file));
    // The reader's own answers (VELK_FileInfo would answer -9 for any
    // header its probe refuses).
    Bitmap image;
    RowLog log;
    // A row of 8 pixels is one byte, so the log takes one byte per row.
    log.bytes = 1;
    EXPECT_EQ(VELK_LoadCALSFile(path.c_str(), image.get(), RowLog::Take, 1, &log), c.status);
    // A refused file is judged by its status alone; nothing is asked of the bitmap or the rows.
    if (c.status == STATUS_OK) {
        EXPECT_EQ(image->Width, 8);
        EXPECT_EQ(log.rows, (std::vector<std::vector<uint8_t>>{{0xF0}, {0x0F}}));  // 1 is black
        EXPECT_EQ(image->ColorCount, 2);
    }
}

// Both streams hold the same two rows, F0 and 0F, so a single set of expected rows in
// ReadOrRefused serves type 1 and type 2.
const std::vector<uint8_t> kG4 = Coded(velk::ccitt::Scheme::kGroup4, {0xF0, 0x0F});
const std::vector<uint8_t> kG3 = Coded(velk::ccitt::Scheme::kGroup3, {0xF0, 0x0F});

INSTANTIATE_TEST_SUITE_P(
    Cases, CalsHeaders,
    testing::Values(
        HeaderCase{"Standard", CalsFile(Records("rtype: 1\n", "rpelcnt: 8,2\n"), kG4), STATUS_OK},
        HeaderCase{"OtherDensitySpelling",
                   CalsFile(Records("rtype: 1\n", "rpelcnt: 0008,0002\n", "rdensity: 200\n"), kG4),
                   STATUS_OK},
        HeaderCase{"SpacePaddedBrackets",
                   CalsFile(Records("rtype: [1]", "rpelcnt: [8],[2]"), kG4, ' '), STATUS_OK},
        HeaderCase{"TypeTwoIsGroup3", CalsFile(Records("rtype: 2\n", "rpelcnt: 8,2\n"), kG3),
                   STATUS_OK},
        HeaderCase{"UnknownFirstWord",
                   [] {
                       auto r = Records("rtype: 1\n", "rpelcnt: 8,2\n");
                       // Only the first record changes. Size, type and data stay valid, so the
                       // refusal can come only from this word.
                       r[0] = "hello: NONE\n";
                       return CalsFile(r, kG4);
                   }(),
                   STATUS_FORMAT_NOT_RECOGNISED},
        HeaderCase{"ZeroWidth", CalsFile(Records("rtype: 1\n", "rpelcnt: 0,2\n"), kG4),
                   STATUS_FORMAT_NOT_RECOGNISED},
        HeaderCase{"SizeNotANumber", CalsFile(Records("rtype: 1\n", "rpelcnt: 8x,2\n"), kG4),
                   STATUS_FORMAT_NOT_RECOGNISED},
        HeaderCase{"TypeZero", CalsFile(Records("rtype: 0\n", "rpelcnt: 8,2\n"), kG4),
                   STATUS_FORMAT_NOT_RECOGNISED},
        HeaderCase{"EmptyRecordInTheHeader",
                   [] {
                       auto r = Records("rtype: 1\n", "rpelcnt: 8,2\n");
                       // Blanks the density record while the notes record still follows. Empty
                       // slots after the last record are accepted in the Standard case; a gap
                       // between records is a read failure.
                       r[9] = "";
                       return CalsFile(r, kG4);
                   }(),
                   STATUS_READ_FAILED},
        HeaderCase{"HeaderCutShort",
                   [] {
                       auto b = CalsFile(Records("rtype: 1\n", "rpelcnt: 8,2\n"), {});
                       // Byte 1000 lies in the eighth record (896 to 1023), so the size record,
                       // which would start at 1024, is missing altogether.
                       b.resize(1000);
                       return b;
                   }(),
                   STATUS_READ_FAILED},
        HeaderCase{"NoCodedData", CalsFile(Records("rtype: 1\n", "rpelcnt: 8,2\n"), {}),
                   STATUS_CCITT_BAD_CODE}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(CalsWriter, ReducesAnyDepthAndRefusesOthersThroughSaveFile) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 20, 10, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/c.cal";
    // The bitmap has 24 bits per pixel, and the file made from it must report 1.
    ASSERT_EQ(VELK_SaveCALSBitmap(path.c_str(), image.get()), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_CALS);
    EXPECT_EQ(info.BitsPerPixel, 1);
    // Uses the same path as the good file on purpose: a save that opened or emptied the file
    // before checking the depth would show in the next VELK_FileInfo.
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_CALS, 8, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
    // The refused save left the file as it was.
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_CALS);
}

}  // namespace
