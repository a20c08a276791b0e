// The process-wide limits on one image and one call, and the texts of the status codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/limits.h"
#include "velk.h"

namespace {

// Puts the defaults back whatever a test set.
struct LimitsRestored {
    ~LimitsRestored() { velk_set_limits(0, 0); }
};

TEST(Limits, DefaultsSettingsAndRestoring) {
    LimitsRestored restore;
    int64_t pixels = 0, bytes = 0;
    velk_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, VELK_DEFAULT_MAX_PIXELS);
    EXPECT_EQ(bytes, VELK_DEFAULT_MAX_BYTES);

    velk_set_limits(1000, 5000);
    velk_get_limits(&pixels, nullptr);
    EXPECT_EQ(pixels, 1000);
    velk_set_limits(-5, 0);
    velk_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, VELK_DEFAULT_MAX_PIXELS);
    EXPECT_EQ(bytes, VELK_DEFAULT_MAX_BYTES);
}

TEST(Limits, ChecksAtTheEdgesAndWithoutWrapping) {
    LimitsRestored restore;
    velk_set_limits(1000, 4000);
    struct Case {
        int64_t width, height;
        int bits;
        StatusCode expected;
    } cases[] = {
        {1000, 1, 32, STATUS_OK},                 // exactly both limits
        {1001, 1, 8, STATUS_LIMIT_EXCEEDED},      // one pixel over
        {10, 100, 32, STATUS_OK},                 // 1000 pixels, rows of 40 bytes
        {11, 100, 32, STATUS_LIMIT_EXCEEDED},     // over the pixels
        {1, 1000, 32, STATUS_OK},                 // 4000 bytes
        {1, 1000, 64, STATUS_LIMIT_EXCEEDED},     // 8000 bytes
        {INT64_MAX / 2, 3, 8, STATUS_LIMIT_EXCEEDED},  // the product would wrap
        {0, 1 << 30, 8, STATUS_OK},               // no pixels at all
        {-1, 5, 8, STATUS_EMPTY_SIZE},
        {5, 5, 0, STATUS_BAD_DEPTH},
    };
    for (const Case &c : cases)
        EXPECT_EQ(velk::CheckImageLimits(c.width, c.height, c.bits), c.expected)
            << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(velk::CheckMemoryLimit(4001), STATUS_LIMIT_EXCEEDED);
    EXPECT_EQ(velk::CheckMemoryLimit(-1), STATUS_EMPTY_SIZE);
}

}  // namespace

TEST(StatusText, EveryCodeHasAText) {
    // Named codes, the families and a callback's own answer.
    const StatusCode codes[] = {STATUS_OK, STATUS_OUT_OF_MEMORY, STATUS_BAD_DEPTH, STATUS_LIMIT_EXCEEDED,
                                STATUS_CODER_BAD_SAMPLING, STATUS_CCITT_EOL_IN_ROW,
                                STATUS_TWAIN_SEQUENCE_ERROR, 7, -999};
    for (StatusCode code : codes) {
        const char *text = velk_status_text(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 3u) << code;
    }
    EXPECT_STREQ(velk_status_text(StatusCode(-999)), "unknown status");
    EXPECT_STRNE(velk_status_text(STATUS_LIMIT_EXCEEDED), velk_status_text(STATUS_FORMAT_NOT_RECOGNISED));
}

