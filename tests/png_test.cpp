// PNG: every color type and depth independent writers produce loads to
// their pixels, what the library writes reads back identically in Pillow
// and passes pngcheck, and damaged or oversized files are refused cleanly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

const char kPython[] = "/usr/bin/python3";

// Checks that the interpreter exists, then that both modules import, judged by the exit status
// with the error text thrown away.
bool HavePillowAndNumpy() {
    return velk_test::HaveProgram(kPython) &&
           velk_test::RunCommand(std::string(kPython) + " -c 'import PIL, numpy' 2>/dev/null") == 0;
}
// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself.
#define REQUIRE_PILLOW_AND_NUMPY() \
    do { if (!HavePillowAndNumpy()) GTEST_SKIP() << "Pillow or numpy is not installed"; } while (0)

// A loaded image as red, green, blue, alpha bytes, top row first: palette
// and deep images alike; alpha 255 unless the rows carry it.
std::vector<uint8_t> Rgba(BitmapDesc *image) {
    // Deep pixels are copied without swapping, so the image must be in ORDER_RGB, at 24 or 32
    // bits.
    std::vector<uint8_t> out;
    VELK_RGBQUAD colors[256] = {};
    if (image->BitsPerPixel <= 8) VELK_GetBitmapColors(image, 0, 1 << image->BitsPerPixel, colors);
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    VELK_AccessBitmap(image);
    for (int y = 0; y < image->Height; ++y) {
        // Output goes from the top down, so for a bottom-up image of height 23 the first row
        // fetched is row 22.
        const int stored = image->ViewPerspective == TOP_LEFT ? y : image->Height - 1 - y;
        VELK_GetBitmapRow(image, row.data(), stored, image->BytesPerLine);
        for (int x = 0; x < image->Width; ++x) {
            const int bits = image->BitsPerPixel;
            if (bits <= 8) {
                const int per_byte = 8 / bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 is in byte 1 with
                // shift 8 - 4 * 2 = 0, the low nibble; at 1 bit, x = 9 is in byte 1 with shift 6.
                const int index = (row[x / per_byte] >> (8 - bits * (x % per_byte + 1))) & ((1 << bits) - 1);
                const VELK_RGBQUAD &c = colors[index];
                out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue, 255});
            } else {
                const uint8_t *p = &row[size_t(x) * (bits / 8)];
                // The fourth byte is read only at 32 bits; at 24 it belongs to the next pixel, or
                // lies past the last one.
                out.insert(out.end(), {p[0], p[1], p[2], uint8_t(bits == 32 ? p[3] : 255)});
            }
        }
    }
    VELK_ReleaseBitmap(image);
    return out;
}

// Rows of a 24-bit picture with an odd width, or of a palette image.
void MakePicture(BitmapDesc *desc, int depth, int view, int width = 37, int height = 23) {
    VELK_RGBQUAD palette[256];
    // The second channel, 255 - i, differs in every entry, so no two indexes share a color and a
    // wrong index shows up as a wrong pixel.
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), 0};
    // A width of 37 leaves the last byte of a row partly used at 1 and 4 bits, and makes 111 bytes
    // at 24 bits, not a multiple of four.
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, depth, ORDER_RGB,
                                depth <= 8 ? palette : nullptr, view),
              STATUS_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Here y is the stored row and not the picture's, so the two views hold pictures that
            // are upside down to each other. Rgba evens this out when images are compared.
            const int i = (x * 5 + y * 3) % (depth <= 8 ? 1 << depth : 256);
            const VELK_RGBQUAD &c = palette[i];
            // Palette images are written by index, with the high byte of 1 that skips the color
            // search. For deep ones x << 2 is mixed into red; it stays inside that byte up to x =
            // 63, and here ends at 36 * 4 = 144.
            VELK_PutPixelColor(desc, y, x,
                               depth <= 8 ? VELK_COLORREF(i) | 0x01000000u
                                          : VELK_COLORREF(c.rgbRed | c.rgbGreen << 8 | c.rgbBlue << 16 | (x << 2)));
        }
}

