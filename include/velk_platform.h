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

/* ---- Windows and messages -----------------------------------------------
 * Windows are objects of registered classes, each with a procedure that
 * answers messages, a client area held as a pixel surface that its device
 * context draws on, a style word, a text, extra bytes for the class's own
 * use, optional standard scroll bars, an update rectangle, and a parent for
 * child windows. Positions and sizes are pixels: a top-level window's
 * position is on the screen, a child's in its parent's client area. The
 * non-client area is the scroll bars alone (a title bar belongs to the
 * desktop's window manager), so the client area is the window's size less
 * the bars shown.
 *
 * Every thread has its own message queue, made on first use. A window
 * belongs to the thread that created it and is used from that thread only:
 * its procedure runs there (velk_send_message calls it directly), while any
 * thread may post to it. The class table and the queues are safe to use
 * from any number of threads. */

typedef intptr_t VELK_WPARAM;
typedef intptr_t VELK_LPARAM;
typedef intptr_t VELK_LRESULT;
typedef VELK_LRESULT (*VELK_WNDPROC)(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                                     VELK_LPARAM lParam);

/* A brush: a color that areas are filled with. */
typedef struct velk_brush *VELK_HBRUSH;

typedef struct VELK_POINT {
    int32_t x;
    int32_t y;
} VELK_POINT;

typedef struct VELK_MSG {
    VELK_HWND hwnd; /* NULL for messages to the thread itself */
    unsigned message;
    VELK_WPARAM wParam;
    VELK_LPARAM lParam;
    uint32_t time; /* milliseconds of a monotonic clock when it was posted */
    VELK_POINT pt; /* the mouse position on the screen at that time */
} VELK_MSG;

/* Standard messages (the values the window procedure sees). */
enum {
    VELK_WM_CREATE = 0x0001,   /* lParam: VELK_CREATESTRUCT; -1 refuses the window */
    VELK_WM_DESTROY = 0x0002,
    VELK_WM_MOVE = 0x0003,
    VELK_WM_SIZE = 0x0005,     /* wParam VELK_SIZE_; lParam: client width | height << 16 */
    VELK_WM_SETFOCUS = 0x0007, /* wParam: the window that lost the focus */
    VELK_WM_KILLFOCUS = 0x0008, /* wParam: the window that gains it */
    VELK_WM_SETTEXT = 0x000C,  /* lParam: the text */
    VELK_WM_GETTEXT = 0x000D,  /* wParam: buffer size; lParam: buffer; answers the length */
    VELK_WM_GETTEXTLENGTH = 0x000E,
    VELK_WM_PAINT = 0x000F,    /* made by the queue while the update rectangle is not empty */
    VELK_WM_CLOSE = 0x0010,    /* the default procedure destroys the window */
    VELK_WM_QUIT = 0x0012,     /* wParam: the exit code */
    VELK_WM_ERASEBKGND = 0x0014, /* wParam: the device context; non-zero: erased */
    VELK_WM_SHOWWINDOW = 0x0018,
    VELK_WM_SETFONT = 0x0030,  /* wParam: font; lParam: redraw */
    VELK_WM_GETFONT = 0x0031,
    VELK_WM_NCCREATE = 0x0081, /* lParam: VELK_CREATESTRUCT; 0 refuses the window */
    VELK_WM_NCDESTROY = 0x0082,
    VELK_WM_GETDLGCODE = 0x0087,
    VELK_WM_KEYDOWN = 0x0100,  /* wParam: VELK_VK_ key code */
    VELK_WM_KEYUP = 0x0101,
    VELK_WM_CHAR = 0x0102,     /* wParam: the character (made by velk_translate_message) */
    VELK_WM_COMMAND = 0x0111,  /* notifications of child windows */
    VELK_WM_HSCROLL = 0x0114,  /* wParam: VELK_SB_ code | position << 16 */
    VELK_WM_VSCROLL = 0x0115,
    VELK_WM_CTLCOLORSTATIC = 0x0138, /* to the parent: wParam dc, lParam window; a brush or 0 */
    VELK_WM_MOUSEMOVE = 0x0200, /* lParam: client x | y << 16 (16 bits each, signed) */
    VELK_WM_LBUTTONDOWN = 0x0201,
    VELK_WM_LBUTTONUP = 0x0202,
    VELK_WM_LBUTTONDBLCLK = 0x0203, /* only to classes with VELK_CS_DBLCLKS */
    VELK_WM_MOUSEWHEEL = 0x020A, /* wParam: delta (120 a notch, positive away from the
                                    user) << 16; lParam: screen x | y << 16; the default
                                    procedure hands it to the parent */
    VELK_WM_QUERYNEWPALETTE = 0x030F, /* realize the palette; answer whether colors changed */
    VELK_WM_PALETTECHANGED = 0x0311,  /* wParam: the window whose realization changed them */
    VELK_WM_USER = 0x0400             /* first message number of a class's own messages */
};

