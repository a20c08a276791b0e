// The TIFF reader: one page's directory, its strips or tiles decoded row by
// row, each row brought to one of this library's depths and handed to the
// caller's LineCallback.
//
// Damage policy: a header or directory that does not describe a readable
// image (no strips, strips outside the file, too few coded bytes for the
// image, an unknown layout) is refused before anything is allocated. Coded
// data that ends early, or a code no decoder can follow, ends the read
// after the rows already delivered: -7 when the data ran out, -9 for
// corrupt codes. Fax rows that cannot be decoded are delivered white, so
// that the rest of the page keeps its place. Decoders never write outside
// their rows.
#include "formats/tiff_reader.h"

#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/limits.h"
#include "core/row_stretch.h"
#include "core/scratch.h"
#include "formats/tiff_codecs.h"
#include "tables/fixed_tables.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "io/tiff_options.h"
#include "velk_platform.h"

namespace velk::tiff {
namespace {

// ---------------------------------------------------------------------
// Stored samples to delivered pixels, one function per Samples kind.

struct Conversion {
    uint32_t width;     // pixels
    int in_samples;      // samples per stored pixel
    int out_samples;     // samples per delivered pixel (8-bit each)
    bool big;           // 16-bit samples are big-endian
};
using ConvertFn = void (*)(const Conversion &c, const uint8_t *in, uint8_t *out);

void Expand2(const Conversion &c, const uint8_t *in, uint8_t *out) {
    // Two 2-bit indices become two 4-bit ones: aabbccdd -> 00aa00bb 00cc00dd.
    const uint32_t bytes = (c.width + 3) / 4;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint8_t b = in[i];
        out[2 * i] = uint8_t(((b >> 2) & 0x30) | ((b >> 4) & 0x03));
        out[2 * i + 1] = uint8_t(((b << 2) & 0x30) | (b & 0x03));
    }
}

void Packed12(const Conversion &c, const uint8_t *in, uint8_t *out) {
    // Two samples in three bytes, most significant bits first.
    uint32_t x = 0;
    for (; x + 1 < c.width; x += 2, in += 3) {
        out[x] = in[0];
        out[x + 1] = uint8_t((in[1] << 4) | (in[2] >> 4));
    }
    if (x < c.width) out[x] = in[0];
}

void Container12(const Conversion &c, const uint8_t *in, uint8_t *out) {
    for (uint32_t x = 0; x < c.width; ++x, in += 2) {
        const uint32_t v = c.big ? (uint32_t(in[0]) << 8 | in[1]) : (uint32_t(in[1]) << 8 | in[0]);
        out[x] = uint8_t(std::min<uint32_t>(v, 4095) >> 4);
    }
}

// 16-bit samples to the nearest 8-bit value, v / 257 rounded.
void High16(const Conversion &c, const uint8_t *in, uint8_t *out) {
    for (uint32_t x = 0; x < c.width; ++x, in += 2 * c.in_samples, out += c.out_samples)
        for (int s = 0; s < c.out_samples; ++s) {
            const uint32_t v = c.big ? uint32_t(in[2 * s]) << 8 | in[2 * s + 1] : uint32_t(in[2 * s + 1]) << 8 | in[2 * s];
            out[s] = uint8_t((v + 128) / 257);
        }
}

void GrayAlpha(const Conversion &c, const uint8_t *in, uint8_t *out) {
    for (uint32_t x = 0; x < c.width; ++x) out[x] = in[2 * x];
}

void Cmyk(const Conversion &c, const uint8_t *in, uint8_t *out) {
    for (uint32_t x = 0; x < c.width; ++x, in += 4, out += 4) {
        const int k = in[3];
        out[0] = uint8_t(std::max(0, 255 - in[0] - k));
        out[1] = uint8_t(std::max(0, 255 - in[1] - k));
        out[2] = uint8_t(std::max(0, 255 - in[2] - k));
        out[3] = 0;
    }
}

// Big-endian 5-5-5 words become the little-endian words of this library.
void Swap555(const Conversion &c, const uint8_t *in, uint8_t *out) {
    for (uint32_t x = 0; x < c.width; ++x) {
        out[2 * x] = in[2 * x + 1];
        out[2 * x + 1] = in[2 * x];
    }
}

// Red and blue exchanged: bytes 0 and 2 of 24- and 32-bit pixels, the
// fields in bits 10-14 and 0-4 of 5-5-5 words.
void SwapRedBlue(uint8_t *row, uint32_t width, int bits) {
    if (bits == 16) {
        for (uint32_t x = 0; x < width; ++x, row += 2) {
            const uint32_t w = io::LoadU16LE(row);
            io::StoreU16LE(row, (w & 0x83E0) | ((w & 0x1F) << 10) | ((w >> 10) & 0x1F));
        }
        return;
    }
    const int step = bits / 8;
    for (uint32_t x = 0; x < width; ++x, row += step) std::swap(row[0], row[2]);
}

// ---------------------------------------------------------------------
// Horizontal differencing (Predictor 2, TIFF 6.0 section 14), undone on
// one row of one segment.

void UndoPredictor8(uint8_t *row, uint32_t width, int samples) {
    const size_t n = size_t(width) * size_t(samples);
    for (size_t i = size_t(samples); i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
}

void UndoPredictor16(uint8_t *row, uint32_t width, int samples, ByteOrder order) {
    const size_t n = size_t(width) * size_t(samples);
    for (size_t i = size_t(samples); i < n; ++i) {
        const uint32_t v = order.U16(row + 2 * i) + order.U16(row + 2 * (i - samples));
        order.Put16(row + 2 * i, v & 0xFFFF);
    }
}

// Words of three 5-bit fields: each field adds to the one before, modulo 32.
void UndoPredictor555(uint8_t *row, uint32_t width, ByteOrder order) {
    for (uint32_t x = 1; x < width; ++x) {
        const uint32_t a = order.U16(row + 2 * (x - 1)), b = order.U16(row + 2 * x);
        const uint32_t v = (((a >> 10) + (b >> 10)) & 31) << 10 | (((a >> 5) + (b >> 5)) & 31) << 5 |
                           ((a + b) & 31) | (b & 0x8000);
        order.Put16(row + 2 * x, v);
    }
}

bool KnownOriginalFormat(int format) { return format >= 0 && format <= 80; }
bool KnownDescDepth(int bits) { return bits == 2 || IsValidDepth(bits); }

class TiffReader {
  public:
    TiffReader(BitmapDesc *desc, LineCallback callback, int bitsPerPixel, void *userData)
        : desc_(desc), callback_(callback), bits_(bitsPerPixel), user_data_(userData) {}
    ~TiffReader() {
        if (dithering_) VELK_StopDithering(desc_);
        if (resize_) VELK_StopResize(resize_);
    }

    StatusCode Run(const char *name) {
        if (!KnownOriginalFormat(desc_->OriginalFormat) || !KnownDescDepth(desc_->BitsPerPixel))
            desc_->Flags &= ~0x3Fu;  // a record that never held storage
        const int entryWidth = desc_->Width, entryHeight = desc_->Height;
        const int entryOrder = desc_->Order;
        const bool entryFixed = (desc_->Flags & FIXED_PALETTE) != 0;
        StatusCode status = file_.Open(name, 65536);
        if (status != STATUS_OK) return status;
        in_ = file_.Reader();
        Header header;
        DirectoryRef ref;
        if (!ReadHeader(in_, &header) || !WalkToPage(in_, header, io::WantedPage(), &ref) ||
            !ReadDirectory(in_, header.order, ref, &d_))
            return STATUS_FORMAT_NOT_RECOGNISED;
        status = CheckDirectory(d_, in_.size(), &l_);
        if (status != STATUS_OK) return status;
        DecoderSetup setup{&d_, &l_, in_};
        decoders_.clear();
        for (int p = 0; p < l_.planes; ++p) {
            decoders_.push_back(MakeSegmentDecoder(setup, &status));
            if (!decoders_.back()) return status;
        }

        // What the rows will be when delivered.
        const int fileBits = l_.bits;
        const bool dither = bits_ <= 8 && (bits_ < fileBits || (fileBits <= 8 && entryFixed));
        widen_ = !dither && bits_ == 24 && (fileBits == 16 || fileBits == 32);
        const int rowBits = widen_ ? 24 : fileBits;  // before dithering
        const int outBits = dither ? bits_ : rowBits;
        const bool resize = entryWidth > 0 && entryHeight > 0 &&
                            (uint32_t(entryWidth) != d_.width || uint32_t(entryHeight) != d_.height);
        const int outWidth = resize ? entryWidth : int(d_.width);
        if (RowBytes(d_.width, rowBits) < 0 || RowBytes(outWidth, rowBits) < 0 ||
            RowBytes(outWidth, outBits) < 0 || d_.width > INT32_MAX || d_.height > INT32_MAX)
            return STATUS_EMPTY_SIZE;
        if (desc_->Flags & ALLOCATED) {
            if (desc_->BitsPerPixel != outBits || desc_->Width != outWidth) return STATUS_BAD_DEPTH;
        } else {
            status = VELK_InitBitmap(desc_, int(d_.width), int(d_.height), fileBits);
            if (status != STATUS_OK) return status;
        }

        // Resolutions, Tag 290, row order.
        if (d_.x_resolution > 0) desc_->XResolution = int32_t(std::min<uint32_t>(d_.x_resolution, INT32_MAX));
        if (d_.y_resolution > 0) desc_->YResolution = int32_t(std::min<uint32_t>(d_.y_resolution, INT32_MAX));
        desc_->Reserved4[0] = int32_t(d_.tag290);
        desc_->ViewPerspective = d_.view;
        desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
        desc_->OriginalFormat = FMT_TIF;

        // Color order: blue first up to 16 bits, red first above.
        const int fileOrder = fileBits <= 16 ? ORDER_BGR : ORDER_RGB;
        const int wanted = entryOrder == ORDER_RGB || entryOrder == ORDER_BGR ? entryOrder : fileOrder;
        desc_->Order = wanted;
        swap_ = fileBits > 8 && wanted != fileOrder;

        if (fileBits <= 8) {
            status = SetPalette();
            if (status != STATUS_OK) return status;
        } else {
            desc_->Flags &= ~GRAY_PALETTE;
            desc_->ColorCount = 0;
        }
        if (resize) {
            status = VELK_StartResize(int(d_.width), int(d_.height), entryWidth, entryHeight, &resize_);
            if (status != STATUS_OK) return status;
        }
        if (dither) {
            if (desc_->Flags & CUSTOM_PALETTE) desc_->Flags &= ~FIXED_PALETTE;
            desc_->Width = outWidth;
            desc_->BitsPerPixel = fileBits;
            status = VELK_StartDithering(desc_, nullptr, 1 << bits_);
            if (status != STATUS_OK) return status;
            dithering_ = true;
            desc_->BitsPerPixel = outBits;
            const VELK_RGBQUAD *fixed = FixedPaletteForDepth(bits_);
            status = ReplacePalette(&desc_->FixedPaletteHandle, CreatePaletteFromQuads(fixed, 1 << bits_));
            if (status != STATUS_OK) return status;
            desc_->Flags |= FIXED_PALETTE;
            desc_->ColorCount = 1 << bits_;
            SetIdentityIndexTable(desc_);
        }
        if (!(desc_->Flags & ALLOCATED)) {
            desc_->Width = outWidth;
            desc_->Height = resize ? entryHeight : int(d_.height);
            desc_->BitsPerPixel = outBits;
            desc_->BytesPerLine = int32_t(RowBytes(outWidth, outBits));
            desc_->Size = int32_t(std::min<int64_t>(int64_t{desc_->BytesPerLine} * desc_->Height, INT32_MAX));
        }
        VELK_BITMAPINFOHEADER &info = desc_->BitmapInfo;
        info = {};
        info.biSize = 40;
        info.biWidth = desc_->Width;
        info.biHeight = desc_->Height;
        info.biPlanes = 1;
        info.biBitCount = uint16_t(outBits);

        // The buffers: stored rows (a band of them for tiles), planes, and
        // the delivered row, wide enough for every step.
        const size_t widest = size_t(std::max<int64_t>(d_.width, outWidth)) + 4;
        const int64_t row_bytes = std::max<int64_t>({RowBytes(d_.width, fileBits), l_.delivered_bytes + 8,
                                                    int64_t(widest) * 4});
        status = CheckMemoryLimit(row_bytes + l_.file_row_bytes * (d_.tiled ? l_.segment_height : 1));
        if (status != STATUS_OK) return status;
        if (!row_.Reset(size_t(row_bytes))) return STATUS_OUT_OF_MEMORY;
        ChooseConversion();
        // Horizontal differencing goes with the dictionary codings.
        differenced_ = d_.predictor == 2 &&
                       (d_.compression == kCompressionLzw || d_.compression == kCompressionDeflate ||
                        d_.compression == kCompressionOldDeflate);
        return d_.tiled ? DeliverTiles() : DeliverStrips();
    }

  private:
    // The palette of a 1- to 8-bit image: the ColorMap, or a gray ramp by
    // Photometric.
    StatusCode SetPalette() {
        VELK_RGBQUAD table[256] = {};
        const int storedBits = l_.samples == Samples::kExpand2 ? 2 : l_.bits;
        int colors = 0;
        desc_->Flags |= CUSTOM_PALETTE;
        desc_->Flags &= ~GRAY_PALETTE;
        if (d_.photometric == 3 && d_.color_map_values >= 3) {
            StatusCode status = ReadColorMap(table, &colors);
            if (status != STATUS_OK) return status;
        }
        if (colors == 0) {
            // Without a usable map: gray levels, BlackIsZero unless the
            // file says WhiteIsZero.
            const bool white = d_.photometric == 0;
            colors = 1 << storedBits;
            for (int i = 0; i < colors; ++i) {
                int level;
                if (storedBits == 4) level = 8 + 16 * i;
                else if (storedBits == 2) level = 85 * i;
                else level = i * 255 / (colors - 1);
                if (white) level = storedBits == 4 ? 255 - 8 - 16 * i : 255 - level;
                table[i] = {uint8_t(level), uint8_t(level), uint8_t(level), 0};
            }
            desc_->Flags |= GRAY_PALETTE;
        }
        desc_->ColorCount = colors;
        StatusCode status = ReplacePalette(&desc_->PaletteHandle, CreatePaletteFromQuads(table, colors));
        if (status != STATUS_OK) return status;
        SetIdentityIndexTable(desc_);
        return STATUS_OK;
    }

    // ColorMap: all red values, then green, then blue, 16 bits each. Maps
    // whose values all lie below 256 were written with 8-bit components.
    StatusCode ReadColorMap(VELK_RGBQUAD *table, int *colors) {
        const uint32_t n = d_.color_map_values / 3;
        const uint32_t used = std::min<uint32_t>(n, 256);
        std::vector<uint16_t> values(size_t(used) * 3);
        uint8_t chunk[512];
        for (int c = 0; c < 3; ++c) {
            io::ByteReader part = in_.window(int64_t{d_.color_map_offset} + int64_t{c} * n * 2, int64_t{used} * 2);
            if (!part.ok()) return STATUS_SEEK_FAILED;
            if (!part.read_exact(chunk, size_t(used) * 2)) return STATUS_READ_FAILED;
            for (uint32_t i = 0; i < used; ++i) values[c * used + i] = d_.order.U16(chunk + 2 * i);
        }
        const bool eightBit = std::all_of(values.begin(), values.end(), [](uint16_t v) { return v < 256; });
        for (uint32_t i = 0; i < used; ++i) {
            auto component = [&](int c) {
                const uint16_t v = values[c * used + i];
                return uint8_t(eightBit ? v : v >> 8);
            };
            table[i] = {component(2), component(1), component(0), 0};
        }
        *colors = int(used);
        return STATUS_OK;
    }

    void ChooseConversion() {
        conversion_ = {d_.width, int(d_.samples ? d_.samples : 1), 1, d_.order.big};
        switch (l_.samples) {
            case Samples::kAsIs: convert_ = nullptr; break;
            case Samples::kExpand2: convert_ = Expand2; break;
            case Samples::kPacked12: convert_ = Packed12; break;
            case Samples::kContainer12: convert_ = Container12; break;
            case Samples::kHigh16:
                convert_ = High16;
                conversion_.out_samples = l_.bits / 8;  // gray (alpha dropped), RGB, RGBA
                break;
            case Samples::kGrayAlpha: convert_ = GrayAlpha; break;
            case Samples::kCmyk: convert_ = Cmyk; break;
        }
        if (!convert_ && l_.bits == 16 && d_.order.big) convert_ = Swap555;
    }

    // A stored row of the whole image (all planes side by side) goes out.
    int Deliver(const uint8_t *stored, int y) {
        uint8_t *row = row_.data();
        if (convert_) convert_(conversion_, stored, row);
        else std::memcpy(row, stored, size_t(l_.delivered_bytes));
        if (swap_) SwapRedBlue(row, d_.width, l_.bits);
        if (widen_) ConvertPixelWidth(row, int(d_.width), l_.bits / 8, 3);
        int copies = 1;
        if (resize_) {
            int width = 0;
            VELK_Resize(row, y, widen_ ? 24 : l_.bits, &width, &copies, resize_);
        }
        if (copies > 0 && dithering_) VELK_DitherLine(desc_, row, row);
        for (int k = 0; k < copies; ++k) {
            const int answer = callback_(desc_, row, 1, user_data_);
            if (answer != 1) return answer;
        }
        return 1;
    }

    // The coded bytes of segment s, clipped to the file. Uncompressed
    // segments take the bytes their rows need, whatever count is stated.
    io::ByteReader SegmentData(size_t s, int64_t needed) const {
        const int64_t size = in_.size();
        const int64_t offset = d_.offsets[s];
        if (offset >= size) return io::ByteReader();
        int64_t count = d_.byte_counts.empty() ? size - offset : int64_t{d_.byte_counts[s]};
        if (d_.compression == kCompressionNone) count = needed;
        return in_.window(offset, std::min(count, size - offset));
    }

    StatusCode BeginSegment(int plane, size_t index, uint32_t width, uint32_t rows) {
        Segment s;
        s.width = width;
        s.rows = rows;
        s.row_bytes = l_.segment_row_bytes;
        s.data = SegmentData(index, int64_t{rows} * s.row_bytes);
        return decoders_[size_t(plane)]->Begin(s);
    }

    // The next row of a segment, with the predictor undone, into out.
    StatusCode SegmentRow(int plane, uint8_t *out, uint32_t width) {
        SegmentDecoder &decoder = *decoders_[size_t(plane)];
        const uint8_t *row = decoder.Row();
        if (!row) return decoder.status() != STATUS_OK ? decoder.status() : STATUS_READ_FAILED;
        std::memcpy(out, row, size_t(l_.segment_row_bytes));
        if (differenced_) {
            if (l_.bits == 16 && l_.samples == Samples::kAsIs && l_.stored_pixel_bits == 16)
                UndoPredictor555(out, width, d_.order);
            else if (l_.sample_bytes == 2)
                UndoPredictor16(out, width, l_.pixel_samples, d_.order);
            else if (l_.stored_pixel_bits / l_.planes >= 8)
                UndoPredictor8(out, width, l_.pixel_samples);
        }
        return STATUS_OK;
    }

    // Samples of one plane's row into their places in the chunky row.
    void Interleave(const uint8_t *plane, int p, uint8_t *chunky, uint32_t width, uint32_t column) const {
        const int sb = l_.sample_bytes, stride = sb * l_.planes;
        uint8_t *out = chunky + size_t(column) * size_t(stride) + size_t(p) * size_t(sb);
        if (sb == 1) {
            for (uint32_t x = 0; x < width; ++x) out[size_t(x) * size_t(stride)] = plane[x];
        } else {
            for (uint32_t x = 0; x < width; ++x) std::memcpy(out + size_t(x) * size_t(stride), plane + 2 * x, 2);
        }
    }

    StatusCode DeliverStrips() {
        ScratchBuffer stored(size_t(l_.file_row_bytes) + 16);
        ScratchBuffer plane(l_.planes > 1 ? size_t(l_.segment_row_bytes) + 16 : 1);
        if (!stored.ok() || !plane.ok()) return STATUS_OUT_OF_MEMORY;
        uint32_t y = 0;
        for (uint32_t strip = 0; strip < l_.down; ++strip) {
            const uint32_t rows = SegmentRows(d_, l_, strip);
            for (int p = 0; p < l_.planes; ++p) {
                StatusCode status = BeginSegment(p, size_t(p) * l_.down + strip, d_.width, rows);
                if (status != STATUS_OK) return status;
            }
            for (uint32_t r = 0; r < rows; ++r, ++y) {
                if (l_.planes == 1) {
                    StatusCode status = SegmentRow(0, stored.data(), d_.width);
                    if (status != STATUS_OK) return status;
                } else {
                    for (int p = 0; p < l_.planes; ++p) {
                        StatusCode status = SegmentRow(p, plane.data(), d_.width);
                        if (status != STATUS_OK) return status;
                        Interleave(plane.data(), p, stored.data(), d_.width, 0);
                    }
                }
                const int answer = Deliver(stored.data(), int(y));
                if (answer != 1) return answer;
            }
        }
        return STATUS_OK;
    }

    // Tiles: a band of one tile row is assembled whole, then delivered.
    StatusCode DeliverTiles() {
        const size_t bandRow = size_t(l_.file_row_bytes) + 16;
        ScratchBuffer band(bandRow * std::min(l_.segment_height, d_.height));
        ScratchBuffer tileRow(size_t(l_.segment_row_bytes) + 16);
        if (!band.ok() || !tileRow.ok()) return STATUS_OUT_OF_MEMORY;
        const int64_t pixelBits = l_.stored_pixel_bits;
        const size_t perPlane = size_t(l_.across) * l_.down;
        uint32_t y = 0;
        for (uint32_t ty = 0; ty < l_.down; ++ty) {
            const uint32_t rows = std::min(l_.segment_height, d_.height - ty * l_.segment_height);
            for (uint32_t tx = 0; tx < l_.across; ++tx) {
                const uint32_t column = tx * l_.segment_width;
                const uint32_t width = std::min(l_.segment_width, d_.width - column);
                for (int p = 0; p < l_.planes; ++p) {
                    StatusCode status = BeginSegment(p, p * perPlane + size_t(ty) * l_.across + tx,
                                                     l_.segment_width, l_.segment_height);
                    if (status != STATUS_OK) return status;
                    for (uint32_t r = 0; r < rows; ++r) {
                        status = SegmentRow(p, tileRow.data(), l_.segment_width);
                        if (status != STATUS_OK) return status;
                        uint8_t *dst = band.data() + bandRow * r;
                        if (l_.planes == 1) {
                            // Tile widths are whole bytes (multiples of 16 pixels).
                            const size_t at = size_t(int64_t{column} * pixelBits / 8);
                            const size_t bytes = size_t((int64_t{width} * pixelBits + 7) / 8);
                            std::memcpy(dst + at, tileRow.data(), bytes);
                        } else {
                            Interleave(tileRow.data(), p, dst, width, column);
                        }
                    }
                }
            }
            for (uint32_t r = 0; r < rows; ++r, ++y) {
                const int answer = Deliver(band.data() + bandRow * r, int(y));
                if (answer != 1) return answer;
            }
        }
        return STATUS_OK;
    }

    BitmapDesc *desc_;
    LineCallback callback_;
    int bits_;
    void *user_data_;
    io::InputFile file_;
    io::ByteReader in_;
    Directory d_;
    Layout l_;
    std::vector<std::unique_ptr<SegmentDecoder>> decoders_;
    ScratchBuffer row_;
    Conversion conversion_{};
    ConvertFn convert_ = nullptr;
    ResizeState *resize_ = nullptr;
    bool dithering_ = false;
    bool swap_ = false;
    bool widen_ = false;
    bool differenced_ = false;
};

}  // namespace

StatusCode ReadTiffFile(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                        void *userData) {
    return TiffReader(desc, callback, bitsPerPixel, userData).Run(name);
}

}  // namespace velk::tiff
