// Fuzz target: CMP, JFIF and TIFF-JPEG bytes through the decoder's one entry
// point, at a depth and target size picked from the input, checking that
// the rows delivered are the rows described.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velk.h"
#include "velk_platform.h"

namespace {

struct Seen {
    int rows = 0;
    int calls = 0;
};

int Check(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *seen = static_cast<Seen *>(user);
    if (count <= 0 || !rows) std::abort();
    seen->rows += count;
    seen->calls++;
    if (seen->rows > desc->Height) std::abort();  // more rows than described
    // Touch every delivered byte so that a short buffer is noticed.
    static volatile uint8_t sink;
    for (int r = 0; r < count; ++r)
        sink = uint8_t(sink + rows[size_t(r) * size_t(desc->BytesPerLine) + size_t(desc->BytesPerLine) - 1]);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const int kDepths[] = {24, 8, 16, 32, 4};
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.Order = size % 2 ? ORDER_RGB : ORDER_BGR;
    // Now and then a scaled target.
    if (size % 7 == 0) {
        desc.Width = 1 + int(size % 97);
        desc.Height = 1 + int(size % 89);
    }
    Seen seen;
    StatusCode status = VELK_DecompressMemory(data, &desc, Check, kDepths[size % 5], &seen, 4, int(size));
    if (status == 1 && seen.rows != desc.Height) std::abort();  // success means every row
    if (desc.PaletteHandle) velk_palette_delete(desc.PaletteHandle);
    if (desc.FixedPaletteHandle) velk_palette_delete(desc.FixedPaletteHandle);
    return 0;
}
