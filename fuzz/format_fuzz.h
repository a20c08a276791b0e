// The body shared by the fuzz targets of the row readers (GIF, PCX, Targa,
// PICT): the input through VELK_LoadMemory at a depth and order picked from
// it, then through the format's reader called directly with a preset size,
// so that its own dithering and resizing run. Success must mean every row
// was delivered (and stored).
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_rows.h"
#include "io/sources.h"
#include "velk.h"

namespace fuzz {

inline int FuzzReader(const uint8_t *data, size_t size, FormatReader reader) {
    if (size > (1 << 20)) return 0;
    ImageFileInfo info;
    if (VELK_FileInfoMemory(data, &info, int(size)) != STATUS_OK) return 0;
    // Keep allocations within the fuzzer's memory.
    if (int64_t{info.Width} * info.Height > (1 << 22)) return 0;
    static const int kDepths[] = {0, 1, 4, 8, 16, 24, 32};
    const int depth = kDepths[size % 7];
    const int order = int(size % 3) - 1;
    const int flags = LOAD_ALLOCATE | LOAD_STORE | (size % 5 == 0 ? LOAD_WHOLE_FIRST : 0);

    RowTally seen;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    StatusCode status = VELK_LoadMemory(data, &desc, depth, order, flags, TallyRows, &seen, int(size));
    Require(status != STATUS_OK || seen.rows == desc.Height);
    VELK_FreeBitmap(&desc);

    std::memset(&desc, 0, sizeof desc);
    desc.Width = 1 + int(size % 61);
    desc.Height = 1 + int(size % 53);
    RowTally direct;
    {
        velk::io::MemoryReadScope memory(data, int64_t(size));
        status = reader(reinterpret_cast<const char *>(data), &desc, TallyRows, size % 2 ? 8 : 24,
                        &direct);
    }
    Require(status != STATUS_OK || direct.rows == desc.Height);
    VELK_FreeBitmap(&desc);
    return 0;
}

}  // namespace fuzz
