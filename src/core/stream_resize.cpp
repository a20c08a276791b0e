// The streaming row resizer: rows resized one at a time as they arrive.
#include <new>

#include "core/core.h"
#include "core/guard.h"
#include "core/row_stretch.h"

namespace {

// Output pixels (or rows) that source index i stands for under the
// nearest-neighbour mapping (output x takes source floor(x * S / T)):
// ceil((i + 1) * T / S) - ceil(i * T / S). The counts of all S indexes add
// up to exactly T, for every pair of sizes.
int CopiesOf(int64_t i, int64_t source, int64_t target) {
    if (i < 0 || i >= source) return 0;
    auto ceil_div = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
    return static_cast<int>(ceil_div((i + 1) * target, source) - ceil_div(i * target, source));
}

void DescribeAxis(int source, int target, int32_t *step, int8_t *extra) {
    *step = target / source;
    for (int i = 0; i < 256; ++i)
        extra[i] = i < source ? int8_t(CopiesOf(i, source, target) - *step) : 0;
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_StartResize(int sourceWidth, int sourceHeight, int targetWidth,
                                     int targetHeight, ResizeState **state) {
    return velk::Guarded([&]() -> StatusCode {
        if (!state) return STATUS_BAD_PARAMETER;
        *state = nullptr;
        if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
            return STATUS_BAD_PARAMETER;
        ResizeState *made = new (std::nothrow) ResizeState{};
        if (!made) return STATUS_OUT_OF_MEMORY;
        made->SourceWidth = sourceWidth;
        made->SourceHeight = sourceHeight;
        made->TargetWidth = targetWidth;
        made->TargetHeight = targetHeight;
        DescribeAxis(sourceWidth, targetWidth, &made->StepX, made->ExtraX);
        DescribeAxis(sourceHeight, targetHeight, &made->StepY, made->ExtraY);
        *state = made;
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_Resize(void *row, int sourceRow, int bitsPerPixel, int *outWidth,
                                int *outCount, ResizeState *state) {
    return velk::Guarded([&]() -> StatusCode {
        if (!state || !row || !outWidth || !outCount || !velk::IsValidDepth(bitsPerPixel))
            return STATUS_BAD_PARAMETER;
        const ResizeState &s = *state;
        *outWidth = s.TargetWidth;
        if (s.SourceWidth == s.TargetWidth && s.SourceHeight == s.TargetHeight) {
            *outCount = sourceRow >= 0 && sourceRow < s.SourceHeight ? 1 : 0;
            return STATUS_OK;
        }
        *outCount = CopiesOf(sourceRow, s.SourceHeight, s.TargetHeight);
        if (*outCount > 0)
            velk::StretchRowInPlace(static_cast<uint8_t *>(row), bitsPerPixel, s.SourceWidth,
                                    s.TargetWidth);
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_StopResize(ResizeState *state) {
    return velk::Guarded([&]() -> StatusCode {
        delete state;
        return STATUS_OK;
    });
}

}  // extern "C"
