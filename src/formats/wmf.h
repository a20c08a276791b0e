// Windows metafiles: the output size and the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// The size a metafile renders at inside a box (0 x 0: the screen): a
// placeable metafile's bounding box, or the first SetWindowExt of a plain
// one (width rounded up to a multiple of 4, kept when both extents are at
// most 2000), fitted into the box with its aspect ratio. False when the
// file is no metafile or states no usable size.
bool MetafileOutputSize(io::ByteReader file, int boxWidth, int boxHeight, int *width, int *height);

// A placeable header (key 0x9AC6CDD7) or a standard header (type 1, 9
// words, version 0x300). Reports FMT_WMF, 24 bits, the output size against
// the screen, BOTTOM_LEFT and "None".
StatusCode ProbeWmf(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
