// Neighbourhood filters: convolution with a caller's or a built-in kernel
// (and sharpen, blur and emboss built on it), box average, median, mosaic
// and additive noise. Every filter reads picture rows in the 24-bit working
// form, replicating the edge rows and columns outside the image, and writes
// each result row into a second descriptor that replaces the bitmap when the
// last row is done.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/guard.h"
#include "process/window_rows.h"

using namespace velk;
using namespace velk::process;

namespace {

// ---- Kernels.

struct Kernel {
    // The divisor must not be zero, since Finish divides by it. VELK_SpatialFilterBitmap rejects
    // zero, and the sharpen and emboss formulas give at least 1.
    int32_t divisor = 1, bias = 0, n = 3;
    std::vector<int32_t> weights;  // n * n, row by row from the picture's top left
};

// The built-in 3x3 kernels, row by row. 0-7 emboss towards the eight
// compass directions (bias 128), 8-15 compass gradients, 16-19 Laplacians,
// 20-21 second differences, 22-25 Sobel and Prewitt edges, 26-28 shift
// differences, 29-32 line detectors.
constexpr int8_t kBuiltinKernels[][9] = {
    {0, 1, 0, 0, 0, 0, 0, -1, 0},      {0, 0, 1, 0, 0, 0, -1, 0, 0},
    {0, 0, 0, -1, 0, 1, 0, 0, 0},      {-1, 0, 0, 0, 0, 0, 0, 0, 1},
    {0, -1, 0, 0, 0, 0, 0, 1, 0},      {0, 0, -1, 0, 0, 0, 1, 0, 0},
    {0, 0, 0, 1, 0, -1, 0, 0, 0},      {1, 0, 0, 0, 0, 0, 0, 0, -1},
    {1, 1, 1, 1, -2, 1, -1, -1, -1},   {1, 1, 1, -1, -2, 1, -1, -1, 1},
    {-1, 1, 1, -1, -2, 1, -1, 1, 1},   {-1, -1, 1, -1, -2, 1, 1, 1, 1},
    {-1, -1, -1, 1, -2, 1, 1, 1, 1},   {1, -1, -1, 1, -2, -1, 1, 1, 1},
    {1, 1, -1, 1, -2, -1, 1, 1, -1},   {1, 1, 1, 1, -2, -1, 1, -1, -1},
    {0, -1, 0, -1, 4, -1, 0, -1, 0},   {-1, -1, -1, -1, 8, -1, -1, -1, -1},
    {1, -2, 1, -2, 4, -2, 1, -2, 1},   {-1, 0, -1, 0, 4, 0, -1, 0, -1},
    {0, -1, 0, 0, 2, 0, 0, -1, 0},     {0, 0, 0, -1, 2, -1, 0, 0, 0},
    {1, 2, 1, 0, 0, 0, -1, -2, -1},    {1, 0, -1, 2, 0, -2, 1, 0, -1},
    {-1, -1, -1, 0, 0, 0, 1, 1, 1},    {1, 0, -1, 1, 0, -1, 1, 0, -1},
    {-1, 0, 0, 0, 1, 0, 0, 0, 0},      {0, -1, 0, 0, 1, 0, 0, 0, 0},
    {0, 0, 0, -1, 1, 0, 0, 0, 0},      {-1, -1, -1, 2, 2, 2, -1, -1, -1},
    {-1, 2, -1, -1, 2, -1, -1, 2, -1}, {-1, -1, 2, -1, 2, -1, 2, -1, -1},
    {2, -1, -1, -1, 2, -1, -1, -1, 2},
};
// Ties the table's length to the bound that VELK_SpatialFilterBitmap checks an index against, so
// an accepted index has a row here.
static_assert(std::size(kBuiltinKernels) == FILTER_BUILTIN_COUNT);
// Emboss and shift kernels move intensity, the others measure change.
constexpr bool SumsToZero(int k) {
    // With weights that cancel out, a uniform area sums to zero and comes out as the bias alone:
    // 128 for the emboss kernels, 0 for the rest.
    int sum = 0;
    for (int w : kBuiltinKernels[k]) sum += w;
    return sum == 0;
}
static_assert(SumsToZero(0) && SumsToZero(7) && SumsToZero(16) && SumsToZero(32));
// The first eight are the emboss patterns, each +1 opposite -1.
constexpr bool IsEmbossPattern(int k) {
    int plus = 0, minus = 0;
    for (int w : kBuiltinKernels[k]) plus += w == 1, minus += w == -1;
    return plus == 1 && minus == 1;
}
static_assert(IsEmbossPattern(0) && IsEmbossPattern(3) && IsEmbossPattern(6) && IsEmbossPattern(7));

// The index must already be in range, as nothing is checked here. Divisor and size keep the Kernel
// defaults of 1 and 3; VELK_EmbossBitmap then adjusts divisor and weights on its own copy.
Kernel BuiltinKernel(int index) {
    Kernel k;
    k.bias = index < 8 ? 128 : 0;
    k.weights.assign(std::begin(kBuiltinKernels[index]), std::end(kBuiltinKernels[index]));
    return k;
}

// Takes 64 bits so that a sum with its bias added reaches the clamp without having wrapped.
inline uint8_t Clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The result of a weighted sum: sum / divisor + bias, limited to 0..255.
inline uint8_t Finish(int64_t sum, int32_t divisor, int32_t bias) {
    // A quotient this far out is clamped the same with any bias.
    const int64_t q = std::clamp<int64_t>(sum / divisor, -(int64_t{1} << 33), int64_t{1} << 33);
    // The division truncates towards zero, so with divisor 2 and bias 128 sums of 5 and -5 give
    // 130 and 126. The limited quotient plus a 32-bit bias cannot overflow 64 bits.
    return Clamp255(q + bias);
}

// ---- Convolution.

class Convolution {
  public:
    // Keeps a reference to the kernel, not a copy, so the kernel must outlive the object; Convolve
    // meets this by running a temporary within one statement.
    Convolution(BitmapDesc *desc, const Kernel &k) : desc_(desc), k_(k) {}

