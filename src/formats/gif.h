// GIF files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// "GIF", then past the global color table and any extensions the first
// image descriptor. Reports FMT_GIF, the image's width and height, a depth
// from the header's table size (1 bit for 2 entries, 4 for up to 16, else
// 8), "LZW", TOP_LEFT and Order 0.
StatusCode ProbeGif(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
