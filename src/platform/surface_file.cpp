// Device surfaces saved as files: a BMP at the surface's own depth, or a
// binary RGB pixmap (netpbm P6).
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/output_file.h"
#include "velk_platform.h"

namespace velk::platform {
namespace {

// Writes a context's surface to a file in one of two formats. velk_dc_save checks the arguments,
// opens an OutputFile and hands it to the BMP or the pixmap writer, and commits it only after the
// writer has reported success. Both writers send a header and then one row at a time; the BMP
// writer copies the stored pixel values with their color table, while the pixmap writer turns each
// pixel into three color bytes.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first, which makes the bytes little-endian whatever the host: 0x11223344 is stored as
// 44 33 22 11.
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A BMP file: file header, 40-byte info header, the colors of the values
// for depths up to 8, then the rows bottom first (the surface's own rows
// are already padded to four bytes).
bool SaveBmp(velk_dc *dc, OutputFile &file) {
    const Surface &s = SurfaceOf(dc);
    const int colors = s.depth <= 8 ? 1 << s.depth : 0;
    // Where the pixels begin: 14 + 40 + 4 * 256 = 1078 at depth 8, 62 at depth 1, and 54 without a
    // color table.
    const uint32_t offset = 14 + 40 + 4 * colors;
    const int64_t image = s.stride * s.height;
    // The size fields of the header have 32 bits, so a larger file cannot be described.
    if (image + offset > 0xFFFFFFFFll) return false;
    std::vector<uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    Put32(head, uint32_t(offset + image));
    Put32(head, 0);
    Put32(head, offset);
    Put32(head, 40);
    Put32(head, uint32_t(s.width));
    // A positive height tells readers that the rows run bottom first, which the loop below has to
    // match.
    Put32(head, uint32_t(s.height));
    Put16(head, 1);
    Put16(head, uint16_t(s.depth));
    Put32(head, 0);
    Put32(head, uint32_t(image));
    Put32(head, 3780);  // 96 dots per inch
    Put32(head, 3780);
    Put32(head, uint32_t(colors));
    Put32(head, 0);
    if (colors) {
        VELK_COLORREF table[256];
        ValueColors(dc->colors, s.depth, table);
        // A VELK_COLORREF has red in its low byte, while the table wants blue first. Red,
        // 0x0000FF, becomes 0xFF0000 and is stored as 00 00 FF 00.
        for (int i = 0; i < colors; ++i) Put32(head, ((table[i] & 0xFF) << 16) | (table[i] & 0xFF00) | ((table[i] >> 16) & 0xFF));
    }
    if (!file.Write(head.data(), head.size())) return false;
    std::vector<uint8_t> row(size_t(s.stride));
    for (int y = s.height - 1; y >= 0; --y) {
        std::memcpy(row.data(), s.pixels + y * s.stride, row.size());
        if (s.depth == 32)  // the unused byte is written as zero
            for (int x = 0; x < s.width; ++x) row[size_t(4 * x + 3)] = 0;
        if (!file.Write(row.data(), row.size())) return false;
    }
    return true;
}

bool SavePnm(velk_dc *dc, OutputFile &file) {
    const Surface &s = SurfaceOf(dc);
    char head[64];
    const int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", s.width, s.height);
    if (!file.Write(head, size_t(n))) return false;
    VELK_COLORREF table[256];
    if (s.depth <= 8) ValueColors(dc->colors, s.depth, table);
    std::vector<uint8_t> row(size_t(s.width) * 3);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t *src = s.pixels + y * s.stride;
        for (int x = 0; x < s.width; ++x) {
            const uint32_t v = GetValue(src, x, s.depth);
            // Up to depth 8 the value is an index into the table filled above; the table is
            // neither filled nor read for deeper pixels.
            const VELK_COLORREF c = s.depth <= 8 ? table[v] : UnpackDeep(v, s.depth);
            row[size_t(3 * x)] = uint8_t(c);
            row[size_t(3 * x + 1)] = uint8_t(c >> 8);
            row[size_t(3 * x + 2)] = uint8_t(c >> 16);
        }
        if (!file.Write(row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace
}  // namespace velk::platform

extern "C" int velk_dc_save(VELK_HDC dc, const char *path, int fileKind) {
    using namespace velk::platform;
    if (!dc || !path || (fileKind != VELK_SURFACE_BMP && fileKind != VELK_SURFACE_PNM)) return 0;
    try {
        OutputFile file;
        if (!file.Open(path)) return 0;
        const bool written = fileKind == VELK_SURFACE_BMP ? SaveBmp(dc, file) : SavePnm(dc, file);
        if (!written) return 0;
        return file.Commit() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
