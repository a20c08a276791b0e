// Targa files: the header check shared by probe and reader, the probe, the
// reader and the writer.
#pragma once

#include <cstdint>

#include "io/probe.h"
#include "velk.h"

namespace velk {

namespace tga {

constexpr int64_t kHeaderBytes = 18;

// A checked Targa header.
struct Header {
    int id_length = 0;
    int map_type = 0, image_type = 0;
    int map_first = 0, map_length = 0, map_entry_bits = 0;
    int x_origin = 0, y_origin = 0;
    int width = 0, height = 0;
    int pixel_bits = 0;       // stored bits per pixel
    int descriptor = 0;
    bool run_length = false;  // image types 9, 10, 11
    bool mapped = false;      // color-mapped pixels (types 1 and 9)
    bool gray = false;        // gray pixels (types 3 and 11, and 8-bit types 2 and 10)
    bool top_first = false;   // descriptor bit 5: the first row stored is the top one
    bool right_to_left = false;  // descriptor bit 4
    int pixel_bytes = 0;      // stored bytes per pixel
    int depth = 0;            // delivered: 8, 16, 24 or 32 (gray with alpha gives 8)
    int64_t map_bytes = 0;    // the color map's bytes in the file
    int64_t data_offset = 0;  // where the pixels start
};

// Checks the 18 header bytes: color map type 0 or 1; image type 2, 3, 10 or
// 11, or 1 or 9 with a color map of 8- (gray), 15-, 16-, 24- or 32-bit entries and 8-bit
// pixels; a depth of 8, 16, 24 or 32 with a width below 64001, 32001, 20001
// or 16001; no empty image. With the file's size (else -1), the file must
// hold the ID field, the map and the pixels: all of them when they are
// stored plain, a run packet for every 128 pixels when run-length coded.
// 1; -9 for what is no readable Targa header; -7 for a file too short.
StatusCode CheckHeader(const uint8_t *bytes, int64_t fileSize, Header *out);

}  // namespace tga

// Reports FMT_TGA, the size and the delivered depth, HeaderSize 786 for a
// color-mapped 8-bit image and 18 otherwise, Order 0 for 8-bit images with
// a non-empty map and 1 otherwise, TOP_LEFT when descriptor bit 5 says the
// top row comes first, and "Run Length" for types 9-11.
StatusCode ProbeTga(const io::ProbeInput &in, ImageFileInfo *info);
// Whether the file can hold the image described (past the 18-byte header):
// -7 for plain pixels the file is too short for, or run-length data too
// short for one packet per 128 pixels.
StatusCode CheckTgaLoad(const ImageFileInfo &info);

namespace io {

// The writer of FMT_TGA: 8 bits color-mapped (256 entries of 24 bits), 16,
// 24 or 32 bits true color, stored plain, bottom row first.
StatusCode WriteTga(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
// What the writer refuses: a depth other than 8, 16, 24 or 32 (-27).
StatusCode CheckTgaSave(int format, int bitsPerPixel, int quality, int saveFlags);

}  // namespace io
}  // namespace velk
