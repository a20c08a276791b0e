// YCbCr to RGB after JFIF: R = Y + 1.402 (Cr - 128), G = Y - 0.34414 (Cb - 128)
// - 0.71414 (Cr - 128), B = Y + 1.772 (Cb - 128), in 16-bit fixed point with
// rounding to nearest. The scalar form reads the products from tables; the
// vector form evaluates the same integer expressions, so both agree exactly.
#include "jpeg/jpeg_color.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace velk {
namespace {

// Picks, from a chroma sampling factor and a pixel layout, a function that turns one decoded row,
// or two rows sharing chroma, into output pixels. The pickers first choose a template by sampling,
// then an instance by layout, and answer null where none fits. Vector functions work in blocks of
// 16 pixels and leave the remainder to the scalar loop, which replicates each chroma sample over
// its pixels. The general pickers prefer AVX2, then SSSE3, then portable code. Shared state is
// limited to the read-only product tables and function-local statics set on first use.
constexpr int kScaleBits = 16;
constexpr int kHalf = 1 << (kScaleBits - 1);
// Adding 0.5 before the truncating cast rounds to nearest for positive factors, the only kind
// passed here: 1.402 * 65536 = 91881.47 gives 91881. Negative factors are formed afterwards by
// negating or subtracting the integers.
constexpr int Fix16(double x) { return int(x * (1 << kScaleBits) + 0.5); }
constexpr int kCrR = Fix16(1.40200), kCbB = Fix16(1.77200), kCrG = Fix16(0.71414),
              kCbG = Fix16(0.34414);

// Products for each possible chroma byte, with the 128 bias already removed. Red and blue depend
// on one chroma channel and are stored as finished integers; green depends on two and stays in
// 16.16 form until both parts are added.
struct ColorTables {
    int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
    ColorTables() {
        for (int i = 0; i < 256; ++i) {
            int x = i - 128;
            // The arithmetic shift rounds down, so the added half turns it into rounding to
            // nearest: cr 255 gives x = 127 and (11668887 + 32768) >> 16 = 178; cr 0 gives x =
            // -128 and -179.
            cr_r[i] = (kCrR * x + kHalf) >> kScaleBits;
            cb_b[i] = (kCbB * x + kHalf) >> kScaleBits;
            cr_g[i] = -kCrG * x;
            // Green's half sits in this table alone, so that the sum of both entries is rounded
            // once. Adding it to cr_g as well would make green too bright by up to one step and
            // break the match with the vector form.
            cb_g[i] = -kCbG * x + kHalf;
        }
    }
};
// Filled by its constructor during static initialization and constant from then on, so threads
// read it without a lock. Scalar conversions must not run before that.
const ColorTables kTables;

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
    uint8_t r, g, b;
};
// The byte-sized samples passed in keep the table indexes within 0..255. Sums can leave the byte
// range, for instance 255 + 178 = 433 for red, so each channel is clamped last. With cb = cr = 0
// green gains (2919680 + 5990656) >> 16 = 135.
inline Rgb Convert(int y, int cb, int cr) {
    return {Clamp(y + kTables.cr_r[cr]), Clamp(y + ((kTables.cb_g[cb] + kTables.cr_g[cr]) >> kScaleBits)),
            Clamp(y + kTables.cb_b[cb])};
}

