// Helpers of the format tests (GIF, PCX, Targa, PICT): pictures with a
// known number of colors, bitmaps made of them, loading any file back as
// RGB, and running the independent tools with IN and OUT file names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

namespace format_test {

using velk_test::Bitmap;
using velk_test::PnmImage;

inline const char kPython[] = "/usr/bin/python3";
inline const char kMagick[] = "/usr/bin/convert";
inline const char kGraphicsMagick[] = "/usr/bin/gm";

inline bool HavePillow() {
    static const int have = velk_test::HaveProgram(kPython) &&
                            velk_test::RunCommand(std::string(kPython) +
                                                  " -c 'import PIL' 2>/dev/null") == 0;
    return have;
}
#define REQUIRE_PILLOW() \
    do { if (!format_test::HavePillow()) GTEST_SKIP() << "Pillow is not installed"; } while (0)

// A Pillow one-liner on IN and OUT: Image.open('IN')<expression>.
inline std::string Pillow(const std::string &statement) {
    return std::string(kPython) + " -c \"from PIL import Image; " + statement + "\"";
}

// Replaces every IN and OUT in a command.
inline std::string WithFiles(const std::string &command, const std::string &in, const std::string &out) {
    // One pass over the command: a path put in is never searched again (a
    // temporary directory's name may itself hold "IN" or "OUT").
    std::string result;
    for (size_t at = 0; at < command.size();) {
        if (command.compare(at, 2, "IN") == 0) {
            result += in;
            at += 2;
        } else if (command.compare(at, 3, "OUT") == 0) {
            result += out;
            at += 3;
        } else {
            result += command[at++];
        }
    }
    return result;
}

// A picture of `colors` distinct colors (2: black and white; otherwise
// colors spread over the RGB cube, gray levels with gray set), laid out so
// that neighbours differ and runs of equal pixels occur.
inline PnmImage Picture(int width, int height, int colors, bool gray = false) {
    PnmImage p{width, height, 3, {}};
    auto color = [&](int i) -> std::array<uint8_t, 3> {
        if (colors == 2) return i ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 0};
        if (gray) {
            const uint8_t v = uint8_t(i * 255 / (colors - 1));
            return {v, v, v};
        }
        return {uint8_t((i * 37) & 0xFF), uint8_t((i * 91 + 40) & 0xFF), uint8_t(i * 255 / (colors - 1))};
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Runs along the row, broken by a pattern that changes per row.
            const int i = ((x / 3) * 7 + y * 5 + ((x * y) % 11 == 0 ? 3 : 0)) % colors;
            const auto c = color(i);
            p.samples.insert(p.samples.end(), c.begin(), c.end());
        }
    return p;
}

// A picture with smooth changes in all three channels (24-bit formats).
inline PnmImage Gradient(int width, int height) {
    PnmImage p{width, height, 3, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.samples.insert(p.samples.end(), {uint8_t(x * 7), uint8_t(y * 11), uint8_t((x + y) * 3)});
    return p;
}

// A bitmap holding a picture: at 16, 24 or 32 bits directly (BGR), else
// as indices into a palette of the picture's own colors (in the order they
// first appear). The picture must have at most 2^depth colors.
inline void PictureBitmap(BitmapDesc *desc, const PnmImage &p, int depth,
                          int view = BOTTOM_LEFT) {
    std::map<uint32_t, int> index;
    VELK_RGBQUAD palette[256] = {};
    if (depth <= 8) {
        for (size_t i = 0; i < p.samples.size(); i += 3) {
            const uint32_t key = p.samples[i] | p.samples[i + 1] << 8 | p.samples[i + 2] << 16;
            if (index.count(key)) continue;
            ASSERT_LT(int(index.size()), 1 << depth) << "too many colors for the depth";
            palette[index.size()] = {p.samples[i + 2], p.samples[i + 1], p.samples[i], 0};
            const int at = int(index.size());
            index[key] = at;
        }
    }
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, p.width, p.height, depth, ORDER_BGR,
                                depth <= 8 ? palette : nullptr, view),
              STATUS_OK);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t *s = &p.samples[(size_t(y) * p.width + x) * 3];
            const uint32_t key = s[0] | s[1] << 8 | s[2] << 16;
            const int row = view == TOP_LEFT ? y : p.height - 1 - y;
            const VELK_COLORREF c = depth <= 8 ? 0x1000000u | uint32_t(index[key]) : key;
            ASSERT_EQ(VELK_PutPixelColor(desc, row, x, c), STATUS_OK);
        }
}

// Loads a file at 24 bits and answers its picture, top row first, as RGB.
inline StatusCode LoadRgb(const std::string &path, PnmImage *out, int *fileDepth = nullptr) {
    Bitmap image;
    StatusCode status = VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_RGB);
    if (status != STATUS_OK) return status;
    if (fileDepth) {
        ImageFileInfo info;
        VELK_FileInfo(path.c_str(), &info);
        *fileDepth = info.BitsPerPixel;
    }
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

inline PnmImage ToRgb(const PnmImage &image) {
    if (image.channels == 3) return image;
    PnmImage rgb = image;
    rgb.channels = 3;
    rgb.samples.clear();
    for (uint8_t v : image.samples) rgb.samples.insert(rgb.samples.end(), {v, v, v});
    return rgb;
}

// The largest channel difference, or 999 when the sizes differ.
inline int Difference(const PnmImage &a, const PnmImage &b) {
    const PnmImage x = ToRgb(a), y = ToRgb(b);
    if (x.width != y.width || x.height != y.height || x.samples.size() != y.samples.size())
        return 999;
    int worst = 0;
    for (size_t i = 0; i < x.samples.size(); ++i)
        worst = std::max(worst, std::abs(int(x.samples[i]) - int(y.samples[i])));
    return worst;
}

// Runs a reader command that writes a PNM at OUT and reads it back.
inline bool ReadWithTool(const std::string &command, const std::string &in, const std::string &ppm,
                         PnmImage *out) {
    std::remove(ppm.c_str());
    if (velk_test::RunCommand("{ " + WithFiles(command, in, ppm) + "; } 2>/dev/null") != 0) return false;
    return velk_test::ReadPnm(ppm, out);
}

// Every row a reader delivers, in delivery order, with the row index the
// file order gives (for checking interlaced and bottom-up deliveries).
struct Delivered {
    std::vector<std::vector<uint8_t>> rows;
    static int Take(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
        auto *d = static_cast<Delivered *>(user);
        for (int i = 0; i < count; ++i)
            d->rows.emplace_back(rows + size_t(i) * desc->BytesPerLine,
                                 rows + size_t(i + 1) * desc->BytesPerLine);
        return 1;
    }
};

}  // namespace format_test
