// The palette optimizer: histogram of 15-bit cells, variance-driven box
// splitting, the sorted palette and the match table the boxes give.
#include "color/optimize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "color/unpack.h"
#include "core/core.h"
#include "core/scratch.h"
#include "velk_platform.h"

namespace velk {
namespace {

constexpr int kCells = 32768;

inline int RedOf(int key) { return key >> 10; }
inline int GreenOf(int key) { return (key >> 5) & 31; }
inline int BlueOf(int key) { return key & 31; }

void ScanBox(const uint32_t *counts, const uint16_t *cells, ColorBox *box) {
    box->pixelCount = box->sumRed = box->sumGreen = box->sumBlue = 0;
    box->squaresRed = box->squaresGreen = box->squaresBlue = 0;
    for (uint32_t i = 0; i < box->cellCount; ++i) {
        const int key = cells[box->firstCell + i];
        const uint64_t c = counts[key];
        const uint64_t r = RedOf(key), g = GreenOf(key), b = BlueOf(key);
        box->pixelCount += c;
        box->sumRed += c * r;
        box->sumGreen += c * g;
        box->sumBlue += c * b;
        box->squaresRed += c * r * r;
        box->squaresGreen += c * g * g;
        box->squaresBlue += c * b * b;
    }
}

// Sum of count x (value - mean)^2 over the box, exactly, from the running
// sums: squares - 2 mean sum + mean^2 count.
uint64_t Spread(uint64_t squares, uint64_t sum, uint64_t mean, uint64_t count) {
    return squares - 2 * mean * sum + mean * mean * count;
}

// Means and variances by integer division by the pixel count.
void FinishBox(ColorBox *box) {
    const uint64_t n = box->pixelCount ? box->pixelCount : 1;
    box->meanRed = uint32_t(box->sumRed / n);
    box->meanGreen = uint32_t(box->sumGreen / n);
    box->meanBlue = uint32_t(box->sumBlue / n);
    box->varianceRed = Spread(box->squaresRed, box->sumRed, box->meanRed, box->pixelCount) / n;
    box->varianceGreen =
        Spread(box->squaresGreen, box->sumGreen, box->meanGreen, box->pixelCount) / n;
    box->varianceBlue = Spread(box->squaresBlue, box->sumBlue, box->meanBlue, box->pixelCount) / n;
    box->totalVariance = box->varianceRed + box->varianceGreen + box->varianceBlue;
}

// The other half of a split: the parent's sums less the scanned half's.
void Subtract(const ColorBox &parent, const ColorBox &part, ColorBox *rest) {
    rest->pixelCount = parent.pixelCount - part.pixelCount;
    rest->sumRed = parent.sumRed - part.sumRed;
    rest->sumGreen = parent.sumGreen - part.sumGreen;
    rest->sumBlue = parent.sumBlue - part.sumBlue;
    rest->squaresRed = parent.squaresRed - part.squaresRed;
    rest->squaresGreen = parent.squaresGreen - part.squaresGreen;
    rest->squaresBlue = parent.squaresBlue - part.squaresBlue;
}

// Cells of the image: the counter of each 15-bit cell (saturating) and the
// occupied cells in order of first appearance.
StatusCode BuildHistogram(const BitmapDesc *src, uint32_t *counts, uint16_t *cells,
                          int *cellCount) {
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
        }
    }
    *cellCount = occupied;
    return STATUS_OK;
}

}  // namespace

int SplitHistogram(const uint32_t *counts, uint16_t *cells, int cellCount, int n,
                   ColorBox *boxes) {
    if (cellCount <= 0 || n <= 0) return 0;
    boxes[0] = {};
    boxes[0].cellCount = uint32_t(cellCount);
    ScanBox(counts, cells, &boxes[0]);
    FinishBox(&boxes[0]);
    int made = 1;
    for (int k = 1; k < n; ++k) {
        // The first box of the largest total variance.
        int chosen = 0;
        for (int i = 1; i < made; ++i)
            if (boxes[i].totalVariance > boxes[chosen].totalVariance) chosen = i;
        ColorBox &box = boxes[chosen];
        if (box.totalVariance == 0) break;

        // Red on equal variances, then green over blue.
        int (*channel)(int);
        uint32_t threshold;
        if (box.varianceRed >= box.varianceGreen && box.varianceRed >= box.varianceBlue) {
            channel = RedOf;
            threshold = box.meanRed;
        } else if (box.varianceGreen >= box.varianceBlue) {
            channel = GreenOf;
            threshold = box.meanGreen;
        } else {
            channel = BlueOf;
            threshold = box.meanBlue;
        }
        uint16_t *first = cells + box.firstCell, *last = first + box.cellCount;
        uint16_t *middle =
            std::partition(first, last, [&](uint16_t key) { return uint32_t(channel(key)) <= threshold; });

        const ColorBox parent = box;
        ColorBox &low = box, &high = boxes[k];
        low = {};
        high = {};
        low.firstCell = parent.firstCell;
        low.cellCount = uint32_t(middle - first);
        high.firstCell = parent.firstCell + low.cellCount;
        high.cellCount = parent.cellCount - low.cellCount;
        // Only the half with fewer cells is scanned.
        if (low.cellCount <= high.cellCount) {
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
                           ColorMatchTable **matchTable) {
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

    auto *histogram = static_cast<ColorMatchTable *>(std::calloc(1, sizeof(ColorMatchTable)));
    ScratchBuffer cells(sizeof(uint16_t) * kCells), boxes(sizeof(ColorBox) * size_t(n));
    if (!histogram || !cells.ok() || !boxes.ok()) {
        std::free(histogram);
        return STATUS_OUT_OF_MEMORY;
    }
    uint32_t *counts = histogram->Cells;
    auto *cell_list = reinterpret_cast<uint16_t *>(cells.data());
    auto *box = reinterpret_cast<ColorBox *>(boxes.data());
    int occupied = 0;
    StatusCode status = BuildHistogram(src, counts, cell_list, &occupied);
    if (status != STATUS_OK) {
        std::free(histogram);
        return status;
    }
    const int made = SplitHistogram(counts, cell_list, occupied, n, box);
    for (int i = 0; i < made; ++i)
        table[i] = {uint8_t(Widen5(int(box[i].meanBlue))), uint8_t(Widen5(int(box[i].meanGreen))),
                    uint8_t(Widen5(int(box[i].meanRed))), 0};
    int from[256];
    SortPalette(table, made, from);

    if (!matchTable) {
        std::free(histogram);
        return STATUS_OK;
    }
    // The counters become the match table: each occupied cell names the
    // sorted position of its box; cells never seen stay 0.
    for (int j = 0; j < made; ++j) {
        const ColorBox &b = box[from[j]];
        for (uint32_t i = 0; i < b.cellCount; ++i) counts[cell_list[b.firstCell + i]] = uint32_t(j + 1);
    }
    *matchTable = histogram;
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
