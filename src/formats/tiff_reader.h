// The TIFF reader as the load pipeline and the exports call it.
#pragma once

#include "velk.h"

namespace velk::tiff {

// Reads page TiffOptions.PageNumber of a TIFF file and hands its rows, in
// file order, to the callback (the FormatReader contract), converting them
// to bitsPerPixel where that is lower than the file's depth (dithering to
// the fixed palette), 16- and 32-bit pixels to 24 when 24 is asked, red and
// blue to desc's Order, and to desc's size when desc arrives with one.
StatusCode ReadTiffFile(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                        void *userData);

}  // namespace velk::tiff
