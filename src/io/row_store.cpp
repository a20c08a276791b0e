// Row storing for loads: plain order, or the four interlace passes.
#include "io/row_store.h"

#include <algorithm>

namespace velk::io {
namespace {
// Interlaced rows arrive as every 8th row from 0, every 8th from 4, every
// 4th from 2, then every 2nd from 1.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
}  // namespace

void RowStore::Advance() {
    next_ += kPassStep[pass_];
    // A pass with no rows in a short image is passed over at once.
    while (next_ >= target_->Height && pass_ < 3) next_ = kPassStart[++pass_];
}

StatusCode RowStore::Store(const uint8_t *rows, int count) {
    const int bytes = target_->BytesPerLine;
    if (!(target_->Flags & INTERLACED)) {
        const int n = std::min(count, target_->Height - next_);
        if (n <= 0) return STATUS_OK;
        const int put = VELK_PutBitmapRow(target_, rows, next_, n * bytes);
        if (put < 0) return put;
        if (put != n * bytes) return STATUS_WRITE_FAILED;
        next_ += n;
        return STATUS_OK;
    }
    for (int i = 0; i < count && next_ < target_->Height; ++i, rows += bytes) {
        const int put = VELK_PutBitmapRow(target_, rows, next_, bytes);
        if (put < 0) return put;
        if (put != bytes) return STATUS_WRITE_FAILED;
        Advance();
    }
    return STATUS_OK;
}

}  // namespace velk::io
