// VELK_CompressALL: any readable file into one of the compressed formats.
#include "velk.h"

#include "core/guard.h"

extern "C" VELK_API StatusCode VELK_CompressALL(const char *source, const char *target, int kind,
                                                int quality, int reserved) {
    return velk::Guarded([&]() -> StatusCode {
        BitmapDesc image{};
        StatusCode status = VELK_LoadBitmap(source, &image, 0, ORDER_BGR);
        if (status != STATUS_OK) return status;
        if (image.BitsPerPixel == 1 && kind == 0) {
            // 1-bit images have a compressed format of their own.
            status = VELK_SaveFile(target, &image, FMT_CMP_1BIT, 1, quality, 0, nullptr, nullptr);
            VELK_FreeBitmap(&image);
            return status;
        }
        // The coder takes gray and 24-bit color; other palette images become
        // 24-bit first.
        if (image.BitsPerPixel == 1)
            status = VELK_GrayScaleBitmap(&image);
        else if (image.BitsPerPixel != 24 && !(image.Flags & GRAY_PALETTE))
            status = VELK_ColorResolution(&image, 24, 4, nullptr, nullptr);
        if (status == STATUS_OK) status = VELK_CompressBitmap(&image, target, kind, quality, reserved);
        VELK_FreeBitmap(&image);
        return status;
    });
}
