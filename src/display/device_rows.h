// Rows made ready for a device: deep pixels as 24-bit blue, green, red, and
// any pixels reduced to the fixed palette of a 1-, 4- or 8-bit device.
#pragma once

#include <cstdint>
#include <vector>

#include "color/unpack.h"
#include "velk.h"

namespace velk {

// Writes `width` pixels of a 16-, 24- or 32-bit row in the bitmap's color
// order as 24-bit blue, green, red (5-bit fields v widened to
// (v << 3) | (v >> 2)). src and out must not overlap.
using DeepRowFn = void (*)(const uint8_t *src, int width, uint8_t *out);
DeepRowFn ChooseDeepRow(int bitsPerPixel, int order);

// Reduces rows to the indices of the fixed palette of the device's depth:
// the luminance threshold for 1 bit, the sixteen-color rule for 4 bits, the
// 3-3-2 rule for 8 bits; with an 8 x 8 threshold matrix when ordered, else
// Floyd-Steinberg error diffusion (7 to the next pixel, 3, 5, 1 to the
// next converted row) measured against the fixed color chosen. The error
// starts at zero for each converter.
class DeviceRowConverter {
  public:
    // false when there is no memory for the error rows.
    bool Start(const BitmapDesc *desc, int deviceDepth, uint32_t mode, int width);
    // Converts pixels offset .. offset + width - 1 of src (the bitmap's
    // depth and order) into packed indices at out. The matrix phase is
    // (matrixRow, firstColumn) for the first pixel.
    void Convert(const uint8_t *src, int offset, int width, int matrixRow, int firstColumn,
                 uint8_t *out);

  private:
    using RowFn = void (*)(DeviceRowConverter &, const uint8_t *rgb, int width, int matrixRow,
                           int firstColumn, uint8_t *out);
    template <int Depth>
    static void Ordered(DeviceRowConverter &, const uint8_t *, int, int, int, uint8_t *);
    template <int Depth>
    static void Diffused(DeviceRowConverter &, const uint8_t *, int, int, int, uint8_t *);

    RowReader reader_;
    RowFn convert_ = nullptr;
    const uint8_t (*matrix_)[8] = nullptr;
    std::vector<uint8_t> rgb_;
    std::vector<int32_t> errors_;  // this row's and the next row's numerators, 3 per column
    int32_t *current_ = nullptr;
    int32_t *next_ = nullptr;
};

}  // namespace velk
