// The BMP reader and writer against the bmpsuite files and against the BMP
// readers and writers of ImageMagick, Pillow and netpbm.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::PnmImage;
using velk_test::TempDirectory;

namespace {

const char kPython[] = "/usr/bin/python3";
const char kMagick[] = "/usr/bin/convert";

bool HavePillow() {
    return velk_test::HaveProgram(kPython) &&
           velk_test::RunCommand(std::string(kPython) + " -c 'import PIL' 2>/dev/null") == 0;
}
#define REQUIRE_PILLOW() \
    do { if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed"; } while (0)

// Loads a file at 24 bits and answers its picture top row first as RGB.
StatusCode LoadRgb(const std::string &path, PnmImage *out) {
    Bitmap image;
    StatusCode status = VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_RGB);
    if (status != STATUS_OK) return status;
    out->width = image->Width, out->height = image->Height, out->channels = 3;
    out->samples.assign(size_t(out->width) * out->height * 3, 0);
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    VELK_AccessBitmap(image.get());
    for (int y = 0; y < out->height; ++y) {
        const int stored = image->ViewPerspective == TOP_LEFT ? y : out->height - 1 - y;
        VELK_GetBitmapRow(image.get(), row.data(), stored, image->BytesPerLine);
        std::copy(row.begin(), row.begin() + 3 * out->width,
                  out->samples.begin() + size_t(y) * out->width * 3);
    }
    VELK_ReleaseBitmap(image.get());
    return STATUS_OK;
}

// The largest channel difference, or 999 when the sizes differ.
int Difference(const PnmImage &a, const PnmImage &b) {
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size())
        return 999;
    int worst = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        worst = std::max(worst, std::abs(int(a.samples[i]) - int(b.samples[i])));
    return worst;
}

PnmImage ToRgb(const PnmImage &image) {
    if (image.channels == 3) return image;
    PnmImage rgb = image;
    rgb.channels = 3;
    rgb.samples.clear();
    for (uint8_t v : image.samples) rgb.samples.insert(rgb.samples.end(), {v, v, v});
    return rgb;
}

// Source pictures for the independent writers: a gradient (24 bits), the
// eight primaries (palette depths) and black and white (1 bit), with an
// odd width so that every row is padded.
PnmImage Picture(int kind) {
    PnmImage p{37, 23, 3, {}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const VELK_COLORREF c = kind == 24 ? VELK_COLORREF((x * 7) | ((y * 11) << 8) |
                                                               (((x + y) * 3) << 16))
                                               : PatternColor(x, y, kind == 1 ? 1 : 8);
            p.samples.insert(p.samples.end(),
                             {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    return p;
}

// A bitmap holding a picture, at 24 bits or as a palette image of the
// primaries (1 bit: black and white).
void PictureBitmap(BitmapDesc *desc, const PnmImage &p, int depth) {
    MakePatternBitmap(desc, p.width, p.height, depth, ORDER_BGR);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t *s = &p.samples[(size_t(y) * p.width + x) * 3];
            VELK_PutPixelColor(desc, p.height - 1 - y, x, s[0] | (s[1] << 8) | (s[2] << 16));
        }
}

}  // namespace

// Good files decode to their reference renderings.
TEST(BmpSuite, GoodFilesMatchTheirReferences) {
    VELK_REQUIRE_SHARED("corpus/bmp/bmpsuite/g");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    const std::string suite = velk_test::SharedDir() + "/corpus/bmp/bmpsuite";
    // The reference page names the rendering(s) shown for each file.
    const std::string manifest = tmp.path() + "/refs.txt";
    const std::string script =
        "import re, sys\nfrom PIL import Image\n"
        "suite, out = sys.argv[1], sys.argv[2]\n"
        "refs = []\nlines = []\n"
        "for src in re.findall(r'src=\"([^\"]*)\"', open(suite + '/ref/bmpsuite.html').read()):\n"
        "    if not src.endswith('.bmp'):\n"
        "        refs.append(src); continue\n"
        "    if src.startswith('../g/'):\n"
        "        names = []\n"
        "        for r in refs:\n"
        "            ppm = out + '/' + r + '.ppm'\n"
        "            Image.open(suite + '/ref/' + r).convert('RGB').save(ppm)\n"
        "            names.append(ppm)\n"
        "        lines.append(src[5:] + ' ' + ' '.join(names))\n"
        "    refs = []\n"
        "open(out + '/refs.txt', 'w').write('\\n'.join(lines) + '\\n')\n";
    velk_test::WriteFile(tmp.path() + "/refs.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(velk_test::RunCommand(std::string(kPython) + " " + tmp.path() + "/refs.py '" + suite +
                                    "' '" + tmp.path() + "'"),
              0);
    std::ifstream in(manifest);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, ref;
        fields >> name;
        PnmImage ours;
        ASSERT_EQ(LoadRgb(suite + "/g/" + name, &ours), STATUS_OK) << name;
        // 16-bit files hold 5 or 6 bits per channel, which readers widen
        // differently.
        const int tolerance = name.rfind("rgb16", 0) == 0 ? 8 : 0;
        int best = 999;
        while (fields >> ref) {
            PnmImage expected;
            ASSERT_TRUE(velk_test::ReadPnm(ref, &expected)) << ref;
            best = std::min(best, Difference(ours, expected));
        }
        EXPECT_LE(best, tolerance) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 27);
}