    // Opens the working form, then the row window over it, then picks one of two row functions for
    // FilterPicture to call: Small3 for light 3x3 kernels, General for everything else. Buffers
    // are sized here once, so the row functions allocate nothing themselves.
    StatusCode Run() {
        StatusCode status = form_.Open(desc_);
        if (status != STATUS_OK) return status;
        // An even size has no centre, so its window leans right and down: n = 4 gives 1 before and
        // 2 after, while n = 3 gives 1 and 1.
        const int n = k_.n, before = (n - 1) / 2, after = n / 2;
        status = window_.Open(desc_, &form_, before, after, n);
        if (status != STATUS_OK) return status;
        const size_t samples = 3 * size_t(desc_->Width);
        int64_t reach = 0;  // the largest |sum| a window can give
        // Each weight is widened before it is negated, because the lowest 32-bit value has no
        // positive counterpart in 32 bits. The kernel with centre 8 and eight -1 weights reaches
        // 16 * 255 = 4080.
        for (int32_t w : k_.weights) reach += int64_t(w < 0 ? -int64_t(w) : w) * 255;
        rows_.resize(size_t(n));
        // The limit admits absolute weights that add up to 128 (128 * 255 = 32640) but not 129
        // (32895). The size test is needed as well, because Small3 spells out exactly nine
        // weights.
        if (n == 3 && reach <= 32767) {
            // Sums of 16 bits: each one fits, so the window is summed in
            // 16-bit lanes; a divisor other than 1 finishes by table.
            if (!sums16_.Reset(samples * sizeof(int16_t))) return STATUS_OUT_OF_MEMORY;
            // One entry for each possible sum from -reach to reach, so a reach of 4080 takes 8161
            // entries. Filling it through Finish makes this path round and clamp exactly as
            // General does.
            if (k_.divisor != 1) {
                finish_.resize(size_t(2 * reach + 1));
                for (int64_t s = -reach; s <= reach; ++s)
                    finish_[size_t(s + reach)] = Finish(s, k_.divisor, k_.bias);
            }
            // Small3 needs this offset to turn a signed sum into a table position; the cast loses
            // nothing, as reach is at most 32767 here.
            reach_ = int(reach);
            return FilterPicture(desc_, form_, [&](int y, uint8_t *out) -> StatusCode { return Small3(y, out); });
        }
        if (!sums64_.Reset(samples * sizeof(int64_t))) return STATUS_OUT_OF_MEMORY;
        return FilterPicture(desc_, form_, [&](int y, uint8_t *out) -> StatusCode { return General(y, out); });
    }

