// Painting a bitmap, or rows a caller holds, onto a device context.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Rows a caller holds instead of the bitmap's storage: stored rows
// firstRow .. firstRow + rowCount - 1, each BytesPerLine bytes, in stored
// order.
struct PaintRows {
    const uint8_t *buffer = nullptr;
    int firstRow = 0;
    int rowCount = 0;
};

// One paint under an explicit display mode word, so that the callers that
// paint with a mode of their own (effects, printing, device-dependent
// bitmaps) never change the process-wide word other threads read.
// `rows` null paints from the bitmap's storage. bottomLeft forces the rows
// to be taken as bottom-up whatever ViewPerspective says.
StatusCode Paint(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src, const VELK_RECT *srcClip,
                 const VELK_RECT *dst, const VELK_RECT *dstClip, uint32_t rop, uint32_t mode,
                 const PaintRows *rows = nullptr, bool bottomLeft = false);

// Where a bitmap shows on its device: DisplayRect less the display offsets
// (with DISPLAY_RECT), else its top-left corner there and the bitmap's size.
VELK_RECT DevicePosition(const BitmapDesc *desc);

// The display mode word in force.
uint32_t CurrentDisplayMode();

}  // namespace velk
