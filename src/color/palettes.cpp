// Palette objects and tables, a bitmap's colors read and replaced, the
// fixed palettes handed to callers, and the gray-or-fixed option.
#include "color/palettes.h"

#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/state.h"
#include "color/unpack.h"
#include "core/core.h"
#include "velk_platform.h"

namespace velk {

// Moves colors between palette objects, plain color tables and bitmap descriptors. Reading a
// bitmap's colors checks the range and copies from the palette in force. Replacing them overlays
// the caller's entries on the current colors, builds a new object from the result and swaps it in
// for both old ones. The flags set afterwards tell a fixed palette, a rising gray ramp and other
// colors apart. The settings object defined here is process-wide, and the exported gray option
// writes to it.
ColorState g_color;

// Reads at most 256 entries whatever count says, and reorders each into the table's blue-first
// layout. Table entries past the answered number are left as they were, so the caller must look at
// the result.
int ReadPaletteToTable(VELK_HPALETTE palette, VELK_RGBQUAD *table, int count) {
    if (!palette || !table || count <= 0) return 0;
    VELK_PALETTEENTRY entries[256];
    int read = velk_palette_get_entries(palette, 0, count < 256 ? count : 256, entries);
    for (int i = 0; i < read; ++i)
        table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    return read;
}

VELK_HPALETTE CreateFixedPaletteObject(int depth) {
    const VELK_RGBQUAD *fixed = FixedPaletteForDepth(depth);
    return fixed ? CreatePaletteFromQuads(fixed, 1 << depth) : nullptr;
}

void FillGrayTable(VELK_RGBQUAD table[256]) {
    for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

VELK_HPALETTE CreateGrayPaletteObject() {
    VELK_RGBQUAD grays[256];
    FillGrayTable(grays);
    return CreatePaletteFromQuads(grays, 256);
}

GrayRamp IsGrayPalette(const BitmapDesc *desc) {
    VELK_HPALETTE palette = desc ? PaletteInForce(desc) : nullptr;
    // A ramp needs two ends; a single entry has no step to check.
    if (!palette || desc->BitsPerPixel > 8 || desc->ColorCount < 2 || desc->ColorCount > 256)
        return kNotGray;
    const int count = desc->ColorCount;
    VELK_RGBQUAD colors[256];
    // An object with fewer entries than ColorCount would leave part of colors unset, so it is
    // refused before the loop reads them.
    if (ReadPaletteToTable(palette, colors, count) < count) return kNotGray;
    const bool rising = colors[0].rgbRed == 0;
    // The step is a whole number, so a ramp may stop short of the far end: 16 entries step by 17
    // from 0 to 255, while 7 entries step by 42 and end at 252.
    const int step = 255 / (count - 1);
    int expected = rising ? 0 : 255;
    for (int i = 0; i < count; ++i, expected += rising ? step : -step) {
        const uint8_t value = uint8_t(expected);
        if (colors[i].rgbRed != value || colors[i].rgbBlue != value) return kNotGray;
    }
    return rising ? kRisingGray : kFallingGray;
}

namespace {

// -2 without storage; -13 for a range outside the colors or a deep bitmap.
StatusCode CheckColorRange(const BitmapDesc *desc, int first, int count, const void *table) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    // The sum is taken in 64 bits so that a huge first cannot wrap past the test. With 256 colors,
    // first 200 and count 100 give 300 and are refused; a count of 0 passes.
    if (!table || first < 0 || count < 0 || desc->BitsPerPixel > 8 || desc->ColorCount > 256 ||
        int64_t{first} + count > desc->ColorCount)
        return STATUS_BAD_PARAMETER;
    return STATUS_OK;
}

}  // namespace

}  // namespace velk

using namespace velk;

extern "C" {

// The table needs room for 1 << depth entries, or for 256 when depth is 0, which asks for the
// grays.
VELK_API StatusCode VELK_GetFixedPalette(VELK_RGBQUAD *table, int depth) {
    return Guarded([&]() -> StatusCode {
        if (!table) return STATUS_BAD_PARAMETER;
        if (depth == 0) {
            FillGrayTable(table);
            return STATUS_OK;
        }
        const VELK_RGBQUAD *fixed = FixedPaletteForDepth(depth);
        if (!fixed) return STATUS_BAD_PARAMETER;
        std::memcpy(table, fixed, sizeof(VELK_RGBQUAD) << depth);
        return STATUS_OK;
    });
}

VELK_API VELK_HPALETTE VELK_DupPalette(VELK_HPALETTE palette) {
    return Guarded(
        [&]() -> VELK_HPALETTE {
            if (velk_palette_size(palette) <= 0) return nullptr;
            return DuplicatePalette(palette);
        },
        VELK_HPALETTE(nullptr));
}

VELK_API StatusCode VELK_GetBitmapColors(const BitmapDesc *desc, int first, int count,
                                         VELK_RGBQUAD *colors) {
    return Guarded([&]() -> StatusCode {
        StatusCode status = CheckColorRange(desc, first, count, colors);
        if (status != STATUS_OK) return status;
        VELK_RGBQUAD all[256];
        CurrentColors(desc, all);
        for (int i = 0; i < count; ++i) colors[i] = {all[first + i].rgbBlue, all[first + i].rgbGreen,
                                                     all[first + i].rgbRed, 0};
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_PutBitmapColors(BitmapDesc *desc, int first, int count,
                                         const VELK_RGBQUAD *colors) {
    return Guarded([&]() -> StatusCode {
        StatusCode status = CheckColorRange(desc, first, count, colors);
        if (status != STATUS_OK) return status;
        VELK_RGBQUAD table[256];
        CurrentColors(desc, table);
        for (int i = 0; i < count; ++i)
            table[first + i] = {colors[i].rgbBlue, colors[i].rgbGreen, colors[i].rgbRed, 0};
        // Built before anything is deleted, so a failure here leaves the bitmap with its old
        // palette.
        VELK_HPALETTE created = CreatePaletteFromQuads(table, desc->ColorCount);
        if (!created) return STATUS_OUT_OF_MEMORY;

        // Both old objects go: the one in force is replaced, and the other one
        // would otherwise be left unowned.
        velk_palette_delete(desc->PaletteHandle);
        velk_palette_delete(desc->FixedPaletteHandle);
        desc->PaletteHandle = nullptr;
        desc->FixedPaletteHandle = nullptr;
        // FIXED_PALETTE must be clear before IsGrayPalette runs below, since only then is the new
        // PaletteHandle the palette in force.
        desc->Flags &= ~(FIXED_PALETTE | CUSTOM_PALETTE | GRAY_PALETTE);
        const VELK_RGBQUAD *fixed = FixedPaletteForDepth(desc->BitsPerPixel);
        if (fixed && desc->ColorCount == (1 << desc->BitsPerPixel) &&
            std::memcmp(table, fixed, sizeof(VELK_RGBQUAD) * size_t(desc->ColorCount)) == 0) {
            desc->FixedPaletteHandle = created;
            desc->Flags |= FIXED_PALETTE;
        } else {
            desc->PaletteHandle = created;
            // A falling ramp counts as custom here.
            desc->Flags |= IsGrayPalette(desc) == kRisingGray ? GRAY_PALETTE : CUSTOM_PALETTE;
        }
        SetIdentityIndexTable(desc);
        return STATUS_OK;
    });
}

VELK_API void VELK_SetGrayFixedPalette(int fixed) {
    Guarded([&] {
        g_color.gray_images_get_fixed_palette = fixed != 0;
    });
}

}  // extern "C"
