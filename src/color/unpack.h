// Reading rows of any depth as red, green, blue triplets, and the colors of
// a bitmap's current palette.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// The colors of desc's palette in force, read from its palette object (or,
// for a descriptor without one, from its Palette table, ColorCount
// entries). Answers the number of entries read; out[] past them is zero.
int CurrentColors(const BitmapDesc *desc, VELK_RGBQUAD out[256]);

// How to read the pixels of one source: its depth, its byte order for deep
// pixels, and for palette depths the color of every index (indices past
// the palette read as white).
struct RowReader {
    int depth = 24;
    int order = ORDER_BGR;
    uint8_t colors[256][3] = {};  // red, green, blue per index
};

// depth 1, 4 or 8: colors from `palette` of `count` entries, white beyond.
void SetReaderColors(RowReader *reader, const VELK_RGBQUAD *palette, int count);
// A reader for desc's depth, order and current palette.
void ReaderFor(const BitmapDesc *desc, RowReader *reader);

// Expands `width` pixels of src into rgb (3 bytes per pixel, red first).
// The depth is chosen once per row; src and rgb must not overlap.
void UnpackRow(const RowReader &reader, const uint8_t *src, int width, uint8_t *rgb);

// Widens a 5-bit channel to 8 bits.
constexpr int Widen5(int v) { return (v << 3) | (v >> 2); }

}  // namespace velk
