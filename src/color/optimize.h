// The palette optimizer: a variance-driven box splitter over a 32x32x32
// histogram of an image's colors, and the palette sort it ends with.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// One output color of the optimizer: a run of the occupied-cell list and
// its statistics in 5-bit units. Sums and variances are 64-bit: at tens of
// megapixels of high-contrast content they pass 32 bits.
struct ColorBox {
    uint32_t firstCell;  // index into the cell list
    uint32_t cellCount;
    uint32_t meanRed, meanGreen, meanBlue;
    uint64_t varianceRed, varianceGreen, varianceBlue;
    uint64_t totalVariance;
    uint64_t pixelCount;
    uint64_t sumRed, sumGreen, sumBlue;
    // Sums of count x value squared, so that the larger half of a split is
    // the parent minus the smaller one.
    uint64_t squaresRed, squaresGreen, squaresBlue;
};

// Splits the occupied cells (15-bit keys red << 10 | green << 5 | blue,
// each counted in counts[key]) into at most n boxes, reordering cells so
// that every box is one run of it. Answers the number of boxes made: fewer
// than n when no box has any variance left.
int SplitHistogram(const uint32_t *counts, uint16_t *cells, int cellCount, int n,
                   ColorBox *boxes);

// Sorts count entries ascending by red, then green, then blue with an
// exchange sort that never swaps equal colors; from[i] receives the
// position entry i came from (may be null).
void SortPalette(VELK_RGBQUAD *table, int count, int *from);

// Fills n (1..256) entries of table with the image's optimized colors,
// sorted, and black after them when fewer result. With matchTable given
// and the colors computed from a histogram, *matchTable receives a table
// in which every occupied cell names its box's sorted position plus one
// (the caller frees it); otherwise it is set to null. 1, -1 or -13, or a
// failure of row access.
StatusCode OptimizePalette(const BitmapDesc *src, VELK_RGBQUAD *table, int n,
                           ColorMatchTable **matchTable);

// Places the screen's reserved system colors at both ends of a table of
// size entries: the first half of them at the start, the rest at the end.
// Answers the colors placed; 0 on a screen without a palette.
int GetSystemReservedColors(VELK_RGBQUAD *table, int size);

}  // namespace velk
