// The reader side of the load contract, the byte pump and the buffered
// writer shared by the small raster formats.
#include "formats/raster_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/limits.h"
#include "core/row_stretch.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk::formats {
namespace {

void SwapRedBlue(uint8_t *row, int width, int bits) {
    const int step = bits / 8;
    for (int x = 0; x < width; ++x, row += step) std::swap(row[0], row[2]);
}

}  // namespace

StatusCode CheckPlainSize(const ImageFileInfo &info, int64_t bytes) {
    return info.SizeDisk > 0 && info.SizeDisk < bytes ? STATUS_READ_FAILED : STATUS_OK;
}

StatusCode CheckCodedSize(const ImageFileInfo &info, int64_t leastBytes) {
    constexpr int64_t kAlwaysPlausible = int64_t{1} << 24;  // pixels
    if (info.SizeDisk <= 0 || int64_t{info.Width} * info.Height <= kAlwaysPlausible) return STATUS_OK;
    return info.SizeDisk < leastBytes ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

void InvertBytes(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

RowDelivery::~RowDelivery() {
    if (dithering_) {
        VELK_StopDithering(desc_);
        desc_->Order = ORDER_RGB;
    }
    if (resize_) VELK_StopResize(resize_);
}

StatusCode RowDelivery::Start(const RasterImage &image) {
    image_ = image;
    const int entry_width = desc_->Width, entry_height = desc_->Height;
    const int entry_order = desc_->Order;
    const bool entry_fixed = (desc_->Flags & FIXED_PALETTE) != 0;
    const bool allocated = (desc_->Flags & ALLOCATED) != 0;
    StatusCode status = CheckImageLimits(image.width, image.height, image.bits);
    if (status != STATUS_OK) return status;

    // What the rows will be when delivered.
    const bool dither = bits_ <= 8 && (bits_ < image.bits || (image.bits <= 8 && entry_fixed));
    widen_ = !dither && bits_ == 24 && image.bits == 32;
    resize_bits_ = widen_ ? 24 : image.bits;  // the rows' depth before dithering
    const int out_bits = dither ? bits_ : resize_bits_;
    const bool resize = !allocated && entry_width > 0 && entry_height > 0 &&
                        (entry_width != image.width || entry_height != image.height);
    const int out_width = resize ? entry_width : image.width;
    const int out_height = resize ? entry_height : image.height;
    if (RowBytes(image.width, 32) < 0 || RowBytes(out_width, 32) < 0) return STATUS_EMPTY_SIZE;
    if (resize) {
        status = CheckImageLimits(out_width, out_height, 32);
        if (status != STATUS_OK) return status;
    }
    if (allocated) {
        // Storage already laid out for another kind of row cannot take these.
        if (desc_->BitsPerPixel != out_bits || desc_->Width != out_width) return STATUS_BAD_DEPTH;
    } else {
        status = VELK_InitBitmap(desc_, image.width, image.height, image.bits);
        if (status != STATUS_OK) return status;
    }
    file_row_bytes_ = PackedRowBytes(image.width, image.bits);
    const size_t widest = size_t(std::max(image.width, out_width));
    if (!row_.Reset(std::max(file_row_bytes_, widest * 4) + 8)) return STATUS_OUT_OF_MEMORY;

    desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
    if (image.bits <= 8) {
        const int count = std::clamp(image.color_count, 0, 1 << image.bits);
        desc_->Flags |= CUSTOM_PALETTE;
        desc_->Flags &= ~FIXED_PALETTE;
        if (AllGray(image.colors, count))
            desc_->Flags |= GRAY_PALETTE;
        else
            desc_->Flags &= ~GRAY_PALETTE;
        desc_->ColorCount = count;
        status = ReplacePalette(&desc_->PaletteHandle, CreatePaletteFromQuads(image.colors, count));
        if (status != STATUS_OK) return status;
        SetIdentityIndexTable(desc_);
        desc_->Order = entry_order != ORDER_RGB ? ORDER_BGR : ORDER_RGB;
    } else {
        desc_->Flags &= ~(GRAY_PALETTE | CUSTOM_PALETTE);
        desc_->ColorCount = 0;
        const int wanted =
            entry_order == ORDER_RGB || entry_order == ORDER_BGR ? entry_order : image.order;
        desc_->Order = wanted;
        swap_ = wanted != image.order;
    }
    desc_->ViewPerspective = image.view;
    desc_->OriginalFormat = image.format;

    if (resize) {
        status = VELK_StartResize(image.width, image.height, entry_width, entry_height, &resize_);
        if (status != STATUS_OK) return status;
    }
    if (dither) {
        desc_->Width = out_width;
        desc_->BitsPerPixel = resize_bits_;
        status = VELK_StartDithering(desc_, nullptr, 1 << bits_);
        if (status != STATUS_OK) return status;
        dithering_ = true;
        desc_->BitsPerPixel = out_bits;
        status = ReplacePalette(&desc_->FixedPaletteHandle,
                                CreatePaletteFromQuads(FixedPaletteForDepth(bits_), 1 << bits_));
        if (status != STATUS_OK) return status;
        desc_->Flags |= FIXED_PALETTE;
        desc_->ColorCount = 1 << bits_;
        SetIdentityIndexTable(desc_);
    }
    if (!allocated) {
        desc_->Width = out_width;
        desc_->Height = out_height;
        desc_->BitsPerPixel = out_bits;
        desc_->BytesPerLine = static_cast<int32_t>(RowBytes(out_width, out_bits));
        desc_->Size = static_cast<int32_t>(
            std::min<int64_t>(int64_t{desc_->BytesPerLine} * out_height, INT32_MAX));
    }
    VELK_BITMAPINFOHEADER &info = desc_->BitmapInfo;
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

int RowDelivery::Deliver() {
    uint8_t *pixels = row_.data();
    if (swap_) SwapRedBlue(pixels, image_.width, image_.bits);
    if (widen_) ConvertPixelWidth(pixels, image_.width, 4, 3);
    int copies = 1;
    if (resize_) {
        int width = 0;
        VELK_Resize(pixels, row_index_, resize_bits_, &width, &copies, resize_);
    }
    ++row_index_;
    if (copies > 0 && dithering_) {
        StatusCode status = VELK_DitherLine(desc_, pixels, pixels);
        if (status != STATUS_OK) return status;
    }
    for (int k = 0; k < copies; ++k) {
        const int answer = callback_(desc_, pixels, 1, user_data_);
        if (answer != 1) return answer;
    }
    return 1;
}

bool BytePump::Refill() {
    length_ = in_.read_some(chunk_, sizeof chunk_);
    at_ = 0;
    return length_ > 0;
}

bool BytePump::Take(uint8_t *out, size_t n) {
    while (n > 0) {
        if (at_ == length_ && !Refill()) return false;
        const size_t part = std::min(n, length_ - at_);
        std::memcpy(out, chunk_ + at_, part);
        at_ += part;
        out += part;
        n -= part;
    }
    return true;
}

StatusCode OutputFile::Create(const char *name) {
    if (!buffer_.Reset(kBufferBytes)) return status_ = STATUS_OUT_OF_MEMORY;
    if (!name || !file_.Open(name, io::kOpenForRewriting, IO_PERMIT_WRITE))
        return status_ = STATUS_CREATE_FAILED;
    used_ = 0;
    flushed_ = 0;
    return status_ = STATUS_OK;
}

StatusCode OutputFile::Flush() {
    if (status_ != STATUS_OK) return status_;
    const uint8_t *bytes = buffer_.data();
    size_t count = used_;
    while (count > 0) {
        const unsigned ask = static_cast<unsigned>(std::min<size_t>(count, INT_MAX));
        const int wrote = io::Hooks().Write(file_.handle(), bytes, ask);
        if (wrote <= 0 || static_cast<unsigned>(wrote) > ask) return status_ = STATUS_WRITE_FAILED;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    flushed_ += int64_t(used_);
    used_ = 0;
    return STATUS_OK;
}

StatusCode OutputFile::Put(const void *bytes, size_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        if (status_ != STATUS_OK) return status_;
        if (used_ == kBufferBytes && Flush() != STATUS_OK) return status_;
        const size_t part = std::min(count, kBufferBytes - used_);
        std::memcpy(buffer_.data() + used_, p, part);
        used_ += part;
        p += part;
        count -= part;
    }
    return status_;
}

StatusCode OutputFile::PutU16LE(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return Put(b, 2);
}
StatusCode OutputFile::PutU16BE(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return Put(b, 2);
}
StatusCode OutputFile::PutU32LE(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Put(b, 4);
}
StatusCode OutputFile::PutU32BE(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return Put(b, 4);
}

StatusCode OutputFile::Patch(int64_t offset, const void *bytes, size_t count) {
    if (Flush() != STATUS_OK) return status_;
    if (offset < 0 || offset + int64_t(count) > flushed_ || flushed_ > INT_MAX)
        return status_ = STATUS_WRITE_FAILED;
    const int handle = file_.handle();
    if (io::Hooks().Seek(handle, static_cast<int>(offset), 0) != offset)
        return status_ = STATUS_WRITE_FAILED;
    const int wrote = io::Hooks().Write(handle, bytes, static_cast<unsigned>(count));
    if (wrote != static_cast<int>(count) ||
        io::Hooks().Seek(handle, static_cast<int>(flushed_), 0) != flushed_)
        return status_ = STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk::formats
