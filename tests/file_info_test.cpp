// Format detection: the probe chain on files written by independent tools,
// on fixtures built from bytes, and through memory and application hooks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

using velk_test::HaveProgram;
using velk_test::PnmImage;
using velk_test::ReadFile;
using velk_test::RunCommand;
using velk_test::TempDirectory;
using velk_test::WriteFile;

namespace {

// What a case expects of the record; -2 leaves a field unchecked.
struct Expected {
    // These four fields have no default and are compared in every case, so the -2 marker has no
    // effect here. A case that expects no usable size has to say 0 x 0, as the arithmetic JPEG one
    // does.
    int format, width, height, bits;
    const char *compression;
    // An order of -1 is itself an expected value, the one reported where no colour order applies,
    // and is not a way to skip the check.
    int view, order, page = 1, headerSize = -2;
    // Needed where the size is not the truncated product. A 37 x 23 bilevel image has 851 bits,
    // which the default formula turns into 106 bytes, while the CCITT TIFF cases expect 107 and
    // must say so.
    int sizeMem = -2;  // -2: width * height * bits / 8
};

// Uses only EXPECT checks, so one wrong field does not hide the others. The text in what is
// attached to each failure, because many cases share this function.
void ExpectInfo(const ImageFileInfo &info, const Expected &e, const std::string &what) {
    EXPECT_EQ(info.Format, e.format) << what;
    EXPECT_EQ(info.Width, e.width) << what;
    EXPECT_EQ(info.Height, e.height) << what;
    EXPECT_EQ(info.BitsPerPixel, e.bits) << what;
    EXPECT_STREQ(info.Compression, e.compression) << what;
    EXPECT_EQ(info.ViewPerspective, e.view) << what;
    EXPECT_EQ(info.Order, e.order) << what;
    EXPECT_EQ(info.Page, e.page) << what;
    // Most cases leave the header size open. Those that give one pin down where the pixels start,
    // for example 54 + 1024 = 1078 for a BMP with a 256-entry palette.
    if (e.headerSize != -2) {
        EXPECT_EQ(info.HeaderSize, e.headerSize) << what;
    }
    // The first factor is widened so that the product is formed in 64 bits. The division comes
    // last and truncates over the whole image, not per row: 37 * 23 * 24 / 8 = 2553, and at 4 bits
    // 3404 / 8 = 425.
    int64_t bytes = e.sizeMem != -2 ? e.sizeMem : int64_t(e.width) * e.height * e.bits / 8;
    EXPECT_EQ(info.SizeMem, bytes) << what;
}

// Sample images the tools convert: 37 x 23 in color, gray and black-and-white.
void WriteSources(const std::string &dir) {
    // The third value is the number of samples per pixel. The samples start empty and are appended
    // row by row below, so the loops must keep y outside and x inside.
    PnmImage rgb{37, 23, 3, {}}, gray{37, 23, 1, {}};
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // The sum wraps at 256: the last pixel gives 36 * 7 + 22 * 3 = 318, stored as 62.
            gray.samples.push_back(uint8_t(x * 7 + y * 3));
            // More than 256 colors, so that writers keep 24 bits.
            for (int v : {x * 7, y * 11, x * y * 3}) rgb.samples.push_back(uint8_t(v));
        }
    // The tool cases refer to these files as src.ppm, src.pgm and src.pbm, so the names and the 37
    // x 23 size must stay in step with the table.
    velk_test::WritePnm(dir + "/src.ppm", rgb);
    velk_test::WritePnm(dir + "/src.pgm", gray);
    // A raw PBM header, written out by hand: the magic number, then width and height as text, then
    // a single newline before the packed bits.
    std::vector<uint8_t> pbm = {'P', '4', '\n', '3', '7', ' ', '2', '3', '\n'};
    // PBM rows start on a byte boundary, so 37 pixels take 5 bytes with 3 spare bits at the end.
    // The 23 rows add 115 bytes after the 9 header bytes.
    for (int y = 0; y < 23; ++y)
        for (int b = 0; b < 5; ++b) pbm.push_back(uint8_t((y * 37 + b * 91) & 0xF3));
    WriteFile(dir + "/src.pbm", pbm);
}

