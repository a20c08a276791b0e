// Device row conversion: deep rows widened to 24 bits, and rows reduced to
// a device's fixed palette with an ordered matrix or error diffusion.
#include "display/device_rows.h"

#include <algorithm>
#include <cstring>

#include "tables/fixed_tables.h"

namespace velk {
namespace {

// 16-bit words hold three 5-bit fields; in blue-first order bits 0-4 are
// blue, in red-first order they are red.
template <bool RedLow>
void Widen16(const uint8_t *src, int width, uint8_t *out) {
    for (int x = 0; x < width; ++x, out += 3) {
        // The word is read low byte first, and the masks drop bit 15. In blue-first order 0x7C00
        // gives low 0, mid 0 and high 31, so the output is 0, 0, 255.
        const int v = src[2 * x] | (src[2 * x + 1] << 8);
        const uint8_t low = uint8_t(Widen5(v & 31)), mid = uint8_t(Widen5((v >> 5) & 31)),
                      high = uint8_t(Widen5((v >> 10) & 31));
        out[0] = RedLow ? high : low;
        out[1] = mid;
        out[2] = RedLow ? low : high;
    }
}

template <int Bytes, bool Swap>
void Bytes24(const uint8_t *src, int width, uint8_t *out) {
    if constexpr (Bytes == 3 && !Swap) {
        std::memcpy(out, src, size_t(width) * 3);
    } else {
        for (int x = 0; x < width; ++x, src += Bytes, out += 3) {
            out[0] = Swap ? src[2] : src[0];
            out[1] = src[1];
            out[2] = Swap ? src[0] : src[2];
        }
    }
}

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

constexpr uint8_t kEight[8] = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr uint8_t kFour[4] = {0, 85, 170, 255};

// The fixed-palette rule of a device depth, with the color of the index
// chosen (what error diffusion measures against).
template <int Depth>
struct Quantize;
template <>
struct Quantize<1> {
    // The weights add up to 8 and 1024 is 8 * 128, so gray 127 gives 1020 and index 0, while gray
    // 128 gives 1028 and index 1.
    static int Index(int r, int g, int b) { return 5 * g + 2 * r + b + 4 >= 1024 ? 1 : 0; }
    static int Ordered(int t, int r, int g, int b) { return t < ((5 * g + 2 * r + b + 4) >> 3) ? 1 : 0; }
    static void Color(int i, int, int, int, int *out) { out[0] = out[1] = out[2] = i ? 255 : 0; }
};
template <>
struct Quantize<4> {
    static int Index(int r, int g, int b) {
        const int i = (b >= 128 ? 4 : 0) + (g >= 128 ? 2 : 0) + (r >= 128 ? 1 : 0);
        // Any lit channel moves the index to the upper half, so the results are 0 or 9 to 15: red
        // alone is 9 and white is 15.
        return i ? i + 8 : 0;
    }
    static int Ordered(int t, int r, int g, int b) {
        // One threshold serves all three channels, so a gray pixel gives either 0 or 15 and no
        // colored index.
        const int i = (t < b ? 4 : 0) + (t < g ? 2 : 0) + (t < r ? 1 : 0);
        return i ? i + 8 : 0;
    }
    static void Color(int, int r, int g, int b, int *out) {
        out[0] = r >= 128 ? 255 : 0;
        out[1] = g >= 128 ? 255 : 0;
        out[2] = b >= 128 ? 255 : 0;
    }
};
template <>
struct Quantize<8> {
    static int Index(int r, int g, int b) { return (r & 0xE0) | ((g >> 5) << 2) | (b >> 6); }
    static int Ordered(int t, int r, int g, int b) {
        // The offset runs from -16 at t = 0 to 15 at t = 255, about half a 32-wide red or green
        // step each way. Red 40 becomes 24 (level 0) or 55 (level 1).
        const int o = t / 8 - 16;
        return Index(Clamp(r + o), Clamp(g + o), Clamp(b + o));
    }
    static void Color(int, int r, int g, int b, int *out) {
        out[0] = kEight[r >> 5];
        out[1] = kEight[g >> 5];
        out[2] = kFour[b >> 6];
    }
};

template <int Depth>
inline void PutIndex(uint8_t *out, int x, int index) {
    if constexpr (Depth == 8) {
        out[x] = uint8_t(index);
    } else if constexpr (Depth == 4) {
        uint8_t &byte = out[x >> 1];
        // The left pixel of a pair takes the high nibble. The other nibble is kept, so a row of
        // odd width leaves its last half byte as it was.
        byte = (x & 1) ? uint8_t((byte & 0xF0) | index) : uint8_t((byte & 0x0F) | (index << 4));
    } else {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        out[x >> 3] = index ? uint8_t(out[x >> 3] | mask) : uint8_t(out[x >> 3] & ~mask);
    }
}

}  // namespace

DeepRowFn ChooseDeepRow(int bitsPerPixel, int order) {
    const bool rgb = order == ORDER_RGB;
    switch (bitsPerPixel) {
        case 16: return rgb ? Widen16<true> : Widen16<false>;
        case 24: return rgb ? Bytes24<3, true> : Bytes24<3, false>;
        case 32: return rgb ? Bytes24<4, true> : Bytes24<4, false>;
        // Other depths have no deep row function, so the caller must test for null.
        default: return nullptr;
    }
}

template <int Depth>
void DeviceRowConverter::Ordered(DeviceRowConverter &c, const uint8_t *rgb, int width, int matrixRow,
                                 int firstColumn, uint8_t *out) {
    const uint8_t *thresholds = c.matrix_[matrixRow & 7];
    for (int x = 0; x < width; ++x, rgb += 3)
        PutIndex<Depth>(out, x, Quantize<Depth>::Ordered(thresholds[(firstColumn + x) & 7], rgb[0], rgb[1], rgb[2]));
}

template <int Depth>
void DeviceRowConverter::Diffused(DeviceRowConverter &c, const uint8_t *rgb, int width, int, int,
                                  uint8_t *out) {
    // Column x's numerators sit at 3 * (x + 1): one spare column each side
    // takes the contributions that fall off the row.
    int32_t *here = c.current_, *below = c.next_;
    // This row only adds to the numerators below, and the buffer still holds those of an earlier
    // row, so it must be cleared first.
    std::fill(below, below + 3 * (width + 2), 0);
    for (int x = 0; x < width; ++x, rgb += 3) {
        int32_t *e = here + 3 * (x + 1);
        // The numerators are sixteenths. Clamping comes before the error is measured, so what
        // exceeds 0 to 255 is dropped and not passed on.
        const int r = Clamp(rgb[0] + e[0] / 16), g = Clamp(rgb[1] + e[1] / 16), b = Clamp(rgb[2] + e[2] / 16);
        const int index = Quantize<Depth>::Index(r, g, b);
        PutIndex<Depth>(out, x, index);
        int chosen[3];
        Quantize<Depth>::Color(index, r, g, b, chosen);
        const int error[3] = {r - chosen[0], g - chosen[1], b - chosen[2]};
        int32_t *under = below + 3 * (x + 1);
        for (int k = 0; k < 3; ++k) {
            e[3 + k] += 7 * error[k];
            under[k - 3] += 3 * error[k];
            under[k] += 5 * error[k];
            under[k + 3] += error[k];
        }
    }
    // The row below becomes the current one, so with diffusion the calls to Convert must follow
    // the order of the rows.
    std::swap(c.current_, c.next_);
}

bool DeviceRowConverter::Start(const BitmapDesc *desc, int deviceDepth, uint32_t mode, int width) {
    ReaderFor(desc, &reader_);
    const bool ordered = mode & DISPLAY_ORDERED_DITHER;
    matrix_ = deviceDepth == 1 && (mode & DISPLAY_CLUSTERED_1BIT) ? ClusteredMatrix : OrderedMatrix;
    try {
        rgb_.assign((size_t(width) + 8) * 3, 0);
        if (!ordered) {
            // One block holds both rows: a width of 10 needs 72 entries, and next_ starts at entry
            // 36.
            errors_.assign(size_t(width + 2) * 6, 0);
            current_ = errors_.data();
            next_ = current_ + 3 * (width + 2);
        }
    } catch (...) {
        return false;
    }
    switch (deviceDepth) {
        case 1: convert_ = ordered ? Ordered<1> : Diffused<1>; break;
        case 4: convert_ = ordered ? Ordered<4> : Diffused<4>; break;
        // Every depth other than 1 and 4 is treated as 8.
        default: convert_ = ordered ? Ordered<8> : Diffused<8>; break;
    }
    return true;
}

void DeviceRowConverter::Convert(const uint8_t *src, int offset, int width, int matrixRow,
                                 int firstColumn, uint8_t *out) {
    // Unpacking starts at pixel 0, because at low depths the first wanted pixel can lie inside a
    // byte. The width given to Start must therefore cover offset + width.
    UnpackRow(reader_, src, offset + width, rgb_.data());
    convert_(*this, rgb_.data() + 3 * offset, width, matrixRow, firstColumn, out);
}

}  // namespace velk
