// Encapsulated PostScript: the program the writer writes, Ghostscript's
// rendering of it, pnmtops' programs and a sample file read back, and
// programs that do not hold together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster_test_util.h"

using namespace raster_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// A gray picture whose levels run through every value.
void MakeGray(BitmapDesc *desc, int width, int height) {
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, 0, ORDER_RGB, nullptr, TOP_LEFT),
              STATUS_OK);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[size_t(x)] = uint8_t(x * 7 + y * 31);
        VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

std::vector<std::string> Lines(const std::vector<uint8_t> &file) {
    std::vector<std::string> lines;
    std::string text(file.begin(), file.end());
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(EpsWriter, TheProgramAndItsData) {
    TempDirectory tmp;
    Bitmap image;
    MakeGray(image.get(), 100, 80);
    const std::string path = tmp.path() + "/a.eps";
    ASSERT_EQ(VELK_SaveEPSBitmap(path.c_str(), image.get()), STATUS_OK);
    const std::vector<std::string> lines = Lines(velk_test::ReadFile(path));
    const std::vector<std::string> program = {
        "%!PS-Adobe-3.0 EPSF-3.0", "%%TemplateBox:0 0 100 80", "%%BoundingBox: 0 0 125 100",
        "%%PageOrigin:0 0", "/width 100 def", "/height 80 def", "/pixwidth 125 def",
        "/pixheight 100 def", "/picstr width string def", "/dopic {", "gsave", "width height 8",
        "[width 0 0 height neg 0 height]", "{currentfile picstr readhexstring pop}", "image",
        "grestore", "} def", "pixwidth pixheight scale", "dopic"};
    ASSERT_GE(lines.size(), program.size() + 2 * 80 + 2);
    for (size_t i = 0; i < program.size(); ++i) EXPECT_EQ(lines[i], program[i]);
    // 200 digits a row: a line of 120 and one of 80, uppercase.
    EXPECT_EQ(lines[program.size()].size(), 120u);
    EXPECT_EQ(lines[program.size() + 1].size(), 80u);
    EXPECT_EQ(lines[program.size()].substr(0, 6), "00070E");
    EXPECT_EQ(lines[lines.size() - 2], "%%Trailer");
    EXPECT_EQ(lines.back(), "showpage");
    EXPECT_EQ(lines.size(), program.size() + 2 * 80 + 2);
}

// The library reads its own program back as 8-bit gray, whatever depth the
// bitmap had; Ghostscript draws the same levels (its gray path puts some
// odd levels one lower).
class EpsRoundTrip : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EpsRoundTrip, TheLibraryAndGhostscriptSeeTheSameGrays) {
    const auto [w, h] = GetParam();
    TempDirectory tmp;
    Bitmap image;
    MakeGray(image.get(), w, h);
    const std::string path = tmp.path() + "/g.eps";
    ASSERT_EQ(VELK_SaveEPSBitmap(path.c_str(), image.get()), STATUS_OK);
    const PnmImage expected = PictureOf(image.get());
    Bitmap back;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(back->BitsPerPixel, 8);
    EXPECT_TRUE(back->Flags & GRAY_PALETTE);
    EXPECT_EQ(Difference(PictureOf(back.get()), expected), 0);

    if (!velk_test::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is not installed";
    // Drawn ten times as fine as the picture, then sampled at each pixel's
    // centre (the bounding box is a whole number of points).
    const std::string out = tmp.path() + "/g.pgm";
    PnmImage drawn;
    ASSERT_TRUE(Decode("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r576 -sDEVICE=pgmraw -o " +
                           out + " " + path,
                       out, &drawn));
    const double sx = (w * 1250 / 1000) * 8.0 / w, sy = (h * 1250 / 1000) * 8.0 / h;
    PnmImage sampled;
    sampled.width = w, sampled.height = h, sampled.channels = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sampled.samples.push_back(drawn.samples[size_t((y + 0.5) * sy) * drawn.width +
                                                    size_t((x + 0.5) * sx)]);
    EXPECT_LE(Difference(sampled, expected), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EpsRoundTrip,
                         testing::Values(std::pair{37, 23}, std::pair{61, 1}, std::pair{4, 4}));

TEST(EpsWriter, ColorBitmapsAreWrittenGrayAndOtherDepthsRefused) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 30, 7, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/c.eps";
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_EPS, 24, 0, 0, nullptr, nullptr), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_EPS);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_EQ(info.Width, 30);
    auto rows = [](BitmapDesc *, void *, int, int, void *) { return 1; };
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_EPS, 24, 0, 0, rows, nullptr),
              STATUS_BAD_DEPTH);
}

