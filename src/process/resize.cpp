// Nearest-neighbour resizing of whole bitmaps.
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "core/progress.h"
#include "core/row_stretch.h"
#include "core/scratch.h"

using namespace velk;

namespace {

// Whole-byte pixels gathered through a column map made once per image:
// map[x] is the source pixel of target column x.
template <int Bytes>
void Gather(const uint8_t *src, uint8_t *dst, const int32_t *map, int width) {
    for (int x = 0; x < width; ++x, dst += Bytes) std::memcpy(dst, src + map[x] * Bytes, Bytes);
}

// Three-byte pixels move as four-byte words, each overwriting the spare byte
// of the one before; the last moves alone. Source rows are followed by at
// least one readable byte (row padding, the next row, or buffer slack).
template <>
void Gather<3>(const uint8_t *src, uint8_t *dst, const int32_t *map, int width) {
    int x = 0;
    for (; x + 1 < width; ++x, dst += 3) std::memcpy(dst, src + map[x] * 3, 4);
    std::memcpy(dst, src + map[x] * 3, 3);
}

// Rows of memory storage are reached in place; disk rows go through the
// row calls.
uint8_t *MemoryRows(BitmapDesc *desc) {
    return (desc->Flags & (GLOBAL | LOCKED)) == (GLOBAL | LOCKED) ? static_cast<uint8_t *>(desc->Data)
                                                                  : nullptr;
}

using GatherFn = void (*)(const uint8_t *, uint8_t *, const int32_t *, int);

GatherFn GatherFor(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return Gather<1>;
        case 16: return Gather<2>;
        case 24: return Gather<3>;
        case 32: return Gather<4>;
        default: return nullptr;  // 1 and 4 bits go through RowStretch
    }
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_ResizeBitmap(BitmapDesc *src, BitmapDesc *dst) {
    return Guarded([&]() -> StatusCode {
        if (!src || !dst || !(src->Flags & ALLOCATED) || !(dst->Flags & ALLOCATED))
            return STATUS_BITMAP_NOT_ALLOCATED;
        // Rows are moved as raw pixels, so both must hold the same kind.
        if (src->BitsPerPixel != dst->BitsPerPixel) return STATUS_BAD_DEPTH;
        if (src->Width <= 0 || src->Height <= 0 || dst->Width <= 0 || dst->Height <= 0)
            return STATUS_EMPTY_SIZE;
        ScratchBuffer source(static_cast<size_t>(src->BytesPerLine) + 4);
        ScratchBuffer target(static_cast<size_t>(dst->BytesPerLine));
        if (!source.ok() || !target.ok()) return STATUS_OUT_OF_MEMORY;
        const int W = src->Width, w = dst->Width;
        const GatherFn gather = GatherFor(dst->BitsPerPixel);
        ScratchBuffer map(gather ? sizeof(int32_t) * size_t(w) : 0);
        if (!map.ok()) return STATUS_OUT_OF_MEMORY;
        if (gather) {
            auto *columns = reinterpret_cast<int32_t *>(map.data());
            for (int x = 0, sx = 0, accumulator = 0; x < w; ++x) {
                columns[x] = sx;
                sx += W / w;
                accumulator += W % w;
                if (accumulator >= w) {
                    accumulator -= w;
                    ++sx;
                }
            }
        }
        ScopedAccess src_access(src), dst_access(dst);

        Progress progress(dst->Height);
        int answer = progress.Start();
        if (answer != 1) return answer;
        const int H = src->Height, h = dst->Height;
        const int whole_y = H / h, rest_y = H % h;
        int sy = 0, accumulator = 0, stretched = -1;
        const size_t src_bytes = size_t(src->BytesPerLine), dst_bytes = size_t(dst->BytesPerLine);
        uint8_t *const src_rows = MemoryRows(src), *const dst_rows = MemoryRows(dst);
        const uint8_t *last_out = nullptr;
        for (int y = 0; y < h; ++y) {
            uint8_t *out = dst_rows ? dst_rows + dst_bytes * size_t(y) : target.data();
            // A run of output rows from one source row reuses the stretched row.
            if (sy != stretched) {
                const uint8_t *in = src_rows + src_bytes * size_t(sy);
                if (!src_rows) {
                    int got = VELK_GetBitmapRow(src, source.data(), sy, src->BytesPerLine);
                    if (got < 0) return got;
                    in = source.data();
                }
                if (gather)
                    gather(in, out, reinterpret_cast<const int32_t *>(map.data()), w);
                else
                    RowStretch(dst->BitsPerPixel, dst->BytesPerLine, 0, W / w, W % w, in, out, w, w);
                stretched = sy;
                last_out = out;
            } else if (dst_rows) {
                std::memcpy(out, last_out, dst_bytes);
            }
            if (!dst_rows) {
                int put = VELK_PutBitmapRow(dst, target.data(), y, dst->BytesPerLine);
                if (put < 0) return put;
            }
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
    });
}

VELK_API StatusCode VELK_SizeBitmap(BitmapDesc *desc, int width, int height) {
    return Guarded([&]() -> StatusCode {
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
    });
}

}  // extern "C"
