/* velk platform layer: the system objects the library hands to callers or
 * takes from them (movable memory blocks, palette objects, device contexts,
 * bitmap objects, printers, the clipboard), for Linux. */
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
 * A palette object is a table of up to 256 colors. Deleting one that is
 * selected into a device context frees it once the context lets it go. */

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
 * A device context draws on a pixel surface: rows top first, each padded to
 * four bytes, of a depth of bits per pixel x planes (1, 4, 8, 16, 24 or 32).
 * Depths 1 and 4 pack pixels from the most significant bits; 16 is 5-5-5
 * with red in bits 10-14; 24 is blue, green, red; 32 blue, green, red and an
 * unused byte. A palette device keeps indices into its system palette of 256
 * entries, whose first and last entries hold the reserved system colors; a
 * device of 1, 4 or 8 bits that is not palette-based shows fixed colors
 * (black and white; sixteen colors with index bit 0 red, bit 1 green, bit 2
 * blue, half intensity, 8 light gray and 9-15 full intensity; the 3-3-2
 * cube); deeper devices keep colors. velk_dc_screen() is the process's
 * display, which a program or a test may reshape; it is never deleted.
 *
 * Different contexts may be used from different threads at once; one
 * context is used by one thread at a time. Contexts made compatible with a
 * device share its system palette, which realizing a palette changes. */

/* Queries of velk_dc_get_caps. */
enum {
    VELK_DC_HORZRES = 8,      /* surface width in pixels */
    VELK_DC_VERTRES = 10,     /* surface height in pixels */
    VELK_DC_BITSPIXEL = 12,   /* bits per pixel of one plane */
    VELK_DC_PLANES = 14,
    VELK_DC_NUMCOLORS = 24,   /* 2^depth up to 8 bits, else -1 */
    VELK_DC_RASTERCAPS = 38,  /* VELK_RC_ bits */
    VELK_DC_LOGPIXELSX = 88,  /* dots per inch: the printer's resolution, 96 elsewhere */
    VELK_DC_LOGPIXELSY = 90,
    VELK_DC_SIZEPALETTE = 104, /* system palette entries (palette devices), else 0 */
    VELK_DC_NUMRESERVED = 106, /* reserved system colors */
    VELK_DC_TECHNOLOGY = 2     /* VELK_DT_ kind of device */
};
enum { VELK_RC_PALETTE = 0x0100 };
enum { VELK_DT_RASDISPLAY = 1, VELK_DT_RASPRINTER = 2, VELK_DT_MEMORY = 3 };

/* A memory device of the given size and depth (1, 4, 8, 16, 24 or 32
 * bits, one plane), not palette-based, its surface cleared to 0; NULL on a
 * bad depth or size or no memory. */
VELK_API VELK_HDC velk_dc_create(int width, int height, int bitsPerPixel);
/* A device drawing on the caller's pixels: `height` rows top first,
 * `bytesPerRow` apart (at least the bytes of one row, four-byte padding is
 * not required). The buffer must outlive the device. NULL on bad values. */
VELK_API VELK_HDC velk_dc_create_on_buffer(int width, int height, int bitsPerPixel, void *pixels,
                                           int bytesPerRow);
/* A memory context compatible with dc (NULL: the screen): it shares dc's
 * color hardware and draws into the bitmap selected into it, initially a
 * 1 x 1 monochrome one; its capabilities are those of that bitmap. */
VELK_API VELK_HDC velk_dc_create_compatible(VELK_HDC dc);
/* The display: initially 640 x 480 at 32 bits, not palette-based, with 20
 * reserved colors. */
VELK_API VELK_HDC velk_dc_screen(void);
/* An inert device of no pixels, never deleted: the printing calls answer it
 * when a job has ended well. */
VELK_API VELK_HDC velk_dc_placeholder(void);
/* Deletes a device; an open print document is aborted. The screen, the
 * placeholder and NULL are ignored. */
