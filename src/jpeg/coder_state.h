// State shared by the JPEG-style encoder and decoder: the running flag
// that lets one of them run at a time on each thread, and the parameter
// record that configures either direction.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Claims the calling thread's coder for one encoding or decoding:
// STATUS_CODER_BUSY while one is running on this thread, without touching
// anything else; otherwise sets the running flag and answers STATUS_OK.
// Callers check this before they reset any state of their own. Other
// threads have coders of their own.
StatusCode AcquireCoder();
// Clears the running flag: STATUS_CODER_INCOMPLETE when it was not set.
StatusCode ReleaseCoder();
bool CoderRunning();

// Row layouts: bits of up to four channels of a pixel, then the padding
// bits (rowLayout[4]); the other entries are 0.
inline constexpr uint16_t kRowLayoutGray[8] = {8, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint16_t kRowLayout16[8] = {5, 5, 5, 0, 1, 0, 0, 0};
inline constexpr uint16_t kRowLayout24[8] = {8, 8, 8, 0, 0, 0, 0, 0};
inline constexpr uint16_t kRowLayout32[8] = {8, 8, 8, 0, 8, 0, 0, 0};
// Bytes per pixel of one of the four layouts above, 0 for anything else.
int RowLayoutBytes(const uint16_t layout[8]);
// The layout of a depth of 8 (gray), 16, 24 or 32 bits; null otherwise.
const uint16_t *RowLayoutForDepth(int bitsPerPixel);

// Encoder output: receives `length` filled bytes of `block`. position -1
// appends them to the output and, on success, stores the buffer to fill
// next and its size; any other position writes them at that offset of the
// output (patching the TIFF tile arrays) and leaves nextBuffer and
// nextSize, which are then null, alone. The encoder asks for its first
// buffer with an empty block (null, -1, 0). Answers 1 to go on; any other
// answer ends the coding with that result.
using OutputBlockFunction = StatusCode (*)(void *context, uint8_t *block, int32_t position,
                                           int32_t length, uint8_t **nextBuffer,
                                           int32_t *nextSize);
// Decoder input: fills up to `capacity` bytes of `buffer` and answers the
// count (0 at the end of the data) or a negative status.
using InputBlockFunction = int32_t (*)(void *context, uint8_t *buffer, int32_t capacity);

// The coder's parameter record (field order as the coder has always kept
// it). Table references point at 64 zigzag-ordered quantizer bytes and at
// DHT-style Huffman tables.
struct HuffmanSpec;
struct CodecParams {
    uint16_t width = 0, height = 0;
    uint16_t block_width = 0xFFFF, block_height = 0xFFFF;  // 0xFFFF = the whole image
    uint16_t restart_interval = 0;
    uint16_t color_set = 0;
    uint16_t H[4] = {2, 1, 1, 0};
    uint16_t V[4] = {1, 1, 1, 0};
    const uint8_t *quant_tables[4] = {};
    const HuffmanSpec *dc_tables[4] = {};
    const HuffmanSpec *ac_tables[4] = {};
    uint8_t density_units = 0;
    double x_density = 0, y_density = 0;
    uint16_t row_layout[8] = {8, 8, 8, 0, 0, 0, 0, 0};
    uint16_t quant_scale = 25;
    OutputBlockFunction output_block = nullptr;
    InputBlockFunction input_block = nullptr;
    void *block_context = nullptr;
    void *segment_callback = nullptr; // writer of further application segments; never set
};

// The default record both directions start from.
inline constexpr CodecParams kDefaultCodecParams{};

}  // namespace velk
