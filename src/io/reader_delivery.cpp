// The conversions a format reader applies to its decoded rows on their way
// to the caller's LineCallback.
#include "io/reader_delivery.h"

#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/limits.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk::io {

// Runs on every way out of a reader, including a Begin that failed half-way, so it undoes only
// what was actually started. desc must outlive this object.
ReaderDelivery::~ReaderDelivery() {
    if (dithering_) {
        VELK_StopDithering(desc_);
        // The rows went out as palette indices; while they were dithered
        // Order named the deep rows' order. A descriptor of palette rows
        // reports ORDER_RGB, as VELK_InitBitmap gives it.
        desc_->Order = ORDER_RGB;
    }
    if (resize_) VELK_StopResize(resize_);
}

StatusCode ReaderDelivery::Begin(const ReaderImage &image) {
    image_ = image;
    // The caller's wishes are copied before anything is written, because the steps below overwrite
    // these same descriptor fields.
    const int entry_width = desc_->Width, entry_height = desc_->Height;
    const int entry_order = desc_->Order;
    const bool entry_fixed = (desc_->Flags & FIXED_PALETTE) != 0;
    const bool allocated = (desc_->Flags & ALLOCATED) != 0;
    const int bits = image.bits;
    StatusCode status = CheckImageLimits(image.width, image.height, bits);
    if (status != STATUS_OK) return status;

    // What the rows will be when delivered.
    const bool dither = bits_ <= 8 && (bits_ < bits || (bits <= 8 && entry_fixed));
    // Dithering rules out widening. A 24-bit file asked for at 8 bits is dithered; an 8-bit file
    // asked for at 24 is widened only under kAnyDepth, and otherwise keeps its 8 bits.
    widen_ = !dither && bits_ == 24 && bits != 24 &&
             (image.widen == ReaderImage::kAnyDepth || bits == 16 || bits == 32);
    row_bits_ = widen_ ? 24 : bits;
    const int out_bits = dither ? bits_ : row_bits_;
    const bool resize = (!allocated || image.resize_allocated) && entry_width > 0 &&
                        entry_height > 0 &&
                        (entry_width != image.width || entry_height != image.height);
    const int out_width = resize ? entry_width : image.width;
    const int out_height = resize ? entry_height : image.height;
    // The row buffer holds four bytes a pixel at the wider of the widths.
    if (RowBytes(image.width, 32) < 0 || RowBytes(out_width, 32) < 0) return STATUS_EMPTY_SIZE;
    // The preset size is checked at 32 bits a pixel whatever the real depth, matching the four
    // bytes a pixel reserved in the row buffer.
    if (resize) {
        status = CheckImageLimits(out_width, out_height, 32);
        if (status != STATUS_OK) return status;
    }
    if (allocated) {
        // Storage already laid out for another kind of row cannot take these.
        if (desc_->BitsPerPixel != out_bits || desc_->Width != out_width) return STATUS_BAD_DEPTH;
    } else {
        // The descriptor first takes the file's own size and depth; the delivered geometry
        // replaces them near the end of Begin.
        status = VELK_InitBitmap(desc_, image.width, image.height, bits);
        if (status != STATUS_OK) return status;
    }
    file_row_bytes_ = size_t(PixelBytes(image.width, bits));
    // Room for the row at its widest: decoded, widened, resized.
    const int64_t widest = std::max<int64_t>(image.width, out_width) + 8;
    // Conversions work in place, so one buffer must fit the widest stage: a 100-pixel row resized
    // to 300 gets (300 + 8) * 4 = 1232 bytes.
    if (!row_.Reset(size_t(widest) * 4)) return STATUS_OUT_OF_MEMORY;

    desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
    if (bits <= 8) {
        const int count = std::clamp(image.color_count, 0, 1 << bits);
        // The colors are copied because Deliver needs them later, when widening palette rows. A
        // count of 20 at 4 bits was cut to 16 above; without a color array the entries stay zero.
        if (image.colors && count > 0) std::memcpy(colors_, image.colors, sizeof(VELK_RGBQUAD) * size_t(count));
        desc_->ColorCount = count;
        // The file's colors are the palette in force (dithering below puts
        // the fixed palette in force instead).
        desc_->Flags &= ~FIXED_PALETTE;
        if (image.custom_palette)
            desc_->Flags |= CUSTOM_PALETTE;
        else
            desc_->Flags &= ~CUSTOM_PALETTE;
        if (AllGray(colors_, count))
            desc_->Flags |= GRAY_PALETTE;
        else
            desc_->Flags &= ~GRAY_PALETTE;
        status = ReplacePalette(&desc_->PaletteHandle, CreatePaletteFromQuads(colors_, count));
        if (status != STATUS_OK) return status;
        SetIdentityIndexTable(desc_);
    } else {
        desc_->ColorCount = 0;
        desc_->Flags &= ~(GRAY_PALETTE | CUSTOM_PALETTE);
    }
    const int wanted = entry_order == ORDER_RGB || entry_order == ORDER_BGR ? entry_order
                                                                            : image.file_order;
    desc_->Order = wanted;
    // Only deep rows have a byte order to swap. Palette rows that are widened get the wanted order
    // from the conversion itself.
    swap_ = bits > 8 && wanted != image.file_order;
    desc_->ViewPerspective = image.view;
    desc_->OriginalFormat = image.format;

    if (resize) {
        status = VELK_StartResize(image.width, image.height, entry_width, entry_height, &resize_);
        if (status != STATUS_OK) return status;
    }
    if (dither) {
        // The context reads the rows it gets at their depth before dithering.
        desc_->Width = out_width;
        // For the start of dithering the descriptor shows the rows as they will arrive, already
        // widened and resized; the delivered depth is put back right after.
        desc_->BitsPerPixel = row_bits_;
        status = VELK_StartDithering(desc_, nullptr, 1 << bits_);
        if (status != STATUS_OK) return status;
        // Set only once the context exists, so the destructor also stops it when a later step of
        // Begin fails.
        dithering_ = true;
        desc_->BitsPerPixel = out_bits;
        const VELK_RGBQUAD *fixed = FixedPaletteForDepth(bits_);
        status = ReplacePalette(&desc_->FixedPaletteHandle, CreatePaletteFromQuads(fixed, 1 << bits_));
        if (status != STATUS_OK) return status;
        // The fixed palette now describes the rows, so the gray flag and color count taken from
        // the file's colors are replaced: 8 bits give 256 colors.
        desc_->Flags |= FIXED_PALETTE;
        if (AllGray(fixed, 1 << bits_))
            desc_->Flags |= GRAY_PALETTE;
        else
            desc_->Flags &= ~GRAY_PALETTE;
        desc_->ColorCount = 1 << bits_;
        SetIdentityIndexTable(desc_);
    }
    // An allocated descriptor skips this and keeps the line and total sizes of its existing
    // storage.
    if (!allocated) {
        desc_->Width = out_width;
        desc_->Height = out_height;
        desc_->BitsPerPixel = out_bits;
        desc_->BytesPerLine = static_cast<int32_t>(RowBytes(out_width, out_bits));
        desc_->Size = static_cast<int32_t>(
            std::min<int64_t>(int64_t{desc_->BytesPerLine} * out_height, INT32_MAX));
    }
    VELK_BITMAPINFOHEADER &info = desc_->BitmapInfo;
    // Rebuilt last, so that the header repeats the final size, depth and color count.
    info = {};
    info.biSize = sizeof info;
    info.biWidth = desc_->Width;
    info.biHeight = desc_->Height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(desc_->BitsPerPixel);
    info.biSizeImage = static_cast<uint32_t>(desc_->Size);
    info.biClrUsed = static_cast<uint32_t>(desc_->ColorCount);
    return STATUS_OK;
}

