// Integer hue-saturation-value and hue-lightness-saturation conversions of
// 8-bit colors. Hue runs over a 256-step circle: 0 red, about 85 green,
// about 171 blue. Every division truncates toward zero.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velk::process {

struct Hsv {
    int h, s, v;
};

// The hue is the position between the two largest components, measured in
// 1/30720 of a third of the circle and brought to 256 steps with rounding;
// a hue that rounds to 256 is 0 again.
inline Hsv ToHsv(int r, int g, int b) {
    const int mn = std::min({r, g, b}), mx = std::max({r, g, b});
    if (mn == mx) return {0, 0, mx};
    int a;
    if (b == mn)
        a = (g - mn) * 30720 / (g + r - 2 * mn);
    else if (r == mn)
        a = (b - mn) * 30720 / (b + g - 2 * mn) + 30720;
    else
        a = (r - mn) * 30720 / (r + b - 2 * mn) + 61440;
    return {((a + 180) / 360) & 0xFF, (mx - mn) * 255 / mx, mx};
}

struct Rgb8 {
    int r, g, b;
};

// The inverse of ToHsv on whole degrees: lo is the smallest component, V
// the largest and the third lies between them as the hue says.
inline Rgb8 FromHsv(int h, int s, int v) {
    if (s == 0) return {v, v, v};
    const int a = h * 360 / 256;
    const int lo = (255 - s) * v / 255, span = v - lo;
    if (a <= 60) return {v, lo + a * span / (120 - a), lo};
    if (a <= 120) return {lo + span * (120 - a) / a, v, lo};
    if (a <= 180) return {lo, v, lo + (a - 120) * span / (240 - a)};
    if (a <= 240) return {lo, lo + span * (240 - a) / (a - 120), v};
    if (a <= 300) return {lo + span * (a - 240) / (360 - a), lo, v};
    return {v, lo, lo + span * (360 - a) / (a - 240)};
}

struct Hls {
    int h, l, s;
};

inline Hls ToHls(int r, int g, int b) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int l = (mx + mn) / 2;
    if (mx == mn) return {0, l, 0};
    const int d = mx - mn;
    const int s = l <= 127 ? d * 255 / (mx + mn) : d * 255 / (510 - mx - mn);
    int h;
    if (r == mx)
        h = (g - b) * 255 / (6 * d);
    else if (g == mx)
        h = (b - r) * 255 / (6 * d) + 85;
    else
        h = (r - g) * 255 / (6 * d) + 170;
    if (h < 0) h += 255;
    return {h, l, s};
}

// Each channel follows the hue's distance from it around the circle; the
// ramps can overshoot the lightness range by a step, so the results are
// limited to 0..255 rather than left to wrap.
inline Rgb8 FromHls(int h, int l, int s) {
    if (s == 0) return {l, l, l};
    const int m2 = l <= 127 ? l * (s + 255) / 255 : l + s - l * s / 255;
    const int m1 = 2 * l - m2;
    auto value = [&](int hue) {
        if (hue > 255) hue -= 255;
        if (hue < 0) hue += 255;
        int v;
        if (hue < 42)
            v = m1 + (m2 - m1) * hue * 6 / 255;
        else if (hue < 127)
            v = m2;
        else if (hue < 170)
            v = m1 + (m2 - m1) * (170 - hue) * 6 / 255;
        else
            v = m1;
        return std::clamp(v, 0, 255);
    };
    return {value(h + 85), value(h), value(h - 85)};
}

}  // namespace velk::process