  private:
    // Fills rows_ so that rows_[r] is picture row y - before + r. For n = 3 and y = 0 it asks for
    // rows -1, 0 and 1, leaving rows outside the picture to the window. All n pointers are used
    // together afterwards, which is why Run opens the window with n.
    StatusCode GatherRows(int y) {
        const int before = (k_.n - 1) / 2;
        for (int r = 0; r < k_.n; ++r) {
            StatusCode status = window_.Get(y - before + r, &rows_[size_t(r)]);
            if (status != STATUS_OK) return status;
        }
        return STATUS_OK;
    }

    // Handles the three channels alike: the same channel of the neighbouring pixel is 3 bytes
    // away. At the row's ends it reads one pixel beyond either side, which the margins given to
    // window_.Open in Run have to cover.
    StatusCode Small3(int y, uint8_t *out) {
        StatusCode status = GatherRows(y);
        if (status != STATUS_OK) return status;
        const int samples = 3 * desc_->Width;
        const uint8_t *a = rows_[0], *b = rows_[1], *c = rows_[2];
        const int32_t *w = k_.weights.data();
        const int w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6],
                  w7 = w[7], w8 = w[8];
        auto *sums = reinterpret_cast<int16_t *>(sums16_.data());
        for (int i = 0; i < samples; ++i)
            sums[i] = int16_t(w0 * a[i - 3] + w1 * a[i] + w2 * a[i + 3] + w3 * b[i - 3] + w4 * b[i] +
                              w5 * b[i + 3] + w6 * c[i - 3] + w7 * c[i] + w8 * c[i + 3]);
        if (k_.divisor == 1) {
            // Sums lie within 16 bits, so a bias beyond 65536 either way saturates the result just
            // as 65536 does, and limiting it keeps the addition within int.
            const int bias = int(std::clamp(k_.bias, -65536, 65536));
            for (int i = 0; i < samples; ++i) out[i] = uint8_t(std::clamp(sums[i] + bias, 0, 255));
        } else {
            // Points at the entry for sum 0, so a negative sum indexes backwards and -reach lands
            // on the table's first element.
            const uint8_t *finish = finish_.data() + reach_;
            for (int i = 0; i < samples; ++i) out[i] = finish[sums[i]];
        }
        return STATUS_OK;
    }

    // Goes weight by weight over the whole row rather than pixel by pixel, so a zero weight is
    // skipped once for the entire row.
    StatusCode General(int y, uint8_t *out) {
        StatusCode status = GatherRows(y);
        if (status != STATUS_OK) return status;
        const int n = k_.n, before = (n - 1) / 2;
        const size_t samples = 3 * size_t(desc_->Width);
        // Wrapping unsigned sums: defined for any weights, exact whenever
        // the true sum fits 64 bits.
        auto *sums = reinterpret_cast<uint64_t *>(sums64_.data());
        std::memset(sums, 0, samples * sizeof *sums);
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col) {
                // Sign-extends before going unsigned: a weight of -1 becomes 2^64 - 1, and adding
                // its product modulo 2^64 subtracts the sample. The cast back to int64_t in the
                // final loop recovers negative sums.
                const uint64_t w = uint64_t(int64_t(k_.weights[size_t(r) * n + col]));
                if (!w) continue;
                // Shifts the row so that p[i] is the sample under this kernel column; for col = 0
                // and before = 1 it starts one pixel left of the picture.
                const uint8_t *p = rows_[size_t(r)] + 3 * (col - before);
                for (size_t i = 0; i < samples; ++i) sums[i] += w * p[i];
            }
        for (size_t i = 0; i < samples; ++i) out[i] = Finish(int64_t(sums[i]), k_.divisor, k_.bias);
        return STATUS_OK;
    }

    BitmapDesc *desc_;
    const Kernel &k_;
    WorkingForm form_;
    WindowRows window_;
    std::vector<const uint8_t *> rows_;
    ScratchBuffer sums16_, sums64_;
    // Filled only for the 16-bit path with a divisor other than 1; otherwise it stays empty and is
    // not read.
    std::vector<uint8_t> finish_;
    int reach_ = 0;
};

