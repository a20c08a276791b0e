// BMP files: the probe.
#include "formats/bmp.h"

#include "core/core.h"

namespace velk {

using io::LoadU16LE;
using io::LoadU32LE;

StatusCode ProbeBmp(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("BM", 2) || in.head_length < 18) return 0;
    const uint8_t *h = in.head;
    uint32_t headerSize = LoadU32LE(h + 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 108 && headerSize != 124) return 0;
    if (in.head_length < 14 + headerSize) return STATUS_READ_FAILED;

    int64_t width, height;
    int depth;
    uint32_t compression = 0;
    int view = BOTTOM_LEFT;
    if (headerSize == 12) {  // OS/2 core header: 16-bit fields
        width = LoadU16LE(h + 18);
        height = LoadU16LE(h + 20);
        depth = LoadU16LE(h + 24);
    } else {
        width = static_cast<int32_t>(LoadU32LE(h + 18));
        height = static_cast<int32_t>(LoadU32LE(h + 22));
        depth = LoadU16LE(h + 28);
        compression = LoadU32LE(h + 30);
        if (height < 0) {  // rows stored top first
            height = -height;
            view = TOP_LEFT;
        }
    }
    if (!IsValidDepth(depth) || width < 0) return 0;
    // Palette images are run-length coded whenever compression is set;
    // deeper ones may only carry bit-field masks (3).
    bool runLength = compression != 0 && depth <= 8;
    if (depth > 8 && compression != 0 && compression != 3) return 0;
    if (!io::SetImage(info, FMT_BMP, width, height, depth)) return 0;
    info->ViewPerspective = view;
    info->Order = depth > 8 ? ORDER_BGR : ORDER_RGB;
    io::SetCompression(info, runLength ? VELK_COMPRESSION_RLE : VELK_COMPRESSION_NONE);
    uint32_t dataOffset = LoadU32LE(h + 10);
    if (dataOffset >= 14 + headerSize && (in.file_size < 0 || dataOffset <= in.file_size))
        info->HeaderSize = static_cast<int32_t>(dataOffset);
    return STATUS_OK;
}

}  // namespace velk
