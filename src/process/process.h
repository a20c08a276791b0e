// What the whole-bitmap operations of the processing layer share: the checks
// a descriptor passes before any work, row transfers whose short counts are
// failures, the second descriptor a result is built in, and the 24-bit
// working form of the neighbourhood filters.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "core/progress.h"
#include "core/scratch.h"
#include "velk.h"

namespace velk::process {

// -2 for a null descriptor or one without storage; -27 for an unknown
// depth; -11 for an empty or negative size, or rows too short to hold the
// width (a descriptor that would send a loop past its row buffers).
StatusCode CheckBitmap(const BitmapDesc *desc);

// One whole stored row (BytesPerLine bytes). A transfer that moves fewer
// bytes than asked answers STATUS_READ_FAILED or STATUS_WRITE_FAILED, a
// refused one its own code; success is STATUS_OK, never a byte count.
StatusCode ReadRow(BitmapDesc *desc, int row, void *buffer);
StatusCode WriteRow(BitmapDesc *desc, int row, const void *buffer);
// The same for `bytes` bytes from `column`.
StatusCode ReadBytes(BitmapDesc *desc, int row, int column, void *buffer, int bytes);
StatusCode WriteBytes(BitmapDesc *desc, int row, int column, const void *buffer, int bytes);

// The stored row that holds picture row y (row 0 at the top).
inline int StoredRow(const BitmapDesc *desc, int y) {
    return desc->ViewPerspective == BOTTOM_LEFT ? desc->Height - 1 - y : y;
}

// Allocates `out` (MEMKIND_ANY) as a result of desc: its description, its
// dithering method and, at the same depth, its color count, sharing its
// palette objects. On failure nothing is left allocated.
StatusCode MakeResult(const BitmapDesc *desc, BitmapDesc *out, int width, int height,
                      int bitsPerPixel);
// Frees desc's storage, keeping the palette objects it shares with
// `result`, and moves the finished result into desc's record (an open
// dithering context and a lock stay as the caller had them).
void Adopt(BitmapDesc *desc, BitmapDesc *result);

// A result built beside the caller's bitmap: a new descriptor of another
// (or the same) size and depth that shares the caller's palette objects.
// Commit() frees the caller's storage, keeping the shared palettes, and
// moves the result into the caller's record; without it the result is
// discarded, so a failure or a stop leaves the caller's bitmap as it was.
class Replacement {
  public:
    explicit Replacement(BitmapDesc *desc) : desc_(desc) {}
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Allocates the result (MEMKIND_ANY) with the caller's description.
    StatusCode Make(int width, int height, int bitsPerPixel);
    StatusCode Make(int width, int height) { return Make(width, height, desc_->BitsPerPixel); }
    BitmapDesc *result() { return &result_; }
    void Commit();

  private:
    BitmapDesc *desc_;
    BitmapDesc result_{};
    bool made_ = false, committed_ = false;
};

// Whether an 8-bit bitmap's colors in force are the 256 rising grays.
bool IsGrayRamp(const BitmapDesc *desc);

// The colors of the palette in force, `count` of them (ColorCount limited
// to what the depth can index). Answers false when a palette image has no
// palette object or the object holds fewer entries.
bool ReadColorsInForce(const BitmapDesc *desc, VELK_RGBQUAD colors[256], int *count);

// Rows of any depth as 24-bit blue-green-red working rows and back. Deep
// and gray images convert directly; 1-, 4- and other 8-bit images are
// widened through their colors and dithered back to them (Floyd-Steinberg,
// rows in the order they are handed back).
class WorkingForm {
  public:
    WorkingForm() = default;
    ~WorkingForm();
    WorkingForm(const WorkingForm &) = delete;
    WorkingForm &operator=(const WorkingForm &) = delete;

    // Prepares the conversions for rows of desc's width, depth and order.
    StatusCode Open(const BitmapDesc *desc);
    // Bytes a buffer needs to hold a stored row or its working form.
    size_t BufferBytes() const { return buffer_bytes_; }
    // stored row in `row` (BufferBytes()) becomes 3 * width working bytes.
    StatusCode ToWorking(uint8_t *row) const;
    // working bytes in `row` become the stored row in the image's depth.
    StatusCode FromWorking(uint8_t *row);
    bool dithers() const { return dither_; }

  private:
    int width_ = 0, depth_ = 24, order_ = ORDER_BGR;
    bool gray_ = false, dither_ = false;
    size_t buffer_bytes_ = 0;
    VELK_RGBQUAD colors_[256] = {};
    BitmapDesc work_{};  // 24-bit rows of the width; holds the dithering context
};

}  // namespace velk::process
