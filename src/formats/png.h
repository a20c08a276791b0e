// PNG files (ISO/IEC 15948): the probe, the reader and the writer, with the
// chunk and zlib work done by libspng.
#pragma once

#include "io/probe.h"

namespace velk {

// The PNG signature and an IHDR chunk with a valid color type and depth.
// Reports FMT_PNG, the size, TOP_LEFT and the depth the reader delivers:
// gray and palette images of 1 bit as 1, of 2 or 4 bits as 4, of 8 or 16
// as 8; RGB as 24 (ORDER_RGB); gray with alpha and RGBA as 32, the alpha
// in the fourth byte.
StatusCode ProbePng(const io::ProbeInput &in, ImageFileInfo *info);

// What the file must hold for the image it claims, before anything is
// allocated for it: its filtered rows (a filter byte each, at the fewest
// bits a pixel of the delivered depth can come from) packed by deflate at
// its best, 1032 to 1 (STATUS_LIMIT_EXCEEDED for an image of more than 16
// million pixels in a shorter file).
StatusCode CheckPngLoad(const ImageFileInfo &info);

namespace io {

// The load contract: rows top first at the probed depth; 16-bit samples
// keep their high byte, as other readers do; interlaced files are decoded
// whole and then delivered.
StatusCode ReadPng(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData);

// The save contract for 1, 4 and 8 bits (a palette, or gray when the
// palette is the plain gray ramp of the depth) and 24 bits (RGB). The
// quality is the zlib level 1..9; 0 takes 6; others answer -21.
StatusCode WritePng(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace io
}  // namespace velk
