// PNG files: the probe, the row-by-row reader and the writer over libspng,
// every byte going through the I/O hooks.
//
// Damage policy: a header that does not describe a valid image is refused
// before anything is allocated. Coded data that ends early ends the read
// with -7, and a bad chunk checksum or damaged compressed data with -9,
// both after the rows already delivered. A file that ends after its last
// row (without its closing chunk) loads. Ancillary chunks with a bad
// checksum are skipped.
#include "formats/png.h"

#include <spng.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "core/scratch.h"
#include "formats/raster_rows.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "velk_platform.h"

namespace velk {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Largest ancillary chunk kept, and all chunks cached together: text and
// profiles beyond these are not worth the memory a hostile file could ask.
constexpr size_t kChunkLimit = size_t{64} << 20;
constexpr size_t kChunkCacheLimit = size_t{128} << 20;

// Rows are delivered in blocks of about this many bytes.
constexpr size_t kBlockBytes = 256 * 1024;

enum ColorType { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgba = 6 };

// What a decoded row of a color type and bit depth becomes: the depth it
// is delivered at and the converter from the file's row.
using RowConverter = void (*)(const uint8_t *raw, int width, uint8_t *out);

void CopyPacked1(const uint8_t *raw, int width, uint8_t *out) { std::memcpy(out, raw, size_t(width + 7) / 8); }
void CopyPacked4(const uint8_t *raw, int width, uint8_t *out) { std::memcpy(out, raw, size_t(width + 1) / 2); }
void Copy8(const uint8_t *raw, int width, uint8_t *out) { std::memcpy(out, raw, size_t(width)); }
void Copy24(const uint8_t *raw, int width, uint8_t *out) { std::memcpy(out, raw, size_t(width) * 3); }
void Copy32(const uint8_t *raw, int width, uint8_t *out) { std::memcpy(out, raw, size_t(width) * 4); }

// Two-bit indices widened to four bits, two pixels a byte.
void Widen2To4(const uint8_t *raw, int width, uint8_t *out) {
    for (int x = 0; x < width; x += 2) {
        const int a = (raw[x / 4] >> (6 - 2 * (x % 4))) & 3;
        const int b = x + 1 < width ? (raw[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
        out[x / 2] = uint8_t(a << 4 | b);
    }
}

// 16-bit samples (big-endian, as the file holds them) keep their high byte.
template <int Samples>
void HighBytes(const uint8_t *raw, int width, uint8_t *out) {
    for (size_t i = 0, n = size_t(width) * Samples; i < n; ++i) out[i] = raw[2 * i];
}

// Gray and alpha (one or two bytes each) as red, green, blue, alpha.
template <int SampleBytes>
void GrayAlphaTo32(const uint8_t *raw, int width, uint8_t *out) {
    for (int x = 0; x < width; ++x, raw += 2 * SampleBytes, out += 4) {
        out[0] = out[1] = out[2] = raw[0];
        out[3] = raw[SampleBytes];
    }
}

struct Layout {
    int colorType, bitDepth;
    int deliveredBits;
    RowConverter convert;
};

constexpr Layout kLayouts[] = {
    {kGray, 1, 1, CopyPacked1},        {kGray, 2, 4, Widen2To4},     {kGray, 4, 4, CopyPacked4},
    {kGray, 8, 8, Copy8},              {kGray, 16, 8, HighBytes<1>},  {kPalette, 1, 1, CopyPacked1},
    {kPalette, 2, 4, Widen2To4},       {kPalette, 4, 4, CopyPacked4}, {kPalette, 8, 8, Copy8},
    {kRgb, 8, 24, Copy24},             {kRgb, 16, 24, HighBytes<3>},  {kGrayAlpha, 8, 32, GrayAlphaTo32<1>},
    {kGrayAlpha, 16, 32, GrayAlphaTo32<2>}, {kRgba, 8, 32, Copy32},   {kRgba, 16, 32, HighBytes<4>},
};

const Layout *FindLayout(int colorType, int bitDepth) {
    for (const Layout &layout : kLayouts)
        if (layout.colorType == colorType && layout.bitDepth == bitDepth) return &layout;
    return nullptr;
}

int DpiFromPixelsPerMeter(uint32_t ppm) { return int(std::lround(ppm * 0.0254)); }
uint32_t PixelsPerMeterFromDpi(int dpi) { return uint32_t(std::lround(dpi / 0.0254)); }

// An spng context freed on every path out.
class SpngContext {
  public:
    explicit SpngContext(int flags) : ctx_(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx_); }
    SpngContext(const SpngContext &) = delete;
    SpngContext &operator=(const SpngContext &) = delete;
    spng_ctx *get() const { return ctx_; }

  private:
    spng_ctx *ctx_;
};

int ReadThroughHooks(spng_ctx *, void *user, void *dest, size_t length) {
    auto *in = static_cast<io::ByteReader *>(user);
    return in->read_exact(dest, length) ? 0 : SPNG_IO_EOF;
}

int WriteThroughHooks(spng_ctx *, void *user, void *src, size_t length) {
    return io::WriteAll(*static_cast<int *>(user), src, length) ? 0 : SPNG_IO_ERROR;
}

// A decoder failure as a status: data that ran out, or damage.
StatusCode ReadFailure(int error) {
    return error == SPNG_IO_EOF || error == SPNG_IO_ERROR ? STATUS_READ_FAILED
                                                          : STATUS_FORMAT_NOT_RECOGNISED;
}

// The colors rows index: the file's palette, or the gray ramp of the depth.
int ImageColors(spng_ctx *ctx, const spng_ihdr &ihdr, VELK_RGBQUAD *table) {
    if (ihdr.color_type == kPalette) {
        spng_plte plte;
        if (spng_get_plte(ctx, &plte) != 0) return 0;
        const int n = int(std::min<uint32_t>(plte.n_entries, 256));
        for (int i = 0; i < n; ++i)
            table[i] = {plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
        return n;
    }
    const int levels = 1 << std::min<int>(ihdr.bit_depth, 8);
    for (int i = 0; i < levels; ++i) {
        const uint8_t v = uint8_t(i * 255 / (levels - 1));
        table[i] = {v, v, v, 0};
    }
    return levels;
}

class PngReader {
  public:
    PngReader(BitmapDesc *desc, LineCallback callback, void *userData)
        : desc_(desc), callback_(callback), user_data_(userData) {}

    StatusCode Run(const char *name) {
        if (!name) return STATUS_NO_FILE_NAME;
        StatusCode status = file_.Open(name);
        if (status != STATUS_OK) return status;
        in_ = file_.Reader();
        if (!ctx_.get()) return STATUS_OUT_OF_MEMORY;
        spng_set_png_stream(ctx_.get(), ReadThroughHooks, &in_);
        spng_set_chunk_limits(ctx_.get(), kChunkLimit, kChunkCacheLimit);
        spng_set_crc_action(ctx_.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
        spng_ihdr ihdr;
        if (int error = spng_get_ihdr(ctx_.get(), &ihdr)) return ReadFailure(error);
        layout_ = FindLayout(ihdr.color_type, ihdr.bit_depth);
        if (!layout_) return STATUS_FORMAT_NOT_RECOGNISED;
        width_ = int(ihdr.width);
        height_ = int(ihdr.height);
        status = CheckImageLimits(ihdr.width, ihdr.height, layout_->deliveredBits);
        if (status != STATUS_OK) return status;
        status = Describe(ihdr);
        if (status != STATUS_OK) return status;
        if (int error = spng_decoded_image_size(ctx_.get(), SPNG_FMT_RAW, &image_bytes_))
            return ReadFailure(error);
        raw_row_bytes_ = image_bytes_ / size_t(height_);
        return ihdr.interlace_method ? DeliverInterlaced() : DeliverProgressively();
    }

  private:
    StatusCode Describe(const spng_ihdr &ihdr) {
        const int bits = layout_->deliveredBits;
        if (desc_->Flags & ALLOCATED) {
            if (desc_->Width != width_ || desc_->BitsPerPixel != bits) return STATUS_BAD_DEPTH;
        } else {
            StatusCode status = VELK_InitBitmap(desc_, width_, height_, bits);
            if (status != STATUS_OK) return status;
        }
        desc_->ViewPerspective = TOP_LEFT;
        desc_->OriginalFormat = FMT_PNG;
        desc_->Order = ORDER_RGB;
        desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
        spng_phys phys;
        if (spng_get_phys(ctx_.get(), &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x > 0 &&
            phys.ppu_y > 0) {
            desc_->XResolution = DpiFromPixelsPerMeter(phys.ppu_x);
            desc_->YResolution = DpiFromPixelsPerMeter(phys.ppu_y);
        }
        desc_->Flags &= ~(GRAY_PALETTE | CUSTOM_PALETTE | FIXED_PALETTE);
        desc_->ColorCount = 0;
        if (bits > 8) return STATUS_OK;
        VELK_RGBQUAD table[256] = {};
        const int colors = ImageColors(ctx_.get(), ihdr, table);
        if (colors == 0) return STATUS_FORMAT_NOT_RECOGNISED;  // a palette image needs its PLTE
        VELK_HPALETTE palette = CreatePaletteFromQuads(table, colors);
        if (!palette) return STATUS_OUT_OF_MEMORY;
        velk_palette_delete(desc_->PaletteHandle);
        desc_->PaletteHandle = palette;
        desc_->ColorCount = colors;
        desc_->Flags |= ihdr.color_type == kPalette ? CUSTOM_PALETTE : GRAY_PALETTE;
        SetIdentityIndexTable(desc_);
        return STATUS_OK;
    }

    // Rows converted into blocks and handed on as each block fills.
    StatusCode DeliverProgressively() {
        if (int error = spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE))
            return ReadFailure(error);
        ScratchBuffer raw(raw_row_bytes_);
        const size_t row_bytes = size_t(desc_->BytesPerLine);
        const int per_block = int(std::clamp<size_t>(kBlockBytes / row_bytes, 1, size_t(height_)));
        ScratchBuffer block(row_bytes * size_t(per_block));
        if (!raw.ok() || !block.ok()) return STATUS_OUT_OF_MEMORY;
        int filled = 0;
        for (int y = 0; y < height_; ++y) {
            const int error = spng_decode_row(ctx_.get(), raw.data(), raw_row_bytes_);
            if (error != 0 && error != SPNG_EOI) {
                const int answer = Flush(block.data(), filled);
                return answer != 1 ? answer : ReadFailure(error);
            }
            layout_->convert(raw.data(), width_, block.data() + row_bytes * size_t(filled));
            if (++filled == per_block) {
                const int answer = Flush(block.data(), filled);
                if (answer != 1) return answer;
                filled = 0;
            }
        }
        const int answer = Flush(block.data(), filled);
        return answer == 1 ? Finish() : answer;
    }

    // The chunks after the image: the checksum of the last data chunk is
    // read only here. A file that ends after its last row loads.
    StatusCode Finish() {
        const int error = spng_decode_chunks(ctx_.get());
        return error == 0 || error == SPNG_IO_EOF ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED;
    }

    // Interlaced rows are complete only after the last pass: the image is
    // decoded whole, then delivered.
    StatusCode DeliverInterlaced() {
        StatusCode status = CheckMemoryLimit(int64_t(image_bytes_));
        if (status != STATUS_OK) return status;
        ScratchBuffer image(image_bytes_), row(size_t(desc_->BytesPerLine));
        if (!image.ok() || !row.ok()) return STATUS_OUT_OF_MEMORY;
        if (int error = spng_decode_image(ctx_.get(), image.data(), image_bytes_, SPNG_FMT_RAW, 0))
            return ReadFailure(error);
        for (int y = 0; y < height_; ++y) {
            layout_->convert(image.data() + raw_row_bytes_ * size_t(y), width_, row.data());
            const int answer = Flush(row.data(), 1);
            if (answer != 1) return answer;
        }
        return Finish();
    }

    int Flush(uint8_t *rows, int count) { return count ? callback_(desc_, rows, count, user_data_) : 1; }

    BitmapDesc *desc_;
    LineCallback callback_;
    void *user_data_;
    io::InputFile file_;
    io::ByteReader in_;
    SpngContext ctx_{0};
    const Layout *layout_ = nullptr;
    int width_ = 0, height_ = 0;
    size_t image_bytes_ = 0, raw_row_bytes_ = 0;
};

// A palette that is exactly the gray ramp of its depth is written as gray.
bool IsGrayRamp(const BitmapDesc &out, int bits) {
    const int levels = 1 << bits;
    if (out.ColorCount != levels) return false;
    for (int i = 0; i < levels; ++i) {
        const int v = i * 255 / (levels - 1);
        const VELK_RGBQUAD &c = out.Palette[i];
        if (c.rgbRed != v || c.rgbGreen != v || c.rgbBlue != v) return false;
    }
    return true;
}

}  // namespace

StatusCode ProbePng(const io::ProbeInput &in, ImageFileInfo *info) {
    // Signature, then the IHDR chunk: length 13, type, width, height, bit
    // depth, color type, compression, filter and interlace methods.
    if (in.head_length < 33 || std::memcmp(in.head, kSignature, 8) != 0) return 0;
    const uint8_t *ihdr = in.head + 8;
    if (io::LoadU32BE(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return 0;
    const uint32_t width = io::LoadU32BE(ihdr + 8), height = io::LoadU32BE(ihdr + 12);
    const Layout *layout = FindLayout(ihdr[17], ihdr[16]);
    if (!layout || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] > 1)
        return 0;
    if (!io::SetImage(info, FMT_PNG, width, height, layout->deliveredBits)) return 0;
    io::SetCompression(info, VELK_COMPRESSION_DEFLATE);
    info->ViewPerspective = TOP_LEFT;
    info->Order = ORDER_RGB;
    return STATUS_OK;
}

StatusCode CheckPngLoad(const ImageFileInfo &info) {
    // Delivered depths and the fewest bits a file pixel of each takes: 4
    // from 2-bit samples, 32 from gray with alpha.
    int file_bits = info.BitsPerPixel;
    if (file_bits == 4) file_bits = 2;
    if (file_bits == 32) file_bits = 16;
    const int64_t row = 1 + (int64_t{info.Width} * file_bits + 7) / 8, rows = info.Height;
    // Sizes under limits an application raised without bound cannot wrap.
    const int64_t filtered = rows > 0 && row > INT64_MAX / rows ? INT64_MAX : row * rows;
    // Signature, header, one data chunk and the end chunk; the zlib frame.
    constexpr int64_t kLeastChunks = 8 + 25 + 12 + 12 + 6;
    return formats::CheckCodedSize(info, kLeastChunks + filtered / 1032);
}

namespace io {

StatusCode ReadPng(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    if (!desc || !callback) return STATUS_BAD_PARAMETER;
    return PngReader(desc, callback, userData).Run(name);
}

StatusCode WritePng(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
        return STATUS_BAD_DEPTH;
    if (quality < 0 || quality > 9) return STATUS_BAD_QUALITY;
    const int level = quality == 0 ? 6 : quality;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, bitsPerPixel, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();

    SpngContext ctx(SPNG_CTX_ENCODER);
    if (!ctx.get()) return STATUS_OUT_OF_MEMORY;
    const bool gray = bitsPerPixel <= 8 && IsGrayRamp(out, bitsPerPixel);
    spng_ihdr ihdr = {};
    ihdr.width = uint32_t(out.Width);
    ihdr.height = uint32_t(out.Height);
    ihdr.bit_depth = uint8_t(bitsPerPixel == 24 ? 8 : bitsPerPixel);
    ihdr.color_type = uint8_t(bitsPerPixel == 24 ? kRgb : gray ? kGray : kPalette);
    if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return STATUS_EMPTY_SIZE;
    if (ihdr.color_type == kPalette) {
        spng_plte plte = {};
        plte.n_entries = uint32_t(std::clamp(out.ColorCount, 1, 1 << bitsPerPixel));
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {out.Palette[i].rgbRed, out.Palette[i].rgbGreen, out.Palette[i].rgbBlue, 255};
        if (spng_set_plte(ctx.get(), &plte) != 0) return STATUS_BAD_PARAMETER;
    }
    if (out.XResolution > 0 && out.YResolution > 0) {
        spng_phys phys = {PixelsPerMeterFromDpi(out.XResolution), PixelsPerMeterFromDpi(out.YResolution), 1};
        spng_set_phys(ctx.get(), &phys);
    }
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
    // zlib's largest hash tables: a little more memory for a faster search.
    spng_set_option(ctx.get(), SPNG_IMG_MEM_LEVEL, 9);

    const size_t row_bytes = size_t(PixelBytes(out.Width, bitsPerPixel));
    ScratchBuffer row(size_t(out.BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    HookFile file(name, kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    int handle = file.handle();
    spng_set_png_stream(ctx.get(), WriteThroughHooks, &handle);
    if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        return STATUS_WRITE_FAILED;
    // The file holds the top row first.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        const int error = spng_encode_row(ctx.get(), row.data(), row_bytes);
        if (error != 0 && !(error == SPNG_EOI && y == out.Height - 1)) return STATUS_WRITE_FAILED;
    }
    return STATUS_OK;
}

}  // namespace io
}  // namespace velk