/* Window styles (the low 16 bits belong to the class). */
#define VELK_WS_POPUP 0x80000000u
#define VELK_WS_CHILD 0x40000000u
#define VELK_WS_MINIMIZE 0x20000000u
#define VELK_WS_VISIBLE 0x10000000u
#define VELK_WS_MAXIMIZE 0x01000000u
#define VELK_WS_CAPTION 0x00C00000u /* both bits: the window has a title */
#define VELK_WS_VSCROLL 0x00200000u /* the vertical scroll bar is shown */
#define VELK_WS_HSCROLL 0x00100000u /* the horizontal scroll bar is shown */
#define VELK_WS_OVERLAPPEDWINDOW 0x00CF0000u

/* Class styles. */
enum {
    VELK_CS_VREDRAW = 0x0001,   /* the whole client area is repainted when the height changes */
    VELK_CS_HREDRAW = 0x0002,   /* ... when the width changes */
    VELK_CS_DBLCLKS = 0x0008,   /* double clicks arrive as VELK_WM_LBUTTONDBLCLK */
    VELK_CS_GLOBALCLASS = 0x4000
};

enum { VELK_IDC_ARROW = 32512 };

/* Kinds of VELK_WM_SIZE. */
enum { VELK_SIZE_RESTORED = 0, VELK_SIZE_MINIMIZED = 1, VELK_SIZE_MAXIMIZED = 2 };

/* Scroll bars and the codes of the scroll messages. */
enum { VELK_SB_HORZ = 0, VELK_SB_VERT = 1, VELK_SB_BOTH = 3 };
enum {
    VELK_SB_LINEUP = 0, VELK_SB_LINEDOWN = 1, VELK_SB_PAGEUP = 2, VELK_SB_PAGEDOWN = 3,
    VELK_SB_THUMBPOSITION = 4, VELK_SB_THUMBTRACK = 5, VELK_SB_TOP = 6, VELK_SB_BOTTOM = 7,
    VELK_SB_ENDSCROLL = 8
};

/* Key codes of VELK_WM_KEYDOWN: letters and digits are their capital
 * characters ('A', '7'). */
enum {
    VELK_VK_BACK = 0x08, VELK_VK_TAB = 0x09, VELK_VK_RETURN = 0x0D, VELK_VK_SHIFT = 0x10,
    VELK_VK_CONTROL = 0x11, VELK_VK_ESCAPE = 0x1B, VELK_VK_SPACE = 0x20, VELK_VK_PRIOR = 0x21,
    VELK_VK_NEXT = 0x22, VELK_VK_END = 0x23, VELK_VK_HOME = 0x24, VELK_VK_LEFT = 0x25,
    VELK_VK_UP = 0x26, VELK_VK_RIGHT = 0x27, VELK_VK_DOWN = 0x28, VELK_VK_DELETE = 0x2E,
    VELK_VK_ADD = 0x6B, VELK_VK_SUBTRACT = 0x6D, VELK_VK_F1 = 0x70,
    VELK_VK_OEM_PLUS = 0xBB, /* the '=' and '+' key */
    VELK_VK_OEM_COMMA = 0xBC,
    VELK_VK_OEM_MINUS = 0xBD, /* the '-' and '_' key */
    VELK_VK_OEM_PERIOD = 0xBE
};

