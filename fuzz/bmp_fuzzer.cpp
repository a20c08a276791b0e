// Fuzz target: BMP bytes through VELK_LoadMemory at a depth and order picked
// from the input, and through the BMP reader's own dithering and resizing,
// checking that success means every row was delivered and stored.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/sources.h"
#include "fuzz_rows.h"
#include "velk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    ImageFileInfo info;
    if (VELK_FileInfoMemory(data, &info, int(size)) != STATUS_OK) return 0;
    // Keep allocations within the fuzzer's memory and each input's work
    // small (run-length data can claim a megapixel in a few bytes).
    if (int64_t{info.Width} * info.Height > (1 << 20)) return 0;
    static const int kDepths[] = {0, 1, 4, 8, 16, 24, 32};
    const int depth = kDepths[size % 7];
    const int order = int(size % 3) - 1;

    fuzz::RowTally seen;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    StatusCode status = VELK_LoadMemory(data, &desc, depth, order, LOAD_ALLOCATE | LOAD_STORE,
                                        fuzz::TallyRows, &seen, int(size));
    fuzz::Require(status != STATUS_OK || seen.rows == desc.Height);
    VELK_FreeBitmap(&desc);

    // The reader called directly, resizing and dithering on its own.
    std::memset(&desc, 0, sizeof desc);
    desc.Width = 1 + int(size % 61);
    desc.Height = 1 + int(size % 53);
    fuzz::RowTally direct;
    {
        velk::io::MemoryReadScope memory(data, int64_t(size));
        status = VELK_LoadBMPFile(reinterpret_cast<const char *>(data), &desc, fuzz::TallyRows,
                                  size % 2 ? 8 : 24, &direct);
    }
    fuzz::Require(status != STATUS_OK || direct.rows == desc.Height);
    VELK_FreeBitmap(&desc);
    return 0;
}
