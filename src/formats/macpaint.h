// MacPaint files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// A MacBinary header with "PNTG" at offset 65, or the version 00 00 00 02
// at the start. Reports FMT_MAC, 576 x 720 at 1 bit, "Run Length".
StatusCode ProbeMacPaint(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
