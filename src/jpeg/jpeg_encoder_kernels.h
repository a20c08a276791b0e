// The encoder's inner loops (color conversion, downsampling, forward DCT
// with quantization), compiled once per instruction set and chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

// Converts `width` pixels of one supplied row into 8-bit Y, Cb and Cr
// samples (cb and cr are null for gray rows).
using ConvertRowFn = void (*)(const uint8_t *src, int width, uint8_t *y, uint8_t *cb,
                              uint8_t *cr);

// Supplied pixel formats with their own conversion loop.
enum PixelFormat : int {
    PIXELS_GRAY = 0,
    PIXELS_BGR555,  // 16-bit 5-5-5, blue in the low bits
    PIXELS_BGR24,
    PIXELS_RGB24,
    PIXELS_BGR32,
    PIXELS_RGB32,
    PIXELS_FORMAT_COUNT
};

// Box-filters `outWidth` chroma samples of `v` consecutive rows (stride
// apart) by h horizontally.
using DownsampleFn = void (*)(const uint8_t *src, ptrdiff_t stride, int outWidth, uint8_t *out);

// Transforms the 8x8 samples at src (rows `stride` apart), multiplies each
// coefficient by `scale` (in the transposed order index = u * 8 + v, with u
// the horizontal and v the vertical frequency) and rounds. The scales keep
// every result within +-1023 (see the encoder's table setup). The quantized
// coefficients go to out in that order; the answer has bit u * 8 + v set
// for every coefficient that is not zero.
using FdctQuantFn = uint64_t (*)(const uint8_t *src, ptrdiff_t stride, const float *scale,
                                 int16_t *out);

struct EncoderKernels {
    ConvertRowFn convert[PIXELS_FORMAT_COUNT];
    DownsampleFn downsample2x1, downsample2x2, downsample4x1, downsample1x2;
    FdctQuantFn fdct_quant;
    const char *name;
};

// The set encodings use: the fastest this processor runs, chosen on the
// first call, unless UseEncoderKernels named another.
const EncoderKernels &SelectEncoderKernels();
// Makes later encodings use `kernels` (null: the fastest again); for tests
// and benchmarks that compare the sets.
void UseEncoderKernels(const EncoderKernels *kernels);
// Every set this processor runs (the portable one first), for tests.
int AvailableEncoderKernels(const EncoderKernels **out, int max);

// The AAN scale factors of the float forward DCT: coefficient (v, u) of
// the transform comes out multiplied by 8 * kAanScale[u] * kAanScale[v].
inline constexpr double kAanScale[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                        1.0,         0.785694958, 0.541196100, 0.275899379};

}  // namespace velk