// The kernel must hold n * n weights and a nonzero divisor. The bitmap is checked before the
// convolution reads its dimensions.
StatusCode Convolve(BitmapDesc *desc, const Kernel &k) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    return Convolution(desc, k).Run();
}

// ---- Median.

inline void Sort2(uint8_t &a, uint8_t &b) {
    // Both values are taken before either is stored, since a and b are references and writing a
    // first would lose its old value.
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo, b = hi;
}
// For 7, 2 and 5 the smaller of the first pair is 2, and the larger limited by 5 is 5, so the
// result is 5.
inline uint8_t Median3(uint8_t a, uint8_t b, uint8_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// 3x3: each column of three is sorted once; the median of the nine is the
// median of the largest low, the middle middle and the smallest high of
// the three columns.
StatusCode Median3x3(BitmapDesc *desc, WorkingForm &form) {
    WindowRows window;
    StatusCode status = window.Open(desc, &form, 1, 1, 3);
    if (status != STATUS_OK) return status;
    // One extra pixel on each side, because the windows at the first and last pixel use the
    // columns just outside the picture.
    const size_t span = 3 * (size_t(desc->Width) + 2);
    ScratchBuffer columns(3 * span);
    if (!columns.ok()) return STATUS_OUT_OF_MEMORY;
    // Each of the three planes starts one pixel in, so index -3 is valid in all of them.
    uint8_t *lo = columns.data() + 3, *mid = lo + span, *hi = mid + span;
    return FilterPicture(desc, form, [&](int y, uint8_t *out) -> StatusCode {
        const uint8_t *a, *b, *c;
        StatusCode got = window.Get(y - 1, &a);
        if (got == STATUS_OK) got = window.Get(y, &b);
        if (got == STATUS_OK) got = window.Get(y + 1, &c);
        if (got != STATUS_OK) return got;
        const int samples = 3 * desc->Width;
        // Covers the two outside columns as well. A sorted column serves up to three neighbouring
        // windows, which is what saves work over sorting nine values per pixel.
        for (int i = -3; i < samples + 3; ++i) {
            uint8_t p = a[i], q = b[i], r = c[i];
            Sort2(p, q);
            Sort2(q, r);
            Sort2(p, q);
            lo[i] = p, mid[i] = q, hi[i] = r;
        }
        for (int i = 0; i < samples; ++i) {
            // Columns (1,5,9), (2,6,7) and (3,4,8) give a largest low of 3, a median middle of 5
            // and a smallest high of 7; their median, 5, is also the median of all nine values.
            const uint8_t low = std::max(std::max(lo[i - 3], lo[i]), lo[i + 3]);
            const uint8_t high = std::min(std::min(hi[i - 3], hi[i]), hi[i + 3]);
            out[i] = Median3(low, Median3(mid[i - 3], mid[i], mid[i + 3]), high);
        }
        return STATUS_OK;
    });
}

// Other sizes: a 256-level histogram per channel of the current window,
// moved one column at a time.
StatusCode MedianGeneral(BitmapDesc *desc, WorkingForm &form, int n) {
    const int before = (n - 1) / 2, after = n / 2;
    WindowRows window;
    // One margin column more than the window needs, because the slide after the last pixel still
    // reads column width + after.
    StatusCode status = window.Open(desc, &form, before, after + 1, n);
    if (status != STATUS_OK) return status;
    std::vector<const uint8_t *> rows(static_cast<size_t>(n));
    // The rank sought, counted from 1: the 13th of 25 values for n = 5. An even size takes the
    // lower of the two middle values, the 8th of 16 for n = 4.
    const uint64_t half = (uint64_t(n) * uint64_t(n) + 1) / 2;
    return FilterPicture(desc, form, [&](int y, uint8_t *out) -> StatusCode {
        for (int r = 0; r < n; ++r) {
            StatusCode got = window.Get(y - before + r, &rows[size_t(r)]);
            if (got != STATUS_OK) return got;
        }
        // Rebuilt for the window at x = 0 on every row, so nothing is carried from one row to the
        // next.
        uint64_t histogram[3][256] = {};
        for (int r = 0; r < n; ++r)
            for (int col = -before; col <= after; ++col)
                for (int ch = 0; ch < 3; ++ch) ++histogram[ch][rows[size_t(r)][3 * col + ch]];
        for (int x = 0; x < desc->Width; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                // Adds up counts from level 0 until the rank is reached. Each channel's histogram
                // always holds n * n entries, at least the rank, so the search ends by level 255.
                uint64_t seen = 0;
                int level = 0;
                while ((seen += histogram[ch][level]) < half) ++level;
                out[3 * x + ch] = uint8_t(level);
            }
            // Slide right: column x - before leaves, x + after + 1 enters.
            for (int r = 0; r < n; ++r) {
                const uint8_t *p = rows[size_t(r)];
                for (int ch = 0; ch < 3; ++ch) {
                    --histogram[ch][p[3 * (x - before) + ch]];
                    ++histogram[ch][p[3 * (x + after + 1) + ch]];
                }
            }
        }
        return STATUS_OK;
    });
}

