// Windows metafiles: headers, the output size and the probe.
#include "formats/wmf.h"

#include <cstdlib>

#include "velk_platform.h"

namespace velk {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableBytes = 22;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr int kOwnSizeLimit = 2000;
constexpr int kMaxRecords = 100000;  // a walk bound for files that never end

bool IsStandardHeader(const uint8_t *h) {
    return io::LoadU16LE(h) == 1 && io::LoadU16LE(h + 2) == 9 && io::LoadU16LE(h + 4) == 0x0300;
}

int RoundUp4(int64_t v) { return static_cast<int>((v + 3) / 4 * 4); }

// Scales (w, h) to fill the box without changing its shape.
void Fit(int64_t w, int64_t h, int boxWidth, int boxHeight, int *width, int *height) {
    if (w * boxHeight > h * boxWidth) {
        *width = boxWidth;
        *height = static_cast<int>(h * boxWidth / w);
    } else {
        *height = boxHeight;
        *width = static_cast<int>(w * boxHeight / h);
    }
    if (*width < 1) *width = 1;
    if (*height < 1) *height = 1;
}

// The extents of the first SetWindowExt record after the standard header.
bool FindWindowExtent(io::ByteReader file, int64_t *w, int64_t *h) {
    if (!file.seek(18)) return false;
    for (int n = 0; n < kMaxRecords && file.remaining() >= 6; ++n) {
        uint32_t words = file.u32le();
        uint16_t function = file.u16le();
        if (!file.ok() || words < 3 || function == 0) return false;
        if (function == kSetWindowExt && words >= 5) {
            int16_t y = static_cast<int16_t>(file.u16le());
            int16_t x = static_cast<int16_t>(file.u16le());
            *w = std::abs(int{x});
            *h = std::abs(int{y});
            return file.ok() && *w > 0 && *h > 0;
        }
        if (!file.skip(int64_t{words} * 2 - 6)) return false;
    }
    return false;
}

}  // namespace

bool MetafileOutputSize(io::ByteReader file, int boxWidth, int boxHeight, int *width, int *height) {
    if (boxWidth <= 0 || boxHeight <= 0) {
        VELK_HDC screen = velk_dc_screen();
        boxWidth = velk_dc_get_caps(screen, VELK_DC_HORZRES);
        boxHeight = velk_dc_get_caps(screen, VELK_DC_VERTRES);
        if (boxWidth <= 0 || boxHeight <= 0) return false;
    }
    uint8_t h[kPlaceableBytes];
    if (!file.read_exact(h, 6)) return false;
    if (io::LoadU32LE(h) == kPlaceableKey) {
        if (!file.read_exact(h + 6, kPlaceableBytes - 6)) return false;
        int64_t left = static_cast<int16_t>(io::LoadU16LE(h + 6));
        int64_t top = static_cast<int16_t>(io::LoadU16LE(h + 8));
        int64_t right = static_cast<int16_t>(io::LoadU16LE(h + 10));
        int64_t bottom = static_cast<int16_t>(io::LoadU16LE(h + 12));
        if (right < left || bottom < top) return false;
        Fit(right - left + 1, bottom - top + 1, boxWidth, boxHeight, width, height);
        return true;
    }
    if (!IsStandardHeader(h)) return false;
    int64_t w, hgt;
    if (!FindWindowExtent(file, &w, &hgt)) {
        // No extent to go by: the picture fills the box.
        *width = boxWidth;
        *height = boxHeight;
        return true;
    }
    w = RoundUp4(w);
    if (w <= kOwnSizeLimit && hgt <= kOwnSizeLimit) {
        *width = static_cast<int>(w);
        *height = static_cast<int>(hgt);
        return true;
    }
    Fit(w, hgt, boxWidth, boxHeight, width, height);
    *width = RoundUp4(*width);
    return true;
}

StatusCode ProbeWmf(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 6) return 0;
    if (io::LoadU32LE(in.head) != kPlaceableKey && !IsStandardHeader(in.head)) return 0;
    int width, height;
    if (!MetafileOutputSize(in.Reader(), 0, 0, &width, &height)) return 0;
    if (!io::SetImage(info, FMT_WMF, width, height, 24)) return 0;
    info->ViewPerspective = BOTTOM_LEFT;
    return STATUS_OK;
}

}  // namespace velk
