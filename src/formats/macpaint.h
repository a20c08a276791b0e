// MacPaint files: the probe, the reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

// MacPaint pictures are always 576 x 720 pixels, 72 bytes a row.
constexpr int kMacPaintWidth = 576, kMacPaintHeight = 720;

// Where the picture's packed rows start: 640 behind a MacBinary header
// (bytes 65-68 "PNTG"), 512 behind a bare MacPaint header (version
// 00 00 00 02); 0 when the bytes are neither.
int MacPaintDataOffset(const uint8_t *head, size_t length);

// Reports FMT_MAC, 576 x 720 at 1 bit, "Run Length".
StatusCode ProbeMacPaint(const io::ProbeInput &in, ImageFileInfo *info);

namespace io {
// The FormatWriter of FMT_MAC: 1 bit; another size is sized to 576 x 720
// first (-11 when the rows come from a callback).
StatusCode WriteMacPaint(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                         int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