// Takes the row through order and widening, then resizing, then dithering, each stage reading what
// the one before left in the buffer. The next row index is advanced first, so it moves on even
// when a stage fails.
int ReaderDelivery::Deliver(int sourceRow) {
    next_row_ = sourceRow + 1;
    uint8_t *pixels = row_.data();
    if (passes_rows()) return callback_(desc_, pixels, 1, user_data_);
    if ((swap_ || widen_) && image_.width > 0) {
        // One call does both the swap and the widening; with neither due, a row that is only
        // resized or dithered skips it.
        StatusCode status = VELK_ConvertBuffer(pixels, image_.width, image_.bits, row_bits_,
                                               image_.file_order, desc_->Order, colors_, nullptr);
        if (status != STATUS_OK) return status;
    }
    int copies = 1;
    if (resize_) {
        int width = 0;
        StatusCode status = VELK_Resize(pixels, sourceRow, row_bits_, &width, &copies, resize_);
        if (status != STATUS_OK) return status;
    }
    // Dithering comes after resizing and runs once per source row, so repeated copies are
    // identical. With 0 copies the row is dropped, and the answer is still 1 so that the reader
    // carries on.
    if (copies > 0 && dithering_) {
        StatusCode status = VELK_DitherLine(desc_, pixels, pixels);
        if (status != STATUS_OK) return status;
    }
    for (int k = 0; k < copies; ++k) {
        const int answer = callback_(desc_, pixels, 1, user_data_);
        // An answer other than 1 ends the delivery at once: if the first of 3 copies is refused,
        // the other 2 are not sent.
        if (answer != 1) return answer;
    }
    return 1;
}

}  // namespace velk::io
