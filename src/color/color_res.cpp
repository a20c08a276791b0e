// Color resolution: converting a bitmap to another depth with an optimized,
// fixed or caller's palette, dithered or converted directly, and building a
// bitmap with an optimized palette.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "color/convert.h"
#include "color/dither.h"
#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/optimize.h"
#include "color/palettes.h"
#include "color/state.h"
#include "core/core.h"
#include "core/progress.h"
#include "core/scratch.h"

namespace velk {
namespace {

// Palette options of the option word's bits 0-5.
constexpr uint32_t kOptionMask = 0x3F;
// Bits 16-23 carry the dithering method, so an option word of 0x30002 gives method 3 and leaves 2
// as the palette option.
constexpr int MethodOf(uint32_t options) { return int((options >> 16) & 0xFF); }

// A caller's entry with reserved bit 1 alone is a slot for the optimizer.
bool IsFreeSlot(const VELK_RGBQUAD &entry) {
    // Only bits 0 and 1 are looked at: a reserved byte of 2 marks a free slot, while 0, 1 and 3
    // all mark a fixed color.
    return !(entry.rgbReserved & 1) && (entry.rgbReserved & 2);
}

// What the rows go through once the target palette is known.
struct Conversion {
    // When false, rows go through ConvertBuffer, which takes `palette`; when true, DitherRow works
    // from the context started with `dither_palette`.
    bool dither = false;
    VELK_RGBQUAD palette[256] = {};  // the destination's colors (palette targets)
    int colors = 0;
    const VELK_RGBQUAD *dither_palette = nullptr;  // the context's palette
    int dither_colors = 0;
    ColorMatchTable *table = nullptr;
    // Set only for a table that OptimizePalette built for this plan. The user's table from g_color
    // is borrowed and must outlive the conversion, so the destructor leaves it alone.
    bool owns_table = false;

