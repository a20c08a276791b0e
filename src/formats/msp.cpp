// Microsoft Paint files: the probe.
#include "formats/msp.h"

#include <cstring>

namespace velk {

StatusCode ProbeMsp(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 32) return 0;
    const char *h = reinterpret_cast<const char *>(in.head);
    bool first = std::memcmp(h, "Da", 2) == 0 || std::memcmp(h, "Li", 2) == 0;
    bool second = std::memcmp(h + 2, "nM", 2) == 0 || std::memcmp(h + 2, "nS", 2) == 0;
    if (!first || !second) return 0;
    int width = io::LoadU16LE(in.head + 4), height = io::LoadU16LE(in.head + 6);
    if (width == 0 || height == 0) return 0;
    io::SetImage(info, FMT_MSP, width, height, 1);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

}  // namespace velk
