// Row-level size and pixel-width changes shared by readers, painting and
// the whole-bitmap transforms.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Nearest-neighbour copy of one row: target column x takes source column
// firstSourceColumn + floor(x * W / w), stepped without multiplication:
// wholeStep = W / w, remainder = W mod w, denominator = w. A 1-bit target
// row is cleared over targetBytesPerLine bytes first. Source and target
// must not overlap.
void RowStretch(int bitsPerPixel, int targetBytesPerLine, int firstSourceColumn, int wholeStep,
                int remainder, const uint8_t *sourceRow, uint8_t *targetRow, int targetWidth,
                int denominator);

// Rewrites a row of sourceWidth pixels in place as targetWidth pixels by
// the same nearest-neighbour mapping; the buffer holds the wider row.
void StretchRowInPlace(uint8_t *row, int bitsPerPixel, int sourceWidth, int targetWidth);

// In-place change between 1 (gray), 2 (5-5-5 word), 3 and 4 bytes per
// pixel; the buffer holds the wider row. Answers the row's new byte count,
// or STATUS_BAD_PARAMETER for a width outside 1..4 or a negative count.
int ConvertPixelWidth(uint8_t *row, int pixelCount, int fromBytes, int toBytes);

}  // namespace velk
