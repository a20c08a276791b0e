// BMP files: the header check, the probe, the reader and the writer.
//
// Damage policy of the reader: a header that does not describe a readable
// image, uncompressed rows the file is too short to hold, and an image over
// the limits (or run-length data far too short for its size) are refused
// before anything is allocated; pixel data that still ends early (a file
// whose size the hooks cannot tell, run-length data that stops inside a
// row) ends the read with STATUS_READ_FAILED after the rows already
// delivered. Run-length codes never write outside the row or move outside
// the image.
#include "formats/bmp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "core/row_stretch.h"
#include "core/scratch.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/load_pipeline.h"
#include "io/save_pipeline.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk::bmp {
namespace {

using io::LoadU16LE;
using io::LoadU32LE;
using io::StoreU16LE;
using io::StoreU32LE;

bool IsFileDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Windows and OS/2 2.x headers share the 40-byte layout; shorter OS/2 2.x
// headers (16 to 39 bytes) leave the missing fields zero.
bool KnownHeaderSize(uint32_t size) {
    return (size >= 16 && size <= 64) || size == 108 || size == 124;
}

// A mask is one run of set bits (or empty, a channel the file lacks).
bool ContiguousMask(uint32_t mask) {
    // Zero has to leave early, because countr_zero gives 32 for it and a shift by 32 is undefined.
    // Otherwise 0x07E0 shifts down to 0x3F, and 0x3F & 0x40 is 0, so it passes; 0x05 has a gap,
    // and 5 & 6 leaves 4, so it fails. A full 32-bit mask passes too, since adding 1 wraps to 0.
    if (mask == 0) return true;
    const uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

}  // namespace

// Fields are gathered in a local Header, so a refusal leaves *out blank. STATUS_EMPTY_SIZE has two
// forms: from the final row check *out is already filled except for row_bytes, while from the
// earlier range check it is still blank. ProbeBmp relies on the first form to describe an image
// that cannot be loaded.
StatusCode ParseHeader(const uint8_t *bytes, size_t count, Header *out) {
    *out = Header{};
    if (count < kFileHeaderBytes + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        return STATUS_FORMAT_NOT_RECOGNISED;
    Header h;
    h.data_offset = LoadU32LE(bytes + 10);
    const uint32_t header_size = LoadU32LE(bytes + 14);
    int64_t width = 0, height = 0;
    uint32_t compression = 0, colors_used = 0;
    // The short header stores unsigned 16-bit sizes and has no compression or color count field.
    // Its images are therefore bottom-up and uncompressed, with a full color table of 3-byte
    // entries.
    if (header_size == kCoreHeaderBytes) {
        if (count < kFileHeaderBytes + kCoreHeaderBytes) return STATUS_FORMAT_NOT_RECOGNISED;
        h.os2_core = true;
        h.entry_bytes = 3;
        width = LoadU16LE(bytes + 18);
        height = LoadU16LE(bytes + 20);
        h.bits = LoadU16LE(bytes + 24);
    } else if (KnownHeaderSize(header_size)) {
        const size_t present = header_size < kInfoHeaderBytes ? header_size : kInfoHeaderBytes;
        if (count < kFileHeaderBytes + present) return STATUS_FORMAT_NOT_RECOGNISED;
        // The copy is padded with zeros, so fields a short header lacks read as zero below. A
        // 16-byte header thus gives no compression, no resolution and, through colors_used 0, a
        // full color table.
        uint8_t info[kInfoHeaderBytes] = {};
        std::memcpy(info, bytes + kFileHeaderBytes, present);
        // The cast to int32_t keeps the sign that marks a top-down image, and the 64-bit variable
        // lets the lowest value be negated without overflow.
        width = int32_t(LoadU32LE(info + 4));
        height = int32_t(LoadU32LE(info + 8));
        h.bits = LoadU16LE(info + 14);
        compression = LoadU32LE(info + 16);
        h.x_pels_per_meter = int32_t(LoadU32LE(info + 24));
        h.y_pels_per_meter = int32_t(LoadU32LE(info + 28));
        colors_used = LoadU32LE(info + 32);
    } else {
        return STATUS_FORMAT_NOT_RECOGNISED;
    }
    h.header_size = static_cast<int>(header_size);
    if (width <= 0 || height == 0) return STATUS_FORMAT_NOT_RECOGNISED;
    if (height < 0) {  // a negative height stores the top row first
        h.top_down = true;
        height = -height;
    }
    // Of the values the fields can hold, just a height of -2147483648 gets here, since its
    // negation is one more than an int can take.
    if (width > INT32_MAX || height > INT32_MAX) return STATUS_EMPTY_SIZE;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    if (!IsFileDepth(h.bits)) return STATUS_BAD_DEPTH;

    h.table_offset = kFileHeaderBytes + int64_t{header_size};
    // At 8 and 4 bits the depth selects the run-length coding, whichever nonzero compression value
    // the header carries. At 16 and 32 bits the value itself is tested, and other depths accept no
    // compression.
    if (compression != 0) {
        if (h.bits == 8) {
            h.coding = Coding::kRle8;
        } else if (h.bits == 4) {
            h.coding = Coding::kRle4;
        } else if ((h.bits == 16 || h.bits == 32) && (compression == 3 || compression == 6) &&
                   header_size >= kInfoHeaderBytes) {
            // The masks follow a 40-byte header and sit inside larger ones,
            // at the same offset either way.
            const size_t masks_at = kFileHeaderBytes + kInfoHeaderBytes;
            // Three 32-bit masks are read from the prefix, so it has to reach 12 bytes past the
            // 40-byte header. ContiguousMask then makes sure that BitFields can treat each channel
            // as one shift and one width.
            if (count < masks_at + 12) return STATUS_FORMAT_NOT_RECOGNISED;
            for (int c = 0; c < 3; ++c) {
                h.masks[c] = LoadU32LE(bytes + masks_at + 4 * c);
                if (!ContiguousMask(h.masks[c])) return STATUS_FORMAT_NOT_RECOGNISED;
            }
            h.coding = Coding::kBitFields;
            // Masks that follow the header push the color table's place back by three or four
            // 32-bit words: 14 + 40 + 12 = 66, or 70 with a fourth mask. Larger headers already
            // count the masks in their own size.
            if (header_size == kInfoHeaderBytes) h.table_offset += compression == 6 ? 16 : 12;
        } else {
            return STATUS_COMPRESSION_NOT_SUPPORTED;
        }
    }
    // Zero or an oversized count means the full table, so 0 at 4 bits gives 16 and 300 at 8 bits
    // gives 256. The cap also keeps ReadColorTable within its 256-entry buffers.
    if (h.bits <= 8) {
        const int full = 1 << h.bits;
        h.colors = (colors_used == 0 || colors_used > uint32_t(full)) ? full : int(colors_used);
    }
    // Pixel data may not begin inside the headers or the masks. The comparison is with the start
    // of the color table, not its end.
    if (h.data_offset < h.table_offset) return STATUS_FORMAT_NOT_RECOGNISED;
    // The file is a well-formed BMP from here on; an image too large to be
    // held is still described.
    *out = h;
    const int64_t row_bytes = RowBytes(h.width, h.bits);
    if (row_bytes < 0 || CheckedMul32(row_bytes, h.height) < 0) return STATUS_EMPTY_SIZE;
    out->row_bytes = static_cast<int>(row_bytes);
    return STATUS_OK;
}

// Tells from sizes alone whether the file can hold the image, so that a reader can refuse before
// allocating. A negative fileSize means the size is unknown and passes, which leaves a short file
// to be found while reading. A data offset at or past the end counts as no data.
StatusCode CheckDataSize(int64_t width, int64_t height, int bits, bool runLength,
                         int64_t dataOffset, int64_t fileSize) {
    if (fileSize < 0) return STATUS_OK;
    const int64_t data = fileSize > dataOffset ? fileSize - dataOffset : 0;
    if (!runLength) {
        const int64_t row_bytes = RowBytes(width, bits);
        if (row_bytes < 0 || height < 0) return STATUS_EMPTY_SIZE;
        // Dividing avoids a product of row size and height and gives the same answer. With
        // 300-byte rows and 10 of them, 2999 bytes give 2999 / 10 = 299, less than 300, and are
        // refused; 3000 bytes pass.
        return height > 0 && row_bytes > data / height ? STATUS_READ_FAILED : STATUS_OK;
    }
    // Run-length data has no fixed size, because codes can skip over pixels or end the image
    // early, so just an implausible ratio is refused. Up to 1048576 pixels pass whatever the data
    // size. A 4096 by 4096 image has 16777216 pixels and needs at least 16777216 / 16384 = 1024
    // bytes.
    constexpr int64_t kAlwaysPlausible = int64_t{1} << 20;  // pixels
    constexpr int64_t kPixelsPerByte = 16384;
    if (width <= 0 || height <= 0 || width <= kAlwaysPlausible / height) return STATUS_OK;
    // Both sizes are below 2^31, so the product cannot wrap.
    return width * height > data * kPixelsPerByte ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

// Returns the length of the two headers without the color table, which the caller appends right
// behind them, or a negative status. The out buffer must have room for kWrittenHeaderMax bytes,
// since that much is cleared whatever the header kind.
int WriteHeader(uint8_t *out, bool os2, int width, int height, int bits, int rowBytes,
                int colors, int xResolution, int yResolution) {
    if (width <= 0 || height <= 0 || (os2 && (width > 0xFFFF || height > 0xFFFF)))
        return STATUS_EMPTY_SIZE;
    const int info_bytes = os2 ? kCoreHeaderBytes : kInfoHeaderBytes;
    // Pixel data starts after the table, so the entry size here must match what WriteBmp appends.
    // With 256 colors the offset is 14 + 40 + 1024 = 1078 for the Windows header and 14 + 12 + 768
    // = 794 for the OS/2 one.
    const uint32_t offset = kFileHeaderBytes + info_bytes + colors * (os2 ? 3 : 4);
    const uint32_t image_bytes = uint32_t(rowBytes) * uint32_t(height);
    // Fields not stored below stay zero and carry meaning that way: compression 0 is uncompressed,
    // and a color count of 0 is the full table for the depth.
    std::memset(out, 0, kWrittenHeaderMax);
    out[0] = 'B';
    out[1] = 'M';
    StoreU32LE(out + 2, offset + image_bytes);
    StoreU32LE(out + 10, offset);
    StoreU32LE(out + 14, uint32_t(info_bytes));
    if (os2) {
        StoreU16LE(out + 18, uint32_t(width));
        StoreU16LE(out + 20, uint32_t(height));
        StoreU16LE(out + 22, 1);
        StoreU16LE(out + 24, uint32_t(bits));
    } else {
        StoreU32LE(out + 18, uint32_t(width));
        // A positive height declares the bottom row first, which is the order WriteBmp sends the
        // rows in.
        StoreU32LE(out + 22, uint32_t(height));
        StoreU16LE(out + 26, 1);
        StoreU16LE(out + 28, uint32_t(bits));
        StoreU32LE(out + 34, image_bytes);
        StoreU32LE(out + 38, uint32_t(PelsPerMeterFromDpi(xResolution > 0 ? xResolution : 0)));
        StoreU32LE(out + 42, uint32_t(PelsPerMeterFromDpi(yResolution > 0 ? yResolution : 0)));
    }
    return kFileHeaderBytes + info_bytes;
}

// Exchanges red and blue in place and is its own inverse. At 16 bits it expects five bits per
// channel: 0x83E0 keeps green and the top bit, so 0x7C00 becomes 0x001F. At 32 bits the fourth
// byte is left as it is, and rows of other depths are not changed.
void SwapRedBlue(uint8_t *row, int width, int bits) {
    switch (bits) {
        case 16:
            for (int x = 0; x < width; ++x, row += 2) {
                const uint32_t w = LoadU16LE(row);
                StoreU16LE(row, (w & 0x83E0) | ((w & 0x1F) << 10) | ((w >> 10) & 0x1F));
            }
            return;
        case 24:
        case 32: {
            const int step = bits / 8;
            for (int x = 0; x < width; ++x, row += step) {
                const uint8_t first = row[0];
                row[0] = row[2];
                row[2] = first;
            }
            return;
        }
        default: return;
    }
}

// Channels narrower than 8 bits get a table that stretches their range to 0..255 with rounding.
// For 5 bits top is 31, so 16 becomes (16 * 255 + 15) / 31 = 132 and 31 becomes 255. Masks must be
// contiguous, as ParseHeader checks, or shift and width would not describe them.
BitFields::BitFields(const uint32_t masks[3], int bits) : bits_(bits) {
    for (int c = 0; c < 3; ++c) {
        Channel &channel = channels_[c];
        channel.mask = masks[c];
        channel.shift = masks[c] ? std::countr_zero(masks[c]) : 0;
        channel.width = std::popcount(masks[c]);
        if (channel.width > 0 && channel.width < 8) {
            const uint32_t top = (1u << channel.width) - 1;
            for (uint32_t v = 0; v <= top; ++v) channel.widen[v] = uint8_t((v * 255 + top / 2) / top);
        }
    }
    // Masks that already give the delivered layout let Convert return at once. At 32 bits this
    // leaves the fourth byte as the file has it, whereas a converted pixel gets zero there.
    identity_ = bits == 16 ? masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F
                           : masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
}

uint8_t BitFields::Channel::ToByte(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    if (width == 0) return 0;
    // A wide channel keeps its top 8 bits, so 1023 in a 10-bit channel gives 1023 >> 2 = 255.
    return width >= 8 ? uint8_t(v >> (width - 8)) : widen[v];
}

// Rewrites a row in place without changing the pixel size: 16-bit pixels become five bits per
// channel with red on top, 32-bit ones become blue, green, red, zero. A 6-bit green passes through
// 8 bits, so 0x07E0 gives 255, then 255 >> 3 = 31, stored as 0x03E0.
void BitFields::Convert(uint8_t *row, int width) const {
    if (identity_) return;
    const Channel &r = channels_[0], &g = channels_[1], &b = channels_[2];
    if (bits_ == 16) {
        for (int x = 0; x < width; ++x, row += 2) {
            const uint32_t p = LoadU16LE(row);
            StoreU16LE(row, ((r.ToByte(p) >> 3) << 10) | ((g.ToByte(p) >> 3) << 5) | (b.ToByte(p) >> 3));
        }
        return;
    }
    for (int x = 0; x < width; ++x, row += 4) {
        const uint32_t p = LoadU32LE(row);
        row[0] = b.ToByte(p);
        row[1] = g.ToByte(p);
        row[2] = r.ToByte(p);
        row[3] = 0;
    }
}

}  // namespace velk::bmp

namespace velk {

StatusCode ProbeBmp(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("BM", 2)) return 0;
    bmp::Header h;
    const StatusCode status = bmp::ParseHeader(in.head, in.head_length, &h);
    // A file whose image is too large to hold is still a BMP of that size:
    // loading it says so with its own code.
    if (status != STATUS_OK && status != STATUS_EMPTY_SIZE) return status;
    if (!io::SetImage(info, FMT_BMP, h.width, h.height, h.bits)) return 0;
    info->ViewPerspective = h.top_down ? TOP_LEFT : BOTTOM_LEFT;
    info->Order = h.bits > 8 ? ORDER_BGR : ORDER_RGB;
    const bool run_length = h.coding == bmp::Coding::kRle8 || h.coding == bmp::Coding::kRle4;
    io::SetCompression(info, run_length ? VELK_COMPRESSION_RLE : VELK_COMPRESSION_NONE);
    // An offset past the known end is left out of the record, and CheckBmpLoad reads the missing
    // value as a file without pixel data. When the size is unknown the offset cannot be judged and
    // is recorded.
    if (in.file_size < 0 || h.data_offset <= in.file_size)
        info->HeaderSize = static_cast<int32_t>(h.data_offset);
    return STATUS_OK;
}

// Repeats the reader's size check from the probed record alone, without opening the file. With no
// recorded offset the data is taken to start at the file's end, so zero bytes remain and an
// uncompressed image is refused with STATUS_READ_FAILED.
StatusCode CheckBmpLoad(const ImageFileInfo &info) {
    const bool run_length = std::strcmp(info.Compression, VELK_COMPRESSION_RLE) == 0;
    // A data offset beyond the file's end is not recorded: no pixel data.
    const int64_t file_size = info.SizeDisk > 0 ? info.SizeDisk : -1;
    const int64_t data_offset = info.HeaderSize > 0 ? info.HeaderSize : file_size;
    return bmp::CheckDataSize(info.Width, info.Height, info.BitsPerPixel, run_length,
                              data_offset, file_size);
}

}  // namespace velk

namespace velk::io {
namespace {

// Bytes for the run-length decoder, pulled through the byte reader in
// chunks so that each code costs no call of its own.
class ChunkedBytes {
  public:
    explicit ChunkedBytes(ByteReader &in) : in_(in) {}
    // Returns false once the reader yields nothing more. Each refill may read beyond the codes
    // decoded so far, so the reader's own position says nothing about the decoder's, and other
    // reads from it must not be mixed in.
    bool Next(uint8_t *byte) {
        if (at_ == length_) {
            length_ = in_.read_some(chunk_, sizeof chunk_);
            at_ = 0;
            if (length_ == 0) return false;
        }
        *byte = chunk_[at_++];
        return true;
    }

