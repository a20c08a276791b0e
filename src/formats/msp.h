// Microsoft Paint (MSP) files: the probe, the reader and the writer.
#pragma once

#include "io/probe.h"

namespace velk {

struct MspHeader {
    int version = 2;  // 1: "DanM", rows stored plain; 2: "LinS", rows coded
    int width = 0, height = 0;
};

// The 32-byte header: the key words "Da" or "Li" (version 1 or 2) then
// "nM" or "nS", and a size other than 0. False when the bytes are no such header.
bool ParseMspHeader(const uint8_t *head, size_t length, MspHeader *header);

// Reports FMT_MSP, the size, 1 bit, "Run Length".
StatusCode ProbeMsp(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims: at least the header
// and a row table.
StatusCode CheckMspLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_MSP: version 2, 1 bit.
StatusCode WriteMsp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
