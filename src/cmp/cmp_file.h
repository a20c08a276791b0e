// The library's compressed container (CMP): the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// "VELK" or "GRIV" and the 24-byte header. Reports FMT_CMP, "VELK", the
// width, the height (doubled for files whose rows were halved), 1 bit for
// the 1-bit variant, 8 for gray files, else 24, and BOTTOM_LEFT unless the
// header says the first coded row is the top one. Extra holds the stamp's
// width, height and depth when the file carries a stamp, and the
// quantization scale.
StatusCode ProbeCmp(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