// The chunk checksum of PNG (ISO 3309 CRC-32), for hand-made headers.
uint32_t Crc32(const uint8_t *bytes, size_t n) {
    // Works bit by bit from the low end, starting from all ones and inverting the result at the
    // end. PNG takes this sum over a chunk's type and data, without the length.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

}  // namespace

TEST(PngCrossCheck, EveryLayoutOfIndependentWritersLoadsToItsPixels) {
    REQUIRE_PILLOW_AND_NUMPY();
    VELK_REQUIRE_PROGRAM("pnmtopng");
    TempDirectory tmp;
    // The script is given the directory to fill and prints one name per image; each name stands
    // for a .png and a .rgba file with the pixels expected from it.
    const std::string list = tmp.path() + "/names.txt";
    ASSERT_EQ(velk_test::RunCommand(std::string(kPython) + " " VELK_SOURCE_DIR "/tests/png_variants.py " +
                                    tmp.path() + " > " + list),
              0);
    std::ifstream names(list);
    std::string name;
    int checked = 0;
    while (names >> name) {
        const std::string png = tmp.path() + "/" + name + ".png";
        // The header query and the full load must agree on the depth, so both are run on each
        // file.
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(png.c_str(), &info), STATUS_OK) << name;
        EXPECT_EQ(info.Format, FMT_PNG) << name;
        Bitmap image;
        ASSERT_EQ(VELK_LoadBitmap(png.c_str(), image.get(), 0, ORDER_RGB), STATUS_OK) << name;
        EXPECT_EQ(image->BitsPerPixel, info.BitsPerPixel) << name;
        // The .rgba files have the layout Rgba produces: four bytes per pixel, top row first.
        EXPECT_EQ(Rgba(image.get()), velk_test::ReadFile(tmp.path() + "/" + name + ".rgba")) << name;
        ++checked;
    }
    // With an empty or short list of names the loop would pass without having tested much.
    EXPECT_GE(checked, 15);
}

