// Fuzz target: row conversion and the dithering engine with depths, orders,
// palettes, methods, match tables and pixels taken from the input, checking
// that every index produced lies inside the target palette.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "color/dither.h"
#include "velk.h"

namespace {

// Takes bytes from the front of the input; zeros once it runs out.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    // Uses one byte, so the result lies in 0 to n - 1 and can't exceed 255; n must be positive.
    int Pick(int n) { return Byte() % n; }
    void Fill(void *out, size_t bytes) {
        auto *p = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < bytes; ++i) p[i] = Byte();
    }
};

constexpr int kDepthCodes[] = {0, 1, 4, 8, 16, 24, 32};

// Reads back one pixel's index from a packed row, leftmost pixel in the highest bits. At depth 4,
// x = 3 is the low half of row[1]; at depth 1, x = 10 is bit 5 of row[1]. Depths other than 8 and
// 4 are read as 1.
int IndexAt(const uint8_t *row, int x, int depth) {
    if (depth == 8) return row[x];
    if (depth == 4) return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

void FuzzConvert(Input &in) {
    const int from = kDepthCodes[in.Pick(7)], to = kDepthCodes[in.Pick(7)];
    const int from_order = in.Pick(3), to_order = in.Pick(3);
    const int width = 1 + in.Pick(64);
    VELK_RGBQUAD src_palette[256], dst_palette[256];
    const bool with_src = in.Byte() & 1, with_dst = in.Byte() & 1;
    if (with_src) in.Fill(src_palette, sizeof src_palette);
    if (with_dst) in.Fill(dst_palette, sizeof dst_palette);
    // Four bytes a pixel is the widest depth in the list, so a widening conversion has room in the
    // same buffer.
    std::vector<uint8_t> row(size_t(width) * 4);
    in.Fill(row.data(), row.size());
    VELK_ConvertBuffer(row.data(), width, from, to, from_order, to_order,
                       with_src ? src_palette : nullptr, with_dst ? dst_palette : nullptr);
}

void FuzzDither(Input &in) {
    // Starting at entry 1 leaves out depth 0, so the bitmap gets a concrete depth.
    const int depth = kDepthCodes[1 + in.Pick(6)];
    const int width = 1 + in.Pick(48), rows = 1 + in.Pick(6);
    BitmapDesc desc;
    if (VELK_InitBitmap(&desc, width, rows, depth) != STATUS_OK) return;
    desc.Order = in.Pick(2);
    desc.DitheringMethod = int(in.Byte()) - 8;  // also codes that must be refused
    desc.ColorCount = in.Pick(300);
    in.Fill(desc.Palette, sizeof desc.Palette);
    const int colors = 1 + in.Pick(256);
    VELK_RGBQUAD palette[256];
    const bool with_palette = in.Byte() & 1;
    if (with_palette) in.Fill(palette, sizeof palette);
    ColorMatchTable *table = nullptr;
    if (in.Byte() & 1) {
        table = static_cast<ColorMatchTable *>(std::malloc(sizeof(ColorMatchTable)));
        if (!table) return;
        // A table a caller kept: mostly unresolved, some entries arbitrary.
        std::memset(table, 0, sizeof *table);
        // Two bytes form an index masked to 15 bits, 0 to 32767. Draws may land on the same cell,
        // and the last one stays.
        for (int i = 0; i < 64; ++i) table->Cells[(in.Byte() << 7 | in.Byte()) & 32767] = in.Byte();
    }
    // The smallest depth that can index the colors: 2 colors give 1 bit, 3 to 16 give 4, and 17 or
    // more give 8.
    const int target = colors <= 2 ? 1 : colors <= 16 ? 4 : 8;
    if (velk::StartDitheringContext(&desc, with_palette ? palette : nullptr, colors, target, table) ==
        STATUS_OK) {
        std::vector<uint8_t> row(size_t(width) * 4 + 4);
        for (int y = 0; y < rows; ++y) {
            in.Fill(row.data(), row.size());
            // Source and destination are the same buffer, so the indices overwrite the pixels and
            // each row needs a fresh fill.
            VELK_DitherLine(&desc, row.data(), row.data());
            // This bites when the palette doesn't fill the depth: with 5 colors at 4 bits, indices
            // 5 to 15 abort.
            for (int x = 0; x < width; ++x)
                if (IndexAt(row.data(), x, target) >= colors) std::abort();
        }
        VELK_StopDithering(&desc);
    }
    // The context was handed this table, so it is freed only after dithering has stopped. Null is
    // fine here.
    std::free(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    if (in.Byte() & 1) FuzzConvert(in);
    else FuzzDither(in);
    return 0;
}
