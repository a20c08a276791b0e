// TIFF files: the probe and its directory walk.
#pragma once

#include "io/probe.h"

namespace velk {

// "II" or "MM", 42, and a readable first directory. Walks the directory
// chain to page TiffOptions.PageNumber (stopping at the last page there is)
// and reports from that directory: FMT_TIF, or FMT_TIF_JPEG for old-style
// JPEG compression (6); the compression name (a compression this library
// does not know, or strips too short to hold the image, make
// the file no TIFF here); width, height, the depth the reader delivers (the
// stated one for a layout it cannot read), the uncompressed size, the row
// order from Orientation, Order 1 up to 16 bits and 0 above, the page
// reached, and in Extra the directory's file offset, the x and y
// resolution and the value of tag 290.
StatusCode ProbeTiff(const io::ProbeInput &in, ImageFileInfo *info);

// The same on a reader whose offsets are the TIFF's own (a TIFF embedded
// in another file, say).
StatusCode ProbeTiffReader(io::ByteReader file, ImageFileInfo *info);

}  // namespace velk
