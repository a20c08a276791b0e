// Headerless Group 3 and Group 4 fax data (FMT_RAW_G3_1D, FMT_RAW_G3_2D,
// FMT_RAW_G4), described by the application's load-information callback.
#pragma once

#include "velk.h"

namespace velk {

// The reader of the three formats (a FormatReader): asks the
// load-information callback again for the data's offset, bit order and
// row order, and decodes the rows from there. -9 without a callback or
// when it describes something else; -13 for a depth other than 1.
StatusCode ReadRawFax(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                      void *userData);

// The writer of the three formats (a FormatWriter): nothing but the coded
// rows, most significant bit first, Group 3 EOLs byte-aligned, the page
// ended by RTC or EOFB. 1 bit per pixel only (else -27).
StatusCode WriteRawFax(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                       int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk
