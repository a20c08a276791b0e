// The size checks and the bit sense shared by the small raster formats.
#include "formats/raster_rows.h"

namespace velk::formats {

StatusCode CheckPlainSize(const ImageFileInfo &info, int64_t bytes) {
    return info.SizeDisk > 0 && info.SizeDisk < bytes ? STATUS_READ_FAILED : STATUS_OK;
}

StatusCode CheckCodedSize(const ImageFileInfo &info, int64_t leastBytes) {
    constexpr int64_t kAlwaysPlausible = int64_t{1} << 24;  // pixels
    if (info.SizeDisk <= 0 || int64_t{info.Width} * info.Height <= kAlwaysPlausible) return STATUS_OK;
    return info.SizeDisk < leastBytes ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

void InvertBytes(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

}  // namespace velk::formats