namespace {

// A BMP file: 40-byte header, `colors` table entries, then `data` as the
// pixel data (RLE-coded when compression is 1 or 2).
std::vector<uint8_t> Bmp(int width, int height, int bits, int compression,
                         const std::vector<uint8_t> &data) {
    const int colors = bits <= 8 ? 1 << bits : 0;
    std::vector<uint8_t> f(54 + 4 * size_t(colors), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(10, uint32_t(f.size()));
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    f[26] = 1, f[28] = uint8_t(bits);
    put32(30, uint32_t(compression));
    f.insert(f.end(), data.begin(), data.end());
    put32(2, uint32_t(f.size()));
    return f;
}

void PutBE(std::vector<uint8_t> &f, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t> &f, const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) f.push_back(b);
}

// A PNG file of one data chunk holding `data`, chunk checksums included.
std::vector<uint8_t> Png(uint32_t width, uint32_t height, int colorType, int depth,
                         const std::vector<uint8_t> &data) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char *type, const std::vector<uint8_t> &body) {
        PutBE(f, uint32_t(body.size()), 4);
        const size_t start = f.size();
        PutBytes(f, {uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])});
        PutBytes(f, body);
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = start; i < f.size(); ++i) {
            crc ^= f[i];
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
        }
        PutBE(f, ~crc, 4);
    };
    std::vector<uint8_t> ihdr;
    PutBE(ihdr, width, 4), PutBE(ihdr, height, 4);
    PutBytes(ihdr, {uint8_t(depth), uint8_t(colorType), 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", data);
    chunk("IEND", {});
    return f;
}

// A paged fax file of one Group 4 page whose coded data is `data`.
std::vector<uint8_t> Fax(int width, int height, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> f(128, 0);
    f[0] = 0x0B, f[1] = '#', f[2] = 'd';
    f[3] = uint8_t(width), f[4] = uint8_t(width >> 8), f[5] = uint8_t(height), f[6] = uint8_t(height >> 8);
    f[7] = 1;
    f[89] = 128;
    f[116] = uint8_t(data.size());
    PutBytes(f, data);
    return f;
}

// An IOCA page in one Image Picture Data field: its size, Group 4 coding,
// one bit a pixel, and `data` as its image data.
std::vector<uint8_t> Ioca(int width, int height, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> body = {0x70, 0, 0x91, 1, 0xFF, 0x94, 9, 0, 0x07, 0xD0, 0x07, 0xD0};
    PutBE(body, uint32_t(width), 2), PutBE(body, uint32_t(height), 2);
    PutBytes(body, {0x95, 3, 0x82, 1, 0, 0x96, 1, 1, 0xFE, 0x92});
    PutBE(body, uint32_t(data.size()), 2);
    PutBytes(body, data);
    std::vector<uint8_t> f;
    PutBE(f, uint32_t(8 + body.size()), 2);
    PutBytes(f, {0xD3, 0xEE, 0xFB, 0, 0, 0});
    PutBytes(f, body);
    return f;
}

int Rows(BitmapDesc *, uint8_t *, int count, void *user) {
    *static_cast<int *>(user) += count;
    return 1;
}

}  // namespace

