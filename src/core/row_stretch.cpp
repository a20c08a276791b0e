// Nearest-neighbour row stretching and in-place pixel-width conversion.
#include "core/row_stretch.h"

#include <cstring>

namespace velk {
namespace {

// Pixel movers, one per depth class; the inner loops are instantiated per
// mover so that the depth is chosen once per row, never per pixel.
template <int Bytes>
struct WholePixels {
    // Both positions count pixels, not bytes.
    static void Copy(const uint8_t *src, int si, uint8_t *dst, int di) {
        std::memcpy(dst + di * Bytes, src + si * Bytes, Bytes);
    }
};

struct Nibbles {  // high nibble first
    static void Copy(const uint8_t *src, int si, uint8_t *dst, int di) {
        // The source nibble is taken before the target byte changes, since in place both may lie
        // in the same byte. The other nibble of the target byte is kept.
        const uint8_t value = (si & 1) ? src[si >> 1] & 0x0F : src[si >> 1] >> 4;
        uint8_t &byte = dst[di >> 1];
        byte = (di & 1) ? uint8_t((byte & 0xF0) | value) : uint8_t((byte & 0x0F) | (value << 4));
    }
};

struct Bits {  // most significant bit first; set or clear, so it works in place
    static void Copy(const uint8_t *src, int si, uint8_t *dst, int di) {
        const uint8_t mask = uint8_t(0x80 >> (di & 7));
        // Clearing is as necessary as setting: in place, the target bit still holds an old pixel.
        if (src[si >> 3] & (0x80 >> (si & 7)))
            dst[di >> 3] |= mask;
        else
            dst[di >> 3] &= uint8_t(~mask);
    }
};

// Target x from source first + floor(x * W / w), left to right. Safe in
// place when shrinking: the source index never falls behind x.
template <class Mover>
void StretchForward(const uint8_t *src, uint8_t *dst, int first, int whole, int remainder,
                    int denominator, int count) {
    // For 5 pixels to 3, whole is 1, remainder 2 and denominator 3. The source index runs 0, 1, 3,
    // which is floor(x * 5 / 3). One subtraction per pixel suffices as long as remainder is below
    // denominator.
    int si = first, accumulator = 0;
    for (int x = 0; x < count; ++x) {
        Mover::Copy(src, si, dst, x);
        si += whole;
        accumulator += remainder;
        if (accumulator >= denominator) {
            accumulator -= denominator;
            ++si;
        }
    }
}

// The same mapping right to left, for enlarging in place (W < w): the
// source index never runs ahead of x.
template <class Mover>
void StretchBackward(uint8_t *row, int sourceWidth, int targetWidth) {
    // The mapping starts at its last pixel, with the product taken in 64 bits so that wide rows do
    // not overflow. For 3 pixels to 5, last is 12, so si starts at 2 with rest 2, and the sources
    // from right to left are 2, 1, 1, 0, 0.
    const int64_t last = int64_t{targetWidth - 1} * sourceWidth;
    int si = static_cast<int>(last / targetWidth);
    int rest = static_cast<int>(last % targetWidth);
    for (int x = targetWidth - 1; x >= 0; --x) {
        Mover::Copy(row, si, row, x);
        rest -= sourceWidth;
        // One borrow is enough because sourceWidth is smaller than targetWidth here.
        if (rest < 0) {
            rest += targetWidth;
            --si;
        }
    }
}

template <class Mover>
void StretchInPlace(uint8_t *row, int sourceWidth, int targetWidth) {
    // The direction decides whether the row survives: enlarging from the left would overwrite
    // source pixels before they were read, and so would shrinking from the right.
    if (targetWidth > sourceWidth)
        StretchBackward<Mover>(row, sourceWidth, targetWidth);
    else
        StretchForward<Mover>(row, row, 0, sourceWidth / targetWidth, sourceWidth % targetWidth,
                              targetWidth, targetWidth);
}

// ---- Pixel widths ---------------------------------------------------------

uint16_t Word(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
void PutWord(uint8_t *p, unsigned value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
// Fills the low three bits with ones, so 31 becomes 255 and 1 becomes 15, while 0 is kept apart so
// that black stays black.
uint8_t Widen5(unsigned field) { return field ? uint8_t(field * 8 + 7) : 0; }
// The first byte of the pixel lands in the low five bits and the third in bits 10 to 14;
// WordToChannels unpacks in the same order.
unsigned Pack555(const uint8_t *p) { return (p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10); }

// Widening conversions walk from the last pixel back, narrowing ones from
// the first forward, so that no pixel is overwritten before it is read.
void GrayToWord(uint8_t *row, int n) {
    // Multiplying by 0x421 (bits 0, 5 and 10) copies the five-bit gray into all three fields: gray
    // 200 becomes 25 in each.
    for (int i = n - 1; i >= 0; --i) PutWord(row + 2 * i, (row[i] >> 3) * 0x421u);
}
template <int To>
void GrayToChannels(uint8_t *row, int n) {
    for (int i = n - 1; i >= 0; --i) {
        // Read before anything is written, because for pixel 0 the target begins on the same byte.
        const uint8_t g = row[i];
        uint8_t *p = row + To * i;
        p[0] = p[1] = p[2] = g;
        if (To == 4) p[3] = 0;
    }
}
void WordToGray(uint8_t *row, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned w = Word(row + 2 * i);
        // Adding 2 before dividing by 3 rounds the mean up. Multiplying by 8 leaves the low bits
        // zero, so a white word (31, 31, 31) becomes 248, not 255.
        row[i] = uint8_t(((w & 31) + ((w >> 5) & 31) + ((w >> 10) & 31) + 2) / 3 * 8);
    }
}
template <int To>
void WordToChannels(uint8_t *row, int n) {
    for (int i = n - 1; i >= 0; --i) {
        // The whole word is loaded first, since at pixel 0 the channel bytes overwrite it.
        const unsigned w = Word(row + 2 * i);
        uint8_t *p = row + To * i;
        p[0] = Widen5(w & 31);
        p[1] = Widen5((w >> 5) & 31);
        p[2] = Widen5((w >> 10) & 31);
        if (To == 4) p[3] = 0;
    }
}
template <int From>
void ChannelsToGray(uint8_t *row, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = row + From * i;
        // The mean is rounded up: 10, 10, 11 gives 33 / 3 = 11.
        row[i] = uint8_t((p[0] + p[1] + p[2] + 2) / 3);
    }
}
template <int From>
void ChannelsToWord(uint8_t *row, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = row + From * i;
        unsigned w = Pack555(p);
        // The top bit of a fourth byte survives as bit 15 of the word; three-byte pixels leave
        // that bit clear.
        if (From == 4 && (p[3] & 0x80)) w |= 0x8000;
        PutWord(row + 2 * i, w);
    }
}
void ThreeToFour(uint8_t *row, int n) {
    for (int i = n - 1; i >= 0; --i) {
        uint8_t *p = row + 4 * i;
        const uint8_t *s = row + 3 * i;
        // All three bytes are saved first because source and target overlap near the row's start:
        // for pixel 1 the source is bytes 3 to 5, and writing byte 4 would destroy its second
        // channel.
        const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
        p[3] = 0;
    }
}
void FourToThree(uint8_t *row, int n) {
    // The ranges overlap for the first pixels (pixel 1 moves from bytes 4..6 to 3..5), so memmove
    // is required rather than memcpy.
    for (int i = 0; i < n; ++i) std::memmove(row + 3 * i, row + 4 * i, 3);
}
void Unchanged(uint8_t *, int) {}

using WidthConverter = void (*)(uint8_t *, int);
// [from - 1][to - 1]
constexpr WidthConverter kWidthConverters[4][4] = {
    {Unchanged, GrayToWord, GrayToChannels<3>, GrayToChannels<4>},
    {WordToGray, Unchanged, WordToChannels<3>, WordToChannels<4>},
    {ChannelsToGray<3>, ChannelsToWord<3>, Unchanged, ThreeToFour},
    {ChannelsToGray<4>, ChannelsToWord<4>, FourToThree, Unchanged},
};

}  // namespace

