// BMP files (Windows and OS/2 device-independent bitmaps): the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// "BM" with a 40-, 108- or 124-byte Windows header or a 12-byte OS/2 core
// header and a depth of 1, 4, 8, 16, 24 or 32. Reports FMT_BMP, the size,
// BOTTOM_LEFT (TOP_LEFT for a Windows header with a negative height, whose
// rows are stored top first), Order 1 above 8 bits and 0 otherwise,
// "Run Length" for a run-length coded 4- or 8-bit file, and in HeaderSize
// the offset of the pixel data when it lies inside the file.
StatusCode ProbeBmp(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
