// Fuzz target: packed device-independent bitmaps (as the clipboard and the
// desktop hand them over) through VELK_ChangeFromDIB, then painted scaled
// onto a small device and packed again; a bitmap taken must have the size
// its header claims and pack again into a block that reads back.
#include <cstdint>
#include <cstring>

#include "fuzz_rows.h"
#include "velk.h"
#include "velk_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    velk_set_limits(int64_t{1} << 22, int64_t{64} << 20);
    VELK_HGLOBAL block = velk_global_alloc(0, size);
    if (!block) return 0;
    if (size) std::memcpy(velk_global_lock(block), data, size);
    velk_global_unlock(block);
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    if (VELK_ChangeFromDIB(&desc, block) != STATUS_OK) {
        velk_global_free(block);
        return 0;
    }
    fuzz::Require(desc.Flags & ALLOCATED);
    fuzz::Require(desc.Width > 0 && desc.Height > 0);
    if (size >= 40 && data[0] == 40) {
        int32_t width = 0, height = 0;
        std::memcpy(&width, data + 4, 4);
        std::memcpy(&height, data + 8, 4);
        fuzz::Require(desc.Width == width && desc.Height == (height < 0 ? -int64_t(height) : height));
    }
    VELK_HDC dc = velk_dc_create(37, 23, size % 2 ? 8 : 24);
    const VELK_RECT dst = {1, 1, 36, 22};
    fuzz::Require(VELK_PaintDC(dc, &desc, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY) == STATUS_OK);
    velk_dc_delete(dc);
    VELK_HGLOBAL again = VELK_ConvertToDIB(&desc);
    fuzz::Require(again != nullptr);
    BitmapDesc back;
    std::memset(&back, 0, sizeof back);
    fuzz::Require(VELK_ChangeFromDIB(&back, again) == STATUS_OK);
    fuzz::Require(back.Width == desc.Width && back.Height == desc.Height);
    VELK_FreeBitmap(&back);
    VELK_FreeBitmap(&desc);
    return 0;
}
