// Color conversion of decoded rows for processors with AVX2: 32 pixels a
// step, with the integer expressions of the SSE form in jpeg_color.cpp, so
// both give the same bytes; the pixels after the last whole step go
// through that form.
#include "jpeg/jpeg_color.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace velk {

// The SSE form of a row and of a row pair, for the last pixels.
ColorRowFunction SseColorRow(int h, JpegLayout layout);
ColorRowPairFunction SseColorRowPair(int h, JpegLayout layout);

namespace avx2 {
namespace {

// These constants repeat those of jpeg_color.cpp and must stay equal to them. The last pixels of a
// row go through that file's code, so a difference would show as a color step where the 32-pixel
// blocks end.
constexpr int kScaleBits = 16;
constexpr int kHalf = 1 << (kScaleBits - 1);
constexpr int Fix16(double x) { return int(x * (1 << kScaleBits) + 0.5); }
constexpr int kCrR = Fix16(1.40200), kCbB = Fix16(1.77200), kCrG = Fix16(0.71414), kCbG = Fix16(0.34414);

// 32 chrominance samples for 32 pixels from 32 / H stored samples, lane 0
// holding pixels 0..15 and lane 1 pixels 16..31.
template <int H>
inline __m256i LoadChroma(const uint8_t *p) {
    if constexpr (H == 1) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    } else if constexpr (H == 2) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // The 256-bit unpack works inside each 128-bit lane and would not leave the pixels in row
        // order. Doubling in 128 bits and joining the halves puts samples 0..7 under pixels 0..15
        // and samples 8..15 under pixels 16..31.
        return _mm256_set_m128i(_mm_unpackhi_epi8(c, c), _mm_unpacklo_epi8(c, c));
    } else {
        // Eight samples are doubled to 16 bytes, then doubled again while being split over the
        // lanes, so sample 4 starts lane 1 and covers pixels 16..19.
        __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        c = _mm_unpacklo_epi8(c, c);
        return _mm256_set_m128i(_mm_unpackhi_epi8(c, c), _mm_unpacklo_epi8(c, c));
    }
}

// Computes (x * ca + second * cb) >> 16 for each 16-bit lane, with ca and cb as signed 16-bit
// factors. The unpacks and the pack all stay within 128-bit lanes, so their reorderings cancel and
// the results line up with x.
inline __m256i MulRound(__m256i x, __m256i second, int ca, int cb) {
    const __m256i k = _mm256_set1_epi32(int((uint32_t(uint16_t(cb)) << 16) | uint16_t(ca)));
    const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(x, second), k), kScaleBits);
    const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(x, second), k), kScaleBits);
    return _mm256_packs_epi32(lo, hi);
}

struct ChromaTerms {
    __m256i r, g, b;
};
// What the chrominance (centred on 0) adds to the luminance for R, G and B.
inline ChromaTerms Terms(__m256i cb, __m256i cr) {
    const __m256i two = _mm256_set1_epi16(2);
    ChromaTerms t;
    // The factor 91881 exceeds int16, so 65536 of it becomes a plain cr and 26345 is left. The
    // rounding half of 32768 does not fit either and enters as 2 * 16384. For cr = -128 this gives
    // -128 - 51 = -179.
    t.r = _mm256_add_epi16(cr, MulRound(cr, two, kCrR - 65536, kHalf / 2));
    // 116130 - 131072 = -14942 fits the multiplier, with 2 * cb making up the rest. For cb = 100:
    // 200 + ((-1494200 + 32768) >> 16) = 200 - 23 = 177.
    t.b = _mm256_add_epi16(_mm256_add_epi16(cb, cb), MulRound(cb, two, kCbB - 2 * 65536, kHalf / 2));
    // The low half, -22554, meets cb and the high half, 65536 - 46802 = 18734, meets cr. The 65536
    // added to the cr factor is undone by the subtraction of cr at the end.
    const __m256i k = _mm256_set1_epi32(int((uint32_t(uint16_t(65536 - kCrG)) << 16) | uint16_t(-kCbG)));
    const __m256i half = _mm256_set1_epi32(kHalf);
    const __m256i lo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), k), half), kScaleBits);
    const __m256i hi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), k), half), kScaleBits);
    // One shift for the sum of both products keeps green rounded once, as in the scalar tables.
    t.g = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), cr);
    return t;
}

