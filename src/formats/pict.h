// Macintosh PICT files holding one bitmap or pixel map (QuickDraw
// pictures, version 1 and 2): the parse shared by probe and reader, the
// probe, the reader and the writer. All numbers are big-endian.
#pragma once

#include <cstdint>

#include "io/byte_reader.h"
#include "io/probe.h"
#include "velk.h"

namespace velk {

namespace pict {

constexpr int64_t kPreamble = 512;  // the file header, not interpreted

// The picture up to its pixel data.
struct Picture {
    bool version1 = false;      // one-byte opcodes
    int width = 0, height = 0;  // of the picture frame
    uint16_t opcode = 0;        // 0x90, 0x91, 0x98, 0x99 or 0x9A
    bool pixmap = false;        // a pixel map (else a 1-bit bitmap)
    int row_bytes = 0;          // as the file states them (flag bits cleared)
    int bounds_width = 0, bounds_height = 0;
    int pack_type = 0, pixel_size = 1, component_count = 1, component_size = 1;
    int depth = 1;              // as stated: pixel size × components (direct: components ×
                                // component size); 0 when above 64
    int64_t color_table = -1;   // where the table's flags and size stand, -1 without one
    int64_t pixel_data = 0;     // where the rows start (after the rectangles, mode and mask)
};

// Parses the picture from the start of the file: the frame, the version
// and header operations, an optional default highlight, the clip region,
// and the bitmap operation with its bitmap or pixel map, color table,
// rectangles, transfer mode and mask region. 1; -7 when a part is short or
// the operations are not these.
StatusCode ReadPicture(io::ByteReader file, Picture *out);

}  // namespace pict

// Reports FMT_PCT, the frame's size, the depth of the pixel map (pixel size
// × components, or components × component size for direct pixels; 1 for a
// plain bitmap), "Run Length". A picture that starts otherwise answers -7.
StatusCode ProbePict(const io::ProbeInput &in, ImageFileInfo *info);
// Whether the file can hold the image described: -7 when its rows could
// not fit the file even packed at the best ratio.
StatusCode CheckPictLoad(const ImageFileInfo &info);

namespace io {

// The writer of FMT_PCT: a version 2 picture of one PackBitsRect (1, 4 or 8
// bits with a color table) or DirectBitsRect (24 bits as red, green and
// blue planes).
StatusCode WritePict(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData);
// What the writer refuses: a depth other than 1, 4, 8 or 24 (-27).
StatusCode CheckPictSave(int format, int bitsPerPixel, int quality, int saveFlags);

}  // namespace io
}  // namespace velk
