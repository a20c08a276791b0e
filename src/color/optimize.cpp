// The palette optimizer: histogram of 15-bit cells, box splitting by squared
// error, the sorted palette and the match table the boxes give; for the best
// quality, colors from the pixels' own sums refined by weighted k-means.
#include "color/optimize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "color/unpack.h"
#include "core/core.h"
#include "core/scratch.h"
#include "velk_platform.h"

namespace velk {
namespace {

constexpr int kCells = 32768;
// Squared errors are kept to 1/2^16 of a squared 5-bit step.
constexpr int kErrorFractionBits = 16;
// Passes of k-means refinement for the best quality; each one moves every
// color to the mean of the cells nearest to it.
constexpr int kRefinementPasses = 8;

inline int RedOf(int key) { return key >> 10; }
inline int GreenOf(int key) { return (key >> 5) & 31; }
inline int BlueOf(int key) { return key & 31; }

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Match tables are handed to the dithering engine, which frees them with free().
using OwnedMatchTable = std::unique_ptr<ColorMatchTable, FreeDeleter>;

void ScanBox(const uint32_t *counts, const uint16_t *cells, ColorBox *box) {
    box->pixel_count = box->sum_red = box->sum_green = box->sum_blue = 0;
    box->squares_red = box->squares_green = box->squares_blue = 0;
    for (uint32_t i = 0; i < box->cell_count; ++i) {
        const int key = cells[box->first_cell + i];
        const uint64_t c = counts[key];
        const uint64_t r = RedOf(key), g = GreenOf(key), b = BlueOf(key);
        box->pixel_count += c;
        box->sum_red += c * r;
        box->sum_green += c * g;
        box->sum_blue += c * b;
        box->squares_red += c * r * r;
        box->squares_green += c * g * g;
        box->squares_blue += c * b * b;
    }
}

// count x variance = squares - sum^2 / count, exactly, in fixed point. With
// two or more distinct values the numerator count x squares - sum^2 is at
// least count - 1, so the result is never 0; the largest, 2^32 pixels x 31^2
// x 2^16, fits 64 bits.
uint64_t SquaredError(uint64_t squares, uint64_t sum, uint64_t count) {
    if (count == 0) return 0;
    using u128 = unsigned __int128;
    const u128 spread = u128(count) * squares - u128(sum) * sum;
    return uint64_t((spread << kErrorFractionBits) / count);
}

// Means by integer division by the pixel count, in 5-bit steps (the
// splitting thresholds); errors exact.
void FinishBox(ColorBox *box) {
    const uint64_t n = box->pixel_count ? box->pixel_count : 1;
    box->mean_red = uint32_t(box->sum_red / n);
    box->mean_green = uint32_t(box->sum_green / n);
    box->mean_blue = uint32_t(box->sum_blue / n);
    box->error_red = SquaredError(box->squares_red, box->sum_red, box->pixel_count);
    box->error_green = SquaredError(box->squares_green, box->sum_green, box->pixel_count);
    box->error_blue = SquaredError(box->squares_blue, box->sum_blue, box->pixel_count);
    box->total_error = box->error_red + box->error_green + box->error_blue;
}

// The other half of a split: the parent's sums less the scanned half's.
void Subtract(const ColorBox &parent, const ColorBox &part, ColorBox *rest) {
    rest->pixel_count = parent.pixel_count - part.pixel_count;
    rest->sum_red = parent.sum_red - part.sum_red;
    rest->sum_green = parent.sum_green - part.sum_green;
    rest->sum_blue = parent.sum_blue - part.sum_blue;
    rest->squares_red = parent.squares_red - part.squares_red;
    rest->squares_green = parent.squares_green - part.squares_green;
    rest->squares_blue = parent.squares_blue - part.squares_blue;
}

// A box's mean widened from 5 to 8 bits as (v << 3) | (v >> 2) does for a
// whole step, from the exact sum: floor(33 x sum / (4 x count)). A box of
// one cell gets exactly the widened step; 31 widens to 255.
uint8_t WidenMean(uint64_t sum, uint64_t count) {
    if (count == 0) return 0;
    const unsigned __int128 widened = (unsigned __int128)sum * 33 / (uint64_t{4} * count);
    return uint8_t(widened > 255 ? 255 : unsigned(widened));
}

// The image's cells: the counter of each 15-bit cell (saturating), the
// occupied cells in order of first appearance and, when `sums` is given,
// each cell's red, green and blue 8-bit sums (3 per cell).
StatusCode BuildHistogram(const BitmapDesc *src, uint32_t *counts, uint16_t *cells,
                          int *cellCount, uint64_t *sums) {
    BitmapDesc source = *src;
    RowReader reader;
    ReaderFor(&source, &reader);
    ScratchBuffer row(size_t(source.BytesPerLine)), rgb(size_t(source.Width) * 3 + 3);
    if (!row.ok() || !rgb.ok()) return STATUS_OUT_OF_MEMORY;
    ScopedAccess access(&source);
    int occupied = 0;
    for (int y = 0; y < source.Height; ++y) {
        int got = VELK_GetBitmapRow(&source, row.data(), y, source.BytesPerLine);
        if (got < 0) return got;
        UnpackRow(reader, row.data(), source.Width, rgb.data());
        const uint8_t *p = rgb.data();
        for (int x = 0; x < source.Width; ++x, p += 3) {
            const int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
            uint32_t &count = counts[key];
            if (count == 0) cells[occupied++] = uint16_t(key);
            if (count != UINT32_MAX) ++count;
            if (sums) {
                uint64_t *s = sums + 3 * key;
                s[0] += p[0], s[1] += p[1], s[2] += p[2];
            }
        }
    }
    *cellCount = occupied;
    return STATUS_OK;
}

// ---- Best quality.

struct Color {
    int r, g, b;
};

inline uint32_t Distance(const Color &a, const Color &b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return uint32_t(dr * dr + dg * dg + db * db);
}

// Exact nearest-color search over up to 256 colors: the colors sorted by
// green, searched outwards from the query's green until the green distance
// alone exceeds the best distance found. Ties go to the lower index.
class NearestColor {
  public:
    explicit NearestColor(const std::vector<Color> &colors) : colors_(colors) {
        order_.resize(colors.size());
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = int(i);
        std::stable_sort(order_.begin(), order_.end(),
                         [&](int a, int b) { return colors_[a].g < colors_[b].g; });
        greens_.resize(order_.size());
        for (size_t i = 0; i < order_.size(); ++i) greens_[i] = colors_[order_[i]].g;
    }

