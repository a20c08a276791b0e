// The BMP reader: headers, color table, and the rows in file order.
//
// Damage policy: a header that does not describe a readable image is
// refused before anything is allocated; pixel data that ends early (a short
// row or run-length data that stops inside a row) ends the read with -7
// after the rows already delivered. Run-length codes never write outside
// the row or move outside the image.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/row_stretch.h"
#include "core/scratch.h"
#include "formats/bmp_layout.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "velk_platform.h"

namespace velk::io {
namespace {

// Bytes for the run-length decoder, pulled through the byte reader in
// chunks so that each code costs no call of its own.
class ChunkedBytes {
  public:
    explicit ChunkedBytes(ByteReader &in) : in_(in) {}
    bool Next(uint8_t *byte) {
        if (at_ == length_) {
            // A short read is fine and just makes a smaller chunk; only a read of zero bytes
            // counts as the end.
            length_ = in_.read_some(chunk_, sizeof chunk_);
            at_ = 0;
            if (length_ == 0) return false;
        }
        *byte = chunk_[at_++];
        return true;
    }

  private:
    // Held by reference, so the reader must outlive this object. Its position runs ahead of the
    // bytes handed out by up to one chunk, so nobody else should read from it while decoding goes
    // on.
    ByteReader &in_;
    uint8_t chunk_[4096];
    size_t at_ = 0, length_ = 0;
};

// Uncompressed rows are delivered in blocks of about this many bytes.
constexpr size_t kBlockBytes = 256 * 1024;

bool KnownOriginalFormat(int format) {
    return (format >= 0 && format <= 6) || format == 10 || format == 11 || format == 14;
}
bool KnownDescDepth(int bits) { return bits == 2 || IsValidDepth(bits); }

StatusCode ReadColorTable(ByteReader &in, const bmp::Header &h, VELK_RGBQUAD *table) {
    // Large enough because ParseHeader limits the color count to 256.
    uint8_t raw[256 * 4];
    const size_t bytes = size_t(h.colors) * size_t(h.entry_bytes);
    if (!in.seek(h.table_offset) || !in.read_exact(raw, bytes)) return STATUS_READ_FAILED;
    for (int i = 0; i < h.colors; ++i) {
        const uint8_t *entry = raw + i * h.entry_bytes;
        // Entries are stored blue, green, red in both header kinds. Stepping by entry_bytes skips
        // the fourth byte of Windows entries, and the reserved field is set to 0 instead.
        table[i] = {entry[0], entry[1], entry[2], 0};
    }
    return STATUS_OK;
}

bool AllGray(const VELK_RGBQUAD *table, int count) {
    for (int i = 0; i < count; ++i)
        if (table[i].rgbRed != table[i].rgbGreen || table[i].rgbGreen != table[i].rgbBlue)
            return false;
    return count > 0;
}

StatusCode ReplacePalette(VELK_HPALETTE *slot, VELK_HPALETTE made) {
    // Tested before the old palette is deleted, so a failed creation leaves the slot with the
    // palette it had. On success the slot takes over the new handle.
    if (!made) return STATUS_OUT_OF_MEMORY;
    velk_palette_delete(*slot);
    *slot = made;
    return STATUS_OK;
}

class BmpReader {
  public:
    BmpReader(BitmapDesc *desc, LineCallback callback, int bitsPerPixel, void *userData)
        : desc_(desc), callback_(callback), bits_(bitsPerPixel), user_data_(userData) {}
    // Runs on every way out of a load, including an early stop by the callback, and releases only
    // what Run managed to start. The order goes back to RGB once dithering has ended.
    ~BmpReader() {
        if (dithering_) {
            VELK_StopDithering(desc_);
            desc_->Order = ORDER_RGB;
        }
        if (resize_) VELK_StopResize(resize_);
    }

