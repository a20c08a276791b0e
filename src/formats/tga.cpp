// Targa files: the header check and the probe.
#include "formats/tga.h"

#include <cstring>

namespace velk {
namespace tga {
namespace {

// Decodes the 18-byte Targa header into a tga::Header and decides from it whether the bytes
// describe a readable image and whether a file is long enough to hold it. The probe runs
// CheckHeader without a file size and passes the derived fields on in the ImageFileInfo;
// CheckTgaLoad then tests the length from that info alone, without seeing the header. Both length
// tests rest on the same lower bound for run-length data: one packet covers at most 128 pixels.
constexpr int kRunPacketPixels = 128;

// Widths above these cannot be Targa images of that depth here.
int WidthLimit(int bits) {
    switch (bits) {
        case 8: return 64001;
        case 16: return 32001;
        case 24: return 20001;
        case 32: return 16001;
        // A limit of 0 makes the caller's >= test true for every width, so a depth not listed,
        // such as 15, is refused there.
        default: return 0;
    }
}

}  // namespace

StatusCode CheckHeader(const uint8_t *h, int64_t fileSize, Header *out) {
    Header &t = *out;
    t = Header{};
    t.id_length = h[0];
    t.map_type = h[1];
    t.image_type = h[2];
    t.map_first = io::LoadU16LE(h + 3);
    t.map_length = io::LoadU16LE(h + 5);
    t.map_entry_bits = h[7];
    t.x_origin = io::LoadU16LE(h + 8);
    t.y_origin = io::LoadU16LE(h + 10);
    t.width = io::LoadU16LE(h + 12);
    t.height = io::LoadU16LE(h + 14);
    t.pixel_bits = h[16];
    t.descriptor = h[17];
    if (t.map_type > 1) return STATUS_FORMAT_NOT_RECOGNISED;
    // Bit 3 of the image type marks run-length coding; clearing it folds types 9, 10 and 11 onto
    // 1, 2 and 3.
    const int base_type = t.image_type & ~8;
    const bool true_color = base_type == 2 || base_type == 3;
    t.mapped = base_type == 1 && t.map_type == 1 && t.pixel_bits == 8;
    if ((t.image_type & ~(1 | 2 | 8)) != 0 || (!true_color && !t.mapped))
        return STATUS_FORMAT_NOT_RECOGNISED;
    // An empty image is no image: the weak signature needs every check.
    if (t.width >= WidthLimit(t.pixel_bits) || t.width == 0 || t.height == 0)
        return STATUS_FORMAT_NOT_RECOGNISED;
    const int entry = t.map_entry_bits;
    if (t.mapped && entry != 8 && entry != 15 && entry != 16 && entry != 24 && entry != 32)
        return STATUS_FORMAT_NOT_RECOGNISED;
    t.run_length = (t.image_type & 8) != 0;
    t.gray = base_type == 3 || (base_type == 2 && t.pixel_bits == 8);
    t.top_first = (t.descriptor & 0x20) != 0;
    t.right_to_left = (t.descriptor & 0x10) != 0;
    t.pixel_bytes = t.pixel_bits / 8;
    // Gray pixels of 16 bits are a gray level and an alpha byte.
    t.depth = t.gray ? 8 : t.pixel_bits;
    // Entry bits round up to whole bytes: 256 entries of 15 bits take 512 bytes. A true-color file
    // may carry a map too, and it counts because it lies before the pixels.
    t.map_bytes = t.map_type ? int64_t{t.map_length} * ((entry + 7) / 8) : 0;
    t.data_offset = kHeaderBytes + t.id_length + t.map_bytes;
    if (fileSize >= 0) {
        const int64_t pixels = int64_t{t.width} * t.height;
        const int64_t data = fileSize - t.data_offset;
        // For 640 x 480 at 24 bits, plain data needs 921600 bytes, while run-length data may be as
        // short as 2400 packets of 4 bytes, 9600 in all.
        const int64_t needed = t.run_length
                                   ? (pixels + kRunPacketPixels - 1) / kRunPacketPixels * (1 + t.pixel_bytes)
                                   : pixels * t.pixel_bytes;
        if (data < needed) return STATUS_READ_FAILED;
    }
    return STATUS_OK;
}

}  // namespace tga

StatusCode ProbeTga(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < size_t(tga::kHeaderBytes)) return 0;
    tga::Header h;
    if (tga::CheckHeader(in.head, -1, &h) != STATUS_OK) return 0;
    if (!io::SetImage(info, FMT_TGA, h.width, h.height, h.depth)) return 0;
    // 786 is the 18-byte header plus 256 entries of 3 bytes, a fixed figure whatever the map's own
    // length.
    info->HeaderSize = h.pixel_bits == 8 && h.map_type == 1 ? 786 : 18;
    info->Order = h.pixel_bits == 8 && h.map_type == 1 && h.map_length > 0 ? ORDER_RGB : ORDER_BGR;
    info->ViewPerspective = h.top_first ? TOP_LEFT : BOTTOM_LEFT;
    io::SetCompression(info, h.run_length ? VELK_COMPRESSION_RLE : VELK_COMPRESSION_NONE);
    return STATUS_OK;
}

StatusCode CheckTgaLoad(const ImageFileInfo &info) {
    if (info.SizeDisk <= 0) return STATUS_OK;
    const bool run_length = std::strcmp(info.Compression, VELK_COMPRESSION_RLE) == 0;
    const int64_t pixels = int64_t{info.Width} * info.Height, bytes = info.BitsPerPixel / 8;
    const int64_t needed = run_length ? (pixels + 127) / 128 * (1 + bytes) : pixels * bytes;
    return info.SizeDisk - tga::kHeaderBytes >= needed ? STATUS_OK : STATUS_READ_FAILED;
}

}  // namespace velk
