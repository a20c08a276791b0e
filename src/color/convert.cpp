// Converting one row of pixels in place between depths and color orders,
// without dithering: each pixel takes the nearest color the target holds.
#include "color/convert.h"

#include <cstring>
#include <utility>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/unpack.h"
#include "core/core.h"
#include "core/scratch.h"

namespace velk {
namespace {

// Channels are held as 0..255 at any depth, so GetColor and SetColor can be paired freely between
// formats.
struct Rgb {
    int r, g, b;
};

// ---- Pixel access. Depth code 0 is a byte per pixel, like 8.

template <int Bits>
inline int GetIndex(const uint8_t *row, int x) {
    // The leftmost pixel sits in the highest bits. At 1 bit, x = 9 is byte 1, bit 6; at 4 bits,
    // even x is the high half of the byte.
    if constexpr (Bits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    else if constexpr (Bits == 4) return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    else return row[x];
}

template <int Bits>
inline void SetIndex(uint8_t *row, int x, int v) {
    // Only the pixel's own bits change. In-place conversion depends on this: going from 1 to 4
    // bits, pixel 1 is written to the low half of byte 0 while pixel 0 still waits unread in its
    // top bit.
    if constexpr (Bits == 1) {
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
    } else if constexpr (Bits == 4) {
        uint8_t &byte = row[x >> 1];
        byte = (x & 1) ? uint8_t((byte & 0xF0) | (v & 15)) : uint8_t((byte & 0x0F) | (v << 4));
    } else {
        row[x] = uint8_t(v);
    }
}

// 16 bits: with blue-green-red order red is in bits 10-14.
template <int Bits, bool Bgr>
inline Rgb GetColor(const uint8_t *row, int x) {
    // A 16-bit pixel is stored low byte first with five bits per channel, which Widen5 brings to 8
    // bits. The order decides only whether the top field is red or blue; green stays in the
    // middle.
    if constexpr (Bits == 16) {
        const uint8_t *p = row + 2 * size_t(x);  // widths may exceed what an int multiple holds
        int w = p[0] | (p[1] << 8);
        int high = Widen5((w >> 10) & 31), mid = Widen5((w >> 5) & 31), low = Widen5(w & 31);
        return Bgr ? Rgb{high, mid, low} : Rgb{low, mid, high};
    } else {
        const uint8_t *p = row + size_t(x) * (Bits / 8);
        return Bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
    }
}

template <int Bits, bool Bgr>
inline void SetColor(uint8_t *row, int x, Rgb c) {
    // Narrowing to 16 bits drops the low three bits of each channel without rounding. Red 255,
    // green 128, blue 7 in blue-green-red order gives fields 31, 16 and 0, the word 0x7E00, stored
    // as bytes 0x00 and 0x7E.
    if constexpr (Bits == 16) {
        int high = Bgr ? c.r : c.b, low = Bgr ? c.b : c.r;
        int w = ((high >> 3) << 10) | ((c.g >> 3) << 5) | (low >> 3);
        uint8_t *p = row + 2 * size_t(x);
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
    } else {
        uint8_t *p = row + size_t(x) * (Bits / 8);
        p[0] = uint8_t(Bgr ? c.b : c.r);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(Bgr ? c.r : c.b);
        // The fourth byte is cleared because it would otherwise keep leftovers of the input row.
        if constexpr (Bits == 32) p[3] = 0;
    }
}

// Gray (code 0) takes 8 bits per pixel; using the code itself in size comparisons would make gray
// look smaller than 1 bit.
constexpr int StorageBits(int depth) { return depth == 0 ? 8 : depth; }

// Rows that grow run from the last pixel down so that no output overwrites
// input not yet read; rows that shrink or keep their size run upward.
template <class F>
inline void EachPixel(int width, bool backward, F &&f) {
    // From 8 to 24 bits, pixel 0 fills bytes 0 to 2; going upward that would destroy pixels 1 and
    // 2 before they are read. Going down, pixel 5 writes bytes 15 to 17, clear of pixels 0 to 4.
    if (backward)
        for (int x = width - 1; x >= 0; --x) f(x);
    else
        for (int x = 0; x < width; ++x) f(x);
}

// Everything one row conversion needs. `row` is both input and output, so `backward` must agree
// with the two storage sizes.
struct Job {
    uint8_t *row;
    int width;
    int src_depth, dst_depth;
    bool src_bgr, dst_bgr;
    // Only the first src_count entries are filled; for deep sources that count is 0 and the array
    // is not read.
    VELK_RGBQUAD src_colors[256];  // palette sources: the color of each index
    int src_count;                 // 2, 16 or 256 by source depth
    // Null for gray and deep targets, which never search a palette.
    const VELK_RGBQUAD *dst_palette;
    int dst_count;
    bool backward;
};

// Calls f with the compile-time depth of a palette or gray code.
template <class F>
void WithIndexDepth(int depth, F &&f) {
    // Turns the run-time depth into a type whose call operator is a constant, so the pixel loops
    // are compiled separately for each depth and test nothing per pixel. Gray must come in as 8,
    // through StorageBits.
    switch (depth) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 4: f(std::integral_constant<int, 4>{}); break;
        default: f(std::integral_constant<int, 8>{}); break;
    }
}

// As with the index depths, but the color order becomes a compile-time constant too. Anything
// other than 16 or 24 is handled as 32, so callers must pass a deep depth.
template <class F>
void WithDeep(int depth, bool bgr, F &&f) {
    auto pick = [&](auto bits) {
        if (bgr) f(bits, std::true_type{});
        else f(bits, std::false_type{});
    };
    switch (depth) {
        case 16: pick(std::integral_constant<int, 16>{}); break;
        case 24: pick(std::integral_constant<int, 24>{}); break;
        default: pick(std::integral_constant<int, 32>{}); break;
    }
}

int NearestTarget(const Job &job, Rgb c) {
    return FindNearestColor(job.dst_palette, job.dst_count, c.r, c.g, c.b);
}

// Palette or gray source into a palette or gray target: one map built over
// the source's entries, then one table step per pixel.
void IndexToIndex(Job &job) {
    // Identity means the target palette begins with exactly the source's entries, so indices can
    // stay as they are. The comparison covers the reserved bytes too; if only those differ, the
    // nearest-color search is used instead.
    const bool dst_gray = job.dst_depth == 0;
    bool identity = !dst_gray && job.dst_count >= job.src_count &&
                    std::memcmp(job.dst_palette, job.src_colors,
                                sizeof(VELK_RGBQUAD) * size_t(job.src_count)) == 0;
    // With equal storage the row is already right. With different storage, such as 1 bit to 4, the
    // indices are kept but still have to be repacked.
    if (identity && StorageBits(job.src_depth) == StorageBits(job.dst_depth)) return;
    // Building the map first limits the search to at most 256 source entries, however wide the row
    // is.
    uint8_t map[256];
    for (int i = 0; i < job.src_count; ++i) {
        const VELK_RGBQUAD &s = job.src_colors[i];
        map[i] = uint8_t(identity ? i
                         : dst_gray ? Luminance(s.rgbRed, s.rgbGreen, s.rgbBlue)
                                    : NearestTarget(job, {s.rgbRed, s.rgbGreen, s.rgbBlue}));
    }
    WithIndexDepth(StorageBits(job.src_depth), [&](auto s) {
        WithIndexDepth(StorageBits(job.dst_depth), [&](auto d) {
            EachPixel(job.width, job.backward, [&](int x) {
                SetIndex<d()>(job.row, x, map[GetIndex<s()>(job.row, x)]);
            });
        });
    });
}

// The target pixel is always larger than the index, so this runs from the last pixel down. Every
// index looks up its color in src_colors, which ConvertBuffer has filled for the full range of the
// depth.
void IndexToDeep(Job &job) {
    WithIndexDepth(StorageBits(job.src_depth), [&](auto s) {
        WithDeep(job.dst_depth, job.dst_bgr, [&](auto d, auto bgr) {
            EachPixel(job.width, job.backward, [&](int x) {
                const VELK_RGBQUAD &c = job.src_colors[GetIndex<s()>(job.row, x)];
                SetColor<d(), bgr()>(job.row, x, {c.rgbRed, c.rgbGreen, c.rgbBlue});
            });
        });
    });
}

// There is no small set of source values to map in advance, so each pixel does its own palette
// search, or a luminance computation for gray.
void DeepToIndex(Job &job) {
    WithDeep(job.src_depth, job.src_bgr, [&](auto s, auto bgr) {
        WithIndexDepth(StorageBits(job.dst_depth), [&](auto d) {
            EachPixel(job.width, job.backward, [&](int x) {
                Rgb c = GetColor<s(), bgr()>(job.row, x);
                int v = job.dst_depth == 0 ? Luminance(c.r, c.g, c.b) : NearestTarget(job, c);
                SetIndex<d()>(job.row, x, v);
            });
        });
    });
}

void DeepToDeep(Job &job) {
    if (job.src_depth == job.dst_depth && job.src_bgr == job.dst_bgr) return;
    // At 24 and 32 bits red and blue are whole bytes and can be swapped; green and any fourth byte
    // stay. At 16 bits they are bit fields within a word, so that case takes the general path
    // below.
    if (job.src_depth == job.dst_depth && job.src_depth != 16) {
        // Same width, other order: swap the outer bytes of every pixel.
        const int step = job.src_depth / 8;
        for (uint8_t *p = job.row, *end = job.row + size_t(job.width) * step; p < end; p += step)
            std::swap(p[0], p[2]);
        return;
    }
    // Handles changes of depth, and 16-bit rows changing order. GetColor returns a value before
    // SetColor writes, so a pixel may overlap its own input.
    WithDeep(job.src_depth, job.src_bgr, [&](auto s, auto sb) {
        WithDeep(job.dst_depth, job.dst_bgr, [&](auto d, auto db) {
            EachPixel(job.width, job.backward, [&](int x) {
                SetColor<d(), db()>(job.row, x, GetColor<s(), sb()>(job.row, x));
            });
        });
    });
}

bool IsDepthCode(int depth) { return depth == 0 || IsValidDepth(depth); }
bool IsOrder(int order) { return order == ORDER_RGB || order == ORDER_BGR; }

}  // namespace

// Checks the arguments, collects them in a Job and picks one of four routines by whether each side
// is indexed or deep. Gray counts as indexed on both sides.
StatusCode ConvertBuffer(void *buffer, int width, int srcDepth, int dstDepth, int srcOrder,
                         int dstOrder, const VELK_RGBQUAD *srcPalette,
                         const VELK_RGBQUAD *dstPalette) {
    if (!buffer || width <= 0 || !IsDepthCode(srcDepth) || !IsDepthCode(dstDepth))
        return STATUS_BAD_PARAMETER;
    // Color order matters only for deep pixels, so any order value is accepted for a palette or
    // gray side.
    const bool src_deep = srcDepth > 8, dst_deep = dstDepth > 8;
    if ((src_deep && !IsOrder(srcOrder)) || (dst_deep && !IsOrder(dstOrder)))
        return STATUS_BAD_PARAMETER;

    Job job;
    job.row = static_cast<uint8_t *>(buffer);
    job.width = width;
    job.src_depth = srcDepth;
    job.dst_depth = dstDepth;
    job.src_bgr = srcOrder == ORDER_BGR;
    job.dst_bgr = dstOrder == ORDER_BGR;
    // Compares storage sizes, not depth codes: 8 bits to gray keeps its size and runs upward,
    // while 4 bits to gray grows and runs backward.
    job.backward = StorageBits(dstDepth) > StorageBits(srcDepth);
    job.src_count = src_deep ? 0 : 1 << StorageBits(srcDepth);
    // A gray byte i stands for the color (i, i, i), so gray sources ignore any palette passed in.
    // A palette source must supply an entry for each index of its depth, 16 at 4 bits.
    for (int i = 0; i < job.src_count; ++i)
        job.src_colors[i] = (srcPalette && srcDepth != 0)
                               ? srcPalette[i]
                               : VELK_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    if (!dst_deep && dstDepth != 0) {
        job.dst_count = 1 << dstDepth;
        // The target palette is read to its full size for the depth, so a caller with fewer colors
        // must still provide all 2, 16 or 256 entries.
        job.dst_palette = dstPalette ? dstPalette : FixedPaletteForDepth(dstDepth);
    } else {
        job.dst_count = 0;
        job.dst_palette = nullptr;
    }

    if (!src_deep && !dst_deep) IndexToIndex(job);
    else if (!src_deep) IndexToDeep(job);
    else if (!dst_deep) DeepToIndex(job);
    else DeepToDeep(job);
    return STATUS_OK;
}

namespace {

// Builds the 24-bit copy of source in dst; on failure dst holds nothing.
StatusCode Copy24(BitmapDesc source, BitmapDesc *dst) {
    // `source` is taken by value because dst may be the very descriptor it was copied from, which
    // is initialized here.
    StatusCode status = VELK_InitBitmap(dst, source.Width, source.Height, 24);
    if (status != STATUS_OK) return status;
    // Palette sources keep their stated order; deep sources are always brought to blue-green-red,
    // so a 24-bit red-green-blue row has its outer bytes swapped.
    dst->Order = source.BitsPerPixel <= 8 ? source.Order : ORDER_BGR;
    dst->ViewPerspective = source.ViewPerspective;
    dst->XResolution = source.XResolution;
    dst->YResolution = source.YResolution;
    status = VELK_AllocateBitmap(dst, MEMKIND_ANY);
    if (status != STATUS_OK) return status;
    // The identity index table is not colors: take them from the palette.
    VELK_RGBQUAD colors[256] = {};
    if (source.BitsPerPixel <= 8) ColorsInForce(&source, colors);
    // Conversion happens inside this buffer, so it must fit the longer row: the new one for small
    // depths, the old one for a 32-bit source.
    ScratchBuffer row(size_t(dst->BytesPerLine > source.BytesPerLine ? dst->BytesPerLine
                                                                     : source.BytesPerLine));
    if (!row.ok()) {
        VELK_FreeBitmap(dst);
        return STATUS_OUT_OF_MEMORY;
    }
    ScopedAccess source_access(&source), target_access(dst);
    for (int y = 0; y < source.Height; ++y) {
        int got = VELK_GetBitmapRow(&source, row.data(), y, source.BytesPerLine);
        // `got` carries the result from step to step; once it is negative the remaining steps for
        // the row are skipped.
        if (got >= 0)
            got = ConvertBuffer(row.data(), source.Width, source.BitsPerPixel, 24, source.Order,
                                dst->Order, colors, nullptr);
        if (got >= 0) got = VELK_PutBitmapRow(dst, row.data(), y, dst->BytesPerLine);
        if (got < 0) {
            VELK_FreeBitmap(dst);
            return got;
        }
    }
    return STATUS_OK;
}

}  // namespace

// In place, the old storage is released only after the 24-bit copy is complete. On failure the
// saved descriptor is put back, so the caller still has the bitmap it passed in.
StatusCode DuplicateAs24Bit(const BitmapDesc *src, BitmapDesc *dst) {
    if (!src || !dst || !(src->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    const BitmapDesc source = *src;  // dst may be src itself
    const bool in_place = dst == src;
    StatusCode status = Copy24(source, dst);
    if (status != STATUS_OK) {
        if (in_place) *dst = source;
        return status;
    }
    if (in_place) {
        BitmapDesc old = source;
        VELK_FreeBitmap(&old);
    }
    return STATUS_OK;
}

}  // namespace velk

// The buffer must have room for the larger of the two rows: 100 pixels going from 8 to 24 bits
// need 300 bytes, although only 100 are filled at the start.
extern "C" VELK_API StatusCode VELK_ConvertBuffer(void *buffer, int width, int srcDepth,
                                                  int dstDepth, int srcOrder, int dstOrder,
                                                  const VELK_RGBQUAD *srcPalette,
                                                  const VELK_RGBQUAD *dstPalette) {
    return velk::Guarded([&]() -> StatusCode {
        return velk::ConvertBuffer(buffer, width, srcDepth, dstDepth, srcOrder, dstOrder, srcPalette,
                                   dstPalette);
    });
}
