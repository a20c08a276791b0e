// Stores delivered rows at the next row index of a bitmap, in plain or
// four-pass interlaced order, never past its last row.
#pragma once

#include "velk.h"

namespace velk::io {

class RowStore {
  public:
    explicit RowStore(BitmapDesc *target) : target_(target) {}

    // Stores `count` rows of the target's BytesPerLine bytes each. Rows
    // beyond the image are dropped. 1, or the failure of the row put (-5
    // for a short write).
    StatusCode Store(const uint8_t *rows, int count);
    int next_row() const { return next_; }

  private:
    void Advance();

    BitmapDesc *target_;
    int next_ = 0;
    int pass_ = 0;  // interlace pass 0 to 3
};

}  // namespace velk::io
