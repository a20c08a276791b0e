// GIF files: the probe.
#include "formats/gif.h"

namespace velk {

StatusCode ProbeGif(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("GIF", 3)) return 0;
    io::ByteReader file = in.Reader();
    uint8_t screen[13];
    if (!file.read_exact(screen, sizeof screen)) return 0;
    int tableBits = screen[10] & 7;
    if (screen[10] & 0x80) file.skip(3 << (tableBits + 1));
    // Extensions: '!', a label, then sub-blocks up to an empty one.
    int introducer;
    while ((introducer = file.u8()) == '!') {
        file.u8();
        for (int length = file.u8(); length != 0 && file.ok(); length = file.u8()) file.skip(length);
    }
    if (!file.ok() || introducer != ',') return 0;
    uint8_t image[9];
    if (!file.read_exact(image, sizeof image)) return 0;
    int depth = tableBits == 0 ? 1 : tableBits <= 3 ? 4 : 8;
    if (!io::SetImage(info, FMT_GIF, io::LoadU16LE(image + 4), io::LoadU16LE(image + 6), depth))
        return 0;
    io::SetCompression(info, VELK_COMPRESSION_LZW);
    info->ViewPerspective = TOP_LEFT;
    info->Order = ORDER_RGB;
    return STATUS_OK;
}

}  // namespace velk
