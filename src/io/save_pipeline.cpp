// VELK_SaveFile: brings a bitmap to the depth a format writer takes and runs
// the writer over the common row source.
#include "io/save_pipeline.h"

#include <algorithm>
#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/core.h"
#include "io/format_table.h"
#include "io/save_target.h"
#include "io/tiff_options.h"

namespace velk::io {
namespace {

// Takes a bitmap from the caller to a format writer in the form that format accepts.
// VELK_SaveBitmap picks palette flags and a page size, then calls VELK_SaveFile, which settles the
// depth, makes a converted copy where one is needed and runs the writer between Begin and Finish
// of a SaveTarget. For rows, SaveRowSource works in three steps: Open builds the output color
// table and picks one kind of row change, Fetch applies it, and Close undoes what Open did to the
// source's Palette and flags. The source bitmap must outlive the open row source.
constexpr bool IsPaletteDepth(int bits) { return bits <= 8; }

// Entry i is gray level i, so a gray byte is its own index. All 256 entries are written whatever
// the depth.
void MakeGrayRamp(VELK_RGBQUAD *table) {
    for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

}  // namespace

StatusCode SaveRowSource::Open(BitmapDesc *source, int bitsPerPixel, int flags,
                               SaveRowCallback callback, void *userData) {
    Close();
    const int from = source->BitsPerPixel, to = bitsPerPixel;
    const int palette_flags = flags & (SAVE_FIXED_PALETTE | SAVE_OPTIMIZED_PALETTE);
    // The fixed palette is left out only when the optimized bit stands alone and the depth does
    // not drop: 4 to 8 bits can keep the source's colors, 8 to 4 bits cannot.
    if (palette_flags != SAVE_OPTIMIZED_PALETTE || to < from) flags |= SAVE_FIXED_PALETTE;

    StatusCode status = VELK_InitBitmap(&output_, source->Width, source->Height, to);
    if (status != STATUS_OK) return status;
    output_.XResolution = source->XResolution;
    output_.YResolution = source->YResolution;
    output_.ViewPerspective = source->ViewPerspective;
    output_.Order = (flags & SAVE_BGR) ? ORDER_BGR : ORDER_RGB;
    std::memset(output_.Palette, 0, sizeof output_.Palette);
    // Conversion works in place, so the one buffer must hold the larger of the two row forms;
    // going from 8 to 24 bits about triples a row.
    if (!row_.Reset(static_cast<size_t>(std::max(source->BytesPerLine, output_.BytesPerLine)) + 4))
        return STATUS_OUT_OF_MEMORY;

    source_ = source;
    callback_ = callback;
    user_data_ = userData;
    // The writer and the converters read the source's real colors from
    // Palette; the caller's own Palette (often the index table) comes back
    // on close.
    std::memcpy(saved_palette_, source->Palette, sizeof saved_palette_);
    // Only this bit is remembered, so Close leaves other flag changes alone.
    saved_flags_ = source->Flags & PALETTE_INDICES;
    if (IsPaletteDepth(from)) {
        ColorsInForce(source, source_colors_);
        std::memcpy(source->Palette, source_colors_, sizeof source_colors_);
        source->Flags &= ~PALETTE_INDICES;
    }
    // From here on Close has a source to restore, also when dithering fails to start below.
    open_ = true;

    if (IsPaletteDepth(to)) {
        if (flags & SAVE_GRAY) {
            MakeGrayRamp(output_.Palette);
            output_.Flags |= GRAY_PALETTE;
        } else if (flags & SAVE_FIXED_PALETTE) {
            std::memcpy(output_.Palette, FixedPaletteForDepth(to),
                        sizeof(VELK_RGBQUAD) * size_t(output_.ColorCount));
            output_.Flags |= FIXED_PALETTE;
        } else if (IsPaletteDepth(from)) {
            // The clamp keeps a negative or oversized ColorCount from running outside the table;
            // entries beyond the count stay zero from the memset above.
            const int count = std::clamp(source->ColorCount, 0, output_.ColorCount);
            std::memcpy(output_.Palette, source_colors_, sizeof(VELK_RGBQUAD) * size_t(count));
        }
    }
    if (flags & SAVE_GRAY) {
        // Rows become gray bytes; nothing further.
    } else if (IsPaletteDepth(to) &&
               (to < from || (!(source->Flags & FIXED_PALETTE) && (flags & SAVE_FIXED_PALETTE)))) {
        // Equal depths come here too when the fixed palette is wanted and the source lacks it: an
        // 8-bit bitmap with its own colors is dithered at 8 bits, one marked FIXED_PALETTE is not.
        status = VELK_StartDithering(source, output_.Palette, output_.ColorCount);
        if (status != STATUS_OK) {
            // flags_ is still 0 here, so Close restores the source without stopping a dithering
            // that never started.
            Close();
            return status;
        }
        flags |= SAVE_DITHERED;
    } else if (from != to || (from > 8 && source->Order != output_.Order)) {
        // Equal deep depths still convert when the channel order differs, as for a 24-bit
        // ORDER_RGB source with SAVE_BGR.
        flags |= SAVE_CONVERTED;
    }
    flags_ = flags;
    return STATUS_OK;
}

int SaveRowSource::Fetch(int row, uint8_t *out) {
    constexpr int kChanging = SAVE_GRAY | SAVE_CONVERTED | SAVE_DITHERED;
    // Only this path reads straight into out. Callback rows go through row_ even when nothing
    // changes them, and the copy at the end delivers them.
    if (!callback_ && !(flags_ & kChanging)) {  // rows pass as they are stored
        const int got = VELK_GetBitmapRow(source_, out, row, output_.BytesPerLine);
        if (got < 0) return got;
        return got == output_.BytesPerLine ? 1 : STATUS_READ_FAILED;
    }
    uint8_t *buffer = row_.data();
    if (callback_) {
        const int answer = callback_(source_, buffer, row, 1, user_data_);
        if (answer != 1) return answer;
    } else {
        const int got = VELK_GetBitmapRow(source_, buffer, row, source_->BytesPerLine);
        if (got < 0) return got;
        if (got != source_->BytesPerLine) return STATUS_READ_FAILED;
    }
    const int width = source_->Width, from = source_->BitsPerPixel;
    const VELK_RGBQUAD *colors = IsPaletteDepth(from) ? source_colors_ : nullptr;
    StatusCode status = STATUS_OK;
    if (flags_ & SAVE_GRAY) {
        status = VELK_ConvertBuffer(buffer, width, from, CONVERT_GRAY, source_->Order, ORDER_RGB,
                                    colors, nullptr);
    } else if (flags_ & SAVE_CONVERTED) {
        const int to = output_.BitsPerPixel;
        status = VELK_ConvertBuffer(buffer, width, from, to, source_->Order, output_.Order, colors,
                                    IsPaletteDepth(to) ? output_.Palette : nullptr);
    } else if (flags_ & SAVE_DITHERED) {
        // The dithered row is written to out directly, so the copy below is skipped.
        return VELK_DitherLine(source_, buffer, out) == STATUS_OK ? 1 : STATUS_BAD_PARAMETER;
    }
    if (status != STATUS_OK) return status;
    std::memcpy(out, buffer, static_cast<size_t>(output_.BytesPerLine));
    return 1;
}

const uint8_t *SaveRowSource::StoredRows(int first, int count) const {
    constexpr int kChanging = SAVE_GRAY | SAVE_CONVERTED | SAVE_DITHERED;
    // Comparing count with Height - first avoids the overflow that first + count could meet. The
    // strides must match because the rows are handed out in place, with the source's spacing.
    if (callback_ || (flags_ & kChanging) || first < 0 || count < 0 ||
        count > source_->Height - first || source_->BytesPerLine != output_.BytesPerLine ||
        (source_->Flags & (GLOBAL | LOCKED)) != (GLOBAL | LOCKED) || !source_->Data)
        return nullptr;
    return static_cast<const uint8_t *>(source_->Data) + size_t(source_->BytesPerLine) * size_t(first);
}

void SaveRowSource::Close() {
    if (!open_) return;
    if (flags_ & SAVE_DITHERED) VELK_StopDithering(source_);
    std::memcpy(source_->Palette, saved_palette_, sizeof saved_palette_);
    source_->Flags = (source_->Flags & ~PALETTE_INDICES) | saved_flags_;
    VELK_FreeBitmap(&output_);
    open_ = false;
    flags_ = 0;
}

}  // namespace velk::io

using namespace velk;

namespace {

// The format's row says whether it is written from an 8-bit gray copy.
bool GrayFirst(const io::FormatEntry &entry, int depth) {
    // A kGray format is gray at every depth, a kGrayAt8Bits format only at 8, so a 24-bit save to
    // the latter keeps its colors.
    return entry.save_shape == io::SaveShape::kGray ||
           (entry.save_shape == io::SaveShape::kGrayAt8Bits && depth == 8);
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_SaveFile(const char *name, BitmapDesc *desc, int format, int bitsPerPixel,
                                  int quality, int saveFlags, SaveRowCallback callback,
                                  void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BITMAP_NOT_ALLOCATED;
        if (!callback && !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        int depth = bitsPerPixel == 0 ? desc->BitsPerPixel : bitsPerPixel;
        // Clears the bits from 0x200 up, which the row source sets for itself, so a caller cannot
        // pass them in.
        saveFlags &= 0xFF;
        const io::FormatEntry *entry = io::FindFormat(format);
        if (!entry || !entry->write) return STATUS_NOT_SUPPORTED;
        if (!IsValidDepth(depth)) return STATUS_BAD_DEPTH;
        const bool gray = GrayFirst(*entry, depth);
        if (entry->save_shape == io::SaveShape::kDeep) depth = 24;
        if (gray && !callback) depth = 8;  // rows come from a gray copy
        // Everything the writer would refuse is refused before anything is
        // converted or a file is touched.
        if (entry->check_save) {
            const StatusCode status = entry->check_save(format, depth, quality, saveFlags);
            if (status != STATUS_OK) return status;
        }

        BitmapDesc copy{};
        BitmapDesc *saved = desc;
        const bool to_fixed_palette = depth <= 8 && (saveFlags & SAVE_FIXED_PALETTE) &&
                                      !(desc->Flags & FIXED_PALETTE);
        // A copy is made only from stored rows; with a callback the writer gets desc itself and
        // the depth asked for.
        if (!callback && (gray || depth != desc->BitsPerPixel || to_fixed_palette)) {
            StatusCode status;
            if (gray) {
                status = VELK_CopyBitmap(&copy, desc);
                if (status == STATUS_OK) status = VELK_GrayScaleBitmap(&copy);
            } else {
                // The fixed bit wins when both palette bits are set, and with neither set the
                // option is 0x10001 too.
                const uint32_t option = depth > 8 ? 4u
                                        : (saveFlags & SAVE_OPTIMIZED_PALETTE) &&
                                                  !(saveFlags & SAVE_FIXED_PALETTE)
                                            ? 0x10002u
                                            : 0x10001u;
                status = VELK_ColorResBitmap(desc, &copy, depth, option, nullptr, 0, nullptr, nullptr);
            }
            if (status != STATUS_OK) {
                VELK_FreeBitmap(&copy);
                return status;
            }
            saved = &copy;
        }
        // The writer's file is a new one beside the target, which replaces
        // the target only when the writer succeeded.
        const bool new_page = (saveFlags & SAVE_NEW_PAGE) || io::g_tiff_options.PageNumber > 1;
        io::SaveTarget target;
        StatusCode status = target.Begin(name, entry->appends && new_page);
        if (status == STATUS_OK) {
            if (callback) {
                status = entry->write(name, saved, depth, format, quality, saveFlags,
                                      callback, userData);
            } else {
                // A lock the caller holds stays held.
                ScopedAccess access(saved);
                status = entry->write(name, saved, depth, format, quality, saveFlags,
                                      nullptr, nullptr);
            }
            // Finish can turn success into failure, when the flush or the rename does not work, so
            // its answer replaces the writer's.
            status = target.Finish(status);
        }
        if (saved == &copy) VELK_FreeBitmap(&copy);
        return status;
    });
}

VELK_API StatusCode VELK_SaveBitmap(const char *name, BitmapDesc *desc, int format,
                                    int bitsPerPixel, int quality) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        // Only a change of depth to 4 bits or fewer takes the fixed palette: 8 to 4 bits is fixed,
        // while 24 to 8, or 4 to 4, is optimized.
        const int flags = bitsPerPixel == 0 || bitsPerPixel == desc->BitsPerPixel || bitsPerPixel > 4
                              ? SAVE_OPTIMIZED_PALETTE
                              : SAVE_FIXED_PALETTE;
        // A format of one page size takes a copy resized to it.
        const io::FormatEntry *entry = io::FindFormat(format);
        const int page_width = entry ? entry->page_width : 0, page_height = entry ? entry->page_height : 0;
        if (page_width <= 0 || page_height <= 0 ||
            (desc->Width == page_width && desc->Height == page_height))
            return VELK_SaveFile(name, desc, format, bitsPerPixel, quality, flags, nullptr, nullptr);
        BitmapDesc page{};
        // The resizing is done on a copy, so the caller's bitmap keeps its size.
        StatusCode status = VELK_CopyBitmap(&page, desc);
        if (status == STATUS_OK) status = VELK_SizeBitmap(&page, page_width, page_height);
        if (status == STATUS_OK)
            status = VELK_SaveFile(name, &page, format, bitsPerPixel, quality, flags, nullptr, nullptr);
        VELK_FreeBitmap(&page);
        return status;
    });
}

}  // extern "C"
