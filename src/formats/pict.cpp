// Macintosh PICT files: the probe (QuickDraw picture opcodes, big-endian).
#include "formats/pict.h"

namespace velk {
namespace {

constexpr int64_t kPreamble = 512;
constexpr uint16_t kDefHilite = 0x001E, kClip = 0x0001, kDirectBitsRect = 0x009A;

bool IsBitmapOperation(uint16_t op) {
    return op == 0x0090 || op == 0x0091 || op == 0x0098 || op == 0x0099 || op == kDirectBitsRect;
}

}  // namespace

StatusCode ProbePict(const io::ProbeInput &in, ImageFileInfo *info) {
    io::ByteReader file = in.Reader();
    uint8_t h[12];  // picture size, frame (top, left, bottom, right), version
    if (!file.seek(kPreamble) || !file.read_exact(h, sizeof h)) return STATUS_READ_FAILED;
    int top = static_cast<int16_t>(io::LoadU16BE(h + 2));
    int left = static_cast<int16_t>(io::LoadU16BE(h + 4));
    int bottom = static_cast<int16_t>(io::LoadU16BE(h + 6));
    int right = static_cast<int16_t>(io::LoadU16BE(h + 8));
    // Version 1 pictures use one-byte opcodes; version 2 ones two-byte
    // opcodes after the version and header operations.
    bool version1 = h[10] == 0x11 && h[11] == 0x01;
    if (!version1) {
        if (io::LoadU16BE(h + 10) != 0x0011 || file.u16be() != 0x02FF || file.u16be() != 0x0C00)
            return STATUS_READ_FAILED;
        file.skip(24);  // the extended header
    }
    auto opcode = [&] { return version1 ? uint16_t(file.u8()) : file.u16be(); };
    uint16_t op = opcode();
    if (op == kDefHilite) op = opcode();
    if (op != kClip || file.u16be() != 10 || !file.skip(8)) return STATUS_READ_FAILED;
    op = opcode();
    if (!file.ok() || !IsBitmapOperation(op) || (version1 && op == kDirectBitsRect))
        return STATUS_READ_FAILED;
    // Pixel size and component count (or component count and size for
    // direct pixels) stand in the pixel map after the row bytes and bounds.
    // Row bytes without the top bit name a plain 1-bit bitmap.
    if (op == kDirectBitsRect) file.skip(4);  // base address
    uint16_t rowBytes = file.u16be();
    int64_t depth = 1;
    if (!version1 && (rowBytes & 0x8000)) {
        uint8_t map[28];
        if (!file.skip(8) || !file.read_exact(map, sizeof map)) return STATUS_READ_FAILED;
        int pixelSize = io::LoadU16BE(map + 18), count = io::LoadU16BE(map + 20),
            componentSize = io::LoadU16BE(map + 22);
        depth = op == kDirectBitsRect ? int64_t{count} * componentSize : int64_t{pixelSize} * count;
    }
    constexpr int64_t kMaxBits = 64;
    if (!file.ok() || right <= left || bottom <= top || depth < 1 || depth > kMaxBits)
        return STATUS_READ_FAILED;
    io::SetImage(info, FMT_PCT, right - left, bottom - top, static_cast<int>(depth));
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

}  // namespace velk
