// Targa files: the probe.
#include "formats/tga.h"

namespace velk {

StatusCode ProbeTga(const io::ProbeInput &in, ImageFileInfo *info) {
    constexpr size_t kHeaderBytes = 18;
    if (in.head_length < kHeaderBytes) return 0;
    const uint8_t *h = in.head;
    int mapType = h[1], imageType = h[2], depth = h[16];
    if (mapType > 1) return 0;
    bool trueColor = imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    bool mapped = (imageType == 1 || imageType == 9) && mapType == 1 && depth == 8;
    if (!trueColor && !mapped) return 0;
    int width = io::LoadU16LE(h + 12), height = io::LoadU16LE(h + 14);
    int widthLimit = depth == 8 ? 64001 : depth == 16 ? 32001 : depth == 24 ? 20001
                   : depth == 32 ? 16001 : 0;
    // An empty image is no image: the weak signature needs every check.
    if (width >= widthLimit || width == 0 || height == 0) return 0;
    if (!io::SetImage(info, FMT_TGA, width, height, depth)) return 0;
    int mapLength = io::LoadU16LE(h + 5);
    info->HeaderSize = depth == 8 && mapType == 1 ? 786 : 18;
    info->Order = depth == 8 && mapType == 1 && mapLength > 0 ? ORDER_RGB : ORDER_BGR;
    info->ViewPerspective = (h[17] & 0x30) == 0x20 ? TOP_LEFT : BOTTOM_LEFT;
    io::SetCompression(info, imageType > 8 ? VELK_COMPRESSION_RLE : VELK_COMPRESSION_NONE);
    return STATUS_OK;
}

}  // namespace velk
