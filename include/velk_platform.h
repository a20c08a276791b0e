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

#ifdef __cplusplus
}
#endif

#endif /* VELK_PLATFORM_H */