/* Shows of velk_show_window. */
enum {
    VELK_SW_HIDE = 0, VELK_SW_SHOWNORMAL = 1, VELK_SW_SHOWMINIMIZED = 2,
    VELK_SW_SHOWMAXIMIZED = 3, VELK_SW_SHOW = 5, VELK_SW_MINIMIZE = 6, VELK_SW_RESTORE = 9
};

/* Indexes of velk_get_window_long; 0 and up are byte offsets into the
 * class's extra bytes. */
enum { VELK_GWL_USERDATA = -21, VELK_GWL_STYLE = -16, VELK_GWL_ID = -12 };

/* velk_get_system_metrics. */
enum {
    VELK_SM_CXSCREEN = 0, VELK_SM_CYSCREEN = 1, VELK_SM_CXVSCROLL = 2, VELK_SM_CYHSCROLL = 3
};

/* velk_get_ancestor. */
enum { VELK_GA_PARENT = 1, VELK_GA_ROOT = 2 };

/* velk_peek_message. */
enum { VELK_PM_NOREMOVE = 0, VELK_PM_REMOVE = 1 };

/* Stock brushes of velk_stock_brush. */
enum {
    VELK_WHITE_BRUSH = 0, VELK_LTGRAY_BRUSH = 1, VELK_GRAY_BRUSH = 2, VELK_DKGRAY_BRUSH = 3,
    VELK_BLACK_BRUSH = 4
};

typedef struct VELK_WNDCLASS {
    uint32_t style;      /* VELK_CS_ bits */
    VELK_WNDPROC proc;
    int32_t windowExtra; /* bytes of extra per window, zeroed at creation */
    VELK_HBRUSH background; /* erases the client area in the default procedure; may be NULL */
    int32_t cursor;      /* VELK_IDC_ARROW */
    const char *className; /* up to 255 characters, compared ignoring case */
} VELK_WNDCLASS;

/* What VELK_WM_NCCREATE and VELK_WM_CREATE receive in lParam. */
typedef struct VELK_CREATESTRUCT {
    void *createParams;
    VELK_HWND parent;
    intptr_t id;
    int32_t x, y, width, height;
    uint32_t style;
    const char *text;
    const char *className;
} VELK_CREATESTRUCT;

typedef struct VELK_PAINTSTRUCT {
    VELK_HDC hdc;
    int32_t erase;   /* non-zero: the background still needs erasing */
    VELK_RECT paint; /* the update rectangle, which the device is clipped to */
} VELK_PAINTSTRUCT;

/* Registers a class; 1, or 0 for a missing name or procedure, a name in use
 * or negative extra bytes. */
VELK_API int velk_register_class(const VELK_WNDCLASS *windowClass);
/* 1, or 0 when the class is unknown or windows of it still exist. */
VELK_API int velk_unregister_class(const char *className);
/* Copies a class's record (its name pointer then is the table's). 1 or 0. */
VELK_API int velk_get_class_info(const char *className, VELK_WNDCLASS *windowClass);

/* Creates a window of the class: sends VELK_WM_NCCREATE (0 refuses it),
 * VELK_WM_CREATE (-1 refuses it) and then VELK_WM_SIZE; a refused window is
 * destroyed and NULL answered. A child (VELK_WS_CHILD) needs a parent;
 * width or height below 0 counts as 0. The client surface has the screen's
 * depth and shares its palette hardware. */
VELK_API VELK_HWND velk_create_window(const char *className, const char *text, uint32_t style,
                                      int x, int y, int width, int height, VELK_HWND parent,
                                      intptr_t id, void *createParams);
/* Destroys the window and its children (each gets VELK_WM_DESTROY, then
 * VELK_WM_NCDESTROY) and drops its posted messages. 1, or 0 for no window. */
VELK_API int velk_destroy_window(VELK_HWND window);
/* Whether the handle names a live window. */
VELK_API int velk_is_window(VELK_HWND window);