// ---- Box average.

// A running sum over every row: the horizontal sums of the n pixels of
// each window position are kept per picture row, and their vertical sum is
// moved down one row at a time.
StatusCode BoxAverage(BitmapDesc *desc, WorkingForm &form, int n) {
    const int before = (n - 1) / 2, after = n / 2;
    const int width = desc->Width, height = desc->Height;
    const size_t samples = 3 * size_t(width);
    WindowRows window;
    // Rows are read one at a time, since the ring of horizontal sums remembers earlier rows in
    // place of the window.
    StatusCode status = window.Open(desc, &form, before, after + 1, 1);
    if (status != STATUS_OK) return status;
    // The entering and leaving rows are n apart, so n + 1 slots keep them from sharing one: for n
    // = 3 and y = 5, rows 6 and 3 use slots 2 and 3. No more slots than picture rows are needed,
    // and the 64-bit addition keeps n + 1 from overflowing.
    const int capacity = int(std::min<int64_t>(int64_t{n} + 1, height));
    ScratchBuffer sums(sizeof(uint32_t) * samples * size_t(capacity)),
        vertical(sizeof(uint64_t) * samples);
    if (!sums.ok() || !vertical.ok()) return STATUS_OUT_OF_MEMORY;
    // Records which picture row each slot holds; -1 marks an empty slot and cannot match, as row
    // numbers are clamped to 0 or more.
    std::vector<int> held(size_t(capacity), -1);
    auto row_sums = [&](int y, const uint32_t **result) -> StatusCode {
        // A row outside the picture maps to the edge row and so shares its slot, which replicates
        // the edge without summing it again.
        const int r = std::clamp(y, 0, height - 1);
        auto *slot = reinterpret_cast<uint32_t *>(sums.data()) + samples * size_t(r % capacity);
        *result = slot;
        if (held[size_t(r % capacity)] == r) return STATUS_OK;
        const uint8_t *p;
        StatusCode got = window.Get(r, &p);
        if (got != STATUS_OK) return got;
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t s = 0;
            for (int i = -before; i <= after; ++i) s += p[3 * i + ch];
            for (int x = 0; x < width; ++x) {
                slot[3 * x + ch] = s;
                // Moves the window one pixel right. The unsigned difference may wrap, but the sum
                // is still right modulo 2^32: entering 10 and leaving 30 lowers it by 20.
                s += uint32_t(p[3 * (x + after + 1) + ch]) - p[3 * (x - before) + ch];
            }
        }
        // Set only after the slot is completely written, so a failed read cannot pass off old sums
        // as this row's.
        held[size_t(r % capacity)] = r;
        return STATUS_OK;
    };
    auto *v = reinterpret_cast<uint64_t *>(vertical.data());
    const uint64_t area = uint64_t(n) * uint64_t(n);
    // Depends on rows being asked for in order from 0, because v carries the vertical sums from
    // one call to the next.
    return FilterPicture(desc, form, [&](int y, uint8_t *out) -> StatusCode {
        const uint32_t *entering, *leaving;
        if (y == 0) {
            std::memset(v, 0, samples * sizeof *v);
            // Rows above the picture count as row 0, so for n = 3 the first window adds row 0
            // twice and row 1 once.
            for (int r = -before; r <= after; ++r) {
                StatusCode got = row_sums(r, &entering);
                if (got != STATUS_OK) return got;
                for (size_t i = 0; i < samples; ++i) v[i] += entering[i];
            }
        } else {
            // The window for row y spans y - before to y + after, so compared with the previous
            // row it gains y + after and loses y - before - 1.
            StatusCode got = row_sums(y + after, &entering);
            if (got == STATUS_OK) got = row_sums(y - before - 1, &leaving);
            if (got != STATUS_OK) return got;
            for (size_t i = 0; i < samples; ++i) v[i] += uint64_t(entering[i]) - leaving[i];
        }
        for (size_t i = 0; i < samples; ++i) out[i] = uint8_t(std::min<uint64_t>(v[i] / area, 255));
        return STATUS_OK;
    });
}