    int Find(const Color &query) const {
        const int n = int(order_.size());
        int up = int(std::lower_bound(greens_.begin(), greens_.end(), query.g) - greens_.begin());
        int down = up - 1;
        int best = -1;
        uint32_t best_distance = UINT32_MAX;
        auto consider = [&](int position) {
            const int index = order_[position];
            const uint32_t d = Distance(colors_[index], query);
            if (d < best_distance || (d == best_distance && index < best)) best_distance = d, best = index;
        };
        while (up < n || down >= 0) {
            const uint32_t gap_up = up < n ? Square(greens_[up] - query.g) : UINT32_MAX;
            const uint32_t gap_down = down >= 0 ? Square(greens_[down] - query.g) : UINT32_MAX;
            if (std::min(gap_up, gap_down) > best_distance) break;
            if (gap_up <= gap_down) consider(up++);
            else consider(down--);
        }
        return best;
    }

  private:
    static uint32_t Square(int v) { return uint32_t(v * v); }
    const std::vector<Color> &colors_;
    std::vector<int> order_;
    std::vector<int> greens_;
};

inline int RoundedMean(uint64_t sum, uint64_t count) { return int((sum + count / 2) / count); }

// Moves each color to the weighted mean of the cells nearest to it (each
// cell standing at its pixels' mean color), a few times over; a color that
// no cell chooses stays where it is.
void RefineColors(const uint32_t *counts, const uint16_t *cells, int occupied,
                  const uint64_t *sums, std::vector<Color> &colors) {
    std::vector<Color> cellColor(static_cast<size_t>(occupied));
    for (int i = 0; i < occupied; ++i) {
        const uint64_t *s = sums + 3 * cells[i];
        const uint64_t n = counts[cells[i]];
        cellColor[i] = {RoundedMean(s[0], n), RoundedMean(s[1], n), RoundedMean(s[2], n)};
    }
    struct Accumulator {
        uint64_t r, g, b, count;
    };
    std::vector<Accumulator> acc(colors.size());
    std::vector<int> assigned(size_t(occupied), -1);
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
        std::fill(acc.begin(), acc.end(), Accumulator{});
        NearestColor nearest(colors);
        bool moved = false;
        for (int i = 0; i < occupied; ++i) {
            const int j = nearest.Find(cellColor[i]);
            moved = moved || j != assigned[i];
            assigned[i] = j;
            const uint64_t *s = sums + 3 * cells[i];
            acc[j].r += s[0], acc[j].g += s[1], acc[j].b += s[2];
            acc[j].count += counts[cells[i]];
        }
        if (!moved) break;
        for (size_t j = 0; j < colors.size(); ++j)
            if (acc[j].count)
                colors[j] = {RoundedMean(acc[j].r, acc[j].count), RoundedMean(acc[j].g, acc[j].count),
                             RoundedMean(acc[j].b, acc[j].count)};
    }
}

// The boxes' colors from the pixels' 8-bit sums, refined.
std::vector<Color> BestColors(const uint32_t *counts, const uint16_t *cells, int occupied,
                              const uint64_t *sums, const ColorBox *boxes, int made) {
    std::vector<Color> colors(static_cast<size_t>(made));
    for (int i = 0; i < made; ++i) {
        uint64_t r = 0, g = 0, b = 0;
        for (uint32_t c = 0; c < boxes[i].cell_count; ++c) {
            const uint64_t *s = sums + 3 * cells[boxes[i].first_cell + c];
            r += s[0], g += s[1], b += s[2];
        }
        const uint64_t n = boxes[i].pixel_count;
        colors[i] = {RoundedMean(r, n), RoundedMean(g, n), RoundedMean(b, n)};
    }
    RefineColors(counts, cells, occupied, sums, colors);
    return colors;
}

// Every cell of the match table names its nearest color's position plus
// one: occupied cells by their pixels' mean, the others by their middle.
void FillNearest(const uint32_t *counts, const uint64_t *sums, const VELK_RGBQUAD *table, int made,
                 ColorMatchTable *match) {
    std::vector<Color> colors(static_cast<size_t>(made));
    for (int j = 0; j < made; ++j) colors[j] = {table[j].rgbRed, table[j].rgbGreen, table[j].rgbBlue};
    NearestColor nearest(colors);
    for (int key = 0; key < kCells; ++key) {
        const uint64_t n = counts[key];
        const uint64_t *s = sums + 3 * key;
        const Color query = n ? Color{RoundedMean(s[0], n), RoundedMean(s[1], n), RoundedMean(s[2], n)}
                              : Color{RedOf(key) * 8 + 4, GreenOf(key) * 8 + 4, BlueOf(key) * 8 + 4};
        match->Cells[key] = uint32_t(nearest.Find(query) + 1);
    }
}

}  // namespace

