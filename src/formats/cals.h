// CALS raster files (MIL-R-28002 type 1): the header parser and the probe.
#pragma once

#include "io/probe.h"

namespace velk {

struct CalsHeader {
    int width = 0, height = 0;
    int rasterType = 1;  // 1: Group 4 coded data
    int density = 0;
};

// Parses the 128-byte header records at the start of a file: 1, -9 when a
// record met before the ninth starts with a word no CALS header has, -7
// when a record is short or empty before the header is complete.
StatusCode ReadCalsHeader(io::ByteReader file, CalsHeader *header);

// Reports FMT_CALS, the size from "rpelcnt", 1 bit and "CALS Raster".
StatusCode ProbeCals(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
