// Laying a gray version of a second image under a bitmap: each channel is
// brightened or darkened by the gray level's distance from 128, the
// underlay tiled over the bitmap or stretched to its size.
#include <algorithm>

#include "color/convert.h"
#include "core/guard.h"
#include "process/process.h"

using namespace velk;
using namespace velk::process;

namespace {

// Shifts every channel of `dst` by the level of a gray copy of `underlay`, which mode 0 tiles and
// mode 1 first stretches to dst's size. Rows of `dst` pass through the 24-bit working form, take
// the shift, return to their own depth and go into a separate result. `dst` takes that result only
// at Commit, after the last row, so a failure on the way returns without committing.
StatusCode Underlay(BitmapDesc *dst, BitmapDesc *underlay, int mode) {
    StatusCode status = CheckBitmap(dst);
    if (status == STATUS_OK) status = CheckBitmap(underlay);
    if (status != STATUS_OK) return status;
    if (mode != 0 && mode != 1) return STATUS_BAD_PARAMETER;

    struct Owned {
        BitmapDesc desc{};
        ~Owned() { VELK_FreeBitmap(&desc); }
    } gray;
    status = VELK_CopyBitmap(&gray.desc, underlay);
    if (status == STATUS_OK) status = VELK_GrayScaleBitmap(&gray.desc);
    if (status == STATUS_OK && mode == 1) status = VELK_SizeBitmap(&gray.desc, dst->Width, dst->Height);
    if (status == STATUS_OK) status = CheckBitmap(&gray.desc);
    if (status != STATUS_OK) return status;

    WorkingForm form;
    status = form.Open(dst);
    if (status != STATUS_OK) return status;
    Replacement result(dst);
    status = result.Make(dst->Width, dst->Height);
    if (status != STATUS_OK) return status;
    BitmapDesc *g = &gray.desc;
    // `levels` holds a packed row and then its conversion in place to one byte per pixel, so it
    // needs the larger size: 100 one-bit pixels pack into 13 bytes but expand to 100.
    ScratchBuffer row(form.BufferBytes()), levels(std::max<size_t>(size_t(g->BytesPerLine), size_t(g->Width)) + 4);
    if (!row.ok() || !levels.ok()) return STATUS_OUT_OF_MEMORY;
    VELK_RGBQUAD colors[256] = {};
    if (g->BitsPerPixel <= 8) ColorsInForce(g, colors);
    {
        ScopedAccess dst_access(dst), gray_access(g), result_access(result.result());
        // `i` is the underlay row and wraps at its height, which tiles downwards; `gx` below does
        // the same across.
        for (int y = 0, i = 0; y < dst->Height; ++y, i = (i + 1) % g->Height) {
            const int stored = StoredRow(dst, y);
            status = ReadRow(dst, stored, row.data());
            if (status == STATUS_OK) status = form.ToWorking(row.data());
            if (status == STATUS_OK) status = ReadRow(g, StoredRow(g, i), levels.data());
            if (status == STATUS_OK)
                status = ConvertBuffer(levels.data(), g->Width, g->BitsPerPixel, CONVERT_GRAY, g->Order,
                                       g->Order, colors, nullptr);
            if (status != STATUS_OK) return status;
            uint8_t *p = row.data();
            for (int x = 0, gx = 0; x < dst->Width; ++x, p += 3) {
                const int shift = levels.data()[gx] - 128;
                // Level 128 changes nothing; level 200 adds 72, so a channel of 100 becomes 172
                // and one of 220 stops at 255.
                for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t(std::clamp(p[ch] + shift, 0, 255));
                if (++gx == g->Width) gx = 0;
            }
            status = form.FromWorking(row.data());
            if (status == STATUS_OK) status = WriteRow(result.result(), stored, row.data());
            if (status != STATUS_OK) return status;
        }
    }
    result.Commit();
    return STATUS_OK;
}

}  // namespace

extern "C" VELK_API StatusCode VELK_UnderlayBitmap(BitmapDesc *dst, BitmapDesc *underlay, int mode) {
    return Guarded([&]() -> StatusCode { return Underlay(dst, underlay, mode); });
}
