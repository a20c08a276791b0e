// Fuzz target: metafile bytes played into bitmaps through VELK_LoadMemory
// (the load pipeline at a depth picked from the input) and through
// VELK_LoadWMFBitmap into a small box, checking that success means every
// row was delivered and that the bitmap has the size the probe reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_rows.h"
#include "io/sources.h"
#include "velk.h"
#include "velk_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 18)) return 0;
    // A small screen keeps each rendering cheap.
    static const bool screen = velk_dc_set_format(velk_dc_screen(), 64, 48, 32, 1) == 1;
    (void)screen;
    ImageFileInfo info;
    if (VELK_FileInfoMemory(data, &info, int(size)) != STATUS_OK || info.Format != FMT_WMF) return 0;
    if (int64_t{info.Width} * info.Height > (1 << 16)) return 0;
    static const int kDepths[] = {0, 1, 4, 8, 24};
    fuzz::RowTally seen;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    StatusCode status = VELK_LoadMemory(data, &desc, kDepths[size % 5], -1,
                                        LOAD_ALLOCATE | LOAD_STORE, fuzz::TallyRows, &seen,
                                        int(size));
    fuzz::Require(status != STATUS_OK || (seen.rows == desc.Height && desc.Width == info.Width));
    VELK_FreeBitmap(&desc);

    std::memset(&desc, 0, sizeof desc);
    {
        velk::io::MemoryReadScope memory(data, int64_t(size));
        status = VELK_LoadWMFBitmap(reinterpret_cast<const char *>(data), &desc,
                                    1 + int(size % 40), 1 + int(size % 30));
    }
    fuzz::Require(status != STATUS_OK || (desc.BitsPerPixel == 24 && desc.Width > 0));
    VELK_FreeBitmap(&desc);
    return 0;
}