/* A window of no class (the default procedure answers its messages) whose
 * client area is a surface of the given size and depth. */
VELK_API VELK_HWND velk_window_create(int width, int height, int bitsPerPixel);
/* The device context of the window's client area (NULL: the screen's). */
VELK_API VELK_HDC velk_window_dc(VELK_HWND window);
/* velk_destroy_window. */
VELK_API void velk_window_delete(VELK_HWND window);

/* Calls the window's procedure now, on the calling thread; 0 for no
 * window. */
VELK_API VELK_LRESULT velk_send_message(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                                        VELK_LPARAM lParam);
/* Queues a message for the window's thread (NULL: the calling thread's
 * own queue); 1, or 0 when there is no such window. */
VELK_API int velk_post_message(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                               VELK_LPARAM lParam);
/* Makes the calling thread's message loop end: velk_get_message answers 0
 * with VELK_WM_QUIT once the messages posted before are taken. */
VELK_API void velk_post_quit_message(int exitCode);
/* Waits for the next message of the calling thread for the window (NULL:
 * any) in the range first..last (both 0: any): posted messages in order,
 * then VELK_WM_QUIT, then VELK_WM_PAINT of windows with something to
 * repaint; events of a presented window come in as posted messages. Answers
 * 1, 0 for VELK_WM_QUIT, -1 for a missing record. */
VELK_API int velk_get_message(VELK_MSG *message, VELK_HWND window, unsigned first,
                              unsigned last);
/* As velk_get_message without waiting: 1 and the message (taken off the
 * queue with VELK_PM_REMOVE), or 0 when none is there. */
VELK_API int velk_peek_message(VELK_MSG *message, VELK_HWND window, unsigned first,
                               unsigned last, unsigned remove);
/* Waits until a message is there for the calling thread or timeoutMs
 * milliseconds have passed (-1: no limit); 1 when one is there, else 0. */
VELK_API int velk_wait_message(int timeoutMs);
/* Posts VELK_WM_CHAR after a VELK_WM_KEYDOWN of a key that types a
 * character (the US layout, shift held or not); 1 when it did. */
VELK_API int velk_translate_message(const VELK_MSG *message);
/* Hands the message to its window's procedure; answers the result (0 for
 * thread messages). */
VELK_API VELK_LRESULT velk_dispatch_message(const VELK_MSG *message);
/* What a window does with a message its procedure leaves: keeps the text
 * (NCCREATE, SETTEXT, GETTEXT, GETTEXTLENGTH), paints nothing but validates
 * (PAINT), erases with the class brush (ERASEBKGND), destroys the window
 * (CLOSE), hands the wheel to the parent (MOUSEWHEEL); 0 for the rest. */
VELK_API VELK_LRESULT velk_def_window_proc(VELK_HWND window, unsigned message,
                                           VELK_WPARAM wParam, VELK_LPARAM lParam);
/* The default procedure of windows that are children of a multiple-document
 * frame; here as velk_def_window_proc. */
VELK_API VELK_LRESULT velk_def_mdi_child_proc(VELK_HWND window, unsigned message,
                                              VELK_WPARAM wParam, VELK_LPARAM lParam);
/* Whether the key is held down now (as the presented windows report it):
 * bit 15 set when it is. */
VELK_API int velk_get_key_state(int key);

/* The window's style, identifier, user value or extra bytes at an offset
 * (pointer-sized values); 0 for a bad index or no window. Setting answers
 * the previous value; the style's scroll-bar bits show or hide the bars. */
VELK_API intptr_t velk_get_window_long(VELK_HWND window, int index);
VELK_API intptr_t velk_set_window_long(VELK_HWND window, int index, intptr_t value);
VELK_API VELK_HWND velk_get_parent(VELK_HWND window);
/* The parent (VELK_GA_PARENT) or the outermost ancestor (VELK_GA_ROOT,
 * the window itself for a top-level one). */
VELK_API VELK_HWND velk_get_ancestor(VELK_HWND window, int kind);

