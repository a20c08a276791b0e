// The bitmap descriptor's life: initialise, allocate, lock, resize, free.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/state.h"
#include "platform/files.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Global blocks carry a little slack beyond the image.
constexpr size_t kGlobalSlack = 16;

// Disk storage keeps the file descriptor itself in the Storage pointer, not an address. Call this
// only when DISK is set; for global storage the same field is a memory handle.
int StorageFd(const BitmapDesc *desc) {
    return static_cast<int>(reinterpret_cast<intptr_t>(desc->Storage));
}

// Mirrors the descriptor's fields into the header, so it must run after they are set. Later
// changes to the size have to update the header too, as VELK_ChangeBitmapHeight does.
void FillBitmapInfo(BitmapDesc *desc) {
    VELK_BITMAPINFOHEADER &info = desc->BitmapInfo;
    info.biSize = sizeof(VELK_BITMAPINFOHEADER);
    info.biWidth = desc->Width;
    info.biHeight = desc->Height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(desc->BitsPerPixel);
    info.biCompression = 0;
    info.biSizeImage = static_cast<uint32_t>(desc->Size);
    info.biXPelsPerMeter = 0;
    info.biYPelsPerMeter = 0;
    info.biClrUsed = static_cast<uint32_t>(desc->ColorCount);
    info.biClrImportant = 0;
}

StatusCode AllocateGlobal(BitmapDesc *desc) {
    VELK_HGLOBAL block = velk_global_alloc(0, static_cast<size_t>(desc->Size) + kGlobalSlack);
    if (!block) return STATUS_OUT_OF_MEMORY;
    desc->Storage = block;
    // Data stays null until VELK_AccessBitmap locks the block, which is why LOCKED is cleared
    // along with it.
    desc->Data = nullptr;
    desc->Flags = (desc->Flags & ~LOCKED) | GLOBAL | ALLOCATED;
    return STATUS_OK;
}

// The file holds Size + 1 bytes, all reserved on disk now: a full disk
// answers here rather than as rows of zeros in a later save. The file has
// no name, so nothing is left behind when the process dies.
StatusCode AllocateDisk(BitmapDesc *desc) {
    int fd = platform::CreateAnonymousTempFile();
    if (fd < 0) return STATUS_OUT_OF_MEMORY;
    // Widened before adding 1, because Size may already be the largest int32.
    if (platform::FileReserve(fd, int64_t{desc->Size} + 1) != 0) {
        platform::FileClose(fd);
        return STATUS_WRITE_FAILED;
    }
    desc->Storage = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
    desc->Data = nullptr;
    desc->Flags |= DISK | ALLOCATED;
    return STATUS_OK;
}

}  // namespace

VELK_HPALETTE PaletteInForce(const BitmapDesc *desc) {
    return (desc->Flags & FIXED_PALETTE) ? desc->FixedPaletteHandle : desc->PaletteHandle;
}

// Entry i receives the 32-bit value i in place of a color. The real colors must already be in a
// palette object by then, because this overwrites all 256 table entries.
void SetIdentityIndexTable(BitmapDesc *desc) {
    for (uint32_t i = 0; i < 256; ++i) std::memcpy(&desc->Palette[i], &i, sizeof i);
    desc->Flags |= PALETTE_INDICES;
}