    ~Conversion() {
        if (owns_table) std::free(table);
    }
};

// The optimized options: free slots filled by the optimizer, the caller's
// fixed entries and the screen's reserved colors kept.
StatusCode PlanOptimized(const BitmapDesc &source, int depth, uint32_t option,
                         PaletteQuality quality, const VELK_RGBQUAD *callerPalette, int p,
                         Conversion *plan) {
    // `work` is the plan's own palette, filled in layers: every entry starts as a free slot,
    // reserved colors come next, then the caller's fixed entries. A later layer wins, so a
    // caller's fixed color replaces a reserved one at the same index.
    VELK_RGBQUAD *work = plan->palette;
    for (int i = 0; i < p; ++i) work[i] = {2, 2, 2, 2};
    if (option & 8) GetSystemReservedColors(work, p);
    if (callerPalette)
        for (int i = 0; i < p; ++i)
            if (!IsFreeSlot(callerPalette[i])) work[i] = callerPalette[i];
    int free_slots = 0;
    // Stays true only while the free slots fill indices 0, 1, 2... without a gap. Free, free,
    // fixed keeps it true with two slots; fixed, free clears it, because the first free slot is
    // met at i = 1 while free_slots is still 0.
    bool free_first = true;
    for (int i = 0; i < p; ++i) {
        if (!IsFreeSlot(work[i])) continue;
        free_first = free_first && i == free_slots;
        ++free_slots;
    }
    // A source deeper than 8 bits has no color count to compare, so the largest value makes the
    // test below fail and such sources are dithered.
    const int64_t source_colors = source.BitsPerPixel <= 8 ? source.ColorCount : INT64_MAX;
    // Direct conversion needs a target at least as deep as the source and room for all its colors
    // in free slots at the front. A 16-color, 4-bit source going to 8 bits with 256 free slots is
    // converted directly; with 10 free slots it is dithered.
    plan->dither = !(depth >= source.BitsPerPixel && source_colors <= free_slots && free_first);
    if (free_slots > 0) {
        VELK_RGBQUAD optimized[256];
        // The match table is requested only when dithering will use it and the optimized colors
        // keep their own indices in the final palette. With a fixed entry ahead of them,
        // optimized[0] would land at index 1 or later and no longer agree with its position here.
        StatusCode status = OptimizePalette(&source, optimized, free_slots,
                                            plan->dither && free_first ? &plan->table : nullptr,
                                            quality);
        if (status != STATUS_OK) return status;
        plan->owns_table = plan->table != nullptr;
        for (int i = 0, next = 0; i < p; ++i)
            if (IsFreeSlot(work[i])) work[i] = optimized[next++];
    }
    // All p entries count, fixed ones included, so dithering may also choose the caller's and the
    // reserved colors.
    plan->colors = p;
    plan->dither_palette = work;
    plan->dither_colors = p;
    return STATUS_OK;
}

// Gives the destination its palette object and flags for the plan.
StatusCode AttachPalette(BitmapDesc *dst, uint32_t option, const Conversion &plan) {
    // The colors are stored twice: as plain entries in the descriptor and as a palette object. A
    // failure here leaves the descriptor partly filled, and VELK_ColorResBitmap then frees it.
    std::memcpy(dst->Palette, plan.palette, sizeof(VELK_RGBQUAD) * size_t(plan.colors));
    VELK_HPALETTE object = CreatePaletteFromQuads(plan.palette, plan.colors);
    if (!object) return STATUS_OUT_OF_MEMORY;
    if (option == COLORRES_FIXED) {
        dst->FixedPaletteHandle = object;
        dst->Flags |= FIXED_PALETTE;
    } else {
        // Caller and user-table palettes share this handle with optimized ones, but only options
        // 0, 2, 8 and 10 get the optimized flag.
        dst->PaletteHandle = object;
        if (option != COLORRES_CALLER && option != COLORRES_USER_TABLE)
            dst->Flags |= OPTIMIZED_PALETTE;
    }
    return STATUS_OK;
}

// The palette options are a closed list, not free bits: 2 and 8 may be joined as 10, but other
// mixtures fall to the default and are refused. Deep targets have no palette, so only the color
// order can be chosen.
bool ValidOption(int depth, uint32_t option) {
    if (depth > 8) return option == 0 || option == COLORRES_DEEP_BGR;
    switch (option) {
        case 0: case 2: case 8: case 10: case COLORRES_FIXED: case COLORRES_CALLER:
        case COLORRES_USER_TABLE: return true;
        default: return false;
    }
}

// Converts every row of source into target; the conversion either dithers
// through source's context or converts in place.
StatusCode ConvertRows(BitmapDesc *source, BitmapDesc *target, bool store,
                       const Conversion &plan, ColorResRowCallback callback, void *userData) {
    // One buffer holds the row before and after conversion, so it needs the longer of the two row
    // lengths.
    ScratchBuffer row(size_t(std::max(source->BytesPerLine, target->BytesPerLine)));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    // Looked up once before the loop, since the direct path needs the actual color of each source
    // index for every row.
    VELK_RGBQUAD source_colors[256] = {};
    if (source->BitsPerPixel <= 8) ColorsInForce(source, source_colors);
    const VELK_RGBQUAD *target_palette = target->BitsPerPixel <= 8 ? plan.palette : nullptr;
    ScopedAccess source_access(source), target_access(target);
    Progress progress(source->Height);
    // Here, in Step and in the callback, 1 means go on. Any other answer stops the work and is
    // returned as the status, so a callback can cancel the conversion.
    int answer = progress.Start();
    if (answer != 1) return answer;
    // Rows run from top to bottom without skipping, and the same buffer is handed to each stage in
    // turn: read, convert, callback, store.
    for (int y = 0; y < source->Height; ++y) {
        int got = VELK_GetBitmapRow(source, row.data(), y, source->BytesPerLine);
        if (got < 0) return got;
        if (plan.dither)
            DitherRow(source, row.data(), row.data());
        else
            ConvertBuffer(row.data(), source->Width, source->BitsPerPixel, target->BitsPerPixel,
                          source->Order, target->Order, source_colors, target_palette);
        // The callback sees the row already in the target's format, before it is stored. Without a
        // destination bitmap this is the only place the result appears.
        if (callback) {
            answer = callback(target, row.data(), 1, userData);
            if (answer != 1) return answer;
        }
        if (store) {
            got = VELK_PutBitmapRow(target, row.data(), y, target->BytesPerLine);
            if (got < 0) return got;
        }
        answer = progress.Step();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Plans the palette, attaches it, allocates pixels if they are to be stored, then starts dithering
// and runs the rows. It returns at the first failure without releasing the target; the calling
// function does that.
StatusCode ColorResInto(const BitmapDesc &source, BitmapDesc *target, bool store, int depth,
                        uint32_t options, const VELK_RGBQUAD *palette, int colors,
                        ColorResRowCallback callback, void *userData) {
    const uint32_t option = options & kOptionMask;
    const int method = MethodOf(options);
    StatusCode status = VELK_InitBitmap(target, source.Width, source.Height, depth);
    if (status != STATUS_OK) return status;
    TakeDisplayFields(target, source, true);

    Conversion plan;
    if (depth > 8) {
        target->Order = option == COLORRES_DEEP_BGR ? ORDER_BGR : ORDER_RGB;
    } else {
        // Zero colors means a full palette, and larger counts are cut to what the depth can index:
        // at 4 bits, 0 gives 16, 10 stays 10 and 300 becomes 16.
        const int p = colors == 0 ? 1 << depth : std::min(colors, 1 << depth);
        // The fixed palette is taken whole for the depth; the caller's color count has no effect
        // on it.
        if (option == COLORRES_FIXED) {
            plan.colors = 1 << depth;
            std::memcpy(plan.palette, FixedPaletteForDepth(depth),
                        sizeof(VELK_RGBQUAD) * size_t(plan.colors));
            plan.dither_palette = plan.palette;
            plan.dither_colors = plan.colors;
        } else if (option == COLORRES_CALLER || option == COLORRES_USER_TABLE) {
            // The dithering context is given the caller's own array rather than the copy, so that
            // array must stay valid until the rows are done.
            plan.colors = p;
            std::memcpy(plan.palette, palette, sizeof(VELK_RGBQUAD) * size_t(p));
            plan.dither_palette = palette;
            plan.dither_colors = p;
            if (option == COLORRES_USER_TABLE) plan.table = g_color.user_match_table;
        } else {
            const PaletteQuality quality =
                options & COLORRES_BEST_PALETTE ? PaletteQuality::kBest : PaletteQuality::kStandard;
            status = PlanOptimized(source, depth, option, quality, palette, p, &plan);
            if (status != STATUS_OK) return status;
        }
        if (option == COLORRES_FIXED || option == COLORRES_CALLER || option == COLORRES_USER_TABLE)
            plan.dither = true;
        status = AttachPalette(target, option, plan);
        if (status != STATUS_OK) return status;
    }
    // Without a destination the descriptor still gets its size, order and palette for the callback
    // to read, but no pixel memory.
    if (store) {
        status = VELK_AllocateBitmap(target, MEMKIND_ANY);
        if (status != STATUS_OK) return status;
    }

    // The copy shares the source's pixels; setting the method and context on it leaves the
    // caller's descriptor untouched.
    BitmapDesc work = source;  // the context lives on this copy
    if (plan.dither) {
        work.DitheringMethod = method;
        work.DitherContext = nullptr;
        status = StartDitheringContext(&work, plan.dither_palette, plan.dither_colors, depth,
                                       plan.table);
        if (status != STATUS_OK) return status;
    }
    status = ConvertRows(&work, target, store, plan, callback, userData);
    VELK_StopDithering(&work);
    if (status != STATUS_OK) return status;
    // Set for palette targets only, and only after all rows have been converted. The colors
    // themselves stay in Palette.
    if (depth <= 8) SetIdentityIndexTable(target);
    return STATUS_OK;
}

}  // namespace
}  // namespace velk

using namespace velk;

extern "C" {

// With a null dst the converted rows go only to the callback. With dst equal to src the bitmap is
// replaced, its old pixels being kept until every row has been read.
VELK_API StatusCode VELK_ColorResBitmap(BitmapDesc *src, BitmapDesc *dst, int bitsPerPixel,
                                        uint32_t options, const VELK_RGBQUAD *palette,
                                        int colors, ColorResRowCallback callback,
                                        void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!src || !(src->Flags & ALLOCATED) || !IsValidDepth(bitsPerPixel) || colors < 0)
            return STATUS_BAD_PARAMETER;
        const uint32_t option = options & kOptionMask;
        if (!ValidOption(bitsPerPixel, option) || !IsDitheringMethod(MethodOf(options)))
            return STATUS_BAD_PARAMETER;
        // The best palette is a way of optimizing; other palettes have no use for it.
        if ((options & COLORRES_BEST_PALETTE) && (bitsPerPixel > 8 || (option & ~10u) != 0))
            return STATUS_BAD_PARAMETER;
        // These two options copy their colors straight from the palette, so it cannot be null. For
        // the optimized options it may be, and then no fixed entries are added.
        if ((option == COLORRES_CALLER || option == COLORRES_USER_TABLE) && !palette)
            return STATUS_BAD_PARAMETER;

        // Every failure leaves the caller's source as it was, also when the
        // destination is the source itself.
        const BitmapDesc source = *src;
        // Stands in for a missing destination. It still receives a palette object, which is why it
        // is freed below on success as well as on failure.
        BitmapDesc own{};
        BitmapDesc *target = dst ? dst : &own;
        StatusCode status = ColorResInto(source, target, dst != nullptr, bitsPerPixel, options,
                                         palette, colors, callback, userData);
        if (status != STATUS_OK || !dst) VELK_FreeBitmap(target);
        if (status != STATUS_OK) {
            // The target was written over the caller's descriptor, so the saved copy is put back
            // and the original pixels are reachable again.
            if (dst == src) *src = source;
            return status;
        }
        // The caller's descriptor now describes the new bitmap; the saved copy is the last holder
        // of the old storage, which can go now that its rows are read.
        if (dst == src) {
            BitmapDesc old = source;
            VELK_FreeBitmap(&old);
        }
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_ColorResolution(BitmapDesc *desc, int bitsPerPixel, uint32_t options,
                                         ColorResRowCallback callback, void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        // The method is the bitmap's own; option 16 uses the bitmap's colors,
        // read from its palette when the table holds the identity indices.
        const uint32_t word = (options & ~0xFF0000u) | (uint32_t(desc->DitheringMethod & 0xFF) << 16);
        VELK_RGBQUAD colors[256] = {};
        // The colors are copied out first because the conversion overwrites this same descriptor.
        // A deep source has none to give, so null is passed and the caller-palette option is
        // refused for targets of 8 bits or fewer.
        const bool own_colors = (options & COLORRES_CALLER) && desc->BitsPerPixel <= 8;
        if (own_colors) ColorsInForce(desc, colors);
        // The whole value is tested here because the option word keeps only its low 8 bits: a
        // method of 256 would otherwise pass on as 0.
        if (!IsDitheringMethod(desc->DitheringMethod)) return STATUS_BAD_PARAMETER;
        return VELK_ColorResBitmap(desc, desc, bitsPerPixel, word, own_colors ? colors : nullptr, 0,
                                   callback, userData);
    });
}

// Builds a palette of `colors` entries and always dithers into it. Pixels are allocated before the
// palette is built, and dst may be src.
VELK_API StatusCode VELK_OptimizeBitmap(BitmapDesc *src, BitmapDesc *dst, int method,
                                        int colors) {
    return Guarded([&]() -> StatusCode {
        if (colors < 1 || colors > 256) return STATUS_NOT_SUPPORTED;
        const PaletteQuality quality =
            method & COLORRES_BEST_PALETTE ? PaletteQuality::kBest : PaletteQuality::kStandard;
        // The quality flag travels in the method argument and must be removed before the method is
        // checked and stored.
        method &= ~COLORRES_BEST_PALETTE;
        if (!src || !dst || !(src->Flags & ALLOCATED) || !IsDitheringMethod(method))
            return STATUS_BAD_PARAMETER;
        // The smallest depth that can index the colors: 2 gives 1 bit, 3 to 16 give 4 bits, 17 and
        // more give 8.
        const int depth = colors <= 2 ? 1 : colors <= 16 ? 4 : 8;
        const BitmapDesc source = *src;  // dst may be src itself
        // Used for every failure once dst has been touched: it releases what dst holds and, in
        // place, restores the source descriptor.
        auto fail = [&](StatusCode status) {
            VELK_FreeBitmap(dst);
            if (dst == src) *src = source;
            return status;
        };
        StatusCode status = VELK_InitBitmap(dst, source.Width, source.Height, depth);
        if (status == STATUS_OK) status = VELK_AllocateBitmap(dst, MEMKIND_ANY);
        if (status != STATUS_OK) return fail(status);
        TakeDisplayFields(dst, source, false);
        dst->Order = ORDER_BGR;
        // Entries past the requested count stay zero: with 20 colors in 8 bits, 20 to 255 are
        // black.
        std::memset(dst->Palette, 0, sizeof dst->Palette);

        // Building the palette counts as the first 30 percent.
        Progress progress(source.Height, 30);
        int answer = progress.Start();
        if (answer != 1) return fail(answer);
        ColorMatchTable *table = nullptr;
        status = OptimizePalette(&source, dst->Palette, colors, &table, quality);
        if (status != STATUS_OK) return fail(status);
        // From here a failure is kept in `answer` rather than returned, so the context and the
        // match table are released below on every path.
        answer = progress.Report(30);
        dst->PaletteHandle = CreatePaletteFromQuads(dst->Palette, colors);
        dst->Flags |= OPTIMIZED_PALETTE;
        BitmapDesc work = source;
        work.DitheringMethod = method;
        work.DitherContext = nullptr;
        if (answer == 1 && !dst->PaletteHandle) answer = STATUS_OUT_OF_MEMORY;
        if (answer == 1) answer = StartDitheringContext(&work, dst->Palette, colors, depth, table);
        if (answer == 1) {
            ScratchBuffer row(size_t(std::max(source.BytesPerLine, dst->BytesPerLine)));
            if (!row.ok()) answer = STATUS_OUT_OF_MEMORY;
            ScopedAccess source_access(&work), target_access(dst);
            // A read error skips both dithering and storing of that row; the negative code then
            // ends the loop through `answer`.
            for (int y = 0; answer == 1 && y < source.Height; ++y) {
                int got = VELK_GetBitmapRow(&work, row.data(), y, source.BytesPerLine);
                if (got >= 0) DitherRow(&work, row.data(), row.data());
                if (got >= 0) got = VELK_PutBitmapRow(dst, row.data(), y, dst->BytesPerLine);
                answer = got < 0 ? got : progress.Step();
            }
        }
        VELK_StopDithering(&work);
        // Freed only after dithering has stopped, because the context was started with this table.
        std::free(table);
        if (answer != 1) return fail(answer);
        SetIdentityIndexTable(dst);
        if (dst == src) {
            BitmapDesc old = source;
            VELK_FreeBitmap(&old);
        }
        return STATUS_OK;
    });
}

}  // extern "C"
