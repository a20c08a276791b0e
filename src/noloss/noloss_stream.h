// The lossless "VKNO" data stream: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// "VKNO" and its 28-byte header of 32-bit little-endian fields: width at 4,
// height at 8, bits per pixel (8 or 24) at 12, the source's color order at
// 24. Reports FMT_NOLOSS, "VELK NOLOSS", the size and depth, and the order.
StatusCode ProbeNoloss(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