// The layout is a template parameter, so the branches are settled at compile time and the pixel
// loops carry no layout test.
template <JpegLayout L>
inline void Store(uint8_t *out, int x, Rgb c) {
    if constexpr (L == JpegLayout::k555) {
        // Each channel keeps its top five bits, without rounding: r 255, g 128, b 0 become 31, 16,
        // 0 and the word 0x7E00. Bit 15 stays 0.
        uint16_t v = uint16_t(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        // memcpy writes the word in the machine's byte order and puts no alignment demand on the
        // output row.
        std::memcpy(out + 2 * x, &v, 2);
    } else if constexpr (L == JpegLayout::kBgr24 || L == JpegLayout::kRgb24) {
        uint8_t *p = out + 3 * x;
        p[0] = L == JpegLayout::kBgr24 ? c.b : c.r;
        p[1] = c.g;
        p[2] = L == JpegLayout::kBgr24 ? c.r : c.b;
    } else if constexpr (L == JpegLayout::kBgrx32 || L == JpegLayout::kRgbx32) {
        uint8_t *p = out + 4 * x;
        p[0] = L == JpegLayout::kBgrx32 ? c.b : c.r;
        p[1] = c.g;
        p[2] = L == JpegLayout::kBgrx32 ? c.r : c.b;
        p[3] = 0;
    } else {
        out[x] = c.g;
    }
}

template <int H, JpegLayout L>
void ColorRowScalar(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                    int from) {
    // x counts from the start of the row, not from `from`, so callers pass the unshifted row
    // pointers. With H = 2, pixels 6 and 7 both read chroma sample 3; no blending between
    // neighbours takes place.
    for (int x = from; x < width; ++x) Store<L>(out, x, Convert(y[x], cb[x / H], cr[x / H]));
}

template <int H, JpegLayout L>
void ColorRowPortable(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out,
                      int width) {
    ColorRowScalar<H, L>(y, cb, cr, out, width, 0);
}

template <int H, JpegLayout L>
void RgbRow(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width) {
    // The three planes arrive through the y, cb and cr parameters of ColorRowFunction as red,
    // green and blue. Red has full width, while green and blue are replicated H times like chroma.
    for (int x = 0; x < width; ++x) Store<L>(out, x, Rgb{r[x], g[x / H], b[x / H]});
}

template <int H>
ColorRowFunction RgbForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::k555: return RgbRow<H, JpegLayout::k555>;
        case JpegLayout::kBgr24: return RgbRow<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return RgbRow<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return RgbRow<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return RgbRow<H, JpegLayout::kRgbx32>;
        // A gray result would need a luminance computed from three channels, which RgbRow does not
        // do, so the combination is refused with null.
        case JpegLayout::kGray8: return nullptr;
    }
    return nullptr;
}

// The chroma parameters are unnamed and unread, so a one-component image need not supply those
// rows.
template <JpegLayout L>
void GrayRow(const uint8_t *y, const uint8_t *, const uint8_t *, uint8_t *out, int width) {
    if constexpr (L == JpegLayout::kGray8) {
        std::memcpy(out, y, size_t(width));
    } else {
        for (int x = 0; x < width; ++x) Store<L>(out, x, Rgb{y[x], y[x], y[x]});
    }
}

#if defined(__SSE2__)

// 16 chrominance samples for 16 pixels from 16 / H stored samples.
template <int H>
inline __m128i LoadChroma(const uint8_t *p) {
    // Reads exactly 16 / H bytes. The unpack of a register with itself doubles each sample: for H
    // = 4, samples a b c d become aabbccdd and then aaaabbbbccccdddd, the same replication as x /
    // H in the scalar loop.
    if constexpr (H == 1) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    } else if constexpr (H == 2) {
        __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        return _mm_unpacklo_epi8(c, c);
    } else {
        int32_t word;
        std::memcpy(&word, p, 4);
        __m128i c = _mm_cvtsi32_si128(word);
        c = _mm_unpacklo_epi8(c, c);
        return _mm_unpacklo_epi8(c, c);
    }
}

// x * ca + 2 * cb per lane of eight int16 values, as int32 halves, then
// shifted down by 16 and packed again: the rounded products of the tables.
inline __m128i MulRound(__m128i x, __m128i second, int ca, int cb) {
    // madd multiplies signed 16-bit pairs, so ca goes in the low half, facing x, and cb in the
    // high half, facing second. The uint16_t casts keep the sign bits of a negative ca from
    // spilling into cb.
    __m128i k = _mm_set1_epi32(int((uint32_t(uint16_t(cb)) << 16) | uint16_t(ca)));
    __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, second), k), kScaleBits);
    __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, second), k), kScaleBits);
    // The unpacks split the lanes into 0..3 and 4..7 and the pack joins them in that order.
    // Results are far inside the int16 range, so its saturation has no effect.
    return _mm_packs_epi32(lo, hi);
}

