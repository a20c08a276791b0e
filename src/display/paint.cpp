// Painting: a rectangle of a bitmap, or of rows a caller holds, placed on a
// device context, scaled by nearest pixel, converted for the device and sent
// to the platform in bottom-up bands of at most 64 KB (at least one row).
#include "display/paint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/unpack.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "display/device_rows.h"
#include "display/paint_palette.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Bands never exceed one 64 KB transfer, except that a band always holds at
// least one row, however wide.
constexpr int64_t kBandBytes = 65536;

struct Box {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

Box BoxOf(const VELK_RECT &r) { return {r.left, r.top, r.right, r.bottom}; }
Box Intersect(const Box &a, const Box &b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}
Box Shift(const Box &b, int64_t dx, int64_t dy) {
    return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
}
// Smallest integer not below a / b for a >= 0, b > 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The header and color table sent with each band: a 40-byte header and up
// to 256 four-byte colors or two-byte palette indices.
struct DibHeader {
    alignas(4) uint8_t bytes[40 + 4 * 256] = {};
    VELK_BITMAPINFOHEADER *info() { return reinterpret_cast<VELK_BITMAPINFOHEADER *>(bytes); }
    void Set(int width, int height, int depth, int colors) {
        VELK_BITMAPINFOHEADER &h = *info();
        h.biSize = 40;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = uint16_t(depth);
        h.biCompression = 0;
        h.biSizeImage = uint32_t(RowBytes(width, depth) * (height < 0 ? -height : height));
        h.biClrUsed = uint32_t(colors);
    }
    void Colors(const VELK_RGBQUAD *table, int count) {
        std::memcpy(bytes + 40, table, sizeof(VELK_RGBQUAD) * count);
    }
    void Indices(int count) {
        for (int i = 0; i < count; ++i) {
            bytes[40 + 2 * i] = uint8_t(i);
            bytes[41 + 2 * i] = 0;
        }
    }
};

// Everything one paint call works with.
struct Job {
    VELK_HDC dc;
    BitmapDesc *desc;
    uint32_t mode;
    uint32_t rop;
    const PaintRows *rows;
    bool bottom_left;
    PaintPaletteKind kind = kPaintOwnPalette;
    int device_depth = 0;
    int out_depth = 0;  // bits per pixel sent to the platform
    int usage = VELK_DIB_RGB_COLORS;  // colors or palette indices in the table
    DibHeader header;
    int table_colors = 0;
    std::vector<uint8_t> span;  // a copy of a row span read from disk storage

    int Height() const { return desc->Height; }
    // The stored row that holds picture row y (rows counted from the top).
    int64_t StoredRow(int64_t y) const { return bottom_left ? Height() - 1 - y : y; }

    // `bytes` bytes of stored row `row` from byte `first`; null when the row
    // cannot be had.
    const uint8_t *Span(int64_t row, int64_t first, int64_t bytes) {
        if (rows) {
            const int64_t at = row - rows->firstRow;
            if (at < 0 || at >= rows->rowCount) return nullptr;
            return rows->buffer + at * desc->BytesPerLine + first;
        }
        if ((desc->Flags & GLOBAL) && desc->Data)
            return static_cast<const uint8_t *>(desc->Data) + row * desc->BytesPerLine + first;
        span.resize(size_t(bytes));
        const int got = VELK_GetBitmapRowCol(desc, span.data(), int(row),
                                             int(first * 8 / std::max(desc->BitsPerPixel, 1)),
                                             int(bytes));
        return got > 0 ? span.data() : nullptr;
    }