    StatusCode Run(const char *name) {
        if (!KnownOriginalFormat(desc_->OriginalFormat) || !KnownDescDepth(desc_->BitsPerPixel))
            desc_->Flags &= ~0x3Fu;  // a record that never held storage
        // The size, order and palette flag on entry are the caller's requests. They are saved now
        // because later steps overwrite the same fields with what the file holds.
        const int entry_width = desc_->Width, entry_height = desc_->Height;
        const int entry_order = desc_->Order;
        const bool entry_fixed = (desc_->Flags & FIXED_PALETTE) != 0;
        if (!name) return STATUS_NO_FILE_NAME;
        StatusCode status = file_.Open(name);
        if (status != STATUS_OK) return status;
        in_ = file_.Reader();
        uint8_t prefix[bmp::kHeaderPrefixBytes];
        // A file shorter than the prefix is not an error here; ParseHeader gets the real count and
        // decides whether the header is complete.
        const size_t got = in_.read_some(prefix, sizeof prefix);
        status = bmp::ParseHeader(prefix, got, &h_);
        if (status != STATUS_OK) return status;

        // What the rows will be when delivered.
        const bool dither = bits_ <= 8 && (bits_ < h_.bits || (h_.bits <= 8 && entry_fixed));
        widen_ = !dither && bits_ == 24 && (h_.bits == 16 || h_.bits == 32);
        const int row_bits = widen_ ? 24 : h_.bits;  // before dithering
        const int out_bits = dither ? bits_ : row_bits;
        // A size on entry is a request to scale, and it counts only if both sides are positive and
        // at least one differs from the file's.
        const bool resize = entry_width > 0 && entry_height > 0 &&
                            (entry_width != h_.width || entry_height != h_.height);
        const int out_width = resize ? entry_width : h_.width;
        // Rows widened or resized on the way must be as measurable as the
        // file's own rows.
        if (RowBytes(h_.width, row_bits) < 0 || RowBytes(out_width, row_bits) < 0 ||
            RowBytes(out_width, out_bits) < 0)
            return STATUS_EMPTY_SIZE;
        if (desc_->Flags & ALLOCATED) {
            // Storage already laid out for another kind of row cannot take these.
            if (desc_->BitsPerPixel != out_bits || desc_->Width != out_width)
                return STATUS_BAD_DEPTH;
        } else {
            // Initialised with the file's own size and depth; the values of the delivered rows
            // replace them further down, once resizing and dithering are settled.
            status = VELK_InitBitmap(desc_, h_.width, h_.height, h_.bits);
            if (status != STATUS_OK) return status;
        }

        VELK_RGBQUAD table[256] = {};
        if (h_.bits > 8) {
            desc_->Flags &= ~GRAY_PALETTE;
        } else {
            desc_->Flags |= CUSTOM_PALETTE;
            status = ReadColorTable(in_, h_, table);
            if (status != STATUS_OK) return status;
        }
        // Reading the color table moved the position, and a gap may lie before the pixels. Both
        // delivery methods read on from wherever the reader stands.
        if (!in_.seek(h_.data_offset)) return STATUS_SEEK_FAILED;

        desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
        desc_->ColorCount = h_.bits <= 8 ? h_.colors : 0;
        // The vertical resolution is looked at only when the horizontal one is present; otherwise
        // the descriptor keeps the values it had.
        if (h_.x_pels_per_meter > 0) {
            desc_->XResolution = bmp::DpiFromPelsPerMeter(h_.x_pels_per_meter);
            if (h_.y_pels_per_meter > 0)
                desc_->YResolution = bmp::DpiFromPelsPerMeter(h_.y_pels_per_meter);
        }
        if (h_.bits <= 8) {
            if (AllGray(table, h_.colors))
                desc_->Flags |= GRAY_PALETTE;
            else
                desc_->Flags &= ~GRAY_PALETTE;
            status = ReplacePalette(&desc_->PaletteHandle, CreatePaletteFromQuads(table, h_.colors));
            if (status != STATUS_OK) return status;
            SetIdentityIndexTable(desc_);
        }
        // Rows are delivered in file order and never flipped, so this field is how the callback
        // learns which end comes first.
        desc_->ViewPerspective = h_.top_down ? TOP_LEFT : BOTTOM_LEFT;
        desc_->OriginalFormat = FMT_BMP;
        const int file_order = h_.bits > 8 ? ORDER_BGR : ORDER_RGB;
        // The caller's order is honoured if it is one of the two known ones; anything else falls
        // back to the file's. True-color pixels are stored blue first, hence BGR.
        const int wanted = entry_order == ORDER_RGB || entry_order == ORDER_BGR ? entry_order : file_order;
        desc_->Order = wanted;
        swap_ = h_.bits > 8 && wanted != file_order;

        if (resize) {
            status = VELK_StartResize(h_.width, h_.height, entry_width, entry_height, &resize_);
            if (status != STATUS_OK) return status;
        }
        if (dither) {
            if (desc_->Flags & CUSTOM_PALETTE) desc_->Flags &= ~FIXED_PALETTE;
            // While dithering is being set up, the descriptor describes the rows that go in: final
            // width, but the file's depth. The delivered depth is put in afterwards.
            desc_->Width = out_width;
            desc_->BitsPerPixel = h_.bits;
            status = VELK_StartDithering(desc_, nullptr, 1 << bits_);
            if (status != STATUS_OK) return status;
            // Set as soon as the start succeeds, so that the destructor also stops dithering when
            // creating the palette below fails.
            dithering_ = true;
            desc_->BitsPerPixel = out_bits;  // the rows delivered, into storage or not
            const VELK_RGBQUAD *fixed = FixedPaletteForDepth(bits_);
            status = ReplacePalette(&desc_->FixedPaletteHandle,
                                    CreatePaletteFromQuads(fixed, 1 << bits_));
            if (status != STATUS_OK) return status;
            desc_->Flags |= FIXED_PALETTE;
            // Replaces the file's color count set earlier, because the delivered indices now refer
            // to the fixed palette.
            desc_->ColorCount = 1 << bits_;
            SetIdentityIndexTable(desc_);
        }
        // Storage that the caller had already allocated keeps its own geometry; only an
        // unallocated descriptor gets one computed here.
        if (!(desc_->Flags & ALLOCATED)) {
            desc_->Width = out_width;
            desc_->Height = resize ? entry_height : h_.height;
            desc_->BitsPerPixel = out_bits;
            desc_->BytesPerLine = static_cast<int32_t>(RowBytes(out_width, out_bits));
            // The product is formed in 64 bits and held at INT32_MAX, so a huge image gives a
            // capped size rather than a negative one.
            desc_->Size = static_cast<int32_t>(
                std::min<int64_t>(int64_t{desc_->BytesPerLine} * desc_->Height, INT32_MAX));
        }
        VELK_BITMAPINFOHEADER &info = desc_->BitmapInfo;
        info = {};
        info.biSize = 40;
        info.biWidth = desc_->Width;
        info.biHeight = desc_->Height;
        info.biPlanes = 1;
        info.biBitCount = static_cast<uint16_t>(bits_);
        info.biXPelsPerMeter = h_.x_pels_per_meter;
        info.biYPelsPerMeter = h_.y_pels_per_meter;

        if (h_.coding == bmp::Coding::kBitFields) fields_.emplace(h_.masks, h_.bits);
        // Blocks suit only rows that leave as they were read, apart from changes in place. Run
        // lengths have no fixed size in the file, and resizing may drop or repeat rows.
        const bool plain_rows = !resize && !dither && !widen_ && h_.coding != bmp::Coding::kRle8 &&
                                h_.coding != bmp::Coding::kRle4;
        return plain_rows ? DeliverBlocks() : DeliverRows(row_bits, out_width);
    }

