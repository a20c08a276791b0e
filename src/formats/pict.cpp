// Macintosh PICT files: the picture up to its pixel data, and the probe.
#include "formats/pict.h"

#include <algorithm>

namespace velk {
namespace pict {
namespace {

constexpr uint16_t kVersionOp = 0x0011, kVersion2 = 0x02FF, kHeaderOp = 0x0C00;
constexpr uint16_t kDefHilite = 0x001E, kClip = 0x0001, kDirectBitsRect = 0x009A;
constexpr int kHeaderOpBytes = 24;
constexpr int kPixMapBytes = 36;  // the pixel map after row bytes and bounds

bool IsBitmapOperation(uint16_t op) {
    return op == 0x0090 || op == 0x0091 || op == 0x0098 || op == 0x0099 || op == kDirectBitsRect;
}

}  // namespace

StatusCode ReadPicture(io::ByteReader file, Picture *out) {
    Picture &p = *out;
    p = Picture{};
    uint8_t h[12];  // picture size, frame (top, left, bottom, right), version
    if (!file.seek(kPreamble) || !file.read_exact(h, sizeof h)) return STATUS_READ_FAILED;
    const int top = static_cast<int16_t>(io::LoadU16BE(h + 2));
    const int left = static_cast<int16_t>(io::LoadU16BE(h + 4));
    const int bottom = static_cast<int16_t>(io::LoadU16BE(h + 6));
    const int right = static_cast<int16_t>(io::LoadU16BE(h + 8));
    // Version 1 pictures use one-byte opcodes; version 2 ones two-byte
    // opcodes after the version and header operations.
    p.version1 = h[10] == 0x11 && h[11] == 0x01;
    if (!p.version1) {
        if (io::LoadU16BE(h + 10) != kVersionOp || file.u16be() != kVersion2 ||
            file.u16be() != kHeaderOp || !file.skip(kHeaderOpBytes))
            return STATUS_READ_FAILED;
    }
    auto opcode = [&] { return p.version1 ? uint16_t(file.u8()) : file.u16be(); };
    uint16_t op = opcode();
    if (op == kDefHilite) op = opcode();
    if (op != kClip || file.u16be() != 10 || !file.skip(8)) return STATUS_READ_FAILED;
    op = opcode();
    if (!file.ok() || !IsBitmapOperation(op) || (p.version1 && op == kDirectBitsRect))
        return STATUS_READ_FAILED;
    if (right <= left || bottom <= top) return STATUS_READ_FAILED;
    p.width = right - left;
    p.height = bottom - top;
    p.opcode = op;
    if (op == kDirectBitsRect) file.skip(4);  // base address
    const uint16_t row_bytes = file.u16be();
    // The top bit marks a pixel map; a plain bitmap is 1 bit deep.
    p.pixmap = !p.version1 && (row_bytes & 0x8000);
    p.row_bytes = row_bytes & 0x3FFF;
    uint8_t bounds[8];
    if (!file.read_exact(bounds, sizeof bounds)) return STATUS_READ_FAILED;
    p.bounds_width = static_cast<int16_t>(io::LoadU16BE(bounds + 6)) - static_cast<int16_t>(io::LoadU16BE(bounds + 2));
    p.bounds_height = static_cast<int16_t>(io::LoadU16BE(bounds + 4)) - static_cast<int16_t>(io::LoadU16BE(bounds));
    if (p.pixmap) {
        uint8_t map[kPixMapBytes];
        if (!file.read_exact(map, sizeof map)) return STATUS_READ_FAILED;
        p.pack_type = io::LoadU16BE(map + 2);
        p.pixel_size = io::LoadU16BE(map + 18);
        p.component_count = io::LoadU16BE(map + 20);
        p.component_size = io::LoadU16BE(map + 22);
        const int64_t depth = op == kDirectBitsRect ? int64_t{p.component_count} * p.component_size
                                                    : int64_t{p.pixel_size} * p.component_count;
        p.depth = depth <= 64 ? int(depth) : 0;  // 0: no depth any reader here delivers
        if (op != kDirectBitsRect) {
            // Seed, flags, size - 1, then 8 bytes an entry.
            p.color_table = file.tell() + 4;
            file.skip(6);
            const int entries = int(file.u16be()) + 1;
            file.skip(int64_t{entries & 0xFFFF} * 8);
        }
    } else if (op == kDirectBitsRect) {
        return STATUS_READ_FAILED;
    }
    file.skip(18);  // source and destination rectangles, transfer mode
    if (op == 0x0091 || op == 0x0099) {
        const uint16_t region = file.u16be();  // the mask region, its size included
        if (region < 10) return STATUS_READ_FAILED;
        file.skip(region - 2);
    }
    if (!file.ok()) return STATUS_READ_FAILED;
    p.pixel_data = file.tell();
    return STATUS_OK;
}

}  // namespace pict

StatusCode ProbePict(const io::ProbeInput &in, ImageFileInfo *info) {
    pict::Picture p;
    StatusCode status = pict::ReadPicture(in.Reader(), &p);
    if (status != STATUS_OK) return status;
    constexpr int kMaxBits = 64;
    if (p.depth < 1 || p.depth > kMaxBits) return STATUS_READ_FAILED;
    io::SetImage(info, FMT_PCT, p.width, p.height, p.depth);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

StatusCode CheckPictLoad(const ImageFileInfo &info) {
    if (info.SizeDisk <= 0) return STATUS_OK;
    // A row of fewer than 8 bytes may be stored as it is; a longer one
    // takes a count and a run packet for every 128 bytes at least.
    const int64_t row = (int64_t{info.Width} * info.BitsPerPixel + 7) / 8;
    const int64_t least = row < 8 ? std::min<int64_t>(row, 3) : 1 + (row + 127) / 128 * 2;
    return info.SizeDisk - pict::kPreamble >= least * info.Height ? STATUS_OK : STATUS_READ_FAILED;
}

}  // namespace velk