// What the chrominance of eight pixels adds to their luminance for R, G
// and B, as int16 lanes.
struct ChromaTerms {
    __m128i r, g, b;
};
// Takes chroma already centred on 0. Factors such as 91881 do not fit the signed 16-bit operands
// of madd, so a whole multiple of x is taken out and added separately. For cr = 127 the red term
// is 127 + ((127 * 26345 + 32768) >> 16) = 127 + 51 = 178, as in the table.
inline ChromaTerms Terms(__m128i cb, __m128i cr) {
    const __m128i two = _mm_set1_epi16(2);
    ChromaTerms t;
    // 1.402 x = x + 0.402 x; the rounding half enters as 2 * 16384.
    t.r = _mm_add_epi16(cr, MulRound(cr, two, kCrR - 65536, kHalf / 2));
    // 1.772 x = 2 x - 0.228 x.
    t.b = _mm_add_epi16(_mm_add_epi16(cb, cb), MulRound(cb, two, kCbB - 2 * 65536, kHalf / 2));
    // -0.71414 x = -x + 0.28586 x; the half is added in 32 bits.
    __m128i k = _mm_set1_epi32(int((uint32_t(uint16_t(65536 - kCrG)) << 16) | uint16_t(-kCbG)));
    // Both slots of the madd pair are taken by cb and cr here, which leaves no room for the
    // constant 2 that carries the half in MulRound.
    __m128i half = _mm_set1_epi32(kHalf);
    __m128i lo = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), k), half), kScaleBits);
    __m128i hi = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), k), half), kScaleBits);
    // Taking cr away after the shift equals taking 65536 * cr away before it, so the result is bit
    // for bit the table sum, not an approximation.
    t.g = _mm_sub_epi16(_mm_packs_epi32(lo, hi), cr);
    return t;
}

// The terms of 16 pixels, from 16 / H stored chrominance samples.
template <int H>
inline void ChromaSixteen(const uint8_t *cb, const uint8_t *cr, int x, ChromaTerms t[2]) {
    // Interleaving with zero widens the unsigned bytes to 16 bits; subtracting 128 then gives
    // -128..127, the x of the tables.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    __m128i cbv = LoadChroma<H>(cb + x / H), crv = LoadChroma<H>(cr + x / H);
    // t[0] serves pixels 0..7 of the block and t[1] pixels 8..15, the same split ApplySixteen
    // makes of the luminance.
    t[0] = Terms(_mm_sub_epi16(_mm_unpacklo_epi8(cbv, zero), bias), _mm_sub_epi16(_mm_unpacklo_epi8(crv, zero), bias));
    t[1] = Terms(_mm_sub_epi16(_mm_unpackhi_epi8(cbv, zero), bias), _mm_sub_epi16(_mm_unpackhi_epi8(crv, zero), bias));
}

// The three channels of 16 pixels, clamped to bytes.
inline void ApplySixteen(const uint8_t *y, int x, const ChromaTerms t[2], __m128i &r8, __m128i &g8, __m128i &b8) {
    const __m128i zero = _mm_setzero_si128();
    __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
    __m128i lo = _mm_unpacklo_epi8(yv, zero), hi = _mm_unpackhi_epi8(yv, zero);
    // packus saturates signed 16-bit sums to 0..255, which does the work of Clamp. The sums stay
    // between -227 and 480, so the 16-bit additions cannot wrap.
    r8 = _mm_packus_epi16(_mm_add_epi16(lo, t[0].r), _mm_add_epi16(hi, t[1].r));
    g8 = _mm_packus_epi16(_mm_add_epi16(lo, t[0].g), _mm_add_epi16(hi, t[1].g));
    b8 = _mm_packus_epi16(_mm_add_epi16(lo, t[0].b), _mm_add_epi16(hi, t[1].b));
}