VELK_API void velk_dc_delete(VELK_HDC dc);
/* Reshapes a memory device or the screen; bitsPerPixel x planes must be 1,
 * 4, 8, 16, 24 or 32. The surface is cleared. 1, or 0 (device unchanged). */
VELK_API int velk_dc_set_format(VELK_HDC dc, int width, int height, int bitsPerPixel,
                                int planes);
/* Makes the device palette-based or not and sets its count of reserved
 * system colors (0..256; half of them, rounded down, at the start of the
 * system palette, the rest at its end). 1, or 0 for a bad count. */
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
/* The surface and its row stride, or NULL when it is empty. */
VELK_API void *velk_dc_surface(VELK_HDC dc, int *bytesPerRow);
/* Number of devices made by the velk_dc_create calls that are alive. */
VELK_API int velk_dc_live_count(void);

/* The color of the pixel at (x, y) (0x00BBGGRR), or VELK_CLR_INVALID
 * outside the surface. */
#define VELK_CLR_INVALID 0xFFFFFFFFu
VELK_API VELK_COLORREF velk_dc_get_pixel(VELK_HDC dc, int x, int y);
/* The stored value there (an index up to 8 bits, else the packed pixel).
 * 1, or 0 outside the surface. */
VELK_API int velk_dc_get_pixel_value(VELK_HDC dc, int x, int y, uint32_t *value);
/* Limits drawing to a rectangle of the surface; NULL removes the limit.
 * Answers 1, or 0 for a NULL device. */
VELK_API int velk_dc_set_clip_rect(VELK_HDC dc, const VELK_RECT *rect);
/* The color of the brush that patterns fill with; answers the previous one. */
VELK_API VELK_COLORREF velk_dc_set_brush_color(VELK_HDC dc, VELK_COLORREF color);

/* Writes the surface to a file (replacing it only once every byte is
 * written): VELK_SURFACE_BMP at the device's depth, with its colors for
 * depths up to 8, or VELK_SURFACE_PNM as a binary RGB pixmap (P6). 1, or 0
 * on failure (the old file, if any, untouched). */
enum { VELK_SURFACE_BMP = 1, VELK_SURFACE_PNM = 2 };
VELK_API int velk_dc_save(VELK_HDC dc, const char *path, int fileKind);

/* ---- Palettes in device contexts --------------------------------------- */

/* Selects a logical palette into the device (NULL: the default palette of
 * the 20 reserved colors); answers the previous one (NULL for the default).
 * The device holds the object while it is selected. Colors drawn on a
 * palette device map to the nearest entry of the selected palette. */
VELK_API VELK_HPALETTE velk_dc_select_palette(VELK_HDC dc, VELK_HPALETTE palette, int background);
/* Realizes the selected palette: on a palette device, a foreground palette
 * takes over the system palette's entries between the reserved colors (an
 * entry equal to a reserved color uses it); a background palette maps to
 * the nearest colors already there. Answers the entries newly placed. */
VELK_API int velk_dc_realize_palette(VELK_HDC dc);

/* ---- Bitmap objects -----------------------------------------------------
 * A device-dependent bitmap: a surface in the format of the device it was
 * made for, whose values show through that device's colors. */

/* A cleared bitmap of the device's depth and color hardware (NULL: the
 * screen); NULL on a bad size or no memory. */
VELK_API VELK_HBITMAP velk_bitmap_create_compatible(VELK_HDC dc, int width, int height);
/* Size and format; 1, or 0 for a NULL bitmap. Any pointer may be NULL. */
VELK_API int velk_bitmap_get_format(VELK_HBITMAP bitmap, int *width, int *height,
                                    int *bitsPerPixel, int *planes);
/* Deletes the bitmap (once the context it is selected into lets it go). */
VELK_API void velk_bitmap_delete(VELK_HBITMAP bitmap);
VELK_API int velk_bitmap_live_count(void);
/* Selects a bitmap made for the same color hardware into a compatible
 * context, which then draws into it; answers the previous bitmap, or NULL
 * when the context is not a compatible one or the bitmap does not fit. */