TEST(PngCrossCheck, PillowAndPngcheckReadWhatWeWrite) {
    REQUIRE_PILLOW_AND_NUMPY();
    VELK_REQUIRE_PROGRAM("pngcheck");
    TempDirectory tmp;
    // Between them the cases cover each palette depth, 24 bits in both views, and a gray image
    // that must not be written as a palette one.
    struct Case {
        const char *name;
        int depth, view;
        bool grayPalette;
    } cases[] = {
        {"palette1", 1, TOP_LEFT, false},   {"palette4", 4, BOTTOM_LEFT, false},
        {"palette8", 8, TOP_LEFT, false},   {"rgb24", 24, BOTTOM_LEFT, false},
        {"rgb24-top", 24, TOP_LEFT, false}, {"gray8", 8, BOTTOM_LEFT, true},
    };
    for (const Case &c : cases) {
        Bitmap picture;
        if (c.grayPalette) {
            // Depth 0 without a palette asks for the gray image. Its pixels are set by index
            // below, (x * 7 + y) & 255, which runs up to 252 and wraps in the last columns.
            ASSERT_EQ(VELK_CreateBitmap(picture.get(), MEMKIND_GLOBAL, 37, 23, 0, ORDER_RGB, nullptr, c.view),
                      STATUS_OK);
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x)
                    VELK_PutPixelColor(picture.get(), y, x, VELK_COLORREF((x * 7 + y) & 255) | 0x01000000u);
        } else {
            MakePicture(picture.get(), c.depth, c.view);
        }
        // PNG stores whole pixels per meter: 300 dpi becomes 11811, which is 299.9994 dpi again.
        // So the script rounds, and the load at the end has to arrive at 300 as well.
        picture->XResolution = picture->YResolution = 300;
        const std::string png = tmp.path() + "/" + c.name + ".png";
        ASSERT_EQ(VELK_SaveBitmap(png.c_str(), picture.get(), FMT_PNG, c.depth, 0), STATUS_OK) << c.name;
        EXPECT_EQ(velk_test::RunCommand("pngcheck -q " + png + " > /dev/null"), 0) << c.name;
        // Pillow's pixels and resolution against ours.
        const std::string raw = tmp.path() + "/" + c.name + ".rgba";
        // Pillow converts to RGBA from the top row down, the same bytes Rgba gives. The printed
        // line holds the mode and the resolution, such as "P 300".
        const std::string script = "from PIL import Image\nim = Image.open('" + png +
                                   "')\nopen('" + raw + "', 'wb').write(im.convert('RGBA').tobytes())\n"
                                   "print(im.mode, round(im.info['dpi'][0]))";
        // Run from a file, the script's quotes and line breaks need no escaping for the shell.
        velk_test::WriteFile(tmp.path() + "/read.py", std::vector<uint8_t>(script.begin(), script.end()));
        ASSERT_EQ(velk_test::RunCommand(std::string(kPython) + " " + tmp.path() + "/read.py > " +
                                        tmp.path() + "/mode.txt"),
                  0);
        std::string mode;
        int dpi = 0;
        const std::vector<uint8_t> said = velk_test::ReadFile(tmp.path() + "/mode.txt");
        // If the script printed nothing, mode stays empty and dpi 0, and the checks below fail.
        std::istringstream(std::string(said.begin(), said.end())) >> mode >> dpi;
        // The mode shows which color type was written: L is gray without a palette, RGB is true
        // color, and P is a palette image, expected even at 1 bit.
        EXPECT_EQ(mode, c.grayPalette ? "L" : c.depth == 24 ? "RGB" : "P") << c.name;
        EXPECT_EQ(dpi, 300) << c.name;
        EXPECT_EQ(velk_test::ReadFile(raw), Rgba(picture.get())) << c.name;
        // And back here.
        Bitmap back;
        ASSERT_EQ(VELK_LoadBitmap(png.c_str(), back.get(), 0, ORDER_RGB), STATUS_OK);
        // Compared as pictures and not as stored rows, so the loaded image may have another row
        // order than the saved one.
        EXPECT_EQ(Rgba(back.get()), Rgba(picture.get())) << c.name;
        EXPECT_EQ(back->XResolution, 300);
    }
}

TEST(Png, QualityIsTheCompressionLevel) {
    TempDirectory tmp;
    Bitmap picture;
    MakePicture(picture.get(), 24, TOP_LEFT);
    const std::string fast = tmp.path() + "/fast.png", small = tmp.path() + "/small.png";
    ASSERT_EQ(VELK_SaveBitmap(fast.c_str(), picture.get(), FMT_PNG, 24, 1), STATUS_OK);
    ASSERT_EQ(VELK_SaveBitmap(small.c_str(), picture.get(), FMT_PNG, 24, 9), STATUS_OK);
    // Level 9 may come out equal to level 1 on so small a picture, but not larger.
    EXPECT_LE(velk_test::ReadFile(small).size(), velk_test::ReadFile(fast).size());
    // -1 and 10 lie just outside the range. Quality 0 is accepted, as the saves in the test above
    // use it.
    for (int quality : {-1, 10, 25}) {
        const std::string refused = tmp.path() + "/refused.png";
        EXPECT_EQ(VELK_SaveBitmap(refused.c_str(), picture.get(), FMT_PNG, 24, quality), STATUS_BAD_QUALITY)
            << quality;
        EXPECT_FALSE(velk_test::PathExists(refused)) << "nothing is written for a refused quality";
    }
    // Quality 0 is valid, so the depth alone is the reason for this refusal.
    EXPECT_EQ(VELK_SaveBitmap(fast.c_str(), picture.get(), FMT_PNG, 16, 0), STATUS_BAD_DEPTH);
}

