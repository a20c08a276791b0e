// Windows metafiles: the layout and output size, the probe, the reader
// (which plays the metafile into a 24-bit bitmap) and the writer (which
// wraps a bitmap in one device-independent bitmap record).
#pragma once

#include "io/probe.h"

namespace velk {

// What the file says about its picture.
struct MetafileLayout {
    bool placeable = false;
    int left = 0, top = 0, right = 0, bottom = 0;  // placeable bounding box
    int64_t records = 0;     // offset of the standard header
    bool has_extent = false;  // a SetWindowExt record with extents other than 0
    int extent_x = 0, extent_y = 0;
};

// Reads the placeable header (key 0x9AC6CDD7), if any, and the standard
// header (type 1 or 2, 9 words, version 0x300 or 0x100), and walks the
// records to the end record: false when one is shorter than its 3 words
// or runs past the file.
bool ReadMetafileLayout(io::ByteReader file, MetafileLayout *layout);

// The size the metafile renders at inside a box (0 x 0: the screen): a
// placeable metafile's bounding box, or the first SetWindowExt of a plain
// one (width rounded up to a multiple of 4, kept when both extents are at
// most 2000), fitted into the box with its aspect ratio; a plain one
// without extents fills the box. False when the screen has no size.
bool MetafileOutputSize(const MetafileLayout &layout, int boxWidth, int boxHeight, int *width,
                        int *height);

// Reports FMT_WMF, 24 bits, the output size against the screen,
// BOTTOM_LEFT and "None".
StatusCode ProbeWmf(const io::ProbeInput &in, ImageFileInfo *info);

namespace io {
// The whole-image reader of the load pipeline: VELK_LoadWMFBitmap at the
// screen's size.
StatusCode ReadWmfWhole(const char *name, BitmapDesc *desc);
// The FormatWriter of FMT_WMF: 8 or 24 bits.
StatusCode WriteWmf(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