VELK_API VELK_HBITMAP velk_dc_select_bitmap(VELK_HDC dc, VELK_HBITMAP bitmap);

/* ---- Drawing ------------------------------------------------------------ */

/* Color tables of device-independent bitmaps: colors, or 16-bit indices
 * into the logical palette selected in the device. */
enum { VELK_DIB_RGB_COLORS = 0, VELK_DIB_PAL_COLORS = 1 };

/* Raster operations (the result as a function of pattern, source and
 * destination in bits 16-23). */
#define VELK_SRCCOPY 0x00CC0020u
#define VELK_SRCPAINT 0x00EE0086u
#define VELK_SRCAND 0x008800C6u
#define VELK_SRCINVERT 0x00660046u
#define VELK_NOTSRCCOPY 0x00330008u
#define VELK_MERGECOPY 0x00C000CAu
#define VELK_PATCOPY 0x00F00021u
#define VELK_PATINVERT 0x005A0049u
#define VELK_DSTINVERT 0x00550009u
#define VELK_BLACKNESS 0x00000042u
#define VELK_WHITENESS 0x00FF0062u

/* Draws the source rectangle of a device-independent bitmap into the
 * destination rectangle, scaling by nearest pixel, clipped to the surface
 * and the clip rectangle. `info` is a 40-byte header (planes 1, no
 * compression, 1, 4, 8, 16, 24 or 32 bits) followed by its color table
 * (biClrUsed entries, or 2^depth when 0); a positive biHeight means rows
 * bottom first, and ySrc then counts from the bottom row; a negative one
 * means rows top first. Rows are padded to four bytes. Parts of the source
 * rectangle outside the bitmap draw nothing. Answers srcHeight, or 0 for
 * bad arguments. */
VELK_API int velk_dc_stretch_dib(VELK_HDC dc, int xDest, int yDest, int destWidth, int destHeight,
                                 int xSrc, int ySrc, int srcWidth, int srcHeight,
                                 const void *bits, const VELK_BITMAPINFOHEADER *info, int usage,
                                 uint32_t rop);
/* Copies a rectangle between devices (the source may be NULL for
 * operations that do not read it), converting through colors when the
 * formats differ. 1, or 0 for bad arguments. */
VELK_API int velk_dc_bitblt(VELK_HDC dest, int x, int y, int width, int height, VELK_HDC src,
                            int xSrc, int ySrc, uint32_t rop);
/* Fills a rectangle with the brush through a raster operation. 1 or 0. */
VELK_API int velk_dc_patblt(VELK_HDC dc, int x, int y, int width, int height, uint32_t rop);
/* Reads rows of a bitmap object as a device-independent bitmap. With
 * info->biBitCount 0 only the header is filled (the bitmap's size and
 * depth). Otherwise info gives width and height (equal to the bitmap's;
 * negative for rows top first) and the depth wanted; rows startScan ..
 * startScan + scanLines - 1 in the DIB's order go to bits (when not NULL)
 * and the color table (2^depth colors up to 8 bits) after the header.
 * Answers the rows written, or 0 on failure. */
VELK_API int velk_dc_get_dib_bits(VELK_HDC dc, VELK_HBITMAP bitmap, int startScan, int scanLines,
                                  void *bits, VELK_BITMAPINFOHEADER *info, int usage);

/* ---- Printers -------------------------------------------------------------
 * A printer context is a white page surface at the printer's resolution.
 * A document (between the start and end requests) gathers its pages, one
 * per new-frame request, into a PDF file in the printer's folder, written
 * beside its final name and put in place when the document ends; an
 * aborted document leaves no file. */
