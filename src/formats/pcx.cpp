// PCX and DCX files: page location and the probe.
#include "formats/pcx.h"

#include "io/tiff_options.h"

namespace velk {
namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kMaxPages = 1023;
constexpr int64_t kHeaderBytes = 128;

}  // namespace

StatusCode ProbePcx(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 4) return 0;
    io::ByteReader file = in.Reader();
    int64_t start = 0;
    int page = 1;
    if (io::LoadU32LE(in.head) == kDcxMagic) {
        // Walk the table to the wanted page or its last entry; an entry that
        // cannot start a page (0, or no room for a header before the end)
        // ends it.
        int wanted = io::WantedPage() > kMaxPages ? kMaxPages : io::WantedPage();
        start = -1;
        file.seek(4);
        for (int n = 1; n <= wanted; ++n) {
            uint32_t offset = file.u32le();
            if (!file.ok() || offset < 8 || offset + kHeaderBytes > file.size()) break;
            start = offset;
            page = n;
        }
        if (start < 0) return 0;
    }
    uint8_t h[kHeaderBytes];
    io::ByteReader header = in.Reader();
    if (!header.seek(start) || !header.read_exact(h, sizeof h)) return 0;
    int version = h[1];
    if (h[0] != 10 || (version != 0 && version != 2 && version != 3 && version != 5)) return 0;
    int xMin = io::LoadU16LE(h + 4), yMin = io::LoadU16LE(h + 6);
    int xMax = io::LoadU16LE(h + 8), yMax = io::LoadU16LE(h + 10);
    int depth = h[3] * h[65];
    if (xMax < xMin || yMax < yMin || depth == 0) return 0;
    if (!io::SetImage(info, FMT_PCX, xMax - xMin + 1, yMax - yMin + 1, depth)) return 0;
    info->ViewPerspective = TOP_LEFT;
    info->Order = ORDER_RGB;
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    info->Page = page;
    return STATUS_OK;
}

}  // namespace velk
