// What every fuzz target checks of the rows a reader delivers.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "velk.h"

namespace fuzz {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

struct RowTally {
    int rows = 0;
};

// A LineCallback that counts the rows delivered, refuses empty deliveries
// and more rows than the descriptor describes, and touches the last byte of
// every row so that a short buffer is noticed by the address sanitizer.
inline int TallyRows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *tally = static_cast<RowTally *>(user);
    Require(count > 0 && rows != nullptr);
    tally->rows += count;
    Require(tally->rows <= desc->Height);
    static volatile uint8_t sink;
    const size_t stride = size_t(desc->BytesPerLine);
    for (int r = 0; r < count; ++r) sink = uint8_t(sink + rows[size_t(r) * stride + stride - 1]);
    return 1;
}

}  // namespace fuzz
