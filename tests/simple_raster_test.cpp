// The MacPaint, GEM IMG, MSP, Sun raster and WPG readers and writers:
// round trips, the independent readers and writers of netpbm, Pillow and
// ImageMagick, the sample corpus, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "raster_test_util.h"
#include "velk_platform.h"

using namespace raster_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

std::string FormatName(int format) {
    switch (format) {
        case FMT_MAC: return "macpaint";
        case FMT_IMG: return "gem";
        case FMT_MSP: return "msp";
        case FMT_RAS: return "sun";
        case FMT_WPG: return "wpg";
        default: return std::to_string(format);
    }
}

// Saves the pattern at a depth (its own palette kept) and answers the path.
std::string SavePattern(const TempDirectory &tmp, int format, int depth, int width, int height) {
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), width, height, depth, ORDER_BGR);
    const std::string path = tmp.path() + "/p" + std::to_string(depth) + "." + FormatName(format);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), format, depth, 0, SAVE_OPTIMIZED_PALETTE,
                            nullptr, nullptr),
              STATUS_OK);
    return path;
}

struct FormatCase {
    int format, depth, width, height;
};
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << FormatName(c.format) << " " << c.depth << "-bit " << c.width << "x" << c.height;
}

std::string CaseName(const testing::TestParamInfo<FormatCase> &info) {
    const FormatCase &c = info.param;
    return FormatName(c.format) + "_" + std::to_string(c.depth) + "bit_" + std::to_string(c.width) +
           "x" + std::to_string(c.height);
}

// ---------------------------------------------------------------------------
// What the library writes it reads back as the same picture.

class RoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(RoundTrip, ReadsBackThePicture) {
    const FormatCase c = GetParam();
    TempDirectory tmp;
    const std::string path = SavePattern(tmp, c.format, c.depth, c.width, c.height);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, c.format);
    EXPECT_EQ(info.BitsPerPixel, c.depth);
    PnmImage back;
    ASSERT_EQ(LoadPicture(path, &back), STATUS_OK);
    EXPECT_EQ(Difference(back, PatternPicture(c.width, c.height, c.depth)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    testing::Values(FormatCase{FMT_MAC, 1, 576, 720}, FormatCase{FMT_IMG, 1, 37, 23},
                    FormatCase{FMT_IMG, 1, 1, 1}, FormatCase{FMT_MSP, 1, 37, 23},
                    FormatCase{FMT_MSP, 1, 300, 2}, FormatCase{FMT_RAS, 1, 37, 23},
                    FormatCase{FMT_RAS, 4, 37, 23}, FormatCase{FMT_RAS, 8, 37, 23},
                    FormatCase{FMT_RAS, 24, 37, 23}, FormatCase{FMT_RAS, 32, 37, 23},
                    FormatCase{FMT_RAS, 8, 1, 1}, FormatCase{FMT_WPG, 1, 37, 23},
                    FormatCase{FMT_WPG, 4, 37, 23}, FormatCase{FMT_WPG, 8, 37, 23},
                    FormatCase{FMT_WPG, 8, 300, 3}),
    CaseName);

// ---------------------------------------------------------------------------
// Independent readers see the picture the library wrote.

struct ReaderCase {
    int format, depth;
    const char *program;
    const char *command;  // {in} and {out} are replaced by the paths
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.command; }

class IndependentReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(IndependentReader, ReadsTheSamePicture) {
    const ReaderCase c = GetParam();
    if (std::string(c.program) == "pillow") {
        REQUIRE_PILLOW();
    } else {
        VELK_REQUIRE_PROGRAM(c.program);
    }
    TempDirectory tmp;
    // MacPaint pictures have one size; odd sizes everywhere else.
    const int w = c.format == FMT_MAC ? 576 : 45, h = c.format == FMT_MAC ? 720 : 19;
    const std::string in = SavePattern(tmp, c.format, c.depth, w, h), out = tmp.path() + "/out.pnm";
    std::string command = c.command;
    command.replace(command.find("{in}"), 4, in);
    command.replace(command.find("{out}"), 5, out);
    PnmImage theirs;
    ASSERT_TRUE(Decode(command, out, &theirs)) << command;
    EXPECT_EQ(Difference(theirs, PatternPicture(w, h, c.depth)), 0) << command;
}

#define PILLOW_TO_PPM \
    "/usr/bin/python3 -c \"from PIL import Image; Image.open('{in}').convert('RGB').save('{out}', 'PPM')\""

INSTANTIATE_TEST_SUITE_P(
    Tools, IndependentReader,
    testing::Values(ReaderCase{FMT_MAC, 1, "macptopbm", "macptopbm -extraskip 128 {in} > {out}"},
                    ReaderCase{FMT_MAC, 1, "gm", "gm convert MAC:{in} PBM:{out}"},
                    ReaderCase{FMT_IMG, 1, "gemtopnm", "gemtopnm {in} > {out}"},
                    ReaderCase{FMT_MSP, 1, "pillow", PILLOW_TO_PPM},
                    ReaderCase{FMT_RAS, 1, "rasttopnm", "rasttopnm {in} > {out}"},
                    ReaderCase{FMT_RAS, 8, "rasttopnm", "rasttopnm {in} > {out}"},
                    ReaderCase{FMT_RAS, 24, "rasttopnm", "rasttopnm {in} > {out}"},
                    ReaderCase{FMT_RAS, 32, "rasttopnm", "rasttopnm {in} > {out}"},
                    ReaderCase{FMT_RAS, 8, "pillow", PILLOW_TO_PPM},
                    ReaderCase{FMT_RAS, 24, "pillow", PILLOW_TO_PPM},
                    ReaderCase{FMT_RAS, 32, "/usr/bin/convert", "/usr/bin/convert {in} -depth 8 PPM:{out}"},
                    ReaderCase{FMT_WPG, 1, "/usr/bin/convert", "/usr/bin/convert {in} -depth 8 PPM:{out}"},
                    ReaderCase{FMT_WPG, 4, "/usr/bin/convert", "/usr/bin/convert {in} -depth 8 PPM:{out}"},
                    ReaderCase{FMT_WPG, 8, "/usr/bin/convert", "/usr/bin/convert {in} -depth 8 PPM:{out}"}),
    [](const testing::TestParamInfo<ReaderCase> &info) {
        std::string name = FormatName(info.param.format) + std::to_string(info.param.depth) + "_" +
                           info.param.program;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------
// The library reads what independent writers write.

struct WriterCase {
    const char *program;
    const char *source;   // "pbm", "pgm" or "ppm": the picture given to the writer
    const char *command;  // {in} and {out} are replaced by the paths
    int width, height;
};

void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.command; }

class IndependentWriter : public testing::TestWithParam<WriterCase> {};

TEST_P(IndependentWriter, TheLibraryReadsThePicture) {
    const WriterCase c = GetParam();
    if (std::string(c.program) == "pillow") {
        REQUIRE_PILLOW();
    } else {
        VELK_REQUIRE_PROGRAM(c.program);
    }
    TempDirectory tmp;
    const std::string kind = c.source;
    const int depth = kind == "pbm" ? 1 : 24;
    PnmImage picture = PatternPicture(c.width, c.height, depth);
    if (kind == "pgm") {  // a gray picture
        picture.channels = 1;
        picture.samples.resize(size_t(c.width) * c.height);
        for (int i = 0; i < c.width * c.height; ++i) picture.samples[size_t(i)] = uint8_t(i * 7);
    }
    const std::string in = tmp.path() + "/in." + kind, out = tmp.path() + "/out.img";
    ASSERT_TRUE(kind == "pbm" ? WritePbm(in, picture) : velk_test::WritePnm(in, picture));
    std::string command = c.command;
    command.replace(command.find("{in}"), 4, in);
    command.replace(command.find("{out}"), 5, out);
    ASSERT_EQ(velk_test::RunCommand(command + " 2>/dev/null"), 0) << command;
    PnmImage ours;
    ASSERT_EQ(LoadPicture(out, &ours), STATUS_OK) << command;
    EXPECT_EQ(Difference(ours, picture), 0) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, IndependentWriter,
    testing::Values(
        // A bare MacPaint file (version 0) travels with a MacBinary header.
        WriterCase{"pbmtomacp", "pbm",
                   "(printf '\\000\\005x.mac'; head -c 58 /dev/zero; printf PNTGMPNT; "
                   "head -c 55 /dev/zero; pbmtomacp {in}) > {out}",
                   576, 720},
        WriterCase{"pbmtogem", "pbm", "pbmtogem {in} > {out}", 45, 19},
        WriterCase{"pillow", "pbm",
                   "/usr/bin/python3 -c \"from PIL import Image; Image.open('{in}').save('{out}', 'MSP')\"",
                   45, 19},
        WriterCase{"pnmtorast", "ppm", "pnmtorast -standard {in} > {out}", 45, 19},
        WriterCase{"pnmtorast", "ppm", "pnmtorast -rle {in} > {out}", 45, 19},
        WriterCase{"pnmtorast", "pgm", "pnmtorast -standard {in} > {out}", 45, 19},
        WriterCase{"pnmtorast", "pgm", "pnmtorast -rle {in} > {out}", 45, 19},
        WriterCase{"/usr/bin/convert", "ppm", "/usr/bin/convert {in} SUN:{out}", 45, 19},
        WriterCase{"/usr/bin/convert", "ppm", "/usr/bin/convert {in} -compress RLE SUN:{out}", 45, 19}),
    [](const testing::TestParamInfo<WriterCase> &info) {
        std::string name = std::string(info.param.program) + "_" + info.param.source + "_" +
                           std::to_string(info.index);
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// 1-bit Sun raster files without a color map: set bits are black to
// rasttopnm, ImageMagick and Pillow, and to the library. (pnmtorast itself
// writes black as 0, which every reader then shows white.)
TEST(SunRaster, MonochromeWithoutMapAgreesWithRasttopnm) {
    VELK_REQUIRE_PROGRAM("rasttopnm");
    TempDirectory tmp;
    std::vector<uint8_t> file;
    for (uint32_t w : {0x59A66A95u, 13u, 3u, 1u, 12u, 1u, 0u, 0u}) Put32BE(file, w);
    Append(file, {0xF0, 0x08, 0x0F, 0x00, 0xAA, 0x50});  // rows of two bytes
    const std::string path = tmp.path() + "/mono.ras", out = tmp.path() + "/mono.pbm";
    ASSERT_TRUE(velk_test::WriteFile(path, file));
    PnmImage theirs, ours;
    ASSERT_TRUE(Decode("rasttopnm " + path + " > " + out, out, &theirs));
    ASSERT_EQ(LoadPicture(path, &ours), STATUS_OK);
    EXPECT_EQ(Difference(ours, theirs), 0);
    EXPECT_EQ(ours.samples[0], 0);  // the first pixel is a set bit: black
}

// ImageMagick stores 32-bit pixels with the pad (its alpha) first.
TEST(SunRaster, ThirtyTwoBitPixelsFromImageMagick) {
    VELK_REQUIRE_PROGRAM(kMagick);
    TempDirectory tmp;
    const std::string path = tmp.path() + "/a.ras";
    ASSERT_EQ(velk_test::RunCommand(std::string(kMagick) + " -size 5x3 xc:'rgba(10,20,30,0.5)' SUN:" +
                                    path + " 2>/dev/null"),
              0);
    Bitmap image;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, ORDER_BGR), STATUS_OK);
    ASSERT_EQ(image->BitsPerPixel, 32);
    EXPECT_EQ(pipeline_test::PictureColor(image.get(), 4, 2), 0x1E140Au);
}

// ---------------------------------------------------------------------------
// Sample files of other programs against their references.

TEST(Corpus, MspAndSunRasterMatchTheirReferences) {
    VELK_REQUIRE_SHARED("corpus/msp/pillow");
    VELK_REQUIRE_SHARED("corpus/sunraster/pillow");
    REQUIRE_PILLOW();
    const std::string dir = velk_test::SharedDir() + "/corpus/";
    PnmImage ours, reference;
    TempDirectory tmp;
    // (hopper.ppm beside hopper.ras is not the same picture.)
    struct {
        const char *file, *reference;
    } cases[] = {{"sunraster/pillow/hopper.ras", "sunraster/pillow/hopper.ras"},
                 {"msp/pillow/hopper.msp", "msp/pillow/hopper.msp"},
                 // The same rows with a checksum Pillow refuses; the library
                 // does not check it.
                 {"msp/pillow/hopper_bad_checksum.msp", "msp/pillow/hopper.msp"},
                 {"sunraster/pillow/sunraster.im1", "sunraster/pillow/sunraster.im1.png"}};
    for (const auto &c : cases) {
        const std::string out = tmp.path() + "/ref.ppm";
        ASSERT_TRUE(Decode(std::string(kPython) + " -c \"from PIL import Image; Image.open('" + dir +
                               c.reference + "').convert('RGB').save('" + out + "')\"",
                           out, &reference));
        ASSERT_EQ(LoadPicture(dir + c.file, &ours), STATUS_OK) << c.file;
        EXPECT_EQ(Difference(ours, reference), 0) << c.file;
    }
}

// ---------------------------------------------------------------------------
// Damaged and hostile files: a defined result, the rows before the damage
// delivered, nothing read or written out of bounds.

std::vector<uint8_t> MacFile(std::initializer_list<uint8_t> packed, int whiteRows) {
    std::vector<uint8_t> b(512, 0);
    b[3] = 2;  // version 2, no MacBinary header
    for (int i = 0; i < whiteRows; ++i) Append(b, {0xB9, 0x00});  // 72 zero bytes
    b.insert(b.end(), packed);
    return b;
}

std::vector<uint8_t> GemFile(int planes, int patternLength, int width, int height,
                             std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> b;
    for (unsigned v : {1u, 8u, unsigned(planes), unsigned(patternLength), 85u, 85u,
                       unsigned(width), unsigned(height)})
        Put16BE(b, v);
    b.insert(b.end(), data);
    return b;
}

std::vector<uint8_t> MspFile(int width, int height, std::initializer_list<uint8_t> rows) {
    std::vector<uint8_t> b = {'L', 'i', 'n', 'S'};
    Put16LE(b, unsigned(width)), Put16LE(b, unsigned(height));
    b.resize(32 + 2 * size_t(height), 0);
    b.insert(b.end(), rows);
    return b;
}

std::vector<uint8_t> SunFile(int width, int height, int depth, int type, int mapType,
                             const std::vector<uint8_t> &map, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> b;
    for (uint32_t w : {0x59A66A95u, uint32_t(width), uint32_t(height), uint32_t(depth), 0u,
                       uint32_t(type), uint32_t(mapType), uint32_t(map.size())})
        Put32BE(b, w);
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), data);
    return b;
}