  private:
    // Puts bit-field and color-order rows into the delivered form.
    void Normalise(uint8_t *row) const {
        // Convert must come first, since it puts the channels where SwapRedBlue expects them. Both
        // work at the file's depth, so DeliverRows widens only afterwards.
        if (fields_) fields_->Convert(row, h_.width);
        if (swap_) bmp::SwapRedBlue(row, h_.width, h_.bits);
    }

    // Uncompressed rows read and delivered several at a time.
    StatusCode DeliverBlocks() {
        const size_t row_bytes = size_t(h_.row_bytes);
        // A row of 5760 bytes gives 262144 / 5760 = 45 rows to a block. A row longer than the
        // block size still gets one.
        const int per_block = static_cast<int>(std::max<size_t>(1, kBlockBytes / row_bytes));
        // Images with fewer rows than a block get a buffer of just their own height.
        ScratchBuffer block(row_bytes * size_t(std::min(per_block, h_.height)));
        if (!block.ok()) return STATUS_OUT_OF_MEMORY;
        for (int done = 0; done < h_.height;) {
            const int n = std::min(per_block, h_.height - done);
            const size_t got = in_.read_some(block.data(), row_bytes * size_t(n));
            // The whole rows that arrived are delivered before a cut is reported.
            const int whole = static_cast<int>(got / row_bytes);
            for (int i = 0; i < whole; ++i) Normalise(block.data() + row_bytes * size_t(i));
            if (whole > 0) {
                const int answer = callback_(desc_, block.data(), whole, user_data_);
                // Only 1 means go on. Any other answer stops the load and is returned unchanged as
                // its status.
                if (answer != 1) return answer;
            }
            if (whole < n) return STATUS_READ_FAILED;
            done += n;
        }
        return STATUS_OK;
    }