// Four registers of four 4-byte pixels (first, second, third channel, 0).
inline void Interleave(__m128i c0, __m128i c1, __m128i c2, __m128i p[4]) {
    const __m128i zero = _mm_setzero_si128();
    // Two rounds of unpacking build the pixels: bytes pair up as c0 c1 and c2 0, then those pairs
    // join into four bytes. p[0] holds pixels 0..3, p[1] 4..7, p[2] 8..11 and p[3] 12..15.
    __m128i ab_lo = _mm_unpacklo_epi8(c0, c1), ab_hi = _mm_unpackhi_epi8(c0, c1);
    __m128i cz_lo = _mm_unpacklo_epi8(c2, zero), cz_hi = _mm_unpackhi_epi8(c2, zero);
    p[0] = _mm_unpacklo_epi16(ab_lo, cz_lo);
    p[1] = _mm_unpackhi_epi16(ab_lo, cz_lo);
    p[2] = _mm_unpacklo_epi16(ab_hi, cz_hi);
    p[3] = _mm_unpackhi_epi16(ab_hi, cz_hi);
}

// Stores 16 pixels at pixel x of a 32-bit row.
template <JpegLayout L>
inline void Store32(uint8_t *out, int x, __m128i r, __m128i g, __m128i b) {
    __m128i p[4];
    if constexpr (L == JpegLayout::kBgrx32) Interleave(b, g, r, p);
    else Interleave(r, g, b, p);
    // Four registers of four pixels cover 64 bytes, so a block ends exactly at pixel x + 16.
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x + 16 * i), p[i]);
}

// Stores 16 pixels at pixel x of a 24-bit row.
template <JpegLayout L>
__attribute__((target("ssse3"))) inline void Store24(uint8_t *out, int x, __m128i r, __m128i g, __m128i b) {
    // Drops every fourth byte: 16 bytes of four pixels become 12.
    const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m128i p[4];
    if constexpr (L == JpegLayout::kBgr24) Interleave(b, g, r, p);
    else Interleave(r, g, b, p);
    for (int i = 0; i < 4; ++i) p[i] = _mm_shuffle_epi8(p[i], squeeze);
    // After the squeeze each register has 12 pixel bytes and 4 zero bytes. The shifts close those
    // gaps: o0 takes 12 + 4 bytes, o1 8 + 8 and o2 4 + 12, together the 48 bytes of 16 pixels. The
    // zeros let the pieces be joined with OR.
    __m128i o0 = _mm_or_si128(p[0], _mm_slli_si128(p[1], 12));
    __m128i o1 = _mm_or_si128(_mm_srli_si128(p[1], 4), _mm_slli_si128(p[2], 8));
    __m128i o2 = _mm_or_si128(_mm_srli_si128(p[2], 8), _mm_slli_si128(p[3], 4));
    uint8_t *dst = out + 3 * x;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32), o2);
}

template <int H, JpegLayout L>
inline void StoreSixteen(uint8_t *out, int x, __m128i r, __m128i g, __m128i b) {
    // Pass only 24-bit and 32-bit layouts: whatever is not 24-bit goes to Store32, which writes
    // four bytes a pixel. FastForH and FastPairForH keep to this.
    if constexpr (L == JpegLayout::kBgr24 || L == JpegLayout::kRgb24) Store24<L>(out, x, r, g, b);
    else Store32<L>(out, x, r, g, b);
}

// One row; 24-bit layouts need SSSE3 for their byte shuffle.
template <int H, JpegLayout L>
__attribute__((target("ssse3"))) void ColorRowVector(const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                                                    uint8_t *out, int width) {
    int x = 0;
    // Runs while a whole block fits, so the stores stay inside the row. A width of 50 takes three
    // blocks up to x = 48 and leaves two pixels to the scalar loop; a width below 16 is entirely
    // scalar.
    for (; x + 16 <= width; x += 16) {
        ChromaTerms t[2];
        __m128i r, g, b;
        ChromaSixteen<H>(cb, cr, x, t);
        ApplySixteen(y, x, t, r, g, b);
        StoreSixteen<H, L>(out, x, r, g, b);
    }
    ColorRowScalar<H, L>(y, cb, cr, out, width, x);
}