    StatusCode Send(int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy, int64_t sw,
                    int64_t sh, const void *bits) {
        const int drawn = velk_dc_stretch_dib(dc, int(x), int(y), int(w), int(h), int(sx), int(sy),
                                              int(sw), int(sh), bits, header.info(), usage, rop);
        return drawn > 0 ? STATUS_OK : STATUS_BAD_PARAMETER;
    }
};

// The rows a band buffer holds: whole output rows padded to four bytes,
// bottom first, with one spare row.
struct Band {
    std::vector<uint8_t> bytes;
    int64_t row_bytes = 0;
    int64_t rows = 0;
    bool Make(int64_t width, int depth, int64_t rowsToPaint) {
        row_bytes = RowBytes(width, depth);
        if (row_bytes <= 0) return false;
        rows = std::clamp<int64_t>(kBandBytes / row_bytes, 1, std::max<int64_t>(rowsToPaint, 1));
        try {
            bytes.assign(size_t(row_bytes * (rows + 1)), 0);
        } catch (...) {
            return false;
        }
        return true;
    }
    uint8_t *Row(int64_t i) { return bytes.data() + i * row_bytes; }
};

// Fills the table for the kind: the fixed palette of the device, the
// bitmap's own colors, or palette indices when indexed paint is on.
void PrepareTable(Job &job) {
    const bool indexed = job.mode & DISPLAY_INDEXED_PAINT;
    int count = 0;
    const VELK_RGBQUAD *colors = nullptr;
    VELK_RGBQUAD own[256];
    if (job.kind == kPaintFixed) {
        count = 1 << job.device_depth;
        colors = FixedPaletteForDepth(job.device_depth);
    } else if (job.kind == kPaintOwnPalette && job.desc->BitsPerPixel <= 8) {
        count = std::clamp(job.desc->ColorCount, 1, 1 << job.desc->BitsPerPixel);
        CurrentColors(job.desc, own);
        colors = own;
    }
    job.table_colors = count;
    job.usage = indexed && count ? VELK_DIB_PAL_COLORS : VELK_DIB_RGB_COLORS;
    if (count) {
        if (indexed) job.header.Indices(count);
        else job.header.Colors(colors, count);
    }
}

// How each row is turned into the band's format.
struct RowWriter {
    Job *job;
    DeepRowFn deep = nullptr;        // kinds 0 (24 bits) and 1
    DeviceRowConverter device;       // kind 2
    int64_t copy_bytes = 0;          // kind 0 otherwise: bytes copied as they are

