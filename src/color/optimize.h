// The palette optimizer: a variance-driven box splitter over a 32x32x32
// histogram of an image's colors, and the palette sort it ends with.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// One output color of the optimizer: a run of the occupied-cell list and
// its statistics in 5-bit units. Sums and errors are 64-bit: at tens of
// megapixels of high-contrast content they pass 32 bits.
struct ColorBox {
    uint32_t first_cell;  // index into the cell list
    uint32_t cell_count;
    uint32_t mean_red, mean_green, mean_blue;
    // The squared error of each channel (pixel count x variance) and their
    // sum, exact to 1/65536 of a squared 5-bit step: a box of two or more
    // cells never scores 0, however few of its pixels differ.
    uint64_t error_red, error_green, error_blue;
    uint64_t total_error;
    uint64_t pixel_count;
    uint64_t sum_red, sum_green, sum_blue;
    // Sums of count x value squared, so that the larger half of a split is
    // the parent minus the smaller one.
    uint64_t squares_red, squares_green, squares_blue;
};

// Splits the occupied cells (15-bit keys red << 10 | green << 5 | blue,
// each counted in counts[key]) into at most n boxes, reordering cells so
// that every box is one run of it. The box split next is the first one of
// the largest squared error, on the channel of its largest error. Answers
// the number of boxes made: fewer than n only when every box holds a
// single cell.
int SplitHistogram(const uint32_t *counts, uint16_t *cells, int cellCount, int n,
                   ColorBox *boxes);

// Sorts count entries ascending by red, then green, then blue with an
// exchange sort that never swaps equal colors; from[i] receives the
// position entry i came from (may be null).
void SortPalette(VELK_RGBQUAD *table, int count, int *from);

// How much work the optimizer puts into a palette.
enum class PaletteQuality {
    // The box splitter alone, colors from the boxes' 5-bit sums.
    kStandard,
    // The box splitter's colors taken from the pixels' own 8-bit sums and
    // refined by weighted k-means over the histogram; the match table then
    // names each cell's nearest color, for every cell.
    kBest,
};

// Fills n (1..256) entries of table with the image's optimized colors,
// sorted, and black after them when fewer result. With matchTable given
// and the colors computed from a histogram, *matchTable receives a table
// in which every occupied cell names its color's sorted position plus one
// (the caller frees it); otherwise it is set to null. 1, -1 or -13, or a
// failure of row access.
StatusCode OptimizePalette(const BitmapDesc *src, VELK_RGBQUAD *table, int n,
                           ColorMatchTable **matchTable,
                           PaletteQuality quality = PaletteQuality::kStandard);

// Places the screen's reserved system colors at both ends of a table of
// size entries: the first half of them at the start, the rest at the end.
// Answers the colors placed; 0 on a screen without a palette.
int GetSystemReservedColors(VELK_RGBQUAD *table, int size);

}  // namespace velk
