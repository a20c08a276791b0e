// The dithering engine: a context that turns rows of any depth into 1-, 4-
// or 8-bit palette indices with error diffusion or an ordered matrix.
#pragma once

#include <cstdint>

#include "color/unpack.h"
#include "velk.h"

namespace velk {

enum PaletteClass : int32_t {
    kGeneralOwnTable = 0,     // any palette, the context's own match table
    kGeneralCallerTable = 1,  // any palette, a match table the caller keeps
    kFixed2 = 2,              // the fixed palettes, quantized by bit arithmetic
    kFixed16 = 3,
    kFixed256 = 4,
};

constexpr bool IsDitheringMethod(int method) { return method >= 0 && method <= DITHER_ORDERED; }

struct DitherContext;
using DitherRowFn = void (*)(DitherContext &context, uint8_t *indices);

struct DitherContext {
    int32_t row_counter;     // rows dithered with the ordered method
    uint32_t palette_size;   // 1..256
    VELK_RGBQUAD palette[256];
    ColorMatchTable *match_table;
    int32_t source_depth;
    int32_t method;
    int32_t palette_class;
    int32_t target_depth;    // 1, 4 or 8
    int32_t error_row_count;  // rows below the current one that the kernel reaches
    int32_t error_row_length; // entries per row and channel: width + 2 * margin
    // Error numerators of the current row and of the rows below it, the
    // three channels interleaved (red, green, blue per column).
    int32_t *error_rows[4];
    VELK_RGBQUAD candidates[256];  // blue, green, red, palette index
    int32_t candidate_count;

    // Working state.
    int32_t width;
    int32_t margin;
    bool owns_match_table;
    DitherRowFn convert;  // chosen once for the method and palette class
    RowReader reader;     // source colors for palette depths
    uint8_t *pixels;      // the row being converted, 3 bytes per pixel
    uint8_t *indices;     // its indices before packing
};

// Opens a context on desc for `colors` entries of `palette` (null: the
// fixed palette of the size class) producing indices of targetDepth bits.
// With a caller's match table the context fills it further and never frees
// it. 1, -1 or -13.
StatusCode StartDitheringContext(BitmapDesc *desc, const VELK_RGBQUAD *palette, int colors,
                                 int targetDepth, ColorMatchTable *callerTable);

// Converts one row through desc's open context; -13 without one.
StatusCode DitherRow(BitmapDesc *desc, const void *src, void *dst);

}  // namespace velk
