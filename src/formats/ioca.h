// IOCA images in MO:DCA structured-field files: page location, the probe,
// the reader and the writer.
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
    bool zeroIsBlack = false;    // IDE Structure flag bit 0: palette black, white
    int64_t firstField = 0;      // file offset of the page's first Image Picture Data field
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

// What the file must hold for the page it claims, before anything is
// allocated for it: at least a bit of coded data a row
// (STATUS_LIMIT_EXCEEDED for a page of more than 16 million pixels in a
// file shorter than that).
StatusCode CheckIocaLoad(const ImageFileInfo &info);

// The reader of FMT_IOCA_G3_1D, FMT_IOCA_G3_2D and FMT_IOCA_G4 (a
// FormatReader): the page TiffOptions.PageNumber names, its image data
// gathered across its Image Picture Data fields. -13 for a depth other
// than 1.
StatusCode ReadIoca(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                    void *userData);

// The writer (a FormatWriter): an Image Data Descriptor, then Image Picture
// Data fields holding the image's parameters, its coded rows in pieces of
// 8176 bytes, and its end. -27 for a depth other than 1; -11 for a size
// the fields cannot hold.
StatusCode WriteIoca(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk
