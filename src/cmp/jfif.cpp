// JPEG interchange files: the probe (ITU-T T.81 B.1 marker segments), and
// the camera orientation an Exif APP1 segment records (Exif 2.3 section
// 4.6.4, the TIFF 6.0 Orientation field of its 0th IFD).
#include "cmp/jfif.h"

#include <cstring>

namespace velk {
namespace {

constexpr uint8_t kSof0 = 0xC0, kSof2 = 0xC2, kSos = 0xDA, kEoi = 0xD9, kApp1 = 0xE1;
constexpr int kMaxSegments = 100;

constexpr int64_t kNotFound = -1;

// The first FF D8 FF in the valid bytes of the probe buffer, or kNotFound.
int64_t FindStart(const io::ProbeInput &in) {
    for (size_t i = 0; i + 2 < in.head_length; ++i)
        if (in.head[i] == 0xFF && in.head[i + 1] == 0xD8 && in.head[i + 2] == 0xFF)
            return static_cast<int64_t>(i);
    return kNotFound;
}

// The Orientation (tag 274, one SHORT, 1..8) of the 0th IFD of the TIFF
// structure after "Exif\0\0"; 0 when the segment holds none or a value
// outside 1..8. Offsets count from the TIFF header, all within the segment.
int ExifOrientation(io::ByteReader segment) {
    uint8_t id[6];
    if (!segment.read_exact(id, sizeof id) || std::memcmp(id, "Exif\0\0", 6) != 0) return 0;
    io::ByteReader tiff = segment.sub(segment.remaining());
    uint8_t order[2];
    if (!tiff.read_exact(order, 2)) return 0;
    const bool big = order[0] == 'M' && order[1] == 'M';
    if (!big && !(order[0] == 'I' && order[1] == 'I')) return 0;
    if (tiff.u16(big) != 42) return 0;
    if (!tiff.seek(tiff.u32(big))) return 0;
    const int entries = tiff.u16(big);
    constexpr uint16_t kOrientation = 274, kShort = 3;
    // A segment holds at most 65533 bytes: the count can ask no more
    // entries than that, and each is read through the bounded reader.
    for (int i = 0; i < entries && tiff.ok(); ++i) {
        const uint16_t tag = tiff.u16(big), type = tiff.u16(big);
        const uint32_t count = tiff.u32(big);
        const uint16_t value = tiff.u16(big);
        tiff.skip(2);
        if (!tiff.ok()) return 0;
        if (tag == kOrientation) return type == kShort && count == 1 && value >= 1 && value <= 8 ? value : 0;
    }
    return 0;
}

}  // namespace

StatusCode ProbeJfif(const io::ProbeInput &in, ImageFileInfo *info) {
    int64_t start = FindStart(in);
    if (start < 0) return 0;
    io::ByteReader file = in.Reader();
    // The library writes its comment "VELK Technologies Inc. V1.0x" at
    // offset 24; version 1.00 marks rows coded bottom first.
    uint8_t stamp[28];
    bool bottomFirst = file.window(24, 28).read_exact(stamp, sizeof stamp) &&
                       std::memcmp(stamp, "VELK", 4) == 0 && stamp[27] != '1';
    if (!file.seek(start + 2)) return STATUS_READ_FAILED;
    int64_t width = 0, height = 0;
    int components = 3;  // color unless a baseline frame says otherwise
    int orientation = 0;
    for (int n = 0; n < kMaxSegments; ++n) {
        uint8_t marker = file.u8();
        // A file that ends before its frame header says no size at all: it
        // is cut, not an image of 0 x 0.
        if (!file.ok()) return STATUS_READ_FAILED;
        if (marker != 0xFF) break;  // not a marker: the walk has lost its way
        do marker = file.u8();
        while (marker == 0xFF && file.ok());  // fill bytes before a marker
        if (!file.ok()) return STATUS_READ_FAILED;
        if (marker == kSos || marker == kEoi) break;
        uint16_t length = file.u16be();
        if (!file.ok()) return STATUS_READ_FAILED;
        if (length < 2 || length - 2 > file.remaining()) return STATUS_SEEK_FAILED;
        io::ByteReader segment = file.sub(length - 2);
        if (marker == kApp1 && !orientation) orientation = ExifOrientation(segment);
        if (marker == kSof0 || marker == kSof2) {
            uint8_t frame[6];
            if (!segment.read_exact(frame, sizeof frame)) return STATUS_SEEK_FAILED;
            height = io::LoadU16BE(frame + 1);
            width = io::LoadU16BE(frame + 3);
            components = frame[5];
            break;
        }
    }
    if (!io::SetImage(info, FMT_JFIF, width, height, components == 1 ? 8 : 24)) return 0;
    io::SetCompression(info, VELK_COMPRESSION_JPEG);
    info->ViewPerspective = bottomFirst ? BOTTOM_LEFT : TOP_LEFT;
    info->Extra[0] = orientation;
    return STATUS_OK;
}

}  // namespace velk
