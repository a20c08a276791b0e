// VELK_LoadFile: identifies a file, prepares the caller's descriptor and
// converts every row a format reader delivers into the caller's form.
#include "io/load_pipeline.h"

#include <algorithm>
#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/limits.h"
#include "core/scratch.h"
#include "io/format_table.h"
#include "velk_platform.h"
#include "io/row_store.h"

namespace velk::io {
namespace {

// Rows per delivery of the compressed-format decoder: set by each load and
// by VELK_SetCallbackLine for the calling thread's later decodes, so that
// loads on other threads neither see nor change it.
thread_local int t_rows_per_delivery = 16;

// How each delivered row reaches the target (t target depth, f file depth).
enum class Mode {
    kPass,         // same form: whole deliveries pass unchanged
    kSwapOrder,    // t = f > 8, color orders differ
    kConvert,      // depth change without dithering (Part of the pixel converter)
    kDither,       // dither in place to the target's fixed palette
    kDitherCopy,   // t <= 8, f < t: dither from a copy of the source row
};

Mode ChooseMode(int t, int f, int templateOrder, int targetOrder, bool ditherFixed) {
    if (t > 8) {
        if (f != t) return Mode::kConvert;
        return templateOrder == targetOrder ? Mode::kPass : Mode::kSwapOrder;
    }
    if (f > t) return Mode::kDither;
    if (f == t) return ditherFixed ? Mode::kDither : Mode::kPass;
    return ditherFixed ? Mode::kDitherCopy : Mode::kConvert;
}

struct LoadContext {
    BitmapDesc template_desc{};  // the file as the reader describes and delivers it
    BitmapDesc *target = nullptr;
    Mode mode = Mode::kPass;
    ScratchBuffer row_buffer, source_copy;
    bool started = false;
    bool storing = false;  // rows go into the target's storage
    bool dithering = false;
    LineCallback callback = nullptr;
    void *user_data = nullptr;
    RowStore store{nullptr};
    VELK_RGBQUAD colors[256] = {};  // the file's palette, for conversions
    bool has_colors = false;
    // 2, 4 or 8: the image is wanted that much smaller and read so where
    // the format's row can; 1: at its size.
    int scale = 1;
    bool scaled = false;  // it is read reduced
};

// The template or target describes a palette in force.
bool HasPalette(const BitmapDesc *desc) { return desc->BitsPerPixel <= 8 && PaletteInForce(desc); }

StatusCode GiveFixedPalette(BitmapDesc *target) {
    const VELK_RGBQUAD *fixed = FixedPaletteForDepth(target->BitsPerPixel);
    VELK_HPALETTE handle = CreatePaletteFromQuads(fixed, target->ColorCount);
    if (!handle) return STATUS_OUT_OF_MEMORY;
    if (target->FixedPaletteHandle) velk_palette_delete(target->FixedPaletteHandle);
    target->FixedPaletteHandle = handle;
    target->Flags |= FIXED_PALETTE;
    SetIdentityIndexTable(target);
    return STATUS_OK;
}

// First delivery: the target takes what the reader learnt about the file.
StatusCode StartTarget(LoadContext &ctx, const BitmapDesc *source) {
    BitmapDesc *target = ctx.target;
    target->ViewPerspective = source->ViewPerspective;
    target->Flags = (target->Flags & ~INTERLACED) | (source->Flags & INTERLACED);
    target->XResolution = source->XResolution;
    target->YResolution = source->YResolution;
    target->Reserved4[2] = source->Reserved4[2];
    target->Reserved4[3] = source->Reserved4[3];
    target->OriginalFormat = source->OriginalFormat;
    if (target->BitsPerPixel == 8 && source->BitsPerPixel == 8)
        target->Flags = (target->Flags & ~GRAY_PALETTE) | (source->Flags & GRAY_PALETTE);

    if (HasPalette(source)) {
        ColorsInForce(source, ctx.colors);
        for (int i = std::max(source->ColorCount, 0); i < 256; ++i) ctx.colors[i] = {};
        ctx.has_colors = true;
    }
    switch (ctx.mode) {
        case Mode::kPass:
        case Mode::kConvert: {
            if (target->BitsPerPixel > 8) return STATUS_OK;
            if (!ctx.has_colors) return GiveFixedPalette(target);
            VELK_HPALETTE handle = ctx.mode == Mode::kPass
                                       ? DuplicatePalette(PaletteInForce(source))
                                       : CreatePaletteFromQuads(ctx.colors, 256);
            if (!handle) return STATUS_OUT_OF_MEMORY;
            if (target->PaletteHandle) velk_palette_delete(target->PaletteHandle);
            target->PaletteHandle = handle;
            target->Flags &= ~FIXED_PALETTE;
            SetIdentityIndexTable(target);
            return STATUS_OK;
        }
        case Mode::kSwapOrder: return STATUS_OK;
        case Mode::kDither:
        case Mode::kDitherCopy: {
            StatusCode status = GiveFixedPalette(target);
            if (status != STATUS_OK) return status;
            status = VELK_StartDithering(&ctx.template_desc, FixedPaletteForDepth(target->BitsPerPixel),
                                         target->ColorCount);
            if (status != STATUS_OK) return status;
            ctx.dithering = true;
            return STATUS_OK;
        }
    }
    return STATUS_OK;
}

int Deliver(LoadContext &ctx, uint8_t *rows, int count) {
    if (ctx.storing) {
        StatusCode status = ctx.store.Store(rows, count);
        if (status != STATUS_OK) return status;
    }
    return ctx.callback ? ctx.callback(ctx.target, rows, count, ctx.user_data) : 1;
}

// The line function every reader delivers to.
int LineFunction(BitmapDesc *desc, uint8_t *rows, int count, void *userData) {
    LoadContext &ctx = *static_cast<LoadContext *>(userData);
    BitmapDesc *target = ctx.target;
    // Rows are read with the describing descriptor's layout; one that does
    // not match the file as probed would be read past its end.
    if (!desc || !rows || count < 0 || desc->Width != target->Width ||
        desc->BitsPerPixel != ctx.template_desc.BitsPerPixel)
        return STATUS_FORMAT_NOT_RECOGNISED;
    if (!ctx.started) {
        ctx.started = true;
        StatusCode status = StartTarget(ctx, desc);
        if (status != STATUS_OK) return status;
    }
    if (ctx.mode == Mode::kPass) return Deliver(ctx, rows, count);

    const int width = target->Width, f = desc->BitsPerPixel, t = target->BitsPerPixel;
    const size_t source_bytes = static_cast<size_t>(desc->BytesPerLine);
    const VELK_RGBQUAD *colors = ctx.has_colors ? ctx.colors : nullptr;
    uint8_t *row = ctx.row_buffer.data();
    for (int i = 0; i < count; ++i, rows += source_bytes) {
        StatusCode status = STATUS_OK;
        switch (ctx.mode) {
            case Mode::kSwapOrder:
                std::memcpy(row, rows, source_bytes);
                status = VELK_ConvertBuffer(row, width, f, f, desc->Order, target->Order, nullptr,
                                            nullptr);
                break;
            case Mode::kConvert:
                std::memcpy(row, rows, source_bytes);
                status = VELK_ConvertBuffer(row, width, f, t, desc->Order, target->Order, colors,
                                            t <= 8 && ctx.has_colors ? ctx.colors : nullptr);
                break;
            case Mode::kDither:
                std::memcpy(row, rows, source_bytes);
                status = VELK_DitherLine(&ctx.template_desc, row, row);
                break;
            case Mode::kDitherCopy:
                std::memcpy(ctx.source_copy.data(), rows, source_bytes);
                status = VELK_DitherLine(&ctx.template_desc, ctx.source_copy.data(), row);
                break;
            case Mode::kPass: break;
        }
        if (status != STATUS_OK) return status;
        const int answer = Deliver(ctx, row, 1);
        if (answer != 1) return answer;
    }
    return 1;
}

// Delivers the rows of an image decoded whole into the template, one at a
// time in stored order.
StatusCode DeliverWholeImage(LoadContext &ctx, const WholeImageReader whole, const char *name) {
    StatusCode status = whole(name, &ctx.template_desc);
    if (status != STATUS_OK) return status;
    ctx.template_desc.Flags &= ~INTERLACED;
    ScratchBuffer row(static_cast<size_t>(ctx.template_desc.BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    ScopedAccess access(&ctx.template_desc);
    for (int y = 0; y < ctx.template_desc.Height; ++y) {
        const int got = VELK_GetBitmapRow(&ctx.template_desc, row.data(), y, ctx.template_desc.BytesPerLine);
        if (got < 0) return got;
        if (got != ctx.template_desc.BytesPerLine) return STATUS_READ_FAILED;
        const int answer = LineFunction(&ctx.template_desc, row.data(), 1, &ctx);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

int RowsPerDeliveryFor(int height) {
    if (height <= 32) return 16;
    return std::max(32, (height / 64 + 15) / 16 * 16);
}

// Before anything is allocated or the caller's descriptor is touched: an
// image over the pixel limit, one whose file cannot hold what its header
// describes (the format row's check), and storage over the memory limit
// (the target at its depth, a whole image at the file's) are refused.
StatusCode CheckBeforeAllocating(const ImageFileInfo &info, const FormatEntry *entry,
                                 int targetDepth, bool wholeImage) {
    StatusCode status = CheckPixelLimit(info.Width, info.Height);
    if (status == STATUS_OK && entry && entry->check_load) status = entry->check_load(info);
    if (status == STATUS_OK && targetDepth > 0)
        status = CheckImageLimits(info.Width, info.Height, targetDepth);
    if (status == STATUS_OK && wholeImage && info.BitsPerPixel > 0)
        status = CheckImageLimits(info.Width, info.Height, info.BitsPerPixel);
    return status;
}

StatusCode RunLoad(LoadContext &ctx, FormatReader reader, const char *name, BitmapDesc *desc,
                   int bitsPerPixel, int order, int flags) {
    ImageFileInfo info;
    StatusCode status = VELK_FileInfo(name, &info);
    if (status != STATUS_OK) return status;
    // A format that cannot be read is refused before anything is allocated.
    const FormatEntry *entry = FindFormat(info.Format);
    if (!reader && (!entry || (!entry->read && !entry->read_whole))) return STATUS_NOT_SUPPORTED;
    const int depth = IsValidDepth(bitsPerPixel) ? bitsPerPixel : info.BitsPerPixel;
    // Dithered rows of a palette target are wanted in stored order, which
    // some row readers cannot give: those decode the whole image first.
    const bool dithering = ChooseMode(depth, info.BitsPerPixel, ORDER_BGR, ORDER_BGR,
                                      (flags & LOAD_DITHER_FIXED) != 0) == Mode::kDither;
    const bool may_decode_whole =
        !reader && entry->read_whole &&
        (!entry->read || (flags & LOAD_WHOLE_FIRST) ||
         (entry->whole_first == WholeFirst::kOnRequestOrDithering && dithering));
    status = CheckBeforeAllocating(info, entry, (flags & LOAD_ALLOCATE) ? depth : 0,
                                   may_decode_whole);
    if (status != STATUS_OK) return status;
    // A load that wants the image smaller takes it reduced from a reader
    // that can give it so; from then on that is the image's size.
    ctx.scaled = ctx.scale > 1 && !reader && entry->read_scaled && !may_decode_whole;
    if (ctx.scaled) {
        info.Width = (info.Width + ctx.scale - 1) / ctx.scale;
        info.Height = (info.Height + ctx.scale - 1) / ctx.scale;
    }
    status = VELK_InitBitmap(&ctx.template_desc, info.Width, info.Height, info.BitsPerPixel);
    if (status != STATUS_OK) return status;
    const int file_order = FileOrder(info);
    ctx.template_desc.Order = file_order;
    const int chosen_order = order == ORDER_RGB || order == ORDER_BGR ? order : file_order;
    status = VELK_InitBitmap(desc, info.Width, info.Height, depth);
    if (status != STATUS_OK) return status;
    if (depth > 8) desc->Order = chosen_order;
    ctx.target = desc;
    ctx.store = RowStore(desc);
    if (flags & LOAD_ALLOCATE) {
        status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
        if (status != STATUS_OK) return status;
    }
    t_rows_per_delivery = RowsPerDeliveryFor(info.Height);

    ctx.mode = ChooseMode(depth, info.BitsPerPixel, file_order, desc->Order,
                          (flags & LOAD_DITHER_FIXED) != 0);
    // A reader that reduces its rows to the fixed 256-color palette itself
    // gives an 8-bit target rows it takes as they come.
    int read_depth = info.BitsPerPixel;
    if (entry && entry->reduces_to_fixed_palette && ctx.mode == Mode::kDither && depth == 8) {
        status = VELK_InitBitmap(&ctx.template_desc, info.Width, info.Height, 8);
        if (status != STATUS_OK) return status;
        ctx.template_desc.Order = file_order;
        ctx.mode = Mode::kPass;
        read_depth = 8;
    }
    if (ctx.mode == Mode::kDitherCopy) {
        if (!ctx.row_buffer.Reset(static_cast<size_t>(desc->BytesPerLine)) ||
            !ctx.source_copy.Reset(static_cast<size_t>(ctx.template_desc.BytesPerLine)))
            return STATUS_OUT_OF_MEMORY;
    } else if (ctx.mode != Mode::kPass) {
        const int64_t at_file_depth = RowBytes(desc->Width, info.BitsPerPixel);
        const int64_t largest = std::max<int64_t>(
            {ctx.template_desc.BytesPerLine, desc->BytesPerLine, at_file_depth});
        if (!ctx.row_buffer.Reset(static_cast<size_t>(largest))) return STATUS_OUT_OF_MEMORY;
    }
    ctx.storing = (flags & LOAD_STORE) != 0;

    ScopedAccess access(desc);
    if (reader) return reader(name, &ctx.template_desc, LineFunction, read_depth, &ctx);
    // A format with only a whole-image reader always decodes whole; one
    // with both does when its row says so.
    const bool whole_first =
        entry->read_whole &&
        (!entry->read || (flags & LOAD_WHOLE_FIRST) ||
         (entry->whole_first == WholeFirst::kOnRequestOrDithering && ctx.mode == Mode::kDither));
    if (whole_first) return DeliverWholeImage(ctx, entry->read_whole, name);
    if (ctx.scaled) return entry->read_scaled(name, &ctx.template_desc, LineFunction, read_depth, &ctx, ctx.scale);
    return entry->read(name, &ctx.template_desc, LineFunction, read_depth, &ctx);
}

// Storing callback of the whole-image frame.
int StoreRow(BitmapDesc *desc, uint8_t *rows, int count, void *userData) {
    RowStore &store = *static_cast<RowStore *>(userData);
    if (!desc || !rows || count < 0) return STATUS_FORMAT_NOT_RECOGNISED;
    return store.Store(rows, count);
}

}  // namespace

int RowsPerDelivery() { return t_rows_per_delivery; }

// A probe that does not state the color order leaves -1: deep pixels then
// take the library's usual order rather than one no converter knows.
int FileOrder(const ImageFileInfo &info) {
    return info.Order == ORDER_RGB || info.Order == ORDER_BGR ? info.Order : ORDER_BGR;
}

StatusCode LoadFileWithReader(FormatReader reader, const char *name, BitmapDesc *desc,
                              int bitsPerPixel, int order, int flags, LineCallback callback,
                              void *userData, int scale) {
    if (!desc) return STATUS_BAD_PARAMETER;
    LoadContext ctx;
    ctx.callback = callback;
    ctx.user_data = userData;
    ctx.scale = scale;
    StatusCode status = RunLoad(ctx, reader, name, desc, bitsPerPixel, order, flags);
    if (ctx.dithering) VELK_StopDithering(&ctx.template_desc);
    VELK_FreeBitmap(&ctx.template_desc);
    if (status != STATUS_OK && !(flags & LOAD_ALLOCATE) && ctx.target) VELK_FreeBitmap(desc);
    return status;
}

StatusCode LoadRowByRow(FormatReader reader, const char *name, BitmapDesc *desc, LineCallback callback,
                        int bitsPerPixel, void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!IsValidDepth(bitsPerPixel)) return STATUS_BAD_DEPTH;
        if (!name) return STATUS_NO_FILE_NAME;
        if (!desc || !callback) return STATUS_BAD_PARAMETER;
        return reader(name, desc, callback, bitsPerPixel, userData);
    });
}

StatusCode LoadWholeImage(FormatReader reader, const char *name, BitmapDesc *desc) {
    if (!desc) return STATUS_BAD_PARAMETER;
    ImageFileInfo info;
    StatusCode status = VELK_FileInfo(name, &info);
    if (status != STATUS_OK) return status;
    status = CheckBeforeAllocating(info, FindFormat(info.Format), info.BitsPerPixel, false);
    if (status != STATUS_OK) return status;
    const int order = desc->Order;
    status = VELK_InitBitmap(desc, info.Width, info.Height, info.BitsPerPixel);
    if (status == STATUS_OK) {
        desc->Order = order;
        status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
    }
    if (status != STATUS_OK) return status;
    RowStore store(desc);
    {
        ScopedAccess access(desc);
        status = reader(name, desc, StoreRow, info.BitsPerPixel, &store);
    }
    if (status != STATUS_OK) VELK_FreeBitmap(desc);
    return status;
}

}  // namespace velk::io

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadFile(const char *name, BitmapDesc *desc, int bitsPerPixel, int order,
                                  int flags, LineCallback callback, void *userData) {
    return Guarded([&]() -> StatusCode {
        return io::LoadFileWithReader(nullptr, name, desc, bitsPerPixel, order, flags, callback,
                                      userData);
    });
}

VELK_API StatusCode VELK_LoadBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                    int order) {
    return Guarded([&]() -> StatusCode {
        return VELK_LoadFile(name, desc, bitsPerPixel, order, LOAD_ALLOCATE | LOAD_STORE, nullptr,
                             nullptr);
    });
}

