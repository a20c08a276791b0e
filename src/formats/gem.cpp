// GEM IMG files: the probe.
#include "formats/gem.h"

namespace velk {

StatusCode ProbeGem(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 16) return 0;
    const uint8_t *h = in.head;
    int version = io::LoadU16BE(h), words = io::LoadU16BE(h + 2), planes = io::LoadU16BE(h + 4);
    if (version != 1 || (words != 8 && words != 9) || (planes != 1 && planes != 4)) return 0;
    int width = io::LoadU16BE(h + 12), height = io::LoadU16BE(h + 14);
    if (width == 0 || height == 0) return 0;
    io::SetImage(info, FMT_IMG, width, height, planes);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

}  // namespace velk
