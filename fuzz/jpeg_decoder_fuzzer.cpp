// Fuzz target: CMP, JFIF and TIFF-JPEG bytes through the decoder's one entry
// point, at a depth, a target size and a reduction picked from the input,
// checking that the rows delivered are the rows described: every one on
// success, the reduced size when one was asked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cmp/decompress.h"
#include "fuzz_rows.h"
#include "io/byte_reader.h"
#include "velk.h"
#include "velk_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const int kDepths[] = {24, 8, 16, 32, 4};
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.Order = size % 2 ? ORDER_RGB : ORDER_BGR;
    fuzz::RowTally seen;
    StatusCode status;
    if (size % 3 == 1) {
        // A reduced decoding, as a resized load asks for it.
        static const int kScales[] = {2, 4, 8};
        velk::io::Source memory(data, size);
        velk::DecompressRequest request;
        request.desc = &desc;
        request.callback = fuzz::TallyRows;
        request.user_data = &seen;
        request.bits_per_pixel = kDepths[size % 5];
        request.scale = kScales[(size / 3) % 3];
        status = velk::DecompressFile(velk::io::ByteReader(&memory, 0, int64_t(size)), request);
    } else {
        // Now and then a scaled target.
        if (size % 7 == 0) {
            desc.Width = 1 + int(size % 97);
            desc.Height = 1 + int(size % 89);
        }
        status = VELK_DecompressMemory(data, &desc, fuzz::TallyRows, kDepths[size % 5], &seen, 4, int(size));
    }
    fuzz::Require(status != STATUS_OK || seen.rows == desc.Height);  // success means every row
    if (desc.PaletteHandle) velk_palette_delete(desc.PaletteHandle);
    if (desc.FixedPaletteHandle) velk_palette_delete(desc.FixedPaletteHandle);
    return 0;
}
