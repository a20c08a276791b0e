// WordPerfect graphics (WPG) files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// Reads one WPG record header (type and length, the length in one byte,
// 0xFF and 16 bits, or a 16-bit word with its top bit set and the next
// word for 31 bits). False at the end or on a short read.
bool ReadWpgRecord(io::ByteReader &file, int *type, int64_t *length);

// The header FF "WPC", a data offset, product type 1, file type 0x16 and
// major version 1, then a bitmap record (0x0B, or 0x14 with its 10 extra
// bytes) of depth 1, 4 or 8. Reports FMT_WPG, the bitmap's size and
// depth, "Run Length".
StatusCode ProbeWpg(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
