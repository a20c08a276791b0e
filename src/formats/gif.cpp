// GIF files: the lead-in in front of the first image's data, and the probe.
#include "formats/gif.h"

#include <algorithm>

namespace velk {
namespace gif {
namespace {

constexpr uint8_t kExtension = '!', kImage = ',';
constexpr uint8_t kTablePresent = 0x80, kInterlaced = 0x40;
constexpr int kLargestRootBits = 11;

// A color table of 2^(bits + 1) entries, red, green, blue each.
bool ReadTable(io::ByteReader &in, int bits, VELK_RGBQUAD *colors) {
    uint8_t raw[256 * 3];
    const int count = 2 << bits;
    if (!in.read_exact(raw, size_t(count) * 3)) return false;
    for (int i = 0; i < count; ++i) colors[i] = {raw[3 * i + 2], raw[3 * i + 1], raw[3 * i], 0};
    return true;
}

}  // namespace

StatusCode ReadLeadIn(io::ByteReader &in, LeadIn *out) {
    uint8_t screen[13];  // "GIF", version, width, height, flags, background, aspect
    if (!in.read_exact(screen, sizeof screen) || screen[0] != 'G' || screen[1] != 'I' ||
        screen[2] != 'F')
        return STATUS_FORMAT_NOT_RECOGNISED;
    LeadIn &lead = *out;
    lead = LeadIn{};
    lead.screen_width = io::LoadU16LE(screen + 6);
    lead.screen_height = io::LoadU16LE(screen + 8);
    lead.table_bits = screen[10] & 7;
    if (screen[10] & kTablePresent) {
        if (!ReadTable(in, lead.table_bits, lead.colors)) return STATUS_READ_FAILED;
        lead.has_table = true;
    }
    // Extensions: the introducer, a label, then sub-blocks up to an empty one.
    uint8_t introducer = in.u8();
    while (in.ok() && introducer == kExtension) {
        in.u8();
        for (int length = in.u8(); in.ok() && length != 0; length = in.u8()) in.skip(length);
        introducer = in.u8();
    }
    if (!in.ok() || introducer != kImage) return STATUS_READ_FAILED;
    uint8_t image[9];  // left, top, width, height, flags
    if (!in.read_exact(image, sizeof image)) return STATUS_READ_FAILED;
    lead.width = io::LoadU16LE(image + 4);
    lead.height = io::LoadU16LE(image + 6);
    lead.interlaced = (image[8] & kInterlaced) != 0;
    if (image[8] & kTablePresent) {
        // The local table replaces the global one, size included: pixel
        // values index the table in force.
        lead.table_bits = image[8] & 7;
        if (!ReadTable(in, lead.table_bits, lead.colors)) return STATUS_READ_FAILED;
        lead.has_table = true;
    }
    lead.file_bits = lead.table_bits + 1;
    lead.depth = lead.table_bits == 0 ? 1 : lead.table_bits <= 3 ? 4 : 8;
    lead.color_count = 2 << lead.table_bits;
    if (!lead.has_table) {
        // No table at all: gray levels from black to white.
        const int top = lead.color_count - 1;
        for (int i = 0; i <= top; ++i) {
            const uint8_t v = uint8_t(i * 255 / top);
            lead.colors[i] = {v, v, v, 0};
        }
    }
    lead.root_bits = in.u8();
    return in.ok() ? STATUS_OK : STATUS_READ_FAILED;
}

bool DecodableRoot(const LeadIn &lead) { return lead.root_bits <= kLargestRootBits; }

bool DataCanHold(int64_t width, int64_t height, int rootBits, int64_t dataBytes) {
    // Codes after the first 4096 of a table cycle stand for at most 4096
    // values each; before that, the nth code for at most n.
    const int64_t codes = std::max<int64_t>(dataBytes, 0) * 8 / (rootBits + 1);
    const int64_t values = codes <= 4096 ? codes * (codes + 1) / 2 : codes * 4096;
    return width * height <= values;
}

}  // namespace gif

StatusCode ProbeGif(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("GIF", 3)) return 0;
    io::ByteReader file = in.Reader();
    gif::LeadIn lead;
    if (gif::ReadLeadIn(file, &lead) != STATUS_OK) return 0;
    if (!io::SetImage(info, FMT_GIF, lead.width, lead.height, lead.depth)) return 0;
    info->HeaderSize = int32_t(file.tell());
    io::SetCompression(info, VELK_COMPRESSION_LZW);
    info->ViewPerspective = TOP_LEFT;
    info->Order = ORDER_RGB;
    return STATUS_OK;
}

StatusCode CheckGifLoad(const ImageFileInfo &info) {
    if (info.SizeDisk <= 0 || info.HeaderSize <= 0) return STATUS_OK;
    // The smallest minimum code size makes the most generous bound.
    return gif::DataCanHold(info.Width, info.Height, 0, int64_t{info.SizeDisk} - info.HeaderSize)
               ? STATUS_OK
               : STATUS_READ_FAILED;
}

}  // namespace velk
