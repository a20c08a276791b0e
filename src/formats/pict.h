// Macintosh PICT files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// After the 512-byte preamble a version 1 or 2 picture whose first
// operations are an optional default highlight, the clip region, and a
// bitmap operation (BitsRect, BitsRgn, PackBitsRect, PackBitsRgn or
// DirectBitsRect). Reports FMT_PCT, the frame's size, the depth of the
// pixel map (1 for a plain bitmap), "Run Length". A picture that starts
// otherwise answers -7.
StatusCode ProbePict(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
