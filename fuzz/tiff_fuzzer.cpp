// Fuzz target: TIFF bytes of every compression through the load pipeline
// and the TIFF reader, on a page the input's last byte picks, and through
// VELK_ReadFileComment, whose text must end inside the buffer.
#include <algorithm>

#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TiffOptions options = {150, 150, 2, 0, size ? int(data[size - 1] % 4) : 0, {}};
    VELK_SetTIFFOption(&options);
    fuzz::FuzzReader(data, size, VELK_LoadTIFFile);
    char text[16];
    std::fill(text, text + sizeof text, 'x');
    int count;
    {
        velk::io::MemoryReadScope memory(data, int64_t(size));
        count = VELK_ReadFileComment(reinterpret_cast<const char *>(data), uint32_t(size % 10), text,
                                     sizeof text);
    }
    fuzz::Require(count <= 0 || text[std::min<int>(count - 1, int(sizeof text) - 1)] == 0);
    options.PageNumber = 0;
    VELK_SetTIFFOption(&options);
    return 0;
}
