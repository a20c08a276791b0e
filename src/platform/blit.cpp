// Drawing on device contexts: device-independent bitmaps stretched onto a
// surface, copies between devices, pattern fills through raster operations,
// and bitmap objects read back as device-independent bitmaps.
//
// Every call turns its source into device values one destination row at a
// time (a row fetcher chosen once per call for the source depth and the
// kind of conversion), then stores the row (a row storer chosen once for
// the destination depth and whether a raster operation combines it with
// what is there).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "velk_platform.h"

namespace velk::platform {
namespace {

// Moves pixels onto a context's surface and back out of bitmaps. The stretch and the copy share
// one path: cut the destination to a half-open span, list a source column for each destination
// column, build a ColorMapper for the target, then run fetcher and storer row by row through a
// scratch row of 32-bit values. A pattern fill is the copy without a source. Reading a bitmap back
// takes its own path, pixel by pixel. The C entry points at the end turn exceptions into the
// answer 0.
constexpr uint32_t kCopyCode = 0xCC;  // result = source
// The operation code sits in bits 16 to 23: 0x00CC0020 gives 0xCC, which equals kCopyCode.
inline uint32_t RopCode(uint32_t rop) { return (rop >> 16) & 0xFF; }
// Whether an operation's result depends on the source (S) bits.
inline bool UsesSource(uint32_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

struct Span {
    int x0, y0, x1, y1;  // right and bottom exclusive
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The destination rectangle cut to the surface and the clip rectangle.
Span DestinationSpan(velk_dc *dc, int64_t x, int64_t y, int64_t w, int64_t h) {
    const Surface &s = SurfaceOf(dc);
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, s.width), y1 = std::min<int64_t>(y + h, s.height);
    if (dc->has_clip) {
        x0 = std::max<int64_t>(x0, dc->clip.left);
        y0 = std::max<int64_t>(y0, dc->clip.top);
        x1 = std::min<int64_t>(x1, dc->clip.right);
        y1 = std::min<int64_t>(y1, dc->clip.bottom);
    }
    // When the rectangles do not meet, the right edge is pulled up to the left one, so x1 - x0 is
    // 0 and not negative.
    return {int(x0), int(y0), int(std::max(x0, x1)), int(std::max(y0, y1))};
}

// ---- Fetching source rows as device values ----------------------------

enum class Convert { kTable, kSame, k16To24, k24To16, kNearest };

// Conversion data of one call. The table is read by kTable fetchers and the mapper by kNearest
// ones; the other conversions need neither, so the table may stay unset for them.
struct FetchContext {
    uint32_t table[256];  // source index -> device value
    ColorMapper *mapper;
};

inline VELK_COLORREF DibColor(uint32_t raw, int depth) { return UnpackDeep(raw, depth); }

// Depth and conversion are template arguments, so the choice among the branches is made when
// compiling and not per pixel. columns[i] is the source x of output i; it is not range-checked
// here, so callers trim the columns first.
template <int Depth, Convert How>
void Fetch(FetchContext &context, const uint8_t *row, const int *columns, int count, uint32_t *out) {
    for (int i = 0; i < count; ++i) {
        const uint32_t raw = GetValue(row, columns[i], Depth);
        if constexpr (How == Convert::kTable) {
            out[i] = context.table[raw & 0xFF];
        } else if constexpr (How == Convert::kSame) {
            out[i] = raw;
        } else if constexpr (How == Convert::k16To24) {
            out[i] = PackDeep(DibColor(raw, 16), 24);
        } else if constexpr (How == Convert::k24To16) {
            out[i] = PackDeep(DibColor(raw, 24), 16);
        } else {
            out[i] = context.mapper->Value(DibColor(raw, Depth));
        }
    }
}

using FetchFn = void (*)(FetchContext &, const uint8_t *, const int *, int, uint32_t *);

template <int Depth>
FetchFn FetchFor(Convert how) {
    switch (how) {
        case Convert::kTable: return Fetch<Depth, Convert::kTable>;
        case Convert::kSame: return Fetch<Depth, Convert::kSame>;
        case Convert::k16To24: return Fetch<Depth, Convert::k16To24>;
        case Convert::k24To16: return Fetch<Depth, Convert::k24To16>;
        default: return Fetch<Depth, Convert::kNearest>;
    }
}

FetchFn ChooseFetch(int depth, Convert how) {
    switch (depth) {
        case 1: return FetchFor<1>(how);
        case 4: return FetchFor<4>(how);
        case 8: return FetchFor<8>(how);
        case 16: return FetchFor<16>(how);
        case 24: return FetchFor<24>(how);
        default: return FetchFor<32>(how);
    }
}

// How deep source values become deep device values; for palette sources
// the table does it.
Convert DeepConversion(int from, int to) {
    // Palette-depth targets need a color search. Otherwise only a change between 16 bits and the
    // deeper formats needs work: 16 to 32 gives k16To24 and 32 to 16 gives k24To16. 24-bit and
    // 32-bit values are handled as one layout, so between those two kSame serves.
    if (to <= 8) return Convert::kNearest;
    if (from == 16) return to == 16 ? Convert::kSame : Convert::k16To24;
    return to == 16 ? Convert::k24To16 : Convert::kSame;
}

// ---- Storing device values --------------------------------------------

template <int Depth, bool Rop>
void Store(uint8_t *row, int x0, int count, const uint32_t *values, uint32_t code, uint32_t pattern) {
    // An inverting operation can set bits above the pixel's depth; the mask removes them before
    // the value is stored.
    const uint32_t mask = ValueMask(Depth);
    for (int i = 0; i < count; ++i) {
        uint32_t v = values[i];
        if constexpr (Rop) v = Rop3(code, pattern, v, GetValue(row, x0 + i, Depth)) & mask;
        PutValue(row, x0 + i, Depth, v);
    }
}

using StoreFn = void (*)(uint8_t *, int, int, const uint32_t *, uint32_t, uint32_t);

template <int Depth>
StoreFn StoreFor(bool rop) {
    return rop ? Store<Depth, true> : Store<Depth, false>;
}

StoreFn ChooseStore(int depth, uint32_t code) {
    // A plain copy does not depend on the destination, so it gets the storer that skips reading
    // it.
    const bool rop = code != kCopyCode;
    switch (depth) {
        case 1: return StoreFor<1>(rop);
        case 4: return StoreFor<4>(rop);
        case 8: return StoreFor<8>(rop);
        case 16: return StoreFor<16>(rop);
        case 24: return StoreFor<24>(rop);
        default: return StoreFor<32>(rop);
    }
}

// ---- Device-independent bitmaps ---------------------------------------

struct Dib {
    int width = 0, height = 0, depth = 0;
    bool top_down = false;
    int64_t stride = 0;
    int colors = 0;             // entries of the color table
    // Points into the caller's header block and owns nothing, so a Dib must not outlive that
    // block.
    const uint8_t *table = nullptr;
};

// Checks a header and finds its color table: 40 bytes or more, one plane,
// no compression, a known depth, a size whose rows fit 2 GB and at most
// 256 colors (2^depth up to 8 bits when biClrUsed is 0).
bool CheckDib(const VELK_BITMAPINFOHEADER *info, Dib *dib) {
    // INT32_MIN is refused because it has no positive counterpart in 32 bits and the negation
    // below would overflow. The fields of dib count only when the answer is true: later checks can
    // fail after some are set.
    if (!info || info->biSize < 40 || info->biPlanes != 1 || info->biCompression != 0 ||
        !IsSurfaceDepth(info->biBitCount) || info->biWidth <= 0 || info->biHeight == 0 ||
        info->biHeight == INT32_MIN)
        return false;
    dib->width = info->biWidth;
    dib->height = info->biHeight < 0 ? -info->biHeight : info->biHeight;
    dib->top_down = info->biHeight < 0;
    dib->depth = info->biBitCount;
    dib->stride = SurfaceStride(dib->width, dib->depth);
    if (dib->stride * dib->height > kMaxSurfaceBytes) return false;
    if (info->biClrUsed > 256) return false;
    // An explicit count wins, even one above what the depth can index; otherwise depth 4 gives 1
    // << 4 = 16 and depth 24 gives 0.
    dib->colors = info->biClrUsed ? int(info->biClrUsed) : dib->depth <= 8 ? 1 << dib->depth : 0;
    dib->table = reinterpret_cast<const uint8_t *>(info) + info->biSize;
    return true;
}

// Table bytes run blue, green, red, while a VELK_COLORREF has red in its lowest byte: bytes 10,
// 20, 30 become 30 | 20 << 8 | 10 << 16.
inline VELK_COLORREF TableColor(const uint8_t *quad) {
    return quad[2] | (quad[1] << 8) | (quad[0] << 16);
}

// Source columns for the destination columns x0..x1-1 of a stretch from
// (xSrc, srcWidth) to (xDest, destWidth), nearest pixel; the span is
// narrowed to the columns whose source lies inside 0..limit-1.
bool MapColumns(int64_t xDest, int64_t destWidth, int64_t xSrc, int64_t srcWidth, int limit,
                Span *span, std::vector<int> *columns) {
    // False means only that memory ran out. A span trimmed to nothing answers true with columns
    // left empty, so the caller must test the span before using columns.
    int first = span->x0, last = span->x1;
    if (srcWidth == destWidth) {
        // One to one: a shift, no division per column.
        first = int(std::max<int64_t>(first, xDest - xSrc));
        // With xDest 10, xSrc 3 and limit 5, source columns 0 to 4 land on destination columns 7
        // to 11, so last is at most 12.
        last = int(std::min<int64_t>(last, xDest - xSrc + limit));
        span->x0 = first;
        span->x1 = std::max(first, last);
        if (first >= last) return true;
        try {
            columns->resize(size_t(last - first));
        } catch (...) {
            return false;
        }
        for (int x = first; x < last; ++x) (*columns)[size_t(x - first)] = int(xSrc + x - xDest);
        return true;
    }
    // Multiplying before dividing keeps the fraction: enlarging 4 columns to 8 from 0, column 5
    // shows 5 * 4 / 8 = 2. The result does not decrease as x grows, so trimming from both ends
    // until it lies in range leaves no column outside in between.
    auto source = [&](int64_t x) { return xSrc + (x - xDest) * srcWidth / destWidth; };
    while (first < last && source(first) < 0) ++first;
    while (last > first && source(last - 1) >= limit) --last;
    span->x0 = first;
    span->x1 = last;
    if (first >= last) return true;
    try {
        columns->resize(size_t(last - first));
    } catch (...) {
        return false;
    }
    for (int x = first; x < last; ++x) (*columns)[size_t(x - first)] = int(source(x));
    return true;
}

// Answers srcHeight on success and 0 on failure; a stretch that lies wholly outside the clip or
// the bitmap is a success that draws nothing.
int StretchDib(velk_dc *dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
               int ySrc, int srcWidth, int srcHeight, const uint8_t *bits,
               const VELK_BITMAPINFOHEADER *info, int usage, uint32_t rop) {
    Dib dib;
    if (!dc || !CheckDib(info, &dib) || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0 || (usage != VELK_DIB_RGB_COLORS && usage != VELK_DIB_PAL_COLORS))
        return 0;
    const uint32_t code = RopCode(rop);
    // Bits may be null when the operation ignores the source. For 0xF0 UsesSource compares 0x30
    // with 0x30 and answers false; for 0xCC it compares 0x33 with 0 and answers true.
    if (UsesSource(code) && !bits) return 0;
    if (dc->kind == DcKind::kPlaceholder) return 0;
    Surface &surface = SurfaceOf(dc);
    Span span = DestinationSpan(dc, xDest, yDest, destWidth, destHeight);
    std::vector<int> columns;
    // Two outcomes meet here: an empty span skips MapColumns and counts as done, while a failed
    // MapColumns leaves the span non-empty and gives 0.
    if (span.empty() || !MapColumns(xDest, destWidth, xSrc, srcWidth, dib.width, &span, &columns))
        return span.empty() ? srcHeight : 0;
    if (span.empty()) return srcHeight;

    ColorMapper mapper(dc);
    FetchContext context;
    context.mapper = &mapper;
    Convert how = Convert::kTable;
    // All 256 entries are filled so that an index past the color table has a value, namely that of
    // black. With palette usage an entry is a two-byte logical palette index, low byte first;
    // otherwise it is a four-byte color.
    if (dib.depth <= 8) {
        for (int i = 0; i < 256; ++i) {
            if (i >= dib.colors) context.table[i] = mapper.Value(0);
            else if (usage == VELK_DIB_PAL_COLORS)
                context.table[i] = mapper.LogicalValue(dib.table[2 * i] | (dib.table[2 * i + 1] << 8));
            else
                context.table[i] = mapper.Value(TableColor(dib.table + 4 * i));
        }
    } else {
        how = DeepConversion(dib.depth, surface.depth);
    }
    const FetchFn fetch = ChooseFetch(dib.depth, how);
    const StoreFn store = ChooseStore(surface.depth, code);
    const uint32_t pattern = mapper.Value(dc->brush);

    // Whole rows move as bytes when nothing changes on the way.
    const bool same_bytes = code == kCopyCode && srcWidth == destWidth && how == Convert::kSame &&
                            dib.depth == surface.depth;
    std::vector<uint32_t> values;
    if (!same_bytes) {
        try {
            // resize also zeroes the row. When bits is null no fetch follows, and the storer sees
            // these zeros as its source.
            values.resize(size_t(span.x1 - span.x0));
        } catch (...) {
            return 0;
        }
    }
    const int bytes_per_pixel = dib.depth / 8;
    for (int y = span.y0; y < span.y1; ++y) {
        // Row y of the destination shows source row ySrc + k of the source
        // rectangle, counted from its bottom for bottom-up bitmaps.
        const int64_t k = int64_t(y - yDest) * srcHeight / destHeight;
        // With srcHeight 4, destHeight 8 and ySrc 0, the sixth destination row has k = 5 * 4 / 8 =
        // 2: row 2 when top-down, row 0 + (3 - 2) = 1 when bottom-up.
        const int64_t row = dib.top_down ? ySrc + k : ySrc + (srcHeight - 1 - k);
        if (row < 0 || row >= dib.height) continue;
        // A bottom-up bitmap holds its bottom row first, so in both orders
        // the row number is also the row's place in memory.
        const uint8_t *src = bits ? bits + row * dib.stride : nullptr;
        uint8_t *dst = surface.pixels + int64_t(y) * surface.stride;
        // Equal widths make the columns consecutive, so the first one fixes where the run starts.
        // A plain copy uses the source, so bits, and with it src, is not null here.
        if (same_bytes) {
            std::memcpy(dst + int64_t(span.x0) * bytes_per_pixel,
                        src + int64_t(columns[0]) * bytes_per_pixel,
                        size_t(span.x1 - span.x0) * bytes_per_pixel);
            continue;
        }
        if (src) fetch(context, src, columns.data(), span.x1 - span.x0, values.data());
        store(dst, span.x0, span.x1 - span.x0, values.data(), code, pattern);
    }
    return srcHeight;
}

// Values of a surface of depth up to 8 as device values of another context.
void TableThrough(DeviceColors *from, int depth, ColorMapper &mapper, uint32_t table[256]) {
    VELK_COLORREF colors[256];
    ValueColors(from, depth, colors);
    for (int i = 0; i < (1 << depth); ++i) table[i] = mapper.Value(colors[i]);
}

// Copies one to one, without scaling. Answers 1 also when nothing is left to draw, and 0 for bad
// arguments or lack of memory.
int BitBlt(velk_dc *dest, int x, int y, int width, int height, velk_dc *src, int xSrc, int ySrc,
           uint32_t rop) {
    const uint32_t code = RopCode(rop);
    if (!dest || width < 0 || height < 0 || (UsesSource(code) && !src)) return 0;
    if (dest->kind == DcKind::kPlaceholder) return 0;
    Surface &out = SurfaceOf(dest);
    Span span = DestinationSpan(dest, x, y, width, height);
    ColorMapper mapper(dest);
    const uint32_t pattern = mapper.Value(dest->brush);
    const StoreFn store = ChooseStore(out.depth, code);
    std::vector<uint32_t> values;
    std::vector<int> columns;
    const Surface *in = src ? &SurfaceOf(src) : nullptr;
    if (in) {
        // Keeps only destination pixels whose source pixel exists. With x 10, xSrc -3 and a source
        // 5 wide, the span is cut to 13 up to 18: column 13 shows source column 0.
        span.x0 = std::max<int64_t>(span.x0, int64_t(x) - xSrc);
        span.x1 = int(std::min<int64_t>(span.x1, int64_t(x) - xSrc + in->width));
        span.y0 = std::max<int64_t>(span.y0, int64_t(y) - ySrc);
        span.y1 = int(std::min<int64_t>(span.y1, int64_t(y) - ySrc + in->height));
    }
    // The trimming above may leave x1 below x0; this test must come before the width is turned
    // into a size_t, where a negative value would become huge.
    if (span.empty()) return 1;
    try {
        values.resize(size_t(span.x1 - span.x0));
        columns.resize(values.size());
    } catch (...) {
        return 0;
    }
    FetchContext context;
    context.mapper = &mapper;
    FetchFn fetch = nullptr;
    if (in) {
        for (int i = span.x0; i < span.x1; ++i) columns[size_t(i - span.x0)] = i - x + xSrc;
        Convert how = Convert::kTable;
        if (in->depth <= 8) {
            // Same depth and the same DeviceColors object mean that a value shows the same color
            // on both sides, so indexes pass unchanged. Separate objects go through the table,
            // even if their palettes happen to agree.
            if (in->depth == out.depth && src->colors == dest->colors)
                how = Convert::kSame;
            else
                TableThrough(src->colors, in->depth, mapper, context.table);
        } else {
            how = DeepConversion(in->depth, out.depth);
        }
        fetch = ChooseFetch(in->depth, how);
    } else {
        std::fill(values.begin(), values.end(), 0u);
    }
    // Rows overlapping on one surface are walked away from the side they
    // move toward, and each source row is read whole before it is stored.
    const bool upward = in && in->pixels == out.pixels && y > ySrc;
    for (int i = 0; i < span.y1 - span.y0; ++i) {
        // Moving rows 0 to 2 down by one writes row 3 first, from row 2, then row 2 from row 1;
        // top to bottom would copy row 0 over and over. The test compares pixel pointers, so two
        // contexts sharing one bitmap are covered too.
        const int row = upward ? span.y1 - 1 - i : span.y0 + i;
        if (fetch)
            fetch(context, in->pixels + int64_t(row - y + ySrc) * in->stride, columns.data(),
                  int(values.size()), values.data());
        store(out.pixels + int64_t(row) * out.stride, span.x0, int(values.size()), values.data(),
              code, pattern);
    }
    return 1;
}

int GetDibBits(velk_dc *dc, velk_bitmap *bitmap, int startScan, int scanLines, uint8_t *bits,
               VELK_BITMAPINFOHEADER *info, int usage) {
    if (!dc || !bitmap || !info || usage != VELK_DIB_RGB_COLORS || info->biSize < 40) return 0;
    const Surface &in = bitmap->surface;
    // A bit count of 0 is a question: the header is filled with the bitmap's format and neither
    // table nor bits are touched.
    if (info->biBitCount == 0) {
        info->biWidth = in.width;
        info->biHeight = in.height;
        info->biPlanes = 1;
        info->biBitCount = uint16_t(in.depth);
        info->biCompression = 0;
        info->biSizeImage = uint32_t(SurfaceStride(in.width, in.depth) * in.height);
        info->biClrUsed = 0;
        return 1;
    }
    const int depth = info->biBitCount;
    if (!IsSurfaceDepth(depth) || info->biPlanes != 1 || info->biCompression != 0 ||
        info->biWidth != in.width || (info->biHeight != in.height && info->biHeight != -in.height))
        return 0;
    const bool top_down = info->biHeight < 0;
    const int64_t stride = SurfaceStride(in.width, depth);
    info->biSizeImage = uint32_t(stride * in.height);
    info->biClrUsed = 0;
    const int first = std::max(startScan, 0);
    // startScan -2 with 5 lines gives end 3 and first 0, so three rows. The sum is 64-bit to avoid
    // overflow, and end may fall below first, which the answer treats as 0 rows.
    const int end = int(std::min<int64_t>(int64_t(startScan) + std::max(scanLines, 0), in.height));
    // Colors of the bitmap's values, and the table the DIB gets.
    VELK_COLORREF source_colors[256];
    if (in.depth <= 8) ValueColors(bitmap->colors, in.depth, source_colors);
    VELK_COLORREF target_colors[256];
    if (depth <= 8) {
        if (depth == in.depth) {
            std::memcpy(target_colors, source_colors, sizeof(VELK_COLORREF) << depth);
        } else {
            const VELK_RGBQUAD *standard = StandardColors(depth);
            for (int i = 0; i < (1 << depth); ++i)
                target_colors[i] = standard[i].rgbRed | (standard[i].rgbGreen << 8) |
                                   (standard[i].rgbBlue << 16);
        }
        // The caller's block must have room behind the header for 4 << depth bytes, 1024 at depth
        // 8. Nothing here can check that.
        auto *table = reinterpret_cast<uint8_t *>(info) + info->biSize;
        for (int i = 0; i < (1 << depth); ++i) {
            const VELK_COLORREF c = target_colors[i];
            table[4 * i] = uint8_t(c >> 16);
            table[4 * i + 1] = uint8_t(c >> 8);
            table[4 * i + 2] = uint8_t(c);
            table[4 * i + 3] = 0;
        }
    }
    if (!bits) return end > first ? end - first : 0;
    uint32_t lookup[256];
    // Matching is done once per possible value, at most 256 searches, and not once per pixel.
    if (in.depth <= 8)
        for (int i = 0; i < (1 << in.depth); ++i)
            lookup[i] = depth == in.depth ? uint32_t(i)
                        : depth <= 8      ? uint32_t(NearestOf(target_colors, 1 << depth, source_colors[i]))
                                          : PackDeep(source_colors[i], depth);
    for (int k = first; k < end; ++k) {
        // Scan 0 is the top row for top-down and the bottom row otherwise: with height 10, k = 0
        // reads row 9.
        const int row = top_down ? k : in.height - 1 - k;
        const uint8_t *src = in.pixels + int64_t(row) * in.stride;
        uint8_t *dst = bits + int64_t(k) * stride;
        std::memset(dst, 0, size_t(stride));
        for (int x = 0; x < in.width; ++x) {
            const uint32_t v = GetValue(src, x, in.depth);
            uint32_t out;
            if (in.depth <= 8) out = lookup[v];
            else {
                const VELK_COLORREF c = UnpackDeep(v, in.depth);
                out = depth > 8 ? PackDeep(c, depth) : uint32_t(NearestOf(target_colors, 1 << depth, c));
            }
            PutValue(dst, x, depth, out);
        }
    }
    return end > first ? end - first : 0;
}

}  // namespace
}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

int velk_dc_stretch_dib(VELK_HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                        int ySrc, int srcWidth, int srcHeight, const void *bits,
                        const VELK_BITMAPINFOHEADER *info, int usage, uint32_t rop) {
    try {
        return StretchDib(dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight,
                          static_cast<const uint8_t *>(bits), info, usage, rop);
    } catch (...) {
        return 0;
    }
}

int velk_dc_bitblt(VELK_HDC dest, int x, int y, int width, int height, VELK_HDC src, int xSrc,
                   int ySrc, uint32_t rop) {
    try {
        return BitBlt(dest, x, y, width, height, src, xSrc, ySrc, rop);
    } catch (...) {
        return 0;
    }
}

int velk_dc_patblt(VELK_HDC dc, int x, int y, int width, int height, uint32_t rop) {
    // The copy below gets no source, so an operation that needs one is refused here: 0xF0 passes,
    // 0xCC does not.
    if (UsesSource(RopCode(rop))) return 0;
    return velk_dc_bitblt(dc, x, y, width, height, nullptr, 0, 0, rop);
}

int velk_dc_get_dib_bits(VELK_HDC dc, VELK_HBITMAP bitmap, int startScan, int scanLines, void *bits,
                         VELK_BITMAPINFOHEADER *info, int usage) {
    try {
        return GetDibBits(dc, bitmap, startScan, scanLines, static_cast<uint8_t *>(bits), info,
                          usage);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