// Questionable files load or are refused; bad files never crash, and those
// whose headers cannot describe an image are refused.
TEST(BmpSuite, QuestionableAndBadFilesNeverCrash) {
    VELK_REQUIRE_SHARED("corpus/bmp/bmpsuite/b");
    const std::string suite = velk_test::SharedDir() + "/corpus/bmp/bmpsuite";
    const std::map<std::string, bool> must_refuse = {
        {"badbitcount.bmp", true}, {"badheadersize.bmp", true}, {"badwidth.bmp", true},
        {"reallybig.bmp", true},   {"shortfile.bmp", true}};
    for (const char *folder : {"/q", "/b"}) {
        for (const std::string &name : velk_test::ListDirectory(suite + folder)) {
            for (int depth : {0, 8, 24}) {
                Bitmap image;
                const StatusCode status =
                    VELK_LoadBitmap((suite + folder + "/" + name).c_str(), image.get(), depth, -1);
                if (status == STATUS_OK) {
                    EXPECT_GT(image->Width, 0);
                    EXPECT_GT(image->Height, 0);
                }
                auto refuse = must_refuse.find(name);
                if (std::string(folder) == "/b" && refuse != must_refuse.end() && refuse->second) {
                    EXPECT_LT(status, 0) << name;
                }
            }
        }
    }
}

// What the library writes, three independent readers read back the same.
TEST(BmpCrossCheck, IndependentReadersReadWhatWeWrite) {
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM("bmptopnm");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    for (int depth : {1, 4, 8, 24}) {
        for (int header : {1, 2}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, header kind " << header);
            const PnmImage picture = Picture(depth == 24 ? 24 : depth == 1 ? 1 : 8);
            Bitmap image;
            PictureBitmap(image.get(), picture, depth);
            const std::string bmp = tmp.path() + "/ours.bmp", ppm = tmp.path() + "/back.ppm";
            ASSERT_EQ(VELK_SaveBMPBitmap(bmp.c_str(), image.get(), depth, header), STATUS_OK);
            const std::string readers[] = {
                std::string(kMagick) + " " + bmp + " -depth 8 " + ppm,
                std::string(kPython) + " -c \"from PIL import Image; Image.open('" + bmp +
                    "').convert('RGB').save('" + ppm + "')\"",
                "bmptopnm " + bmp + " 2>/dev/null | pamtopnm > " + ppm + " 2>/dev/null",
            };
            for (const std::string &reader : readers) {
                std::remove(ppm.c_str());
                ASSERT_EQ(velk_test::RunCommand(reader), 0) << reader;
                PnmImage theirs;
                ASSERT_TRUE(velk_test::ReadPnm(ppm, &theirs)) << reader;
                EXPECT_EQ(Difference(picture, ToRgb(theirs)), 0) << reader;
            }
        }
    }
}

