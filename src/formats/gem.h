// GEM IMG files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// A big-endian header of version 1, 8 or 9 words, 1 or 4 planes. Reports
// FMT_IMG, the size, the planes as depth, "Run Length".
StatusCode ProbeGem(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