  private:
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

// Meant for depths up to 8, where h.colors is between 1 and 256, so raw holds the largest table.
// File entries lie blue, green, red; a fourth byte, if present, is dropped and stored as zero. A
// table cut short by the file's end fails the load.
StatusCode ReadColorTable(ByteReader &in, const bmp::Header &h, VELK_RGBQUAD *table) {
    uint8_t raw[256 * 4];
    const size_t bytes = size_t(h.colors) * size_t(h.entry_bytes);
    if (!in.seek(h.table_offset) || !in.read_exact(raw, bytes)) return STATUS_READ_FAILED;
    for (int i = 0; i < h.colors; ++i) {
        const uint8_t *entry = raw + i * h.entry_bytes;
        table[i] = {entry[0], entry[1], entry[2], 0};
    }
    return STATUS_OK;
}

// Serves one load: Run parses, checks, prepares the descriptor and delivers the rows, and the
// destructor ends whatever resizing or dithering was started. This lets Run return from the middle
// at each failure without cleanup of its own. The descriptor is the caller's and must outlive the
// reader.
class BmpReader {
  public:
    BmpReader(BitmapDesc *desc, LineCallback callback, int bitsPerPixel, void *userData)
        : desc_(desc), callback_(callback), bits_(bitsPerPixel), user_data_(userData) {}
    ~BmpReader() {
        if (dithering_) {
            // dithering_ is set after a successful start, so a failed start is not stopped here.
            // Delivered pixels are palette indexes by then, hence the order set back from the deep
            // file's.
            VELK_StopDithering(desc_);
            desc_->Order = ORDER_RGB;
        }
        if (resize_) VELK_StopResize(resize_);
    }

