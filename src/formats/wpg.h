// WordPerfect graphics (WPG) files: records, the probe, the reader and the
// writer.
#pragma once

#include "io/probe.h"

namespace velk {

// Reads one WPG record header (type and length, the length in one byte,
// 0xFF and 16 bits, or a 16-bit word with its top bit set and the next
// word for 31 bits). False at the end or on a short read.
bool ReadWpgRecord(io::ByteReader &file, int *type, int64_t *length);

// The 16-byte header: FF "WPC", the offset of the first record, product
// type 1, file type 0x16 and major version 1. False when the bytes are no
// such header; *dataOffset receives the first record's offset.
bool ParseWpgHeader(const uint8_t *head, size_t length, int64_t *dataOffset);

// The header, then a bitmap record (0x0B, or 0x14 with its 10 extra bytes)
// of depth 1, 4 or 8 before the end record. Reports FMT_WPG, the bitmap's
// size and depth, "Run Length".
StatusCode ProbeWpg(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims: one row at best in
// runs of 127 bytes, the others repeated 255 at a time.
StatusCode CheckWpgLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_WPG: 1, 4 or 8 bits.
StatusCode WriteWpg(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