// A WPG file: header, start record, an optional color map, one bitmap
// record holding `data`, the end record.
std::vector<uint8_t> WpgFile(int width, int height, int depth, std::vector<uint8_t> map,
                             std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> b = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0};
    Append(b, {0x0F, 6, 1, 0});
    Put16LE(b, unsigned(width)), Put16LE(b, unsigned(height));
    if (!map.empty()) {
        b.push_back(0x0E);
        b.push_back(0xFF);
        Put16LE(b, unsigned(map.size()));
        b.insert(b.end(), map.begin(), map.end());
    }
    b.push_back(0x0B);
    b.push_back(0xFF);
    Put16LE(b, unsigned(10 + data.size()));
    for (unsigned v : {unsigned(width), unsigned(height), unsigned(depth), 75u, 75u}) Put16LE(b, v);
    b.insert(b.end(), data);
    Append(b, {0x10, 0});
    return b;
}

struct DamageCase {
    const char *name;
    std::function<std::vector<uint8_t>()> file;
    StatusCode status;
    std::vector<std::vector<uint8_t>> rows;  // the rows delivered, each cut to its packed bytes
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, GivesItsResultAfterTheGoodRows) {
    const DamageCase &c = GetParam();
    TempDirectory tmp;
    const std::string path = tmp.path() + "/damaged";
    ASSERT_TRUE(velk_test::WriteFile(path, c.file()));
    RowLog log;
    log.bytes = c.rows.empty() ? 0 : c.rows[0].size();
    BitmapDesc desc{};
    const StatusCode status =
        VELK_LoadFile(path.c_str(), &desc, 0, -1, 0, RowLog::Take, &log);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(log.rows, c.rows);
    VELK_FreeBitmap(&desc);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }
std::vector<std::vector<uint8_t>> WhiteMacRows(int n) {
    return std::vector<std::vector<uint8_t>>(size_t(n), std::vector<uint8_t>(72, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    testing::Values(
        // MacPaint: packed data that runs out ends at the row it runs out in.
        DamageCase{"MacPaintCutShort", [] { return MacFile({0x00, 0xFF}, 70); }, STATUS_DAMAGED_ROW,
                   WhiteMacRows(70)},
        // A run of 129 (control 0x80) cannot fit a row of 72 bytes.
        DamageCase{"MacPaintRunPastTheRow", [] { return MacFile({0x80, 0x55}, 70); },
                   STATUS_DAMAGED_ROW, WhiteMacRows(70)},
        DamageCase{"MacPaintShorterThanItsHeader",
                   [] { return std::vector<uint8_t>{0, 0, 0, 2, 0, 0}; }, STATUS_READ_FAILED, {}},
        // GEM: a pattern run longer than the row, and a vertical
        // replication that repeats a line three times.
        DamageCase{"GemPatternPastTheRow", [] { return GemFile(1, 2, 16, 2, {0x00, 2, 0xAA, 0x55}); },
                   STATUS_DAMAGED_ROW, {}},
        DamageCase{"GemVerticalReplication",
                   [] {
                       return GemFile(1, 1, 16, 4, {0, 0, 0xFF, 3, 0x80, 2, 0xF0, 0x0F, 0x80, 2, 0xAA,
                                                    0x55});
                   },
                   STATUS_OK, {Bytes({0xF0, 0x0F}), Bytes({0xF0, 0x0F}), Bytes({0xF0, 0x0F}),
                               Bytes({0xAA, 0x55})}},
        // A replication count beyond the picture stops at its last row.
        DamageCase{"GemReplicationPastTheEnd",
                   [] { return GemFile(1, 1, 8, 2, {0, 0, 0xFF, 200, 0x81}); }, STATUS_OK,
                   {Bytes({0xFF}), Bytes({0xFF})}},
        DamageCase{"GemReplicationInsideALine",
                   [] { return GemFile(1, 1, 16, 1, {0x81, 0, 0, 0xFF, 2, 0x81}); },
                   STATUS_DAMAGED_ROW, {}},
        // MSP: a literal longer than the row.
        DamageCase{"MspLiteralPastTheRow", [] { return MspFile(8, 2, {1, 0x0F, 2, 1, 2}); },
                   STATUS_DAMAGED_ROW, {Bytes({0x0F})}},
        DamageCase{"MspRowTableBeyondTheFile",
                   [] {
                       auto b = MspFile(8, 100, {});
                       b.resize(100);
                       return b;
                   },
                   STATUS_READ_FAILED, {}},
        // Sun raster: 0x80 0x00 is one 0x80, 0x80 n v is n + 1 copies of v,
        // and rows are padded to 16 bits.
        DamageCase{"SunRunCodes",
                   [] { return SunFile(24, 2, 8, 2, 0, {}, {0x80, 0x00, 0x80, 0x16, 0x07, 0x80, 0x17, 0x07}); },
                   STATUS_OK,
                   {[] {
                        std::vector<uint8_t> r(24, 7);
                        r[0] = 0x80;
                        return r;
                    }(),
                    std::vector<uint8_t>(24, 7)}},
        DamageCase{"SunRunsCutShort", [] { return SunFile(4, 2, 8, 2, 0, {}, {0x80, 0x04, 0x09}); },
                   STATUS_DAMAGED_ROW, {Bytes({9, 9, 9, 9})}},
        DamageCase{"SunOddWidthPadded", [] { return SunFile(3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}); },
                   STATUS_OK, {Bytes({1, 2, 3}), Bytes({4, 5, 6})}},
        DamageCase{"SunPlainCutShort", [] { return SunFile(3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4}); },
                   STATUS_READ_FAILED, {}},
        DamageCase{"SunEmbeddedTiff", [] { return SunFile(3, 1, 8, 4, 0, {}, {1, 2, 3, 0}); },
                   STATUS_COMPRESSION_NOT_SUPPORTED, {}},
        // WPG: 0x00 n repeats the previous row n more times, never past the
        // last row; a repeat before any row is damage; a last row may end
        // short.
        DamageCase{"WpgRepeatRows", [] { return WpgFile(8, 4, 1, {}, {1, 0x3C, 0, 3}); }, STATUS_OK,
                   {Bytes({0x3C}), Bytes({0x3C}), Bytes({0x3C}), Bytes({0x3C})}},
        DamageCase{"WpgRepeatPastTheEnd", [] { return WpgFile(8, 2, 1, {}, {1, 0x3C, 0, 255}); },
                   STATUS_OK, {Bytes({0x3C}), Bytes({0x3C})}},
        DamageCase{"WpgRepeatFirst", [] { return WpgFile(8, 2, 1, {}, {0, 1, 1, 0x3C}); },
                   STATUS_DAMAGED_ROW, {}},
        DamageCase{"WpgRunsAcrossRows", [] { return WpgFile(16, 2, 1, {}, {0x84, 0x11}); }, STATUS_OK,
                   {Bytes({0x11, 0x11}), Bytes({0x11, 0x11})}},
        DamageCase{"WpgLastRowShort", [] { return WpgFile(16, 2, 1, {}, {0x83, 0x22}); }, STATUS_OK,
                   {Bytes({0x22, 0x22}), Bytes({0x22, 0x00})}},
        DamageCase{"WpgDataEndsEarly", [] { return WpgFile(16, 3, 1, {}, {0x83, 0x22}); },
                   STATUS_DAMAGED_ROW, {Bytes({0x22, 0x22})}}),
    [](const testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// A small file that claims a huge picture gets nothing allocated for it:
// too short for plainly stored rows (-7), or too short for the best its
// coding could do (STATUS_LIMIT_EXCEEDED).
TEST(ClaimedSizes, SmallFilesCannotClaimHugePictures) {
    TempDirectory tmp;
    auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    std::vector<uint8_t> cals(2048, 0);
    const char *records[] = {"srcdocid: NONE\n", "dstdocid: NONE\n", "txtfilid: NONE\n",
                             "figid: NONE\n",    "srcgph: NONE\n",   "doccls: NONE\n",
                             "rtype: 1\n",       "rorient: 000,270\n", "rpelcnt: 30000,30000\n",
                             "rdensty: 0200\n",  "notes: NONE\n"};
    for (size_t i = 0; i < std::size(records); ++i) std::memcpy(&cals[128 * i], records[i], strlen(records[i]));
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        StatusCode status;
    } cases[] = {
        {"sun plain", SunFile(20000, 20000, 8, 1, 0, {}, {1, 2, 3, 4}), STATUS_READ_FAILED},
        {"sun coded", SunFile(20000, 20000, 8, 2, 0, {}, {0x80, 0xFF, 0}), STATUS_LIMIT_EXCEEDED},
        {"gem", GemFile(1, 1, 30000, 30000, {0, 0, 0xFF, 0xFF, 0x81}), STATUS_LIMIT_EXCEEDED},
        {"wpg", WpgFile(20000, 20000, 8, {}, {0x81, 0, 0, 255}), STATUS_LIMIT_EXCEEDED},
        {"msp", [] {
             auto b = MspFile(30000, 30000, {});
             b.resize(100);  // not even its row table
             return b;
         }(),
         STATUS_READ_FAILED},
        {"cals", cals, STATUS_LIMIT_EXCEEDED},
        {"eps", text("%!PS-Adobe-3.0 EPSF-3.0\n20000 20000 8 [20000 0 0 -20000 0 20000] "
                     "{currentfile 20000 string readhexstring pop} image\n00\n"),
         STATUS_READ_FAILED},
    };
    for (const auto &c : cases) {
        const std::string path = tmp.path() + "/claim";
        ASSERT_TRUE(velk_test::WriteFile(path, c.file));
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK) << c.name;
        Bitmap image;
        EXPECT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, -1), c.status) << c.name;
        EXPECT_FALSE(image->Flags & ALLOCATED) << c.name;
    }
}

// Color maps larger than 256 entries: the entries past 255 are dropped,
// and the data still starts after the whole map.
TEST(ColorMaps, EntriesPast256AreIgnored) {
    TempDirectory tmp;
    std::vector<uint8_t> planes(3 * 300);
    for (int i = 0; i < 300; ++i) planes[size_t(i)] = uint8_t(i), planes[300 + size_t(i)] = 1, planes[600 + size_t(i)] = 2;
    const std::string sun = tmp.path() + "/big.ras";
    ASSERT_TRUE(velk_test::WriteFile(sun, SunFile(2, 1, 8, 1, 1, planes, {200, 5})));
    std::vector<uint8_t> map;
    Put16LE(map, 250), Put16LE(map, 20);  // entries 250..269
    for (int i = 0; i < 20; ++i) Append(map, {uint8_t(i), 9, 9});
    const std::string wpg = tmp.path() + "/big.wpg";
    ASSERT_TRUE(velk_test::WriteFile(wpg, WpgFile(2, 1, 8, map, {2, 250, 255})));
    for (const std::string &path : {sun, wpg}) {
        Bitmap image;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, -1), STATUS_OK) << path;
        EXPECT_EQ(image->ColorCount, 256) << path;
    }
    Bitmap sun_image, wpg_image;
    ASSERT_EQ(VELK_LoadBitmap(sun.c_str(), sun_image.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(pipeline_test::PictureColor(sun_image.get(), 0, 0), 0x0201C8u);  // entry 200
    ASSERT_EQ(VELK_LoadBitmap(wpg.c_str(), wpg_image.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(pipeline_test::PictureColor(wpg_image.get(), 1, 0), 0x090905u);  // entry 255
}

// Every prefix of a small file of each format loads to a result without
// reading past what it holds (the address sanitizer watches).
TEST(Truncation, EveryPrefixOfEachFormat) {
    TempDirectory tmp;
    const FormatCase cases[] = {{FMT_MAC, 1, 576, 720}, {FMT_IMG, 1, 21, 5},  {FMT_MSP, 1, 21, 5},
                                {FMT_RAS, 32, 7, 5},   {FMT_RAS, 8, 21, 5},  {FMT_WPG, 4, 21, 5}};
    for (const FormatCase &c : cases) {
        const std::vector<uint8_t> whole =
            velk_test::ReadFile(SavePattern(tmp, c.format, c.depth, c.width, c.height));
        ASSERT_FALSE(whole.empty());
        const size_t step = whole.size() > 4000 ? 7 : 1;
        for (size_t n = 0; n < whole.size(); n += step) {
            Bitmap image;
            const StatusCode status =
                VELK_LoadBitmapMemory(whole.data(), image.get(), 0, -1, int(n));
            // Only a prefix that holds every row (a file's end record cut
            // off) loads, and then as the whole picture.
            if (status == STATUS_OK) {
                ASSERT_EQ(Difference(PictureOf(image.get()),
                                     PatternPicture(c.width, c.height, c.depth)),
                          0)
                    << FormatName(c.format) << " prefix " << n;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// What each writer puts in its headers.

TEST(MacPaintWriter, PairsInsideLiteralsKeepEveryRowWithin73Bytes) {
    TempDirectory tmp;
    // Each row: one byte, then a pair, over and over - the pattern that
    // packed pairs as runs would blow up to 96 bytes a row.
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 576, 720, 1, ORDER_RGB, nullptr,
                                TOP_LEFT),
              STATUS_OK);
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    for (size_t i = 0; i < 72; ++i) row[i] = i % 3 == 0 ? uint8_t(i) : uint8_t(i / 3 * 3 + 1);
    VELK_AccessBitmap(image.get());
    for (int y = 0; y < 720; ++y) VELK_PutBitmapRow(image.get(), row.data(), y, image->BytesPerLine);
    VELK_ReleaseBitmap(image.get());
    const std::string path = tmp.path() + "/pairs.mac";
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_MAC, 1, 0, SAVE_OPTIMIZED_PALETTE,
                            nullptr, nullptr),
              STATUS_OK);
    const std::vector<uint8_t> file = velk_test::ReadFile(path);
    EXPECT_LE(file.size(), 640u + 720u * 73u);
    PnmImage back;
    ASSERT_EQ(LoadPicture(path, &back), STATUS_OK);
    EXPECT_EQ(Difference(back, PictureOf(image.get())), 0);
}

TEST(MacPaintWriter, OtherSizesArePaintedOnTheWholePage) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 100, 100, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/small.mac";
    ASSERT_EQ(VELK_SaveMACBitmap(path.c_str(), image.get()), STATUS_OK);
    EXPECT_EQ(image->Width, 100);  // the caller's bitmap is left alone
    EXPECT_EQ(image->BitsPerPixel, 24);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 576);
    EXPECT_EQ(info.Height, 720);
    const std::vector<uint8_t> file = velk_test::ReadFile(path);
    // The MacBinary header carries the name after the last separator.
    ASSERT_GE(file.size(), 640u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[2]), file[1]), "small.mac");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[65]), 8), "PNTGMPNT");
    // Rows an application supplies are not sized.
    auto rows = [](BitmapDesc *, void *, int, int, void *) { return 1; };
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_MAC, 1, 0, 0, rows, nullptr),
              STATUS_EMPTY_SIZE);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_MAC, 8, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
}

