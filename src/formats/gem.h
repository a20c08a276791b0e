// GEM IMG files: the probe, the reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

struct GemHeader {
    int header_bytes = 16;  // 16 or 18: where the coded rows start
    int planes = 1;         // 1 or 4
    int pattern_length = 0;
    int width = 0, height = 0;
};

// A big-endian header of version 1, 8 or 9 words, 1 or 4 planes and a
// size other than 0. False when the bytes are no such header.
bool ParseGemHeader(const uint8_t *head, size_t length, GemHeader *header);

// Reports FMT_IMG, the size, the planes as depth, "Run Length".
StatusCode ProbeGem(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims: each line at best in
// runs of 127 bytes, repeated 255 times.
StatusCode CheckGemLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_IMG: one plane, 1 bit.
StatusCode WriteGem(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
