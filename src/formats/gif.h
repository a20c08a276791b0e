// GIF files (GIF87a and GIF89a layout, first image only): the probe, the
// header check shared by probe and reader, the reader and the writer.
#pragma once

#include <cstdint>

#include "io/byte_reader.h"
#include "io/probe.h"
#include "velk.h"

namespace velk {

namespace gif {

// Everything in front of the first image's LZW data, checked.
struct LeadIn {
    int screen_width = 0, screen_height = 0;
    int width = 0, height = 0;  // the first image
    bool interlaced = false;
    bool has_table = false;     // a global or local color table is present
    int table_bits = 0;         // size bits of the table in force: 2^(n+1) entries
    int file_bits = 0;          // bits per pixel value, 1 to 8: table_bits + 1
    int depth = 0;              // the depth rows are delivered at: 1, 4 or 8
    int color_count = 0;
    VELK_RGBQUAD colors[256] = {};
    int root_bits = 0;          // LZW minimum code size as stored
};

// Reads from the start of the file through the LZW minimum code size byte:
// the screen descriptor, the global color table, any extensions (skipped),
// the first image descriptor and its local color table, which replaces the
// global one. 1; -9 when the file does not start with "GIF"; -7 when a
// part is short or a byte other than an extension or an image starts the
// body.
StatusCode ReadLeadIn(io::ByteReader &in, LeadIn *out);

// A minimum code size of at most 11: above, the Clear and End codes would
// not fit 12 bits.
bool DecodableRoot(const LeadIn &lead);

// Whether `dataBytes` bytes of LZW data can hold an image of width × height
// values at all: one code of root + 1 bits at least per string, a string of
// at most 4096 values.
bool DataCanHold(int64_t width, int64_t height, int rootBits, int64_t dataBytes);

}  // namespace gif

// Reports FMT_GIF, the first image's width and height, the depth of the
// color table in force (1 bit for 2 entries, 4 for up to 16, else 8),
// "LZW", TOP_LEFT, Order 0, and in HeaderSize where the LZW data starts.
StatusCode ProbeGif(const io::ProbeInput &in, ImageFileInfo *info);
// Whether the file can hold the image described: -7 for one the rest of
// the file could not hold even at the best LZW ratio.
StatusCode CheckGifLoad(const ImageFileInfo &info);

namespace io {

// The writer of FMT_GIF: one 8-bit image, 256-entry global table.
StatusCode WriteGif(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
// What the writer refuses: a depth other than 8 (-27).
StatusCode CheckGifSave(int format, int bitsPerPixel, int quality, int saveFlags);

}  // namespace io
}  // namespace velk
