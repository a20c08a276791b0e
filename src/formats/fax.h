// Paged fax files (128-byte page headers): page location and the probe.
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

}  // namespace velk
