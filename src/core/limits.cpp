// The process-wide limits: set by the application, read by every reader on
// any thread, hence atomics.
#include "core/limits.h"

#include <atomic>

#include "core/guard.h"

namespace velk {
namespace {

// The two limits are separate relaxed atomics: a thread reading during a change may see the new
// value of one and the old value of the other.
std::atomic<int64_t> g_max_pixels{VELK_DEFAULT_MAX_PIXELS};
std::atomic<int64_t> g_max_bytes{VELK_DEFAULT_MAX_BYTES};

}  // namespace

StatusCode CheckPixelLimit(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return STATUS_EMPTY_SIZE;
    int64_t limit = g_max_pixels.load(std::memory_order_relaxed);
    // Dividing avoids overflow in width * height. With a limit of 100 and height 7, 100 / 7 is 14,
    // so width 14 passes (98 pixels) and 15 is refused (105). Height 0 skips the division and
    // passes.
    if (height != 0 && width > limit / height) return STATUS_LIMIT_EXCEEDED;
    return STATUS_OK;
}

// A request exactly equal to the limit still passes.
StatusCode CheckMemoryLimit(int64_t bytes) {
    if (bytes < 0) return STATUS_EMPTY_SIZE;
    return bytes > g_max_bytes.load(std::memory_order_relaxed) ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

StatusCode CheckImageLimits(int64_t width, int64_t height, int bitsPerPixel) {
    StatusCode status = CheckPixelLimit(width, height);
    if (status != STATUS_OK) return status;
    if (bitsPerPixel < 1 || bitsPerPixel > 64) return STATUS_BAD_DEPTH;
    // Both factors are below 2^31 after the pixel check, so this cannot wrap.
    int64_t rowBytes = ((width * bitsPerPixel + 31) / 32) * 4;
    // Rows are rounded up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, hence 32
    // bytes. The product with height is tested by division before it is formed.
    if (height != 0 && rowBytes > INT64_MAX / height) return STATUS_LIMIT_EXCEEDED;
    return CheckMemoryLimit(rowBytes * height);
}

}  // namespace velk

extern "C" {

// Zero or a negative value restores that limit's default, so no limit can be switched off this
// way.
VELK_API void velk_set_limits(int64_t maxPixels, int64_t maxBytes) {
    velk::Guarded([&] {
        velk::g_max_pixels.store(maxPixels > 0 ? maxPixels : VELK_DEFAULT_MAX_PIXELS,
                                 std::memory_order_relaxed);
        velk::g_max_bytes.store(maxBytes > 0 ? maxBytes : VELK_DEFAULT_MAX_BYTES,
                                std::memory_order_relaxed);
    });
}

VELK_API void velk_get_limits(int64_t *maxPixels, int64_t *maxBytes) {
    velk::Guarded([&] {
        // Either pointer may be null when the caller wants only the other limit.
        if (maxPixels) *maxPixels = velk::g_max_pixels.load(std::memory_order_relaxed);
        if (maxBytes) *maxBytes = velk::g_max_bytes.load(std::memory_order_relaxed);
    });
}

}  // extern "C"