// The caller supplies the division already done, and remainder must be less than denominator for
// the stepping to hold. An unsupported depth or a width below 1 leaves the target row untouched.
void RowStretch(int bitsPerPixel, int targetBytesPerLine, int firstSourceColumn, int wholeStep,
                int remainder, const uint8_t *sourceRow, uint8_t *targetRow, int targetWidth,
                int denominator) {
    if (targetWidth <= 0 || denominator <= 0) return;
    switch (bitsPerPixel) {
        case 1:
            // This also zeroes the unused bits and padding after the last pixel; the other depths
            // leave whatever follows their last pixel as it was.
            std::memset(targetRow, 0, static_cast<size_t>(targetBytesPerLine));
            return StretchForward<Bits>(sourceRow, targetRow, firstSourceColumn, wholeStep,
                                        remainder, denominator, targetWidth);
        case 4:
            return StretchForward<Nibbles>(sourceRow, targetRow, firstSourceColumn, wholeStep,
                                           remainder, denominator, targetWidth);
        case 8:
            return StretchForward<WholePixels<1>>(sourceRow, targetRow, firstSourceColumn,
                                                  wholeStep, remainder, denominator, targetWidth);
        case 16:
            return StretchForward<WholePixels<2>>(sourceRow, targetRow, firstSourceColumn,
                                                  wholeStep, remainder, denominator, targetWidth);
        case 24:
            return StretchForward<WholePixels<3>>(sourceRow, targetRow, firstSourceColumn,
                                                  wholeStep, remainder, denominator, targetWidth);
        case 32:
            return StretchForward<WholePixels<4>>(sourceRow, targetRow, firstSourceColumn,
                                                  wholeStep, remainder, denominator, targetWidth);
        default: return;
    }
}

// Equal widths need no work, and an unsupported depth leaves the row as it is. Bytes beyond the
// new last pixel are not cleared when shrinking.
void StretchRowInPlace(uint8_t *row, int bitsPerPixel, int sourceWidth, int targetWidth) {
    if (sourceWidth <= 0 || targetWidth <= 0 || sourceWidth == targetWidth) return;
    switch (bitsPerPixel) {
        case 1: return StretchInPlace<Bits>(row, sourceWidth, targetWidth);
        case 4: return StretchInPlace<Nibbles>(row, sourceWidth, targetWidth);
        case 8: return StretchInPlace<WholePixels<1>>(row, sourceWidth, targetWidth);
        case 16: return StretchInPlace<WholePixels<2>>(row, sourceWidth, targetWidth);
        case 24: return StretchInPlace<WholePixels<3>>(row, sourceWidth, targetWidth);
        case 32: return StretchInPlace<WholePixels<4>>(row, sourceWidth, targetWidth);
        default: return;
    }
}

int ConvertPixelWidth(uint8_t *row, int pixelCount, int fromBytes, int toBytes) {
    // The range check also guards the table lookup, whose indexes are the widths minus one.
    if (fromBytes < 1 || fromBytes > 4 || toBytes < 1 || toBytes > 4 || pixelCount < 0)
        return STATUS_BAD_PARAMETER;
    // A null row converts nothing but still answers the size: 10 pixels to 3 bytes each give 30.
    // No row padding is included.
    if (row) kWidthConverters[fromBytes - 1][toBytes - 1](row, pixelCount);
    return pixelCount * toBytes;
}

}  // namespace velk
