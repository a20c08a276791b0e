// The two containers the encoder's coded data goes into besides CMP: the
// marker segments of a JFIF file (with an optional JFXX thumbnail) and the
// directory of a TIFF-JPEG file, each written around the coded data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/jpeg_encoder.h"

namespace velk {

// A thumbnail written into the JFIF header as a JFXX segment.
struct StampSource {
    int width = 0, height = 0;  // 1..255
    int bits_per_pixel = 0;       // 8 (palette indices) or 24 (blue, green, red)
    const uint8_t *palette = nullptr;  // 8 bits: 256 red, green, blue triples
    // Copies row `row` (0 = top) into out: width bytes for 8 bits, width x 3
    // for 24. Answers 1 or a failure code.
    StatusCode (*fetch_row)(void *context, int row, uint8_t *out) = nullptr;
    void *context = nullptr;
};

// What StampSegmentBytes answers for a stamp no segment can hold.
inline constexpr int64_t kStampTooLarge = -1;
// Bytes a JFXX segment of this stamp needs, or kStampTooLarge when it cannot
// be stored (a segment length must fit 16 bits).
int64_t StampSegmentBytes(int width, int height, int bitsPerPixel);

// Before the data: SOI, APP0 "JFIF", the optional JFXX stamp, COM with the
// version text, DQT, DHT, SOF0 and SOS, each distinct table stored once.
// After it: EOI.
class JfifContainer final : public EncoderContainer {
  public:
    // The stamp (may be null) is read while the header is written.
    explicit JfifContainer(const StampSource *stamp = nullptr) : stamp_(stamp) {}
    StatusCode Begin(const HeaderTables &tables, EncoderOutput &out) override;
    StatusCode End(EncoderOutput &out) override;

  private:
    const StampSource *stamp_;
};

// Before the data: the little-endian header, the 24-entry directory and its
// out-of-line values, the tile offset written as the data's start and its
// byte count as 0. After it: the byte count patched in.
class TiffJpegContainer final : public EncoderContainer {
  public:
    StatusCode Begin(const HeaderTables &tables, EncoderOutput &out) override;
    StatusCode End(EncoderOutput &out) override;

  private:
    int32_t tile_offset_at_ = 0;      // file offset of the one-entry tile offset array
    int32_t tile_byte_count_at_ = 0;  // file offset of the tile byte count array
    int32_t data_start_ = 0;          // file offset of the coded data
};

// The stamp text of the COM segment, 28 characters and a zero byte.
const char *StampVersionText(bool topRowFirst);

}  // namespace velk
