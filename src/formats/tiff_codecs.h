// The decoders of TIFF strips and tiles, one per Compression value, each
// handing out the rows of one segment (a strip or a tile of one plane) in
// order.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/tiff_directory.h"
#include "io/byte_reader.h"
#include "velk.h"

namespace velk::tiff {

// One strip or tile of one plane.
struct Segment {
    io::ByteReader data;  // its coded bytes, clipped to the file
    uint32_t width = 0;   // pixels per row
    uint32_t rows = 0;    // rows to decode
    int64_t row_bytes = 0;  // bytes per decoded row
};

class SegmentDecoder {
  public:
    virtual ~SegmentDecoder() = default;
    // Starts a segment: 1, or -1 without memory, or the status of a
    // segment whose start cannot be decoded.
    virtual StatusCode Begin(const Segment &segment) = 0;
    // The next row's row_bytes bytes, valid until the next call; null when
    // the segment does not hold it (status() then tells why).
    virtual const uint8_t *Row() = 0;
    virtual StatusCode status() const = 0;
};

// What a decoder may need besides the segment: the directory (FillOrder,
// T4Options, Photometric) and the file (JPEGTables).
struct DecoderSetup {
    const Directory *directory = nullptr;
    const Layout *layout = nullptr;
    io::ByteReader file;
};

// The decoder of the directory's compression. Null with *status set when
// the compression has no decoder here (-15) or its setup fails (-1, -9).
std::unique_ptr<SegmentDecoder> MakeSegmentDecoder(const DecoderSetup &setup, StatusCode *status);

// Reverses the bit order of every byte (FillOrder 2).
void ReverseBits(uint8_t *bytes, size_t count);

}  // namespace velk::tiff