// Files of a few bytes that claim huge images are refused before anything
// is allocated, by the load pipeline and the readers alike, while the file
// information still describes them: uncompressed rows the file cannot hold
// as truncated data, coded data far too short for the image as over the
// limits. Small images are not held to the plausibility rule.
TEST(Limits, SmallFilesClaimingHugeImagesCostNothing) {
    const std::vector<uint8_t> end_of_bitmap = {0x00, 0x01};
    std::vector<uint8_t> rows_then_end;
    for (int i = 0; i < 100; ++i) rows_then_end.insert(rows_then_end.end(), {0x00, 0x00});
    rows_then_end.insert(rows_then_end.end(), {0x00, 0x01});
    const std::vector<uint8_t> jpeg_30000 = {
        0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x75, 0x30, 0x75, 0x30, 0x01, 0x01, 0x11, 0x00,
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int width, height;
        StatusCode load;
    } cases[] = {
        {"24-bit header, no rows", Bmp(20000, 20000, 24, 0, {}), 20000, 20000, STATUS_READ_FAILED},
        {"8-bit rows cut short", Bmp(3000, 3000, 8, 0, std::vector<uint8_t>(5000, 7)), 3000, 3000,
         STATUS_READ_FAILED},
        {"RLE4 ending at once", Bmp(26000, 27000, 4, 2, end_of_bitmap), 26000, 27000,
         STATUS_LIMIT_EXCEEDED},
        {"RLE8 ending at once", Bmp(26000, 27000, 8, 1, end_of_bitmap), 26000, 27000,
         STATUS_LIMIT_EXCEEDED},
        {"a JPEG frame of 30000 x 30000 in 27 bytes", jpeg_30000, 30000, 30000,
         STATUS_LIMIT_EXCEEDED},
        // 20000 x 20000 rows of zeros take 1.1 MB of deflate data at its best.
        {"a PNG of 20000 x 20000 in 66 bytes",
         Png(20000, 20000, 2, 8, {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}), 20000,
         20000, STATUS_LIMIT_EXCEEDED},
        {"a fax page of 30000 x 30000 in 132 bytes", Fax(30000, 30000, {0, 0x10, 0x01, 0}), 30000,
         30000, STATUS_LIMIT_EXCEEDED},
        {"an IOCA page of 30000 x 30000 in 40 bytes", Ioca(30000, 30000, {0, 0x10, 0x01, 0}), 30000,
         30000, STATUS_LIMIT_EXCEEDED},
        {"a small RLE8 ending at once", Bmp(300, 200, 8, 1, end_of_bitmap), 300, 200, STATUS_OK},
        // 2 megapixels take 123 bytes: 100 ends of row and the end suffice.
        {"an RLE8 of 2 megapixels in 202 bytes", Bmp(2000, 1000, 8, 1, rows_then_end), 2000, 1000,
         STATUS_OK},
    };
    for (const Case &c : cases) {
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfoMemory(c.file.data(), &info, int(c.file.size())), STATUS_OK) << c.what;
        EXPECT_EQ(info.Width, c.width) << c.what;
        EXPECT_EQ(info.Height, c.height) << c.what;
        // With LOAD_ALLOCATE a failed load leaves the storage it made: none
        // may have been made.
        BitmapDesc desc{};
        int rows = 0;
        EXPECT_EQ(VELK_LoadMemory(c.file.data(), &desc, 0, -1, LOAD_ALLOCATE, Rows, &rows,
                                  int(c.file.size())),
                  c.load) << c.what;
        EXPECT_EQ((desc.Flags & ALLOCATED) != 0, c.load == STATUS_OK) << c.what;
        EXPECT_EQ(rows, c.load == STATUS_OK ? c.height : 0) << c.what;
        VELK_FreeBitmap(&desc);
    }

    // Limits an application raised without bound: what the file must hold
    // is still worked out without wrapping.
    LimitsRestored restore;
    velk_set_limits(INT64_MAX, INT64_MAX);
    const std::vector<uint8_t> widest =
        Png(0x7FFFFFFF, 0x7FFFFFFF, 2, 8, {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    BitmapDesc desc{};
    int rows = 0;
    EXPECT_EQ(VELK_LoadMemory(widest.data(), &desc, 0, -1, LOAD_ALLOCATE, Rows, &rows, int(widest.size())),
              STATUS_LIMIT_EXCEEDED);
    EXPECT_EQ(desc.Flags & ALLOCATED, 0u);
}

// The limits are settings: a small image over them is refused with their
// own code before anything is allocated, and is described all the same.
TEST(Limits, AnImageOverTheLimitsIsRefusedWithItsOwnCode) {
    LimitsRestored restore;
    const std::vector<uint8_t> file = Bmp(100, 100, 24, 0, std::vector<uint8_t>(30000, 9));
    BitmapDesc desc{};
    ASSERT_EQ(VELK_LoadBitmapMemory(file.data(), &desc, 0, ORDER_BGR, int(file.size())), STATUS_OK);
    VELK_FreeBitmap(&desc);

    velk_set_limits(9999, 0);
    ImageFileInfo info;
    EXPECT_EQ(VELK_FileInfoMemory(file.data(), &info, int(file.size())), STATUS_OK);
    EXPECT_EQ(VELK_LoadBitmapMemory(file.data(), &desc, 0, ORDER_BGR, int(file.size())),
              STATUS_LIMIT_EXCEEDED);
    EXPECT_EQ(desc.Flags & ALLOCATED, 0u);

    velk_set_limits(0, 20000);  // the rows fit, a bitmap of them does not
    int rows = 0;
    EXPECT_EQ(VELK_LoadMemory(file.data(), &desc, 0, ORDER_BGR, 0, Rows, &rows, int(file.size())),
              STATUS_OK) << "rows handed on one by one take no storage";
    EXPECT_EQ(rows, 100);
    EXPECT_EQ(VELK_LoadBitmapMemory(file.data(), &desc, 0, ORDER_BGR, int(file.size())),
              STATUS_LIMIT_EXCEEDED);
    EXPECT_EQ(desc.Flags & ALLOCATED, 0u);
}