typedef struct VELK_PRINTER {
    char Name[80];       /* the spooler's destination (lp -d); empty: its default */
    char Folder[1024];   /* where documents are written; required */
    char FileName[256];  /* the file's name there (replaced by each document);
                            empty: the document's name and the first free number */
    int32_t XResolution; /* dots per inch, up to 2400; 0: 150 */
    int32_t YResolution;
    int32_t PaperWidth;  /* points (1/72 inch), up to 14400; 0: A4 (595 x 842) */
    int32_t PaperHeight;
    int32_t BitsPerPixel; /* 1, 4, 8 or 24; 0: 24 */
    int32_t Submit;      /* non-zero: each finished document goes to lp */
} VELK_PRINTER;

/* The default printer, a process-wide setting (NULL: none). The library
 * reads no configuration: without this call there is no default printer. */
VELK_API void velk_printer_set_default(const VELK_PRINTER *printer);
/* 1 and the setting, or 0 when there is none. */
VELK_API int velk_printer_get_default(VELK_PRINTER *printer);
/* A printer context; NULL for settings that cannot make one. */
VELK_API VELK_HDC velk_dc_create_printer(const VELK_PRINTER *printer);
/* Printer requests: start a document (input: its name, inputSize bytes at
 * most), end the page, end the document (writing the file and, with Submit,
 * handing it to lp; lp missing or failing is a refusal, the file stays),
 * abort the document. Answers 1, or 0 when refused or not a printer. */
enum { VELK_ESC_NEWFRAME = 1, VELK_ESC_ABORTDOC = 2, VELK_ESC_STARTDOC = 10, VELK_ESC_ENDDOC = 11 };
VELK_API int velk_dc_escape(VELK_HDC dc, int request, int inputSize, const void *input);
/* The file of the printer's current or last document; 1, or 0. */
VELK_API int velk_dc_document_path(VELK_HDC dc, char *path, int size);

/* ---- Windows --------------------------------------------------------------
 * A window owns a client surface that a device context draws on. */

/* A window whose client area is a surface of the given size and depth. */
VELK_API VELK_HWND velk_window_create(int width, int height, int bitsPerPixel);
/* The device context of the window's client area (NULL: the screen's). */
VELK_API VELK_HDC velk_window_dc(VELK_HWND window);
VELK_API void velk_window_delete(VELK_HWND window);

/* ---- Clipboard ------------------------------------------------------------
 * One store per process, holding at most one item of each format. One
 * thread at a time holds it open; the data calls need it open. Handles put
 * on it belong to it (it frees them when they are replaced or emptied);
 * handles read from it stay its own. */
enum { CF_BITMAP = 2, CF_DIB = 8, CF_PALETTE = 9 };

/* 1, or 0 when another thread holds it open. */
VELK_API int velk_clipboard_open(VELK_HWND owner);
VELK_API int velk_clipboard_close(void);
VELK_API int velk_clipboard_empty(void);
/* CF_DIB takes a VELK_HGLOBAL packed bitmap, CF_BITMAP a VELK_HBITMAP,
 * CF_PALETTE a VELK_HPALETTE. Answers the handle, or NULL (not taken). */
VELK_API void *velk_clipboard_set_data(int format, void *handle);
VELK_API void *velk_clipboard_get_data(int format);
/* Whether an item of the format is held (the clipboard need not be open). */
VELK_API int velk_clipboard_format_available(int format);
/* Hands the packed bitmap on the clipboard to the desktop's clipboard as
 * an image/bmp through xclip, or takes one from it onto this clipboard
 * (emptying it first). Answers 1 when done, 0 when there is no display or
 * no xclip, -1 when there is nothing to hand over or the transfer failed.
 * xclip runs without a shell, its arguments passed as they stand. */
enum { VELK_DESKTOP_DONE = 1, VELK_DESKTOP_UNAVAILABLE = 0, VELK_DESKTOP_FAILED = -1 };
VELK_API int velk_clipboard_to_desktop(void);
VELK_API int velk_clipboard_from_desktop(void);

#ifdef __cplusplus
}
#endif

#endif /* VELK_PLATFORM_H */
