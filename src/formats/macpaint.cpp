// MacPaint files: the probe.
#include "formats/macpaint.h"

#include <cstring>

namespace velk {

StatusCode ProbeMacPaint(const io::ProbeInput &in, ImageFileInfo *info) {
    static constexpr uint8_t kVersion2[4] = {0, 0, 0, 2};
    bool macBinary = in.head_length >= 69 && std::memcmp(in.head + 65, "PNTG", 4) == 0;
    bool bare = in.head_length >= 4 && std::memcmp(in.head, kVersion2, 4) == 0;
    if (!macBinary && !bare) return 0;
    io::SetImage(info, FMT_MAC, 576, 720, 1);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

}  // namespace velk
