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

// The reduced transforms: each sample is the mean of the r x r samples of
// the full transform it stands for (r = 8 / n), counted over the
// frequencies below n; the higher ones, which the smaller grid cannot
// hold, are left out. Per dimension the mean of r neighbours of the
// 8-point sum is s(x) = sum over u < n of C(u) / 2 * A(u) * F(u) *
// cos((2x + 1) u pi / 2n), C(0) = 1 / sqrt(2), else 1, with the averaging
// kernel A(u) = sin(r u pi / 16) / (r sin(u pi / 16)) (A(0) = 1).
constexpr double kPi = 3.14159265358979323846;
constexpr double Kernel(int r, int u) {
    // sin by its series, precise far beyond 13 bits for these arguments.
    auto sine = [](double x) {
        double term = x, sum = x;
        for (int k = 1; k < 12; ++k) {
            term *= -x * x / ((2 * k) * (2 * k + 1));
            sum += term;
        }
        return sum;
    };
    return u == 0 ? 1.0 : sine(r * u * kPi / 16) / (r * sine(u * kPi / 16));
}
// Four points (r = 2): C(0) / 2 with F0 and F2, cos(pi / 8) / 2 and
// cos(3 pi / 8) / 2 with F1 and F3, each times its kernel.
constexpr int kHalfRoot = Fix(0.353553391);
constexpr int kHalfRoot2 = Fix(0.353553391 * Kernel(2, 2));
constexpr int kCos1A1 = Fix(0.461939766 * Kernel(2, 1)), kCos3A1 = Fix(0.191341716 * Kernel(2, 1));
constexpr int kCos1A3 = Fix(0.461939766 * Kernel(2, 3)), kCos3A3 = Fix(0.191341716 * Kernel(2, 3));
// Two points (r = 4): F1's weight relative to F0's.
constexpr int kTwoPointA1 = Fix(Kernel(4, 1));
constexpr int kTwoPointA11 = Fix(Kernel(4, 1) * Kernel(4, 1));

inline int16_t Dequantize(const int16_t *blocks, const uint16_t *quant, int i) {
    return int16_t(uint16_t(blocks[i]) * quant[i]);
}

// Four points from four inputs, before descaling.
inline void Pass4(int32_t f0, int32_t f1, int32_t f2, int32_t f3, int32_t out[4]) {
    const int32_t t0 = f0 * kHalfRoot + f2 * kHalfRoot2, t1 = f0 * kHalfRoot - f2 * kHalfRoot2;
    const int32_t o0 = f1 * kCos1A1 + f3 * kCos3A3, o1 = f1 * kCos3A1 - f3 * kCos1A3;
    out[0] = t0 + o0;
    out[1] = t1 + o1;
    out[2] = t1 - o1;
    out[3] = t0 - o0;
}

constexpr int kShift4 = kConstBits + kPass1Bits;

// The results between the passes saturate to 16 bits, as in the vector form.
void Idct4(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int stride) {
    int32_t work[4][4], col[4];
    for (int u = 0; u < 4; ++u) {
        Pass4(Dequantize(blocks, quant, u), Dequantize(blocks, quant, 8 + u), Dequantize(blocks, quant, 16 + u),
              Dequantize(blocks, quant, 24 + u), col);
        for (int y = 0; y < 4; ++y) work[y][u] = Saturate16((col[y] + (1 << (kShift1 - 1))) >> kShift1);
    }
    for (int y = 0; y < 4; ++y) {
        int32_t row[4];
        Pass4(work[y][0], work[y][1], work[y][2], work[y][3], row);
        for (int x = 0; x < 4; ++x)
            out[y * stride + x] = uint8_t(Clamp255(((row[x] + (1 << (kShift4 - 1))) >> kShift4) + 128));
    }
}

// At two points each sample is (F00 +- A F01 +- A F10 +- A^2 F11) / 8.
void Idct2(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int stride) {
    const int32_t f00 = Dequantize(blocks, quant, 0) * (1 << kConstBits);
    const int32_t f01 = Dequantize(blocks, quant, 1) * kTwoPointA1, f10 = Dequantize(blocks, quant, 8) * kTwoPointA1;
    const int32_t f11 = Dequantize(blocks, quant, 9) * kTwoPointA11;
    const int32_t a = f00 + f10, b = f01 + f11, c = f00 - f10, d = f01 - f11;
    constexpr int kShift = kConstBits + 3;
    constexpr int32_t kRound = 1 << (kShift - 1);
    out[0] = uint8_t(Clamp255(((a + b + kRound) >> kShift) + 128));
    out[1] = uint8_t(Clamp255(((a - b + kRound) >> kShift) + 128));
    out[stride] = uint8_t(Clamp255(((c + d + kRound) >> kShift) + 128));
    out[stride + 1] = uint8_t(Clamp255(((c - d + kRound) >> kShift) + 128));
}

