// The decompression driver: output mode, descriptor results, delivery.
//
// Damage policy: headers are checked whole before anything is allocated
// and a bad one fails. A sequential scan of every component that ends
// early delivers its complete MCU rows and answers STATUS_READ_FAILED; a
// bad code in it delivers the rows before its MCU row and answers
// STATUS_FORMAT_NOT_RECOGNISED. A sequential frame in several scans
// delivers nothing when one is short or damaged. A progressive frame is
// decoded whole first: data that ends early, or a damaged later scan,
// still delivers every row from the scans before (the blocks after the
// damage as the earlier scans left them), then answers the failure. Rows
// are never filled from nothing and called a success.
#include "cmp/decompress.h"

#include <cstring>

#include "jpeg/coder_state.h"
#include "cmp/jpeg_delivery.h"
#include "tables/fixed_tables.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/limits.h"
#include "velk_platform.h"

namespace velk {
namespace {

struct CoderClaim {
    StatusCode status = AcquireCoder();
    ~CoderClaim() {
        if (status == STATUS_OK) ReleaseCoder();
    }
};

StatusCode OpenHeaders(const io::ByteReader &file, JpegInput &in, CompressedImage *image) {
    uint8_t head[2000];
    const int got = ReadHead(file, head, int(sizeof head));
    if (got < 0) return got;
    int budget = 100;
    CompressedKind kind = ProbeCompressedBytes(head, got, &budget);
    if (kind == COMPRESSED_NONE) return STATUS_FORMAT_NOT_RECOGNISED;
    return ReadCompressedHeaders(file, kind, budget, in, image);
}

void ReplacePalette(VELK_HPALETTE *slot, VELK_HPALETTE palette) {
    if (*slot) velk_palette_delete(*slot);
    *slot = palette;
}

// What the delivered rows are and how the decoder makes them.
struct OutputMode {
    JpegLayout layout;
    int reduce_to;  // 0, 8 or 4
    bool gray_palette;
};

OutputMode ChooseMode(bool grayFile, const DecompressRequest &r) {
    bool rgb = r.desc->Order == ORDER_RGB;
    switch (r.bits_per_pixel) {
        case 16: return {JpegLayout::k555, 0, false};
        case 24: return {rgb ? JpegLayout::kRgb24 : JpegLayout::kBgr24, 0, false};
        case 32: return {rgb ? JpegLayout::kRgbx32 : JpegLayout::kBgrx32, 0, false};
        case 8:
            if (grayFile && !r.gray_as_fixed) return {JpegLayout::kGray8, 0, true};
            return {JpegLayout::kBgr24, 8, false};
        default: return {JpegLayout::kBgr24, 4, false};
    }
}

// imageWidth x imageHeight: the size the rows are decoded at.
StatusCode DescribeTarget(BitmapDesc *d, const CompressedImage &image, const OutputMode &mode, int bpp,
                          int imageWidth, int imageHeight) {
    if (!(d->Flags & ALLOCATED)) {
        int width = d->Width > 0 && d->Height > 0 ? d->Width : imageWidth;
        int height = d->Width > 0 && d->Height > 0 ? d->Height : imageHeight;
        // Scaling goes no further than the largest image the formats hold.
        if (width > 65535 || height > 2 * 65535) return STATUS_EMPTY_SIZE;
        int64_t rowBytes = RowBytes(width, bpp);
        int64_t size = CheckedMul32(rowBytes, height);
        if (rowBytes < 0 || size < 0) return STATUS_EMPTY_SIZE;
        d->Width = width;
        d->Height = height;
        d->BitsPerPixel = bpp;
        d->BytesPerLine = int32_t(rowBytes);
        d->Size = int32_t(size);
    } else if (d->BitsPerPixel != bpp || d->Width <= 0 || d->Height <= 0) {
        return STATUS_BAD_PARAMETER;
    }
    d->ColorCount = bpp <= 8 ? 1 << bpp : 0;
    d->OriginalFormat = image.kind == COMPRESSED_CMP ? FMT_CMP : image.kind == COMPRESSED_JFIF ? FMT_JFIF : FMT_TIF_JPEG;
    d->ViewPerspective = image.top_row_first ? TOP_LEFT : BOTTOM_LEFT;
    if (image.have_resolution) {
        d->XResolution = image.x_resolution;
        d->YResolution = image.y_resolution;
    }
    if (image.kind == COMPRESSED_CMP) {
        d->DisplayOffsetX = image.display_offset_x;
        d->DisplayOffsetY = image.display_offset_y;
    }
    d->Flags &= ~uint32_t(GRAY_PALETTE | FIXED_PALETTE | CUSTOM_PALETTE | PALETTE_INDICES);
    if (mode.gray_palette) {
        for (int i = 0; i < 256; ++i) d->Palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        VELK_HPALETTE palette = CreatePaletteFromQuads(d->Palette, 256);
        if (!palette) return STATUS_OUT_OF_MEMORY;
        ReplacePalette(&d->PaletteHandle, palette);
        d->Flags |= GRAY_PALETTE;
    } else if (mode.reduce_to) {
        const VELK_RGBQUAD *colors = FixedPaletteForDepth(mode.reduce_to);
        int count = 1 << mode.reduce_to;
        std::memset(d->Palette, 0, sizeof d->Palette);
        std::memcpy(d->Palette, colors, sizeof(VELK_RGBQUAD) * size_t(count));
        VELK_HPALETTE palette = CreatePaletteFromQuads(colors, count);
        if (!palette) return STATUS_OUT_OF_MEMORY;
        ReplacePalette(&d->FixedPaletteHandle, palette);
        d->Flags |= FIXED_PALETTE;
    }
    VELK_BITMAPINFOHEADER &info = d->BitmapInfo;
    info.biSize = 40;
    info.biWidth = d->Width;
    info.biHeight = d->Height;
    info.biPlanes = 1;
    info.biBitCount = uint16_t(bpp);
    info.biCompression = 0;
    info.biSizeImage = uint32_t(d->Size);
    info.biClrUsed = uint32_t(d->ColorCount);
    return STATUS_OK;
}

struct CallbackContext {
    const DecompressRequest *request;
};

int Deliver(void *context, uint8_t *rows, int count) {
    const DecompressRequest *r = static_cast<CallbackContext *>(context)->request;
    return r->callback ? r->callback(r->desc, rows, count, r->user_data) : 1;
}

}  // namespace

StatusCode CheckCodedSize(int64_t width, int64_t height, int64_t codedBytes) {
    constexpr int64_t kAlwaysPlausible = int64_t{1} << 24;  // pixels
    if (codedBytes < 0 || width <= 0 || height <= 0 || width <= kAlwaysPlausible / height)
        return STATUS_OK;
    const int64_t blocks = ((width + 7) / 8) * ((height + 15) / 16);
    return codedBytes < blocks / 4 ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

StatusCode CheckCompressedLoad(const ImageFileInfo &info) {
    return CheckCodedSize(info.Width, info.Height, info.SizeDisk > 0 ? info.SizeDisk : -1);
}

StatusCode DecompressFile(const io::ByteReader &file, const DecompressRequest &request) {
    const int bpp = request.bits_per_pixel;
    if (bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return STATUS_BAD_DEPTH;
    if (!request.desc || request.row_alignment < 0) return STATUS_BAD_PARAMETER;
    const int scale = request.scale;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return STATUS_BAD_PARAMETER;
    if (request.desc->Order != ORDER_RGB && request.desc->Order != ORDER_BGR) return STATUS_BAD_PARAMETER;
    CoderClaim claim;
    if (claim.status != STATUS_OK) return claim.status;

    JpegInput in;
    CompressedImage image;
    StatusCode status = OpenHeaders(file, in, &image);
    if (status != STATUS_OK) return status;
    JpegFrame &frame = *image.frame;
    // Nothing is allocated for an image over the pixel limit or one whose
    // coded data cannot be there.
    status = CheckPixelLimit(frame.width, image.output_height);
    if (status == STATUS_OK) status = CheckCodedSize(frame.width, image.output_height, file.size());
    if (status != STATUS_OK) return status;
    // Halved rows are repeated after decoding, which a reduced decoding
    // would have to undo.
    if (scale > 1 && image.output_height != frame.height) return STATUS_NOT_SUPPORTED;
    const int width = JpegScaledSize(frame.width, scale), height = JpegScaledSize(image.output_height, scale);
    OutputMode mode = ChooseMode(frame.components == 1, request);
    BitmapDesc *d = request.desc;
    // Other bytes behind the probed header (a page or a kind of file the
    // decoder does not read) would otherwise be scaled up to the probed size.
    if (request.probed_size && (d->Width != width || d->Height != height)) return STATUS_FORMAT_NOT_RECOGNISED;
    status = DescribeTarget(d, image, mode, bpp, width, height);
    if (status == STATUS_OK) status = CheckPixelLimit(d->Width, d->Height);  // scaled rows
    if (status != STATUS_OK) return status;

    DeliveryPlan plan;
    plan.source_width = width;
    plan.source_height = JpegScaledSize(frame.height, scale);
    plan.target_width = d->Width;
    plan.target_height = d->Height;
    plan.pixel_bytes = LayoutBytes(mode.layout);
    plan.reduce_to = mode.reduce_to;
    plan.rows_per_call = request.rows_per_call;
    int64_t rowBytes = PixelBytes(d->Width, bpp);
    int align = request.row_alignment;
    plan.stride = int(align > 0 ? (rowBytes + align - 1) / align * align : rowBytes);
    CallbackContext context{&request};
    plan.deliver = Deliver;
    plan.context = &context;
    JpegDelivery delivery;
    status = delivery.Init(plan);
    if (status != STATUS_OK) return status;

    status = DecodeJpegScaled(frame, in, mode.layout, scale, delivery);
    // Complete rows collected before the coded data ran out or turned out
    // damaged still go out.
    if (status == STATUS_OK || status == STATUS_READ_FAILED || status == STATUS_FORMAT_NOT_RECOGNISED) {
        int answer = delivery.Finish();
        if (answer != 1) return answer;
    }
    return status;
}

StatusCode ReadCompressedSummary(const io::ByteReader &file, CompressedSummary *summary) {
    JpegInput in;
    CompressedImage image;
    StatusCode status = OpenHeaders(file, in, &image);
    if (status != STATUS_OK) return status;
    summary->width = image.frame->width;
    summary->height = image.output_height;
    summary->gray = image.frame->components == 1;
    summary->have_resolution = image.have_resolution;
    summary->x_resolution = image.x_resolution;
    summary->y_resolution = image.y_resolution;
    return STATUS_OK;
}

}  // namespace velk