// ---- Mosaic.

StatusCode Mosaic(BitmapDesc *desc, WorkingForm &form, int t) {
    const int width = desc->Width, height = desc->Height;
    WindowRows window;
    StatusCode status = window.Open(desc, &form, 0, 0, 1);
    if (status != STATUS_OK) return status;
    // Rounds up so that a partial tile at the right edge counts: width 10 with t = 4 makes three
    // tiles, 4, 4 and 2 pixels wide.
    const int tiles = int((int64_t{width} + t - 1) / t);
    std::vector<uint64_t> sums(3 * size_t(tiles));
    ScratchBuffer average(3 * size_t(width));
    if (!average.ok()) return STATUS_OUT_OF_MEMORY;
    return FilterPicture(desc, form, [&](int y, uint8_t *out) -> StatusCode {
        // Relies on rows arriving in order: the first row of a band computes the averages, and the
        // band's other rows only copy them.
        if (y % t == 0) {
            // A new band of tiles: sum its rows, then average every tile.
            const int rows = int(std::min<int64_t>(t, height - y));
            std::fill(sums.begin(), sums.end(), uint64_t{0});
            for (int r = 0; r < rows; ++r) {
                const uint8_t *p;
                StatusCode got = window.Get(y + r, &p);
                if (got != STATUS_OK) return got;
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < 3; ++ch) sums[3 * size_t(x / t) + ch] += p[3 * x + ch];
            }
            for (int tile = 0; tile < tiles; ++tile) {
                const int x0 = int(int64_t{tile} * t), x1 = int(std::min<int64_t>(int64_t{x0} + t, width));
                // Counts the pixels really present, so tiles cut off by the right or bottom edge
                // are averaged over their own area and do not turn darker.
                const uint64_t count = uint64_t(x1 - x0) * uint64_t(rows);
                for (int ch = 0; ch < 3; ++ch) {
                    const uint8_t value = uint8_t(sums[3 * size_t(tile) + ch] / count);
                    for (int x = x0; x < x1; ++x) average.data()[3 * x + ch] = value;
                }
            }
        }
        std::memcpy(out, average.data(), 3 * size_t(width));
        return STATUS_OK;
    });
}

