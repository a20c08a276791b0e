// The ring of padded working rows behind the neighbourhood filters.
#include "process/window_rows.h"

#include <algorithm>
#include <cstring>

#include "core/limits.h"

namespace velk::process {

// Serves picture rows in working form from a ring of slots, loading a row only when its slot holds
// another one. Open must succeed before Get, and it keeps the `desc` and `form` pointers, so both
// must outlive the object. A returned row pointer stays good until a later Get loads a different
// row into the same slot.
StatusCode WindowRows::Open(BitmapDesc *desc, const WorkingForm *form, int before, int after,
                            int span) {
    desc_ = desc;
    form_ = form;
    width_ = desc->Width;
    height_ = desc->Height;
    before_ = before;
    after_ = after;
    capacity_ = std::clamp(span, 1, height_);
    stride_ = 3 * (size_t(width_) + size_t(before) + size_t(after));
    StatusCode status = CheckMemoryLimit(int64_t(stride_) * capacity_);
    if (status != STATUS_OK) return status;
    if (!slots_.Reset(stride_ * size_t(capacity_)) || !load_.Reset(form->BufferBytes()))
        return STATUS_OUT_OF_MEMORY;
    held_.assign(size_t(capacity_), -1);
    return STATUS_OK;
}

StatusCode WindowRows::Get(int y, const uint8_t **row) {
    const int r = std::clamp(y, 0, height_ - 1);
    // With 5 slots, row 7 lands in slot 2 and displaces row 2; neighbouring rows within the
    // capacity never collide.
    const size_t slot = size_t(r % capacity_);
    uint8_t *start = slots_.data() + slot * stride_;
    if (held_[slot] != r) {
        // Reading into `load_` first leaves the slot and its `held_` entry intact if the read or
        // conversion fails.
        StatusCode status = ReadRow(desc_, StoredRow(desc_, r), load_.data());
        if (status == STATUS_OK) status = form_->ToWorking(load_.data());
        if (status != STATUS_OK) return status;
        uint8_t *pixels = start + 3 * size_t(before_);
        std::memcpy(pixels, load_.data(), 3 * size_t(width_));
        for (int i = 1; i <= before_; ++i) std::memcpy(pixels - 3 * i, pixels, 3);
        uint8_t *last = pixels + 3 * (size_t(width_) - 1);
        for (int i = 1; i <= after_; ++i) std::memcpy(last + 3 * i, last, 3);
        held_[slot] = r;
    }
    *row = start + 3 * size_t(before_);
    return STATUS_OK;
}

}  // namespace velk::process