// One row of the table: a shell command that produces a file, and the record that detection must
// return for it.
struct ToolCase {
    const char *tool;     // the program that must be installed
    // The text goes to a shell, so it may contain pipes, redirections and && chains. Its relative
    // names resolve in the test's own directory.
    std::string command;  // run in the temporary directory, writes "out"
    Expected expected;
};

// The test framework builds a new fixture object for each test, so each one gets its own directory
// and source images, and files left by one test cannot be seen by another.
class FileInfo : public ::testing::Test {
  protected:
    void SetUp() override { WriteSources(tmp.path()); }
    std::string Path(const char *name) const { return tmp.path() + "/" + name; }
    TempDirectory tmp;
};

}  // namespace

// One case per variant a tool writes; a missing tool skips its cases.
const std::vector<ToolCase> &ToolCases() {
    // The double quote opened after -c stays open here. An entry that starts with this prefix must
    // finish its Python code with the closing quote.
    const char *kPil = "/usr/bin/python3 -c \"from PIL import Image; ";
    const std::string pil(kPil);
    // Ends in && so that an entry can append its tiffcp call directly. Both TIFF files are made
    // each time, whichever of them the entry uses.
    const std::string toTiff = "pnmtotiff src.ppm > rgb.tif && pnmtotiff src.pbm > bw.tif && ";
    // Built on the first call and kept for the rest of the run, so references into it stay valid.
    // The position of an entry is its test parameter and part of its test name: inserting one in
    // the middle renames all those after it.
    static const std::vector<ToolCase> cases = {
        // BMP
        {"ppmtobmp", "ppmtobmp -windows -bpp 24 src.ppm > out",
         {FMT_BMP, 37, 23, 24, "None", BOTTOM_LEFT, ORDER_BGR, 1, 54}},
        {"ppmtobmp", "ppmtobmp -os2 -bpp 24 src.ppm > out",
         {FMT_BMP, 37, 23, 24, "None", BOTTOM_LEFT, ORDER_BGR, 1, 26}},
        {"ppmtobmp", "ppmtobmp -windows -bpp 8 src.pgm > out",
         {FMT_BMP, 37, 23, 8, "None", BOTTOM_LEFT, ORDER_RGB, 1, 54 + 1024}},
        {"ppmtobmp", "ppmtobmp -windows -bpp 1 src.pbm > out",
         {FMT_BMP, 37, 23, 1, "None", BOTTOM_LEFT, ORDER_RGB}},
        {"ppmtobmp", "ppmtobmp -windows -bpp 4 src.pbm > out",
         {FMT_BMP, 37, 23, 4, "None", BOTTOM_LEFT, ORDER_RGB}},
        {"/usr/bin/convert", "/usr/bin/convert src.pgm -colors 16 -compress RLE BMP3:out",
         {FMT_BMP, 37, 23, 8, "Run Length", BOTTOM_LEFT, ORDER_RGB}},
        {"/usr/bin/convert", "/usr/bin/convert src.ppm BMP2:out",
         {FMT_BMP, 37, 23, 24, "None", BOTTOM_LEFT, ORDER_BGR}},
        {"/usr/bin/python3", pil + "Image.open('src.ppm').convert('RGBA').save('out', 'BMP')\"",
         {FMT_BMP, 37, 23, 32, "None", BOTTOM_LEFT, ORDER_BGR}},
        // TIFF: compressions, byte orders, resolution and orientation
        {"tiffcp", toTiff + "tiffcp -c none rgb.tif out",
         {FMT_TIF, 37, 23, 24, "None", TOP_LEFT, ORDER_RGB}},
        {"tiffcp", toTiff + "tiffcp -B -c lzw:2 rgb.tif out",
         {FMT_TIF, 37, 23, 24, "LZW", TOP_LEFT, ORDER_RGB}},
        {"tiffcp", "pnmtotiff src.pgm > g.tif && tiffcp -c packbits g.tif out",
         {FMT_TIF, 37, 23, 8, "Run Length", TOP_LEFT, ORDER_BGR}},
        {"tiffcp", toTiff + "tiffcp -c g3:2d bw.tif out",
         {FMT_TIF, 37, 23, 1, "CCITT Group 3 Fax", TOP_LEFT, ORDER_BGR, 1, -2, 107}},
        {"tiffcp", toTiff + "tiffcp -L -c g4 bw.tif out",
         {FMT_TIF, 37, 23, 1, "CCITT Group 4 Fax", TOP_LEFT, ORDER_BGR, 1, -2, 107}},
        {"/usr/bin/python3", pil + "Image.open('src.pbm').save('out', 'TIFF', compression='tiff_ccitt')\"",
         {FMT_TIF, 37, 23, 1, "CCITT", TOP_LEFT, ORDER_BGR, 1, -2, 107}},
        {"/usr/bin/python3", pil + "Image.open('src.ppm').save('out', 'TIFF', tiffinfo={274: 4})\"",
         {FMT_TIF, 37, 23, 24, "None", BOTTOM_LEFT, ORDER_RGB}},
        // Targa
        {"ppmtotga", "ppmtotga -rgb src.ppm > out",
         {FMT_TGA, 37, 23, 24, "Run Length", BOTTOM_LEFT, ORDER_BGR, 1, 18}},
        {"ppmtotga", "ppmtotga -norle -rgb src.ppm > out",
         {FMT_TGA, 37, 23, 24, "None", BOTTOM_LEFT, ORDER_BGR, 1, 18}},
        {"ppmtotga", "ppmtotga -cmap src.pgm > out",
         {FMT_TGA, 37, 23, 8, "Run Length", BOTTOM_LEFT, ORDER_RGB, 1, 786}},
        {"ppmtotga", "ppmtotga -norle -mono src.pgm > out",
         {FMT_TGA, 37, 23, 8, "None", BOTTOM_LEFT, ORDER_BGR, 1, 18}},
        {"/usr/bin/python3", pil + "Image.open('src.ppm').save('out', 'TGA', compression='tga_rle')\"",
         {FMT_TGA, 37, 23, 24, "Run Length", BOTTOM_LEFT, ORDER_BGR, 1, 18}},
        // PCX
        {"ppmtopcx", "ppmtopcx -24bit src.ppm > out",
         {FMT_PCX, 37, 23, 24, "Run Length", TOP_LEFT, ORDER_RGB}},
        {"ppmtopcx", "ppmtopcx src.pgm > out", {FMT_PCX, 37, 23, 8, "Run Length", TOP_LEFT, ORDER_RGB}},
        {"ppmtopcx", "ppmtopcx -packed src.pbm > out",
         {FMT_PCX, 37, 23, 1, "Run Length", TOP_LEFT, ORDER_RGB}},
        {"ppmtopcx", "ppmtopcx -planes 4 src.pbm > out",
         {FMT_PCX, 37, 23, 4, "Run Length", TOP_LEFT, ORDER_RGB}},
        {"/usr/bin/python3", pil + "Image.open('src.ppm').save('out', 'PCX')\"",
         {FMT_PCX, 37, 23, 24, "Run Length", TOP_LEFT, ORDER_RGB}},
        // CALS
        {"/usr/bin/convert", "/usr/bin/convert src.pbm CALS:out",
         {FMT_CALS, 37, 23, 1, "CALS Raster", TOP_LEFT, -1}},
        // GIF
        {"pamtogif", "pnmquant 256 src.ppm | pamtogif > out", {FMT_GIF, 37, 23, 8, "LZW", TOP_LEFT, ORDER_RGB}},
        {"pamtogif", "pamtogif -interlace src.pbm > out", {FMT_GIF, 37, 23, 1, "LZW", TOP_LEFT, ORDER_RGB}},
        {"/usr/bin/convert", "/usr/bin/convert src.pgm -colors 8 out.gif && mv out.gif out",
         {FMT_GIF, 37, 23, 4, "LZW", TOP_LEFT, ORDER_RGB}},
        {"/usr/bin/python3", pil + "Image.open('src.ppm').save('out', 'GIF')\"",
         {FMT_GIF, 37, 23, 8, "LZW", TOP_LEFT, ORDER_RGB}},
        // EPS: a program the probe resolves, and a DOS EPS with a TIFF preview
        {"pnmtops", "pnmtops -noturn src.pgm > out", {FMT_EPS, 37, 23, 8, "None", TOP_LEFT, -1}},
        {"pnmtops", "pnmtops -noturn src.ppm > out", {FMT_EPS, 37, 23, 24, "None", TOP_LEFT, -1}},
        {"gm", "gm convert src.ppm EPT:out", {FMT_EPS_TIFF, 37, 23, 24, "Run Length", TOP_LEFT, ORDER_RGB}},
        // JFIF
        {"cjpeg", "cjpeg src.ppm > out", {FMT_JFIF, 37, 23, 24, "JPEG", TOP_LEFT, -1}},
        {"cjpeg", "cjpeg -grayscale -restart 1 src.pgm > out", {FMT_JFIF, 37, 23, 8, "JPEG", TOP_LEFT, -1}},
        {"cjpeg", "(head -c 128 /dev/zero; cjpeg src.ppm) > out", {FMT_JFIF, 37, 23, 24, "JPEG", TOP_LEFT, -1}},
        {"cjpeg", "cjpeg -progressive src.ppm > out", {FMT_JFIF, 37, 23, 24, "JPEG", TOP_LEFT, -1}},
        {"cjpeg", "cjpeg -progressive -grayscale src.pgm > out", {FMT_JFIF, 37, 23, 8, "JPEG", TOP_LEFT, -1}},
        // Frames of other processes are not described.
        {"cjpeg", "cjpeg -arithmetic src.ppm > out", {FMT_JFIF, 0, 0, 24, "JPEG", TOP_LEFT, -1}},
        // MacPaint: pbmtomacp writes a version 0 header; the reader knows
        // version 2 and the MacBinary wrapper.
        {"pbmtomacp", "pbmtomacp src.pbm | (printf '\\0\\0\\0\\2'; tail -c +5) > out",
         {FMT_MAC, 576, 720, 1, "Run Length", TOP_LEFT, -1}},
        {"pbmtomacp",
         "(head -c 65 /dev/zero; printf PNTGMPNT; head -c 55 /dev/zero; pbmtomacp src.pbm) > out",
         {FMT_MAC, 576, 720, 1, "Run Length", TOP_LEFT, -1}},
        // GEM IMG, MSP, Sun raster, PICT
        {"pbmtogem", "pbmtogem src.pbm > out", {FMT_IMG, 37, 23, 1, "Run Length", TOP_LEFT, -1}},
        {"/usr/bin/python3", pil + "Image.open('src.pbm').save('out', 'MSP')\"",
         {FMT_MSP, 37, 23, 1, "Run Length", TOP_LEFT, -1}},
        {"pnmtorast", "pnmtorast -standard src.ppm > out", {FMT_RAS, 37, 23, 24, "None", TOP_LEFT, -1}},
        {"pnmtorast", "pnmtorast -rle src.pgm > out", {FMT_RAS, 37, 23, 8, "Run Length", TOP_LEFT, -1}},
        {"pnmtorast", "pnmtorast -standard src.pbm > out", {FMT_RAS, 37, 23, 1, "None", TOP_LEFT, -1}},
        {"ppmtopict", "ppmtopict src.pgm > out", {FMT_PCT, 37, 23, 8, "Run Length", TOP_LEFT, -1}},
        {"/usr/bin/convert", "/usr/bin/convert src.ppm PICT:out",
         {FMT_PCT, 37, 23, 24, "Run Length", TOP_LEFT, -1}},
        {"/usr/bin/convert", "/usr/bin/convert src.ppm -colors 16 PICT:out",
         {FMT_PCT, 37, 23, 8, "Run Length", TOP_LEFT, -1}},
    };
    return cases;
}