void Idct1(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int) {
    out[0] = uint8_t(Clamp255(((Dequantize(blocks, quant, 0) + 4) >> 3) + 128));
}

inline void Clear(int16_t *block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * i), zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

#if defined(__SSE2__)
// Idct4 of blocks a and b = a + 64 into 4 x 8 samples at out (a's columns
// first), a in lanes 0..3 and b in lanes 4..7 of each register.
inline void Pass4Sse2(const __m128i f[4], __m128i lo[4], __m128i hi[4]) {
    auto constants = [](int ca, int cb) { return _mm_set1_epi32(int((uint32_t(uint16_t(cb)) << 16) | uint16_t(ca))); };
    const __m128i even = _mm_unpacklo_epi16(f[0], f[2]), evenHi = _mm_unpackhi_epi16(f[0], f[2]);
    const __m128i odd = _mm_unpacklo_epi16(f[1], f[3]), oddHi = _mm_unpackhi_epi16(f[1], f[3]);
    const __m128i kT0 = constants(kHalfRoot, kHalfRoot2), kT1 = constants(kHalfRoot, -kHalfRoot2);
    const __m128i kO0 = constants(kCos1A1, kCos3A3), kO1 = constants(kCos3A1, -kCos1A3);
    const __m128i *halves[2][2] = {{&even, &odd}, {&evenHi, &oddHi}};
    __m128i *outs[2] = {lo, hi};
    for (int h = 0; h < 2; ++h) {
        const __m128i t0 = _mm_madd_epi16(*halves[h][0], kT0), t1 = _mm_madd_epi16(*halves[h][0], kT1);
        const __m128i o0 = _mm_madd_epi16(*halves[h][1], kO0), o1 = _mm_madd_epi16(*halves[h][1], kO1);
        outs[h][0] = _mm_add_epi32(t0, o0);
        outs[h][1] = _mm_add_epi32(t1, o1);
        outs[h][2] = _mm_sub_epi32(t1, o1);
        outs[h][3] = _mm_sub_epi32(t0, o0);
    }
}

// Four rows of four lanes in each half, turned so that lane i of row j
// becomes lane j of row i.
inline void Transpose4(__m128i r[4]) {
    const __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i c = _mm_unpackhi_epi16(r[0], r[1]), d = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a01 = _mm_unpacklo_epi32(a, b), a23 = _mm_unpackhi_epi32(a, b);
    const __m128i b01 = _mm_unpacklo_epi32(c, d), b23 = _mm_unpackhi_epi32(c, d);
    r[0] = _mm_unpacklo_epi64(a01, b01);
    r[1] = _mm_unpackhi_epi64(a01, b01);
    r[2] = _mm_unpacklo_epi64(a23, b23);
    r[3] = _mm_unpackhi_epi64(a23, b23);
}

void Idct4Pair(const int16_t *a, const uint16_t *quant, uint8_t *out, int stride) {
    __m128i f[4];
    for (int v = 0; v < 4; ++v) {
        const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(quant + 8 * v));
        f[v] = _mm_mullo_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + 8 * v)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + 64 + 8 * v))),
                               _mm_unpacklo_epi64(q, q));
    }
    __m128i lo[4], hi[4];
    Pass4Sse2(f, lo, hi);
    const __m128i round1 = _mm_set1_epi32(1 << (kShift1 - 1));
    __m128i w[4];
    for (int y = 0; y < 4; ++y)
        w[y] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[y], round1), kShift1),
                               _mm_srai_epi32(_mm_add_epi32(hi[y], round1), kShift1));
    Transpose4(w);  // w[u]: frequency u of rows 0..3
    Pass4Sse2(w, lo, hi);
    const __m128i round2 = _mm_set1_epi32(1 << (kShift4 - 1));
    const __m128i bias = _mm_set1_epi16(128);
    __m128i s[4];
    for (int x = 0; x < 4; ++x)
        s[x] = _mm_adds_epi16(_mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[x], round2), kShift4),
                                              _mm_srai_epi32(_mm_add_epi32(hi[x], round2), kShift4)),
                              bias);
    Transpose4(s);  // s[y]: row y of a, then of b
    for (int y = 0; y < 4; ++y) _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), _mm_packus_epi16(s[y], s[y]));
}
#endif

