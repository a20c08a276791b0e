// CALS raster files (MIL-R-28002 type 1): the header parser, the probe,
// the reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

struct CalsHeader {
    int width = 0, height = 0;
    int rasterType = 1;  // 1: Group 4 coded data; others Group 3
    int density = 0;     // dots per inch, 0 when the header gives none
};

// Parses the 128-byte header records at the start of a file, each one
// within its own 128 bytes: 1; -9 when a record met before the ninth
// starts with a word no CALS header has, or when the type, size or density
// is not a positive number; -7 when a record is short or empty before the
// header is complete.
StatusCode ReadCalsHeader(io::ByteReader file, CalsHeader *header);

// Reports FMT_CALS, the size from "rpelcnt", 1 bit and "CALS Raster".
StatusCode ProbeCals(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims: the header and at
// best a bit a row.
StatusCode CheckCalsLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_CALS: 1 bit, Group 4.
StatusCode WriteCals(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
