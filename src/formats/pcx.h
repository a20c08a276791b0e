// PCX files and the multi-page DCX container: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// Locates the page (a DCX page table picks page TiffOptions.PageNumber, or
// the last one it lists), then needs a 128-byte header with byte 0 = 10
// and version 0, 2, 3 or 5. Reports FMT_PCX, the size, depth (bits per
// plane × planes), TOP_LEFT, Order 0, "Run Length" and the page reached.
StatusCode ProbePcx(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
