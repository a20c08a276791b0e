// The inverse DCT of the decoder: dequantization, the transform and the
// level shift, with results clamped to 0..255; and the reduced-size
// transforms that give 4 x 4, 2 x 2 or 1 x 1 samples of a block.
#pragma once

#include <cstdint>

namespace velk {

// coefficients: 64 quantized values in natural (row-major) order; quant: the
// 64 divisors in natural order. Writes 8 rows of 8 samples, `stride` bytes
// apart.
using IdctFunction = void (*)(const int16_t *coefficients, const uint16_t *quant, uint8_t *out,
                              int stride);

// The fastest transform of one block this processor runs, chosen once.
// Every variant gives the same samples (the accurate integer transform of
// T.81 A.3.3 in 13-bit fixed point, as the reference decoders compute it).
IdctFunction ChooseIdct();

// The portable form, for comparison in tests.
void IdctPortable(const int16_t *coefficients, const uint16_t *quant, uint8_t *out, int stride);

// A block whose only nonzero coefficient is the DC term: a flat block. The
// dequantized term wraps to 16 bits as in the full transform, which then
// gives the same samples.
inline void IdctDcOnly(int dc, uint16_t quant0, uint8_t *out, int stride) {
    int v = ((int16_t(uint16_t(dc * int(quant0))) + 4) >> 3) + 128;
    uint8_t s = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    uint64_t row = 0x0101010101010101ull * s;
    for (int y = 0; y < 8; ++y) __builtin_memcpy(out + y * stride, &row, 8);
}

// Transforms `count` consecutive blocks (64 coefficients each) of one
// component, block i into the nh x nv samples at out + nh * i. With
// `clear` the coefficients are zeroed afterwards, ready for the next row.
using IdctRowFunction = void (*)(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out,
                                 int stride, bool clear);

// The row transform giving nh x nv samples per block (each 8, 4, 2 or 1):
// 8 x 8 the full transform (the same samples whichever processor runs it);
// otherwise the low nh x nv frequencies transformed at that size, which
// gives the block scaled down by 8 / nh and 8 / nv, each sample the mean of
// the full transform's samples it stands for over those frequencies (T.81
// A.3.3 with the sums cut short and weighted by the averaging kernel).
IdctRowFunction ChooseIdctRow(int nh, int nv);
// The full transform block by block through ChooseIdct's transform (flat
// blocks through IdctDcOnly).
void IdctRowOneByOne(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride,
                     bool clear);
// The full transform of every block through IdctPortable, for tests.
void IdctRowPortable(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride,
                     bool clear);

}  // namespace velk