// pnmtops writes its samples in lowercase digits, and color as one string
// a component per row.
TEST(EpsReader, ProgramsOfPnmtops) {
    VELK_REQUIRE_PROGRAM("pnmtops");
    TempDirectory tmp;
    const struct {
        const char *kind;
        int depth;
    } cases[] = {{"pbm", 1}, {"pgm", 8}, {"ppm", 24}};
    for (const auto &c : cases) {
        PnmImage picture = PatternPicture(37, 23, c.depth == 1 ? 1 : 24);
        if (c.depth == 8) {
            picture.channels = 1;
            picture.samples.resize(37 * 23);
            for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = uint8_t(i * 5);
        }
        const std::string in = tmp.path() + "/in." + c.kind, eps = tmp.path() + "/out.eps";
        ASSERT_TRUE(c.depth == 1 ? WritePbm(in, picture) : velk_test::WritePnm(in, picture));
        ASSERT_EQ(velk_test::RunCommand("pnmtops -nocenter -noturn -equalpixels " + in + " > " + eps +
                                        " 2>/dev/null"),
                  0);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(eps.c_str(), &info), STATUS_OK) << c.kind;
        EXPECT_EQ(info.BitsPerPixel, c.depth) << c.kind;
        PnmImage ours;
        ASSERT_EQ(LoadPicture(eps, &ours), STATUS_OK) << c.kind;
        EXPECT_EQ(Difference(ours, picture), 0) << c.kind;
    }
}

// A sample of four components: cyan, magenta, yellow and black turn into
// red, green and blue as Ghostscript turns them without color management.
TEST(EpsReader, CmykSampleAsGhostscriptDrawsIt) {
    VELK_REQUIRE_SHARED("corpus/eps/pillow/pil_sample_cmyk.eps");
    VELK_REQUIRE_PROGRAM("gs");
    TempDirectory tmp;
    const std::string path = velk_test::SharedDir() + "/corpus/eps/pillow/pil_sample_cmyk.eps";
    const std::string out = tmp.path() + "/cmyk.ppm";
    PnmImage drawn, ours;
    ASSERT_TRUE(Decode("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -dUseFastColor -r72 "
                       "-sDEVICE=ppmraw -o " + out + " " + path,
                       out, &drawn));
    Bitmap image;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_BGR), STATUS_OK);
    EXPECT_EQ(Difference(PictureOf(image.get()), drawn), 0);
}

// DOS EPS files: the TIFF preview behind the header is what loads, as
// epstool extracts it (Pillow decodes the extracted TIFF).
TEST(EpsPreview, TheTiffPreviewAsEpstoolExtractsIt) {
    VELK_REQUIRE_PROGRAM("epstool");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    std::vector<std::string> files;
    // The library's own program with a preview epstool adds (drawn by
    // Ghostscript, Group 3 coded) ...
    Bitmap image;
    MakeGray(image.get(), 37, 23);
    const std::string own = tmp.path() + "/own.eps", dos = tmp.path() + "/dos.eps";
    ASSERT_EQ(VELK_SaveEPSBitmap(own.c_str(), image.get()), STATUS_OK);
    if (velk_test::HaveProgram("gs") &&
        velk_test::RunCommand("epstool --quiet --add-tiff-preview --device tiffg3 " + own + " " +
                              dos + " >/dev/null 2>&1") == 0)
        files.push_back(dos);
    // ... and the sample files of another program.
    if (!velk_test::SharedDir().empty())
        for (const char *name : {"1.eps", "binary_preview_map.eps"})
            files.push_back(velk_test::SharedDir() + "/corpus/eps/pillow/" + name);
    for (const std::string &path : files) {
        if (!velk_test::PathExists(path)) continue;
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK) << path;
        EXPECT_EQ(info.Format, FMT_EPS_TIFF) << path;
        const std::string tif = tmp.path() + "/preview.tif", out = tmp.path() + "/preview.ppm";
        ASSERT_EQ(velk_test::RunCommand("epstool --quiet --extract-preview " + path + " " + tif +
                                        " >/dev/null 2>&1"),
                  0)
            << path;
        PnmImage theirs, ours;
        ASSERT_TRUE(Decode(std::string(kPython) + " -c \"from PIL import Image; Image.open('" + tif +
                               "').convert('RGB').save('" + out + "')\"",
                           out, &theirs));
        Bitmap loaded;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), loaded.get(), 0, -1), STATUS_OK) << path;
        EXPECT_EQ(loaded->OriginalFormat, FMT_EPS_TIFF);
        EXPECT_EQ(Difference(PictureOf(loaded.get()), theirs), 0) << path;
    }
    if (files.empty()) GTEST_SKIP() << "no file with a preview to read";
}