// Any other size, from the per-dimension sums as matrices: m[n][x][u] the
// weight of frequency u in sample x of an n-point dimension.
constexpr double Cosine(double x) {
    // Reduced to [-pi, pi], then the series, far beyond 13 bits.
    while (x > kPi) x -= 2 * kPi;
    while (x < -kPi) x += 2 * kPi;
    double term = 1, sum = 1;
    for (int k = 1; k < 16; ++k) {
        term *= -x * x / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}
struct PointWeights {
    int m[4][8][8];  // by n = 1, 2, 4, 8
};
constexpr PointWeights MakePointWeights() {
    PointWeights w{};
    for (int i = 0; i < 4; ++i) {
        const int n = 1 << i, r = 8 / n;
        for (int x = 0; x < n; ++x)
            for (int u = 0; u < n; ++u) {
                const double c = u == 0 ? 0.353553391 : 0.5;
                const double weight = c * Kernel(r, u) * Cosine((2 * x + 1) * u * kPi / (2 * n));
                w.m[i][x][u] = int(weight * (1 << kConstBits) + (weight < 0 ? -0.5 : 0.5));
            }
    }
    return w;
}
constexpr PointWeights kPointWeights = MakePointWeights();
constexpr int WeightIndex(int n) { return n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3; }

// Rows of frequencies first (nh sums each), then columns (nv sums), with
// the precision and saturation of the square transforms.
template <int NH, int NV>
void IdctRect(const int16_t *blocks, const uint16_t *quant, uint8_t *out, int stride) {
    const auto &mh = kPointWeights.m[WeightIndex(NH)], &mv = kPointWeights.m[WeightIndex(NV)];
    int32_t work[NV][NH];
    for (int v = 0; v < NV; ++v)
        for (int x = 0; x < NH; ++x) {
            int32_t sum = 0;
            for (int u = 0; u < NH; ++u) sum += mh[x][u] * Dequantize(blocks, quant, v * 8 + u);
            work[v][x] = Saturate16((sum + (1 << (kShift1 - 1))) >> kShift1);
        }
    for (int y = 0; y < NV; ++y)
        for (int x = 0; x < NH; ++x) {
            int32_t sum = 0;
            for (int v = 0; v < NV; ++v) sum += mv[y][v] * work[v][x];
            out[y * stride + x] = uint8_t(Clamp255(((sum + (1 << (kShift4 - 1))) >> kShift4) + 128));
        }
}

template <int N, IdctFunction Transform>
void ScaledRow(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear) {
    int i = 0;
#if defined(__SSE2__)
    if constexpr (N == 4 && Transform == Idct4) {
        for (; i + 2 <= count; i += 2, blocks += 128, out += 8) {
            Idct4Pair(blocks, quant, out, stride);
            if (clear) Clear(blocks), Clear(blocks + 64);
        }
    }
#endif
    for (; i < count; ++i, blocks += 64, out += N) {
        Transform(blocks, quant, out, stride);
        if (clear) Clear(blocks);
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

namespace {
template <int NH>
IdctRowFunction RectRow(int nv) {
    switch (nv) {
        case 1: return ScaledRow<NH, IdctRect<NH, 1>>;
        case 2: return ScaledRow<NH, IdctRect<NH, 2>>;
        case 4: return ScaledRow<NH, IdctRect<NH, 4>>;
        case 8: return ScaledRow<NH, IdctRect<NH, 8>>;
    }
    return nullptr;
}
}  // namespace

IdctRowFunction ChooseIdctRow(int nh, int nv) {
    if (nh != nv) {
        switch (nh) {
            case 1: return RectRow<1>(nv);
            case 2: return RectRow<2>(nv);
            case 4: return RectRow<4>(nv);
            case 8: return RectRow<8>(nv);
        }
        return nullptr;
    }
    switch (nh) {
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
