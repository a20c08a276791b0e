// Inverse DCT after Loeffler, Ligtenberg and Moschytz: 12 multiplications
// per 8-point pass in 13-bit fixed point, columns first with 2 extra bits of
// precision kept between the passes. The SSE2 form (and the AVX2 form, two
// blocks at a time, in jpeg_idct_avx2.cpp) evaluates the same integer
// expressions (regrouped so that each product pair is one multiply-add), so
// every form gives identical samples.
#include "jpeg/jpeg_idct.h"

#include <cstring>

#include "jpeg/jpeg_idct_fixed.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk {
namespace {

using namespace idct;

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One 8-point pass: in[0..7] are the inputs (step apart), results before
// descaling into out[0..7].
// One 8-point pass over in[0..7] (step apart); results before descaling.
// Wide arithmetic keeps hostile coefficients free of overflow.
template <typename T>
inline void Pass(const T *in, int step, int64_t out[8]) {
    int64_t z2 = in[2 * step], z3 = in[6 * step];
    int64_t z1 = (z2 + z3) * c0541;
    int64_t tmp2 = z1 - z3 * c1847;
    int64_t tmp3 = z1 + z2 * c0765;
    int64_t tmp0 = (int64_t(in[0]) + in[4 * step]) * (1 << kConstBits);
    int64_t tmp1 = (int64_t(in[0]) - in[4 * step]) * (1 << kConstBits);
    int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    int64_t o0 = in[7 * step], o1 = in[5 * step], o2 = in[3 * step], o3 = in[1 * step];
    int64_t y1 = o0 + o3, y2 = o1 + o2, y3 = o0 + o2, y4 = o1 + o3;
    int64_t y5 = (y3 + y4) * c1175;
    o0 *= c0298;
    o1 *= c2053;
    o2 *= c3072;
    o3 *= c1501;
    y1 *= -c0899;
    y2 *= -c2562;
    y3 = y3 * -c1961 + y5;
    y4 = y4 * -c0390 + y5;
    o0 += y1 + y3;
    o1 += y2 + y4;
    o2 += y2 + y3;
    o3 += y1 + y4;

    out[0] = tmp10 + o3;
    out[7] = tmp10 - o3;
    out[1] = tmp11 + o2;
    out[6] = tmp11 - o2;
    out[2] = tmp12 + o1;
    out[5] = tmp12 - o1;
    out[3] = tmp13 + o0;
    out[4] = tmp13 - o0;
}

inline int16_t Saturate16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

#if defined(__SSE2__)

// a * ca + b * cb for the low and high four lanes of two int16 vectors.
struct Pair {
    __m128i lo, hi;
};
inline Pair MulAdd(__m128i a, __m128i b, int ca, int cb) {
    __m128i k = _mm_set1_epi32(int((uint32_t(uint16_t(cb)) << 16) | uint16_t(ca)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}
inline Pair Add(Pair a, Pair b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Pair Sub(Pair a, Pair b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
template <int Shift>
inline __m128i Descale(Pair v, __m128i round) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v.lo, round), Shift),
                           _mm_srai_epi32(_mm_add_epi32(v.hi, round), Shift));
}

template <int Shift>
inline void PassSse2(__m128i r[8], __m128i round) {
    // Even part.
    Pair tmp3 = MulAdd(r[2], r[6], c0541 + c0765, c0541);
    Pair tmp2 = MulAdd(r[2], r[6], c0541, c0541 - c1847);
    Pair tmp0 = MulAdd(r[0], r[4], 1 << kConstBits, 1 << kConstBits);
    Pair tmp1 = MulAdd(r[0], r[4], 1 << kConstBits, -(1 << kConstBits));
    Pair tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3);
    Pair tmp11 = Add(tmp1, tmp2), tmp12 = Sub(tmp1, tmp2);