    StatusCode Run(const char *name) {
        if (!KnownOriginalFormat(desc_->OriginalFormat) || !KnownDescDepth(desc_->BitsPerPixel))
            desc_->Flags &= ~0x3Fu;  // a record that never held storage
        // On entry these fields are the caller's wishes: a size to resize to, a color order, and
        // whether the fixed palette is wanted. They are saved first because the steps below
        // overwrite them with the file's values.
        const int entry_width = desc_->Width, entry_height = desc_->Height;
        const int entry_order = desc_->Order;
        const bool entry_fixed = (desc_->Flags & FIXED_PALETTE) != 0;
        StatusCode status = file_.Open(name);
        if (status != STATUS_OK) return status;
        in_ = file_.Reader();
        uint8_t prefix[bmp::kHeaderPrefixBytes];
        const size_t got = in_.read_some(prefix, sizeof prefix);
        status = bmp::ParseHeader(prefix, got, &h_);
        if (status != STATUS_OK) return status;

        // What the rows will be when delivered.
        const bool dither = bits_ <= 8 && (bits_ < h_.bits || (h_.bits <= 8 && entry_fixed));
        widen_ = !dither && bits_ == 24 && (h_.bits == 16 || h_.bits == 32);
        const int row_bits = widen_ ? 24 : h_.bits;  // before dithering
        // A 32-bit file asked for at 24 bits is widened or narrowed to 24-bit rows; asked for at 8
        // it keeps 32-bit rows until dithering makes them 8. An 8-bit file asked for at 24 is
        // still delivered at 8.
        const int out_bits = dither ? bits_ : row_bits;
        const bool resize = entry_width > 0 && entry_height > 0 &&
                            (entry_width != h_.width || entry_height != h_.height);
        const int out_width = resize ? entry_width : h_.width;
        // Rows widened or resized on the way must be as measurable as the
        // file's own rows.
        if (RowBytes(h_.width, row_bits) < 0 || RowBytes(out_width, row_bits) < 0 ||
            RowBytes(out_width, out_bits) < 0)
            return STATUS_EMPTY_SIZE;
        // Nothing is allocated for an image over the pixel limit or one
        // whose pixel data the file cannot hold. (Rows go out one block at a
        // time; whoever stores them checks the memory they take.)
        status = CheckPixelLimit(h_.width, h_.height);
        if (status == STATUS_OK)
            status = bmp::CheckDataSize(h_.width, h_.height, h_.bits,
                                        h_.coding == bmp::Coding::kRle8 ||
                                            h_.coding == bmp::Coding::kRle4,
                                        h_.data_offset, file_.source()->size());
        if (status != STATUS_OK) return status;
        if (desc_->Flags & ALLOCATED) {
            // Storage already laid out for another kind of row cannot take these.
            if (desc_->BitsPerPixel != out_bits || desc_->Width != out_width)
                return STATUS_BAD_DEPTH;
        } else {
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
        // The jump is needed because the prefix and color table reads leave the position
        // elsewhere, and a file may have a gap before its pixels.
        if (!in_.seek(h_.data_offset)) return STATUS_SEEK_FAILED;

        desc_->DisplayOffsetX = desc_->DisplayOffsetY = 0;
        desc_->ColorCount = h_.bits <= 8 ? h_.colors : 0;
        // A missing horizontal resolution leaves both descriptor values as they were, even if the
        // file has a vertical one.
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
        desc_->ViewPerspective = h_.top_down ? TOP_LEFT : BOTTOM_LEFT;
        desc_->OriginalFormat = FMT_BMP;
        const int file_order = h_.bits > 8 ? ORDER_BGR : ORDER_RGB;
        const int wanted = entry_order == ORDER_RGB || entry_order == ORDER_BGR ? entry_order : file_order;
        desc_->Order = wanted;
        // Swapping is needed when the caller asked for red first and the file's pixels are deep.
        // Indexed rows have no color order.
        swap_ = h_.bits > 8 && wanted != file_order;

        if (resize) {
            status = VELK_StartResize(h_.width, h_.height, entry_width, entry_height, &resize_);
            if (status != STATUS_OK) return status;
        }
        if (dither) {
            if (desc_->Flags & CUSTOM_PALETTE) desc_->Flags &= ~FIXED_PALETTE;
            // Dithering is started with the descriptor describing the rows it will take in:
            // already resized, still at the file's depth. The delivered depth is put in just
            // after, so these assignments cannot be reordered.
            desc_->Width = out_width;
            desc_->BitsPerPixel = h_.bits;
            status = VELK_StartDithering(desc_, nullptr, 1 << bits_);
            if (status != STATUS_OK) return status;
            // Set before the steps that can still fail, so that the destructor stops the dithering
            // on their early returns.
            dithering_ = true;
            desc_->BitsPerPixel = out_bits;  // the rows delivered, into storage or not
            const VELK_RGBQUAD *fixed = FixedPaletteForDepth(bits_);
            status = ReplacePalette(&desc_->FixedPaletteHandle,
                                    CreatePaletteFromQuads(fixed, 1 << bits_));
            if (status != STATUS_OK) return status;
            desc_->Flags |= FIXED_PALETTE;
            desc_->ColorCount = 1 << bits_;
            SetIdentityIndexTable(desc_);
        }
        // Without storage the descriptor is made to describe the rows the callback receives
        // instead of the file's. Size is capped at INT32_MAX because a resized image can exceed
        // what the field holds.
        if (!(desc_->Flags & ALLOCATED)) {
            desc_->Width = out_width;
            desc_->Height = resize ? entry_height : h_.height;
            desc_->BitsPerPixel = out_bits;
            desc_->BytesPerLine = static_cast<int32_t>(RowBytes(out_width, out_bits));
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
        // Block delivery needs rows that go out with the size they have in the file. Bit fields
        // and color order may still change there, since both are handled in place.
        const bool plain_rows = !resize && !dither && !widen_ && h_.coding != bmp::Coding::kRle8 &&
                                h_.coding != bmp::Coding::kRle4;
        return plain_rows ? DeliverBlocks() : DeliverRows(row_bits, out_width);
    }

  private:
    // Puts bit-field and color-order rows into the delivered form.
    void Normalise(uint8_t *row) const {
        // Conversion comes first because SwapRedBlue expects the standard layout it produces. Both
        // use the file's width and depth, so this has to run before widening or resizing.
        if (fields_) fields_->Convert(row, h_.width);
        if (swap_) bmp::SwapRedBlue(row, h_.width, h_.bits);
    }

    // Uncompressed rows read and delivered several at a time.
    StatusCode DeliverBlocks() {
        const size_t row_bytes = size_t(h_.row_bytes);
        // Rows of 300 bytes go 262144 / 300 = 873 to a block. A row longer than a block still gets
        // a block of its own, and a small image allocates just its own height.
        const int per_block = static_cast<int>(std::max<size_t>(1, kBlockBytes / row_bytes));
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
                // An answer of 1 continues; another value stops the load and becomes its result.
                if (answer != 1) return answer;
            }
            if (whole < n) return STATUS_READ_FAILED;
            done += n;
        }
        return STATUS_OK;
    }

