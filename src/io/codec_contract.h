// The entry points a format plugs into the load and save pipelines.
#pragma once

#include "velk.h"

namespace velk::io {

// Decodes a whole image into desc (VELK_Load<Format>Bitmap): desc is
// described, allocated and filled; freed again on failure.
using WholeImageReader = StatusCode (*)(const char *name, BitmapDesc *desc);

// A FormatReader that delivers the image reduced by `scale` (2, 4 or 8) as
// it decodes: desc describes it at (width + scale - 1) / scale by
// (height + scale - 1) / scale pixels, each the mean of the pixels it
// stands for as nearly as the format's coding allows.
using ScaledReader = StatusCode (*)(const char *name, BitmapDesc *desc, LineCallback callback,
                                    int bitsPerPixel, void *userData, int scale);

// The writer contract. A writer checks the depths its format takes
// (STATUS_BAD_DEPTH otherwise), opens a SaveRowSource on `source` for
// bitsPerPixel, creates the file through the I/O hooks (STATUS_CREATE_FAILED
// when it cannot), writes its header, fetches the rows in the order its
// format stores them, writes them (STATUS_WRITE_FAILED for a short write),
// closes the file and the row source, and answers STATUS_OK or the first
// failure. With a callback the rows come from it in source's form.
// `format` is the FMT_ code asked for (one writer may serve several),
// saveFlags carries the SAVE_ bits and the page flag.
//
// The name a writer gets is the caller's. With the default hooks, opening
// it through the hooks opens a new file beside the target, renamed over the
// target when the writer answers 1 (io/save_target.h); so a writer opens
// the name through the hooks only, never in another way. When the format
// appends pages and the page flag is set, that file starts as a copy of the
// target.
using FormatWriter = StatusCode (*)(const char *name, BitmapDesc *source, int bitsPerPixel,
                                    int format, int quality, int saveFlags,
                                    SaveRowCallback callback, void *userData);

// The arguments a writer would refuse, answered before the save pipeline
// converts or opens anything: 1, or the writer's code for them (-27 for a
// depth the format does not take, its own code for a quality it refuses).
// bitsPerPixel is the depth the writer will be called with.
using SaveArgumentCheck = StatusCode (*)(int format, int bitsPerPixel, int quality, int saveFlags);

}  // namespace velk::io
