/* velk platform layer: the system objects the library hands to callers or
 * takes from them (movable memory blocks, palette objects), for Linux. */
#ifndef VELK_PLATFORM_H
#define VELK_PLATFORM_H

#include "velk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Movable global memory ---------------------------------------------
 * A handle names a block whose address is only valid while it is locked;
 * reallocation may move the block. Locks count: each lock needs an unlock. */

enum { VELK_GMEM_ZEROINIT = 0x0040 };

VELK_API VELK_HGLOBAL velk_global_alloc(unsigned flags, size_t bytes);
/* Answers the block's address and counts one lock; NULL for a null handle. */
VELK_API void *velk_global_lock(VELK_HGLOBAL block);
/* Answers 1 while other locks remain, 0 when the block is unlocked. */
VELK_API int velk_global_unlock(VELK_HGLOBAL block);
/* Resizes the block, which may move; answers its new address (valid while
 * locked) or NULL when the block cannot grow, leaving it unchanged. */
VELK_API void *velk_global_realloc(VELK_HGLOBAL block, size_t bytes);
VELK_API size_t velk_global_size(VELK_HGLOBAL block);
VELK_API int velk_global_lock_count(VELK_HGLOBAL block);
/* Frees the block whatever its lock count; a null handle is ignored. */
VELK_API void velk_global_free(VELK_HGLOBAL block);
/* Caps the bytes all live blocks may hold together (0: no cap), so that a
 * program can keep large images on disk; answers the previous cap. */
VELK_API size_t velk_global_set_limit(size_t bytes);
VELK_API size_t velk_global_bytes_in_use(void);

/* ---- Palette objects ----------------------------------------------------
 * A palette object is a table of up to 256 colors. */

VELK_API VELK_HPALETTE velk_palette_create(const VELK_PALETTEENTRY *entries, int count);
VELK_API int velk_palette_size(VELK_HPALETTE palette);
/* Copy entries start..start+count-1 out or in; answer the entries moved. */
VELK_API int velk_palette_get_entries(VELK_HPALETTE palette, int start, int count,
                                      VELK_PALETTEENTRY *out);
VELK_API int velk_palette_set_entries(VELK_HPALETTE palette, int start, int count,
                                      const VELK_PALETTEENTRY *entries);
/* Index of the entry nearest to a 0x00BBGGRR color (squared distance,
 * earliest entry on ties); -1 for a null or empty palette. */
VELK_API int velk_palette_nearest_index(VELK_HPALETTE palette, VELK_COLORREF color);
VELK_API void velk_palette_delete(VELK_HPALETTE palette);
/* Number of palette objects alive in the process. */
VELK_API int velk_palette_live_count(void);

/* ---- Device contexts ----------------------------------------------------
 * A device context is a pixel surface (rows top first, each padded to four
 * bytes) with a depth of bits per pixel x planes, and, for palette devices,
 * a system palette of 256 entries whose first and last entries hold the
 * reserved system colors. velk_dc_screen() is the process's display, which
 * a program or a test may reshape; it is never deleted. */

/* Queries of velk_dc_get_caps. */
enum {
    VELK_DC_HORZRES = 8,      /* surface width in pixels */
    VELK_DC_VERTRES = 10,     /* surface height in pixels */
    VELK_DC_BITSPIXEL = 12,   /* bits per pixel of one plane */
    VELK_DC_PLANES = 14,
    VELK_DC_NUMCOLORS = 24,   /* 2^depth up to 8 bits, else -1 */
    VELK_DC_RASTERCAPS = 38,  /* VELK_RC_ bits */
    VELK_DC_SIZEPALETTE = 104, /* system palette entries (palette devices), else 0 */
    VELK_DC_NUMRESERVED = 106  /* reserved system colors */
};
enum { VELK_RC_PALETTE = 0x0100 };

/* A memory device of the given size and depth (1, 4, 8, 16, 24 or 32
 * bits, one plane), not palette-based; NULL on a bad depth or no memory. */
VELK_API VELK_HDC velk_dc_create(int width, int height, int bitsPerPixel);
/* The display: initially 640 x 480 at 32 bits, not palette-based, with 20
 * reserved colors. */
VELK_API VELK_HDC velk_dc_screen(void);
/* Deletes a device made by velk_dc_create; the screen and NULL are ignored. */
VELK_API void velk_dc_delete(VELK_HDC dc);
/* Reshapes the device; bitsPerPixel x planes must be 1, 4, 8, 16, 24 or
 * 32. The surface is cleared. 1, or 0 (device unchanged). */
VELK_API int velk_dc_set_format(VELK_HDC dc, int width, int height, int bitsPerPixel,
                                int planes);
/* Makes the device palette-based or not and sets its count of reserved
 * system colors (0..256). 1, or 0 for a bad count. */
VELK_API int velk_dc_set_palette_device(VELK_HDC dc, int paletteDevice, int reservedColors);
/* GetDeviceCaps-style query; 0 for an unknown index or a NULL device. */
VELK_API int velk_dc_get_caps(VELK_HDC dc, int index);
/* Writes or reads entries start..start+count-1 of the system palette;
 * answer the entries moved (0 on a device without a palette). */
VELK_API int velk_dc_set_system_palette(VELK_HDC dc, int start, int count,
                                        const VELK_PALETTEENTRY *entries);
VELK_API int velk_dc_get_system_palette_entries(VELK_HDC dc, int start, int count,
                                                VELK_PALETTEENTRY *out);
/* Restores the system palette to the default reserved colors. */
VELK_API void velk_dc_reset_system_palette(VELK_HDC dc);
/* The surface and its row stride, or NULL when it is empty or cannot be had. */
VELK_API void *velk_dc_surface(VELK_HDC dc, int *bytesPerRow);
/* Number of devices made by velk_dc_create that are alive. */
VELK_API int velk_dc_live_count(void);

#ifdef __cplusplus
}
#endif

#endif /* VELK_PLATFORM_H */