// What independent writers write, the library reads back as the picture.
TEST(BmpCrossCheck, WeReadWhatIndependentWritersWrite) {
    VELK_REQUIRE_PROGRAM(kMagick);
    VELK_REQUIRE_PROGRAM("ppmtobmp");
    REQUIRE_PILLOW();
    TempDirectory tmp;
    struct Writer {
        int picture;
        std::string command;  // IN and OUT are replaced
    } writers[] = {
        {24, "ppmtobmp -windows -bpp 24 IN > OUT"},
        {8, "ppmtobmp -windows -bpp 8 IN > OUT"},
        {8, "ppmtobmp -windows -bpp 4 IN > OUT"},
        {1, "ppmtobmp -windows -bpp 1 IN > OUT"},
        {8, "ppmtobmp -os2 IN > OUT"},
        {24, std::string(kMagick) + " IN BMP3:OUT"},
        {8, std::string(kMagick) + " IN -type Palette BMP3:OUT"},  // RLE8
        {24, std::string(kMagick) + " IN BMP2:OUT"},
        {24, std::string(kMagick) + " IN OUT"},                     // 124-byte header
        {24, std::string(kMagick) + " IN -alpha set BMP:OUT"},      // 32 bits, bit fields
        {24, std::string(kPython) + " -c \"from PIL import Image; Image.open('IN').save('OUT')\""},
        {24, std::string(kPython) +
                 " -c \"from PIL import Image; Image.open('IN').convert('RGBA').save('OUT')\""},
        {8, std::string(kPython) +
                " -c \"from PIL import Image; Image.open('IN').quantize(8).save('OUT')\""},
        {1, std::string(kPython) +
                " -c \"from PIL import Image; Image.open('IN').convert('1').save('OUT')\""},
    };
    for (const Writer &w : writers) {
        const PnmImage picture = Picture(w.picture);
        const std::string in = tmp.path() + "/in.ppm", out = tmp.path() + "/theirs.bmp";
        ASSERT_TRUE(velk_test::WritePnm(in, picture));
        std::string command = w.command;
        command.replace(command.find("IN"), 2, in);
        command.replace(command.find("OUT"), 3, out);
        std::remove(out.c_str());
        ASSERT_EQ(velk_test::RunCommand(command + " 2>/dev/null"), 0) << command;
        PnmImage ours;
        ASSERT_EQ(LoadRgb(out, &ours), STATUS_OK) << command;
        EXPECT_EQ(Difference(picture, ours), 0) << command;
    }
}