TEST(MspWriter, HeaderWordsXorToZero) {
    TempDirectory tmp;
    const std::vector<uint8_t> file = velk_test::ReadFile(SavePattern(tmp, FMT_MSP, 1, 37, 23));
    ASSERT_GE(file.size(), 32u + 46u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "LinS");
    unsigned sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum ^= unsigned(file[i] | file[i + 1] << 8);
    EXPECT_EQ(sum, 0u);
    // The row table holds each row's coded length: together they reach the end.
    size_t total = 32 + 2 * 23;
    for (int y = 0; y < 23; ++y) total += size_t(file[32 + 2 * y] | file[33 + 2 * y] << 8);
    EXPECT_EQ(total, file.size());
}

TEST(SunRasterWriter, HeaderOfA10x10EightBitImage) {
    TempDirectory tmp;
    const std::vector<uint8_t> file = velk_test::ReadFile(SavePattern(tmp, FMT_RAS, 8, 10, 10));
    ASSERT_GE(file.size(), 32u);
    auto word = [&](int i) {
        return uint32_t(file[4 * i]) << 24 | file[4 * i + 1] << 16 | file[4 * i + 2] << 8 | file[4 * i + 3];
    };
    EXPECT_EQ(word(0), 0x59A66A95u);
    EXPECT_EQ(word(4), 100u);  // image length
    EXPECT_EQ(word(5), 1u);    // standard type
    EXPECT_EQ(word(6), 1u);    // color map of planes
    EXPECT_EQ(word(7), 768u);
    EXPECT_EQ(file.size(), 32u + 768u + 100u);
}