// ---- Noise.

// The generator runs on from call to call in each thread, starting from 0:
// s = (s * 1366 + 150889) mod 714025, one step per pixel.
thread_local uint32_t t_noise_state = 0;

StatusCode AddNoise(BitmapDesc *desc, WorkingForm &form, int range, uint32_t channel) {
    // Converts thousandths of full scale to levels, rounded to nearest: range 100 gives 26 and
    // 1000 gives 255, while 1 gives 0 and leaves the picture's samples as they are.
    const int e = (range * 255 + 500) / 1000;
    const uint32_t spread = uint32_t(2 * e + 1);
    WindowRows window;
    StatusCode status = window.Open(desc, &form, 0, 0, 1);
    if (status != STATUS_OK) return status;
    // Working bytes are blue, green, red: channel 1 (red) is byte 2.
    const bool touch[3] = {channel == CHAN_MASTER || channel == CHAN_BLUE,
                           channel == CHAN_MASTER || channel == CHAN_GREEN,
                           channel == CHAN_MASTER || channel == CHAN_RED};
    uint32_t s = t_noise_state;
    status = FilterPicture(desc, form, [&](int y, uint8_t *out) -> StatusCode {
        const uint8_t *p;
        StatusCode got = window.Get(y, &p);
        if (got != STATUS_OK) return got;
        for (int x = 0; x < desc->Width; ++x) {
            // Cannot overflow: the largest state, 714024, gives 975507673, which fits 32 bits.
            // Starting from 0, the first state is 150889; with e = 26 the spread is 53, the
            // remainder 51 and the noise 25.
            s = (s * 1366u + 150889u) % 714025u;
            const int noise = int(s % spread) - e;
            // All touched channels of a pixel get the same offset, so noise on the master channel
            // shifts brightness rather than tint, apart from clamping.
            for (int ch = 0; ch < 3; ++ch)
                out[3 * x + ch] = touch[ch] ? Clamp255(p[3 * x + ch] + noise) : p[3 * x + ch];
        }
        return STATUS_OK;
    });
    // Stored before the status is returned, so a run that FilterPicture ends with an error still
    // moves the generator on by the pixels it processed.
    t_noise_state = s;
    return status;
}

