// The load pipeline's internals shared with the format readers.
#pragma once

#include "velk.h"

namespace velk::io {

// The color order of a file's deep pixels: the probe's, or ORDER_BGR when
// the probe does not state one (-1).
int FileOrder(const ImageFileInfo &info);

// VELK_LoadFile with the given reader in place of the format table's (the
// file is still identified first). With a scale of 2, 4 or 8 and no reader
// of its own, a format whose row has a scaled reader is read that much
// smaller (desc then has the reduced size); others at their size.
StatusCode LoadFileWithReader(FormatReader reader, const char *name, BitmapDesc *desc,
                              int bitsPerPixel, int order, int flags, LineCallback callback,
                              void *userData, int scale = 1);

// Rows per delivery of the compressed-format decoder, as set on the calling
// thread.
int RowsPerDelivery();

// The whole-image reader frame (VELK_Load<Format>Bitmap): describes desc
// from the file's information, allocates and locks it, runs the reader with
// a callback that stores each row at the next row index (honouring
// INTERLACED), and frees desc when the reader fails.
StatusCode LoadWholeImage(FormatReader reader, const char *name, BitmapDesc *desc);

// The row-by-row reader frame (VELK_Load<Format>File): checks the depth
// asked, the file name, then the descriptor and the callback, and runs the
// reader inside the export guard.
StatusCode LoadRowByRow(FormatReader reader, const char *name, BitmapDesc *desc, LineCallback callback,
                        int bitsPerPixel, void *userData);

}  // namespace velk::io
