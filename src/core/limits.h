// Limits on what one image and one call may cost. A reader checks the size a
// header claims against them before it allocates anything, so that a small
// hostile file cannot make the library reserve gigabytes; going over a limit
// answers STATUS_LIMIT_EXCEEDED, which callers can tell from corrupt data.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Width × height against the pixel limit (also refuses negative sizes).
StatusCode CheckPixelLimit(int64_t width, int64_t height);
// Bytes one call is about to take against the memory limit.
StatusCode CheckMemoryLimit(int64_t bytes);
// Both: the pixels of an image and the bytes of its rows at a depth.
StatusCode CheckImageLimits(int64_t width, int64_t height, int bitsPerPixel);

}  // namespace velk