/* Sends VELK_WM_SETTEXT; 1 or 0. */
VELK_API int velk_set_window_text(VELK_HWND window, const char *text);
/* Copies the text (size bytes at most, terminated); answers its length. */
VELK_API int velk_get_window_text(VELK_HWND window, char *text, int size);

/* The client area as (0, 0, width, height); 1 or 0. */
VELK_API int velk_get_client_rect(VELK_HWND window, VELK_RECT *rect);
/* The window's rectangle on the screen (a child's is offset by its
 * parents'); 1 or 0. */
VELK_API int velk_get_window_rect(VELK_HWND window, VELK_RECT *rect);
/* Moves and sizes the window (a child within its parent's client area),
 * each side at most 16384 pixels; a new client size sends VELK_WM_SIZE
 * and, with the class's redraw styles, invalidates the whole client area.
 * 1, or 0 (nothing changed) for no window or when the client surface
 * cannot be had. */
VELK_API int velk_move_window(VELK_HWND window, int x, int y, int width, int height, int repaint);
VELK_API int velk_screen_to_client(VELK_HWND window, VELK_POINT *point);
/* Shows, hides, minimizes (client area 0 x 0, VELK_SIZE_MINIMIZED),
 * maximizes (the parent's client area or the screen, VELK_SIZE_MAXIMIZED)
 * or restores the window; answers whether it was visible. */
VELK_API int velk_show_window(VELK_HWND window, int show);
VELK_API int velk_is_window_visible(VELK_HWND window);
VELK_API int velk_is_iconic(VELK_HWND window);
VELK_API int velk_is_zoomed(VELK_HWND window);
VELK_API int velk_get_system_metrics(int index);

/* Standard scroll bars. A range whose minimum equals its maximum hides the
 * bar, another one shows it; showing or hiding a bar changes the client
 * area and sends VELK_WM_SIZE. Positions are kept within the range. */
VELK_API int velk_set_scroll_range(VELK_HWND window, int bar, int minimum, int maximum,
                                   int redraw);
VELK_API int velk_get_scroll_range(VELK_HWND window, int bar, int *minimum, int *maximum);
/* Answers the previous position. */
VELK_API int velk_set_scroll_pos(VELK_HWND window, int bar, int position, int redraw);
VELK_API int velk_get_scroll_pos(VELK_HWND window, int bar);
VELK_API int velk_show_scroll_bar(VELK_HWND window, int bar, int show);

/* Adds a rectangle of the client area (NULL: all of it) to the update
 * rectangle, which the queue answers with VELK_WM_PAINT; erase asks for
 * VELK_WM_ERASEBKGND first. 1 or 0. */
VELK_API int velk_invalidate_rect(VELK_HWND window, const VELK_RECT *rect, int erase);
/* Removes a rectangle (NULL: all) from the update rectangle. */
VELK_API int velk_validate_rect(VELK_HWND window, const VELK_RECT *rect);
/* The update rectangle; 1 when it is not empty. */
VELK_API int velk_get_update_rect(VELK_HWND window, VELK_RECT *rect, int erase);
/* Sends VELK_WM_PAINT now when there is something to repaint. */
VELK_API int velk_update_window(VELK_HWND window);
/* Starts painting: the client device clipped to the update rectangle,
 * after VELK_WM_ERASEBKGND when an erase is pending; the window is
 * validated. NULL for no window. */
VELK_API VELK_HDC velk_begin_paint(VELK_HWND window, VELK_PAINTSTRUCT *paint);
/* Ends painting: the clip is removed and the painted rectangle shown. */
VELK_API int velk_end_paint(VELK_HWND window, const VELK_PAINTSTRUCT *paint);
/* The client device for drawing outside painting; what is drawn is shown
 * on velk_release_dc. */
VELK_API VELK_HDC velk_get_dc(VELK_HWND window);
VELK_API int velk_release_dc(VELK_HWND window, VELK_HDC dc);
/* Moves the client area's pixels (within scroll, NULL: all, cut by clip,
 * NULL: none) by dx, dy, moves the update rectangle with them and
 * invalidates, with erasing, what they uncover. 1 or 0. */
