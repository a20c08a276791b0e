// Delivery of decoded rows to the caller: the scaling maps (repeating or
// dropping pixels and rows), the ordered reduction to the fixed 256-color
// palette, and batching into the rows-per-call count.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "core/scratch.h"
#include "velk.h"

namespace velk {

// Repeat counts that stretch n source pixels to m target pixels: a base
// count for every pixel plus a 256-entry pattern that spreads the fraction;
// the counts add up to m. A count of 0 drops the pixel.
std::vector<int> BuildScalingMap(int n, int m);

// Reduces one row of 24-bit pixels (blue, green, red) to indices of the
// fixed 256-color palette (red in bits 7-5, green in 4-2, blue in 1-0) after
// adding the ordered-dither offset of row `y`. out may be bgr itself.
void ReduceRowToFixed(const uint8_t *bgr, uint8_t *out, int width, int y);

// The same reduction to the fixed 16-color palette, two pixels a byte (the
// first in the high nibble).
void ReduceRowToFixed16(const uint8_t *bgr, uint8_t *out, int width, int y);

// Receives the final rows: count rows `stride` bytes apart. Answers 1 to go
// on, anything else to stop.
using DeliverFunction = int (*)(void *context, uint8_t *rows, int count);

struct DeliveryPlan {
    int source_width = 0, source_height = 0;  // decoded (coded) size
    int target_width = 0, target_height = 0;
    int pixel_bytes = 3;         // bytes per decoded pixel
    int reduce_to = 0;           // 8 or 4: decoded BGR, delivered as fixed-palette indices
    int rows_per_call = 0;        // 0: one call per decoded band
    int stride = 0;             // bytes from one delivered row to the next (at least its pixels)
    DeliverFunction deliver = nullptr;
    void *context = nullptr;
};

class JpegDelivery : public JpegRowSink {
  public:
    // STATUS_LIMIT_EXCEEDED when the buffers would pass the memory limit,
    // STATUS_OUT_OF_MEMORY when they cannot be had, else STATUS_OK.
    StatusCode Init(const DeliveryPlan &plan);
    int Rows(const uint8_t *rows, int count, int stride) override;
    // Hands over the rows still collected; 1 or the stopping answer.
    int Finish();
    int delivered() const { return delivered_; }

  private:
    int Append(const uint8_t *sourceRow);
    int Flush();

    DeliveryPlan plan_;
    std::vector<int> columns_;  // target column -> source column; empty: same width
    std::vector<int> rowCounts_;  // per source row; empty: same height
    ScratchBuffer buffer_;
    int capacity_ = 0;  // rows the buffer holds
    int held_ = 0;
    int sourceRow_ = 0;
    int delivered_ = 0;
    bool stopped_ = false;  // the callback said stop: nothing more goes out
};

}  // namespace velk
