// The marker segments of a JFIF file and the directory of a TIFF-JPEG file
// as the encoder writes them before the coded data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_tables.h"

namespace velk {

// The tables and geometry of one encoding, as the headers describe them.
struct HeaderTables {
    int components = 3;  // 1 or 3
    uint16_t width = 0, height = 0;
    uint8_t h0 = 2, v0 = 1;  // luminance sampling; the others are 1x1
    // Per component: the quantization table (zigzag) and the Huffman tables.
    const uint8_t *quant[3] = {};
    const HuffmanSpec *dc[3] = {};
    const HuffmanSpec *ac[3] = {};
    double xDensity = 0, yDensity = 0;
    bool topRowFirst = false;
    const StampSource *stamp = nullptr;
};

using HeaderWriter = StatusCode (*)(const uint8_t *bytes, size_t count);

// SOI, APP0 "JFIF", the optional JFXX stamp, COM with the version text,
// DQT, DHT, SOF0 and SOS, each distinct table stored once.
StatusCode WriteJfifHeader(const HeaderTables &t, HeaderWriter write);

// Where the TIFF directory leaves room for the tile arrays.
struct TiffLayout {
    int32_t tileOffsetAt = 0;     // file offset of the one-entry tile offset array
    int32_t tileByteCountAt = 0;  // file offset of the tile byte count array
    int32_t dataStart = 0;        // file offset of the coded data
};

// The little-endian header, the 24-entry directory and its out-of-line
// values; the tile offset is written as dataStart and the byte count as 0
// until the coding ends.
StatusCode WriteTiffHeader(const HeaderTables &t, HeaderWriter write, TiffLayout *layout);

// The stamp text of the COM segment, 28 characters and a zero byte.
const char *StampVersionText(bool topRowFirst);

}  // namespace velk
