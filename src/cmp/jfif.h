// JPEG interchange files: the probe.
#pragma once

#include "io/probe.h"

namespace velk {

// The bytes FF D8 FF anywhere in the probe buffer (a file may sit behind a
// wrapper). Walks the marker segments from there to the first baseline or
// progressive frame header (SOF0, SOF2) and reports FMT_JFIF, "JPEG", its
// width and height, 8 bits for one component and 24 for more. A walk that
// meets neither within 100 segments, or reaches the scan or the end of the image first,
// still reports a JFIF file, of size 0 x 0 at 24 bits; one that cannot read a segment
// whole is not a JFIF file. The row order is BOTTOM_LEFT when the library's
// comment says the rows were coded bottom first ("... V1.00"), else TOP_LEFT.
// Extra[0] is the orientation of an Exif APP1 segment before the frame
// header (1..8), 0 when there is none.
StatusCode ProbeJfif(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
