// Nearest-neighbour resizing of whole bitmaps.
#include <cstring>

#include "core/core.h"
#include "core/progress.h"
#include "core/row_stretch.h"
#include "core/scratch.h"

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_ResizeBitmap(BitmapDesc *src, BitmapDesc *dst) {
    if (!src || !dst || !(src->Flags & ALLOCATED) || !(dst->Flags & ALLOCATED))
        return STATUS_BITMAP_NOT_ALLOCATED;
    // Rows are moved as raw pixels, so both must hold the same kind.
    if (src->BitsPerPixel != dst->BitsPerPixel) return STATUS_BAD_DEPTH;
    if (src->Width <= 0 || src->Height <= 0 || dst->Width <= 0 || dst->Height <= 0)
        return STATUS_EMPTY_SIZE;
    ScratchBuffer source(static_cast<size_t>(src->BytesPerLine));
    ScratchBuffer target(static_cast<size_t>(dst->BytesPerLine));
    if (!source.ok() || !target.ok()) return STATUS_OUT_OF_MEMORY;
    ScopedAccess src_access(src), dst_access(dst);

    Progress progress(dst->Height);
    int answer = progress.Start();
    if (answer != 1) return answer;
    const int H = src->Height, h = dst->Height, W = src->Width, w = dst->Width;
    const int whole_x = W / w, rest_x = W % w;
    const int whole_y = H / h, rest_y = H % h;
    int sy = 0, accumulator = 0, stretched = -1;
    for (int y = 0; y < h; ++y) {
        // A run of output rows from one source row reuses the stretched row.
        if (sy != stretched) {
            int got = VELK_GetBitmapRow(src, source.data(), sy, src->BytesPerLine);
            if (got < 0) return got;
            RowStretch(dst->BitsPerPixel, dst->BytesPerLine, 0, whole_x, rest_x, source.data(),
                       target.data(), w, w);
            stretched = sy;
        }
        int put = VELK_PutBitmapRow(dst, target.data(), y, dst->BytesPerLine);
        if (put < 0) return put;
        answer = progress.Step();
        if (answer != 1) return answer;
        sy += whole_y;
        accumulator += rest_y;
        if (accumulator >= h) {
            accumulator -= h;
            ++sy;
        }
    }
    return STATUS_OK;
}

VELK_API StatusCode VELK_SizeBitmap(BitmapDesc *desc, int width, int height) {
    if (!desc) return STATUS_BAD_PARAMETER;
    if (width == desc->Width && height == desc->Height) return STATUS_OK;
    BitmapDesc resized{};
    StatusCode status =
        DeriveBitmap(&resized, desc, width, height, desc->BitsPerPixel, DERIVE_ALLOCATE);
    if (status != STATUS_OK) {
        DiscardBitmap(&resized, false);
        return status;
    }
    status = VELK_ResizeBitmap(desc, &resized);
    if (status != STATUS_OK) {
        DiscardBitmap(&resized, false);
        return status;
    }
    DiscardBitmap(desc, false);
    *desc = resized;
    return STATUS_OK;
}

}  // extern "C"
