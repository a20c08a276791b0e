// Helpers of the raster format tests: pictures as RGB samples top row
// first, loaded through the library or decoded by an independent tool, and
// compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"

namespace raster_test {

using velk_test::PnmImage;

inline const char kPython[] = "/usr/bin/python3";
inline const char kMagick[] = "/usr/bin/convert";

inline bool HavePillow() {
    return velk_test::HaveProgram(kPython) &&
           velk_test::RunCommand(std::string(kPython) + " -c 'import PIL' 2>/dev/null") == 0;
}
#define REQUIRE_PILLOW()                                                           \
    do {                                                                           \
        if (!raster_test::HavePillow()) GTEST_SKIP() << "Pillow is not installed"; \
    } while (0)

// The picture of a bitmap as RGB samples, top row first.
inline PnmImage PictureOf(BitmapDesc *desc) {
    PnmImage out;
    out.width = desc->Width, out.height = desc->Height, out.channels = 3;
    out.samples.resize(size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const VELK_COLORREF c = pipeline_test::PictureColor(desc, x, y);
            uint8_t *p = &out.samples[(size_t(y) * out.width + x) * 3];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return out;
}

// Loads a file whole at its own depth and answers its picture.
inline StatusCode LoadPicture(const std::string &path, PnmImage *out) {
    velk_test::Bitmap image;
    const StatusCode status = VELK_LoadBitmap(path.c_str(), image.get(), 0, -1);
    if (status == STATUS_OK) *out = PictureOf(image.get());
    return status;
}

// The pattern of pipeline_test at a depth, as the picture it should show.
inline PnmImage PatternPicture(int width, int height, int depth) {
    PnmImage out;
    out.width = width, out.height = height, out.channels = 3;
    out.samples.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const VELK_COLORREF c = pipeline_test::PatternColor(x, y, depth);
            uint8_t *p = &out.samples[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return out;
}

// The largest channel difference (gray images count as three equal
// channels), or 999 when the sizes differ.
inline int Difference(const PnmImage &a, const PnmImage &b) {
    if (a.width != b.width || a.height != b.height) return 999;
    int worst = 0;
    const size_t pixels = size_t(a.width) * a.height;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const int va = a.samples[i * a.channels + (a.channels == 3 ? c : 0)];
            const int vb = b.samples[i * b.channels + (b.channels == 3 ? c : 0)];
            worst = std::max(worst, std::abs(va - vb));
        }
    return worst;
}

// Runs a shell command whose result is a netpbm file at `out` and reads it.
inline bool Decode(const std::string &command, const std::string &out, PnmImage *image) {
    return velk_test::RunCommand(command + " 2>/dev/null") == 0 && velk_test::ReadPnm(out, image);
}

// A 1-bit PBM file of a picture (samples below 128 are black).
inline bool WritePbm(const std::string &path, const PnmImage &image) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P4\n%d %d\n", image.width, image.height);
    const size_t row_bytes = (size_t(image.width) + 7) / 8;
    std::vector<uint8_t> row(row_bytes);
    for (int y = 0; y < image.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < image.width; ++x)
            if (image.samples[(size_t(y) * image.width + x) * image.channels] < 128)
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        std::fwrite(row.data(), 1, row_bytes, f);
    }
    return std::fclose(f) == 0;
}

// The bytes of a little- or big-endian number appended to a file image.
inline void Put16LE(std::vector<uint8_t> &b, unsigned v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
inline void Put16BE(std::vector<uint8_t> &b, unsigned v) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
}
inline void Put32BE(std::vector<uint8_t> &b, uint32_t v) {
    Put16BE(b, v >> 16), Put16BE(b, v & 0xFFFF);
}
inline void Append(std::vector<uint8_t> &b, std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
}

// Rows delivered to a LineCallback, each cut to `bytes` bytes.
struct RowLog {
    std::vector<std::vector<uint8_t>> rows;
    size_t bytes = 0;
    static int Take(BitmapDesc *desc, uint8_t *rows, int count, void *self) {
        auto *log = static_cast<RowLog *>(self);
        for (int i = 0; i < count; ++i)
            log->rows.emplace_back(rows + size_t(i) * desc->BytesPerLine,
                                   rows + size_t(i) * desc->BytesPerLine + log->bytes);
        return 1;
    }
};

}  // namespace raster_test