    // src holds `offset` pixels to skip then `width` pixels of the source.
    void Write(const uint8_t *src, int offset, int64_t width, int64_t matrixRow, int64_t column,
               uint8_t *out) {
        if (job->kind == kPaintFixed)
            device.Convert(src, offset, int(width), int(matrixRow), int(column), out);
        else if (deep)
            deep(src, int(width), out);
        else
            std::memcpy(out, src, size_t(copy_bytes));
    }
};

StatusCode StartWriter(Job &job, RowWriter &writer, int64_t width) {
    writer.job = &job;
    const int depth = job.desc->BitsPerPixel;
    if (job.kind == kPaintFixed) {
        if (!writer.device.Start(job.desc, job.device_depth, job.mode, int(width)))
            return STATUS_OUT_OF_MEMORY;
    } else if (job.kind == kPaintTrueColor || depth == 24) {
        writer.deep = ChooseDeepRow(depth, job.desc->Order);
    }
    return STATUS_OK;
}

// ---- Unscaled paint -------------------------------------------------------

StatusCode PaintUnscaled(Job &job, const Box &source, const Box &srcRect, const Box &dstRect,
                         const Box &dest) {
    const int64_t dx = dstRect.left - srcRect.left, dy = dstRect.top - srcRect.top;
    const Box mapped = Intersect(Shift(source, dx, dy), dest);
    if (mapped.empty()) return STATUS_OK;
    const Box from = Shift(mapped, -dx, -dy);
    BitmapDesc *desc = job.desc;
    const int depth = desc->BitsPerPixel;
    const bool deep_rgb = depth > 8 && desc->Order == ORDER_RGB;

    // The stored rows go to the platform in one call when they already are
    // a bottom-up device-independent bitmap in blue-first order.
    if ((job.mode & DISPLAY_FAST_PAINT) && !job.rows && (desc->Flags & GLOBAL) && desc->Data &&
        job.bottom_left && job.kind != kPaintFixed && !deep_rgb) {
        job.header.Set(desc->Width, desc->Height, depth, job.table_colors);
        return job.Send(mapped.left, mapped.top, mapped.width(), mapped.height(), from.left,
                        desc->Height - from.bottom, from.width(), from.height(), desc->Data);
    }

    // Rows a caller holds that the device can take as they are go whole.
    if (job.rows && job.kind == kPaintOwnPalette && !deep_rgb) {
        const PaintRows &rows = *job.rows;
        const Box held = {0, job.bottom_left ? desc->Height - rows.firstRow - rows.rowCount : rows.firstRow,
                          desc->Width, job.bottom_left ? desc->Height - rows.firstRow : rows.firstRow + rows.rowCount};
        const Box part = Intersect(from, held);
        if (part.empty()) return STATUS_OK;
        job.header.Set(desc->Width, job.bottom_left ? rows.rowCount : -rows.rowCount, depth,
                       job.table_colors);
        // Bottom-up rows count the source rectangle from its lowest row.
        const int64_t sy = job.bottom_left ? desc->Height - part.bottom - rows.firstRow
                                           : part.top - rows.firstRow;
        return job.Send(part.left + dx, part.top + dy, part.width(), part.height(), part.left, sy,
                        part.width(), part.height(), rows.buffer);
    }

    // 1- and 4-bit rows sent as they are start at the byte holding the first
    // pixel; the platform skips the pixels before it.
    const int offset = job.kind == kPaintOwnPalette && depth < 8
                           ? int(from.left % (8 / depth)) : 0;
    const int64_t first_byte = from.left * depth / 8;
    const int64_t out_width = from.width() + offset;
    const int64_t span_bytes = PixelBytes(from.left + from.width(), depth) - first_byte;
    Band band;
    if (!band.Make(out_width, job.out_depth, mapped.height())) return STATUS_OUT_OF_MEMORY;
    RowWriter writer;
    StatusCode status = StartWriter(job, writer, from.width());
    if (status != STATUS_OK) return status;
    writer.copy_bytes = PixelBytes(out_width, depth);

    int64_t filled = 0;
    for (int64_t y = mapped.bottom - 1; y >= mapped.top; --y) {
        const int64_t picture_row = y - dy;
        const uint8_t *src = job.Span(job.StoredRow(picture_row), first_byte, span_bytes);
        if (!src) return STATUS_READ_FAILED;
        writer.Write(src, job.kind == kPaintFixed ? int(from.left * depth % 8 / depth) : 0,
                     job.kind == kPaintFixed ? from.width() : out_width, picture_row, from.left,
                     band.Row(filled));
        if (++filled == band.rows || y == mapped.top) {
            job.header.Set(int(out_width), int(filled), job.out_depth, job.table_colors);
            status = job.Send(mapped.left, y, from.width(), filled, offset, 0, from.width(), filled,
                              band.bytes.data());
            if (status != STATUS_OK) return status;
            filled = 0;
        }
    }
    return STATUS_OK;
}

// ---- Scaled paint -----------------------------------------------------------

// Nearest-pixel horizontal stretch through a table of source positions
// (byte offsets for whole-byte pixels, pixel numbers for 1- and 4-bit
// ones) built once per paint by integer stepping.
template <int Bytes>
void StretchBytes(const uint8_t *src, const int64_t *at, int64_t count, uint8_t *out) {
    if constexpr (Bytes == 3) {
        // Four bytes moved per pixel, each store overlapping the next
        // pixel's first byte; the last pixel moves exactly three so that
        // nothing past the source row is read.
        for (int64_t x = 0; x + 1 < count; ++x, out += 3) {
            uint32_t v;
            std::memcpy(&v, src + at[x], 4);
            std::memcpy(out, &v, 4);
        }
        if (count > 0) std::memcpy(out, src + at[count - 1], 3);
    } else {
        for (int64_t x = 0; x < count; ++x, out += Bytes) std::memcpy(out, src + at[x], Bytes);
    }
}

template <int Bits>
void StretchPacked(const uint8_t *src, const int64_t *at, int64_t count, uint8_t *out) {
    constexpr int per_byte = 8 / Bits, mask = (1 << Bits) - 1;
    std::memset(out, 0, size_t(PixelBytes(count, Bits)));
    for (int64_t x = 0; x < count; ++x) {
        const int64_t si = at[x];
        const int v = (src[si / per_byte] >> (8 - Bits * (si % per_byte + 1))) & mask;
        out[x / per_byte] |= uint8_t(v << (8 - Bits * (x % per_byte + 1)));
    }
}

using StretchFn = void (*)(const uint8_t *, const int64_t *, int64_t, uint8_t *);

StretchFn ChooseStretch(int depth) {
    switch (depth) {
        case 1: return StretchPacked<1>;
        case 4: return StretchPacked<4>;
        case 8: return StretchBytes<1>;
        case 16: return StretchBytes<2>;
        case 24: return StretchBytes<3>;
        default: return StretchBytes<4>;
    }
}

// Source positions of `count` target columns: the first at `index` with
// `accumulator` carried, then whole steps and remainders.
bool StepColumns(int64_t index, int64_t accumulator, int64_t whole, int64_t remainder,
                 int64_t denominator, int64_t count, int depth, std::vector<int64_t> *at) {
    try {
        at->resize(size_t(count));
    } catch (...) {
        return false;
    }
    const int64_t scale = depth >= 8 ? depth / 8 : 1;
    for (int64_t x = 0; x < count; ++x) {
        (*at)[size_t(x)] = index * scale;
        index += whole;
        accumulator += remainder;
        if (accumulator >= denominator) {
            accumulator -= denominator;
            ++index;
        }
    }
    return true;
}

StatusCode PaintScaled(Job &job, const Box &source, const Box &srcRect, const Box &dstRect,
                       const Box &dest) {
    const int64_t sw = srcRect.width(), sh = srcRect.height();
    const int64_t dw = dstRect.width(), dh = dstRect.height();
    // Destination columns whose source column lies in the clipped source,
    // and destination rows (counted from the bottom edge) likewise.
    Box covered;
    covered.left = dstRect.left + CeilDiv((source.left - srcRect.left) * dw, sw);
    covered.right = dstRect.left + CeilDiv((source.right - srcRect.left) * dw, sw);
    covered.bottom = dstRect.bottom - CeilDiv((srcRect.bottom - source.bottom) * dh, sh);
    covered.top = dstRect.bottom - CeilDiv((srcRect.bottom - source.top) * dh, sh);
    const Box out = Intersect(covered, dest);
    if (out.empty()) return STATUS_OK;

    BitmapDesc *desc = job.desc;
    const int depth = desc->BitsPerPixel;
    const int64_t numerator = (out.left - dstRect.left) * sw;
    const int64_t first_column = srcRect.left + numerator / dw;
    const int64_t last_column = srcRect.left + (out.right - 1 - dstRect.left) * sw / dw;
    const int64_t first_byte = first_column * depth / 8;
    const int64_t span_bytes = PixelBytes(last_column + 1, depth) - first_byte;
    const int64_t start_index = first_column - first_byte * 8 / depth;
    const StretchFn stretch = ChooseStretch(depth);
    std::vector<int64_t> at;
    if (!StepColumns(start_index, numerator % dw, sw / dw, sw % dw, dw, out.width(), depth, &at))
        return STATUS_OUT_OF_MEMORY;

    std::vector<uint8_t> stretched;
    Band band;
    try {
        stretched.assign(size_t(PixelBytes(out.width(), depth) + 4), 0);
    } catch (...) {
        return STATUS_OUT_OF_MEMORY;
    }
    if (!band.Make(out.width(), job.out_depth, out.height())) return STATUS_OUT_OF_MEMORY;
    RowWriter writer;
    StatusCode status = StartWriter(job, writer, out.width());
    if (status != STATUS_OK) return status;
    writer.copy_bytes = PixelBytes(out.width(), depth);

    // Rows sent as they are stretch straight into the band, and a repeated
    // source row is a copy of the row before it.
    const bool direct = job.kind == kPaintOwnPalette && !writer.deep;
    int64_t previous = -1, filled = 0;
    const uint8_t *last = nullptr;
    for (int64_t y = out.bottom - 1; y >= out.top; --y) {
        const int64_t from_bottom = (dstRect.bottom - 1 - y) * sh / dh;
        const int64_t picture_row = srcRect.bottom - 1 - from_bottom;
        uint8_t *row = band.Row(filled);
        if (picture_row != previous) {
            const uint8_t *src = job.Span(job.StoredRow(picture_row), first_byte, span_bytes);
            if (!src) return STATUS_READ_FAILED;
            stretch(src, at.data(), out.width(), direct ? row : stretched.data());
            previous = picture_row;
            if (!direct) writer.Write(stretched.data(), 0, out.width(), y - dstRect.top,
                                      out.left - dstRect.left, row);
        } else if (direct) {
            if (last != row) std::memcpy(row, last, size_t(writer.copy_bytes));
        } else {
            writer.Write(stretched.data(), 0, out.width(), y - dstRect.top, out.left - dstRect.left,
                         row);
        }
        last = row;
        if (++filled == band.rows || y == out.top) {
            job.header.Set(int(out.width()), int(filled), job.out_depth, job.table_colors);
            status = job.Send(out.left, y, out.width(), filled, 0, 0, out.width(), filled,
                              band.bytes.data());
            if (status != STATUS_OK) return status;
            filled = 0;
        }
    }
    return STATUS_OK;
}

}  // namespace

