// The BMP reader and writer as the pipelines call them.
#pragma once

#include "velk.h"

namespace velk::io {

// The writer of FMT_BMP (Windows header) and FMT_OS2_BMP (OS/2 header):
// 1, 4, 8 or 24 bits, uncompressed, bottom row first.
StatusCode WriteBmp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk::io
