// Fuzz target: the fax files. Paged fax and IOCA bytes through
// VELK_LoadMemory as they are identified; the same bytes also as raw
// Group 3 or Group 4 data that a load-information callback describes with
// a size, offset and flags picked from the input. Success must mean every
// row was delivered and stored.
#include <cstdint>
#include <cstring>

#include "fuzz_rows.h"
#include "velk.h"

namespace {

LoadInfo g_described;
int Describe(int, LoadInfo *info) {
    *info = g_described;
    return 1;
}

void Load(const uint8_t *data, size_t size, int depth) {
    fuzz::RowTally seen;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    const StatusCode status =
        VELK_LoadMemory(data, &desc, depth, -1, LOAD_ALLOCATE | LOAD_STORE, fuzz::TallyRows, &seen, int(size));
    fuzz::Require(status != STATUS_OK || seen.rows == desc.Height);
    VELK_FreeBitmap(&desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > (1 << 20)) return 0;
    static const int kDepths[] = {0, 1, 8, 24};
    const int depth = kDepths[size % 4];
    VELK_SetLoadInfoCallback(nullptr);
    ImageFileInfo info;
    if (VELK_FileInfoMemory(data, &info, int(size)) == STATUS_OK && info.Format >= FMT_FAX_G3 &&
        info.Format <= FMT_IOCA_G4 && int64_t{info.Width} * info.Height <= (1 << 22))
        Load(data, size, depth);

    // As raw data, described by the callback from the last eight bytes.
    const uint8_t *d = data + size - 8;
    g_described = {};
    g_described.Format = uint8_t(FMT_RAW_G3_1D + d[0] % 3);
    g_described.Width = 1 + (d[1] | d[2] << 8) % 2500;
    g_described.Height = 1 + d[3] % 200;
    g_described.BitsPerPixel = 1;
    g_described.Offset = d[4] % 16;
    g_described.Flags = d[5] & 0xF;
    g_described.XResolution = g_described.YResolution = 200;
    VELK_SetLoadInfoCallback(Describe);
    if (VELK_FileInfoMemory(data, &info, int(size)) == STATUS_OK && info.Format >= FMT_RAW_G3_1D &&
        info.Format <= FMT_RAW_G4)
        Load(data, size, depth);
    VELK_SetLoadInfoCallback(nullptr);
    return 0;
}