namespace {

// An uncompressed Windows BMP of the given size and depth (no color table
// above 8 bits, a gray ramp below), every pixel byte 0x80; only the headers
// when `pixels` is false.
std::vector<uint8_t> PlainBmp(int width, int height, int bits, bool pixels = true) {
    const int colors = bits <= 8 ? 1 << bits : 0;
    const int64_t row = (int64_t{width} * bits + 31) / 32 * 4, data = 54 + 4 * colors;
    std::vector<uint8_t> f(size_t(data) + (pixels ? size_t(row) * height : 0), 0x80);
    std::fill(f.begin(), f.begin() + data, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(10, uint32_t(data));
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    f[26] = 1, f[28] = uint8_t(bits);
    for (int i = 0; i < colors; ++i)
        for (int c = 0; c < 3; ++c) f[size_t(54 + 4 * i + c)] = uint8_t(i * 255 / (colors - 1));
    return f;
}

int CountRows(BitmapDesc *, uint8_t *, int count, void *user) {
    *static_cast<int *>(user) += count;
    return 1;
}

}  // namespace

// The reader dithering on its own into storage the caller laid out: the
// descriptor keeps describing that storage.
TEST(BmpReader, DitheringIntoAllocatedStorageKeepsItsDepth) {
    TempDirectory tmp;
    const struct {
        int file_bits, target_bits;
    } kCases[] = {{24, 8}, {8, 4}, {24, 1}};
    for (const auto &c : kCases) {
        const std::string path = tmp.path() + "/in.bmp";
        ASSERT_TRUE(velk_test::WriteFile(path, PlainBmp(5, 3, c.file_bits)));
        Bitmap target;
        ASSERT_EQ(VELK_CreateBitmap(target.get(), MEMKIND_GLOBAL, 5, 3, c.target_bits, ORDER_BGR,
                                    nullptr, BOTTOM_LEFT),
                  STATUS_OK);
        const int row_bytes = target->BytesPerLine;
        int rows = 0;
        EXPECT_EQ(VELK_LoadBMPFile(path.c_str(), target.get(), CountRows, c.target_bits, &rows),
                  STATUS_OK)
            << c.file_bits;
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(target->BitsPerPixel, c.target_bits) << c.file_bits;
        EXPECT_EQ(target->BytesPerLine, row_bytes);
        EXPECT_TRUE(target->Flags & FIXED_PALETTE);
    }
}

// Rows the reader would widen or resize to a length no int32 holds are
// refused before anything is allocated for them.
TEST(BmpReader, RowsTooLongToMeasureAreRefused) {
    TempDirectory tmp;
    const struct {
        int file_width, file_bits;  // a file of one row
        int target_width;           // 0: the file's
        int bits;
        StatusCode status;
    } kCases[] = {
        {4, 24, 0, 24, STATUS_OK},
        {4, 24, 700, 24, STATUS_OK},
        {4, 24, 1000000000, 24, STATUS_EMPTY_SIZE},
        {4, 24, 2147483647, 24, STATUS_EMPTY_SIZE},
        {4, 32, 600000000, 32, STATUS_EMPTY_SIZE},
        {800000000, 16, 0, 24, STATUS_EMPTY_SIZE},  // 16-bit pixels widened to 24
    };
    for (const auto &c : kCases) {
        const std::string path = tmp.path() + "/in.bmp";
        ASSERT_TRUE(velk_test::WriteFile(path, PlainBmp(c.file_width, 1, c.file_bits, c.file_width < 100)));
        BitmapDesc desc{};
        desc.Width = c.target_width;
        desc.Height = c.target_width ? 1 : 0;
        int rows = 0;
        EXPECT_EQ(VELK_LoadBMPFile(path.c_str(), &desc, CountRows, c.bits, &rows), c.status)
            << c.file_width << " to " << c.target_width;
        EXPECT_EQ(rows, c.status == STATUS_OK ? 1 : 0);
        VELK_FreeBitmap(&desc);
    }
}

// An OS/2 2.x bitmap written by hand: its 64-byte header is the 40-byte
// Windows layout followed by fields the image does not depend on (units,
// recording order, halftoning, color encoding, an application word). File
// information and the loader take it like any other BMP.
TEST(BmpReader, Os2Version2HeaderLoads) {
    TempDirectory tmp;
    std::vector<uint8_t> f;
    auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const int kHeader = 64, kColors = 4, kData = 14 + kHeader + 4 * kColors;
    f.push_back('B'), f.push_back('M');
    u32(kData + 2 * 4), u32(0), u32(kData);
    u32(kHeader), u32(3), u32(2), u16(1), u16(8), u32(0), u32(8), u32(3780), u32(3780);
    u32(kColors), u32(0);
    u16(0), u16(0), u16(0), u16(2), u32(7), u32(9), u32(0), u32(0x12345678);  // the OS/2 2.x fields
    ASSERT_EQ(f.size(), size_t(14 + kHeader));
    const uint8_t palette[kColors][4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    for (const auto &entry : palette) f.insert(f.end(), entry, entry + 4);  // blue, green, red
    const uint8_t rows[2][4] = {{1, 2, 3, 0}, {3, 0, 1, 0}};  // bottom row first, padded
    for (const auto &row : rows) f.insert(f.end(), row, row + 4);
    const std::string path = tmp.path() + "/os2v2.bmp";
    ASSERT_TRUE(velk_test::WriteFile(path, f));

    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_BMP);
    EXPECT_EQ(info.Width, 3);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_EQ(info.HeaderSize, kData);
    PnmImage picture;
    ASSERT_EQ(LoadRgb(path, &picture), STATUS_OK);
    const std::vector<uint8_t> expected = {
        0, 0, 255,   0, 0, 0,     255, 0, 0,   // top row: colors 3, 0, 1
        255, 0, 0,   0, 255, 0,   0, 0, 255,   // bottom row: colors 1, 2, 3
    };
    EXPECT_EQ(picture.samples, expected);
}
