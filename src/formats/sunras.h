// Sun raster files: the probe, the reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

struct SunRasterHeader {
    int width = 0, height = 0, depth = 0;
    int type = 1;       // 0 old, 1 standard, 2 run-length coded, 3 red-green-blue, 4 TIFF, 5 IFF
    int map_type = 0;   // 0 none, 1 red, green and blue planes, 2 raw
    int map_length = 0; // bytes of the color map after the header
};

// The 32-byte big-endian header: the magic 0x59A66A95 and a depth of 1,
// 4, 8, 24 or 32; the low 16 bits of each other word count. False when the
// bytes are no such header.
bool ParseSunRasterHeader(const uint8_t *head, size_t length, SunRasterHeader *header);

// Reports FMT_RAS, the size and depth, and the compression by type: 2
// "Run Length", 4 "Embedded TIFF", 5 "Embedded IFF", others "None".
StatusCode ProbeSunRaster(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims (the load pipeline's
// check): plain rows, or at best 3 bytes for 256 when run-length coded.
StatusCode CheckSunRasterLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_RAS: 1, 4, 8, 24 or 32 bits, stored plain.
StatusCode WriteSunRaster(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                          int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
