// Microsoft Paint (MSP) files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// Key words "Da" or "Li" then "nM" or "nS", then the width and height.
// Reports FMT_MSP, the size, 1 bit, "Run Length".
StatusCode ProbeMsp(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