// Expects x to be a multiple of H, which the 32-pixel steps of the callers ensure, so that x / H
// names the first sample of the block.
template <int H>
inline void Chroma(const uint8_t *cb, const uint8_t *cr, int x, ChromaTerms t[2]) {
    const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi16(128);
    const __m256i cbv = LoadChroma<H>(cb + x / H), crv = LoadChroma<H>(cr + x / H);
    // Because unpacking is done per lane, t[0] covers pixels 0..7 and 16..23 and t[1] covers 8..15
    // and 24..31. Apply splits the luminance in the same way, and the two must change together.
    t[0] = Terms(_mm256_sub_epi16(_mm256_unpacklo_epi8(cbv, zero), bias),
                 _mm256_sub_epi16(_mm256_unpacklo_epi8(crv, zero), bias));
    t[1] = Terms(_mm256_sub_epi16(_mm256_unpackhi_epi8(cbv, zero), bias),
                 _mm256_sub_epi16(_mm256_unpackhi_epi8(crv, zero), bias));
}

inline void Apply(const uint8_t *y, int x, const ChromaTerms t[2], __m256i &r8, __m256i &g8, __m256i &b8) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + x));
    const __m256i lo = _mm256_unpacklo_epi8(yv, zero), hi = _mm256_unpackhi_epi8(yv, zero);
    // Packing per lane reverses the split of the unpacks, so the bytes come out as pixels 0..31 in
    // order. Its unsigned saturation clamps sums below 0 or above 255.
    r8 = _mm256_packus_epi16(_mm256_add_epi16(lo, t[0].r), _mm256_add_epi16(hi, t[1].r));
    g8 = _mm256_packus_epi16(_mm256_add_epi16(lo, t[0].g), _mm256_add_epi16(hi, t[1].g));
    b8 = _mm256_packus_epi16(_mm256_add_epi16(lo, t[0].b), _mm256_add_epi16(hi, t[1].b));
}

// Four registers of four-byte pixels per lane (first, second, third
// channel, 0): lane 0 of p[0..3] holds pixels 0..15, lane 1 pixels 16..31.
inline void Interleave(__m256i c0, __m256i c1, __m256i c2, __m256i p[4]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ab_lo = _mm256_unpacklo_epi8(c0, c1), ab_hi = _mm256_unpackhi_epi8(c0, c1);
    const __m256i cz_lo = _mm256_unpacklo_epi8(c2, zero), cz_hi = _mm256_unpackhi_epi8(c2, zero);
    // Lane 0 of p[0] has pixels 0..3 and lane 1 has 16..19; p[1] has 4..7 and 20..23, and so on.
    // Store has to regroup the lanes before writing.
    p[0] = _mm256_unpacklo_epi16(ab_lo, cz_lo);
    p[1] = _mm256_unpackhi_epi16(ab_lo, cz_lo);
    p[2] = _mm256_unpacklo_epi16(ab_hi, cz_hi);
    p[3] = _mm256_unpackhi_epi16(ab_hi, cz_hi);
}

template <JpegLayout L>
inline void Store(uint8_t *out, int x, __m256i r, __m256i g, __m256i b) {
    __m256i p[4];
    // Passing the channels in reverse order is all that separates the blue-first layouts from the
    // red-first ones.
    if constexpr (L == JpegLayout::kBgr24 || L == JpegLayout::kBgrx32) Interleave(b, g, r, p);
    else Interleave(r, g, b, p);
    if constexpr (L == JpegLayout::kBgrx32 || L == JpegLayout::kRgbx32) {
        uint8_t *dst = out + 4 * x;
        // Pixels 0..3, 4..7, ... sit in lane 0 of p[0..3], 16..19, ... in lane 1.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(p[0], p[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), _mm256_permute2x128_si256(p[2], p[3], 0x20));
        // Selector 0x31 joins the upper lanes, as 0x20 joined the lower ones, so pixels 16..23
        // follow 0..15. The four stores fill exactly 128 bytes.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64), _mm256_permute2x128_si256(p[0], p[1], 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 96), _mm256_permute2x128_si256(p[2], p[3], 0x31));
    } else {
        // Every fourth byte dropped: four pixels in 12 bytes, then 16
        // pixels of a lane in three registers' worth of bytes.
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1,
                                                 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        for (int i = 0; i < 4; ++i) p[i] = _mm256_shuffle_epi8(p[i], squeeze);
        // The byte shifts also stay within a lane, so each lane packs its own 16 pixels into 48
        // bytes: o0, o1 and o2 hold bytes 0..47 of the block in lane 0 and bytes 48..95 in lane 1.
        const __m256i o0 = _mm256_or_si256(p[0], _mm256_slli_si256(p[1], 12));
        const __m256i o1 = _mm256_or_si256(_mm256_srli_si256(p[1], 4), _mm256_slli_si256(p[2], 8));
        const __m256i o2 = _mm256_or_si256(_mm256_srli_si256(p[2], 8), _mm256_slli_si256(p[3], 4));
        uint8_t *dst = out + 3 * x;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(o0, o1, 0x20));
        // The middle 32 bytes straddle the lanes: selector 0x30 takes the lower lane of o2, bytes
        // 32..47, and the upper lane of o0, bytes 48..63. The last store adds the upper lanes of
        // o1 and o2, ending at byte 96.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), _mm256_permute2x128_si256(o2, o0, 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64), _mm256_permute2x128_si256(o1, o2, 0x31));
    }
}

