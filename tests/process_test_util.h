// Bitmaps for the processing and transform tests: made from colors or raw
// stored rows, read back as colors in picture order, and handed to Pillow
// and numpy (through /usr/bin/python3) for cross-checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

namespace process_test {

using Colors = std::vector<VELK_COLORREF>;  // picture order, top row first

inline VELK_COLORREF Rgb(int r, int g, int b) {
    return VELK_COLORREF(r) | (VELK_COLORREF(g) << 8) | (VELK_COLORREF(b) << 16);
}

// A bitmap whose picture pixel (x, y) has color(x, y).
inline void Make(BitmapDesc *desc, int width, int height, int depth, int order, int view,
                 const std::function<VELK_COLORREF(int, int)> &color,
                 const VELK_RGBQUAD *palette = nullptr) {
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, depth, order, palette, view),
              STATUS_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int stored = view == BOTTOM_LEFT ? height - 1 - y : y;
            ASSERT_EQ(VELK_PutPixelColor(desc, stored, x, color(x, y)), STATUS_OK);
        }
}

inline Colors Read(BitmapDesc *desc) {
    Colors out;
    for (int y = 0; y < desc->Height; ++y) {
        const int stored = desc->ViewPerspective == BOTTOM_LEFT ? desc->Height - 1 - y : y;
        for (int x = 0; x < desc->Width; ++x) out.push_back(VELK_GetPixelColor(desc, stored, x));
    }
    return out;
}

// Stored rows, BytesPerLine bytes each, row 0 first.
inline std::vector<uint8_t> Raw(BitmapDesc *desc) {
    std::vector<uint8_t> bytes(size_t(desc->BytesPerLine) * desc->Height);
    VELK_AccessBitmap(desc);
    for (int y = 0; y < desc->Height; ++y)
        VELK_GetBitmapRow(desc, bytes.data() + size_t(y) * desc->BytesPerLine, y, desc->BytesPerLine);
    VELK_ReleaseBitmap(desc);
    return bytes;
}

inline void PutRaw(BitmapDesc *desc, const std::vector<uint8_t> &bytes) {
    VELK_AccessBitmap(desc);
    for (int y = 0; y < desc->Height; ++y)
        VELK_PutBitmapRow(desc, bytes.data() + size_t(y) * desc->BytesPerLine, y, desc->BytesPerLine);
    VELK_ReleaseBitmap(desc);
}

// A 24-bit picture with every level in every channel and mixed colors.
inline VELK_COLORREF Mixed(int x, int y) {
    return Rgb((x * 37 + y * 11) & 255, (x * 5 + y * 73) & 255, (x * 101 + y * 3 + 7) & 255);
}

// Writes the picture as a binary PPM (RGB, top row first).
inline bool WritePpm(BitmapDesc *desc, const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", desc->Width, desc->Height);
    for (VELK_COLORREF c : Read(desc)) {
        const unsigned char rgb[3] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0;
}

// Pillow and numpy live beside the system interpreter only.
inline bool HavePillow() {
    return velk_test::RunCommand("/usr/bin/python3 -c 'import PIL, numpy' >/dev/null 2>&1") == 0;
}
#define REQUIRE_PILLOW()                                                              \
    do {                                                                              \
        if (!process_test::HavePillow()) GTEST_SKIP() << "Pillow and numpy not installed"; \
    } while (0)

// Runs a Python program (with Image, ImageOps, ImageFilter and numpy as np
// imported); answers its exit status.
inline int RunPython(const std::string &program) {
    const std::string command =
        "/usr/bin/python3 - <<'PYEOF'\nimport sys\nimport numpy as np\n"
        "from PIL import Image, ImageOps, ImageFilter\n" + program + "\nPYEOF\n";
    return velk_test::RunCommand(command);
}

}  // namespace process_test