TEST(SaveDepths, EachWriterRefusesDepthsItsFormatCannotHold) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 8, 8, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/x";
    struct {
        int format, depth;
    } refused[] = {{FMT_IMG, 8}, {FMT_MSP, 4}, {FMT_RAS, 16}, {FMT_WPG, 24}, {FMT_WPG, 16}};
    for (const auto &r : refused)
        EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), r.format, r.depth, 0, 0, nullptr, nullptr),
                  STATUS_BAD_DEPTH)
            << r.format << " at " << r.depth;
    // The savers of one depth reduce any bitmap to it.
    EXPECT_EQ(VELK_SaveIMGBitmap(path.c_str(), image.get()), STATUS_OK);
    EXPECT_EQ(VELK_SaveMSPBitmap(path.c_str(), image.get()), STATUS_OK);
    EXPECT_EQ(VELK_SaveRASBitmap(path.c_str(), image.get(), 4), STATUS_OK);
    EXPECT_EQ(VELK_SaveWPGBitmap(path.c_str(), image.get(), 8), STATUS_OK);
}

// The writers that fill in a length or a table once the rows are out write
// the same bytes into a memory block as into a file.
TEST(SaveDepths, HeadersFilledInAtTheEndAlsoInMemory) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 21, 9, 8, ORDER_BGR);
    const struct {
        int format, depth;
    } cases[] = {{FMT_MSP, 1}, {FMT_WPG, 8}, {FMT_WMF, 8}};
    for (const auto &c : cases) {
        const std::string path = tmp.path() + "/m";
        ASSERT_EQ(VELK_SaveBitmap(path.c_str(), image.get(), c.format, c.depth, 0), STATUS_OK);
        VELK_HGLOBAL block = nullptr;
        int32_t size = 0;
        ASSERT_EQ(VELK_SaveBitmapMemory(&block, image.get(), c.format, c.depth, 0, &size), STATUS_OK);
        const std::vector<uint8_t> file = velk_test::ReadFile(path);
        const auto *bytes = static_cast<const uint8_t *>(velk_global_lock(block));
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), file) << c.format;
        velk_global_free(block);
    }
    // A conversion kind names a format and a depth.
    const std::string bmp = tmp.path() + "/p.bmp", ras = tmp.path() + "/p.ras";
    ASSERT_EQ(VELK_SaveBitmap(bmp.c_str(), image.get(), FMT_BMP, 8, 0), STATUS_OK);
    ASSERT_EQ(VELK_DecompressALL(bmp.c_str(), ras.c_str(), 172), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(ras.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_RAS);
    EXPECT_EQ(info.BitsPerPixel, 8);
}

