// The row source every format writer pulls its rows from.
#pragma once

#include "core/scratch.h"
#include "velk.h"

namespace velk::io {

// Bits the save pipeline adds to the save flags.
enum : int {
    SAVE_DITHERED = 0x200,   // rows are dithered to the output color table
    SAVE_CONVERTED = 0x400,  // rows are converted to the output depth and order
    SAVE_GRAY = 0x800,       // rows are made 8-bit gray
    SAVE_BGR = 0x1000,       // deep rows are delivered blue, green, red
};

// Fetches rows of a bitmap (or of an application's row callback) and
// brings them to the target depth and order, and supplies the target color
// table. The source's Palette is restored when the source closes.
class SaveRowSource {
  public:
    SaveRowSource() = default;
    ~SaveRowSource() { Close(); }
    SaveRowSource(const SaveRowSource &) = delete;
    SaveRowSource &operator=(const SaveRowSource &) = delete;

    // STATUS_OK, STATUS_OUT_OF_MEMORY, or a dithering failure.
    StatusCode Open(BitmapDesc *source, int bitsPerPixel, int flags, SaveRowCallback callback,
                    void *userData);
    // Writes stored row `row` in the output form into out (the output's
    // BytesPerLine bytes). 1, STATUS_READ_FAILED for a short read, a row
    // access failure, or the callback's stopping answer.
    int Fetch(int row, uint8_t *out);
    // Stored rows first..first+count-1 in place, when they need no change
    // and lie in locked memory one after the other; else null (Fetch them).
    const uint8_t *StoredRows(int first, int count) const;
    void Close();

    // Width, height, depth, order, resolutions and color table of the rows
    // fetched (Palette holds the colors, ColorCount of them).
    const BitmapDesc &output() const { return output_; }
    const BitmapDesc &source() const { return *source_; }
    int flags() const { return flags_; }

  private:
    BitmapDesc *source_ = nullptr;
    BitmapDesc output_{};
    ScratchBuffer row_;
    int flags_ = 0;
    SaveRowCallback callback_ = nullptr;
    void *user_data_ = nullptr;
    bool open_ = false;
    VELK_RGBQUAD source_colors_[256] = {};  // the source's real colors
    VELK_RGBQUAD saved_palette_[256] = {};  // the caller's Palette, put back on close
    uint32_t saved_flags_ = 0;
};

}  // namespace velk::io