// FileInfo already derives from the framework's Test class, so only the parameter interface is
// added. The parameter is an index into the table rather than the case itself, which lets the name
// generator look up the tool as well.
class FileInfoByTool : public FileInfo, public ::testing::WithParamInterface<size_t> {};

// Runs one table entry from start to finish: make the file, probe it on disk and compare with the
// expected record, then probe the same bytes in memory and require an identical record.
TEST_P(FileInfoByTool, FilesWrittenByIndependentTools) {
    const ToolCase &c = ToolCases()[GetParam()];
    SCOPED_TRACE(c.command);
    // Has to come before the command runs, since a missing program would otherwise count as a
    // failure of the test instead of a skip.
    if (!HaveProgram(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    ASSERT_EQ(RunCommand("cd '" + tmp.path() + "' && rm -f out && " + c.command), 0);
    ImageFileInfo info;
    // An ASSERT, because the fields checked next mean nothing if detection failed.
    ASSERT_EQ(VELK_FileInfo(Path("out").c_str(), &info), STATUS_OK);
    ExpectInfo(info, c.expected, c.command);
    EXPECT_STREQ(info.Name, "out");
    EXPECT_EQ(info.SizeDisk, int(ReadFile(Path("out")).size()));
    // The same bytes in memory give the same record but for the name.
    std::vector<uint8_t> bytes = ReadFile(Path("out"));
    ImageFileInfo memory;
    ASSERT_EQ(VELK_FileInfoMemory(bytes.data(), &memory, int(bytes.size())), STATUS_OK);
    // The name is the one field that must differ: a memory source has no file name, and what is
    // reported comes from the buffer's bytes. Copying the whole array also evens out the bytes
    // after the terminating zero.
    std::memcpy(memory.Name, info.Name, sizeof info.Name);
    // A bytewise comparison covers every field, including ones ExpectInfo does not look at.
    // Neither record is initialised in this test, so it also relies on detection filling the whole
    // structure, bytes behind short strings included.
    EXPECT_EQ(std::memcmp(&memory, &info, sizeof info), 0);
}

// Cases are named by their number and the tool: 07_tiffcp.
std::string ToolCaseName(const ::testing::TestParamInfo<size_t> &param) {
    std::string tool = ToolCases()[param.param].tool;
    // Without a slash find_last_of returns npos, and adding 1 wraps it to 0, which keeps the whole
    // name. With one, /usr/bin/python3 becomes python3.
    tool = tool.substr(tool.find_last_of('/') + 1);
    // Test names may hold only letters, digits and underscores. The cast matters because isalnum
    // is undefined for negative char values.
    for (char &ch : tool)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    char number[8];
    // The number keeps names unique although many entries share a tool, and two digits make them
    // sort in table order up to entry 99.
    std::snprintf(number, sizeof number, "%02zu_", param.param);
    return number + tool;
}

// The end of the range is exclusive and comes from the table, so a new entry becomes a test
// without a change here.
INSTANTIATE_TEST_SUITE_P(Variants, FileInfoByTool, ::testing::Range<size_t>(0, ToolCases().size()),
                         ToolCaseName);

// Keeps three failures apart: a file that cannot be opened, one that opens but yields no bytes,
// and one that is readable but matches no format.
TEST_F(FileInfo, EmptyMissingTextAndTruncatedFiles) {
    ImageFileInfo info;
    WriteFile(Path("empty"), {});
    EXPECT_EQ(VELK_FileInfo(Path("empty").c_str(), &info), STATUS_READ_FAILED);
    EXPECT_EQ(VELK_FileInfo(Path("missing").c_str(), &info), STATUS_OPEN_FAILED);
    EXPECT_EQ(VELK_FileInfo(nullptr, &info), STATUS_OPEN_FAILED);
    std::string text = "Just some words in a text file.\nNothing here is an image.\n";
    WriteFile(Path("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(VELK_FileInfo(Path("notes.txt").c_str(), &info), STATUS_FORMAT_NOT_RECOGNISED);
    // The record still holds the name, the size and the defaults.
    EXPECT_STREQ(info.Name, "notes.txt");
    EXPECT_EQ(info.SizeDisk, int(text.size()));
    EXPECT_EQ(info.Format, 0);
    EXPECT_STREQ(info.Compression, "None");
    EXPECT_EQ(info.Order, -1);
    EXPECT_EQ(info.Page, 1);
    // A length of 0 in memory gives the same status as an empty file on disk.
    EXPECT_EQ(VELK_FileInfoMemory(text.data(), &info, 0), STATUS_READ_FAILED);
    // The file exists and is readable, so the status can only come from the missing record.
    EXPECT_EQ(VELK_FileInfo(Path("notes.txt").c_str(), nullptr), STATUS_BAD_PARAMETER);
}

// Every prefix of a recognised file is either recognised with the same
// format or refused; none crashes or reads outside the prefix.
TEST_F(FileInfo, EveryPrefixOfASmallFileIsHandled) {
    VELK_REQUIRE_PROGRAM("ppmtobmp");
    ASSERT_EQ(RunCommand("cd '" + tmp.path() + "' && ppmtobmp -windows -bpp 8 src.pgm > out"), 0);
    std::vector<uint8_t> bytes = ReadFile(Path("out"));
    // The range stays well inside the file, whose header and palette alone take 1078 bytes, so
    // each prefix ends in one of those two. It starts at 1 because an empty source has a status of
    // its own, READ_FAILED.
    for (size_t n = 1; n < 200; ++n) {
        // Each prefix is copied into its own vector instead of passing a shorter length for the
        // full buffer. A read beyond n then leaves the vector, where a memory checker can see it.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
        ImageFileInfo info;
        StatusCode status = VELK_FileInfoMemory(prefix.data(), &info, int(n));
        if (status == STATUS_OK) EXPECT_EQ(info.Format, FMT_BMP) << n;
        else EXPECT_EQ(status, STATUS_FORMAT_NOT_RECOGNISED) << n;
        // Checked for both outcomes: the size is filled in even when the format is refused.
        EXPECT_EQ(info.SizeDisk, int(n));
    }
}

// Slash, backslash, colon and space all cut the name, but the space itself stays in the result
// while the other three are dropped. The limit of 14 applies to what remains.
TEST_F(FileInfo, NamesLoseTheirDirectoryAndAreCutTo14Characters) {
    VELK_REQUIRE_PROGRAM("ppmtobmp");
    struct Case {
        const char *file, *name;
    };
    const Case cases[] = {
        {"ABC.BMP", "ABC.BMP"},
        {"a_very_long_file_name.bmp", "a_very_long_fi"},
        {"two words.bmp", " words.bmp"},
        {"C:\\PICS\\ABC.BMP", "ABC.BMP"},
        {"drive:pic.bmp", "pic.bmp"},
    };
    for (const Case &c : cases) {
        // Backslash and colon are ordinary characters in a POSIX file name, so these cases create
        // plain files in the temporary directory, not subdirectories.
        std::string path = Path(c.file);
        // The single quotes keep the shell from splitting the name at the space or interpreting
        // the backslashes.
        ASSERT_EQ(RunCommand("ppmtobmp -windows -bpp 24 '" + Path("src.ppm") + "' > '" + path + "'"), 0);
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK) << c.file;
        EXPECT_STREQ(info.Name, c.name);
        EXPECT_EQ(info.Format, FMT_BMP);
        EXPECT_EQ(info.ViewPerspective, BOTTOM_LEFT);
        EXPECT_EQ(info.Order, ORDER_BGR);
    }
}

// Memory sources name the file by the buffer's address: the name is taken
// from the buffer's own bytes and never read past its end.
TEST_F(FileInfo, AMemoryNameIsNeverScannedPastTheBuffer) {
    std::string text = "no zero byte anywhere in these words";
    std::vector<char> exact(text.begin(), text.end());  // an allocation ending at the last byte
    ImageFileInfo info;
    EXPECT_EQ(VELK_FileInfoMemory(exact.data(), &info, int(exact.size())),
              STATUS_FORMAT_NOT_RECOGNISED);
    EXPECT_STREQ(info.Name, " words") << "from the last space on";
    EXPECT_EQ(info.SizeDisk, int(text.size()));
}

namespace {
// An application's hooks serving names out of an in-memory archive.
struct Member {
    // Only the pointer is held, so the text must outlive the archive. The test passes string
    // literals.
    const char *name;
    std::vector<uint8_t> bytes;
};
// Open slots point at elements of this vector, so it must not be changed while a handle is open.
std::vector<Member> g_archive;
// A slot is free while member is null. The read and seek hooks do not check for that, so they may
// be called only with a handle that is currently open.
struct OpenMember {
    const Member *member = nullptr;
    int64_t pos = 0;
} g_open[4];
int g_opens, g_closes;

// Finds the member by exact name and takes the first free slot. Handles run from 100 to 103, and
// the other hooks subtract 100 to get back to the slot.
int ArchiveOpen(const char *name, int flags, int) {
    // The archive is read-only, so any access mode but plain reading is turned down before the
    // name is looked at.
    if ((flags & IO_ACCESS_MASK) != IO_ACCESS_READ) return -1;
    for (const Member &m : g_archive)
        if (name && std::strcmp(name, m.name) == 0)
            for (int h = 0; h < 4; ++h)
                if (!g_open[h].member) {
                    g_open[h] = {&m, 0};
                    ++g_opens;
                    return h + 100;
                }
    // Reached for a null or unknown name, and also when the name matches but all four slots are
    // taken.
    return -1;
}
int ArchiveRead(int handle, void *buffer, unsigned count) {
    OpenMember &o = g_open[handle - 100];
    int64_t left = int64_t(o.member->bytes.size()) - o.pos;
    // Short reads are normal: asking for 128 bytes of the 2-byte readme returns 2, and the next
    // call 0. The lower bound of 0 is needed because a seek may leave the position past the end,
    // which makes left negative.
    int n = int(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    std::memcpy(buffer, o.member->bytes.data() + o.pos, n);
    o.pos += n;
    return n;
}
int ArchiveSeek(int handle, int offset, int origin) {
    OpenMember &o = g_open[handle - 100];
    // Origins 0 and 1 count from the start and the current position, and any other value counts
    // from the end. With 2 bytes, an offset of -1 from the end gives position 1.
    int64_t base = origin == 0 ? 0 : origin == 1 ? o.pos : int64_t(o.member->bytes.size());
    // A target before the start fails and leaves the position as it was. One past the end is
    // accepted.
    if (base + offset < 0) return -1;
    return int(o.pos = base + offset);
}
int ArchiveClose(int handle) {
    g_open[handle - 100].member = nullptr;
    ++g_closes;
    return 0;
}
}  // namespace

// Proves that detection goes through the hooks alone: the member names exist only in the archive,
// so a successful probe cannot have come from the disk.
TEST_F(FileInfo, ApplicationHooksServeAnArchive) {
    VELK_REQUIRE_PROGRAM("ppmtobmp");
    ASSERT_EQ(RunCommand("cd '" + tmp.path() + "' && ppmtobmp -windows -bpp 8 src.pgm > out"), 0);
    g_archive = {{"pics/gray.bmp", ReadFile(Path("out"))}, {"readme", {'h', 'i'}}};
    g_opens = g_closes = 0;
    // The third hook stays null, as probing a file here takes no more than opening, reading,
    // seeking and closing.
    VELK_RedirectIO(ArchiveOpen, ArchiveRead, nullptr, ArchiveSeek, ArchiveClose);
    ImageFileInfo info;
    EXPECT_EQ(VELK_FileInfo("pics/gray.bmp", &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_BMP);
    EXPECT_EQ(info.Width, 37);
    EXPECT_STREQ(info.Name, "gray.bmp");
    EXPECT_EQ(VELK_FileInfo("readme", &info), STATUS_FORMAT_NOT_RECOGNISED);
    EXPECT_EQ(VELK_FileInfo("absent", &info), STATUS_OPEN_FAILED);
    // The hooks are global state. Without this reset, later tests would look for their files in
    // the archive.
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Failed opens are not counted, so the refused name does not upset the balance. The
    // unrecognised readme does count, which checks that its handle is closed too.
    EXPECT_EQ(g_opens, g_closes) << "every handle opened is closed";
    EXPECT_EQ(VELK_FileInfo("pics/gray.bmp", &info), STATUS_OPEN_FAILED) << "defaults are back";
}

namespace {
// The callback takes no user argument, so the test talks to it through these globals: format and
// answer go in, the call count and the byte it read come out.
int g_callback_calls;
int g_callback_answer;
int g_callback_format;
int g_callback_peek;
// Plays the application's part by describing a 1728 x 100 bilevel page. The size and resolutions
// are fixed, while the format and the return value are set by each case.
int DescribeFax(int handle, LoadInfo *info) {
    ++g_callback_calls;
    EXPECT_EQ(info->Format, 0) << "the record arrives zeroed";
    // The handle is open at offset 0 through the hooks.
    uint8_t first = 0;
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Reads the descriptor directly, which moves the file position, so the cases also show that
    // detection copes with that. A failed read becomes -1 and cannot be mistaken for the file's
    // first byte, 0x00.
    g_callback_peek = read(handle, &first, 1) == 1 ? first : -1;
    info->Format = uint8_t(g_callback_format);
    info->Width = 1728;
    info->Height = 100;
    info->BitsPerPixel = 1;
    info->XResolution = 204;
    info->YResolution = 98;
    info->Flags = LOADINFO_TOP_DOWN;
    // In the cases below 1 accepts the description, and -4 comes back unchanged as the status of
    // the whole probe.
    return g_callback_answer;
}
}  // namespace

TEST_F(FileInfo, HeadlessFilesAreDescribedByTheLoadInformationCallback) {
    std::vector<uint8_t> fax = {0x00, 0x01, 0x4D, 0x9A, 0x20, 0x71, 0x13, 0x55};
    WriteFile(Path("page.g3"), fax);
    ImageFileInfo info;
    // Setting a callback returns the previous one. Null here also shows that no earlier test left
    // one installed.
    EXPECT_EQ(VELK_SetLoadInfoCallback(DescribeFax), nullptr);
    struct Case {
        int format, answer, result;
        const char *compression;
    };
    const Case cases[] = {
        {FMT_RAW_G3_1D, 1, STATUS_OK, "CCITT Group 3 Fax"},
        {FMT_RAW_G3_2D, 1, STATUS_OK, "CCITT Group 3 Fax"},
        {FMT_RAW_G4, 1, STATUS_OK, "CCITT Group 4 Fax"},
        {FMT_RAW_G4, -4, -4, "None"},     // the callback's answer is the result
        {FMT_TIF, 1, STATUS_FORMAT_NOT_RECOGNISED, "None"},  // only raw fax codes
    };
    for (const Case &c : cases) {
        g_callback_format = c.format;
        g_callback_answer = c.answer;
        EXPECT_EQ(VELK_FileInfo(Path("page.g3").c_str(), &info), c.result) << c.format;
        EXPECT_STREQ(info.Compression, c.compression);
        // For refused files only the status and the untouched compression text are checked.
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Width, 1728);
        EXPECT_EQ(info.Height, 100);
        EXPECT_EQ(info.BitsPerPixel, 1);
        // The expected size follows from the callback's numbers, not from the 8-byte file: 172800
        // bits are 21600 bytes.
        EXPECT_EQ(info.SizeMem, 1728 * 100 / 8);
        EXPECT_EQ(info.ViewPerspective, TOP_LEFT);
        EXPECT_EQ(info.Order, ORDER_BGR);
        // The resolutions from the description end up in the first two Extra slots, horizontal
        // first.
        EXPECT_EQ(info.Extra[0], 204);
        EXPECT_EQ(info.Extra[1], 98);
        EXPECT_EQ(g_callback_peek, 0x00);
    }
    // Removes the callback for the last check and for the tests that follow, since it is global
    // too.
    EXPECT_EQ(VELK_SetLoadInfoCallback(nullptr), DescribeFax);
    // Cleared after the loop so that the final check counts only the probe made without a
    // callback.
    g_callback_calls = 0;
    EXPECT_EQ(VELK_FileInfo(Path("page.g3").c_str(), &info), STATUS_FORMAT_NOT_RECOGNISED);
    EXPECT_EQ(g_callback_calls, 0);
}
