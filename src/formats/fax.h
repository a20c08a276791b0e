// Paged fax files (128-byte page headers): page location, the probe, the
// reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

struct FaxPage {
    int number = 1;          // from 1
    int64_t header = 0;      // file offset of the page's header
    int width = 0, height = 0;
    bool group4 = false;
    int64_t dataOffset = 0;  // file offset of the coded data
    int64_t dataLength = 0;
    int64_t nextHeader = 0;  // where the next page's header would stand
};

// Walks the pages to `wanted` (or the last page there is): 1, or -9 when
// the file does not start with a page header.
StatusCode FindFaxPage(io::ByteReader file, int wanted, FaxPage *page);

// Reports FMT_FAX_G3 or FMT_FAX_G4, the page's size, 1 bit, the
// compression name, TOP_LEFT, the page reached, and the 200 x 200 dots per
// inch every page is read at in Extra[0] and Extra[1].
StatusCode ProbeFax(const io::ProbeInput &in, ImageFileInfo *info);

// What the file must hold for the page it claims, before anything is
// allocated for it: every coded row takes at least a bit (a Group 4 row
// the same as the one above it), so a file of fewer bytes than an eighth
// of the rows cannot hold the page (STATUS_LIMIT_EXCEEDED for a page of
// more than 16 million pixels).
StatusCode CheckFaxLoad(const ImageFileInfo &info);

// The reader of FMT_FAX_G3 and FMT_FAX_G4 (a FormatReader): the page
// TiffOptions.PageNumber names (or the last one there is), top row first,
// at 200 x 200 dots per inch. -13 for a depth other than 1.
StatusCode ReadFax(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData);

// The writer (a FormatWriter): one page, Group 3 one-dimensional
// (FMT_FAX_G3) or Group 4 (FMT_FAX_G4), least significant bit first, the
// width cut to a multiple of 16, followed by a thumbnail of a sixteenth of
// the width and height. -27 for a depth other than 1; -11 for a width below
// 16 or a size the header cannot hold.
StatusCode WriteFax(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk
