// Whole-bitmap dithering to a fixed palette, replacing the bitmap on success.
#include <algorithm>
#include <cstring>

#include "color/dither.h"
#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "core/progress.h"
#include "core/scratch.h"

using namespace velk;

namespace {

// Converts every row of src into dst through src's open context.
StatusCode DitherRows(BitmapDesc *src, BitmapDesc *dst, uint8_t *row) {
    ScopedAccess source_access(src), target_access(dst);
    Progress progress(src->Height);
    int answer = progress.Start();
    // Any answer other than 1 ends the run and becomes this function's status, so the caller frees
    // the result and keeps its bitmap.
    if (answer != 1) return answer;
    for (int y = 0; y < src->Height; ++y) {
        int got = VELK_GetBitmapRow(src, row, y, src->BytesPerLine);
        if (got < 0) return got;
        // Input and output share one buffer, so it must be as long as the longer of the two rows.
        DitherRow(src, row, row);
        int put = VELK_PutBitmapRow(dst, row, y, dst->BytesPerLine);
        if (put < 0) return put;
        answer = progress.Step();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

}  // namespace

// Builds the dithered image in a separate descriptor and overwrites *desc only after the last row
// succeeds, so every failure leaves the caller's bitmap in place.
extern "C" VELK_API StatusCode VELK_DitherBitmap(BitmapDesc *desc, int method, int bitsPerPixel) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (!IsDitheringMethod(method)) return STATUS_BAD_PARAMETER;
        // The depth may stay or fall but not rise: a 4-bit bitmap accepts 1 or 4 and refuses 8.
        if ((bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) ||
            bitsPerPixel > desc->BitsPerPixel)
            return STATUS_NOT_SUPPORTED;

        BitmapDesc result;
        StatusCode status = VELK_InitBitmap(&result, desc->Width, desc->Height, bitsPerPixel);
        if (status == STATUS_OK) status = VELK_AllocateBitmap(&result, MEMKIND_ANY);
        if (status != STATUS_OK) return status;
        TakeDisplayFields(&result, *desc, true);
        result.Order = ORDER_BGR;
        std::memcpy(result.Palette, FixedPaletteForDepth(bitsPerPixel),
                    sizeof(VELK_RGBQUAD) * size_t(result.ColorCount));
        result.FixedPaletteHandle = CreatePaletteFromQuads(result.Palette, result.ColorCount);
        result.Flags |= FIXED_PALETTE;
        ScratchBuffer row(size_t(std::max(desc->BytesPerLine, result.BytesPerLine)));
        // Both failures are tested together because result already owns pixel memory here and must
        // be released in either case.
        if (!result.FixedPaletteHandle || !row.ok()) {
            VELK_FreeBitmap(&result);
            return STATUS_OUT_OF_MEMORY;
        }

        // The context lives on a copy, so that the caller's descriptor, with
        // its method and any context of its own, stays as it is.
        BitmapDesc work = *desc;
        work.DitheringMethod = method;
        // The copied pointer would still name the caller's context; cleared, the copy holds only
        // the one started next.
        work.DitherContext = nullptr;
        status = StartDitheringContext(&work, result.Palette, result.ColorCount, bitsPerPixel, nullptr);
        // The context is stopped whether or not the rows succeeded, but only if it was started.
        if (status == STATUS_OK) {
            status = DitherRows(&work, &result, row.data());
            VELK_StopDithering(&work);
        }
        if (status != STATUS_OK) {
            VELK_FreeBitmap(&result);
            return status;
        }
        // The old storage goes first, because the assignment overwrites the handles that lead to
        // it. Afterwards desc owns what result held, so result must not be freed.
        VELK_FreeBitmap(desc);
        *desc = result;
        return STATUS_OK;
    });
}