int SplitHistogram(const uint32_t *counts, uint16_t *cells, int cellCount, int n,
                   ColorBox *boxes) {
    if (cellCount <= 0 || n <= 0) return 0;
    boxes[0] = {};
    boxes[0].cell_count = uint32_t(cellCount);
    ScanBox(counts, cells, &boxes[0]);
    FinishBox(&boxes[0]);
    int made = 1;
    for (int k = 1; k < n; ++k) {
        // The first box of the largest squared error.
        int chosen = 0;
        for (int i = 1; i < made; ++i)
            if (boxes[i].total_error > boxes[chosen].total_error) chosen = i;
        ColorBox &box = boxes[chosen];
        if (box.total_error == 0) break;  // every box is a single cell

        // Red on equal errors, then green over blue. The chosen channel has
        // two or more values in the box, so its truncated mean leaves cells
        // on both sides.
        int (*channel)(int);
        uint32_t threshold;
        if (box.error_red >= box.error_green && box.error_red >= box.error_blue) {
            channel = RedOf;
            threshold = box.mean_red;
        } else if (box.error_green >= box.error_blue) {
            channel = GreenOf;
            threshold = box.mean_green;
        } else {
            channel = BlueOf;
            threshold = box.mean_blue;
        }
        uint16_t *first = cells + box.first_cell, *last = first + box.cell_count;
        uint16_t *middle =
            std::partition(first, last, [&](uint16_t key) { return uint32_t(channel(key)) <= threshold; });

        const ColorBox parent = box;
        ColorBox &low = box, &high = boxes[k];
        low = {};
        high = {};
        low.first_cell = parent.first_cell;
        low.cell_count = uint32_t(middle - first);
        high.first_cell = parent.first_cell + low.cell_count;
        high.cell_count = parent.cell_count - low.cell_count;
        // Only the half with fewer cells is scanned.
        if (low.cell_count <= high.cell_count) {
            ScanBox(counts, cells, &low);
            Subtract(parent, low, &high);
        } else {
            ScanBox(counts, cells, &high);
            Subtract(parent, high, &low);
        }
        FinishBox(&low);
        FinishBox(&high);
        made = k + 1;
    }
    return made;
}

