// PCX files (version 5 layout) and the multi-page DCX container of PCX
// pages: page location, the header check shared by probe and reader, the
// probe, the reader and the writer.
#pragma once

#include <cstdint>

#include "io/byte_reader.h"
#include "io/probe.h"
#include "velk.h"

namespace velk {

namespace pcx {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;  // 987654321
constexpr int kMaxPages = 1023;             // entries a DCX page table holds
constexpr int64_t kDcxIndexBytes = 4 + 1024 * 4;
constexpr int64_t kHeaderBytes = 128;
constexpr int64_t kPaletteBytes = 769;      // 12, then 256 × red, green, blue

// Where a page lies in the file.
struct Page {
    int64_t start = 0, end = 0;
    int number = 1;  // from 1
    bool dcx = false;
};

// In a DCX file the page `wanted` (limited to 1..1023), or the last one the
// table lists when it lists fewer; it ends at the smallest listed offset
// above its start, or at the end of the file. Any other file is one page.
// -9 for a DCX table that names no page a header fits in.
StatusCode LocatePage(io::ByteReader file, int wanted, Page *page);

// The offsets a DCX table lists, in table order (at most kMaxPages).
int ReadPageTable(io::ByteReader file, uint32_t *offsets);

struct Header {
    int version = 0;
    int bits = 0, planes = 0;   // bits per pixel per plane, planes
    int bytes_per_line = 0;     // of one plane of one row
    int width = 0, height = 0;
    int depth = 0;              // the depth rows are delivered at: 1, 4, 8 or 24
    int x_resolution = 0, y_resolution = 0;
    const uint8_t *palette = nullptr;  // the header's 16 entries, red, green, blue
    int64_t row_bytes = 0;      // coded bytes of one row: planes × bytes per line
};

// Checks the 128 header bytes of a page: manufacturer 10, version 0, 2, 3
// or 5, a frame whose far corner is not before its near one, a layout the
// reader can deliver (1 bit in 1 to 4 planes, 4 or 8 bits in one plane, 8
// bits in three), and bytes per line that hold a row of a plane. 1; -9 for
// what is no PCX header or an inconsistent one; -12 for another layout.
StatusCode CheckHeader(const uint8_t *bytes, Header *out);

// Whether `dataBytes` bytes of run-length data can hold every row: one run
// of two bytes stands for at most 63 bytes.
bool DataCanHold(const Header &header, int64_t dataBytes);

}  // namespace pcx

// Reports FMT_PCX, the size, the delivered depth (1 bit × 3 planes gives 4),
// TOP_LEFT, Order 0, "Run Length", the page reached, and in HeaderSize
// where the page's rows start.
StatusCode ProbePcx(const io::ProbeInput &in, ImageFileInfo *info);
// Whether the file can hold the image described: -7 for rows the rest of
// the file could not hold even in runs of 63 bytes.
StatusCode CheckPcxLoad(const ImageFileInfo &info);

namespace io {

// The writer of FMT_PCX: 1, 4, 8 or 24 bits. With SAVE_NEW_PAGE, or a page
// number above 1 in the TIFF options, the image is added as a new page of a
// DCX file (an existing PCX file becoming its first page).
StatusCode WritePcx(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
// What the writer refuses: a depth other than 1, 4, 8 or 24 (-27).
StatusCode CheckPcxSave(int format, int bitsPerPixel, int quality, int saveFlags);

}  // namespace io
}  // namespace velk
