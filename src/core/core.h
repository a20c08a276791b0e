// Internal bitmap-core operations shared by every subsystem.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

constexpr bool IsValidDepth(int bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
           bitsPerPixel == 24 || bitsPerPixel == 32;
}

// Option bits of DeriveBitmap.
enum : int {
    DERIVE_ALLOCATE = 1,           // allocate dst with MEMKIND_ANY
    DERIVE_DUPLICATE_PALETTES = 2  // dst gets its own copies of src's palette objects
};

// Initialises dst with a new size and depth and takes src's row order,
// palette, format, display fields, palette flags and resolutions (and its
// color order when both are deeper than 8 bits). Without
// DERIVE_DUPLICATE_PALETTES dst shares src's palette handles.
// -2 when either is null or src has no storage.
StatusCode DeriveBitmap(BitmapDesc *dst, const BitmapDesc *src, int width, int height,
                        int bitsPerPixel, int options);

// Copies what describes the picture rather than its pixels: row order,
// source format, display offsets and rectangle (with DISPLAY_RECT) and, when
// asked, the resolutions. For results of another depth made from src.
void TakeDisplayFields(BitmapDesc *dst, const BitmapDesc &src, bool resolutions);

// Frees desc's storage if it has any. With deletePalettes false its palette
// handles are dropped first so that the objects survive (they are shared
// with another descriptor).
void DiscardBitmap(BitmapDesc *desc, bool deletePalettes);

// Locks memory storage unless already locked; answers whether it was.
bool AccessIfUnlocked(BitmapDesc *desc);
// Releases only a lock that AccessIfUnlocked took.
void ReleaseIfLockedHere(BitmapDesc *desc, bool wasLocked);

// Scoped form of the pair above.
class ScopedAccess {
  public:
    explicit ScopedAccess(BitmapDesc *desc) : desc_(desc), was_locked_(AccessIfUnlocked(desc)) {}
    ~ScopedAccess() { ReleaseIfLockedHere(desc_, was_locked_); }
    ScopedAccess(const ScopedAccess &) = delete;
    ScopedAccess &operator=(const ScopedAccess &) = delete;

  private:
    BitmapDesc *desc_;
    bool was_locked_;
};

// Bytes of one cell for column-wise access: one byte for 1-, 4- and 8-bit
// images (8 or 2 pixels for the shallow depths), else the pixel's bytes.
int CellBytes(int bitsPerPixel);

// Writes `count` cells down one column, one per row: rows 0.. upward, or
// with upward set from row count-1 down to 0. 1, or -1, -4, -5, -13.
StatusCode PutColumn(BitmapDesc *desc, const uint8_t *pixels, int column, int count, bool upward);
// Copies the cell at (row, column) into out. 1, or -1, -4, -7, -13.
StatusCode GetPixelBytes(BitmapDesc *desc, uint8_t *out, int row, int column);

// The palette object in force: FixedPaletteHandle when FIXED_PALETTE is
// set, otherwise PaletteHandle (may be null).
VELK_HPALETTE PaletteInForce(const BitmapDesc *desc);
// The real colors of an image of 8 bits or less into out[256]: read back
// from the palette in force when Palette holds the identity index table,
// else Palette itself.
void ColorsInForce(const BitmapDesc *desc, VELK_RGBQUAD out[256]);
// A palette object holding the first count entries of a color table.
VELK_HPALETTE CreatePaletteFromQuads(const VELK_RGBQUAD *colors, int count);
// A new palette object with the same entries; null for a null handle.
VELK_HPALETTE DuplicatePalette(VELK_HPALETTE palette);
// Puts a newly made palette object in a descriptor's slot, deleting the one
// there: 1, or -1 (and the slot untouched) when `made` is null.
StatusCode ReplacePalette(VELK_HPALETTE *slot, VELK_HPALETTE made);
// Whether there are entries and every one of the count has equal red,
// green and blue.
bool AllGray(const VELK_RGBQUAD *colors, int count);
// Sets Palette to the identity index table (entry i holds the value i).
void SetIdentityIndexTable(BitmapDesc *desc);

}  // namespace velk