uint32_t CurrentDisplayMode() { return DisplayMode; }

VELK_RECT DevicePosition(const BitmapDesc *desc) {
    const VELK_RECT &r = desc->DisplayRect;
    const int32_t ox = desc->DisplayOffsetX, oy = desc->DisplayOffsetY;
    if (desc->Flags & DISPLAY_RECT) return {r.left - ox, r.top - oy, r.right - ox, r.bottom - oy};
    return {r.left - ox, r.top - oy, r.left - ox + desc->Width, r.top - oy + desc->Height};
}

StatusCode Paint(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src, const VELK_RECT *srcClip,
                 const VELK_RECT *dst, const VELK_RECT *dstClip, uint32_t rop, uint32_t mode,
                 const PaintRows *rows, bool bottomLeft) {
    if (!desc || (rows ? !rows->buffer : !(desc->Flags & ALLOCATED)))
        return STATUS_BITMAP_NOT_ALLOCATED;
    if (!dst || !dc) return STATUS_BAD_PARAMETER;
    if (!IsValidDepth(desc->BitsPerPixel) || desc->Width <= 0 || desc->Height <= 0)
        return STATUS_BAD_PARAMETER;

    // Choosing the kind reads the display mode; this paint's own word is
    // what counts.
    Job job;
    job.dc = dc;
    job.desc = desc;
    job.mode = mode;
    job.rop = rop;
    job.rows = rows;
    job.bottom_left = bottomLeft || desc->ViewPerspective == BOTTOM_LEFT || desc->ViewPerspective == 3;
    job.kind = ChoosePaintPaletteFor(dc, desc, mode, &job.device_depth);
    if (job.kind == kPaintTrueColor && desc->BitsPerPixel != 16 && desc->BitsPerPixel != 32)
        return STATUS_BAD_PARAMETER;
    if (job.kind == kPaintFixed && job.device_depth != 1 && job.device_depth != 4 &&
        job.device_depth != 8)
        return STATUS_BAD_PARAMETER;
    job.out_depth = job.kind == kPaintFixed        ? job.device_depth
                    : job.kind == kPaintTrueColor ? 24
                    : desc->BitsPerPixel;

    const Box bounds = {0, 0, desc->Width, desc->Height};
    const Box src_rect = src ? BoxOf(*src) : bounds;
    const Box dst_rect = BoxOf(*dst);
    if (src_rect.empty() || dst_rect.empty()) return STATUS_OK;
    Box source = srcClip ? Intersect(src_rect, BoxOf(*srcClip)) : src_rect;
    const Box dest = dstClip ? Intersect(dst_rect, BoxOf(*dstClip)) : dst_rect;
    if (source.empty() || dest.empty()) return STATUS_OK;
    source = Intersect(source, bounds);
    if (rows) {
        const Box held = {0, job.bottom_left ? desc->Height - rows->firstRow - rows->rowCount
                                             : rows->firstRow,
                          desc->Width,
                          job.bottom_left ? desc->Height - rows->firstRow
                                          : int64_t(rows->firstRow) + rows->rowCount};
        source = Intersect(source, held);
    }
    if (source.empty()) return STATUS_OK;

    PrepareTable(job);
    // Memory storage stays locked for the paint (the fast path and the
    // row spans read it in place).
    const bool was_locked = rows ? true : AccessIfUnlocked(desc);
    struct Unlock {
        BitmapDesc *desc;
        bool was_locked;
        ~Unlock() { ReleaseIfLockedHere(desc, was_locked); }
    } unlock{desc, was_locked};
    if (dst_rect.width() == src_rect.width() && dst_rect.height() == src_rect.height())
        return PaintUnscaled(job, source, src_rect, dst_rect, dest);
    return PaintScaled(job, source, src_rect, dst_rect, dest);
}

}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_PaintDC(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                 const VELK_RECT *srcClip, const VELK_RECT *dst,
                                 const VELK_RECT *dstClip, uint32_t rop) {
    return Guarded([&] { return Paint(dc, desc, src, srcClip, dst, dstClip, rop, CurrentDisplayMode()); });
}

