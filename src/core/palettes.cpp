// Palette objects as the bitmap core sees them: made from color tables,
// duplicated, and read back as colors.
#include <cstring>

#include "core/core.h"
#include "velk_platform.h"

namespace velk {

// Answers null for a missing table or a count outside 1..256, which is also what keeps the loop
// inside the local array. Channels are copied by name because the two entry types order them
// differently.
VELK_HPALETTE CreatePaletteFromQuads(const VELK_RGBQUAD *colors, int count) {
    if (!colors || count < 1 || count > 256) return nullptr;
    VELK_PALETTEENTRY entries[256];
    for (int i = 0; i < count; ++i)
        entries[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    return velk_palette_create(entries, count);
}

// Takes over `made` and deletes the palette it replaces. If `made` is null the slot is left alone,
// so the old palette stays usable after a failure.
StatusCode ReplacePalette(VELK_HPALETTE *slot, VELK_HPALETTE made) {
    if (!made) return STATUS_OUT_OF_MEMORY;
    velk_palette_delete(*slot);
    *slot = made;
    return STATUS_OK;
}

bool AllGray(const VELK_RGBQUAD *colors, int count) {
    for (int i = 0; i < count; ++i)
        if (colors[i].rgbRed != colors[i].rgbGreen || colors[i].rgbGreen != colors[i].rgbBlue)
            return false;
    // An empty table does not count as gray.
    return count > 0;
}

VELK_HPALETTE DuplicatePalette(VELK_HPALETTE palette) {
    if (!palette) return nullptr;
    VELK_PALETTEENTRY entries[256];
    int count = velk_palette_get_entries(palette, 0, 256, entries);
    return velk_palette_create(entries, count);
}

void ColorsInForce(const BitmapDesc *desc, VELK_RGBQUAD out[256]) {
    VELK_HPALETTE palette = PaletteInForce(desc);
    // The palette object counts only when the descriptor is flagged PALETTE_INDICES and a palette
    // is there; otherwise the descriptor's own table is copied whole.
    if (!(desc->Flags & PALETTE_INDICES) || !palette) {
        std::memcpy(out, desc->Palette, sizeof desc->Palette);
        return;
    }
    // Zeroed first, so slots that a shorter palette does not fill come out black.
    VELK_PALETTEENTRY entries[256] = {};
    velk_palette_get_entries(palette, 0, 256, entries);
    for (int i = 0; i < 256; ++i)
        out[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
}

}  // namespace velk
