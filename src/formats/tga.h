// Targa files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// The 18-byte header: color map type 0 or 1; image type 2, 3, 10 or 11, or
// 1 or 9 with a color map and 8 bits; a depth of 8, 16, 24 or 32 with a
// width below 64001, 32001, 20001 or 16001. Reports FMT_TGA, the size and
// depth, HeaderSize 786 for a color-mapped 8-bit image and 18 otherwise,
// Order 0 for 8-bit images with a non-empty map and 1 otherwise, TOP_LEFT
// when the descriptor's origin bits say so, and "Run Length" for types 9-11.
StatusCode ProbeTga(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
