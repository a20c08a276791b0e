// Fuzz target: the 1-bit compressed format's decoder. The input is taken
// as a 1-bit file (a header whose size, flags and variant come from the
// input, then its bytes) and loaded from memory; success must mean every
// row was delivered. A file that loads is written again in its variant and
// must read back as the same rows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_rows.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

struct Collect {
    fuzz::RowTally tally;
    std::vector<uint8_t> rows;
};

int Keep(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *c = static_cast<Collect *>(user);
    const int answer = fuzz::TallyRows(desc, rows, count, &c->tally);
    c->rows.insert(c->rows.end(), rows, rows + size_t(count) * size_t(desc->BytesPerLine));
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6 || size > (1 << 16)) return 0;
    const int width = 1 + (data[0] | (data[1] & 3) << 8);
    const int height = 1 + data[2] % 128;
    const int variant = data[3] % 4;
    const uint8_t flags = data[4];
    std::vector<uint8_t> file = {'V', 'E', 'L', 'K', 0, 1, 3, 0, 0, 2, 0, 3, 0, 0, 0, 0,
                                 uint8_t(width), uint8_t(width >> 8), uint8_t(height), 0, 1, flags,
                                 uint8_t(variant), 0};
    file.insert(file.end(), data + 5, data + size);

    Collect first;
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    StatusCode status = VELK_LoadMemory(file.data(), &desc, 0, -1, LOAD_ALLOCATE | LOAD_STORE, Keep,
                                        &first, int(file.size()));
    fuzz::Require(status != STATUS_OK || first.tally.rows == desc.Height);
    if (status == STATUS_OK) {
        VELK_HGLOBAL block = nullptr;
        int32_t length = 0;
        fuzz::Require(VELK_SaveBitmapMemory(&block, &desc, FMT_CMP_1BIT, 1, variant, &length) == STATUS_OK);
        Collect second;
        BitmapDesc again;
        std::memset(&again, 0, sizeof again);
        status = VELK_LoadMemory(velk_global_lock(block), &again, 0, -1, 0, Keep, &second, length);
        velk_global_free(block);
        fuzz::Require(status == STATUS_OK);
        // The same picture: the same two colors and the same bits inside
        // the width of every row.
        fuzz::Require(second.rows.size() == first.rows.size());
        VELK_PALETTEENTRY a[2], b[2];
        fuzz::Require(velk_palette_get_entries(desc.PaletteHandle, 0, 2, a) == 2);
        fuzz::Require(velk_palette_get_entries(again.PaletteHandle, 0, 2, b) == 2);
        fuzz::Require(std::memcmp(a, b, sizeof a) == 0);
        const size_t stride = size_t(desc.BytesPerLine), whole = size_t(width) / 8;
        const uint8_t mask = uint8_t(0xFF << (8 - width % 8));
        for (int y = 0; y < height; ++y) {
            const uint8_t *x = &first.rows[y * stride], *z = &second.rows[y * stride];
            fuzz::Require(std::memcmp(x, z, whole) == 0);
            if (width % 8) fuzz::Require(((x[whole] ^ z[whole]) & mask) == 0);
        }
        VELK_FreeBitmap(&again);
    }
    VELK_FreeBitmap(&desc);
    return 0;
}