    // Row by row: run-length decoding, widening, resizing, dithering.
    StatusCode DeliverRows(int rowBits, int outWidth) {
        // Decoding, widening, resizing and dithering share this one buffer, so it must fit the
        // widest stage at 4 bytes a pixel. Going from 100 to 300 pixels takes (300 + 4) * 4 = 1216
        // bytes, though a 32-bit file row has 400.
        const size_t widest = size_t(std::max(h_.width, outWidth)) + 4;
        ScratchBuffer row(std::max(size_t(h_.row_bytes), widest * 4));
        if (!row.ok()) return STATUS_OUT_OF_MEMORY;
        // Building this for uncompressed files does no harm to the position, since ChunkedBytes
        // reads nothing until Next is called.
        ChunkedBytes bytes(in_);
        bmp::RleDecoder<ChunkedBytes> rle(bytes, h_.bits, h_.width);
        const bool coded = h_.coding == bmp::Coding::kRle8 || h_.coding == bmp::Coding::kRle4;
        for (int j = 0; j < h_.height; ++j) {
            uint8_t *pixels = row.data();
            if (coded) {
                StatusCode status = rle.DecodeRow(pixels, size_t(h_.row_bytes));
                if (status != STATUS_OK) return status;
            } else {
                if (!in_.read_exact(pixels, size_t(h_.row_bytes))) return STATUS_READ_FAILED;
                Normalise(pixels);
            }
            if (widen_) ConvertPixelWidth(pixels, h_.width, h_.bits / 8, 3);
            // Resizing reports how many output rows this file row yields: several when enlarging,
            // zero when the row is dropped. It is called for each row in turn, dropped or not, and
            // dithering follows it once, so repeated rows are identical.
            int copies = 1;
            if (resize_) {
                int width = 0;
                VELK_Resize(pixels, j, rowBits, &width, &copies, resize_);
            }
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
    // in_ is obtained from this file, so the file has to stay open for as long as rows are read.
    InputFile file_;
    ByteReader in_;
    bmp::Header h_;
    std::optional<bmp::BitFields> fields_;
    ResizeState *resize_ = nullptr;
    bool dithering_ = false;
    bool swap_ = false;
    bool widen_ = false;
};


// Rows are gathered into writes of about this many bytes.
constexpr size_t kWriteBlockBytes = 256 * 1024;

}  // namespace
}  // namespace velk::io

namespace velk {

// The depth alone decides. 16- and 32-bit files can be read but are not written.
StatusCode CheckBmpSave(int, int bitsPerPixel, int, int) {
    const bool written = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                         bitsPerPixel == 24;
    return written ? STATUS_OK : STATUS_BAD_DEPTH;
}

// Opens the row source, builds the headers and color table in memory, then writes them followed by
// the rows, bottom row first. Rows are fetched through SaveRowSource already in the depth to be
// written, with blue first as the file needs.
StatusCode WriteBmp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode status = CheckBmpSave(format, bitsPerPixel, quality, saveFlags);
    if (status != STATUS_OK) return status;
    const bool os2 = format == FMT_OS2_BMP;
    io::SaveRowSource rows;
    status = rows.Open(source, bitsPerPixel, saveFlags | io::SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const int colors = bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;

    uint8_t header[bmp::kWrittenHeaderMax + 256 * 4];
    const int header_bytes = bmp::WriteHeader(header, os2, out.Width, out.Height, bitsPerPixel,
                                              out.BytesPerLine, colors, out.XResolution,
                                              out.YResolution);
    if (header_bytes < 0) return header_bytes;
    uint8_t *entry = header + header_bytes;
    // Entries are written blue, green, red, with a zero fourth byte except in the OS/2 form. Their
    // number and size must agree with the pixel offset WriteHeader has stored.
    for (int i = 0; i < colors; ++i) {
        const VELK_RGBQUAD &c = out.Palette[i];
        *entry++ = c.rgbBlue;
        *entry++ = c.rgbGreen;
        *entry++ = c.rgbRed;
        if (!os2) *entry++ = 0;
    }
    const size_t row_bytes = size_t(out.BytesPerLine);
    const int per_block = static_cast<int>(std::max<size_t>(1, io::kWriteBlockBytes / row_bytes));
    ScratchBuffer block(row_bytes * size_t(std::min(per_block, out.Height)));
    if (!block.ok()) return STATUS_OUT_OF_MEMORY;

    // Opened after the source, header and buffer have succeeded, so those failures come before the
    // output file is touched.
    io::HookFile file(name, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    if (!io::WriteAll(file.handle(), header, size_t(entry - header))) return STATUS_WRITE_FAILED;
    // The file holds the bottom row first.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int done = 0; done < out.Height;) {
        const int n = std::min(per_block, out.Height - done);
        // Rows stored bottom first in memory go out as they lie.
        const int rest = out.Height - done;
        // The request covers the whole remainder, so one successful answer finishes the image in a
        // single write. A null answer falls back to fetching one block, after which it is tried
        // again.
        if (const uint8_t *stored = bottom_first ? rows.StoredRows(done, rest) : nullptr) {
            if (!io::WriteAll(file.handle(), stored, row_bytes * size_t(rest))) return STATUS_WRITE_FAILED;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // For a source stored top row first with 10 rows, the first fetch is row 10 - 1 - 0 =
            // 9 and the last is row 0.
            const int row = bottom_first ? done + i : out.Height - 1 - (done + i);
            const int answer = rows.Fetch(row, block.data() + row_bytes * size_t(i));
            if (answer != 1) return answer;
        }
        if (!io::WriteAll(file.handle(), block.data(), row_bytes * size_t(n)))
            return STATUS_WRITE_FAILED;
        done += n;
    }
    return STATUS_OK;
}

}  // namespace velk

extern "C" {

VELK_API StatusCode VELK_LoadBMPFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    constexpr FormatReader kRead = [](const char *n, BitmapDesc *d, LineCallback c, int bits, void *user) {
        // The reader is a temporary, so its destructor has ended resizing and dithering before the
        // status reaches the caller.
        return velk::io::BmpReader(d, c, bits, user).Run(n);
    };
    return velk::io::LoadRowByRow(kRead, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadBMPBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        // Asking for blue first matches the file's own order, so deep rows are stored without a
        // swap.
        desc->Order = ORDER_BGR;
        return velk::io::LoadWholeImage(VELK_LoadBMPFile, name, desc);
    });
}

VELK_API StatusCode VELK_SaveBMPBitmap(const char *name, BitmapDesc *desc,
                                                  int bitsPerPixel, int headerKind) {
    return velk::Guarded([&]() -> StatusCode {
        // Kinds 1 and 2 are shorthands for the Windows and OS/2 forms; another value is passed on
        // as a format code.
        const int format = headerKind == 1 ? FMT_BMP : headerKind == 2 ? FMT_OS2_BMP : headerKind;
        const int flags = bitsPerPixel < 2 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, format, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}

}  // extern "C"
