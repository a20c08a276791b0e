// Palette objects: tables of up to 256 colors that descriptors and device
// contexts hold by handle.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/gdi.h"
#include "velk_platform.h"

namespace {
// Shares color tables by counting holds: RetainPalette adds one and ReleasePalette frees the table
// when the last is dropped. velk_palette_delete gives up one hold through the same path, so a
// palette that is still held elsewhere survives it. Reading and writing entries both trim their
// range with ClampRange first. The live count changes only on creation and on the actual free.
std::atomic<int> g_live_palettes{0};

// What velk_palette_nearest_index answers for a null or empty palette.
constexpr int kNoEntry = -1;

// Clamp [start, start+count) to the palette; answers the entries in range.
int ClampRange(const velk_palette *palette, int start, int count) {
    if (!palette || start < 0 || count <= 0 || start >= palette->count) return 0;
    // With 16 entries, start 10 and count 20 give 6. Subtracting, rather than adding start to
    // count, avoids overflow for a huge count.
    return std::min(count, palette->count - start);
}
}  // namespace

namespace velk::platform {

void RetainPalette(velk_palette *palette) {
    if (palette) palette->holds.fetch_add(1);
}

void ReleasePalette(velk_palette *palette) {
    // fetch_sub returns the value before the subtraction, so 1 means this call dropped the last
    // hold.
    if (palette && palette->holds.fetch_sub(1) == 1) {
        delete palette;
        --g_live_palettes;
    }
}

}  // namespace velk::platform

extern "C" {

VELK_HPALETTE velk_palette_create(const VELK_PALETTEENTRY *entries, int count) {
    if (!entries || count < 1 || count > 256) return nullptr;
    auto *palette = new (std::nothrow) velk_palette;
    if (!palette) return nullptr;
    palette->count = count;
    std::memcpy(palette->entries, entries, sizeof(VELK_PALETTEENTRY) * count);
    ++g_live_palettes;
    return palette;
}

int velk_palette_size(VELK_HPALETTE palette) { return palette ? palette->count : 0; }

int velk_palette_get_entries(VELK_HPALETTE palette, int start, int count,
                             VELK_PALETTEENTRY *out) {
    int moved = ClampRange(palette, start, count);
    if (moved && out) std::memcpy(out, palette->entries + start, sizeof(VELK_PALETTEENTRY) * moved);
    // A null buffer answers 0, even for a valid range.
    return out ? moved : 0;
}

int velk_palette_set_entries(VELK_HPALETTE palette, int start, int count,
                             const VELK_PALETTEENTRY *entries) {
    int moved = ClampRange(palette, start, count);
    if (moved && entries)
        std::memcpy(palette->entries + start, entries, sizeof(VELK_PALETTEENTRY) * moved);
    return entries ? moved : 0;
}

int velk_palette_nearest_index(VELK_HPALETTE palette, VELK_COLORREF color) {
    if (!palette || palette->count == 0) return kNoEntry;
    // Red is the low byte: 0x0000FF is pure red.
    int red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    int best = 0;
    unsigned best_distance = ~0u;
    // An exact match has distance 0 and ends the search early.
    for (int i = 0; i < palette->count && best_distance != 0; ++i) {
        const VELK_PALETTEENTRY &e = palette->entries[i];
        int dr = e.peRed - red, dg = e.peGreen - green, db = e.peBlue - blue;
        unsigned distance = unsigned(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the lowest index when two entries are equally near.
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

void velk_palette_delete(VELK_HPALETTE palette) { velk::platform::ReleasePalette(palette); }

int velk_palette_live_count(void) { return g_live_palettes.load(); }

}  // extern "C"