// Works from a copy of src, resets dst, then carries over the descriptive fields and finally the
// storage and palettes that options ask for. No pixels are copied. Without
// DERIVE_DUPLICATE_PALETTES both descriptors hold the same handles, so only one of them may delete
// them; DiscardBitmap with deletePalettes false frees the other.
StatusCode DeriveBitmap(BitmapDesc *dst, const BitmapDesc *src, int width, int height,
                        int bitsPerPixel, int options) {
    if (!dst || !src || !(src->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    BitmapDesc from = *src;  // dst may be src itself
    StatusCode status = VELK_InitBitmap(dst, width, height, bitsPerPixel);
    if (status != STATUS_OK) return status;
    // The storage flags GLOBAL, DISK, LOCKED and ALLOCATED are left out, since they describe the
    // source's storage and dst has none yet.
    constexpr uint32_t kTakenFlags = INTERLACED | GRAY_PALETTE | OPTIMIZED_PALETTE |
                                     FIXED_PALETTE | CUSTOM_PALETTE | DISPLAY_RECT |
                                     PALETTE_INDICES;
    TakeDisplayFields(dst, from, true);
    std::memcpy(dst->Palette, from.Palette, sizeof dst->Palette);
    dst->Flags |= from.Flags & kTakenFlags;
    dst->BitmapInfo.biXPelsPerMeter = from.BitmapInfo.biXPelsPerMeter;
    dst->BitmapInfo.biYPelsPerMeter = from.BitmapInfo.biYPelsPerMeter;
    // Deep pixels keep their byte order, or a raw copy would swap channels.
    if (bitsPerPixel > 8 && from.BitsPerPixel > 8) dst->Order = from.Order;
    // The palette handles are still null here, so a failed allocation leaves dst owning nothing.
    if (options & DERIVE_ALLOCATE) {
        status = VELK_AllocateBitmap(dst, MEMKIND_ANY);
        if (status != STATUS_OK) return status;
    }
    if (options & DERIVE_DUPLICATE_PALETTES) {
        dst->PaletteHandle = DuplicatePalette(from.PaletteHandle);
        dst->FixedPaletteHandle = DuplicatePalette(from.FixedPaletteHandle);
        // A null result counts as a failure only where the source had a palette, because
        // duplicating a null handle also gives null. Freeing dst releases the storage and
        // whichever duplicate did succeed.
        if ((from.PaletteHandle && !dst->PaletteHandle) ||
            (from.FixedPaletteHandle && !dst->FixedPaletteHandle)) {
            VELK_FreeBitmap(dst);
            return STATUS_OUT_OF_MEMORY;
        }
    } else {
        dst->PaletteHandle = from.PaletteHandle;
        dst->FixedPaletteHandle = from.FixedPaletteHandle;
    }
    return STATUS_OK;
}

void TakeDisplayFields(BitmapDesc *dst, const BitmapDesc &src, bool resolutions) {
    dst->ViewPerspective = src.ViewPerspective;
    dst->OriginalFormat = src.OriginalFormat;
    dst->DisplayOffsetX = src.DisplayOffsetX;
    dst->DisplayOffsetY = src.DisplayOffsetY;
    dst->DisplayRect = src.DisplayRect;
    dst->Flags |= src.Flags & DISPLAY_RECT;
    if (resolutions) {
        dst->XResolution = src.XResolution;
        dst->YResolution = src.YResolution;
    }
}

// Without storage this does nothing at all, even to the palette handles, unlike VELK_FreeBitmap,
// which deletes palettes in either case.
void DiscardBitmap(BitmapDesc *desc, bool deletePalettes) {
    if (!desc || !(desc->Flags & ALLOCATED)) return;
    if (!deletePalettes) {
        desc->PaletteHandle = nullptr;
        desc->FixedPaletteHandle = nullptr;
    }
    VELK_FreeBitmap(desc);
}

// The answer must be handed to ReleaseIfLockedHere. Locks are a single flag and not a count, so an
// inner user that released unconditionally would take Data away from an outer one.
bool AccessIfUnlocked(BitmapDesc *desc) {
    bool was_locked = (desc->Flags & LOCKED) != 0;
    if (!was_locked) VELK_AccessBitmap(desc);
    return was_locked;
}

void ReleaseIfLockedHere(BitmapDesc *desc, bool wasLocked) {
    if (!wasLocked) VELK_ReleaseBitmap(desc);
}

}  // namespace velk

using namespace velk;

extern "C" {

// Clears the whole descriptor without freeing anything, so a bitmap that still owns storage or
// palettes must be freed first. Only the fields are set here; storage comes from
// VELK_AllocateBitmap.
VELK_API StatusCode VELK_InitBitmap(BitmapDesc *desc, int width, int height, int bitsPerPixel) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        std::memset(desc, 0, sizeof *desc);
        if (!IsValidDepth(bitsPerPixel)) return STATUS_BAD_DEPTH;
        // Rows are padded to four bytes: 10 pixels of 4 bits take 5 bytes and are stored in 8. A
        // negative result from RowBytes also makes the product negative, so one test covers both.
        // A zero width or height passes here and is refused at allocation.
        int64_t row_bytes = RowBytes(width, bitsPerPixel);
        int64_t size = CheckedMul32(row_bytes, height);
        if (row_bytes < 0 || size < 0) return STATUS_EMPTY_SIZE;
        desc->Width = width;
        desc->Height = height;
        desc->BitsPerPixel = bitsPerPixel;
        desc->BytesPerLine = static_cast<int32_t>(row_bytes);
        desc->Size = static_cast<int32_t>(size);
        desc->ViewPerspective = BOTTOM_LEFT;
        desc->DitheringMethod = g_core.default_dithering_method;
        if (bitsPerPixel <= 8) {
            desc->ColorCount = 1 << bitsPerPixel;
            desc->Order = ORDER_RGB;
        } else {
            desc->ColorCount = 0;
            desc->Order = ORDER_BGR;
        }
        desc->XResolution = g_core.default_x_resolution > 0 ? g_core.default_x_resolution : 150;
        desc->YResolution = g_core.default_y_resolution > 0 ? g_core.default_y_resolution : 150;
        FillBitmapInfo(desc);
        return STATUS_OK;
    });
}