void SortPalette(VELK_RGBQUAD *table, int count, int *from) {
    if (from)
        for (int i = 0; i < count; ++i) from[i] = i;
    auto greater = [](const VELK_RGBQUAD &a, const VELK_RGBQUAD &b) {
        if (a.rgbRed != b.rgbRed) return a.rgbRed > b.rgbRed;
        if (a.rgbGreen != b.rgbGreen) return a.rgbGreen > b.rgbGreen;
        return a.rgbBlue > b.rgbBlue;
    };
    for (int i = 0; i + 1 < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (greater(table[i], table[j])) {
                std::swap(table[i], table[j]);
                if (from) std::swap(from[i], from[j]);
            }
}

StatusCode OptimizePalette(const BitmapDesc *src, VELK_RGBQUAD *table, int n,
                           ColorMatchTable **matchTable, PaletteQuality quality) {
    if (matchTable) *matchTable = nullptr;
    if (!src || !(src->Flags & ALLOCATED) || !table || n < 1 || n > 256)
        return STATUS_BAD_PARAMETER;
    std::memset(table, 0, sizeof(VELK_RGBQUAD) * size_t(n));

    // A palette image with no more colors than wanted keeps them.
    if (src->BitsPerPixel <= 8 && n >= src->ColorCount) {
        VELK_RGBQUAD colors[256];
        const int count = std::min(CurrentColors(src, colors), n);
        std::memcpy(table, colors, sizeof(VELK_RGBQUAD) * size_t(count));
        SortPalette(table, count, nullptr);
        return STATUS_OK;
    }

    const bool best = quality == PaletteQuality::kBest;
    OwnedMatchTable histogram(static_cast<ColorMatchTable *>(std::calloc(1, sizeof(ColorMatchTable))));
    ScratchBuffer cells(sizeof(uint16_t) * kCells), boxes(sizeof(ColorBox) * size_t(n));
    ScratchBuffer sum_storage(best ? sizeof(uint64_t) * 3 * kCells : 0);
    if (!histogram || !cells.ok() || !boxes.ok() || !sum_storage.ok()) return STATUS_OUT_OF_MEMORY;
    uint64_t *sums = best ? reinterpret_cast<uint64_t *>(sum_storage.data()) : nullptr;
    uint32_t *counts = histogram->Cells;
    auto *cell_list = reinterpret_cast<uint16_t *>(cells.data());
    auto *box = reinterpret_cast<ColorBox *>(boxes.data());
    int occupied = 0;
    StatusCode status = BuildHistogram(src, counts, cell_list, &occupied, sums);
    if (status != STATUS_OK) return status;
    const int made = SplitHistogram(counts, cell_list, occupied, n, box);
    if (best) {
        const std::vector<Color> colors = BestColors(counts, cell_list, occupied, sums, box, made);
        for (int i = 0; i < made; ++i)
            table[i] = {uint8_t(colors[i].b), uint8_t(colors[i].g), uint8_t(colors[i].r), 0};
    } else {
        for (int i = 0; i < made; ++i)
            table[i] = {WidenMean(box[i].sum_blue, box[i].pixel_count),
                        WidenMean(box[i].sum_green, box[i].pixel_count),
                        WidenMean(box[i].sum_red, box[i].pixel_count), 0};
    }
    int from[256];
    SortPalette(table, made, from);
    if (!matchTable) return STATUS_OK;

    // The counters become the match table.
    if (best) {
        FillNearest(counts, sums, table, made, histogram.get());
    } else {
        // Each occupied cell names the sorted position of its box; cells
        // never seen stay 0 and are resolved when a pixel first lands there.
        for (int j = 0; j < made; ++j) {
            const ColorBox &b = box[from[j]];
            for (uint32_t i = 0; i < b.cell_count; ++i)
                counts[cell_list[b.first_cell + i]] = uint32_t(j + 1);
        }
    }
    *matchTable = histogram.release();
    return STATUS_OK;
}

int GetSystemReservedColors(VELK_RGBQUAD *table, int size) {
    VELK_HDC screen = velk_dc_screen();
    if (!table || size <= 0 || !(velk_dc_get_caps(screen, VELK_DC_RASTERCAPS) & VELK_RC_PALETTE))
        return 0;
    const int system_size = velk_dc_get_caps(screen, VELK_DC_SIZEPALETTE);
    const int reserved = std::min({size, velk_dc_get_caps(screen, VELK_DC_NUMRESERVED), system_size});
    const int low = reserved / 2, high = reserved - low;
    VELK_PALETTEENTRY entries[256];
    velk_dc_get_system_palette_entries(screen, 0, low, entries);
    velk_dc_get_system_palette_entries(screen, system_size - high, high, entries + low);
    for (int i = 0; i < reserved; ++i) {
        VELK_RGBQUAD &slot = table[i < low ? i : size - reserved + i];
        slot = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    }
    return reserved;
}

}  // namespace velk
