// WordPerfect graphics files: records and the probe.
#include "formats/wpg.h"

#include <cstring>

namespace velk {
namespace {
constexpr int kBitmap = 0x0B, kBitmap2 = 0x14, kEnd = 0x10;
constexpr int kMaxRecords = 100000;  // a walk bound for files that never end
}  // namespace

bool ReadWpgRecord(io::ByteReader &file, int *type, int64_t *length) {
    *type = file.u8();
    int64_t n = file.u8();
    if (n == 0xFF) {
        n = file.u16le();
        if (n & 0x8000) n = (n & 0x7FFF) << 16 | file.u16le();
    }
    *length = n;
    return file.ok();
}

StatusCode ProbeWpg(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 16 || std::memcmp(in.head, "\xFFWPC", 4) != 0) return 0;
    const uint8_t *h = in.head;
    if (h[8] != 1 || h[9] != 0x16 || h[10] != 1) return 0;
    io::ByteReader file = in.Reader();
    if (!file.seek(io::LoadU32LE(h + 4))) return 0;
    for (int n = 0; n < kMaxRecords; ++n) {
        int type;
        int64_t length;
        if (!ReadWpgRecord(file, &type, &length) || type == kEnd) return 0;
        io::ByteReader record = file.sub(length);
        if (!record.ok()) return 0;
        if (type != kBitmap && type != kBitmap2) continue;
        if (type == kBitmap2) record.skip(10);
        int width = record.u16le(), height = record.u16le(), depth = record.u16le();
        if (!record.ok() || (depth != 1 && depth != 4 && depth != 8)) return 0;
        io::SetImage(info, FMT_WPG, width, height, depth);
        io::SetCompression(info, VELK_COMPRESSION_RLE);
        return STATUS_OK;
    }
    return 0;
}

}  // namespace velk
