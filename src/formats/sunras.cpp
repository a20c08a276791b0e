// Sun raster files: the probe.
#include "formats/sunras.h"

namespace velk {

StatusCode ProbeSunRaster(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 32 || io::LoadU32BE(in.head) != 0x59A66A95) return 0;
    // Only the low 16 bits of each header word count.
    auto word = [&](int i) { return io::LoadU16BE(in.head + 4 * i + 2); };
    int width = word(1), height = word(2), depth = word(3), type = word(5);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return 0;
    io::SetImage(info, FMT_RAS, width, height, depth);
    io::SetCompression(info, type == 2   ? VELK_COMPRESSION_RLE
                             : type == 4 ? VELK_COMPRESSION_EMBEDDED_TIFF
                             : type == 5 ? VELK_COMPRESSION_EMBEDDED_IFF
                                         : VELK_COMPRESSION_NONE);
    return STATUS_OK;
}

}  // namespace velk