// Runs a filter that needs only the working form.
template <class Run>
StatusCode WithForm(BitmapDesc *desc, Run &&run) {
    // The form lives in this frame, so the filter may use it by reference only until run returns.
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    WorkingForm form;
    status = form.Open(desc);
    if (status != STATUS_OK) return status;
    return run(form);
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_SpatialFilterBitmap(BitmapDesc *desc, const SpatialFilter *filter) {
    return Guarded([&]() -> StatusCode {
        // The pointer's numeric value is tested before it is followed, so a null filter selects
        // built-in kernel 0 and is not an error.
        const uintptr_t value = reinterpret_cast<uintptr_t>(filter);
        Kernel k;
        if (value < 65536) {
            // Small values name a built-in kernel instead of a record.
            if (value >= FILTER_BUILTIN_COUNT) return STATUS_BAD_PARAMETER;
            k = BuiltinKernel(int(value));
        } else {
            if (filter->Divisor == 0 || filter->Dimension < 1) return STATUS_BAD_PARAMETER;
            k.divisor = filter->Divisor;
            k.bias = filter->Bias;
            k.n = filter->Dimension;
            const size_t count = size_t(k.n) * size_t(k.n);
            // Copies Dimension * Dimension weights, so the caller's array must hold at least that
            // many.
            k.weights.assign(filter->Weights, filter->Weights + count);
        }
        return Convolve(desc, k);
    });
}

VELK_API StatusCode VELK_SharpenBitmap(BitmapDesc *desc, int amount) {
    return Guarded([&]() -> StatusCode {
        if (amount < -1000 || amount > 1000) return STATUS_BAD_PARAMETER;
        // Returns before the bitmap is looked at, so an amount of 0 succeeds whatever desc is.
        if (amount == 0) return STATUS_OK;
        // 1000 is the 3x3 Laplacian sharpen (centre 9, divisor 1), -1000
        // the 3x3 box blur; between them the centre weighs more.
        Kernel k;
        if (amount > 0) {
            // The divisor equals the sum of the weights, d + 9 - 8, so uniform areas keep their
            // level. Amount 1 gives d = 71, centre 80 and divisor 72, a faint sharpen; amount 1000
            // gives d = 0.
            const int d = (71000 - amount * 71) / 999;
            k.weights.assign(9, -1);
            k.weights[4] = d + 9;
            k.divisor = d + 1;
        } else {
            // Mirrors the sharpen case with weights that add up to d + 9, again the divisor.
            // Amount -1 gives centre 72 and divisor 80, a faint blur.
            const int d = (amount * 71 + 71000) / 999;
            k.weights.assign(9, 1);
            k.weights[4] = d + 1;
            k.divisor = d + 9;
        }
        return Convolve(desc, k);
    });
}

VELK_API StatusCode VELK_EmbossBitmap(BitmapDesc *desc, int direction, int depth) {
    return Guarded([&]() -> StatusCode {
        if (direction < 0 || direction > 7 || depth < 0 || depth > 1000) return STATUS_BAD_PARAMETER;
        Kernel k = BuiltinKernel(direction);
        int w = 1;
        // Up to 500 the divisor weakens the effect, from 17 at depth 0 to 1 at 500; above that the
        // weights strengthen it, from 1 at 501 to 17 at 1000. The two halves meet at the plain
        // kernel.
        if (depth > 500)
            w = (depth * 16 - 7750) / 500 + 1;
        else
            k.divisor = (8250 - depth * 16) / 500 + 1;
        for (int32_t &weight : k.weights) weight *= w;
        return Convolve(desc, k);
    });
}

VELK_API StatusCode VELK_AverageFilterBitmap(BitmapDesc *desc, int size) {
    return Guarded([&]() -> StatusCode {
        if (size < 1) return STATUS_BAD_PARAMETER;
        return WithForm(desc, [&](WorkingForm &form) -> StatusCode { return BoxAverage(desc, form, size); });
    });
}

VELK_API StatusCode VELK_MedianFilterBitmap(BitmapDesc *desc, int size) {
    return Guarded([&]() -> StatusCode {
        if (size < 1) return STATUS_BAD_PARAMETER;
        // Size 3 takes the column-sorting version, which gives the same median as the histogram
        // would; every other size, even ones included, goes to MedianGeneral.
        return WithForm(desc, [&](WorkingForm &form) -> StatusCode {
            return size == 3 ? Median3x3(desc, form) : MedianGeneral(desc, form, size);
        });
    });
}

VELK_API StatusCode VELK_MosaicBitmap(BitmapDesc *desc, int size) {
    return Guarded([&]() -> StatusCode {
        if (size < 1) return STATUS_BAD_PARAMETER;
        return WithForm(desc, [&](WorkingForm &form) -> StatusCode { return Mosaic(desc, form, size); });
    });
}

VELK_API StatusCode VELK_AddBitmapNoise(BitmapDesc *desc, int range, uint32_t channel) {
    return Guarded([&]() -> StatusCode {
        // The channel is unsigned, so a single upper bound suffices; AddNoise then compares it
        // with each channel constant.
        if (range < 0 || range > 1000 || channel > CHAN_BLUE) return STATUS_BAD_PARAMETER;
        return WithForm(desc, [&](WorkingForm &form) -> StatusCode { return AddNoise(desc, form, range, channel); });
    });
}

}  // extern "C"