VELK_API int velk_scroll_window(VELK_HWND window, int dx, int dy, const VELK_RECT *scroll,
                                const VELK_RECT *clip);

/* Gives the calling thread's keyboard focus to the window (NULL: none):
 * VELK_WM_KILLFOCUS to the one that had it, VELK_WM_SETFOCUS to the new
 * one. Answers the previous focus. */
VELK_API VELK_HWND velk_set_focus(VELK_HWND window);
VELK_API VELK_HWND velk_get_focus(void);

/* Brushes. Stock brushes are never deleted. */
VELK_API VELK_HBRUSH velk_brush_create(VELK_COLORREF color);
VELK_API VELK_HBRUSH velk_stock_brush(int kind);
VELK_API VELK_COLORREF velk_brush_color(VELK_HBRUSH brush);
VELK_API void velk_brush_delete(VELK_HBRUSH brush);
/* Fills a rectangle of the device with the brush (cut by its clip). */
VELK_API int velk_dc_fill_rect(VELK_HDC dc, const VELK_RECT *rect, VELK_HBRUSH brush);

/* Number of windows alive in the process. */
VELK_API int velk_window_live_count(void);

/* ---- Presenting windows on the desktop ------------------------------------
 * A top-level window can be mirrored into a window of the X display named
 * by DISPLAY: what is painted in its client area is shown there with its
 * scroll bars, its text is the title, and keys, the mouse buttons and
 * wheel, resizing and closing come back as the window's messages (posted
 * to its thread, whose message loop also reads the display). Without a
 * display, windows work as before, off screen. */

/* 1 when the window is shown on the display, 0 when there is none (or the
 * library was built without X11), -1 for a child or no window. */
VELK_API int velk_window_present(VELK_HWND window);
/* 1 and the size of the display's screen in pixels when a display can be
 * opened (either pointer may be NULL), else 0. */
VELK_API int velk_display_size(int *width, int *height);

/* ---- Threads by id, the system directory and loadable modules ----------
 * A thread can be named by an id, so that code running on another thread
 * (a scanner source reading in the background) can post to its queue
 * without a window. The system directory holds the modules the library
 * loads by name: the scanner source manager "TWAIN32.DLL" and the folder
 * "twain_32" of its data sources. A module is loaded by its absolute path
 * in that directory, never through a library search path. A module that
 * exports `void velk_module_attach(const VELK_SYSTEM_CALLS *)` is called
 * with the system calls right after it is loaded, so that the memory blocks
 * it hands to the application and the messages it posts are the
 * application's own, whichever copy of the library the program links. */

/* The first message number of an application's or a module's own thread
 * messages. */
enum { VELK_WM_APP = 0x8000 };

/* The calling thread's id, never 0; its queue exists from then on until the
 * thread ends. */
VELK_API uint64_t velk_current_thread_id(void);
/* Queues a message of no window for the thread; 1, or 0 when the thread
 * has ended (or never had an id). Any thread may post. */
VELK_API int velk_post_thread_message(uint64_t thread, unsigned message, VELK_WPARAM wParam,
                                      VELK_LPARAM lParam);

/* Sets the process-wide system directory: an absolute path, or NULL for
 * the installed default (the folder "velk" beside the shared library, or
 * under the library directory of the prefix it was built for). 1, or 0 for
 * a relative path (the setting is unchanged). */
VELK_API int velk_set_system_directory(const char *path);
/* Copies the directory in force, zero-terminated, when it fits in size
 * bytes (else path gets an empty string); answers its length. */
VELK_API int velk_get_system_directory(char *path, int size);

