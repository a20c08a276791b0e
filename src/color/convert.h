// Row conversion between depths and color orders, and the 24-bit copy of a
// bitmap built on it.
#pragma once

#include "velk.h"

namespace velk {

// See VELK_ConvertBuffer.
StatusCode ConvertBuffer(void *buffer, int width, int srcDepth, int dstDepth, int srcOrder,
                         int dstOrder, const VELK_RGBQUAD *srcPalette,
                         const VELK_RGBQUAD *dstPalette);

// Makes dst a 24-bit copy of src (allocated with MEMKIND_ANY): src's size,
// row order and resolutions; Order is src's for palette images and
// ORDER_BGR otherwise. dst may be src itself, whose old storage is then
// freed. 1, or the failure of allocation or row access (src unchanged).
StatusCode DuplicateAs24Bit(const BitmapDesc *src, BitmapDesc *dst);

}  // namespace velk
