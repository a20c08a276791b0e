// Copying bitmaps: whole descriptors, pixel data and rectangles.
#include <algorithm>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/scratch.h"

using namespace velk;

namespace {

// Shifts `count` bytes left by `bits` (1..7), pulling in the next byte's
// high bits; the last byte is shifted alone.
void ShiftBytesLeft(uint8_t *bytes, int count, int bits) {
    // Runs upward so that bytes[i + 1] is still unshifted when its high bits are taken. Shifting
    // 0xB2, 0x60 by 3 gives 0x93, 0x00: the low three bits of the first byte come from the top of
    // the second.
    for (int i = 0; i + 1 < count; ++i)
        bytes[i] = uint8_t((bytes[i] << bits) | (bytes[i + 1] >> (8 - bits)));
    if (count > 0) bytes[count - 1] = uint8_t(bytes[count - 1] << bits);
}

}  // namespace

extern "C" {

// Copies raw row bytes with no conversion of depth, color order or palette, so both bitmaps should
// already agree on these. On a failed row the earlier rows stay written and dst is not freed.
VELK_API StatusCode VELK_CopyBitmapData(BitmapDesc *dst, BitmapDesc *src) {
    return Guarded([&]() -> StatusCode {
        if (!dst || !src || !(dst->Flags & ALLOCATED) || !(src->Flags & ALLOCATED))
            return STATUS_BITMAP_NOT_ALLOCATED;
        ScratchBuffer row(static_cast<size_t>(src->BytesPerLine));
        if (!row.ok()) return STATUS_OUT_OF_MEMORY;
        // Only what both images hold is copied, so mismatched sizes never reach
        // past either storage.
        const int rows = std::min(src->Height, dst->Height);
        // Never more than the source's row size, which is what the scratch buffer was made for.
        const int bytes = std::min(src->BytesPerLine, dst->BytesPerLine);
        ScopedAccess src_access(src), dst_access(dst);
        for (int i = 0; i < rows; ++i) {
            int got = VELK_GetBitmapRow(src, row.data(), i, bytes);
            if (got < 0) return got;
            int put = VELK_PutBitmapRow(dst, row.data(), i, bytes);
            if (put < 0) return put;
        }
        return STATUS_OK;
    });
}

// Gives dst its own storage and palette objects, so either bitmap can be freed without touching
// the other. What dst held before is overwritten and not freed.
VELK_API StatusCode VELK_CopyBitmap(BitmapDesc *dst, BitmapDesc *src) {
    return Guarded([&]() -> StatusCode {
        if (!dst || !src) return STATUS_BITMAP_NOT_ALLOCATED;
        StatusCode status = DeriveBitmap(dst, src, src->Width, src->Height, src->BitsPerPixel,
                                         DERIVE_ALLOCATE | DERIVE_DUPLICATE_PALETTES);
        if (status != STATUS_OK) return status;
        status = VELK_CopyBitmapData(dst, src);
        // DeriveBitmap has already given dst storage and palettes, so a failed pixel copy must
        // release them.
        if (status != STATUS_OK) VELK_FreeBitmap(dst);
        return status;
    });
}

VELK_API StatusCode VELK_CopyBitmapRect(BitmapDesc *dst, BitmapDesc *src, int left, int top,
                                        int width, int height) {
    return Guarded([&]() -> StatusCode {
        if (!dst || !src || !(src->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        // Subtracting from the source size avoids the overflow that left + width could have with
        // large arguments.
        if (left < 0 || top < 0 || width < 1 || height < 1 || width > src->Width - left ||
            height > src->Height - top)
            return STATUS_BAD_PARAMETER;
        const int depth = src->BitsPerPixel;
        StatusCode status = DeriveBitmap(dst, src, width, height, depth,
                                         DERIVE_ALLOCATE | DERIVE_DUPLICATE_PALETTES);
        if (status != STATUS_OK) return status;
        // A rectangle that starts inside a byte is read from that byte and
        // shifted into place.
        const int shift = depth == 1 ? left % 8 : (depth == 4 && (left & 1)) ? 4 : 0;
        const int read_bytes = static_cast<int>((shift + int64_t{width} * depth + 7) / 8);
        // Either size can be the larger: 32 one-bit pixels starting at column 1 span 5 source
        // bytes but fill a 4-byte row in dst.
        ScratchBuffer row(static_cast<size_t>(std::max(read_bytes, dst->BytesPerLine)));
        if (!row.ok()) {
            VELK_FreeBitmap(dst);
            return STATUS_OUT_OF_MEMORY;
        }
        ScopedAccess src_access(src), dst_access(dst);
        for (int i = 0; i < height; ++i) {
            int got = VELK_GetBitmapRowCol(src, row.data(), top + i, left, read_bytes);
            // A failed read is carried into put, so that reading and writing share the cleanup
            // below.
            int put = got < 0 ? got : 0;
            if (got >= 0) {
                if (shift) ShiftBytesLeft(row.data(), read_bytes, shift);
                put = VELK_PutBitmapRow(dst, row.data(), i, dst->BytesPerLine);
            }
            if (put < 0) {
                // This clears GLOBAL and LOCKED, so the release that dst_access makes on leaving
                // finds nothing to unlock.
                VELK_FreeBitmap(dst);
                return put;
            }
        }
        return STATUS_OK;
    });
}

}  // extern "C"
