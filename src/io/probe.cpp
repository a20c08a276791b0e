// Helpers shared by the format probes.
#include "io/probe.h"

#include <climits>
#include <cstring>

namespace velk::io {

// The length test comes first, so the zero fill behind a short file cannot match a magic that
// contains zero bytes.
bool ProbeInput::HeadStartsWith(const char *magic, size_t length) const {
    return head_length >= length && std::memcmp(head, magic, length) == 0;
}

void SetCompression(ImageFileInfo *info, const char *name) {
    std::strncpy(info->Compression, name, sizeof info->Compression - 1);
    info->Compression[sizeof info->Compression - 1] = '\0';
}

int32_t SizeMemFor(int64_t width, int64_t height, int bitsPerPixel) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return 0;
    unsigned __int128 bits = static_cast<unsigned __int128>(width) * static_cast<uint64_t>(height) *
                             static_cast<unsigned>(bitsPerPixel);
    // The division is done once for the whole image, without row padding: 3 by 5 pixels at 1 bit
    // make 15 bits, hence 1 byte.
    unsigned __int128 bytes = bits / 8;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

bool SetImage(ImageFileInfo *info, int format, int64_t width, int64_t height, int bitsPerPixel) {
    // Every check precedes the first store, which keeps the record untouched on false. A zero
    // width or height is accepted and gives a SizeMem of 0.
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX || bitsPerPixel <= 0)
        return false;
    info->Format = static_cast<uint8_t>(format);
    info->Width = static_cast<int32_t>(width);
    info->Height = static_cast<int32_t>(height);
    info->BitsPerPixel = bitsPerPixel;
    info->SizeMem = SizeMemFor(width, height, bitsPerPixel);
    return true;
}

}  // namespace velk::io
