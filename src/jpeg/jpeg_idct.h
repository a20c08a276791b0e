// The 8x8 inverse DCT of the decoder: dequantization, the transform and the
// level shift, with results clamped to 0..255.
#pragma once

#include <cstdint>

namespace velk {

// coefficients: 64 quantized values in natural (row-major) order; quant: the
// 64 divisors in natural order. Writes 8 rows of 8 samples, `stride` bytes
// apart.
using IdctFunction = void (*)(const int16_t *coefficients, const uint16_t *quant, uint8_t *out,
                              int stride);

// The fastest transform this processor runs, chosen once. Every variant gives
// the same samples (the accurate integer transform of T.81 A.3.3 in 13-bit
// fixed point, as the reference decoders compute it).
IdctFunction ChooseIdct();

// The portable form, for comparison in tests.
void IdctPortable(const int16_t *coefficients, const uint16_t *quant, uint8_t *out, int stride);

// A block whose only nonzero coefficient is the DC term: a flat block.
inline void IdctDcOnly(int dc, uint16_t quant0, uint8_t *out, int stride) {
    int v = ((dc * int(quant0) + 4) >> 3) + 128;
    uint8_t s = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    uint64_t row = 0x0101010101010101ull * s;
    for (int y = 0; y < 8; ++y) __builtin_memcpy(out + y * stride, &row, 8);
}

}  // namespace velk