// Programs the reader has to make sense of by hand: 1- and 4-bit samples,
// data cut short or broken by other characters, images it cannot resolve.
struct ProgramCase {
    const char *name;
    std::string text;
    StatusCode status;
    std::vector<std::vector<uint8_t>> rows;
};
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

class EpsPrograms : public testing::TestWithParam<ProgramCase> {};

TEST_P(EpsPrograms, ReadOrRefused) {
    const ProgramCase &c = GetParam();
    TempDirectory tmp;
    const std::string path = tmp.path() + "/p.eps";
    ASSERT_TRUE(velk_test::WriteFile(path, std::vector<uint8_t>(c.text.begin(), c.text.end())));
    RowLog log;
    log.bytes = 1;
    Bitmap image;
    EXPECT_EQ(VELK_LoadFile(path.c_str(), image.get(), 24, ORDER_RGB, LOAD_ALLOCATE | LOAD_STORE,
                            RowLog::Take, &log),
              c.status);
    // The gray levels of the rows delivered before the end.
    ASSERT_EQ(log.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y)
        for (size_t x = 0; x < c.rows[y].size(); ++x)
            EXPECT_EQ(pipeline_test::PictureColor(image.get(), int(x), int(y)) & 0xFF, c.rows[y][x])
                << x << "," << y;
}

const std::string kHead = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EpsPrograms,
    testing::Values(
        // 4-bit samples are sixteen grays up to white: 0x0F is 0 and 255.
        ProgramCase{"FourBit", kHead + "4 2 4 [4 0 0 -2 0 2] {currentfile 2 string readhexstring pop} image\n0f f0\n8a 4B\n",
                    STATUS_OK, {{0, 255, 255, 0}, {136, 170, 68, 187}}},
        // 1 bit: 0 is black, 1 white.
        ProgramCase{"OneBit", kHead + "/w 4 def /h 2 def\nw h 1 [w 0 0 h neg 0 h] {currentfile 1 string readhexstring pop} image\nA0\n50\n",
                    STATUS_OK, {{255, 0, 255, 0}, {0, 255, 0, 255}}},
        ProgramCase{"DataCutShort", kHead + "4 2 8 [4 0 0 -2 0 2] {currentfile 4 string readhexstring pop} image\n00112233\n4455",
                    STATUS_DAMAGED_ROW, {{0x00, 0x11, 0x22, 0x33}}},
        ProgramCase{"OtherCharactersEndTheData", kHead + "4 2 8 [4 0 0 -2 0 2] {currentfile 4 string readhexstring pop} image\n0011 2233\n44%55667\n",
                    STATUS_DAMAGED_ROW, {{0x00, 0x11, 0x22, 0x33}}},
        ProgramCase{"TwelveBitSamples", kHead + "4 2 12 [4 0 0 -2 0 2] {currentfile 6 string readhexstring pop} image\n",
                    STATUS_FORMAT_NOT_RECOGNISED, {}},
        ProgramCase{"UnresolvedOperand", kHead + "width 2 8 [4 0 0 -2 0 2] {currentfile 4 string readhexstring pop} image\n",
                    STATUS_FORMAT_NOT_RECOGNISED, {}},
        ProgramCase{"NoImageAtAll", kHead + "0 0 moveto 4 2 lineto stroke showpage\n",
                    STATUS_FORMAT_NOT_RECOGNISED, {}}),
    [](const testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// Every prefix of a small program loads to a result; the full picture only
// when every row is there.
TEST(EpsReader, EveryPrefix) {
    TempDirectory tmp;
    Bitmap image;
    MakeGray(image.get(), 9, 4);
    const std::string path = tmp.path() + "/g.eps";
    ASSERT_EQ(VELK_SaveEPSBitmap(path.c_str(), image.get()), STATUS_OK);
    const std::vector<uint8_t> whole = velk_test::ReadFile(path);
    const PnmImage expected = PictureOf(image.get());
    for (size_t n = 0; n < whole.size(); ++n) {
        Bitmap back;
        if (VELK_LoadBitmapMemory(whole.data(), back.get(), 0, -1, int(n)) == STATUS_OK) {
            ASSERT_EQ(Difference(PictureOf(back.get()), expected), 0) << "prefix " << n;
        }
    }
}

}  // namespace