    // Odd part: z3 = in7 + in3 and z4 = in5 + in1 carry the shared product.
    __m128i z3 = _mm_add_epi16(r[7], r[3]), z4 = _mm_add_epi16(r[5], r[1]);
    Pair y3 = MulAdd(z3, z4, c1175 - c1961, c1175);
    Pair y4 = MulAdd(z3, z4, c1175, c1175 - c0390);
    Pair o0 = Add(MulAdd(r[7], r[1], c0298 - c0899, -c0899), y3);
    Pair o3 = Add(MulAdd(r[7], r[1], -c0899, c1501 - c0899), y4);
    Pair o1 = Add(MulAdd(r[5], r[3], c2053 - c2562, -c2562), y4);
    Pair o2 = Add(MulAdd(r[5], r[3], -c2562, c3072 - c2562), y3);

    r[0] = Descale<Shift>(Add(tmp10, o3), round);
    r[7] = Descale<Shift>(Sub(tmp10, o3), round);
    r[1] = Descale<Shift>(Add(tmp11, o2), round);
    r[6] = Descale<Shift>(Sub(tmp11, o2), round);
    r[2] = Descale<Shift>(Add(tmp12, o1), round);
    r[5] = Descale<Shift>(Sub(tmp12, o1), round);
    r[3] = Descale<Shift>(Add(tmp13, o0), round);
    r[4] = Descale<Shift>(Sub(tmp13, o0), round);
}

inline void Transpose(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

void IdctSse2(const int16_t *coefficients, const uint16_t *quant, uint8_t *out, int stride) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * i)));
    PassSse2<kShift1>(r, _mm_set1_epi32(1 << (kShift1 - 1)));
    Transpose(r);
    // The level shift of +128 rides on the rounding term of the second pass.
    PassSse2<kShift2>(r, _mm_set1_epi32((1 << (kShift2 - 1)) + (128 << kShift2)));
    Transpose(r);
    for (int i = 0; i < 8; i += 2) {
        __m128i packed = _mm_packus_epi16(r[i], r[i + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i * stride), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 1) * stride),
                         _mm_srli_si128(packed, 8));
    }
}

#endif

}  // namespace

void IdctPortable(const int16_t *coefficients, const uint16_t *quant, uint8_t *out, int stride) {
    // Dequantized values wrap to 16 bits and the passes saturate to 16 bits,
    // as the vector form does.
    int16_t in[64];
    for (int i = 0; i < 64; ++i) in[i] = int16_t(uint16_t(coefficients[i]) * quant[i]);
    int16_t workspace[64];
    int64_t result[8];
    for (int c = 0; c < 8; ++c) {
        Pass(in + c, 8, result);
        for (int r = 0; r < 8; ++r)
            workspace[r * 8 + c] = Saturate16((result[r] + (1 << (kShift1 - 1))) >> kShift1);
    }
    for (int r = 0; r < 8; ++r) {
        Pass(workspace + r * 8, 1, result);
        for (int c = 0; c < 8; ++c)
            out[r * stride + c] =
                uint8_t(Clamp255(int(Saturate16((result[c] + (1 << (kShift2 - 1))) >> kShift2)) + 128));
    }
}

IdctFunction ChooseIdct() {
#if defined(__SSE2__)
    return IdctSse2;
#else
    return IdctPortable;
#endif
}

namespace {

// True when every coefficient but the DC term is zero.
inline bool OnlyDc(const int16_t *block) {
#if defined(__SSE2__)
    __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)),
                                _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    for (int i = 1; i < 8; ++i)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    for (int i = 1; i < 64; ++i)
        if (block[i]) return false;
    return true;
#endif
}

template <IdctFunction Transform>
void IdctRowOf(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear) {
    for (int i = 0; i < count; ++i, blocks += 64, out += 8) {
        if (OnlyDc(blocks)) IdctDcOnly(blocks[0], quant[0], out, stride);
        else Transform(blocks, quant, out, stride);
        if (clear) std::memset(blocks, 0, 64 * sizeof(int16_t));
    }
}

// The reduced transforms. Per dimension the n-point sum of the low
// frequencies: s(x) = sum over u < n of C(u) / 2 * F(u) * cos((2x + 1) u pi / 2n),
// C(0) = 1 / sqrt(2), else 1, which keeps the scale of the 8-point
// transform, so that each sample is the mean of the 8 / n x 8 / n samples it
// stands for, up to the frequencies the smaller grid cannot hold.
constexpr int kHalfRoot = Fix(0.353553391);   // C(0) / 2
constexpr int kCos1 = Fix(0.461939766);       // cos(pi / 8) / 2
constexpr int kCos3 = Fix(0.191341716);       // cos(3 pi / 8) / 2

