// BMP headers, bit-field pixels and red-blue exchange.
#include "formats/bmp_layout.h"

#include <bit>

#include "core/checked.h"
#include "io/byte_reader.h"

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
    if (mask == 0) return true;
    // Shifting the run down to bit 0 leaves a number one below a power of two, so adding 1 shares
    // no bit with it. 0x7E0 becomes 0x3F, and 0x3F & 0x40 is 0; a split mask such as 5 gives 5 & 6
    // = 4 and is refused. The zero mask has to return earlier, since its shift count would be 32.
    const uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

}  // namespace

StatusCode ParseHeader(const uint8_t *bytes, size_t count, Header *out) {
    *out = Header{};
    // The extra 4 bytes cover the header size field loaded from offset 14, and the count is tested
    // first so that the signature bytes are there to compare.
    if (count < kFileHeaderBytes + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        return STATUS_FORMAT_NOT_RECOGNISED;
    // The fields are gathered in a local and copied out after the last check, so a refused header
    // leaves *out in its default state.
    Header h;
    h.data_offset = LoadU32LE(bytes + 10);
    const uint32_t header_size = LoadU32LE(bytes + 14);
    // 64 bits let the height be negated without overflow: -2147483648 becomes 2147483648, which
    // the INT32_MAX test below then refuses.
    int64_t width = 0, height = 0;
    uint32_t compression = 0, colors_used = 0;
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
        // A 16-byte header ends just after the depth, so compression and colors_used come out of
        // the zero fill: uncompressed, with a full color table.
        uint8_t info[kInfoHeaderBytes] = {};
        std::memcpy(info, bytes + kFileHeaderBytes, present);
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
    if (width > INT32_MAX || height > INT32_MAX) return STATUS_EMPTY_SIZE;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    if (!IsFileDepth(h.bits)) return STATUS_BAD_DEPTH;

    h.table_offset = kFileHeaderBytes + int64_t{header_size};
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
            // Twelve bytes are the three masks of four bytes each.
            if (count < masks_at + 12) return STATUS_FORMAT_NOT_RECOGNISED;
            for (int c = 0; c < 3; ++c) {
                h.masks[c] = LoadU32LE(bytes + masks_at + 4 * c);
                if (!ContiguousMask(h.masks[c])) return STATUS_FORMAT_NOT_RECOGNISED;
            }
            h.coding = Coding::kBitFields;
            // After a 40-byte header the masks push the color table back, from 54 to 66, or to 70
            // when compression 6 brings a fourth mask. Larger headers already count the masks in
            // their own size.
            if (header_size == kInfoHeaderBytes) h.table_offset += compression == 6 ? 16 : 12;
        } else {
            return STATUS_COMPRESSION_NOT_SUPPORTED;
        }
    }
    if (h.bits <= 8) {
        const int full = 1 << h.bits;
        // At 4 bits a count of 0 or 300 becomes 16, while 10 stays 10. The cap keeps the count at
        // 256 or less, which the fixed table buffers of the reader depend on.
        h.colors = (colors_used == 0 || colors_used > uint32_t(full)) ? full : int(colors_used);
    }
    // The pixels may not begin inside the headers or the masks.
    if (h.data_offset < h.table_offset) return STATUS_FORMAT_NOT_RECOGNISED;
    const int64_t row_bytes = RowBytes(h.width, h.bits);
    // A negative result marks a row or image too large to measure. The reader sizes its buffers
    // from row_bytes, so this has to hold before the header is handed out.
    if (row_bytes < 0 || CheckedMul32(row_bytes, h.height) < 0) return STATUS_EMPTY_SIZE;
    h.row_bytes = static_cast<int>(row_bytes);
    *out = h;
    return STATUS_OK;
}

