// The JPEG-style encoder: baseline sequential DCT with the Annex K Huffman
// tables, driven row by row; one encoding runs at a time per process. The
// encoder writes the coded data; what surrounds it (marker segments, a TIFF
// directory, the CMP header) is the container's, written through the
// EncoderContainer the caller passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"
#include "velk.h"

namespace velk {

// The tables and geometry of one encoding, as a container's header
// describes them.
struct HeaderTables {
    int components = 3;  // 1 or 3
    uint16_t width = 0, height = 0;
    uint8_t h0 = 2, v0 = 1;  // luminance sampling; the others are 1x1
    // Per component: the quantization table (zigzag) and the Huffman tables.
    const uint8_t *quant[3] = {};
    const HuffmanSpec *dc[3] = {};
    const HuffmanSpec *ac[3] = {};
    double x_density = 0, y_density = 0;
    bool top_row_first = false;
};

// The encoder's output as a container writes to it.
class EncoderOutput {
  public:
    // Appends bytes as they are (no byte stuffing).
    virtual StatusCode Write(const uint8_t *bytes, size_t count) = 0;
    // Rewrites four bytes at `position` of what was already written with
    // `value`, least significant byte first (the TIFF tile arrays).
    virtual StatusCode PatchU32LE(int64_t position, uint32_t value) = 0;
    // Bytes written so far, headers and coded data.
    virtual int64_t Written() const = 0;

  protected:
    ~EncoderOutput() = default;
};

// A container around the coded data. Begin runs once the tables of the
// encoding are chosen, before the first coded byte; End after the last one,
// before the output is flushed for the last time. Either answers 1 to go on.
class EncoderContainer {
  public:
    virtual StatusCode Begin(const HeaderTables &tables, EncoderOutput &out) = 0;
    virtual StatusCode End(EncoderOutput &out) = 0;

  protected:
    ~EncoderContainer() = default;
};

// What the encoder needs besides the parameter record.
struct EncoderExtras {
    int order = ORDER_BGR;       // byte order of 24- and 32-bit rows
    bool top_row_first = false;    // the first supplied row is the top of the picture
    // Writes the headers; null for bare coded data (the caller writes what
    // it needs around it with EncoderWriteBytes). It must last until the
    // encoding is finished.
    EncoderContainer *container = nullptr;
};

// Starts an encoding: STATUS_CODER_BUSY while the coder runs (checked
// before anything else), STATUS_CODER_NO_BLOCK_FUNCTION without an output
// block function, STATUS_CODER_EMPTY_IMAGE for an empty image,
// STATUS_CODER_BAD_ROW_LAYOUT / STATUS_CODER_BAD_SAMPLING for an unsupported
// row or sampling layout, STATUS_CODER_BAD_BLOCK_SIZE for a block size that
// is not a whole number of MCUs, STATUS_CODER_BAD_SCALE for a bad scale,
// STATUS_CODER_TOO_MANY_DC_TABLES / _AC_TABLES for too many Huffman tables,
// STATUS_OUT_OF_MEMORY, or an output failure. Runs the container's Begin
// and sets the running flag. Answers STATUS_OK.
StatusCode InitEncoder(const CodecParams &params, const EncoderExtras &extras);

// Appends bytes to the output as they are (no byte stuffing): headers
// written before the first row. STATUS_CODER_NOT_RUNNING when the encoder
// is not running.
StatusCode EncoderWriteBytes(const uint8_t *bytes, size_t count);

// Codes `count` rows, top to bottom in the order supplied, each in the row
// layout of the parameters. Rows past the image height are ignored. When
// the last row of the image is coded the scan is finished (edge rows
// filled, the container's End run, output flushed).
// STATUS_CODER_NOT_RUNNING when the encoder is not running; output failures
// are returned.
StatusCode EncodeRows(const uint8_t *const *rows, int count);

// Whether every row of the image has been coded and the output flushed.
bool EncoderComplete();

// Stops the encoder and frees its tables: STATUS_CODER_INCOMPLETE when it
// was not running.
StatusCode FinishEncoder();

}  // namespace velk