// Takes the byte count from desc->Size, so VELK_InitBitmap must have run. Storage already held is
// not released first; the new handle simply replaces it.
VELK_API StatusCode VELK_AllocateBitmap(BitmapDesc *desc, int memKind) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        if (desc->Size <= 0) return STATUS_EMPTY_SIZE;
        switch (memKind) {
            case MEMKIND_GLOBAL: return AllocateGlobal(desc);
            case MEMKIND_DISK: return AllocateDisk(desc);
            case MEMKIND_ANY: {
                // Memory is tried first, and the temporary file is used only when the block cannot
                // be had.
                StatusCode status = AllocateGlobal(desc);
                return status == STATUS_OK ? status : AllocateDisk(desc);
            }
            default: return STATUS_BAD_PARAMETER;
        }
    });
}

// Checks the arguments, then initialises, allocates and attaches a palette. Depth 0 asks for an
// 8-bit image with the 256 grays, and the palette argument is then ignored. Otherwise a given
// palette must hold 1 << bitsPerPixel entries, and a null one selects the fixed palette for that
// depth.
VELK_API StatusCode VELK_CreateBitmap(BitmapDesc *desc, int memKind, int width, int height,
                                      int bitsPerPixel, int order, const VELK_RGBQUAD *palette,
                                      int viewPerspective) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        const bool gray = bitsPerPixel == 0;
        // Rows whose order or orientation no other call knows would be read
        // as something else later; the order matters for deep pixels only.
        if (viewPerspective != TOP_LEFT && viewPerspective != BOTTOM_LEFT)
            return STATUS_BAD_PARAMETER;
        if (bitsPerPixel >= 16 && order != ORDER_RGB && order != ORDER_BGR)
            return STATUS_BAD_PARAMETER;
        StatusCode status = VELK_InitBitmap(desc, width, height, gray ? 8 : bitsPerPixel);
        if (status != STATUS_OK) return status;
        status = VELK_AllocateBitmap(desc, memKind);
        if (status != STATUS_OK) return status;
        // Set after VELK_InitBitmap, which gives every deep bitmap ORDER_BGR.
        if (desc->BitsPerPixel >= 16) desc->Order = order;
        if (gray) {
            VELK_RGBQUAD ramp[256];
            for (int i = 0; i < 256; ++i) ramp[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
            desc->PaletteHandle = CreatePaletteFromQuads(ramp, 256);
            desc->Flags |= GRAY_PALETTE;
        } else if (desc->BitsPerPixel <= 8 && palette) {
            desc->PaletteHandle = CreatePaletteFromQuads(palette, desc->ColorCount);
        } else if (desc->BitsPerPixel <= 8) {
            // Palette holds real colors only briefly here: the object is made from them, and the
            // index table replaces them below.
            std::memcpy(desc->Palette, FixedPaletteForDepth(desc->BitsPerPixel),
                        sizeof(VELK_RGBQUAD) * desc->ColorCount);
            desc->FixedPaletteHandle = CreatePaletteFromQuads(desc->Palette, desc->ColorCount);
            desc->Flags |= FIXED_PALETTE;
        }
        if (desc->BitsPerPixel <= 8) {
            // One test covers the three ways a palette was made above, since each leaves its
            // object in the slot that PaletteInForce looks at. Freeing also gives back the storage
            // allocated earlier.
            if (!PaletteInForce(desc)) {
                VELK_FreeBitmap(desc);
                return STATUS_OUT_OF_MEMORY;
            }
            SetIdentityIndexTable(desc);
        }
        desc->ViewPerspective = viewPerspective;
        return STATUS_OK;
    });
}