// Four GEM planes make 4-bit pixels: plane 0 gives the value 8, plane 3 the
// value 1, and the values show the format's fixed sixteen colors.
TEST(GemPlanes, FourPlanesShowTheFixedColors) {
    TempDirectory tmp;
    // Row 0: pixel 0 in plane 0 only, pixel 1 in plane 1, pixel 2 in plane 2,
    // pixel 3 in plane 3; row 1: every pixel in every plane.
    const std::string path = tmp.path() + "/p4.img";
    ASSERT_TRUE(velk_test::WriteFile(
        path, GemFile(4, 1, 8, 2, {0x80, 1, 0x80, 0x80, 1, 0x40, 0x80, 1, 0x20, 0x80, 1, 0x10, 0x81,
                                   0x81, 0x81, 0x81})));
    Bitmap image;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, -1), STATUS_OK);
    ASSERT_EQ(image->BitsPerPixel, 4);
    const VELK_COLORREF expected[5] = {0x555555, 0xFF0000, 0x00FF00, 0x0000FF, 0x00AA55};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pipeline_test::PictureColor(image.get(), x, 0), expected[x]) << x;
    EXPECT_EQ(pipeline_test::PictureColor(image.get(), 0, 1), 0u);  // value 15 is black
}

// ---------------------------------------------------------------------------
// Readers called directly: the caller's depth, size and color order.

TEST(DirectReaders, DitherResizeAndSwapOnTheirOwn) {
    TempDirectory tmp;
    const std::string path = SavePattern(tmp, FMT_RAS, 24, 40, 30);
    // Preset to another size: the rows arrive resized.
    RowLog log;
    log.bytes = 20 * 3;
    Bitmap sized;
    sized->Width = 20, sized->Height = 10, sized->Order = ORDER_RGB;
    ASSERT_EQ(VELK_LoadRASFile(path.c_str(), sized.get(), RowLog::Take, 24, &log), STATUS_OK);
    ASSERT_EQ(log.rows.size(), 10u);
    EXPECT_EQ(sized->Width, 20);
    EXPECT_EQ(sized->Order, ORDER_RGB);
    for (const auto &row : log.rows)  // every pixel one of the pattern's primaries
        for (uint8_t v : row) ASSERT_TRUE(v == 0 || v == 255);
    // A shallower depth: dithered to the fixed palette.
    RowLog dithered;
    dithered.bytes = 40;
    Bitmap reduced;
    ASSERT_EQ(VELK_LoadRASFile(path.c_str(), reduced.get(), RowLog::Take, 8, &dithered), STATUS_OK);
    EXPECT_EQ(dithered.rows.size(), 30u);
    EXPECT_EQ(reduced->BitsPerPixel, 8);
    EXPECT_TRUE(reduced->Flags & FIXED_PALETTE);
    EXPECT_EQ(VELK_LoadRASFile(path.c_str(), reduced.get(), RowLog::Take, 7, &dithered),
              STATUS_BAD_DEPTH);
}

// ---------------------------------------------------------------------------
// PhotoCD: the entry points refuse at once and touch nothing.

TEST(PhotoCd, EveryEntryPointAnswersNotSupported) {
    BitmapDesc desc;
    std::memset(&desc, 0x5A, sizeof desc);
    const BitmapDesc before = desc;
    int resolution = 7, other = 9;
    EXPECT_EQ(VELK_SetPCDResolution(3), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(VELK_GetPCDResolution(&resolution, &other), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(resolution, 7);
    EXPECT_EQ(other, 9);
    auto rows = [](BitmapDesc *, uint8_t *, int, void *) { return 1; };
    EXPECT_EQ(VELK_LoadPCDFile("/nonexistent.pcd", &desc, rows, 24, nullptr), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(VELK_LoadPCDBitmap("/nonexistent.pcd", &desc), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0);
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 4, 4, 24, ORDER_BGR);
    TempDirectory tmp;
    EXPECT_EQ(VELK_SaveFile((tmp.path() + "/x.pcd").c_str(), image.get(), FMT_PCD, 24, 0, 0,
                            nullptr, nullptr),
              STATUS_NOT_SUPPORTED);
}

}  // namespace
