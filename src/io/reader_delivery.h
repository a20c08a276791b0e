// What every row-by-row format reader does with a decoded row before its
// caller sees it: color-order swap, widening to 24 bits, resizing to a size
// the caller preset, dithering to the fixed palette of a smaller requested
// depth, and the LineCallback.
//
// How a reader uses it:
//
//     io::ReaderDelivery out(desc, callback, bitsPerPixel, userData);
//     io::ReaderImage image{.format = FMT_..., .width = ..., .height = ..., .bits = ...};
//     StatusCode status = out.Begin(image);   // describes desc, starts resize and dithering
//     if (status != STATUS_OK) return status;
//     for (int y = 0; y < height; ++y) {
//         decode into out.row() (width pixels at `bits`, in the file's order)
//         int answer = out.Deliver();          // the callback's answer, or a failure
//         if (answer != 1) return answer;
//     }
//
// Called by the load pipeline the reader gets the file's own depth and a
// descriptor of the file's size, so rows pass unchanged. Called directly by
// an application, the reader converts as the descriptor and depth ask:
// - a requested depth of 8 bits or less below the file's, or a file of 8
//   bits or less and a descriptor flagged FIXED_PALETTE, dithers every row
//   to the fixed palette of the requested depth;
// - a descriptor that arrives with a Width and Height of its own (both
//   above 0) other than the file's gets its rows resized to that size;
// - 24 bits asked of 16- or 32-bit rows (or of any rows, where the format
//   promises it) widens them to 24 bits;
// - deep rows follow the descriptor's Order (0 or 1; another value keeps
//   the file's).
// An allocated descriptor keeps its storage and must match the delivered
// rows' depth and width (else -27).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scratch.h"
#include "velk.h"

namespace velk::io {

struct ReaderImage {
    int format = 0;  // FMT_ code, kept in OriginalFormat
    int width = 0;
    int height = 0;
    int bits = 0;                // depth of the decoded rows: 1, 4, 8, 16, 24 or 32
    int file_order = ORDER_BGR;  // byte order of decoded rows deeper than 8 bits; the
                                 // Order reported for shallower rows when desc names none
    int view = TOP_LEFT;         // ViewPerspective: which row comes first
    // Colors of rows of 8 bits or less (color_count entries; those past
    // what the depth can index are not kept).
    const VELK_RGBQUAD *colors = nullptr;
    int color_count = 0;
    bool custom_palette = false;  // the file holds its color table (CUSTOM_PALETTE)
    // When 24 bits are requested from rows of another depth, deliver 24-bit
    // rows: only from 16- and 32-bit rows, or from rows of any depth.
    enum Widen { kDeepRows, kAnyDepth } widen = kDeepRows;
    // Whether an allocated descriptor of another size than the image gets
    // rows resized to its size; without, only one that arrives unallocated
    // does, and an allocated one must have the image's width.
    bool resize_allocated = true;
};

class ReaderDelivery {
  public:
    ReaderDelivery(BitmapDesc *desc, LineCallback callback, int bitsPerPixel, void *userData)
        : desc_(desc), callback_(callback), bits_(bitsPerPixel), user_data_(userData) {}
    ~ReaderDelivery();
    ReaderDelivery(const ReaderDelivery &) = delete;
    ReaderDelivery &operator=(const ReaderDelivery &) = delete;

    // Describes desc (size, depth, palette, palette flags, ColorCount,
    // Order, ViewPerspective, OriginalFormat) for the rows that will be
    // delivered and prepares the conversions. Reads desc's state on entry:
    // its size, Order, FIXED_PALETTE and ALLOCATED. 1; the limits' -100
    // for an image (or a preset size) over them; -11 for rows that cannot
    // be measured; -27 for an allocated desc of another form; -1 for
    // memory; or a failure to start resizing or dithering.
    StatusCode Begin(const ReaderImage &image);

    // A zeroed buffer for one decoded row, wide enough for every form the
    // row takes on the way (row_capacity() bytes).
    uint8_t *row() { return row_.data(); }
    size_t row_capacity() const { return row_.size(); }
    // Bytes of one decoded row without padding.
    size_t file_row_bytes() const { return file_row_bytes_; }

    // Converts row() (picture row `sourceRow`, for the resizer) and hands
    // it to the callback as often as the resizer says (once without
    // resizing). Answers 1, the callback's first other answer, or a
    // conversion failure. row() is changed.
    int Deliver(int sourceRow);
    // The same for the row after the one delivered last (rows in order).
    int Deliver() { return Deliver(next_row_); }

    // Whether rows pass to the callback unchanged.
    bool passes_rows() const { return !swap_ && !widen_ && !resize_ && !dithering_; }

  private:
    BitmapDesc *desc_;
    LineCallback callback_;
    int bits_;
    void *user_data_;
    ReaderImage image_;
    VELK_RGBQUAD colors_[256] = {};
    ScratchBuffer row_;
    size_t file_row_bytes_ = 0;
    ResizeState *resize_ = nullptr;
    bool dithering_ = false;
    bool swap_ = false;
    bool widen_ = false;
    int row_bits_ = 0;  // depth after widening, before dithering
    int next_row_ = 0;
};

}  // namespace velk::io