    // Row by row: run-length decoding, widening, resizing, dithering.
    StatusCode DeliverRows(int rowBits, int outWidth) {
        // One buffer serves decoding, widening, resizing and dithering in turn, so it has to hold
        // the wider of the two widths at 4 bytes a pixel. Going from 100 to 300 pixels takes (300
        // + 4) * 4 = 1216 bytes, unless the file's row is longer.
        const size_t widest = size_t(std::max(h_.width, outWidth)) + 4;
        ScratchBuffer row(std::max(size_t(h_.row_bytes), widest * 4));
        if (!row.ok()) return STATUS_OUT_OF_MEMORY;
        ChunkedBytes bytes(in_);
        // The decoder and its chunk of read-ahead bytes live outside the loop, because bytes
        // already pulled from the file may belong to later rows.
        bmp::RleDecoder<ChunkedBytes> rle(bytes, h_.bits, h_.width);
        const bool coded = h_.coding == bmp::Coding::kRle8 || h_.coding == bmp::Coding::kRle4;
        for (int j = 0; j < h_.height; ++j) {
            uint8_t *pixels = row.data();
            if (coded) {
                // Run-length rows are 4-bit or 8-bit indices, so they need no Normalise.
                StatusCode status = rle.DecodeRow(pixels, size_t(h_.row_bytes));
                if (status != STATUS_OK) return status;
            } else {
                if (!in_.read_exact(pixels, size_t(h_.row_bytes))) return STATUS_READ_FAILED;
                Normalise(pixels);
            }
            if (widen_) ConvertPixelWidth(pixels, h_.width, h_.bits / 8, 3);
            int copies = 1;
            if (resize_) {
                int width = 0;
                // Called for each source row in order. It reports how often the result is to be
                // delivered: 0 drops the row, 2 sends it twice.
                VELK_Resize(pixels, j, rowBits, &width, &copies, resize_);
            }
            // Dithered once, after resizing, so repeated copies are identical and dropped rows are
            // never dithered.
            if (copies > 0 && dithering_) VELK_DitherLine(desc_, pixels, pixels);
            for (int k = 0; k < copies; ++k) {
                const int answer = callback_(desc_, pixels, 1, user_data_);
                if (answer != 1) return answer;
            }
        }
        return STATUS_OK;
    }

    BitmapDesc *desc_;
    LineCallback callback_;
    int bits_;
    void *user_data_;
    InputFile file_;
    ByteReader in_;
    bmp::Header h_;
    std::optional<bmp::BitFields> fields_;
    // Stays null unless Run starts a resize; the destructor and DeliverRows both go by that.
    ResizeState *resize_ = nullptr;
    bool dithering_ = false;
    bool swap_ = false;
    bool widen_ = false;
};

}  // namespace
}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_LoadBMPFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::Guarded([&]() -> StatusCode {
        if (!velk::IsValidDepth(bitsPerPixel)) return STATUS_BAD_DEPTH;
        if (!desc || !callback) return STATUS_BAD_PARAMETER;
        // The temporary reader is destroyed before the status gets back to the caller, so
        // dithering and resizing have ended by then.
        return velk::io::BmpReader(desc, callback, bitsPerPixel, userData).Run(name);
    });
}

VELK_API StatusCode VELK_LoadBMPBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        // Asks for the order in which true-color pixels lie in the file, so the reader has no red
        // and blue to exchange.
        desc->Order = ORDER_BGR;
        return velk::io::LoadWholeImage(VELK_LoadBMPFile, name, desc);
    });
}

}  // extern "C"
