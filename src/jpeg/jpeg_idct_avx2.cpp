// The decoder's inverse DCT for processors with AVX2: two blocks at a time,
// one in each 128-bit lane, with the integer arithmetic of the SSE2 and the
// portable forms (jpeg_idct.cpp), so that every form gives the same samples.
// Pairs of blocks whose coefficients all lie in the top-left 4 x 4 corner
// take a shorter form of the same sums (the terms of the zero inputs left
// out), and pairs of flat blocks only their DC terms.
#include "jpeg/jpeg_idct.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#include "jpeg/jpeg_idct_fixed.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace velk::avx2 {
namespace {

using namespace idct;

// a * ca + b * cb for the low and high four lanes of each half.
struct Pair {
    __m256i lo, hi;
};
inline __m256i Constants(int ca, int cb) {
    return _mm256_set1_epi32(int((uint32_t(uint16_t(cb)) << 16) | uint16_t(ca)));
}
// The two interleavings of a and b that a multiply-add takes.
struct Interleaved {
    __m256i lo, hi;
};
inline Interleaved Interleave(__m256i a, __m256i b) {
    return {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b)};
}
inline Pair MulAdd(Interleaved ab, int ca, int cb) {
    const __m256i k = Constants(ca, cb);
    return {_mm256_madd_epi16(ab.lo, k), _mm256_madd_epi16(ab.hi, k)};
}
inline Pair Add(Pair a, Pair b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
inline Pair Sub(Pair a, Pair b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }
template <int Shift>
inline __m256i Descale(Pair v, __m256i round) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(v.lo, round), Shift),
                              _mm256_srai_epi32(_mm256_add_epi32(v.hi, round), Shift));
}

template <int Shift>
inline void Outputs(__m256i r[8], Pair tmp10, Pair tmp11, Pair tmp12, Pair tmp13, Pair o0, Pair o1, Pair o2,
                    Pair o3, __m256i round) {
    r[0] = Descale<Shift>(Add(tmp10, o3), round);
    r[7] = Descale<Shift>(Sub(tmp10, o3), round);
    r[1] = Descale<Shift>(Add(tmp11, o2), round);
    r[6] = Descale<Shift>(Sub(tmp11, o2), round);
    r[2] = Descale<Shift>(Add(tmp12, o1), round);
    r[5] = Descale<Shift>(Sub(tmp12, o1), round);
    r[3] = Descale<Shift>(Add(tmp13, o0), round);
    r[4] = Descale<Shift>(Sub(tmp13, o0), round);
}

// One 8-point pass over the eight lanes of each half.
template <int Shift>
inline void Pass(__m256i r[8], __m256i round) {
    const Interleaved r26 = Interleave(r[2], r[6]), r04 = Interleave(r[0], r[4]);
    const Pair tmp3 = MulAdd(r26, c0541 + c0765, c0541);
    const Pair tmp2 = MulAdd(r26, c0541, c0541 - c1847);
    const Pair tmp0 = MulAdd(r04, 1 << kConstBits, 1 << kConstBits);
    const Pair tmp1 = MulAdd(r04, 1 << kConstBits, -(1 << kConstBits));
    const Pair tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3);
    const Pair tmp11 = Add(tmp1, tmp2), tmp12 = Sub(tmp1, tmp2);

    const Interleaved z34 = Interleave(_mm256_add_epi16(r[7], r[3]), _mm256_add_epi16(r[5], r[1]));
    const Pair y3 = MulAdd(z34, c1175 - c1961, c1175);
    const Pair y4 = MulAdd(z34, c1175, c1175 - c0390);
    const Interleaved r71 = Interleave(r[7], r[1]), r53 = Interleave(r[5], r[3]);
    const Pair o0 = Add(MulAdd(r71, c0298 - c0899, -c0899), y3);
    const Pair o3 = Add(MulAdd(r71, -c0899, c1501 - c0899), y4);
    const Pair o1 = Add(MulAdd(r53, c2053 - c2562, -c2562), y4);
    const Pair o2 = Add(MulAdd(r53, -c2562, c3072 - c2562), y3);
    Outputs<Shift>(r, tmp10, tmp11, tmp12, tmp13, o0, o1, o2, o3, round);
}

