// The compressed container: the probe.
#include "cmp/cmp_file.h"

#include "cmp/cmp_format.h"

namespace velk {

// Recognises the container by its first four bytes and fills the image info from fixed header
// offsets, without touching the coded data.
StatusCode ProbeCmp(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("VELK", 4) && !in.HeadStartsWith("GRIV", 4)) return 0;
    if (in.head_length < size_t(kCmpHeaderBytes)) return STATUS_READ_FAILED;
    const uint8_t *h = in.head;
    int64_t width = io::LoadU16LE(h + 16);
    int64_t height = io::LoadU16LE(h + 18);
    if (h[6] & kCmpRowsHalved) height *= 2;
    int depth = h[20] == 1 ? 1 : (h[6] & kCmpGray) ? 8 : 24;
    if (!io::SetImage(info, FMT_CMP, width, height, depth)) return 0;
    io::SetCompression(info, VELK_COMPRESSION_VELK);
    info->ViewPerspective = (h[21] & kCmpTopRowFirst) ? TOP_LEFT : BOTTOM_LEFT;
    // The stamp's three bytes lie just past the header, so they are read only when the head holds
    // at least 27 bytes.
    if (h[5] == kCmpBlockStamp && in.head_length >= size_t(kCmpHeaderBytes) + 3) {
        info->Extra[0] = h[24];
        info->Extra[1] = h[25];
        info->Extra[2] = h[26];
    }
    info->Extra[3] = io::LoadU16LE(h + 22);
    return STATUS_OK;
}

}  // namespace velk
