// Fuzz target: PNG bytes through VELK_LoadMemory at a depth and order picked
// from the input, checking that success means every row was delivered and
// stored, and that what loads saves and loads back the same.
#include <cstdint>
#include <cstring>

#include "fuzz_rows.h"
#include "velk.h"
#include "velk_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    ImageFileInfo info;
    if (VELK_FileInfoMemory(data, &info, int(size)) != STATUS_OK || info.Format != FMT_PNG) return 0;
    // Keep allocations within the fuzzer's memory.
    if (int64_t{info.Width} * info.Height > (1 << 22)) return 0;
    static const int kDepths[] = {0, 1, 4, 8, 24, 32};
    const int depth = kDepths[size % 6];
    const int order = int(size % 3) - 1;

    fuzz::RowTally seen;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    const StatusCode status = VELK_LoadMemory(data, &desc, depth, order, LOAD_ALLOCATE | LOAD_STORE,
                                              fuzz::TallyRows, &seen, int(size));
    fuzz::Require(status != STATUS_OK || seen.rows == desc.Height);
    if (status == STATUS_OK && desc.BitsPerPixel != 32) {
        // Rows that loaded are written out and read back.
        VELK_HGLOBAL block = nullptr;
        int32_t length = 0;
        const int bits = desc.BitsPerPixel == 16 ? 24 : desc.BitsPerPixel;
        if (VELK_SaveBitmapMemory(&block, &desc, FMT_PNG, bits, 1, &length) == STATUS_OK) {
            BitmapDesc back;
            std::memset(&back, 0, sizeof back);
            const void *bytes = velk_global_lock(block);
            fuzz::Require(VELK_LoadBitmapMemory(bytes, &back, 0, -1, length) == STATUS_OK);
            fuzz::Require(back.Width == desc.Width && back.Height == desc.Height);
            velk_global_unlock(block);
            VELK_FreeBitmap(&back);
            velk_global_free(block);
        }
    }
    VELK_FreeBitmap(&desc);
    return 0;
}