// Fills in the headers only and returns their length, which is where the caller puts the color
// table. WriteBmp tells a length from a status by its sign.
int WriteHeader(uint8_t *out, bool os2, int width, int height, int bits, int rowBytes,
                int colors, int xResolution, int yResolution) {
    // The OS/2 header stores width and height in 16 bits each.
    if (width <= 0 || height <= 0 || (os2 && (width > 0xFFFF || height > 0xFFFF)))
        return STATUS_EMPTY_SIZE;
    const int info_bytes = os2 ? kCoreHeaderBytes : kInfoHeaderBytes;
    // The pixels start after the color table, whose entries take 3 bytes in OS/2 files and 4 in
    // Windows ones: 14 + 40 + 256 * 4 = 1078 for 8 bits under a Windows header.
    const uint32_t offset = kFileHeaderBytes + info_bytes + colors * (os2 ? 3 : 4);
    const uint32_t image_bytes = uint32_t(rowBytes) * uint32_t(height);
    // Fields not stored below stay zero, among them compression and the color count, which
    // ParseHeader reads as uncompressed with a full table.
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
        // A positive height declares the bottom row first, the order in which WriteBmp sends the
        // rows.
        StoreU32LE(out + 22, uint32_t(height));
        StoreU16LE(out + 26, 1);
        StoreU16LE(out + 28, uint32_t(bits));
        StoreU32LE(out + 34, image_bytes);
        StoreU32LE(out + 38, uint32_t(PelsPerMeterFromDpi(xResolution > 0 ? xResolution : 0)));
        StoreU32LE(out + 42, uint32_t(PelsPerMeterFromDpi(yResolution > 0 ? yResolution : 0)));
    }
    return kFileHeaderBytes + info_bytes;
}

// Works in place. Rows of 8 bits or fewer hold palette indices and are left alone.
void SwapRedBlue(uint8_t *row, int width, int bits) {
    switch (bits) {
        case 16:
            for (int x = 0; x < width; ++x, row += 2) {
                const uint32_t w = LoadU16LE(row);
                // 0x83E0 keeps green and the top bit while the two outer 5-bit fields trade
                // places, so 0x7C00 becomes 0x001F.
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

BitFields::BitFields(const uint32_t masks[3], int bits) : bits_(bits) {
    for (int c = 0; c < 3; ++c) {
        Channel &channel = channels_[c];
        channel.mask = masks[c];
        // ToByte shifts before it looks at the width, so an empty mask needs a shift of 0 rather
        // than the 32 that countr_zero gives.
        channel.shift = masks[c] ? std::countr_zero(masks[c]) : 0;
        channel.width = std::popcount(masks[c]);
        if (channel.width > 0 && channel.width < 8) {
            const uint32_t top = (1u << channel.width) - 1;
            // Scales with rounding so that the largest value reaches 255. For 5 bits, 16 gives
            // (4080 + 15) / 31 = 132 and 31 gives 255.
            for (uint32_t v = 0; v <= top; ++v) channel.widen[v] = uint8_t((v * 255 + top / 2) / top);
        }
    }
    // These masks already describe the layout that Convert produces, so such rows can pass through
    // unchanged.
    identity_ = bits == 16 ? masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F
                           : masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
}

uint8_t BitFields::Channel::ToByte(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    if (width == 0) return 0;
    // Wide channels keep their top 8 bits, so 0x3FF in 10 bits gives 0xFF. Narrower ones index the
    // table, where v is at most 127.
    return width >= 8 ? uint8_t(v >> (width - 8)) : widen[v];
}

void BitFields::Convert(uint8_t *row, int width) const {
    if (identity_) return;
    const Channel &r = channels_[0], &g = channels_[1], &b = channels_[2];
    if (bits_ == 16) {
        for (int x = 0; x < width; ++x, row += 2) {
            const uint32_t p = LoadU16LE(row);
            // Each channel passes through 8 bits and is cut to 5. A 6-bit green of 32 widens to
            // 130, and 130 >> 3 is 16. The whole pixel was loaded first, so storing over it is
            // harmless.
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
