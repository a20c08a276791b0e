// Sun raster files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// The magic 0x59A66A95 and a depth of 1, 4, 8, 24 or 32. Reports FMT_RAS,
// the size and depth, and the compression by type: 2 "Run Length", 4
// "Embedded TIFF", 5 "Embedded IFF", others "None".
StatusCode ProbeSunRaster(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