VELK_API StatusCode VELK_PaintDCBuffer(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                       const VELK_RECT *srcClip, const VELK_RECT *dst,
                                       const VELK_RECT *dstClip, uint32_t rop, const void *buffer,
                                       int firstRow, int rowCount) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !buffer) return STATUS_BITMAP_NOT_ALLOCATED;
        if (rowCount <= 0) return STATUS_OK;
        const PaintRows rows{static_cast<const uint8_t *>(buffer), firstRow, rowCount};
        return Paint(dc, desc, src, srcClip, dst, dstClip, rop, CurrentDisplayMode(), &rows);
    });
}

VELK_API StatusCode VELK_PaintDevice(intptr_t, VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *clip,
                                     intptr_t, intptr_t) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        const VELK_RECT position = DevicePosition(desc);
        return Paint(dc, desc, nullptr, nullptr, &position, clip, VELK_SRCCOPY, CurrentDisplayMode());
    });
}

VELK_API StatusCode VELK_PaintBuffer(intptr_t, VELK_HDC dc, BitmapDesc *desc, const void *buffer,
                                     const VELK_RECT *rect, intptr_t, intptr_t) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !buffer) return STATUS_BITMAP_NOT_ALLOCATED;
        if (!rect || !dc) return STATUS_BAD_PARAMETER;
        const VELK_RECT position = DevicePosition(desc);
        const VELK_RECT clip = {std::max(rect->left, position.left), std::max(rect->top, position.top),
                                std::min(rect->right, position.right),
                                std::min(rect->bottom, position.bottom)};
        if (clip.right <= clip.left || clip.bottom <= clip.top) return STATUS_OK;
        // The buffer holds the rows of `rect` bottom first, the lowest of
        // them being stored row Height - (rect bottom - position top).
        const PaintRows rows{static_cast<const uint8_t *>(buffer),
                             desc->Height - (rect->bottom - position.top), rect->bottom - rect->top};
        return Paint(dc, desc, nullptr, nullptr, &position, &clip, VELK_SRCCOPY, CurrentDisplayMode(),
                     &rows, true);
    });
}

VELK_API uint32_t VELK_SetDisplayMode(uint32_t mask, uint32_t values) {
    const uint32_t previous = DisplayMode;
    const uint32_t m = mask & ~uint32_t(DISPLAY_RESERVED);
    DisplayMode = (previous & ~m) | (values & m);
    return previous;
}

VELK_API uint32_t VELK_GetDisplayMode(void) { return DisplayMode; }

namespace {
int SwitchBit(uint32_t bit, int enable) {
    const int previous = (DisplayMode & bit) ? 1 : 0;
    if (enable) DisplayMode |= bit;
    else DisplayMode &= ~bit;
    return previous;
}
}  // namespace

VELK_API int VELK_EnableOrderedDither(int enable) { return SwitchBit(DISPLAY_ORDERED_DITHER, enable); }
VELK_API int VELK_EnableFastPaint(int enable) { return SwitchBit(DISPLAY_FAST_PAINT, enable); }
VELK_API int VELK_EnableIndexedPaint(int enable) { return SwitchBit(DISPLAY_INDEXED_PAINT, enable); }

}  // extern "C"
