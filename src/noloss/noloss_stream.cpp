// The lossless "VKNO" data stream: the probe.
#include "noloss/noloss_stream.h"

namespace velk {

// Recognises the stream by its first four bytes and fills info from the header alone. Another
// signature, a depth other than 8 or 24, or a refusal by SetImage answers 0; the right signature
// with under 28 bytes is a read failure.
StatusCode ProbeNoloss(const io::ProbeInput &in, ImageFileInfo *info) {
    constexpr size_t kHeaderBytes = 28;
    if (!in.HeadStartsWith("VKNO", 4)) return 0;
    if (in.head_length < kHeaderBytes) return STATUS_READ_FAILED;
    const uint8_t *h = in.head;
    uint32_t width = io::LoadU32LE(h + 4), height = io::LoadU32LE(h + 8);
    uint32_t bits = io::LoadU32LE(h + 12), order = io::LoadU32LE(h + 24);
    if (bits != 8 && bits != 24) return 0;
    if (!io::SetImage(info, FMT_NOLOSS, width, height, static_cast<int>(bits))) return 0;
    io::SetCompression(info, VELK_COMPRESSION_NOLOSS);
    if (order == ORDER_RGB || order == ORDER_BGR) info->Order = static_cast<int32_t>(order);
    return STATUS_OK;
}

}  // namespace velk
