// IOCA images in MO:DCA structured-field files: page location and the probe.
#pragma once

#include "io/probe.h"

namespace velk {

struct IocaPage {
    int number = 0;              // from 1
    int format = 0;              // FMT_IOCA_G3_1D, FMT_IOCA_G3_2D or FMT_IOCA_G4
    int width = 0, height = 0;
    int xResolution = 0, yResolution = 0;  // dots per inch, 0 when not given
    bool topDown = true;         // recording algorithm 1 (3: bottom row first)
    bool lsbFirst = false;       // bit order 1
};

// Walks the structured fields to the wanted page (a run of consecutive
// Image Picture Data fields) or the last complete page there is, reading
// its IOCA parameters. 1; -9 for a field that is not MO:DCA or parameters
// outside what the format allows; -7 for a field cut short.
StatusCode FindIocaPage(io::ByteReader file, int wanted, IocaPage *page);

// Reports the page's format code, size, 1 bit, the compression name, its
// row order, the page reached and the resolutions (TiffOptions' when the
// file gives none) in Extra[0] and Extra[1].
StatusCode ProbeIoca(const io::ProbeInput &in, ImageFileInfo *info);

}  // namespace velk