VELK_API StatusCode velk_load_resized(const char *name, BitmapDesc *desc, int bitsPerPixel, int order,
                                      int width, int height, LineCallback callback, void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!desc || width <= 0 || height <= 0) return STATUS_BAD_PARAMETER;
        ImageFileInfo info;
        StatusCode status = VELK_FileInfo(name, &info);
        if (status != STATUS_OK) return status;
        // The largest reduction that gives the size asked exactly, or leaves
        // the resampler at least half of the way: its boxes are whole
        // pixels of what it is given, and a box of one or two reduced
        // pixels would stray from the one the whole image gives.
        int scale = 1;
        for (int s : {8, 4, 2}) {
            const int64_t w = (info.Width + s - 1) / s, h = (info.Height + s - 1) / s;
            const bool exact = w == width && h == height;
            if (scale == 1 && (exact || (2 * int64_t(width) <= w && 2 * int64_t(height) <= h))) scale = s;
        }
        const StatusCode loaded = io::LoadFileWithReader(nullptr, name, desc, bitsPerPixel, order,
                                                         LOAD_ALLOCATE | LOAD_STORE, callback, userData, scale);
        // Rows a damaged file gave are resized too: the bitmap has the size
        // asked whenever it holds anything.
        if (!(desc->Flags & ALLOCATED)) return loaded;
        status = desc->Width == width && desc->Height == height ? STATUS_OK : VELK_ResampleBitmap(desc, width, height);
        return loaded != STATUS_OK ? loaded : status;
    });
}

VELK_API int VELK_SetCallbackLine(int rows) {
    return Guarded([&]() -> int {
        if (rows <= 0) return STATUS_BAD_PARAMETER;
        io::t_rows_per_delivery = rows;
        return rows;
    });
}

}  // extern "C"
