// The JPEG-style encoder: baseline sequential DCT with the Annex K Huffman
// tables, driven row by row; one encoding runs at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/coder_state.h"
#include "velk.h"

namespace velk {

// A thumbnail written into the JFIF header as a JFXX segment.
struct StampSource {
    int width = 0, height = 0;  // 1..255
    int bitsPerPixel = 0;       // 8 (palette indices) or 24 (blue, green, red)
    const uint8_t *palette = nullptr;  // 8 bits: 256 red, green, blue triples
    // Copies row `row` (0 = top) into out: width bytes for 8 bits, width x 3
    // for 24. Answers 1 or a failure code.
    StatusCode (*fetchRow)(void *context, int row, uint8_t *out) = nullptr;
    void *context = nullptr;
};

// What the encoder needs besides the parameter record.
struct EncoderExtras {
    int order = ORDER_BGR;       // byte order of 24- and 32-bit rows
    bool topRowFirst = false;    // the first supplied row is the top of the picture
    const StampSource *stamp = nullptr;  // JFIF only; null for none
};

// What StampSegmentBytes answers for a stamp no segment can hold.
inline constexpr int64_t kStampTooLarge = -1;
// Bytes a JFXX segment of this stamp needs, or kStampTooLarge when it cannot
// be stored (a segment length must fit 16 bits).
int64_t StampSegmentBytes(int width, int height, int bitsPerPixel);

// Starts an encoding: -31 while the coder runs (checked before anything
// else), -53 without an output block function, -44 for an empty image,
// -41 / -48 for an unsupported row or sampling layout, -45 for a block
// size that is not a whole number of MCUs, -36 for a bad scale, -54 / -55
// for too many Huffman tables, -1 for memory, or an output failure. Writes
// the header of the header mode and sets the running flag. Answers 1.
StatusCode InitEncoder(const CodecParams &params, const EncoderExtras &extras);

// Appends bytes to the output as they are (no byte stuffing): headers
// written before the first row. -30 when the encoder is not running.
StatusCode EncoderWriteBytes(const uint8_t *bytes, size_t count);

// Codes `count` rows, top to bottom in the order supplied, each in the row
// layout of the parameters. Rows past the image height are ignored. When
// the last row of the image is coded the scan is finished (edge rows
// filled, end marker or TIFF tile arrays written, output flushed). -30
// when the encoder is not running; output failures are returned.
StatusCode EncodeRows(const uint8_t *const *rows, int count);

// Whether every row of the image has been coded and the output flushed.
bool EncoderComplete();

// Stops the encoder and frees its tables: -57 when it was not running.
StatusCode FinishEncoder();

}  // namespace velk