inline int16_t Dequantize(const int16_t *blocks, const uint16_t *quant, int i) {
    return int16_t(uint16_t(blocks[i]) * quant[i]);
}

// Four points from four inputs (step apart), before descaling.
inline void Pass4(int32_t f0, int32_t f1, int32_t f2, int32_t f3, int32_t out[4]) {
    const int32_t t0 = (f0 + f2) * kHalfRoot, t1 = (f0 - f2) * kHalfRoot;
    const int32_t o0 = f1 * kCos1 + f3 * kCos3, o1 = f1 * kCos3 - f3 * kCos1;
    out[0] = t0 + o0;
    out[1] = t1 + o1;
    out[2] = t1 - o1;
    out[3] = t0 - o0;
}

void Idct4(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int stride) {
    constexpr int kShift4 = kConstBits + kPass1Bits;
    int32_t work[4][4], col[4];
    for (int u = 0; u < 4; ++u) {
        Pass4(Dequantize(blocks, quant, u), Dequantize(blocks, quant, 8 + u), Dequantize(blocks, quant, 16 + u),
              Dequantize(blocks, quant, 24 + u), col);
        for (int y = 0; y < 4; ++y) work[y][u] = (col[y] + (1 << (kShift1 - 1))) >> kShift1;
    }
    for (int y = 0; y < 4; ++y) {
        int32_t row[4];
        Pass4(work[y][0], work[y][1], work[y][2], work[y][3], row);
        for (int x = 0; x < 4; ++x)
            out[y * stride + x] = uint8_t(Clamp255(((row[x] + (1 << (kShift4 - 1))) >> kShift4) + 128));
    }
}

// At two points each sample is (F00 +- F01 +- F10 +- F11) / 8.
void Idct2(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int stride) {
    const int f00 = Dequantize(blocks, quant, 0), f01 = Dequantize(blocks, quant, 1);
    const int f10 = Dequantize(blocks, quant, 8), f11 = Dequantize(blocks, quant, 9);
    const int a = f00 + f10, b = f01 + f11, c = f00 - f10, d = f01 - f11;
    out[0] = uint8_t(Clamp255(((a + b + 4) >> 3) + 128));
    out[1] = uint8_t(Clamp255(((a - b + 4) >> 3) + 128));
    out[stride] = uint8_t(Clamp255(((c + d + 4) >> 3) + 128));
    out[stride + 1] = uint8_t(Clamp255(((c - d + 4) >> 3) + 128));
}

void Idct1(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int) {
    out[0] = uint8_t(Clamp255(((Dequantize(blocks, quant, 0) + 4) >> 3) + 128));
}

template <int N, IdctFunction Transform>
void ScaledRow(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear) {
    for (int i = 0; i < count; ++i, blocks += 64, out += N) {
        Transform(blocks, quant, out, stride);
        if (clear) std::memset(blocks, 0, 64 * sizeof(int16_t));
    }
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
void IdctRow(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear);
}
#endif

void IdctRowOneByOne(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride,
                     bool clear) {
#if defined(__SSE2__)
    IdctRowOf<IdctSse2>(blocks, count, quant, out, stride, clear);
#else
    IdctRowOf<IdctPortable>(blocks, count, quant, out, stride, clear);
#endif
}

void IdctRowPortable(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear) {
    for (int i = 0; i < count; ++i, blocks += 64, out += 8) {
        IdctPortable(blocks, quant, out, stride);
        if (clear) std::memset(blocks, 0, 64 * sizeof(int16_t));
    }
}

IdctRowFunction ChooseIdctRow(int n) {
    switch (n) {
        case 4: return ScaledRow<4, Idct4>;
        case 2: return ScaledRow<2, Idct2>;
        case 1: return ScaledRow<1, Idct1>;
        default: break;
    }
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return avx2::IdctRow;
#endif
    return IdctRowOneByOne;
}

}  // namespace velk