// Two rows that share their chrominance row (vertical sampling 2): the
// chrominance terms are computed once for both.
template <int H, JpegLayout L>
__attribute__((target("ssse3"))) void ColorRowPairVector(const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                                                        const uint8_t *cr, uint8_t *out0, uint8_t *out1,
                                                        int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        ChromaTerms t[2];
        __m128i r, g, b;
        ChromaSixteen<H>(cb, cr, x, t);
        ApplySixteen(y0, x, t, r, g, b);
        StoreSixteen<H, L>(out0, x, r, g, b);
        // The terms in t depend on chroma alone, so the second row adds its own luminance to them
        // unchanged.
        ApplySixteen(y1, x, t, r, g, b);
        StoreSixteen<H, L>(out1, x, r, g, b);
    }
    ColorRowScalar<H, L>(y0, cb, cr, out0, width, x);
    ColorRowScalar<H, L>(y1, cb, cr, out1, width, x);
}

#endif

template <int H>
ColorRowFunction PortableForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::k555: return ColorRowPortable<H, JpegLayout::k555>;
        case JpegLayout::kBgr24: return ColorRowPortable<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return ColorRowPortable<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return ColorRowPortable<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return ColorRowPortable<H, JpegLayout::kRgbx32>;
        case JpegLayout::kGray8: return nullptr;
    }
    return nullptr;
}

#if defined(__SSE2__)
template <int H>
ColorRowFunction FastForH(JpegLayout layout, bool ssse3) {
    // The row function is compiled for SSSE3 as a whole, so without it even the 32-bit layouts,
    // which need no byte shuffle, take the portable form.
    if (!ssse3) return PortableForH<H>(layout);
    switch (layout) {
        case JpegLayout::kBgr24: return ColorRowVector<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return ColorRowVector<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return ColorRowVector<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return ColorRowVector<H, JpegLayout::kRgbx32>;
        // The 555 layout has no vector store and gets the portable row; kGray8 gets null from
        // there.
        default: return PortableForH<H>(layout);
    }
}

// Does not look at the processor: callers must have found SSSE3 before they ask for one of these
// functions.
template <int H>
ColorRowPairFunction FastPairForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kBgr24: return ColorRowPairVector<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return ColorRowPairVector<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return ColorRowPairVector<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return ColorRowPairVector<H, JpegLayout::kRgbx32>;
        default: return nullptr;
    }
}
#endif

ColorRowFunction GrayFor(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kGray8: return GrayRow<JpegLayout::kGray8>;
        case JpegLayout::k555: return GrayRow<JpegLayout::k555>;
        case JpegLayout::kBgr24:
        // With r = g = b the channel order makes no difference, so each pair of layouts shares one
        // instance.
        case JpegLayout::kRgb24: return GrayRow<JpegLayout::kBgr24>;
        case JpegLayout::kBgrx32:
        case JpegLayout::kRgbx32: return GrayRow<JpegLayout::kBgrx32>;
    }
    return nullptr;
}

}  // namespace

int LayoutBytes(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kGray8: return 1;
        case JpegLayout::k555: return 2;
        case JpegLayout::kBgr24:
        case JpegLayout::kRgb24: return 3;
        case JpegLayout::kBgrx32:
        case JpegLayout::kRgbx32: return 4;
    }
    return 0;
}

ColorRowFunction ChooseRgbRow(int h, JpegLayout layout) {
    switch (h) {
        case 1: return RgbForH<1>(layout);
        case 2: return RgbForH<2>(layout);
        case 4: return RgbForH<4>(layout);
    }
    return nullptr;
}