VELK_API void VELK_AccessBitmap(BitmapDesc *desc) {
    Guarded([&] {
        // Only global storage that is not yet locked goes on. A disk bitmap returns unchanged, so
        // its Data stays null and its pixels must be reached through the row calls.
        if (!desc || (desc->Flags & (GLOBAL | LOCKED)) != GLOBAL) return;
        desc->Data = velk_global_lock(static_cast<VELK_HGLOBAL>(desc->Storage));
        desc->Flags |= LOCKED;
    });
}

// Undoes the lock however many times access was asked for, and makes Data null because the address
// holds only while the block is locked.
VELK_API void VELK_ReleaseBitmap(BitmapDesc *desc) {
    Guarded([&] {
        if (!desc || (desc->Flags & (GLOBAL | LOCKED)) != (GLOBAL | LOCKED)) return;
        velk_global_unlock(static_cast<VELK_HGLOBAL>(desc->Storage));
        desc->Data = nullptr;
        desc->Flags &= ~LOCKED;
    });
}

VELK_API void VELK_FreeBitmap(BitmapDesc *desc) {
    Guarded([&] {
        if (!desc) return;
        // Palettes are deleted before the ALLOCATED test so that a descriptor with palettes but no
        // storage is cleaned up too. Clearing the handles and flags makes a second call on the
        // same descriptor harmless, but not one on a copy of it.
        velk_palette_delete(desc->FixedPaletteHandle);
        velk_palette_delete(desc->PaletteHandle);
        desc->FixedPaletteHandle = nullptr;
        desc->PaletteHandle = nullptr;
        if (!(desc->Flags & ALLOCATED)) return;
        if (desc->Flags & GLOBAL) {
            velk_global_free(static_cast<VELK_HGLOBAL>(desc->Storage));
            desc->Flags &= ~(GLOBAL | LOCKED);
        } else if (desc->Flags & DISK) {
            platform::FileClose(StorageFd(desc));
            desc->Flags &= ~DISK;
        }
        desc->Storage = nullptr;
        desc->Data = nullptr;
        desc->Flags &= ~ALLOCATED;
    });
}

VELK_API StatusCode VELK_ChangeBitmapHeight(BitmapDesc *desc, int newHeight) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        // Resizing may move the block, which would leave Data pointing at the old place, so the
        // bitmap must be released first.
        if (desc->Flags & LOCKED) return STATUS_BAD_PARAMETER;
        if (newHeight == desc->Height) return STATUS_OK;
        if (newHeight < 0) return STATUS_BAD_PARAMETER;
        // Storage of no rows is refused here as at creation.
        if (newHeight == 0) return STATUS_EMPTY_SIZE;
        int64_t size = CheckedMul32(desc->BytesPerLine, newHeight);
        if (size < 0) return STATUS_EMPTY_SIZE;
        if (desc->Flags & GLOBAL) {
            if (!velk_global_realloc(static_cast<VELK_HGLOBAL>(desc->Storage),
                                     static_cast<size_t>(size) + kGlobalSlack))
                return STATUS_OUT_OF_MEMORY;
        } else if (size > desc->Size) {
            // Growth is reserved as the first allocation was; a disk too
            // full for it leaves the file as it was.
            if (platform::FileReserve(StorageFd(desc), size + 1) != 0) {
                platform::FileResize(StorageFd(desc), int64_t{desc->Size} + 1);
                return STATUS_OUT_OF_MEMORY;
            }
        } else if (!platform::FileResize(StorageFd(desc), size + 1)) {
            return STATUS_OUT_OF_MEMORY;
        }
        // Reached only once the storage has the new size, so a failure above leaves the descriptor
        // describing the old image.
        desc->Size = static_cast<int32_t>(size);
        desc->Height = newHeight;
        desc->BitmapInfo.biHeight = newHeight;
        desc->BitmapInfo.biSizeImage = static_cast<uint32_t>(size);
        // The remembered row position may lie beyond the new last row, so it starts again at 0.
        desc->CurrentRow = 0;
        desc->CurrentRowOffset = 0;
        return STATUS_OK;
    });
}

// Copies the fields only, so both descriptors then name the same storage and palettes. Free just
// one of them, and note that a later lock or resize through one does not update the other.
VELK_API void VELK_CopyBitmapHandle(BitmapDesc *dst, const BitmapDesc *src) {
    Guarded([&] {
        if (dst && src) *dst = *src;
    });
}

VELK_API int VELK_CreateVelkDC(int) {
    return Guarded([&]() -> int {
        return 0;
    });
}

}  // extern "C"