// The same pass when inputs 4 to 7 are zero: the products of the full pass
// with those terms dropped and the shared sums folded into the constants
// (z3 = r3 and z4 = r1 there), so the results are the same integers.
template <int Shift>
inline void PassLow(__m256i r[8], __m256i round) {
    const __m256i zero = _mm256_setzero_si256();
    const Interleaved r20 = Interleave(r[2], zero), r00 = Interleave(r[0], zero);
    const Pair tmp3 = MulAdd(r20, c0541 + c0765, 0);
    const Pair tmp2 = MulAdd(r20, c0541, 0);
    const Pair tmp0 = MulAdd(r00, 1 << kConstBits, 0);
    const Pair tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3);
    const Pair tmp11 = Add(tmp0, tmp2), tmp12 = Sub(tmp0, tmp2);

    const Interleaved r31 = Interleave(r[3], r[1]);
    const Pair o0 = MulAdd(r31, c1175 - c1961, c1175 - c0899);
    const Pair o3 = MulAdd(r31, c1175, c1175 - c0390 + c1501 - c0899);
    const Pair o1 = MulAdd(r31, c1175 - c2562, c1175 - c0390);
    const Pair o2 = MulAdd(r31, c3072 - c2562 + c1175 - c1961, c1175);
    Outputs<Shift>(r, tmp10, tmp11, tmp12, tmp13, o0, o1, o2, o3, round);
}

inline void Transpose(__m256i r[8]) {
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Blocks a and b (64 coefficients each, b = a + 64) into 8 x 16 samples at
// out: a's columns first, then b's.
void TwoBlocks(int16_t *a, const __m256i quant[8], uint8_t *out, int stride, bool clear) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_mullo_epi16(
            _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 64 + 8 * i)), 1),
            quant[i]);
    if (clear) {
        const __m256i zero = _mm256_setzero_si256();
        for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + 16 * i), zero);
    }
    // Which coefficients are nonzero: beyond the DC terms, and beyond the
    // top-left 4 x 4 corner.
    const __m256i left = _mm256_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0);
    const __m256i far = _mm256_or_si256(_mm256_or_si256(r[4], r[5]), _mm256_or_si256(r[6], r[7]));
    const __m256i right = _mm256_andnot_si256(
        left, _mm256_or_si256(_mm256_or_si256(r[0], r[1]), _mm256_or_si256(r[2], r[3])));
    const __m256i outer = _mm256_or_si256(far, right);
    const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac = _mm256_or_si256(
        outer, _mm256_or_si256(_mm256_and_si256(r[0], notDc), _mm256_or_si256(r[1], _mm256_or_si256(r[2], r[3]))));
    if (_mm256_testz_si256(ac, ac)) {
        // Flat blocks: each sample is (DC + 4) / 8 + 128, which saturating
        // arithmetic keeps equal to the full transform's for any DC term.
        const __m256i dc = r[0];
        __m256i v = _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(dc, _mm256_set1_epi16(4)), 3),
                                     _mm256_set1_epi16(128));
        v = _mm256_packus_epi16(v, v);  // a's sample in byte 0 of lane 0, b's in byte 0 of lane 1
        const uint64_t sa = 0x0101010101010101ull * uint8_t(_mm256_extract_epi8(v, 0));
        const uint64_t sb = 0x0101010101010101ull * uint8_t(_mm256_extract_epi8(v, 16));
        const __m128i row = _mm_set_epi64x(int64_t(sb), int64_t(sa));
        for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + y * stride), row);
        return;
    }
    const __m256i round1 = _mm256_set1_epi32(1 << (kShift1 - 1));
    // The level shift of +128 rides on the rounding term of the second pass.
    const __m256i round2 = _mm256_set1_epi32((1 << (kShift2 - 1)) + (128 << kShift2));
    if (_mm256_testz_si256(outer, outer)) {
        PassLow<kShift1>(r, round1);
        Transpose(r);
        PassLow<kShift2>(r, round2);
    } else {
        Pass<kShift1>(r, round1);
        Transpose(r);
        Pass<kShift2>(r, round2);
    }
    Transpose(r);
    for (int i = 0; i < 8; i += 2) {
        // Rows i and i + 1 of a, then of b; reordered to a_i b_i a_i+1 b_i+1.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r[i], r[i + 1]), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * stride), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (i + 1) * stride), _mm256_extracti128_si256(packed, 1));
    }
}

}  // namespace

void IdctRow(int16_t *blocks, int count, const uint16_t *quant, uint8_t *out, int stride, bool clear) {
    __m256i q[8];
    for (int i = 0; i < 8; ++i)
        q[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * i)));
    int i = 0;
    for (; i + 2 <= count; i += 2) TwoBlocks(blocks + 64 * i, q, out + 8 * i, stride, clear);
    if (i < count) {
        // The last block alone, through the one-block transform.
        int16_t *block = blocks + 64 * i;
        IdctRowOneByOne(block, 1, quant, out + 8 * i, stride, clear);
    }
}

}  // namespace velk::avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