ColorRowFunction PortableColorRow(bool gray, int h, JpegLayout layout) {
    // The sampling factor is not examined for gray sources, so an h that would be refused for
    // color does no harm here.
    if (gray) return GrayFor(layout);
    switch (h) {
        case 1: return PortableForH<1>(layout);
        case 2: return PortableForH<2>(layout);
        case 4: return PortableForH<4>(layout);
    }
    return nullptr;
}

namespace {
// Both rows of a pair through the row function.
template <int H, JpegLayout L>
void PairByRows(const uint8_t *y0, const uint8_t *y1, const uint8_t *cb, const uint8_t *cr, uint8_t *out0,
                uint8_t *out1, int width) {
    // Looked up once per instance, on the first call. The result is not null, because
    // PairByRowsForH is used with h 1 and 2 and names just the four layouts that SseColorRow
    // supports for them.
    static const ColorRowFunction row = SseColorRow(H, L);
    row(y0, cb, cr, out0, width);
    row(y1, cb, cr, out1, width);
}
template <int H>
ColorRowPairFunction PairByRowsForH(JpegLayout layout) {
    switch (layout) {
        case JpegLayout::kBgr24: return PairByRows<H, JpegLayout::kBgr24>;
        case JpegLayout::kRgb24: return PairByRows<H, JpegLayout::kRgb24>;
        case JpegLayout::kBgrx32: return PairByRows<H, JpegLayout::kBgrx32>;
        case JpegLayout::kRgbx32: return PairByRows<H, JpegLayout::kRgbx32>;
        default: return nullptr;
    }
}
bool HaveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once; later calls read the stored answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}
}  // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
// Defined in jpeg_color_avx2.cpp and declared by hand here, so a change of signature has to be
// made in both places.
ColorRowFunction ColorRow(int h, JpegLayout layout);
ColorRowPairFunction ColorRowPair(int h, JpegLayout layout);
}  // namespace avx2
#endif

// Must not hand out an AVX2 function: those finish their rows through the one returned here and
// would end up calling themselves.
ColorRowFunction SseColorRow(int h, JpegLayout layout) {
#if defined(__SSE2__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    switch (h) {
        case 1: return FastForH<1>(layout, ssse3);
        case 2: return FastForH<2>(layout, ssse3);
        case 4: return FastForH<4>(layout, ssse3);
    }
    return nullptr;
#else
    return PortableColorRow(false, h, layout);
#endif
}

ColorRowPairFunction SseColorRowPair(int h, JpegLayout layout) {
#if defined(__SSE2__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && h == 1) return FastPairForH<1>(layout);
    if (ssse3 && h == 2) return FastPairForH<2>(layout);
#endif
    // Without SSSE3 two single rows stand in for the pair function. The AVX2 pair code calls this
    // result without a null test, so both factors need an answer for the four layouts.
    switch (h) {
        case 1: return PairByRowsForH<1>(layout);
        case 2: return PairByRowsForH<2>(layout);
    }
    return nullptr;
}

ColorRowPairFunction ChooseColorRowPair(int h, JpegLayout layout) {
#if defined(__x86_64__) || defined(__i386__)
    // A null from the AVX2 picker, as for h = 4 or 555, is no error; the search goes on below.
    if (HaveAvx2())
        if (ColorRowPairFunction f = avx2::ColorRowPair(h, layout)) return f;
#endif
#if defined(__SSE2__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    // Null tells the caller to convert the rows one by one. SseColorRowPair differs here, as it
    // falls back to a pair built from two row calls.
    if (!ssse3) return nullptr;
    switch (h) {
        case 1: return FastPairForH<1>(layout);
        case 2: return FastPairForH<2>(layout);
    }
#endif
    return nullptr;
}

ColorRowFunction ChooseColorRow(bool gray, int h, JpegLayout layout) {
    // Gray comes first because its functions disregard h and have no vector form.
    if (gray) return GrayFor(layout);
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2())
        if (ColorRowFunction f = avx2::ColorRow(h, layout)) return f;
#endif
    return SseColorRow(h, layout);
}

}  // namespace velk