typedef struct VELK_SYSTEM_CALLS {
    uint32_t size; /* sizeof(VELK_SYSTEM_CALLS); later members may follow */
    VELK_HGLOBAL (*global_alloc)(unsigned flags, size_t bytes);
    void *(*global_lock)(VELK_HGLOBAL block);
    int (*global_unlock)(VELK_HGLOBAL block);
    void (*global_free)(VELK_HGLOBAL block);
    size_t (*global_size)(VELK_HGLOBAL block);
    uint64_t (*current_thread_id)(void);
    int (*post_message)(VELK_HWND window, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam);
    int (*post_thread_message)(uint64_t thread, unsigned message, VELK_WPARAM wParam,
                               VELK_LPARAM lParam);
} VELK_SYSTEM_CALLS;
/* The system calls given to loaded modules. */
VELK_API const VELK_SYSTEM_CALLS *velk_system_calls(void);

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

/* ---- Metafiles ----------------------------------------------------------
 * A metafile is a recording of drawing calls in the Windows metafile
 * format: an 18-byte header of little-endian words (type 1 or 2, 9 header
 * words, version 0x0300 or 0x0100, the size in words, the number of object
 * slots, the largest record, 0), then records of a 32-bit size in words, a
 * 16-bit function number and the function's parameters, the last one of
 * function 0. Playing draws the records in that order: mapping modes and
 * extents, pens, brushes (solid, hatched, pattern), lines, rectangles,
 * rounded rectangles, ellipses, arcs, pies, chords, polygons, pixels, fills
 * through raster operations, clipping to rectangles, palettes and
 * device-independent bitmaps. Text and escapes are skipped. */

typedef struct velk_metafile *VELK_HMETAFILE;

/* A metafile holding a copy of `size` bytes. NULL when they do not start
 * with a metafile header, when a record is shorter than its 3 words or
 * runs past the bytes, or when no end record comes before they end. */
VELK_API VELK_HMETAFILE velk_metafile_create(const void *bits, size_t size);
VELK_API void velk_metafile_delete(VELK_HMETAFILE metafile);
/* Number of metafiles alive in the process. */
VELK_API int velk_metafile_live_count(void);

/* Mapping modes: how logical coordinates become device pixels. */
enum {
    VELK_MM_TEXT = 1,        /* one unit a pixel, y down */
    VELK_MM_LOMETRIC = 2,    /* 0.1 mm, y up */
    VELK_MM_HIMETRIC = 3,    /* 0.01 mm, y up */
    VELK_MM_LOENGLISH = 4,   /* 0.01 inch, y up */
    VELK_MM_HIENGLISH = 5,   /* 0.001 inch, y up */
    VELK_MM_TWIPS = 6,       /* 1/1440 inch, y up */
    VELK_MM_ISOTROPIC = 7,   /* window to viewport, the same scale on both axes */
    VELK_MM_ANISOTROPIC = 8  /* window to viewport, each axis on its own */
};

/* The mapping a metafile starts playing with: device x is
 * (x - WindowOrgX) * ViewportExtX / WindowExtX + ViewportOrgX in the window
 * modes (likewise y), x - WindowOrgX + ViewportOrgX in text mode. The
 * metafile's own mapping records change it as it plays. */
typedef struct VELK_METAFILE_VIEW {
    int32_t MapMode;
    int32_t WindowOrgX, WindowOrgY, WindowExtX, WindowExtY;
    int32_t ViewportOrgX, ViewportOrgY, ViewportExtX, ViewportExtY;
} VELK_METAFILE_VIEW;

/* Plays the metafile on dc from `view` (NULL: text mode, origins 0,
 * extents 1), with a black pen one pixel wide, a white brush, black text
 * on an opaque white background. Mapping records with an extent of 0 are
 * ignored. A metafile whose drawing would cost more than 64 units (a pixel
 * painted, an edge looked at) for each pixel of the device (counting
 * devices below 256 x 256 as that size) stops being played where it runs
 * out. The device's clip rectangle and palette are restored after. 1, or
 * 0 for a NULL argument or a view with an extent of 0. */
VELK_API int velk_metafile_play(VELK_HDC dc, VELK_HMETAFILE metafile,
                                const VELK_METAFILE_VIEW *view);

#ifdef __cplusplus
}
#endif

#endif /* VELK_PLATFORM_H */