// Valid for the 24-bit and 32-bit layouts alone, as anything else counts as 4. Row and RowPair are
// instantiated for no others.
constexpr int Bytes(JpegLayout layout) {
    return layout == JpegLayout::kBgr24 || layout == JpegLayout::kRgb24 ? 3 : 4;
}

template <int H, JpegLayout L>
void Row(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width) {
    static const ColorRowFunction tail = SseColorRow(H, L);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        ChromaTerms t[2];
        __m256i r, g, b;
        Chroma<H>(cb, cr, x, t);
        Apply(y, x, t, r, g, b);
        Store<L>(out, x, r, g, b);
    }
    // Unlike the scalar loop of the SSE form, the tail gets shifted pointers and counts from 0.
    // With width 100, H = 4 and 24-bit output, x is 96: chroma moves on by 24, the output by 288
    // bytes, and 4 pixels remain. As x is a multiple of 32, the chroma phase is kept.
    if (x < width) tail(y + x, cb + x / H, cr + x / H, out + size_t(x) * Bytes(L), width - x);
}

template <int H, JpegLayout L>
void RowPair(const uint8_t *y0, const uint8_t *y1, const uint8_t *cb, const uint8_t *cr, uint8_t *out0,
             uint8_t *out1, int width) {
    static const ColorRowPairFunction tail = SseColorRowPair(H, L);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        ChromaTerms t[2];
        __m256i r, g, b;
        // Computed once per block and applied to both luminance rows, which is the saving over two
        // calls of Row.
        Chroma<H>(cb, cr, x, t);
        Apply(y0, x, t, r, g, b);
        Store<L>(out0, x, r, g, b);
        Apply(y1, x, t, r, g, b);
        Store<L>(out1, x, r, g, b);
    }
    if (x < width)
        tail(y0 + x, y1 + x, cb + x / H, cr + x / H, out0 + size_t(x) * Bytes(L), out1 + size_t(x) * Bytes(L),
             width - x);
}

template <int H>
ColorRowFunction RowForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kBgr24: return Row<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return Row<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return Row<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return Row<H, JpegLayout::kRgbx32>;
        // Null sends ChooseColorRow on to SseColorRow, which has a portable row for 555.
        default: return nullptr;
    }
}

template <int H>
ColorRowPairFunction PairForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kBgr24: return RowPair<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return RowPair<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return RowPair<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return RowPair<H, JpegLayout::kRgbx32>;
        default: return nullptr;
    }
}

}  // namespace

// Nothing here tests the processor. The returned functions contain AVX2 instructions, so the
// caller checks for AVX2 first, as ChooseColorRow does.
ColorRowFunction ColorRow(int h, JpegLayout layout) {
    switch (h) {
        case 1: return RowForH<1>(layout);
        case 2: return RowForH<2>(layout);
        case 4: return RowForH<4>(layout);
    }
    return nullptr;
}

// Sampling 4 has no pair form here, nor in SseColorRowPair, which would have to supply its tail.
ColorRowPairFunction ColorRowPair(int h, JpegLayout layout) {
    switch (h) {
        case 1: return PairForH<1>(layout);
        case 2: return PairForH<2>(layout);
    }
    return nullptr;
}

}  // namespace avx2
}  // namespace velk

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
