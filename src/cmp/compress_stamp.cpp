// VELK_CompressBitmapWithStamp: the thumbnail made, reduced and handed to
// the containers row by row.
#include <cstring>

#include "cmp/compress_file.h"
#include "core/guard.h"
#include "jpeg/jpeg_tables.h"
#include "color/convert.h"
#include "core/core.h"
#include "core/scratch.h"

namespace velk {

namespace {

// Makes a small copy of a bitmap and compresses the bitmap into a file with that copy embedded as
// its stamp. VELK_CompressBitmapWithStamp checks the arguments, resizes, reduces the colors where
// needed and passes a StampSource to CompressBitmapToFile. Stamp rows are then pulled one at a
// time through FetchStampRow, with a StampRows as its context. The stamp, its palette and the row
// buffer are locals of the entry point, so the source must not be used after that call returns.
struct StampRows {
    BitmapDesc *stamp = nullptr;
    int bits_per_pixel = 8;  // of the rows handed out
    VELK_RGBQUAD colors[256] = {};
    ScratchBuffer row;
};

// Picture row y of the stamp: palette indices or blue, green, red.
StatusCode FetchStampRow(void *context, int y, uint8_t *out) {
    auto &r = *static_cast<StampRows *>(context);
    BitmapDesc &s = *r.stamp;
    int stored = s.ViewPerspective == TOP_LEFT ? y : s.Height - 1 - y;
    int got = VELK_GetBitmapRow(&s, r.row.data(), stored, s.BytesPerLine);
    if (got < 0) return got;
    if (got < s.BytesPerLine) return STATUS_READ_FAILED;
    StatusCode status = STATUS_OK;
    if (r.bits_per_pixel == 24 && !(s.BitsPerPixel == 24 && s.Order == ORDER_BGR))
        status = ConvertBuffer(r.row.data(), s.Width, s.BitsPerPixel, 24,
                               s.BitsPerPixel > 8 ? s.Order : ORDER_BGR, ORDER_BGR, r.colors, nullptr);
    if (r.bits_per_pixel == 8 && s.BitsPerPixel < 8) {
        // Unpack 1- or 4-bit indices, last pixel first so that the row can
        // grow in place.
        const int bpp = s.BitsPerPixel, perByte = 8 / bpp, mask = (1 << bpp) - 1;
        uint8_t *p = r.row.data();
        // With 4-bit pixels, x = 5 reads byte 2 with a shift of (2 - 1 - 1) * 4 = 0, the low half.
        // Pixels still to come lie at smaller x and read bytes below the one just written, so no
        // index is overwritten before it is used.
        for (int x = s.Width - 1; x >= 0; --x)
            p[x] = uint8_t(p[x / perByte] >> ((perByte - 1 - x % perByte) * bpp) & mask);
    }
    if (status != STATUS_OK) return status;
    // Only the pixels are copied; padding at the end of the stored row is left out.
    std::memcpy(out, r.row.data(), size_t(s.Width) * size_t(r.bits_per_pixel / 8));
    return STATUS_OK;
}

}  // namespace

}  // namespace velk

using namespace velk;

extern "C" VELK_API StatusCode VELK_CompressBitmapWithStamp(BitmapDesc *bitmap, const char *name,
                                                            int kind, int quality, int stampWidth,
                                                            int stampHeight, int stampBitsPerPixel,
                                                            int dither) {
    return Guarded([&]() -> StatusCode {
        QualitySetting q;
        StatusCode s = MapKindAndQuality(kind, quality, &q);
        if (s != STATUS_OK) return s;
        if (kind != 0 && quality < 2) return STATUS_BAD_QUALITY;
        // The CMP container keeps the stamp's width and height in one byte each, so 255 is the
        // most it can describe.
        if (stampWidth < 4 || stampWidth > 255 || stampHeight < 1 || stampHeight > 255)
            return STATUS_EMPTY_SIZE;
        if (stampBitsPerPixel != 8 && stampBitsPerPixel != 24) return STATUS_BAD_PARAMETER;
        if (!bitmap || !(bitmap->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        // A JFXX segment holds at most 65535 bytes.
        if (q.container == CONTAINER_JFIF && StampSegmentBytes(stampWidth, stampHeight, stampBitsPerPixel) < 0)
            return STATUS_EMPTY_SIZE;

        BitmapDesc stamp{};
        StampRows rows;
        rows.stamp = &stamp;
        rows.bits_per_pixel = stampBitsPerPixel;
        {
            ScopedAccess access(bitmap);
            // The stamp keeps the bitmap's own depth through the resize; colors are reduced only
            // afterwards, on the small copy.
            s = DeriveBitmap(&stamp, bitmap, stampWidth, stampHeight, bitmap->BitsPerPixel,
                             DERIVE_ALLOCATE | DERIVE_DUPLICATE_PALETTES);
            if (s == STATUS_OK) s = VELK_ResizeBitmap(bitmap, &stamp);
        }
        // Without dithering, stamps of 1 or 4 bits stay as they are, and FetchStampRow unpacks
        // their indices to bytes.
        if (s == STATUS_OK && stampBitsPerPixel == 8) {
            if (dither == 1)
                s = VELK_DitherBitmap(&stamp, stamp.DitheringMethod, 8);
            else if (stamp.BitsPerPixel > 8)
                s = VELK_ColorResolution(&stamp, 8, COLORRES_OPTIMIZED, nullptr, nullptr);
        }
        uint8_t palette[768] = {};
        if (s == STATUS_OK) {
            ColorsInForce(&stamp, rows.colors);
            for (int i = 0; i < 256; ++i) {
                // Palette entries are stored red first, unlike the 24-bit rows, which are blue
                // first.
                palette[3 * i] = rows.colors[i].rgbRed;
                palette[3 * i + 1] = rows.colors[i].rgbGreen;
                palette[3 * i + 2] = rows.colors[i].rgbBlue;
            }
            size_t bytes = size_t(stamp.BytesPerLine) > size_t(stampWidth) * 3 ? size_t(stamp.BytesPerLine)
                                                                               : size_t(stampWidth) * 3;
            if (!rows.row.Reset(bytes)) s = STATUS_OUT_OF_MEMORY;
        }
        if (s == STATUS_OK) {
            ScopedAccess access(&stamp);
            StampSource source;
            source.width = stampWidth;
            source.height = stampHeight;
            source.bits_per_pixel = stampBitsPerPixel;
            source.palette = palette;
            source.fetch_row = FetchStampRow;
            source.context = &rows;
            s = CompressBitmapToFile(bitmap, name, kind, quality, &source);
        }
        // No path after the stamp's declaration returns early, so a failed step also ends here and
        // the stamp is released once.
        VELK_FreeBitmap(&stamp);
        return s;
    });
}
