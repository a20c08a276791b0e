// The rows a neighbourhood filter reads: picture rows in the 24-bit working
// form, padded at both ends with copies of the edge pixel, kept in a ring
// while the window moves down; and the loop that writes each filtered row
// into the result.
#pragma once

#include <cstdint>
#include <vector>

#include "process/process.h"

namespace velk::process {

class WindowRows {
  public:
    // Rows of desc padded by `before` pixels on the left and `after` on
    // the right; `span` rows (at most) are in use at once.
    StatusCode Open(BitmapDesc *desc, const WorkingForm *form, int before, int after, int span);
    // The working row of picture row y, rows outside the image replaced by
    // the nearest edge row; the pointer addresses pixel 0 (pixels -before
    // to width + after - 1 are readable). Requests must not go back more
    // than `span` - 1 rows behind the furthest row asked for so far.
    StatusCode Get(int y, const uint8_t **row);
    int width() const { return width_; }

  private:
    BitmapDesc *desc_ = nullptr;
    const WorkingForm *form_ = nullptr;
    int width_ = 0, height_ = 0, before_ = 0, after_ = 0, capacity_ = 0;
    size_t stride_ = 0;
    ScratchBuffer slots_, load_;
    std::vector<int> held_;  // picture row in each slot, -1 for none
};

// Runs a filter over every picture row: produce(y, out) fills `out` with
// the 3 * width working bytes of picture row y; the row is brought back to
// the bitmap's depth and stored in the result, which replaces the bitmap
// when every row is done. Progress by rows.
template <class Produce>
StatusCode FilterPicture(BitmapDesc *desc, WorkingForm &form, Produce &&produce) {
    Replacement result(desc);
    StatusCode status = result.Make(desc->Width, desc->Height);
    if (status != STATUS_OK) return status;
    ScratchBuffer out(form.BufferBytes());
    if (!out.ok()) return STATUS_OUT_OF_MEMORY;
    {
        ScopedAccess source_access(desc), result_access(result.result());
        Progress progress(desc->Height);
        int answer = progress.Start();
        if (answer != 1) return answer;
        for (int y = 0; y < desc->Height; ++y) {
            status = produce(y, out.data());
            if (status == STATUS_OK) status = form.FromWorking(out.data());
            if (status == STATUS_OK) status = WriteRow(result.result(), StoredRow(desc, y), out.data());
            if (status != STATUS_OK) return status;
            answer = progress.Step();
            if (answer != 1) return answer;
        }
    }
    result.Commit();
    return STATUS_OK;
}

}  // namespace velk::process
