// Pieces the geometric transforms share: the fixed-point sine table, pixels
// moved by depth, the fill pixel, row mirroring and the quarter turn.
#pragma once

#include <cstdint>
#include <cstring>

#include "process/process.h"

namespace velk::process {

// sin and cos of a hundredths-of-a-degree angle in 0..35999, times 16384,
// from one table of the first quadrant (rounded to the nearest integer).
int Sine(int angle);
int Cosine(int angle);
// An angle brought into 0..35999.
inline int NormalizeAngle(int64_t angle) {
    int64_t m = angle % 36000;
    return int(m < 0 ? m + 36000 : m);
}

// One pixel of `Bits` bits per pixel: read from and written to packed rows
// (1- and 4-bit pixels most significant first).
template <int Bits>
struct Pixel {
    static void Copy(const uint8_t *src, int64_t sx, uint8_t *dst, int64_t dx) {
        if constexpr (Bits == 1) {
            const int bit = (src[sx >> 3] >> (7 - (sx & 7))) & 1;
            const uint8_t mask = uint8_t(0x80 >> (dx & 7));
            dst[dx >> 3] = uint8_t(bit ? dst[dx >> 3] | mask : dst[dx >> 3] & ~mask);
        } else if constexpr (Bits == 4) {
            const int v = (sx & 1) ? src[sx >> 1] & 15 : src[sx >> 1] >> 4;
            uint8_t &b = dst[dx >> 1];
            b = (dx & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
        } else {
            std::memcpy(dst + dx * (Bits / 8), src + sx * (Bits / 8), Bits / 8);
        }
    }
};

// Calls f with the depth as a compile-time constant.
template <class F>
decltype(auto) WithDepth(int depth, F &&f) {
    switch (depth) {
        case 1: return f(std::integral_constant<int, 1>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 8: return f(std::integral_constant<int, 8>{});
        case 16: return f(std::integral_constant<int, 16>{});
        case 24: return f(std::integral_constant<int, 24>{});
        default: return f(std::integral_constant<int, 32>{});
    }
}

// A row of `width` pixels of `color` in desc's depth and order, as a fill
// of the whole bitmap would store it: palette images take the nearest
// color in force.
void FillRow(const BitmapDesc *desc, VELK_COLORREF color, uint8_t *row, int width);

// Mirrors the first `width` pixels of a row left to right in place; the
// padding bits of the last 1- or 4-bit byte stay clear.
void ReverseRow(uint8_t *row, int width, int depth);

// Builds into `out` (a new descriptor sharing src's palettes, allocated
// here) src turned by a quarter: clockwise as the picture is seen when
// `clockwise` is set. Progress runs from `from` to `to` over the output
// rows.
StatusCode QuarterTurn(BitmapDesc *src, BitmapDesc *out, bool clockwise, int from, int to);

}  // namespace velk::process
