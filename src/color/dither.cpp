// The dithering context: palette classes, quantizers, the error-diffusion
// kernels, ordered dithering and the row entry points.
#include "color/dither.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "core/state.h"

namespace velk {
namespace {

// ---- Quantizers: one per palette class. Index() gives the palette index;
// Pick() gives it with the chosen entry's color, which error diffusion
// needs: the fixed palettes compute it channel by channel, so the three
// channels do not wait on one another, and the general classes read it
// from the candidate, which holds both.

struct Pick {
    int index, r, g, b;
};

// Ordered dithering either adds an offset made from the matrix threshold to
// every channel before the class quantizes (at kOrderedDepth, or the
// target's depth when that is 0), or, for the palettes of full or no
// intensity, compares the threshold with the pixel (OrderedIndex).

struct QuantizeFixed2 {
    static int Index(DitherContext &, int r, int g, int b) {
        return 5 * g + 2 * r + b + 4 >= 1024 ? 1 : 0;
    }
    static Pick Choose(DitherContext &c, int r, int g, int b) {
        const int i = Index(c, r, g, b), v = i ? 255 : 0;
        return {i, v, v, v};
    }
    // White where the luminance exceeds the threshold.
    static int OrderedIndex(int t, const uint8_t *p) { return t < Luminance(p[0], p[1], p[2]) ? 1 : 0; }
};

// Only black and the full-intensity colors 9-15 are produced.
struct QuantizeFixed16 {
    static int Index(DitherContext &, int r, int g, int b) {
        int i = (b >= 128 ? 4 : 0) + (g >= 128 ? 2 : 0) + (r >= 128 ? 1 : 0);
        return i ? i + 8 : 0;
    }
    static Pick Choose(DitherContext &c, int r, int g, int b) {
        return {Index(c, r, g, b), r >= 128 ? 255 : 0, g >= 128 ? 255 : 0, b >= 128 ? 255 : 0};
    }
    // Each channel on where it exceeds the threshold.
    static int OrderedIndex(int t, const uint8_t *p) {
        int i = (t < p[2] ? 4 : 0) + (t < p[1] ? 2 : 0) + (t < p[0] ? 1 : 0);
        return i ? i + 8 : 0;
    }
};

// The levels of the fixed 256-color palette, by the bits that select them.
constexpr uint8_t kEightLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr uint8_t kFourLevels[4] = {0, 85, 170, 255};

struct QuantizeFixed256 {
    static int Index(DitherContext &, int r, int g, int b) {
        return (r & 0xE0) | ((g >> 5) << 2) | (b >> 6);
    }
    static Pick Choose(DitherContext &c, int r, int g, int b) {
        return {Index(c, r, g, b), kEightLevels[r >> 5], kEightLevels[g >> 5], kFourLevels[b >> 6]};
    }
    static constexpr int kOrderedDepth = 8;
};

inline int CellOf(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

// A cell is searched once per table, for its lowest corner. Entries that a
// caller's table holds beyond the candidate list are searched again rather
// than trusted.
int ResolveCell(DitherContext &c, int cell) {
    int r = (cell >> 10) << 3, g = ((cell >> 5) & 31) << 3, b = (cell & 31) << 3;
    int found = FindNearestColor(c.candidates, c.candidate_count, r, g, b);
    uint32_t entry = uint32_t(found < 0 ? 0 : found) + 1;
    c.match_table->Cells[cell] = entry;
    return int(entry);
}

struct QuantizeGeneral {
    static const VELK_RGBQUAD &Candidate(DitherContext &c, int r, int g, int b) {
        int cell = CellOf(r, g, b);
        uint32_t entry = c.match_table->Cells[cell];
        if (entry == 0 || entry > uint32_t(c.candidate_count)) entry = uint32_t(ResolveCell(c, cell));
        return c.candidates[entry - 1];
    }
    static int Index(DitherContext &c, int r, int g, int b) {
        return Candidate(c, r, g, b).rgbReserved;
    }
    static Pick Choose(DitherContext &c, int r, int g, int b) {
        const VELK_RGBQUAD &e = Candidate(c, r, g, b);
        return {e.rgbReserved, e.rgbRed, e.rgbGreen, e.rgbBlue};
    }
    static constexpr int kOrderedDepth = 0;  // the target's
};

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// ---- Method 0: every pixel to its own class's color.

template <class Q>
void ConvertPlain(DitherContext &c, uint8_t *indices) {
    const uint8_t *p = c.pixels;
    for (int x = 0; x < c.width; ++x, p += 3) indices[x] = uint8_t(Q::Index(c, p[0], p[1], p[2]));
}

// ---- Error diffusion. A tap sends weight/divisor of a pixel's error to the
// pixel dx columns on and dy rows down.

struct Tap {
    int dy, dx, weight;
};

template <int Method>
struct Kernel;
template <>
struct Kernel<DITHER_FLOYD_STEINBERG> {
    static constexpr int kDivisor = 16, kRows = 1, kMargin = 1;
    static constexpr Tap kTaps[] = {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}};
};
template <>
struct Kernel<DITHER_STUCKI> {
    static constexpr int kDivisor = 42, kRows = 2, kMargin = 2;
    static constexpr Tap kTaps[] = {{0, 1, 8},  {0, 2, 4},  {1, -2, 2}, {1, -1, 4},
                                    {1, 0, 8},  {1, 1, 4},  {1, 2, 2},  {2, -2, 1},
                                    {2, -1, 2}, {2, 0, 4},  {2, 1, 2},  {2, 2, 1}};
};
template <>
struct Kernel<DITHER_BURKES> {
    static constexpr int kDivisor = 32, kRows = 1, kMargin = 2;
    static constexpr Tap kTaps[] = {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4},
                                    {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};
};
template <>
struct Kernel<DITHER_SIERRA> {
    static constexpr int kDivisor = 32, kRows = 2, kMargin = 2;
    static constexpr Tap kTaps[] = {{0, 1, 5},  {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5},
                                    {1, 1, 4},  {1, 2, 2}, {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};
};
template <>
struct Kernel<DITHER_STEVENSON_ARCE> {
    static constexpr int kDivisor = 200, kRows = 3, kMargin = 3;
    static constexpr Tap kTaps[] = {{0, 2, 32},  {1, -3, 12}, {1, -1, 26}, {1, 1, 30},
                                    {1, 3, 16},  {2, -2, 12}, {2, 0, 26},  {2, 2, 12},
                                    {3, -3, 5},  {3, -1, 12}, {3, 1, 12},  {3, 3, 5}};
};
template <>
struct Kernel<DITHER_JARVIS> {
    static constexpr int kDivisor = 48, kRows = 2, kMargin = 2;
    static constexpr Tap kTaps[] = {{0, 1, 7},  {0, 2, 5},  {1, -2, 3}, {1, -1, 5},
                                    {1, 0, 7},  {1, 1, 5},  {1, 2, 3},  {2, -2, 1},
                                    {2, -1, 3}, {2, 0, 5},  {2, 1, 3},  {2, 2, 1}};
};

constexpr int WeightSum(const Tap *taps, int n) { return n ? taps->weight + WeightSum(taps + 1, n - 1) : 0; }
template <int M>
constexpr bool KernelIsWhole() {
    using K = Kernel<M>;
    return WeightSum(K::kTaps, int(std::size(K::kTaps))) == K::kDivisor;
}
static_assert(KernelIsWhole<1>() && KernelIsWhole<2>() && KernelIsWhole<3>() &&
              KernelIsWhole<4>() && KernelIsWhole<5>() && KernelIsWhole<6>());

// Weight of the current-row tap dx columns on (0 when there is none).
// Current-row taps reach one or two columns on in every kernel.
constexpr bool CurrentRowTapsAreNear(const Tap *taps, int n) {
    for (int i = 0; i < n; ++i)
        if (taps[i].dy == 0 && taps[i].dx != 1 && taps[i].dx != 2) return false;
    return true;
}
constexpr int CurrentRowWeight(const Tap *taps, int n, int dx) {
    for (int i = 0; i < n; ++i)
        if (taps[i].dy == 0 && taps[i].dx == dx) return taps[i].weight;
    return 0;
}

// Each pixel's error is its whole numerator divided once by the divisor,
// truncating toward zero. What the current row passes on to the next one
// or two pixels is carried in registers; what it passes to the rows below
// is added to their numerators, which are not read before the next row.
// Taps past either end of the row land in the margins, which are never
// read; the current row's numerators are cleared and moved to the bottom
// when the row is done.
template <class Q, int Method>
void ConvertDiffused(DitherContext &c, uint8_t *indices) {
    using K = Kernel<Method>;
    constexpr int kCount = int(std::size(K::kTaps));
    constexpr int kNext = CurrentRowWeight(K::kTaps, kCount, 1);
    constexpr int kAfter = CurrentRowWeight(K::kTaps, kCount, 2);
    static_assert(CurrentRowTapsAreNear(K::kTaps, kCount));
    int32_t *rows[K::kRows + 1];
    for (int i = 0; i <= K::kRows; ++i) rows[i] = c.error_rows[i] + K::kMargin * 3;
    const uint8_t *p = c.pixels;
    const int width = c.width;
    int32_t next[3] = {0, 0, 0}, after[3] = {0, 0, 0};
    for (int x = 0; x < width; ++x, p += 3) {
        const int32_t *own = rows[0] + 3 * x;
        int r = Clamp255(p[0] + (own[0] + next[0]) / K::kDivisor);
        int g = Clamp255(p[1] + (own[1] + next[1]) / K::kDivisor);
        int b = Clamp255(p[2] + (own[2] + next[2]) / K::kDivisor);
        const Pick pick = Q::Choose(c, r, g, b);
        indices[x] = uint8_t(pick.index);
        const int e[3] = {r - pick.r, g - pick.g, b - pick.b};
        for (int k = 0; k < 3; ++k) {
            next[k] = after[k] + kNext * e[k];
            after[k] = kAfter * e[k];
        }
        for (const Tap &t : K::kTaps) {
            if (t.dy == 0) continue;
            int32_t *q = rows[t.dy] + 3 * (x + t.dx);
            q[0] += t.weight * e[0];
            q[1] += t.weight * e[1];
            q[2] += t.weight * e[2];
        }
    }
    int32_t *done = c.error_rows[0];
    std::memset(done, 0, sizeof(int32_t) * 3 * size_t(c.error_row_length));
    for (int i = 0; i < K::kRows; ++i) c.error_rows[i] = c.error_rows[i + 1];
    c.error_rows[K::kRows] = done;
}

// ---- Ordered dithering: matrix row = rows done mod 8, column = x mod 8.

// Offset added to every channel before quantizing to indices of `depth`
// bits, from the threshold t.
constexpr int OrderedOffset(int depth, int t) {
    return depth == 1 ? t - 128 : depth == 4 ? t / 4 - 32 : t / 8 - 16;
}

template <class Q>
concept ComparesThreshold = requires(const uint8_t *p) { Q::OrderedIndex(0, p); };

template <class Q>
void ConvertOrdered(DitherContext &c, uint8_t *indices) {
    const uint8_t *m = OrderedMatrix[c.row_counter & 7];
    ++c.row_counter;
    const uint8_t *p = c.pixels;
    if constexpr (ComparesThreshold<Q>) {
        for (int x = 0; x < c.width; ++x, p += 3) indices[x] = uint8_t(Q::OrderedIndex(m[x & 7], p));
    } else {
        const int depth = Q::kOrderedDepth ? Q::kOrderedDepth : c.target_depth;
        int offsets[8];
        for (int i = 0; i < 8; ++i) offsets[i] = OrderedOffset(depth, m[i]);
        for (int x = 0; x < c.width; ++x, p += 3) {
            const int o = offsets[x & 7];
            indices[x] = uint8_t(
                Q::Index(c, Clamp255(p[0] + o), Clamp255(p[1] + o), Clamp255(p[2] + o)));
        }
    }
}

// ---- The converter table, one entry per method and quantizer.

template <class Q>
constexpr DitherRowFn kConverters[8] = {
    ConvertPlain<Q>,
    ConvertDiffused<Q, DITHER_FLOYD_STEINBERG>,
    ConvertDiffused<Q, DITHER_STUCKI>,
    ConvertDiffused<Q, DITHER_BURKES>,
    ConvertDiffused<Q, DITHER_SIERRA>,
    ConvertDiffused<Q, DITHER_STEVENSON_ARCE>,
    ConvertDiffused<Q, DITHER_JARVIS>,
    ConvertOrdered<Q>,
};

DitherRowFn ConverterFor(int paletteClass, int method) {
    switch (paletteClass) {
        case kFixed2: return kConverters<QuantizeFixed2>[method];
        case kFixed16: return kConverters<QuantizeFixed16>[method];
        case kFixed256: return kConverters<QuantizeFixed256>[method];
        default: return kConverters<QuantizeGeneral>[method];
    }
}

// Rows of error numerators below the current one, and the margin, by
// method: the diffusion kernels' own, none for the other methods.
struct ErrorLayout {
    int rows, margin;
};
template <int Method>
constexpr ErrorLayout LayoutOf() {
    return {Kernel<Method>::kRows, Kernel<Method>::kMargin};
}
constexpr ErrorLayout kErrorLayout[8] = {
    {0, 0},
    LayoutOf<DITHER_FLOYD_STEINBERG>(),
    LayoutOf<DITHER_STUCKI>(),
    LayoutOf<DITHER_BURKES>(),
    LayoutOf<DITHER_SIERRA>(),
    LayoutOf<DITHER_STEVENSON_ARCE>(),
    LayoutOf<DITHER_JARVIS>(),
    {0, 0},
};

void FreeContext(DitherContext *c) {
    if (!c) return;
    for (int32_t *row : c->error_rows) std::free(row);
    if (c->owns_match_table) std::free(c->match_table);
    std::free(c->pixels);
    std::free(c->indices);
    std::free(c);
}

// Packs 1- or 4-bit indices most significant first; bits past the row in a
// partly filled last byte keep what they held.
void PackIndices(const uint8_t *indices, int width, int depth, uint8_t *dst) {
    const int per_byte = 8 / depth, mask = (1 << depth) - 1;
    for (int x = 0; x < width; x += per_byte) {
        int n = std::min(per_byte, width - x);
        uint8_t byte = 0, covered = 0;
        for (int k = 0; k < n; ++k) {
            int shift = 8 - depth * (k + 1);
            byte |= uint8_t((indices[x + k] & mask) << shift);
            covered |= uint8_t(mask << shift);
        }
        uint8_t &out = dst[x / per_byte];
        out = uint8_t((out & ~covered) | byte);
    }
}

bool SameEntries(const VELK_RGBQUAD *a, const VELK_RGBQUAD *b, int n) {
    return std::memcmp(a, b, sizeof(VELK_RGBQUAD) * size_t(n)) == 0;
}

}  // namespace

StatusCode StartDitheringContext(BitmapDesc *desc, const VELK_RGBQUAD *palette, int colors,
                                 int targetDepth, ColorMatchTable *callerTable) {
    if (!desc || colors < 1 || colors > 256) return STATUS_BAD_PARAMETER;
    if (!IsValidDepth(desc->BitsPerPixel) || !IsDitheringMethod(desc->DitheringMethod) ||
        (targetDepth != 1 && targetDepth != 4 && targetDepth != 8) || desc->Width < 0)
        return STATUS_BAD_PARAMETER;
    auto *c = static_cast<DitherContext *>(std::calloc(1, sizeof(DitherContext)));
    if (!c) return STATUS_OUT_OF_MEMORY;
    c->palette_size = uint32_t(colors);
    c->source_depth = desc->BitsPerPixel;
    c->target_depth = targetDepth;
    c->method = desc->DitheringMethod;
    c->width = desc->Width;

    // The bit-arithmetic quantizers produce every index of their fixed
    // palette, so they serve only palettes of exactly 2, 16 or 256 entries
    // that are the fixed one; a shorter palette goes through the search.
    const int size_class = colors <= 2 ? 2 : colors <= 16 ? 16 : 256;
    const VELK_RGBQUAD *fixed = FixedPaletteForDepth(size_class == 2 ? 1 : size_class == 16 ? 4 : 8);
    const VELK_RGBQUAD *used = palette ? palette : fixed;
    if (callerTable) {
        c->palette_class = kGeneralCallerTable;
        c->match_table = callerTable;
    } else if (colors == size_class && SameEntries(used, fixed, colors)) {
        c->palette_class = size_class == 2 ? kFixed2 : size_class == 16 ? kFixed16 : kFixed256;
    } else {
        c->palette_class = kGeneralOwnTable;
        c->match_table = static_cast<ColorMatchTable *>(std::calloc(1, sizeof(ColorMatchTable)));
        c->owns_match_table = true;
        if (!c->match_table) {
            FreeContext(c);
            return STATUS_OUT_OF_MEMORY;
        }
    }
    std::memcpy(c->palette, used, sizeof(VELK_RGBQUAD) * size_t(colors));

    if (c->match_table) {
        // Entries marked in reserved bits 0 or 1 never receive pixels.
        for (int i = 0; i < colors; ++i) {
            if (used[i].rgbReserved & 3) continue;
            c->candidates[c->candidate_count++] = {used[i].rgbBlue, used[i].rgbGreen,
                                                  used[i].rgbRed, uint8_t(i)};
        }
        if (c->candidate_count == 0) {
            FreeContext(c);
            return STATUS_BAD_PARAMETER;
        }
    }

    const ErrorLayout layout = kErrorLayout[c->method];
    c->margin = layout.margin;
    c->error_row_count = layout.rows;
    c->error_row_length = c->width + 2 * layout.margin;
    const size_t width = size_t(c->width) + 1;
    c->pixels = static_cast<uint8_t *>(std::malloc(width * 3));
    c->indices = static_cast<uint8_t *>(std::malloc(width));
    bool ok = c->pixels && c->indices;
    if (layout.rows > 0) {
        for (int i = 0; ok && i <= layout.rows; ++i) {
            c->error_rows[i] = static_cast<int32_t *>(
                std::calloc(size_t(c->error_row_length) * 3, sizeof(int32_t)));
            ok = c->error_rows[i] != nullptr;
        }
    }
    if (!ok) {
        FreeContext(c);
        return STATUS_OUT_OF_MEMORY;
    }

    if (c->match_table) {
        // The first candidate in a cell owns it; a caller's entries stay.
        for (int j = 0; j < c->candidate_count; ++j) {
            const VELK_RGBQUAD &e = c->candidates[j];
            uint32_t &cell = c->match_table->Cells[CellOf(e.rgbRed, e.rgbGreen, e.rgbBlue)];
            if (cell == 0) cell = uint32_t(j + 1);
        }
    }
    c->convert = ConverterFor(c->palette_class, c->method);
    if (desc->BitsPerPixel <= 8) ReaderFor(desc, &c->reader);
    c->reader.depth = desc->BitsPerPixel;

    if (desc->DitherContext) FreeContext(static_cast<DitherContext *>(desc->DitherContext));
    desc->DitherContext = c;
    return STATUS_OK;
}

StatusCode DitherRow(BitmapDesc *desc, const void *src, void *dst) {
    if (!desc || !desc->DitherContext || !src || !dst) return STATUS_BAD_PARAMETER;
    DitherContext &c = *static_cast<DitherContext *>(desc->DitherContext);
    // The whole row is read before any index is written, so a destination
    // that overlaps the source, even a deeper one, is safe.
    c.reader.order = desc->Order;
    UnpackRow(c.reader, static_cast<const uint8_t *>(src), c.width, c.pixels);
    uint8_t *out = static_cast<uint8_t *>(dst);
    if (c.target_depth == 8) {
        c.convert(c, out);
    } else {
        c.convert(c, c.indices);
        PackIndices(c.indices, c.width, c.target_depth, out);
    }
    return STATUS_OK;
}

}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_StartDithering(BitmapDesc *desc, const VELK_RGBQUAD *palette,
                                        int colors) {
    return Guarded([&]() -> StatusCode {
        if (colors < 1 || colors > 256) return STATUS_BAD_PARAMETER;
        int depth = colors <= 2 ? 1 : colors <= 16 ? 4 : 8;
        return StartDitheringContext(desc, palette, colors, depth, nullptr);
    });
}

VELK_API StatusCode VELK_DitherLine(BitmapDesc *desc, const void *src, void *dst) {
    return Guarded([&]() -> StatusCode {
        return DitherRow(desc, src, dst);
    });
}

VELK_API StatusCode VELK_StopDithering(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        if (desc && desc->DitherContext) {
            FreeContext(static_cast<DitherContext *>(desc->DitherContext));
            desc->DitherContext = nullptr;
        }
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_DefaultDithering(int method) {
    return Guarded([&]() -> StatusCode {
        if (!IsDitheringMethod(method)) return STATUS_BAD_PARAMETER;
        g_core.default_dithering_method = method;
        return STATUS_OK;
    });
}

}  // extern "C"