TEST(Png, DamagedTruncatedAndOversizedFiles) {
    TempDirectory tmp;
    Bitmap picture;
    // A tiny picture, as the loop below writes and loads a file for nearly every possible length.
    MakePicture(picture.get(), 24, TOP_LEFT, 9, 5);
    const std::string good = tmp.path() + "/good.png";
    ASSERT_EQ(VELK_SaveBitmap(good.c_str(), picture.get(), FMT_PNG, 24, 6), STATUS_OK);
    const std::vector<uint8_t> bytes = velk_test::ReadFile(good);
    const std::string path = tmp.path() + "/damaged.png";

    // Every prefix that cuts the image data short is refused with a status;
    // one that lacks only the checksum of the last data chunk or the
    // closing IEND chunk (the last 16 bytes) has every row and loads.
    for (size_t n = 0; n + 16 < bytes.size(); ++n) {
        // n starts at 0, so the empty file and cuts inside the signature and header are tried too.
        // The loop adds 16 to n instead of subtracting it from the size, which would wrap around
        // for a shorter file.
        velk_test::WriteFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        Bitmap image;
        const StatusCode status = VELK_LoadBitmap(path.c_str(), image.get(), 0, ORDER_RGB);
        EXPECT_TRUE(status == STATUS_READ_FAILED || status == STATUS_FORMAT_NOT_RECOGNISED ||
                    status == STATUS_EMPTY_SIZE)
            << n << " bytes: " << status;
    }

    // The value is not stored but XORed into the byte at the offset. The signature, the chunk's
    // length and type, and both sizes take 24 bytes, so 24 is the bit depth and 25 the color type.
    // IEND takes the last 12 bytes, so size - 13 is the last byte of the IDAT checksum.
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
        StatusCode expected;
    } cases[] = {
        {"a bit depth of 3", 24, 3, STATUS_FORMAT_NOT_RECOGNISED},
        {"color type 5", 25, 5, STATUS_FORMAT_NOT_RECOGNISED},
        {"a damaged IDAT checksum", bytes.size() - 13, 0x5A, STATUS_FORMAT_NOT_RECOGNISED},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> damaged = bytes;
        // XOR with a value other than zero changes the byte whatever it held. In this 24-bit file
        // the depth 8 becomes 8 ^ 3 = 11 and color type 2 becomes 2 ^ 5 = 7, neither of which PNG
        // defines. The header's checksum is left as it was.
        damaged[c.offset] ^= c.value;
        velk_test::WriteFile(path, damaged);
        Bitmap image;
        EXPECT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, ORDER_RGB), c.expected) << c.what;
    }

    // A header claiming 40000 x 30000 pixels (1.2 gigapixels, over the
    // default limit) is refused before any pixel is decoded.
    std::vector<uint8_t> huge = bytes;
    // Width and height are big-endian: 0x9C40 is 40000 and 0x7530 is 30000. Then come 1 bit per
    // pixel and color type 0, gray.
    const uint8_t ihdr[] = {0, 0, 0x9C, 0x40, 0, 0, 0x75, 0x30, 1, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof ihdr; ++i) huge[16 + i] = ihdr[i];
    // The sum covers the 4 bytes of the type at offset 12 and the 13 of data, 17 in all, and is
    // stored big-endian right after them at 29. It has to match, or the file would be refused as
    // damaged before its size counts.
    const uint32_t crc = Crc32(huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
    velk_test::WriteFile(path, huge);
    ImageFileInfo info;
    // Reading the information succeeds and reports the claimed size; the limit applies only when
    // the pixels are to be loaded.
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 40000);
    Bitmap image;
    EXPECT_EQ(VELK_LoadFile(path.c_str(), image.get(), 0, ORDER_RGB, LOAD_STORE, nullptr, nullptr),
              STATUS_LIMIT_EXCEEDED);
}
