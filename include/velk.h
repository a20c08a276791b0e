/* velk: imaging library for C and C++ programs. The one public header.
 *
 * Threads. Any number of threads may call the library at once on different
 * descriptors, files and memory blocks and get exactly the results they
 * would get alone; a descriptor is used by one thread at a time. What a
 * call sets up for itself belongs to that call or to its thread: the hooks
 * the memory and offset entry points install, the coders' state, the
 * buffer and data compression runs (started, fed and ended on one thread),
 * the rows per delivery (VELK_SetCallbackLine). The settings an application
 * makes are process-wide and not locked: the I/O hooks (VELK_RedirectIO),
 * the status and load-information callbacks, the display mode, the default
 * dithering method, the TIFF options, the comment slots and the user match
 * table. Make them before starting threads, or guard them yourself.
 *
 * Saves. With the default hooks a save writes a new file beside its target
 * and renames it over the target only when every byte is written and
 * flushed: on any failure the old file is left as it was. */
#ifndef VELK_H
#define VELK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VELK_API __attribute__((visibility("default")))
#else
#define VELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Basic types shared with the platform layer (velk_platform.h).            */
/* ------------------------------------------------------------------------ */

/* A color packed as 0x00BBGGRR: red in the low byte. */
typedef uint32_t VELK_COLORREF;

/* One color-table entry in blue, green, red, reserved order. */
typedef struct VELK_RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} VELK_RGBQUAD;

/* One entry of a palette object, in red, green, blue, flags order. */
typedef struct VELK_PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
} VELK_PALETTEENTRY;

/* The 40-byte device-independent bitmap header that mirrors an image. */
typedef struct VELK_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} VELK_BITMAPINFOHEADER;

typedef struct VELK_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VELK_RECT;

/* Movable global memory block (see velk_platform.h). */
typedef struct velk_global_block *VELK_HGLOBAL;
/* Palette object: a table of colors (see velk_platform.h). */
typedef struct velk_palette *VELK_HPALETTE;

/* ------------------------------------------------------------------------ */
/* Status codes. 1 is success; every failure is negative, but for the 0 of  */
/* a row of image data that does not decode to its length.                  */
/* ------------------------------------------------------------------------ */

typedef int32_t StatusCode;

enum {
    STATUS_OK = 1,
    /* A row of run-length coded image data decoded to another length than
     * the row's (damaged or cut-off data); the rows before it were
     * delivered. */
    STATUS_DAMAGED_ROW = 0,
    STATUS_OUT_OF_MEMORY = -1,
    STATUS_BITMAP_NOT_ALLOCATED = -2,
    STATUS_SEEK_FAILED = -4,
    STATUS_WRITE_FAILED = -5,
    STATUS_READ_FAILED = -7,
    STATUS_NO_FILE_NAME = -8,
    STATUS_FORMAT_NOT_RECOGNISED = -9,
    STATUS_OPEN_FAILED = -10,
    STATUS_EMPTY_SIZE = -11,
    STATUS_IMAGE_KIND_NOT_SUPPORTED = -12,
    STATUS_BAD_PARAMETER = -13,
    STATUS_CREATE_FAILED = -14,
    STATUS_COMPRESSION_NOT_SUPPORTED = -15,
    STATUS_NOT_SUPPORTED = -16,
    STATUS_BAD_QUALITY = -21,
    STATUS_BAD_DEPTH = -27,
    STATUS_CODER_NOT_RUNNING = -30,
    STATUS_CODER_BUSY = -31,
    STATUS_CODER_BAD_SCALE = -36,
    STATUS_CODER_BAD_COLOR_SET = -38,
    STATUS_CODER_BAD_ROW_LAYOUT = -41,
    STATUS_CODER_CANNOT_OPEN = -42,
    STATUS_CODER_EMPTY_IMAGE = -44,
    STATUS_CODER_BAD_BLOCK_SIZE = -45,
    STATUS_CODER_BAD_SAMPLING = -48,
    STATUS_CODER_NO_QUANT_TABLE = -49,
    STATUS_CODER_NO_DC_TABLE = -50,
    STATUS_CODER_NO_AC_TABLE = -51,
    STATUS_CODER_NO_BLOCK_FUNCTION = -53,
    STATUS_CODER_TOO_MANY_DC_TABLES = -54,
    STATUS_CODER_TOO_MANY_AC_TABLES = -55,
    STATUS_CODER_BAD_REGION = -56,
    STATUS_CODER_INCOMPLETE = -57,
    STATUS_CODER_NO_DATA = -62,
    STATUS_NO_STAMP = -65,
    STATUS_CCITT_BAD_CODE = -73,
    STATUS_CCITT_EOL_IN_ROW = -74,
    STATUS_CCITT_UNCOMPRESSED_END = -75,
    STATUS_CCITT_BAD_MODE = -77,
    STATUS_TWAIN_NOT_AVAILABLE = -79,
    STATUS_TWAIN_FAILED = -80,
    STATUS_TWAIN_LOW_MEMORY = -81,
    STATUS_TWAIN_NO_SOURCE = -82,
    STATUS_TWAIN_MAX_CONNECTIONS = -83,
    STATUS_TWAIN_OPERATION_ERROR = -84,
    STATUS_TWAIN_BAD_CAPABILITY = -85,
    STATUS_TWAIN_BAD_PROTOCOL = -86,
    STATUS_TWAIN_BAD_VALUE = -87,
    STATUS_TWAIN_SEQUENCE_ERROR = -88,
    STATUS_TWAIN_BAD_DESTINATION = -89,
    STATUS_TWAIN_CANCELLED = -90,
    /* An image or a call would go over a limit set with velk_set_limits:
     * the file may be fine, it is only larger than this process allows. */
    STATUS_LIMIT_EXCEEDED = -100
};

/* A short English text saying what a status code means, for showing a
 * failure to a person: a static string, never NULL. Positive values other
 * than STATUS_OK are a callback's own stopping answers. */
VELK_API const char *velk_status_text(StatusCode status);

/* Progress callback: called with 0 before the first step and then with a
 * rising percentage up to 100. Answer 1 to continue; any other answer stops
 * the operation and becomes its result. */
typedef int (*StatusCallback)(int percent);

/* ------------------------------------------------------------------------ */
/* The bitmap descriptor.                                                   */
/* ------------------------------------------------------------------------ */

/* Flags of BitmapDesc.Flags. */
enum {
    ALLOCATED = 0x0001,         /* storage exists */
    GLOBAL = 0x0002,            /* storage is movable global memory */
    DISK = 0x0010,              /* storage is a temporary disk file */
    LOCKED = 0x0040,            /* global memory locked; Data holds its address */
    INTERLACED = 0x0080,        /* rows arrive in four-pass interlaced order */
    GRAY_PALETTE = 0x0100,      /* the palette is a gray ramp */
    OPTIMIZED_PALETTE = 0x0200, /* set by color resolution */
    FIXED_PALETTE = 0x0400,     /* palette in force: FixedPaletteHandle */
    CUSTOM_PALETTE = 0x0800,    /* palette in force: PaletteHandle */
    DISPLAY_RECT = 0x1000,      /* DisplayRect right and bottom are explicit */
    PALETTE_INDICES = 0x4000    /* Palette holds the identity index table */
};

/* Memory kinds of VELK_AllocateBitmap and VELK_CreateBitmap. */
enum {
    MEMKIND_ANY = 1,     /* global memory, falling back to a temporary file */
    MEMKIND_DISK = 128,  /* temporary file only */
    MEMKIND_GLOBAL = 256 /* global memory only */
};

/* Row order (ViewPerspective). */
enum {
    TOP_LEFT = 0,   /* stored row 0 is the top of the picture */
    BOTTOM_LEFT = 2 /* stored row 0 is the bottom (device-independent bitmap order) */
};

/* Byte order of pixels deeper than 8 bits (Order). */
enum {
    ORDER_RGB = 0,
    ORDER_BGR = 1
};

/* The caller-owned bitmap descriptor. The caller allocates it and passes
 * its address; the library fills it and manages the storage it names. */
typedef struct BitmapDesc {
    void *Storage;         /* VELK_HGLOBAL (GLOBAL) or file descriptor (DISK) */
    void *Data;            /* GLOBAL: locked address or NULL; DISK: file name */
    uint8_t Reserved1[32];
    int32_t OriginalFormat; /* FMT_ code of the source file, 0 if made in memory */
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel; /* 1, 4, 8, 16, 24 or 32 */
    int32_t BytesPerLine; /* bytes per stored row, a multiple of 4 */
    int32_t CurrentRowOffset;
    int32_t CurrentRow;
    int32_t DisplayOffsetX;
    int32_t DisplayOffsetY;
    uint32_t Flags;
    int32_t ColorCount;
    VELK_BITMAPINFOHEADER BitmapInfo;
    VELK_RGBQUAD Palette[256];
    VELK_HPALETTE PaletteHandle;
    VELK_HPALETTE FixedPaletteHandle;
    VELK_RECT DisplayRect;
    int32_t ViewPerspective; /* TOP_LEFT or BOTTOM_LEFT */
    int32_t Order;           /* ORDER_RGB or ORDER_BGR */
    int32_t Size;            /* BytesPerLine * Height */
    int32_t Reserved2;
    void *DitherContext;
    int32_t DitheringMethod;
    uint8_t Reserved3[60];
    int32_t XResolution;
    int32_t YResolution;
    int32_t Reserved4[4];
} BitmapDesc;

typedef struct VersionInfo {
    char Product[60];
    int32_t Level;
    int32_t MajorNumber;
    int32_t MinorNumber;
    char Date[16];
    char Time[16];
} VersionInfo;

/* ------------------------------------------------------------------------ */
/* Bitmap management, version and progress.                                 */
/* ------------------------------------------------------------------------ */

VELK_API StatusCode VELK_InitBitmap(BitmapDesc *desc, int width, int height, int bitsPerPixel);
VELK_API StatusCode VELK_AllocateBitmap(BitmapDesc *desc, int memKind);
/* bitsPerPixel 0 makes an 8-bit gray image. palette: ColorCount entries or NULL.
 * viewPerspective is TOP_LEFT or BOTTOM_LEFT and, for 16 bits and more,
 * order ORDER_RGB or ORDER_BGR (the order of palette images is ORDER_RGB
 * whatever is passed); other values answer -13 before anything is made. */
VELK_API StatusCode VELK_CreateBitmap(BitmapDesc *desc, int memKind, int width, int height,
                                      int bitsPerPixel, int order, const VELK_RGBQUAD *palette,
                                      int viewPerspective);
VELK_API void VELK_AccessBitmap(BitmapDesc *desc);
VELK_API void VELK_ReleaseBitmap(BitmapDesc *desc);
VELK_API void VELK_FreeBitmap(BitmapDesc *desc);
VELK_API StatusCode VELK_ChangeBitmapHeight(BitmapDesc *desc, int newHeight);
VELK_API StatusCode VELK_CopyBitmap(BitmapDesc *dst, BitmapDesc *src);
VELK_API StatusCode VELK_CopyBitmapData(BitmapDesc *dst, BitmapDesc *src);
VELK_API void VELK_CopyBitmapHandle(BitmapDesc *dst, const BitmapDesc *src);
VELK_API StatusCode VELK_CopyBitmapRect(BitmapDesc *dst, BitmapDesc *src, int left, int top,
                                        int width, int height);
VELK_API StatusCode VELK_FillBitmap(BitmapDesc *desc, VELK_COLORREF color);
VELK_API StatusCode VELK_ClearBitmap(BitmapDesc *desc);
VELK_API StatusCode VELK_VersionInfo(VersionInfo *info);
/* Kept for interface compatibility: makes no device context, answers 0. */
VELK_API int VELK_CreateVelkDC(int ignored);
/* Installs the process-wide progress callback; answers the previous one.
 * Set it before starting threads, or guard it yourself. */
VELK_API StatusCallback VELK_SetStatusCallBack(StatusCallback callback);

/* Limits on what one image may cost, checked by every reader against the
 * size a file claims before anything is allocated: at most maxPixels pixels
 * in one image and maxBytes bytes taken by one call. A file over a limit
 * answers STATUS_LIMIT_EXCEEDED. A value of 0 or less restores its default
 * (VELK_DEFAULT_MAX_PIXELS, one gigapixel; VELK_DEFAULT_MAX_BYTES, 8 GiB).
 * The limits are process-wide: set them before starting threads. */
#define VELK_DEFAULT_MAX_PIXELS ((int64_t)1 << 30)
#define VELK_DEFAULT_MAX_BYTES ((int64_t)8 << 30)
VELK_API void velk_set_limits(int64_t maxPixels, int64_t maxBytes);
/* The limits in force; either pointer may be null. */
VELK_API void velk_get_limits(int64_t *maxPixels, int64_t *maxBytes);

/* ------------------------------------------------------------------------ */
/* Row and pixel access.                                                    */
/* ------------------------------------------------------------------------ */

/* Memory storage must be locked (VELK_AccessBitmap) for the row calls.
 * A row outside 0..Height-1, a negative column or count, or a column past
 * the row gives STATUS_BAD_PARAMETER; a count that runs past the end of the
 * image is cut there and the bytes actually moved are returned. */
VELK_API int VELK_GetBitmapRow(BitmapDesc *desc, void *buffer, int row, int byteCount);
VELK_API int VELK_PutBitmapRow(BitmapDesc *desc, const void *buffer, int row, int byteCount);
VELK_API int VELK_GetBitmapRowCol(BitmapDesc *desc, void *buffer, int row, int column,
                                  int byteCount);
VELK_API int VELK_PutBitmapRowCol(BitmapDesc *desc, const void *buffer, int row, int column,
                                  int byteCount);
/* 0x1000000 (one above the largest color) means no pixel could be read. */
#define VELK_NO_COLOR 0x1000000u
VELK_API VELK_COLORREF VELK_GetPixelColor(BitmapDesc *desc, int row, int column);
/* A color of 0x1000000 or more stores its low bits as a palette index. */
VELK_API StatusCode VELK_PutPixelColor(BitmapDesc *desc, int row, int column,
                                       VELK_COLORREF color);

/* ------------------------------------------------------------------------ */
/* I/O redirection, memory and offset sources.                              */
/* ------------------------------------------------------------------------ */

/* Every image file the library reads or writes goes through five
 * process-wide functions. The defaults are the POSIX file calls; an
 * application may install its own (for example to read from an archive).
 * The name handed to open is the caller's name, untouched. */

/* Open flags: the two low bits give the access, the rest are options. */
enum {
    IO_ACCESS_READ = 0x0000,
    IO_ACCESS_WRITE = 0x0001,
    IO_ACCESS_READ_WRITE = 0x0002,
    IO_ACCESS_MASK = 0x0003,
    IO_APPEND = 0x0008,   /* open read-write, positioned at the end */
    IO_CREATE = 0x0100,   /* create the file when it does not exist */
    IO_TRUNCATE = 0x0200, /* empty an existing file */
    IO_RAW = 0x8000       /* bytes untranslated (the only mode on Linux) */
};
/* Permission argument of open. */
enum {
    IO_PERMIT_WRITE = 0x0080,
    IO_PERMIT_READ = 0x0100
};

/* A negative handle is failure. */
typedef int (*IoOpenHook)(const char *name, int openFlags, int permission);
/* Bytes moved; fewer than count only at the end of the data; -1 on error. */
typedef int (*IoReadHook)(int handle, void *buffer, unsigned count);
typedef int (*IoWriteHook)(int handle, const void *buffer, unsigned count);
/* origin 0 from the start, 1 from the current position, 2 from the end;
 * answers the new position or -1. */
typedef int (*IoSeekHook)(int handle, int offset, int origin);
typedef int (*IoCloseHook)(int handle);

typedef struct IoHooks {
    IoOpenHook Open;
    IoReadHook Read;
    IoWriteHook Write;
    IoSeekHook Seek;
    IoCloseHook Close;
} IoHooks;

/* Installs the five hooks; a null slot gets its default, so five nulls
 * restore the defaults. The hooks are process-wide: install them before
 * starting threads, or guard them yourself. (The memory and offset entry
 * points install theirs for the calling thread only.) Under an
 * application's hooks the library cannot write beside a target and rename:
 * saves are written in place. */
VELK_API void VELK_RedirectIO(IoOpenHook open, IoReadHook read, IoWriteHook write, IoSeekHook seek,
                              IoCloseHook close);

typedef struct ImageFileInfo ImageFileInfo;

/* VELK_FileInfo over the bufferSize bytes at buffer. The hooks in force
 * are restored before it returns. */
VELK_API StatusCode VELK_FileInfoMemory(const void *buffer, ImageFileInfo *info, int bufferSize);

/* Loading from and saving to memory blocks and stretches of open files.
 * Each works as its file-based counterpart (VELK_LoadFile, VELK_LoadBitmap,
 * VELK_SaveBitmap, VELK_SaveFile) with hooks that show the block or the
 * stretch as the whole file, installed for the calling thread only (other
 * threads keep theirs), and puts the hooks in force back before it
 * returns. A save to a memory block grows the block by doubling it. The callbacks are a LineCallback and a SaveRowCallback (see
 * "Loading" and "Saving"). */
VELK_API StatusCode VELK_LoadMemory(const void *buffer, BitmapDesc *desc, int bitsPerPixel,
                                    int order, int flags,
                                    int (*callback)(BitmapDesc *desc, uint8_t *rows,
                                                    int rowCount, void *userData),
                                    void *userData, int bufferSize);
VELK_API StatusCode VELK_LoadBitmapMemory(const void *buffer, BitmapDesc *desc, int bitsPerPixel,
                                          int order, int bufferSize);
/* On success *block receives a movable block holding the whole file (the
 * caller frees it with velk_global_free) and *size its length; on failure
 * NULL and 0. */
VELK_API StatusCode VELK_SaveBitmapMemory(VELK_HGLOBAL *block, BitmapDesc *desc, int format,
                                          int bitsPerPixel, int quality, int32_t *size);
/* Reads the image stored in the `length` bytes at `offset` of the open file
 * descriptor `handle`, which stays open. */
VELK_API StatusCode VELK_LoadFileOffset(int handle, int offset, int length, BitmapDesc *desc,
                                        int bitsPerPixel, int order, int flags,
                                        int (*callback)(BitmapDesc *desc, uint8_t *rows,
                                                        int rowCount, void *userData),
                                        void *userData);
/* Writes the image at `offset` of the open file descriptor `handle` (which
 * stays open); *size receives the bytes written. */
VELK_API StatusCode VELK_SaveFileOffset(int handle, int offset, int32_t *size, BitmapDesc *desc,
                                        int format, int bitsPerPixel, int quality, int flags,
                                        int (*callback)(BitmapDesc *desc, void *buffer,
                                                        int rowIndex, int rowCount,
                                                        void *userData),
                                        void *userData);

/* ------------------------------------------------------------------------ */
/* File information and format codes.                                       */
/* ------------------------------------------------------------------------ */

/* Format codes (ImageFileInfo.Format, the format argument of saves and
 * BitmapDesc.OriginalFormat). Codes VELK_FileInfo reports are marked. */
enum {
    FMT_PCX = 1,              /* reported; PCX and multi-page DCX */
    FMT_GIF = 2,              /* reported */
    FMT_TIF = 3,              /* reported; TIFF of any compression but JPEG */
    FMT_TGA = 4,              /* reported */
    FMT_CMP = 5,              /* reported; the library's compressed format */
    FMT_BMP = 6,              /* reported; Windows and OS/2 bitmaps */
    FMT_JFIF = 10,            /* reported */
    FMT_TIF_JPEG = 11,        /* reported; TIFF with JPEG compression */
    FMT_OS2_BMP = 14,         /* written only (read as FMT_BMP) */
    FMT_WMF = 15,             /* reported; Windows metafile */
    FMT_EPS = 16,             /* reported; Encapsulated PostScript */
    FMT_TIF_LZW = 17,         /* written: TIFF with LZW */
    FMT_TIF_PACKBITS = 18,    /* written: TIFF with PackBits */
    FMT_CMP_WRITE = 20,       /* written: the compressed format */
    FMT_JFIF_411 = 21,        /* written: JFIF, luminance sampled 2x2 */
    FMT_TIF_JPEG_411 = 22,    /* written: TIFF-JPEG, luminance sampled 2x2 */
    FMT_JFIF_422 = 23,        /* written: JFIF, luminance sampled 2x1 */
    FMT_TIF_JPEG_422 = 24,    /* written: TIFF-JPEG, luminance sampled 2x1 */
    FMT_TIF_CCITT = 25,       /* written: TIFF with modified Huffman coding */
    FMT_CMP_1BIT = 26,        /* written: the 1-bit compressed format */
    FMT_TIF_CCITT_G3_1D = 27, /* written: TIFF, Group 3 one-dimensional */
    FMT_TIF_CCITT_G3_2D = 28, /* written: TIFF, Group 3 two-dimensional */
    FMT_TIF_CCITT_G4 = 29,    /* written: TIFF, Group 4 */
    FMT_NOLOSS = 30,          /* reported; lossless "VKNO" streams, identified only */
    FMT_CALS = 50,            /* reported; CALS raster */
    FMT_MAC = 51,             /* reported; MacPaint */
    FMT_IMG = 52,             /* reported; GEM IMG */
    FMT_MSP = 53,             /* reported; Microsoft Paint */
    FMT_WPG = 54,             /* reported; WordPerfect graphics */
    FMT_RAS = 55,             /* reported; Sun raster */
    FMT_PCT = 56,             /* reported; Macintosh PICT */
    FMT_PCD = 57,             /* PhotoCD: never reported */
    FMT_EPS_TIFF = 63,        /* reported; EPS with a DOS header and a TIFF preview */
    FMT_RAW_G3_1D = 66,       /* headerless Group 3 1-D, described by the load-information callback */
    FMT_RAW_G3_2D = 67,       /* headerless Group 3 2-D, likewise */
    FMT_RAW_G4 = 68,          /* headerless Group 4, likewise */
    FMT_FAX_G3 = 69,          /* reported; paged fax file, Group 3 */
    FMT_FAX_G4 = 70,          /* reported; paged fax file, Group 4 */
    FMT_IOCA_G3_1D = 71,      /* reported; IOCA image, Group 3 1-D */
    FMT_IOCA_G3_2D = 72,      /* reported; IOCA image, Group 3 2-D */
    FMT_IOCA_G4 = 73,         /* reported; IOCA image, Group 4 */
    FMT_PNG = 100             /* reported; Portable Network Graphics */
};

/* Compression names of ImageFileInfo.Compression. */
#define VELK_COMPRESSION_NONE "None"
#define VELK_COMPRESSION_RLE "Run Length"
#define VELK_COMPRESSION_LZW "LZW"
#define VELK_COMPRESSION_CCITT "CCITT"
#define VELK_COMPRESSION_G3 "CCITT Group 3 Fax"
#define VELK_COMPRESSION_G4 "CCITT Group 4 Fax"
#define VELK_COMPRESSION_JPEG "JPEG"
#define VELK_COMPRESSION_DEFLATE "Deflate"
#define VELK_COMPRESSION_VELK "VELK"
#define VELK_COMPRESSION_NOLOSS "VELK NOLOSS"
#define VELK_COMPRESSION_CALS "CALS Raster"
#define VELK_COMPRESSION_EMBEDDED_TIFF "Embedded TIFF"
#define VELK_COMPRESSION_EMBEDDED_IFF "Embedded IFF"
#define VELK_COMPRESSION_DEFLATE "Deflate"

/* What VELK_FileInfo learns about a file. */
struct ImageFileInfo {
    uint8_t Format;       /* FMT_ code, 0 when unknown */
    char Name[15];        /* the name without its directory, at most 14 characters */
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel; /* the depth the file holds */
    int32_t SizeDisk;     /* file length in bytes */
    int32_t SizeMem;      /* Width * Height * BitsPerPixel / 8, rows not padded */
    char Compression[20]; /* one of the VELK_COMPRESSION_ names */
    int32_t ViewPerspective; /* TOP_LEFT or BOTTOM_LEFT: the file's row order */
    int32_t Order;        /* ORDER_RGB or ORDER_BGR of deep pixels; -1 when unknown */
    int32_t Page;         /* the page described, from 1 */
    int32_t Extra[4];     /* format-specific values, see README */
    int32_t HeaderSize;   /* bytes ahead of the image data, where known; else 0 */
};

/* What a load-information callback tells about a headerless fax file. */
typedef struct LoadInfo {
    uint8_t Format;       /* FMT_RAW_G3_1D, FMT_RAW_G3_2D or FMT_RAW_G4 */
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel; /* 1 */
    int32_t XResolution;  /* dots per inch */
    int32_t YResolution;
    int32_t Offset;       /* file offset of the coded data */
    int32_t Flags;        /* LOADINFO_ bits */
} LoadInfo;

enum {
    LOADINFO_TOP_DOWN = 0x1,    /* rows stored top first (TOP_LEFT), else bottom first */
    LOADINFO_ORDER_RGB = 0x2,   /* report Order 0, else 1 */
    LOADINFO_ONE_IS_WHITE = 0x4, /* pixel value 1 is white, else 0 is white */
    LOADINFO_LSB_FIRST = 0x8    /* coded bits least significant first */
};

/* Called with a handle open through the hooks at offset 0 (it may read and
 * seek, never close it) and a zeroed record to fill. Answer 1 when the file
 * is described; any other answer becomes the result of VELK_FileInfo. */
typedef int (*LoadInfoCallback)(int handle, LoadInfo *info);

/* Identifies a file by its contents and describes it. 1; -10 when the file
 * cannot be opened; -7 when it is empty or unreadable; -9 when no format
 * recognises it (the record then still holds Name, SizeDisk and defaults). */
VELK_API StatusCode VELK_FileInfo(const char *name, ImageFileInfo *info);
/* Installs the process-wide load-information callback (NULL removes it);
 * answers the previous one. Set it before starting threads. */
VELK_API LoadInfoCallback VELK_SetLoadInfoCallback(LoadInfoCallback callback);

/* Process-wide TIFF options, shared by every multi-page format. */
typedef struct TiffOptions {
    int32_t XResolution; /* default resolution of new bitmaps (150) */
    int32_t YResolution; /* (150) */
    int32_t Word3;       /* stored, not used (2) */
    int32_t Word4;       /* stored, not used (0) */
    int32_t PageNumber;  /* page to read from multi-page files, from 1; below 2 the first */
    int32_t Reserved[31];
} TiffOptions;

/* Replaces the options whole. -13 for a null record or a negative
 * resolution or page number, leaving the options unchanged. The options
 * are process-wide: set them before starting threads. */
VELK_API StatusCode VELK_SetTIFFOption(const TiffOptions *options);

/* ------------------------------------------------------------------------ */
/* Loading.                                                                 */
/* ------------------------------------------------------------------------ */

/* Receives rowCount consecutive rows, each desc->BytesPerLine bytes, in the
 * order the file stores them (the first row delivered is stored row 0).
 * The buffer belongs to the library and lives only during the call. Answer
 * 1 to go on; any other answer stops the load and becomes its result. */
typedef int (*LineCallback)(BitmapDesc *desc, uint8_t *rows, int rowCount, void *userData);

/* The contract of every VELK_Load<Format>File reader: opens the name
 * through the I/O hooks, describes the image on desc (row order, palette,
 * resolutions, OriginalFormat, INTERLACED) and hands its rows to the
 * callback in file order. 1 or a negative status, or the callback's
 * stopping answer. */
typedef StatusCode (*FormatReader)(const char *name, BitmapDesc *desc, LineCallback callback,
                                   int bitsPerPixel, void *userData);

/* Flags of VELK_LoadFile. */
enum {
    LOAD_ALLOCATE = 0x1,     /* allocate desc (MEMKIND_ANY) before loading */
    LOAD_STORE = 0x2,        /* store the rows in desc */
    LOAD_DITHER_FIXED = 0x4, /* targets of 8 bits or less: always dither to the fixed palette */
    LOAD_WHOLE_FIRST = 0x8   /* GIF: decode the whole image, then deliver it in stored order */
};

/* Loads any supported file, converting every row to bitsPerPixel (1, 4, 8,
 * 16, 24 or 32; anything else keeps the file's depth) and order (ORDER_RGB
 * or ORDER_BGR; anything else keeps the file's), storing it in desc
 * (LOAD_STORE) and passing it to the callback (may be NULL). -16 for a
 * format the library cannot read. Without LOAD_ALLOCATE desc is freed when
 * the load fails; with it desc keeps the rows stored so far. */
VELK_API StatusCode VELK_LoadFile(const char *name, BitmapDesc *desc, int bitsPerPixel, int order,
                                  int flags, LineCallback callback, void *userData);
/* VELK_LoadFile with LOAD_ALLOCATE | LOAD_STORE and no callback. */
VELK_API StatusCode VELK_LoadBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                    int order);
/* Sets the number of rows the compressed-format decoder delivers per call
 * (every VELK_LoadFile also sets it from the image height). The count
 * belongs to the calling thread: it applies to that thread's later decodes
 * and no other's. Answers it, or -13 for 0 or less. */
VELK_API int VELK_SetCallbackLine(int rows);

/* ------------------------------------------------------------------------ */
/* Loading at a reduced size.                                               */
/* ------------------------------------------------------------------------ */

/* Loads the image as VELK_LoadBitmap does (bitsPerPixel and order as
 * there) at width x height pixels (both above 0, else -13), as
 * VELK_ResampleBitmap makes it from the image loaded whole: averages when
 * shrinking, linear steps when enlarging. A JFIF file is decoded at 1/2,
 * 1/4 or 1/8 of its size in the DCT domain (each pixel the mean of the
 * 2 x 2, 4 x 4 or 8 x 8 pixels it stands for, up to the frequencies the
 * smaller grid cannot hold) when that is the size asked, or when the
 * resampler still has at least half of the way to go from there (the
 * largest such reduction); the rest is resampled. That costs a fraction of
 * decoding the whole image and resampling it, and the pixels differ from
 * those by no more than JPEG coding differs from the picture. The callback
 * (may be NULL) sees the rows as they are decoded, at the size they are
 * decoded at. A load that fails after rows were stored still leaves desc
 * resized to width x height with what was loaded, and answers the
 * failure. */
VELK_API StatusCode velk_load_resized(const char *name, BitmapDesc *desc, int bitsPerPixel, int order,
                                      int width, int height,
                                      int (*callback)(BitmapDesc *desc, uint8_t *rows, int rowCount,
                                                      void *userData),
                                      void *userData);

/* ------------------------------------------------------------------------ */
/* Camera orientation.                                                      */
/* ------------------------------------------------------------------------ */

/* JFIF files: VELK_FileInfo puts in ImageFileInfo.Extra[0] the orientation
 * an Exif APP1 segment before the frame header records (the TIFF 6.0
 * Orientation field of its 0th IFD), 0 when there is none. It tells where
 * the stored picture's first row and first column lie in the scene:
 * 1 top and left (upright), 2 top and right, 3 bottom and right, 4 bottom
 * and left, 5 left and top, 6 right and top, 7 right and bottom, 8 left
 * and bottom. Rows are loaded as stored, whatever it says. */

/* Brings a picture stored in `orientation` (0 to 8 as above; else -13)
 * upright with VELK_ReverseBitmap, VELK_FlipBitmap and a quarter or half
 * turn of VELK_RotateBitmapFine: 2 mirrors it, 3 turns it half round, 4
 * turns it upside down, 5 and 7 mirror it and turn it a quarter against
 * or with the clock, 6 and 8 turn it a quarter with and against the clock;
 * 0 and 1 leave it. Turns by a quarter swap width and height. A step that
 * fails leaves the bitmap as it was and its status is the result. */
VELK_API StatusCode velk_orient_bitmap(BitmapDesc *desc, int orientation);

/* ------------------------------------------------------------------------ */
/* Saving and conversion.                                                   */
/* ------------------------------------------------------------------------ */

/* Save flags (only the low byte is taken from the caller). With both
 * palette flags, or neither, the fixed palette rules. */
enum {
    SAVE_FIXED_PALETTE = 0x01,     /* reduce colors to the fixed palette of the depth */
    SAVE_OPTIMIZED_PALETTE = 0x02, /* reduce to an optimized palette; keep the own one */
    SAVE_NEW_PAGE = 0x04           /* add the image as a new page (multi-page formats) */
};

/* Supplies stored row rowIndex (rowCount is 1) in desc's own form when
 * VELK_SaveFile saves from an application instead of a bitmap. Answer 1
 * to go on; any other answer stops the save and becomes its result. */
typedef int (*SaveRowCallback)(BitmapDesc *desc, void *buffer, int rowIndex, int rowCount,
                               void *userData);

/* Writes desc (or, with a callback, the rows it supplies in desc's form) as
 * a file of the format code at bitsPerPixel (0: desc's depth), converting
 * a temporary copy when the depth or palette must change. -16 for a format
 * the library cannot write, -27 for a depth the format does not take. */
VELK_API StatusCode VELK_SaveFile(const char *name, BitmapDesc *desc, int format, int bitsPerPixel,
                                  int quality, int saveFlags, SaveRowCallback callback,
                                  void *userData);
/* VELK_SaveFile with SAVE_OPTIMIZED_PALETTE when bitsPerPixel is desc's depth
 * or above 4, else SAVE_FIXED_PALETTE. MacPaint images are resized to 576 x
 * 720 on a copy first. */
VELK_API StatusCode VELK_SaveBitmap(const char *name, BitmapDesc *desc, int format,
                                    int bitsPerPixel, int quality);
/* Loads source whole, resizes it to width x height when both are above 0,
 * and saves it with VELK_SaveBitmap. */
VELK_API StatusCode VELK_FileConvert(const char *source, const char *target, int format,
                                     int width, int height, int bitsPerPixel, int quality);
VELK_API StatusCode VELK_ConvertFile(const char *source, const char *target, int format,
                                     int bitsPerPixel, int quality, int width, int height);
/* Loads any file and writes it in the compressed format of `kind` (0 to 6,
 * as the compressed writers number them) at `quality`. */
VELK_API StatusCode VELK_CompressALL(const char *source, const char *target, int kind,
                                     int quality, int reserved);
/* Loads any file and saves it in the format and depth a conversion kind
 * names (for example 24: 24-bit BMP, 108: 8-bit OS/2 BMP); -13 for a kind
 * that names none. */
VELK_API StatusCode VELK_DecompressALL(const char *source, const char *target, int kind);

/* ------------------------------------------------------------------------ */
/* BMP.                                                                     */
/* ------------------------------------------------------------------------ */

/* Reads a BMP file (Windows headers of 12 to 124 bytes, 1 to 32 bits,
 * RLE8, RLE4 and bit fields) and hands its rows to the callback in file
 * order (a FormatReader). Called directly it also converts: to a depth of
 * 8 bits or less by dithering to the fixed palette, 16 and 32 bits to 24,
 * red and blue to desc's Order, and to desc's width when desc arrives with
 * a size of its own. */
VELK_API StatusCode VELK_LoadBMPFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads a BMP file whole into desc, blue-green-red. */
VELK_API StatusCode VELK_LoadBMPBitmap(const char *name, BitmapDesc *desc);
/* headerKind 1 writes a Windows BMP (FMT_BMP), 2 an OS/2 one (FMT_OS2_BMP);
 * another value is taken as the format code. */
VELK_API StatusCode VELK_SaveBMPBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                       int headerKind);

/* ------------------------------------------------------------------------ */
/* GIF.                                                                     */
/* ------------------------------------------------------------------------ */

/* Reads the first image of a GIF file (GIF87a or GIF89a; extensions are
 * skipped) and hands its rows to the callback in file order (a
 * FormatReader): an interlaced image in its four passes, with INTERLACED
 * set on desc. Rows are 1 bit deep for a color table of 2 entries, 4 bits
 * (two pixels a byte, high nibble first) for up to 16, else 8 bits; desc
 * gets the table as its palette (gray levels when the file has none).
 * Called directly it also converts: to a depth of 8 bits or less below the
 * file's by dithering to the fixed palette, and to desc's width and height
 * when desc arrives with a size of its own. The callback may answer 2 to go
 * on with an interlaced image. -27 for a bitsPerPixel other than 1, 4, 8,
 * 16, 24 or 32, -8 for a null name, -10 when the file cannot be opened, -9
 * when it is not a GIF, -7 when its tables or descriptors are short or
 * wrong or the LZW data ends before the last row (the rows before were
 * delivered), -11 for an empty image. */
VELK_API StatusCode VELK_LoadGIFFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads a GIF file whole into desc, each row at its place also when the
 * file is interlaced. desc is freed when the load fails. */
VELK_API StatusCode VELK_LoadGIFBitmap(const char *name, BitmapDesc *desc);
/* Saves desc as a GIF87a file of one 8-bit image with a 256-entry global
 * color table (VELK_SaveFile with FMT_GIF and SAVE_OPTIMIZED_PALETTE). The
 * GIF writer takes only bitsPerPixel 8 (else -27); images of more than
 * 65535 rows or columns give -11. */
VELK_API StatusCode VELK_SaveGIFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);
/* Converts a CMP, JFIF or TIFF-JPEG file (else -9) into an 8-bit GIF file:
 * decoded at 24 bits, reduced to an optimized palette. The third argument
 * has no effect. */
VELK_API StatusCode VELK_DecompressGIF(const char *source, const char *target, int unused);

/* ------------------------------------------------------------------------ */
/* MacPaint, GEM IMG, Microsoft Paint, Sun raster and WordPerfect graphics. */
/* ------------------------------------------------------------------------ */

/* The readers of these formats share one contract (a FormatReader): they
 * open the name through the I/O hooks, describe the image on desc (rows
 * top first, the file's palette with CUSTOM_PALETTE and, when every entry
 * is gray, GRAY_PALETTE) and hand each row to the callback. bitsPerPixel
 * must be 1, 4, 8, 16, 24 or 32 (else -27). Called directly, a reader also
 * dithers to the fixed palette of a shallower depth (or of the file's own
 * depth when desc arrives with FIXED_PALETTE), resizes to the size of a
 * desc that arrives unallocated with a Width and Height of its own, and
 * for Sun raster files deeper than 8 bits delivers desc's Order (0 or 1).
 * Results: 1; -8 no name; -10 the file cannot be opened; -9 not the format;
 * -7 a header cut short; -100 an image over the limits; -1 memory;
 * STATUS_DAMAGED_ROW (0) when a row does not decode to its length (the
 * rows before it were delivered); or the callback's stopping answer.
 * The Load...Bitmap forms load the whole file into desc, allocated with
 * the file's size and depth, and free desc when the reader fails. */

/* MacPaint: 576 x 720 pixels at 1 bit, with or without a MacBinary header.
 * Palette entry 0 is white, entry 1 black. */
VELK_API StatusCode VELK_LoadMACFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadMACBitmap(const char *name, BitmapDesc *desc);
/* Writes a MacPaint file with a MacBinary header that carries the name
 * (after its last '/', '\' or ':', at most 63 characters). A bitmap of
 * another size is sized to 576 x 720 on a copy first (nearest pixels);
 * colors are reduced to black and white. VELK_SaveFile with FMT_MAC takes
 * depth 1 only (else -27), and answers -11 for rows from a callback that
 * are not 576 x 720. */
VELK_API StatusCode VELK_SaveMACBitmap(const char *name, BitmapDesc *desc);

/* GEM IMG: 1 plane (entry 0 white, entry 1 black) or 4 planes (a fixed
 * 16-color table); vertically replicated rows are repeated. */
VELK_API StatusCode VELK_LoadIMGFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadIMGBitmap(const char *name, BitmapDesc *desc);
/* Writes a 1-plane GEM IMG file (set bits are black), reduced to black and
 * white. */
VELK_API StatusCode VELK_SaveIMGBitmap(const char *name, BitmapDesc *desc);

/* Microsoft Paint: version 1 ("DanM", rows stored plain) and version 2
 * ("LinS", run-length coded rows); entry 0 black, entry 1 white. */
VELK_API StatusCode VELK_LoadMSPFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadMSPBitmap(const char *name, BitmapDesc *desc);
/* Writes a version 2 file, reduced to black and white. */
VELK_API StatusCode VELK_SaveMSPBitmap(const char *name, BitmapDesc *desc);

/* Sun raster: 1, 4, 8, 24 and 32 bits, stored plain (types 0, 1 and 3) or
 * run-length coded (type 2), with a color map of up to 256 entries. */
VELK_API StatusCode VELK_LoadRASFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadRASBitmap(const char *name, BitmapDesc *desc);
/* Writes a plain (type 1) file of 1, 4, 8, 24 or 32 bits (else -27), with
 * a color map for 8 bits or less: the fixed black and white for 1 bit, an
 * optimized palette otherwise. */
VELK_API StatusCode VELK_SaveRASBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);

/* WordPerfect graphics (version 1 files): the first bitmap record, of 1, 4
 * or 8 bits, with the colors of the color map records before it (the fixed
 * palette of the depth when there are none). */
VELK_API StatusCode VELK_LoadWPGFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadWPGBitmap(const char *name, BitmapDesc *desc);
/* Writes a file of one bitmap record at 1, 4 or 8 bits (else -27) with its
 * color map. */
VELK_API StatusCode VELK_SaveWPGBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);

/* ------------------------------------------------------------------------ */
/* CALS raster.                                                             */
/* ------------------------------------------------------------------------ */

/* Reads a CALS raster file (type 1: a header of 128-byte text records and
 * Group 4 coded rows from offset 2048; raster types other than 1 are read
 * as Group 3) and hands its rows to the callback, top row first, 1 bit
 * (entry 0 white, entry 1 black), as the readers of the simple raster
 * formats do. -9 when the header has no CALS keywords or its raster type
 * or size is not a positive number, -7 when a header record is short or
 * empty, the coder's statuses (-73 to -77) when the coded data ends or goes
 * wrong (the rows before were delivered). */
VELK_API StatusCode VELK_LoadCALSFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                      int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadCALSBitmap(const char *name, BitmapDesc *desc);
/* Writes desc as a type 1 CALS file, reduced to black and white with the
 * fixed palette; VELK_SaveFile with FMT_CALS takes depth 1 only. */
VELK_API StatusCode VELK_SaveCALSBitmap(const char *name, BitmapDesc *desc);

/* ------------------------------------------------------------------------ */
/* Encapsulated PostScript.                                                 */
/* ------------------------------------------------------------------------ */

/* Reads the image an EPS program draws: the first image or colorimage it
 * runs (directly or through a procedure it defines), whose width, height
 * and bits per sample the program states, with the data following as
 * hexadecimal digits of either case. 1-bit samples give black (0) and
 * white (1), 4 and 8 bits gray levels, 8-bit colorimage 24-bit red, green,
 * blue pixels (32-bit ones from four components, turned from cyan,
 * magenta, yellow and black into red, green and blue). A file with a DOS
 * EPS header and a TIFF preview (FMT_EPS_TIFF) loads the preview. Rows are
 * delivered top first, as the readers of the simple raster formats do; -9
 * for a program whose image cannot be resolved or a sample depth other
 * than these, STATUS_DAMAGED_ROW when the data ends inside a row. */
VELK_API StatusCode VELK_LoadEPSFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadEPSBitmap(const char *name, BitmapDesc *desc);
/* Writes desc as an EPS program drawing it as 8-bit gray samples, one
 * pixel 0.8 points wide (a bounding box of width x 1.25 by height x 1.25
 * points). VELK_SaveFile with FMT_EPS makes an 8-bit gray copy first; rows
 * from a callback must be asked at 8 bits (else -27). */
VELK_API StatusCode VELK_SaveEPSBitmap(const char *name, BitmapDesc *desc);

/* ------------------------------------------------------------------------ */
/* Windows metafiles.                                                       */
/* ------------------------------------------------------------------------ */

/* Plays a Windows metafile (placeable or plain) into desc, a new 24-bit
 * bitmap in ORDER_BGR stored bottom row first, on a white ground (desc's
 * previous contents are discarded). The picture is fitted into width x
 * height keeping its shape (0 x 0: the screen's size); a plain metafile
 * whose window extents are at most 2000 renders at those extents (the
 * width rounded up to a multiple of 4) whatever the box. Text and escapes
 * are not drawn. -8 no name, -10 the file cannot be opened, -9 not a
 * metafile or a record shorter than 3 words or past the file's end, -100
 * over the limits, -1 memory; desc is freed on failure. */
VELK_API StatusCode VELK_LoadWMFBitmap(const char *name, BitmapDesc *desc, int width, int height);
/* Writes desc as a metafile of one SetDIBitsToDevice record (with a
 * palette at 8 bits), at 8 or 24 bits (else -27) and at most 32767 pixels
 * a side (else -11). */
VELK_API StatusCode VELK_SaveWMFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);

/* ------------------------------------------------------------------------ */
/* PhotoCD.                                                                 */
/* ------------------------------------------------------------------------ */

/* PhotoCD images cannot be read or written: these entry points keep their
 * places in the interface and answer STATUS_NOT_SUPPORTED (-16) at once,
 * without opening a file or touching an argument. No probe reports
 * FMT_PCD, so VELK_FileInfo answers -9 for such a file. */
VELK_API StatusCode VELK_SetPCDResolution(int resolution);
VELK_API StatusCode VELK_GetPCDResolution(int *resolution, int *reserved);
VELK_API StatusCode VELK_LoadPCDFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
VELK_API StatusCode VELK_LoadPCDBitmap(const char *name, BitmapDesc *desc);

/* ------------------------------------------------------------------------ */
/* PCX and DCX.                                                             */
/* ------------------------------------------------------------------------ */

/* Reads a PCX file, or page TiffOptions.PageNumber of a DCX file (the last
 * page when it has fewer), and hands its rows to the callback top row
 * first (a FormatReader): 1 bit in one plane gives 1-bit rows, 1 bit in 2
 * to 4 planes or 4 bits in one plane 4-bit rows, 8 bits 8-bit rows with
 * the palette at the end of the page (gray levels without it), three 8-bit
 * planes 24-bit rows in desc's Order. Called directly it also converts: to
 * 24 bits from any depth, to a depth of 8 bits or less below the file's by
 * dithering to the fixed palette, and to desc's width and height when desc
 * arrives with a size of its own. -27 for a bitsPerPixel other than 1, 4,
 * 8, 16, 24 or 32, -8 for a null name, -10 when the file cannot be opened,
 * -9 when the page holds no consistent PCX header, -12 for another plane
 * layout, -7 when the run-length data ends before the last row (the rows
 * before were delivered). */
VELK_API StatusCode VELK_LoadPCXFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads a PCX page whole into desc; -1 (desc freed) when the image would
 * have to be stored in a disk file. */
VELK_API StatusCode VELK_LoadPCXBitmap(const char *name, BitmapDesc *desc);
/* Saves desc as a PCX file at 1, 4, 8 or 24 bits (else -27), with
 * SAVE_FIXED_PALETTE for 1 bit and SAVE_OPTIMIZED_PALETTE otherwise.
 * VELK_SaveFile with FMT_PCX and SAVE_NEW_PAGE (or a TiffOptions.PageNumber
 * above 1) adds the image as the last page of a DCX file instead: an
 * existing PCX file becomes its first page, and a file of 1023 pages takes
 * no more (-16). The file is written again whole; the new page is coded
 * before the old file is touched. */
VELK_API StatusCode VELK_SavePCXBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);
/* Converts a CMP, JFIF or TIFF-JPEG file (else -9) into a PCX file: 24
 * bits for kind 11, else 8 bits with an optimized palette. */
VELK_API StatusCode VELK_DecompressPCX(const char *source, const char *target, int kind);

/* ------------------------------------------------------------------------ */
/* TIFF.                                                                    */
/* ------------------------------------------------------------------------ */

/* Reads page TiffOptions.PageNumber (below 2: the first; past the last: the
 * last) of a TIFF file, either byte order, and hands its rows to the
 * callback in file order (a FormatReader). Compressions: none, modified
 * Huffman, CCITT Group 3 (one- and two-dimensional) and Group 4, LZW (with
 * horizontal differencing), PackBits, Deflate and JPEG; strips or tiles;
 * chunky or planar samples. Delivered depths: 1, 4 and 8 bits (with the
 * ColorMap, or gray levels by Photometric; 2-bit images come as 4 bits,
 * 12- and 16-bit gray as 8), 16 (5-5-5), 24 (RGB, also from 16-bit
 * samples) and 32 (RGBA, or CMYK converted to RGB with a fourth byte of 0).
 * Called directly it also converts: to a lower depth of 8 bits or less by
 * dithering to the fixed palette, 16- and 32-bit pixels to 24 when 24 is
 * asked, red and blue to desc's Order, and to desc's size when desc
 * arrives with one. Results: 1; -27 for bitsPerPixel or a sample layout
 * this reader does not take; -8 null name; -10 the file cannot be opened;
 * -9 not a TIFF, or a directory whose strips or tiles are missing or
 * outside the file; -15 an unknown compression or predictor; -7 when the
 * file holds too little data for the image, or the data ends early (the
 * rows before were delivered); -9 for coded data that cannot be decoded
 * (likewise); STATUS_LIMIT_EXCEEDED; the CCITT statuses -73 to -77; the
 * callback's stopping answer. Fax rows that cannot be decoded come white. */
VELK_API StatusCode VELK_LoadTIFFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads the page whole into desc at the depth the reader delivers; deep
 * pixels in desc's Order when it is ORDER_RGB or ORDER_BGR, else in the
 * file's (ORDER_BGR up to 16 bits, ORDER_RGB above). desc is freed on
 * failure. */
VELK_API StatusCode VELK_LoadTIFBitmap(const char *name, BitmapDesc *desc);

/* Compression index of VELK_SaveTIFBitmap and VELK_SaveMultiTIFBitmap. */
enum {
    TIFF_SAVE_NONE = 0,      /* FMT_TIF: uncompressed strips */
    TIFF_SAVE_LZW = 1,       /* FMT_TIF_LZW */
    TIFF_SAVE_CCITT = 2,     /* FMT_TIF_CCITT: modified Huffman, one row per strip */
    TIFF_SAVE_G3_2D = 3,     /* FMT_TIF_CCITT_G3_2D */
    TIFF_SAVE_G3_1D = 4,     /* FMT_TIF_CCITT_G3_1D */
    TIFF_SAVE_G4 = 5         /* FMT_TIF_CCITT_G4 */
};

/* Saves desc as a TIFF page (VELK_SaveFile with the format of the
 * compression index, 1-bit saves with the fixed palette, deeper ones with
 * an optimized palette). Uncompressed and LZW pages take 1, 4, 8, 16 and
 * 24 bits (16-bit images are written as 24-bit RGB), the CCITT codings 1
 * bit only; else -27. With TiffOptions.PageNumber above 1 the page is
 * appended to the file. -13 for an index outside 0..5. Files are
 * little-endian TIFF 6.0; a page appended to a big-endian file is written
 * in its byte order. */
VELK_API StatusCode VELK_SaveTIFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                       int compression);
/* The same, always appending a page (a missing file is created, a file
 * that is not a TIFF replaced). The new page is written first and linked
 * from the last directory last, so a failed append leaves the old pages
 * readable. */
VELK_API StatusCode VELK_SaveMultiTIFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                            int compression);
/* Sets TiffOptions' resolutions (the defaults new bitmaps get) without
 * checks; answers xResolution. */
VELK_API int VELK_SetTIFFXYResolution(int xResolution, int yResolution);
/* Converts a CMP, JFIF or TIFF-JPEG file (else -9) into an uncompressed
 * TIFF: kind 7 makes 8 bits per pixel (gray files keep their grays, color
 * files are dithered to the fixed 256-color palette), 8 makes 24, 16 makes
 * 16 (written as 24-bit RGB); another kind -13. -14 when the target cannot
 * be created, -5 for a short write. */
VELK_API StatusCode VELK_DecompressTIF(const char *source, const char *target, int kind);

/* ------------------------------------------------------------------------ */
/* File comments.                                                           */
/* ------------------------------------------------------------------------ */

/* Ten process-wide text slots, each written into every TIFF page saved
 * while it is set, as the ASCII tag beside its name. Set them before
 * starting threads that save, or guard them yourself. */
enum {
    COMMENT_ARTIST = 0,            /* 315 Artist */
    COMMENT_COPYRIGHT = 1,         /* 33432 Copyright */
    COMMENT_DATE_TIME = 2,         /* 306 DateTime */
    COMMENT_IMAGE_DESCRIPTION = 3, /* 270 ImageDescription */
    COMMENT_HOST_COMPUTER = 4,     /* 316 HostComputer */
    COMMENT_MAKE = 5,              /* 271 Make */
    COMMENT_MODEL = 6,             /* 272 Model */
    COMMENT_DOCUMENT_NAME = 7,     /* 269 DocumentName */
    COMMENT_PAGE_NAME = 8,         /* 285 PageName */
    COMMENT_SOFTWARE = 9           /* 305 Software */
};

/* Copies count bytes of text into slot index (count includes the text's
 * terminating zero byte, as a TIFF ASCII count does; a text without one
 * gets one in the file). A null text empties the slot. Answers count; -13
 * for an index above 9 or a negative count; -1 without memory (the slot is
 * then empty). A count of 0 empties the slot and answers 0. */
VELK_API int VELK_SetComment(uint32_t index, const void *text, int32_t count);
/* Answers the slot's count (0 when empty) and, with a buffer, copies the
 * text without its last (terminating) byte, cut to bufferSize - 1 bytes and
 * followed by a zero byte. -13 for an index above 9, or a buffer with a
 * bufferSize of 0. */
VELK_API int VELK_GetComment(uint32_t index, void *buffer, uint32_t bufferSize);
/* Reads the comment of slot index's tag from page TiffOptions.PageNumber of
 * a TIFF file, as VELK_GetComment answers a slot: the count stored in the
 * file, and with a buffer the text cut to bufferSize - 1 bytes and a zero
 * byte. 0 when the file is not a TIFF (or a TIFF-JPEG file), or the page
 * has no such entry; -13 for an index above 9 or a bufferSize of 0 with a
 * buffer; -10 when the file cannot be opened; -7 when the entry's text
 * lies outside the file. */
VELK_API int VELK_ReadFileComment(const char *fileName, uint32_t index, void *buffer,
                                  uint32_t bufferSize);

/* ------------------------------------------------------------------------ */
/* Targa.                                                                   */
/* ------------------------------------------------------------------------ */

/* Reads a Targa file, color-mapped (types 1 and 9), true color (2 and 10)
 * or gray (3 and 11), stored plain or run-length coded, and hands its rows
 * to the callback in file order (a FormatReader): 8-bit rows with the
 * color map (its entries placed from the first index the header names,
 * below 256) or gray levels, 16-bit rows of 5-5-5 words, 24- and 32-bit
 * rows in desc's Order (0 or 1, else blue, green, red); gray pixels with
 * an alpha byte become 8-bit gray rows. ViewPerspective is TOP_LEFT when
 * the header says the top row comes first; rows stored right to left are
 * turned round. DisplayOffsetX and DisplayOffsetY take the image origin.
 * Called directly it also converts: 16 and 32 bits to 24, to a depth of 8
 * bits or less below the file's by dithering to the fixed palette, and to
 * desc's width and height when desc arrives with a size of its own. -27
 * for a bitsPerPixel other than 1, 4, 8, 16, 24 or 32, -8 for a null name,
 * -10 when the file cannot be opened, -9 when the header describes no
 * Targa image this reader takes, -7 when the file is shorter than what the
 * header describes or the pixels end before the last row (the rows before
 * were delivered). */
VELK_API StatusCode VELK_LoadTGAFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads a Targa file whole into desc. */
VELK_API StatusCode VELK_LoadTGABitmap(const char *name, BitmapDesc *desc);
/* Saves desc as a plain Targa file, bottom row first, at 8 bits (a map of
 * 256 24-bit entries), 16 (5-5-5), 24 or 32 bits with every pixel opaque
 * (else -27): VELK_SaveFile with FMT_TGA and SAVE_OPTIMIZED_PALETTE. */
VELK_API StatusCode VELK_SaveTGABitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);
/* Converts a CMP, JFIF or TIFF-JPEG file (else -9) into a plain Targa file
 * row by row as the rows are decoded: kind 0 at 8 bits (gray sources with a
 * gray map, color ones dithered to the fixed 256-color palette), 1 at 16
 * bits, 2 at 24 bits; kind 3 decodes the whole image and saves it at 32
 * bits. Another kind gives -13, a target that cannot be made -14. */
VELK_API StatusCode VELK_DecompressTGA(const char *source, const char *target, int kind);

/* ------------------------------------------------------------------------ */
/* PICT.                                                                    */
/* ------------------------------------------------------------------------ */

/* Reads the first bitmap operation of a QuickDraw picture (version 1 or 2,
 * after the 512-byte file header): BitsRect, BitsRgn, PackBitsRect,
 * PackBitsRgn or DirectBitsRect right after the clip region, and hands its
 * rows to the callback top row first (a FormatReader): 1, 4 or 8 bits with
 * the color table (a plain bitmap: 0 white, 1 black; no table: gray
 * levels), 24 bits from three components, 32 bits from four (alpha in the
 * fourth byte), in desc's Order. Called directly it also converts: 32 bits
 * to 24, to a depth of 8 bits or less below the file's by dithering to the
 * fixed palette, and to desc's width and height when desc arrives with a
 * size of its own. -27 for a bitsPerPixel other than 1, 4, 8, 16, 24 or
 * 32, -8 for a null name, -10 when the file cannot be opened, -9 when the
 * picture does not start with such an operation or holds another depth,
 * -7 when its color table is short, STATUS_DAMAGED_ROW (0) when a row does
 * not unpack to its length (the rows before were delivered). */
VELK_API StatusCode VELK_LoadPCTFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData);
/* Loads a PICT file whole into desc. */
VELK_API StatusCode VELK_LoadPCTBitmap(const char *name, BitmapDesc *desc);
/* Saves desc as a version 2 PICT file at 1, 4, 8 or 24 bits (else -27),
 * with SAVE_FIXED_PALETTE for 1 bit and SAVE_OPTIMIZED_PALETTE otherwise;
 * -11 for an image QuickDraw cannot describe (over 32767 rows or columns,
 * or rows of more than 16383 bytes: 4095 pixels at 24 bits, which are
 * stored as 32-bit pixels). */
VELK_API StatusCode VELK_SavePCTBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);

/* ------------------------------------------------------------------------ */
/* Compressed formats: kinds, quality, tables and writing.                  */
/* ------------------------------------------------------------------------ */

/* Compression kinds: 0 the library's own container (sampling from the
 * quality factor), 1/3/5 JFIF with luminance sampled 1x1/2x2/2x1, 2/4/6
 * TIFF with JPEG compression sampled the same way. Quality factors run
 * from -9 to 255 (negative ones for kind 0 only); larger is coarser. */

/* Loads the custom quantization table: 64 values in zigzag order, of which
 * the low byte of each is used (0 counts as 1). While it is loaded every
 * table the coder builds is this one. NULL turns it off. */
VELK_API void VELK_LoadCustomQTable(const int32_t *table);

/* Compresses the whole bitmap into a new file of the kind. 1-bit bitmaps
 * and 4- or 8-bit bitmaps with GRAY_PALETTE are coded as gray, everything
 * else as 24-bit color; files always say their first row is the top one.
 * Results: 1, -9 kind, -21 quality (kinds 1 to 6 need at least 2), -2 no
 * storage, -14 file not created, -5 write failed, -1 memory, and the
 * results of VELK_StartCompressBuffer. The reserved argument is unused. */
VELK_API StatusCode VELK_CompressBitmap(BitmapDesc *bitmap, const char *fileName, int kind,
                                        int quality, int reserved);
/* As VELK_CompressBitmap, with a thumbnail of stampWidth (4..255, else
 * -11) x stampHeight (1..255, else -11) pixels of 8 or 24 bits (else -13)
 * made by resizing the bitmap; 8-bit stamps are dithered (dither 1) or,
 * from deeper bitmaps, reduced to an optimized palette. Stored in CMP
 * files and in JFIF files (a JFXX segment; one that would exceed 65535
 * bytes gives -11); TIFF files carry none. */
VELK_API StatusCode VELK_CompressBitmapWithStamp(BitmapDesc *bitmap, const char *fileName,
                                                 int kind, int quality, int stampWidth,
                                                 int stampHeight, int stampBitsPerPixel,
                                                 int dither);

/* Compress a BMP, TIFF, GIF, PCX or Targa file straight into a compressed
 * file through that format's row reader, without a bitmap. -16 for a
 * source of fewer than 8 bits or a format whose reader is not built in,
 * -14 when the target cannot be created. With alpha not 0, the fourth
 * byte of each pixel of a 32-bit source also goes, row after row, to a
 * file named like the target with the extension ".ALF" (skipped when that
 * file cannot be created). The reserved argument is unused. */
VELK_API StatusCode VELK_CompressBMP(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha);
VELK_API StatusCode VELK_CompressTIF(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha);
VELK_API StatusCode VELK_CompressGIF(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha);
VELK_API StatusCode VELK_CompressPCX(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha);
VELK_API StatusCode VELK_CompressTGA(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha);

/* ------------------------------------------------------------------------ */
/* Compressed formats: reading.                                             */
/* ------------------------------------------------------------------------ */

/* Decodes a CMP, JFIF or TIFF-JPEG file and hands its rows, in file order,
 * to the callback at bitsPerPixel 4, 8, 16, 24 or 32 (else -27): 8 bits of
 * a color file and 4 bits of any file are reduced to the fixed palette with
 * an ordered dither, 8 bits of a gray file keep the grays. desc describes
 * the delivered rows and receives resolution, row order (ViewPerspective)
 * and palette; its Order (ORDER_RGB or ORDER_BGR, else -13) sets the byte
 * order of color rows. When desc has no storage and both Width and Height
 * are above 0 the rows are scaled to that size by repeating or dropping
 * pixels (at most 65535 wide, else -11), else desc takes the image's size; an allocated desc keeps its
 * size and must have the asked depth (else -13). Rows are padded to a
 * multiple of rowAlignment (0: not padded, below 0: -13) and come in calls
 * of the VELK_SetCallbackLine count (the last call holds the rest). -42 when the file
 * cannot be opened, -9 when it is not one of these files, -31 while another
 * compression or decompression runs on the calling thread, -7 when the coded data ends early (the
 * complete rows were delivered), the callback's answer when it stops. */
VELK_API StatusCode VELK_DecompressFile(const char *name, BitmapDesc *desc,
                                        LineCallback callback, int bitsPerPixel,
                                        void *userData, int rowAlignment);
/* Decodes a whole file into desc, allocated at bitsPerPixel 8, 16 or 24
 * (else -27) in ORDER_BGR. What desc held is discarded, not freed, as by
 * VELK_LoadBitmap: free an image it holds first. A failed store of a
 * row is the result; desc is freed on failure. */
VELK_API StatusCode VELK_DecompressBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel);
/* VELK_DecompressFile over bufferSize bytes in memory; rowAlignment as
 * there. */
VELK_API StatusCode VELK_DecompressMemory(const void *buffer, BitmapDesc *desc,
                                          LineCallback callback, int bitsPerPixel,
                                          void *userData, int rowAlignment, int bufferSize);
/* Decodes bufferSize bytes in memory into desc: a desc without storage or
 * of another size is set up at the image's size and bitsPerPixel (keeping
 * its Order) and allocated. desc is freed on failure. */
VELK_API StatusCode VELK_DecompressBitmapMemory(const void *buffer, BitmapDesc *desc,
                                                int bitsPerPixel, int bufferSize);
/* Reads the thumbnail of a CMP or JFIF file into desc, allocated (its
 * previous contents are not freed): 8 bits with its palette or 24 bits in
 * ORDER_BGR. -65 when the file has none (TIFF-JPEG files never have one),
 * -9 for other files, -42 when it cannot be opened, -7 when it is short. */
VELK_API StatusCode VELK_GetCompressFileStamp(const char *name, BitmapDesc *desc);
/* Converts a CMP, JFIF or TIFF-JPEG file (else -9) into an uncompressed
 * Windows BMP, bottom row first whatever the source's row order. kind 24
 * decodes the whole image first; 124 streams 24-bit rows; 4, 5, 104 and
 * 108 stream 8-bit rows (gray files with the gray ramp, color files
 * dithered to the fixed 256-color palette). Another kind gives -13, a
 * target that cannot be created -14, a short write -5. */
VELK_API StatusCode VELK_DecompressBMP(const char *source, const char *target, int kind);

/* ------------------------------------------------------------------------ */
/* Buffer compression.                                                      */
/* ------------------------------------------------------------------------ */

/* Receives each filled output block of a buffer compression (and the CMP
 * trailer one byte at a time): the source descriptor, the caller's output
 * buffer, the bytes in it and the user data. Answer 1 to go on; any other
 * answer ends the compression and becomes the result of the call. */
typedef int (*CompressBufferCallback)(BitmapDesc *source, void *buffer, int byteCount,
                                      void *userData);

/* Starts compressing the rows of source with kind and quality (see
 * VELK_LoadCustomQTable). Each VELK_CompressBuffer call takes
 * inputBytesPerCall / (width x bytes per pixel) rows, which must be a
 * whole number of 8 (16 when rows are halved or a CMP file is sampled 2x2).
 * Rows are 1 byte per pixel for 8-bit sources with GRAY_PALETTE, 3 for
 * other 8-bit sources (as 24-bit color), else BitsPerPixel / 8, in the
 * source's Order. The run belongs to the calling thread, which makes the
 * VELK_CompressBuffer and VELK_EndCompressBuffer calls; each thread may
 * have one running (a second start on the same thread answers -31 and
 * leaves the running one alone). Results: 1, -9
 * kind, -21 quality, -27 depth, -13 order, -11 rows per call, -1 no
 * buffer or memory, -42 size (width or height 0 or above 65535, or rows
 * wider than 65535 bytes), -31 the coder is busy on this thread, -36 scale. */
VELK_API StatusCode VELK_StartCompressBuffer(BitmapDesc *source, CompressBufferCallback callback,
                                             int inputBytesPerCall, int outputBufferSize,
                                             void *outputBuffer, int kind, int quality,
                                             void *userData);
/* Codes the rows of one call, packed without padding, top to bottom in
 * the order they are to be stored (the last call may hold fewer rows).
 * NULL gives -1. A callback's refusal is returned. A TIFF file's tile
 * arrays are written into the buffer at the end, so the call that codes
 * the last row of a TIFF file answers -5 when the file's start has
 * already been handed to the callback (use a buffer larger than the
 * file). */
VELK_API StatusCode VELK_CompressBuffer(const void *rows);
/* Ends the compression: CMP files get their trailer. -57 when fewer rows
 * than the source height were supplied, -5 when the callback refused a
 * trailer byte, else 1. */
VELK_API StatusCode VELK_EndCompressBuffer(void);

/* ------------------------------------------------------------------------ */
/* Lossless data compression.                                               */
/* ------------------------------------------------------------------------ */

/* A lossless coder for 8-bit gray and 24-bit color rows. Its stream starts
 * with a 28-byte little-endian header ("VKNO", width, height, bits per
 * pixel, extra data length, 0, Order), then the caller's extra data, then
 * the coded pixels. Rows go in top to bottom as the caller stores them; the
 * pixel bytes are kept in memory order (Order only travels in the header).
 * One data compression or decompression may be open at a time. */

/* Receives byteCount bytes of the caller's output buffer each time it is
 * full, and once more with the used part (possibly 0 bytes) when the last
 * row has been coded. Its answer is ignored. */
typedef int (*DataOutputCallback)(uint8_t *buffer, int32_t byteCount, intptr_t userValue);
/* Fills all bufferSize bytes of the caller's input buffer with the next
 * bytes of the stream; bytes past the stream's end may hold anything. It is
 * first called by VELK_StartDecompressData and then whenever every byte of
 * the buffer has been used. Its answer is ignored. */
typedef int (*DataInputCallback)(uint8_t *buffer, int32_t bufferSize, intptr_t userValue);

/* Starts compressing the rows of `source` (24 bits, or 8 bits with
 * GRAY_PALETTE; else -27): writes the header and extraLength bytes of
 * extraData through the output buffer. inputBytesPerCall must be a positive
 * multiple of Width * bytes per pixel (else -13). The run belongs to the
 * calling thread (each thread may have one open). -31 while a data
 * compression or decompression is open on this thread, -11 for an empty or oversized
 * image, -13 for an Order other than RGB or BGR or a non-positive size,
 * -1 for a null buffer or callback, or memory. */
VELK_API StatusCode VELK_StartCompressData(const BitmapDesc *source, DataOutputCallback output,
                                           int32_t inputBytesPerCall, int32_t outputBufferSize,
                                           uint8_t *outputBuffer, int32_t extraLength,
                                           const void *extraData, intptr_t userValue);
/* Codes the next rows: inputBytesPerCall / row size rows, fewer on the last
 * call, packed without padding. The stream is complete when the last row
 * has been coded. -1 for null rows, -30 when no compression is open, -31
 * when called from inside its own callback. */
VELK_API StatusCode VELK_CompressData(const uint8_t *rows);
/* Frees the compression's working state. */
VELK_API void VELK_EndCompressData(void);

/* Starts decompressing a stream into rows of `target`, whose Width, Height
 * and BitsPerPixel (8 or 24) must equal the stream's (else -7, as for a
 * stream that is not "VKNO" or holds an unknown Order). *extraLength holds
 * the capacity of extraData in bytes on entry (a null extraLength counts as
 * 0) and receives the stored extra data length; a stored length above the
 * capacity gives -13 with the state freed. On success the extra data is in
 * extraData and target->Order is the stream's. Other results as for
 * VELK_StartCompressData. */
VELK_API StatusCode VELK_StartDecompressData(BitmapDesc *target, DataInputCallback input,
                                             int32_t inputBufferSize, uint8_t *inputBuffer,
                                             int32_t outputBytesPerCall, int32_t *extraLength,
                                             void *extraData, intptr_t userValue);
/* Produces the next rows (outputBytesPerCall / row size, fewer on the last
 * call), packed. -9 when the coded data is damaged (every later call gives
 * the same), -1, -30 and -31 as for VELK_CompressData. */
VELK_API StatusCode VELK_DecompressData(uint8_t *rows);
/* Frees the decompression's working state. */
VELK_API void VELK_EndDecompressData(void);

/* ------------------------------------------------------------------------ */
/* Dithering.                                                               */
/* ------------------------------------------------------------------------ */

/* Dithering method codes (BitmapDesc.DitheringMethod). */
enum {
    DITHER_NONE = 0,
    DITHER_FLOYD_STEINBERG = 1,
    DITHER_STUCKI = 2,
    DITHER_BURKES = 3,
    DITHER_SIERRA = 4,
    DITHER_STEVENSON_ARCE = 5,
    DITHER_JARVIS = 6,
    DITHER_ORDERED = 7
};

/* A 32x32x32 grid over RGB space: the cell of a color is
 * (red >> 3) * 1024 + (green >> 3) * 32 + (blue >> 3). 0 marks a cell not
 * yet resolved; v > 0 names candidate v - 1 of a dithering context (for a
 * table made by VELK_CreateUserMatchTable, palette entry v - 1). */
typedef struct ColorMatchTable {
    uint32_t Cells[32768];
} ColorMatchTable;

/* Opens a dithering context on desc for a target palette of `colors`
 * entries (NULL: the fixed palette of 2, 16 or 256 colors). Up to 2 colors
 * give 1-bit indices, up to 16 4-bit, up to 256 8-bit. */
VELK_API StatusCode VELK_StartDithering(BitmapDesc *desc, const VELK_RGBQUAD *palette,
                                        int colors);
/* Converts one row of desc's width, depth and Order from src into packed
 * indices in dst; src and dst may be the same buffer. */
VELK_API StatusCode VELK_DitherLine(BitmapDesc *desc, const void *src, void *dst);
/* Ends the context opened on desc, if any. Always 1. */
VELK_API StatusCode VELK_StopDithering(BitmapDesc *desc);
/* Converts the whole bitmap in place to 1, 4 or 8 bits with the fixed
 * palette of that depth and the given method. */
VELK_API StatusCode VELK_DitherBitmap(BitmapDesc *desc, int method, int bitsPerPixel);
/* Sets the method given to descriptors initialised from now on
 * (process-wide: set it before starting threads). */
VELK_API StatusCode VELK_DefaultDithering(int method);

/* ------------------------------------------------------------------------ */
/* Palettes.                                                                */
/* ------------------------------------------------------------------------ */

/* A device context: a pixel surface with a depth and palette abilities
 * (see velk_platform.h). */
typedef struct velk_dc *VELK_HDC;
/* A device-dependent bitmap object (see velk_platform.h). */
typedef struct velk_bitmap *VELK_HBITMAP;
/* A window (see velk_platform.h). */
typedef struct velk_window *VELK_HWND;

/* depth 0: the 256 grays; 1, 4, 8: the fixed 2, 16 or 256 colors. Fills
 * only those entries; -13 for other codes. */
VELK_API StatusCode VELK_GetFixedPalette(VELK_RGBQUAD *table, int depth);
/* The fixed palette object of the screen's depth (1, 4 or 8 bits), or NULL. */
VELK_API VELK_HPALETTE VELK_CreateScreenPalette(void);
/* A palette object for painting desc on dc, or NULL when none is needed. */
VELK_API VELK_HPALETTE VELK_CreatePaintPalette(VELK_HDC dc, const BitmapDesc *desc);
/* A new object with the same entries, or NULL. */
VELK_API VELK_HPALETTE VELK_DupPalette(VELK_HPALETTE palette);
/* Copies colors first..first+count-1 of the palette in force. */
VELK_API StatusCode VELK_GetBitmapColors(const BitmapDesc *desc, int first, int count,
                                         VELK_RGBQUAD *colors);
/* Replaces colors first..first+count-1; the bitmap's palette becomes fixed,
 * gray or custom by what it then holds. */
VELK_API StatusCode VELK_PutBitmapColors(BitmapDesc *desc, int first, int count,
                                         const VELK_RGBQUAD *colors);
/* Sets or clears dithered paint; answers its previous state (0 or 1). */
VELK_API int VELK_EnableDitheredPaint(int enable);
/* Non-zero: gray images decoded to 8 bits get the fixed 256-color palette;
 * zero: the 256 grays (the initial choice). */
VELK_API void VELK_SetGrayFixedPalette(int fixed);

/* ------------------------------------------------------------------------ */
/* Painting.                                                                */
/* ------------------------------------------------------------------------ */

/* Display mode bits (VELK_SetDisplayMode, VELK_GetDisplayMode). The word
 * starts at 0x0C and is process-wide: set it before starting threads. */
enum {
    DISPLAYMODE_ORDERED = 0x01,     /* device palettes by ordered dithering, else error diffusion */
    DISPLAYMODE_FAST = 0x02,        /* unscaled paints of bottom-up memory bitmaps in one transfer */
    DISPLAYMODE_INDEXED = 0x04,     /* palette rows sent with palette indices instead of colors */
    DISPLAYMODE_DITHERED = 0x08,    /* convert to a fixed palette where the device needs it */
    DISPLAYMODE_CLUSTERED = 0x20,   /* 1-bit devices dither with the clustered-dot matrix */
    DISPLAYMODE_FIXED_ON_PALETTE = 0x80 /* fixed palette on palette devices */
};

/* Paints the source rectangle of the bitmap (NULL: all of it) cut by the
 * source clip, into the destination rectangle cut by the destination clip
 * (either clip may be NULL), scaling by nearest pixel when the sizes differ.
 * Rectangles are left, top, right, bottom, right and bottom exclusive;
 * bitmap coordinates count from the top of the picture. The raster
 * operation (velk_platform.h, VELK_SRCCOPY) goes to the device unchanged.
 * Rows are converted for the device (true color, or the fixed palette of
 * its depth as the display mode says) and sent bottom first in bands of at
 * most 64 KB. A caller painting with indexed paint or on a palette device
 * selects and realizes VELK_CreatePaintPalette's palette first.
 * -2 for a missing or unallocated bitmap, -13 for a missing device or
 * destination or a device the conversion cannot serve, -1 for memory;
 * 1 also when nothing is left to paint. */
VELK_API StatusCode VELK_PaintDC(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                 const VELK_RECT *srcClip, const VELK_RECT *dst,
                                 const VELK_RECT *dstClip, uint32_t rop);
/* As VELK_PaintDC with rows the caller holds: stored rows firstRow ..
 * firstRow + rowCount - 1 of the bitmap (which gives size, depth, palette
 * and row order), each BytesPerLine bytes, in stored order. Only those rows
 * are painted. -2 for a missing bitmap or buffer. */
VELK_API StatusCode VELK_PaintDCBuffer(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                       const VELK_RECT *srcClip, const VELK_RECT *dst,
                                       const VELK_RECT *dstClip, uint32_t rop, const void *buffer,
                                       int firstRow, int rowCount);
/* Paints the whole bitmap at its device position (DisplayRect less the
 * display offsets; with DISPLAY_RECT its right and bottom too, else the
 * bitmap's size), cut by clip (or NULL), with source copy. The intptr_t
 * values are not used. */
VELK_API StatusCode VELK_PaintDevice(intptr_t unused, VELK_HDC dc, BitmapDesc *desc,
                                     const VELK_RECT *clip, intptr_t unused2, intptr_t unused3);
/* Paints rows of the bitmap held in buffer, bottom first, that cover the
 * device rectangle rect within the bitmap's device position; the rows are
 * taken as bottom-up whatever ViewPerspective says. */
VELK_API StatusCode VELK_PaintBuffer(intptr_t unused, VELK_HDC dc, BitmapDesc *desc,
                                     const void *buffer, const VELK_RECT *rect, intptr_t unused2,
                                     intptr_t unused3);
/* The bits of mask (0x10 excepted) take the bits of values; answers the
 * previous word. */
VELK_API uint32_t VELK_SetDisplayMode(uint32_t mask, uint32_t values);
VELK_API uint32_t VELK_GetDisplayMode(void);
/* Set or clear one bit; each answers the bit's previous state (0 or 1). */
VELK_API int VELK_EnableOrderedDither(int enable);
VELK_API int VELK_EnableFastPaint(int enable);
VELK_API int VELK_EnableIndexedPaint(int enable);

/* Paint effects: the bitmap painted piece by piece as a transition.
 * 0 all at once; 1 rows top to bottom, 2 bottom to top; 3 columns left to
 * right, 4 right to left; 5-8 random dissolves of 2x2, 4x4, 8x8 and 16x16
 * blocks, 9 of whole rows, 10 of whole columns; 11 column pairs and 12 row
 * pairs opening from the middle, 13 and 14 the same in eight interleaved
 * passes; 15 concentric frames from the outside in, 16 from the inside out,
 * 17 and 18 the same in eight passes; 19 a clockwise spiral inward and 20 a
 * counter-clockwise spiral outward, in rings 16 pixels thick. Effects 1-4
 * and 11-18 paint the whole bitmap into the destination. Progress goes to
 * the status callback, whose answer other than 1 ends the effect. When the
 * device needs the fixed palette and error diffusion is chosen, the bitmap
 * is dithered whole first so that the pieces match. -13 for a missing or
 * unallocated bitmap, device or destination, or a code above 20. */
VELK_API StatusCode VELK_PaintDCEffect(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                       const VELK_RECT *srcClip, const VELK_RECT *dst,
                                       const VELK_RECT *dstClip, uint32_t rop, int effect);
/* An effect at the bitmap's device position, cut by clip (or NULL). */
VELK_API StatusCode VELK_PaintEffect(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *clip,
                                     int effect);

/* ------------------------------------------------------------------------ */
/* Device-independent and device-dependent bitmaps, clipboard, capture.     */
/* ------------------------------------------------------------------------ */

/* A packed device-independent bitmap is one movable block: a 40-byte
 * header (velk writes biClrUsed colors, 0 for deep pixels, and resolutions
 * in pixels per meter rounded to nearest), the color table (blue, green,
 * red, 0) and the rows bottom first, each padded to four bytes. 16- and
 * 32-bit bitmaps become 24-bit ones, always blue first. */
VELK_API VELK_HGLOBAL VELK_ConvertToDIB(BitmapDesc *desc);
/* The same, and the bitmap is freed; a bottom-up bitmap in one memory
 * block of the DIB's layout gives its own block, grown by the header and
 * table. NULL (bitmap unchanged) for a missing, unallocated or locked
 * bitmap or no memory. */
VELK_API VELK_HGLOBAL VELK_ChangeToDIB(BitmapDesc *desc);
/* Fills and allocates desc from a header (its color table following it:
 * biClrUsed entries, or 2^depth when 0) and rows bottom first (top first
 * for a negative biHeight). Resolutions are rounded to nearest dots per
 * inch; none stored gives 150. -13 for a bad header, -16 for planes other
 * than 1, compression, or a depth other than 1, 4, 8 or 24. */
VELK_API StatusCode VELK_ConvertFromDIB(BitmapDesc *desc, const VELK_BITMAPINFOHEADER *header,
                                        const void *rows);
/* Makes the packed block desc's storage (rows moved to its start). The
 * header (40 or the older 12 bytes), the table and the rows are checked
 * against the block's size first: -13 when they do not fit. */
VELK_API StatusCode VELK_ChangeFromDIB(BitmapDesc *desc, VELK_HGLOBAL dib);
/* A bitmap object compatible with dc (NULL: the screen) showing the
 * bitmap, painted with dithered paint on and indexed paint off; NULL on
 * failure. */
VELK_API VELK_HBITMAP VELK_ConvertToDDB(VELK_HDC dc, BitmapDesc *desc);
/* Fills desc from a bitmap object (1, 4, 8 or 24 bits by its depth), with
 * palette (or NULL) realized in dc while its colors are read. */
VELK_API StatusCode VELK_ConvertFromDDB(VELK_HDC dc, BitmapDesc *desc, VELK_HBITMAP bitmap,
                                        VELK_HPALETTE palette);
/* The same, and on success the bitmap and palette objects are deleted. */
VELK_API StatusCode VELK_ChangeFromDDB(VELK_HDC dc, BitmapDesc *desc, VELK_HBITMAP bitmap,
                                       VELK_HPALETTE palette);
/* Options of VELK_CopyToClipboardExt. */
enum {
    CLIPBOARD_EMPTY = 1,  /* empty the clipboard first */
    CLIPBOARD_DIB = 2,    /* put a packed DIB (CF_DIB) */
    CLIPBOARD_DDB = 4,    /* put a bitmap object for the window's device (CF_BITMAP) */
    CLIPBOARD_PALETTE = 8 /* put the paint palette (CF_PALETTE) */
};
/* Puts the bitmap on the process's clipboard (velk_platform.h) in the
 * forms the options ask for; window may be NULL (the screen's device).
 * -2 for a missing or unallocated bitmap, -13 when the clipboard is held by
 * another thread (nothing is put), -1 for memory. */
VELK_API StatusCode VELK_CopyToClipboardExt(VELK_HWND window, BitmapDesc *desc, int options);
/* All four options; 1 on success, 0 otherwise. */
VELK_API int VELK_CopyToClipboard(VELK_HWND window, BitmapDesc *desc);
/* Fills desc from the clipboard's DIB, else from its bitmap object (with
 * its palette, or the screen's); 1 on success, 0 otherwise. */
VELK_API int VELK_CopyFromClipboard(VELK_HWND window, BitmapDesc *desc);
/* 1 when a DIB or a bitmap object is on the clipboard, else 0. */
VELK_API int VELK_ClipboardReady(void);
/* Fills desc with a rectangle of the device's surface (NULL: the screen).
 * -13 for a missing descriptor or an empty rectangle. */
VELK_API StatusCode VELK_ScreenCaptureBitmap(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *rect);

/* ------------------------------------------------------------------------ */
/* Printing.                                                                */
/* ------------------------------------------------------------------------ */

/* Puts the bitmap on the printer's page and runs the job. Without a
 * context the default printer (velk_printer_set_default) is opened and the
 * document "VELK GRAPHIC" started; later calls pass the context returned to
 * add to the same page; the end flag ends the page and the document (its
 * PDF file is written, and handed to lp when the printer asks for it).
 * width or height 0 follows the bitmap's aspect ratio; both 0 fit the page
 * (1, 1, horizontal resolution, vertical resolution); x or y of 0 centres
 * the picture on that axis; what reaches past the page is cut there. With a
 * status callback the picture is painted one device row at a time with
 * progress. Answers the context to pass on, a non-null placeholder after a
 * job ended well, or NULL on failure: a job that fails is aborted (no file
 * is left) and its context deleted, whoever made it. A NULL bitmap only
 * runs the page and document steps. */
VELK_API VELK_HDC VELK_PrintBitmapExt(VELK_HDC dc, BitmapDesc *desc, int x, int y, int width,
                                      int height, int end);
/* As VELK_PrintBitmapExt with a context the library keeps between calls
 * (one per thread). NULL for a missing bitmap. */
VELK_API VELK_HDC VELK_PrintBitmap(BitmapDesc *desc, int x, int y, int width, int height, int end);
/* The stored rows of a memory bitmap of 1, 4, 8 or 24 bits sent to the
 * printer in one transfer into the same rectangle VELK_PrintBitmapExt
 * would use (never reading outside the bitmap); other bitmaps go through
 * VELK_PrintBitmapExt. */
VELK_API VELK_HDC VELK_PrintBitmapFast(VELK_HDC dc, BitmapDesc *desc, int x, int y, int width,
                                       int height, int end);

/* ------------------------------------------------------------------------ */
/* Color resolution.                                                        */
/* ------------------------------------------------------------------------ */

/* Palette options of VELK_ColorResBitmap (bits 0-5 of the option word);
 * bits 16-23 hold the dithering method. Deep targets take 0 (ORDER_RGB)
 * or 4 (ORDER_BGR). */
enum {
    COLORRES_OPTIMIZED = 0,
    COLORRES_FIXED = 1,
    COLORRES_KEEP_RESERVED = 8, /* optimized, screen's reserved colors kept */
    COLORRES_CALLER = 16,
    COLORRES_USER_TABLE = 48,   /* caller's palette through the user match table */
    COLORRES_DEEP_BGR = 4,
    /* Added to an optimized option (0, 2, 8, 10) or to the method of
     * VELK_OptimizeBitmap: the best palette the optimizer can make, at some
     * cost in time. The box splitter's colors are taken from the pixels'
     * own 8-bit means and refined by weighted k-means over the image's
     * color cells, and every cell of the match table names its nearest
     * color. Without it palettes are the box splitter's alone. */
    COLORRES_BEST_PALETTE = 0x100
};
#define COLORRES_METHOD(method) ((uint32_t)(method) << 16)

/* Called after each converted row; answer 1 to go on. */
typedef int (*ColorResRowCallback)(BitmapDesc *desc, uint8_t *row, int rowCount,
                                   void *userData);

/* Converts src to bitsPerPixel into dst (src itself, another descriptor, or
 * NULL to only feed the callback). colors 0 means 2^bitsPerPixel. */
VELK_API StatusCode VELK_ColorResBitmap(BitmapDesc *src, BitmapDesc *dst, int bitsPerPixel,
                                        uint32_t options, const VELK_RGBQUAD *palette,
                                        int colors, ColorResRowCallback callback,
                                        void *userData);
/* In place, with the bitmap's own dithering method and colors. */
VELK_API StatusCode VELK_ColorResolution(BitmapDesc *desc, int bitsPerPixel, uint32_t options,
                                         ColorResRowCallback callback, void *userData);
/* Builds dst with an optimized palette of 1..256 colors, dithered with
 * `method`, which may carry COLORRES_BEST_PALETTE. */
VELK_API StatusCode VELK_OptimizeBitmap(BitmapDesc *src, BitmapDesc *dst, int method,
                                        int colors);
/* Sets the table used by option 48; answers the previous one. The table is
 * process-wide: set it before starting threads. */
VELK_API ColorMatchTable *VELK_SetUserMatchTable(ColorMatchTable *table);
/* A table resolving every cell to the nearest of `colors` (1..256) entries,
 * or NULL. */
VELK_API ColorMatchTable *VELK_CreateUserMatchTable(const VELK_RGBQUAD *palette, int colors);
VELK_API StatusCode VELK_FreeUserMatchTable(ColorMatchTable *table);

/* ------------------------------------------------------------------------ */
/* Pixel buffer conversion.                                                 */
/* ------------------------------------------------------------------------ */

/* Depth code 0 of VELK_ConvertBuffer: 8-bit gray levels without a palette. */
enum { CONVERT_GRAY = 0 };

/* Converts `width` pixels in place between depth codes 0, 1, 4, 8, 16, 24,
 * 32 and color orders (ORDER_RGB, ORDER_BGR). The buffer holds the larger
 * of both rows. Palettes hold 2, 16 or 256 entries by depth; NULL means
 * gray levels (index i is (i, i, i)) for the source and the fixed palette
 * of the target depth for the target. */
VELK_API StatusCode VELK_ConvertBuffer(void *buffer, int width, int srcDepth, int dstDepth,
                                       int srcOrder, int dstOrder,
                                       const VELK_RGBQUAD *srcPalette,
                                       const VELK_RGBQUAD *dstPalette);

/* ------------------------------------------------------------------------ */
/* Halftone and grayscale.                                                  */
/* ------------------------------------------------------------------------ */

/* Halftone screens. */
enum {
    HALFTONE_CLUSTERED = 0,
    HALFTONE_ORDERED = 1
};

/* Replaces the bitmap by its 8-bit gray image. */
VELK_API StatusCode VELK_GrayScaleBitmap(BitmapDesc *desc);
/* Replaces the bitmap by a 1-bit halftone. */
VELK_API StatusCode VELK_HalfToneBitmap(BitmapDesc *desc, int type);
/* The same with the screen turned by angle hundredths of a degree. */
VELK_API StatusCode VELK_HalfToneBitmapExt(BitmapDesc *desc, int type, int angle);

/* ------------------------------------------------------------------------ */
/* Resize and resample.                                                     */
/* ------------------------------------------------------------------------ */

/* Nearest-neighbour resizing: output column x takes source column
 * floor(x * W / w), output row y source row floor(y * H / h). */
/* Resizes desc in place to width x height; its palettes are kept. */
VELK_API StatusCode VELK_SizeBitmap(BitmapDesc *desc, int width, int height);
/* Fills dst (allocated, its own size, src's depth) from src. */
VELK_API StatusCode VELK_ResizeBitmap(BitmapDesc *src, BitmapDesc *dst);
/* Smoothing resample in place: averages when shrinking, interpolates
 * linearly when enlarging; palette images are dithered back to their
 * own colors. */
VELK_API StatusCode VELK_ResampleBitmap(BitmapDesc *desc, int width, int height);

/* Streaming row resizer: rows come in one at a time and are resized in
 * place to TargetWidth; each source row stands for 0 or more output rows,
 * so that SourceHeight rows in yield exactly TargetHeight rows out. Source
 * index i (pixel or row) yields Step + Extra[i] copies; the Extra tables
 * describe the first 256 indexes of the pattern. */
typedef struct ResizeState {
    int32_t SourceWidth;
    int32_t SourceHeight;
    int32_t TargetWidth;
    int32_t TargetHeight;
    int32_t StepX;
    int32_t StepY;
    int8_t ExtraX[256];
    int8_t ExtraY[256];
} ResizeState;

/* -13 when a size is 0 or less; -1 for memory. */
VELK_API StatusCode VELK_StartResize(int sourceWidth, int sourceHeight, int targetWidth,
                                     int targetHeight, ResizeState **state);
/* Resizes the row (a buffer holding a row of the larger width) in place and
 * tells the row's new width and how many output rows it stands for (0: drop
 * it). A row index outside the source stands for none. 1, or -13 for a
 * null state or buffer or an unknown depth. */
VELK_API StatusCode VELK_Resize(void *row, int sourceRow, int bitsPerPixel, int *outWidth,
                                int *outCount, ResizeState *state);
VELK_API StatusCode VELK_StopResize(ResizeState *state);

/* ------------------------------------------------------------------------ */
/* Image processing: point operations.                                      */
/* ------------------------------------------------------------------------ */

/* Every processing and transform call below works on an allocated bitmap
 * (else STATUS_BITMAP_NOT_ALLOCATED), reports progress through the status
 * callback (0 first, rising to 100) and builds its result beside the
 * bitmap: the bitmap changes only when the call answers STATUS_OK, so a
 * failure or a callback's stop leaves it as it was. Images of 8 bits or
 * less change their palette, not their pixels, under the point
 * operations. */

/* Channel selectors. */
enum {
    CHAN_MASTER = 0, /* red, green and blue (intensity for histograms) */
    CHAN_RED = 1,
    CHAN_GREEN = 2,
    CHAN_BLUE = 3
};

/* Replaces every selected component value v by table[v] (256 entries).
 * STATUS_BAD_PARAMETER for a null table or a channel above CHAN_BLUE. */
VELK_API StatusCode VELK_RemapBitmapIntensity(BitmapDesc *desc, const uint8_t *table,
                                              uint32_t channel);
/* Adds (change * 255 + 500) / 1000 to every component, limited to 0..255;
 * change -1000..1000. */
VELK_API StatusCode VELK_ChangeBitmapIntensity(BitmapDesc *desc, int change);
/* Moves components away from (change > 0) or towards (change < 0) the
 * middle level 128 by (change * 128 + 500) / 1000; change -1000..1000. */
VELK_API StatusCode VELK_ChangeBitmapContrast(BitmapDesc *desc, int change);
/* v becomes 255 * (v / 255)^(100 / gamma), rounded; gamma in hundredths
 * (100 changes nothing), not 0. */
VELK_API StatusCode VELK_GammaCorrectBitmap(BitmapDesc *desc, uint32_t gamma);
/* Reduces every component to `levels` evenly spaced levels (at least 2). */
VELK_API StatusCode VELK_PosterizeBitmap(BitmapDesc *desc, int levels);
/* v becomes 255 - v. */
VELK_API StatusCode VELK_InvertBitmap(BitmapDesc *desc);
/* v becomes 255 when low <= v <= high, else 0; low and high below 256. */
VELK_API StatusCode VELK_IntensityDetectBitmap(BitmapDesc *desc, int low, int high);
/* Counts the pixels of every level of one channel into histogram[256]
 * (cleared first): CHAN_MASTER counts the intensity
 * (5 * green + 2 * red + blue + 4) / 8, the others their own component. */
VELK_API StatusCode VELK_GetBitmapHistogram(BitmapDesc *desc, uint32_t *histogram,
                                            uint32_t channel);
/* Spreads the intensities so that their cumulative counts rise evenly. An
 * image of one level is left as it is. */
VELK_API StatusCode VELK_HistoEqualizeBitmap(BitmapDesc *desc);
/* Stretches the range of intensities in use to 0..255 around its middle.
 * An image of one level is left as it is. */
VELK_API StatusCode VELK_StretchBitmapIntensity(BitmapDesc *desc);
/* Turns every hue by `angle` degrees (any value; 360 changes nothing).
 * Grays keep their color. */
VELK_API StatusCode VELK_ChangeBitmapHue(BitmapDesc *desc, int angle);
/* Adds (change * 255 + 500) / 1000 to every color's saturation, keeping
 * its hue and value; change -1000..1000. Grays stay gray. */
VELK_API StatusCode VELK_ChangeBitmapSaturation(BitmapDesc *desc, int change);

/* ------------------------------------------------------------------------ */
/* Image processing: neighbourhood filters.                                 */
/* ------------------------------------------------------------------------ */

/* Filters work on 24-bit blue-green-red rows: deep and gray images convert
 * directly; other palette images are widened through their colors and
 * dithered back to them (Floyd-Steinberg), so they keep their depth and
 * palette. Outside the image the nearest edge pixel is used. A window of
 * n pixels spans (n - 1) / 2 pixels before the centre and n / 2 after it,
 * above and to the left first as the picture is seen. */

/* A convolution kernel: Dimension x Dimension weights, row by row from the
 * top left of the picture. Each channel becomes
 * sum(weight * value) / Divisor + Bias (division truncating toward zero),
 * limited to 0..255. */
typedef struct SpatialFilter {
    int32_t Divisor;   /* not 0 */
    int32_t Bias;
    int32_t Dimension; /* above 0 */
    int32_t Weights[]; /* Dimension * Dimension weights */
} SpatialFilter;

/* The 33 built-in 3x3 kernels, passed in place of a SpatialFilter pointer:
 * 0-7 emboss (north, north-east, east, south-east, south, south-west,
 * west, north-west; bias 128), 8-15 compass gradients, 16-19 Laplacians,
 * 20-21 vertical and horizontal second differences, 22-25 Sobel and
 * Prewitt edges, 26-28 shift differences, 29-32 line detectors. */
#define VELK_BUILTIN_FILTER(index) ((const SpatialFilter *)(uintptr_t)(index))
enum {
    FILTER_EMBOSS_NORTH = 0,
    FILTER_GRADIENT_NORTH = 8,
    FILTER_LAPLACE = 16,
    FILTER_SOBEL_HORIZONTAL = 22,
    FILTER_LINE_HORIZONTAL = 29,
    FILTER_BUILTIN_COUNT = 33
};

/* Convolution with a kernel or a built-in index (a pointer value below
 * 65536, so that NULL selects kernel 0). STATUS_BAD_PARAMETER for an index
 * above 32, a Divisor of 0 or a Dimension below 1. */
VELK_API StatusCode VELK_SpatialFilterBitmap(BitmapDesc *desc, const SpatialFilter *filter);
/* amount 1..1000 sharpens (1000: the 3x3 Laplacian sharpen), -1..-1000
 * blurs (-1000: the 3x3 box blur); 0 changes nothing. */
VELK_API StatusCode VELK_SharpenBitmap(BitmapDesc *desc, int amount);
/* Embosses towards direction 0..7 (as kernels 0-7) with depth 0..1000. */
VELK_API StatusCode VELK_EmbossBitmap(BitmapDesc *desc, int direction, int depth);
/* Box average over a size x size window; size above 0. */
VELK_API StatusCode VELK_AverageFilterBitmap(BitmapDesc *desc, int size);
/* Median of every channel over a size x size window; size above 0. */
VELK_API StatusCode VELK_MedianFilterBitmap(BitmapDesc *desc, int size);
/* Cuts the picture into size x size tiles from its top left corner and
 * gives each tile its average color; size above 0. */
VELK_API StatusCode VELK_MosaicBitmap(BitmapDesc *desc, int size);
/* Adds uniform noise in -e..e, e = (range * 255 + 500) / 1000, range
 * 0..1000, to all channels alike (CHAN_MASTER) or to one channel. The
 * generator runs on from call to call; each thread has its own, starting
 * from the same state. */
VELK_API StatusCode VELK_AddBitmapNoise(BitmapDesc *desc, int range, uint32_t channel);

/* ------------------------------------------------------------------------ */
/* CCITT facsimile coding (T.4 Group 3, T.6 Group 4).                       */
/* ------------------------------------------------------------------------ */

/* Makes the decode tables of the CCITT coder ready. Every reader that needs
 * them makes them itself, so calling this is never required; the tables
 * are built once in memory (never read from or written to a file) and
 * shared read-only by every thread. 1 when they are ready; -1 when there is
 * no memory for them. A second call answers 1 at once. */
VELK_API StatusCode VELK_Create1BitTable(void);
/* Kept for callers of the older interface. The tables stay in place for
 * the life of the process, because coders running on other threads may be
 * reading them; this call changes nothing. */
VELK_API void VELK_Free1BitTable(void);

/* ------------------------------------------------------------------------ */
/* The 1-bit compressed format.                                             */
/* ------------------------------------------------------------------------ */

/* The 1-bit compressed format (FMT_CMP_1BIT written, read as FMT_CMP with
 * 1 bit per pixel): every row coded against the one above with adaptive
 * codes. Saves bitmap (converted to 1 bit) with VELK_SaveFile in `format`;
 * with FMT_CMP_1BIT the rows are coded in variant 0 (the save pipeline
 * passes its quality, 0 to 3, as the variant). Appends a page as
 * VELK_SaveFile does when TiffOptions.PageNumber is 2 or more. The save
 * pipeline's result. */
VELK_API StatusCode VELK_CompressBitmap1Bit(BitmapDesc *bitmap, const char *fileName, int format);
/* Decodes a 1-bit file into bitmap: a bitmap that is not allocated is made
 * to the file's size at 1 bit per pixel; an allocated one must be 1 bit,
 * as wide as the file and at least as high (else -27 or -13). A 1-bit TIFF
 * file is loaded whole instead. Row i of the file is stored row i; the
 * palette is the file's two colors. 1; -9 when the file cannot be
 * identified; -27 when it is not 1 bit per pixel; 0 when it is not a file
 * of this format, or when its coded rows are damaged (the rows before the
 * damage stay in the bitmap). */
VELK_API StatusCode VELK_DecompressBitmap1Bit(const char *fileName, BitmapDesc *bitmap);

/* ------------------------------------------------------------------------ */
/* Image processing: compositing and color planes.                          */
/* ------------------------------------------------------------------------ */

/* Flags of VELK_CombineBitmap: one of each group, added together. */
enum {
    COMBINE_SOURCE_AS_IS = 0x0000,
    COMBINE_SOURCE_INVERTED = 0x0001,
    COMBINE_SOURCE_ZERO = 0x0002,
    COMBINE_SOURCE_ONE = 0x0003,
    COMBINE_DEST_AS_IS = 0x0000,
    COMBINE_DEST_INVERTED = 0x0010,
    COMBINE_DEST_ZERO = 0x0020,
    COMBINE_DEST_ONE = 0x0030,
    COMBINE_AND = 0x0000,
    COMBINE_OR = 0x0100,
    COMBINE_XOR = 0x0200,
    COMBINE_ADD = 0x0300,             /* min(d + s, M) */
    COMBINE_SUBTRACT_SOURCE = 0x0400, /* max(d - s, 0) */
    COMBINE_SUBTRACT_DEST = 0x0500,   /* max(s - d, 0) */
    COMBINE_MULTIPLY = 0x0600,        /* d * s / M */
    COMBINE_DIVIDE_SOURCE = 0x0700,   /* M when s = 0, else min(d * M / s, M) */
    COMBINE_DIVIDE_DEST = 0x0800,     /* M when d = 0, else min(s * M / d, M) */
    COMBINE_AVERAGE = 0x0900,         /* (d + s) / 2 */
    COMBINE_MINIMUM = 0x0A00,
    COMBINE_MAXIMUM = 0x0B00,
    COMBINE_RESULT_AS_IS = 0x0000,
    COMBINE_RESULT_INVERTED = 0x1000,
    COMBINE_RESULT_ZERO = 0x2000,
    COMBINE_RESULT_ONE = 0x3000
};

/* Combines the width x height rectangle of src at (srcLeft, srcTop) into
 * dst at (dstLeft, dstTop), both of the same depth; positions are pixels
 * and stored rows. d is the destination value, s the source value and M
 * the largest channel value (15 for 4 bits, 31 for the 5-bit fields of 16
 * bits, 255 otherwise; 8-bit images combine their palette indices). AND,
 * OR, XOR and every operation on 1-bit images work bitwise. The rectangle
 * is clipped to both images. src may be null when the flags need no
 * source. STATUS_BAD_PARAMETER for a null or unallocated dst, invalid
 * flags, a negative width or height, or a needed src that is missing,
 * unallocated or of another depth. */
VELK_API StatusCode VELK_CombineBitmap(BitmapDesc *dst, int dstLeft, int dstTop, int width,
                                       int height, BitmapDesc *src, int srcLeft, int srcTop,
                                       uint32_t flags);
/* Lays a gray copy of `underlay` under dst: each channel c becomes
 * c + g - 128 limited to 0..255, with g the underlay's gray level, tiled
 * (mode 0) or stretched to dst's size (mode 1). No progress is reported. */
VELK_API StatusCode VELK_UnderlayBitmap(BitmapDesc *dst, BitmapDesc *underlay, int mode);

/* Color spaces of VELK_ConvertColorSpace. */
enum {
    COLORSPACE_BGR = 0,  /* 3 bytes: blue, green, red */
    COLORSPACE_YUV = 1,  /* 3 signed 16-bit words: Y, B - Y, R - Y; 16384 is full intensity */
    COLORSPACE_CMYK = 2, /* 4 bytes: cyan, magenta, yellow, black */
    COLORSPACE_HSV = 3,  /* 3 bytes: hue (256 steps to the circle), saturation, value */
    COLORSPACE_HLS = 4,  /* 3 bytes: hue, lightness, saturation */
    COLORSPACE_YIQ = 5,  /* 3 signed 16-bit words: Y, I, Q; scale 16384 */
    COLORSPACE_CMY = 6   /* 3 bytes: cyan, magenta, yellow */
};
/* Converts `count` pixels from one space to another through blue, green,
 * red; source and target may be the same buffer when the spaces have the
 * same size. Colors coming back to blue, green, red are limited to
 * 0..255. STATUS_BAD_PARAMETER for an unknown space, a null buffer or a
 * negative count. */
VELK_API StatusCode VELK_ConvertColorSpace(const void *source, void *target, int count,
                                           int fromSpace, int toSpace);

/* Plane sets of VELK_ColorSeparateBitmap and VELK_ColorMergeBitmap. */
enum {
    PLANES_BGR = 0,  /* blue, green, red */
    PLANES_CMYK = 1, /* cyan, magenta, yellow, black */
    PLANES_HSV = 2,  /* hue, saturation, value */
    PLANES_HLS = 3,  /* hue, lightness, saturation */
    PLANES_CMY = 4   /* cyan, magenta, yellow */
};
/* Splits a bitmap into 3 (4 for PLANES_CMYK) 8-bit gray planes of its size
 * and row order, created in planes[0..]. On failure no plane is left
 * allocated. STATUS_BAD_PARAMETER for an unknown type or a null entry. */
VELK_API StatusCode VELK_ColorSeparateBitmap(BitmapDesc *bitmap, BitmapDesc **planes, int type);
/* Builds dst, a 24-bit blue-green-red BOTTOM_LEFT bitmap of the smallest
 * plane width and height, from planes of any depth read as gray levels.
 * dst is created over whatever it held (free it first); it is only
 * written when the call succeeds. STATUS_BAD_PARAMETER for a null dst or
 * array or an unknown type, STATUS_BITMAP_NOT_ALLOCATED for a missing
 * plane, STATUS_OUT_OF_MEMORY when dst cannot be created. */
VELK_API StatusCode VELK_ColorMergeBitmap(BitmapDesc *dst, BitmapDesc **planes, int type);

/* ------------------------------------------------------------------------ */
/* Rotate, shear, flip and reverse.                                         */
/* ------------------------------------------------------------------------ */

/* Angles are signed; positive turns clockwise as the picture is seen,
 * whatever the row order. */

/* As VELK_RotateBitmapFine with angle * 100 and fill color 0 (black). */
VELK_API StatusCode VELK_RotateBitmap(BitmapDesc *desc, int angle, int resize);
/* Rotates by angle hundredths of a degree. Half and quarter turns move
 * pixels exactly; other angles take the nearest source pixel. resize 0
 * keeps the size (the turned picture is cut to it); otherwise the bitmap
 * grows to hold the whole turned picture. Uncovered pixels take fillColor
 * (0x00BBGGRR, the nearest palette color for palette images). */
VELK_API StatusCode VELK_RotateBitmapFine(BitmapDesc *desc, int angle, int resize,
                                          VELK_COLORREF fillColor);
/* Shears by angle hundredths of a degree (-4500..4500, else
 * STATUS_BAD_PARAMETER): horizontal non-zero slides the rows (the top of
 * the picture moves right for a positive angle), 0 slides the columns.
 * The bitmap widens (or heightens) by size * tan(angle); uncovered pixels
 * take fillColor. A sheared row longer than 32768 bytes answers
 * STATUS_NOT_SUPPORTED. */
VELK_API StatusCode VELK_ShearBitmap(BitmapDesc *desc, int angle, int horizontal,
                                     VELK_COLORREF fillColor);
/* Turns the picture upside down (the rows in reverse order). */
VELK_API StatusCode VELK_FlipBitmap(BitmapDesc *desc);
/* Mirrors every row left to right. */
VELK_API StatusCode VELK_ReverseBitmap(BitmapDesc *desc);

/* Operations of VELK_ProcessBitmap and the parameters they use. */
enum {
    PROCESS_ROTATE = 0,       /* VELK_RotateBitmap(Angle, Resize) */
    PROCESS_FLIP = 1,         /* VELK_FlipBitmap */
    PROCESS_SIZE = 2,         /* VELK_SizeBitmap(Width, Height) */
    PROCESS_REVERSE = 3,      /* VELK_ReverseBitmap */
    PROCESS_INTENSITY = 4,    /* VELK_ChangeBitmapIntensity(Intensity) */
    PROCESS_FIXED_COLORS = 5, /* DitheringMethod = DITHER_BURKES, then
                                 VELK_ColorResolution(BitsPerPixel, fixed palette) */
    PROCESS_OPTIMIZED_COLORS = 6, /* the same with an optimized palette */
    PROCESS_GRAY = 7,         /* VELK_GrayScaleBitmap */
    PROCESS_HALFTONE = 8      /* VELK_HalfToneBitmap(HALFTONE_ORDERED) */
};
typedef struct ProcessParams {
    int32_t Angle; /* whole degrees */
    int32_t Width;
    int32_t Height;
    int32_t Intensity;
    int32_t Resize;
    int32_t BitsPerPixel;
} ProcessParams;
/* Runs one operation from a parameter record and answers its result;
 * STATUS_BAD_PARAMETER for an unknown kind or a null record. */
VELK_API StatusCode VELK_ProcessBitmap(BitmapDesc *desc, int kind, const ProcessParams *params);

/* ------------------------------------------------------------------------ */
/* Scanner acquisition (TWAIN).                                             */
/* ------------------------------------------------------------------------ */

/* Each call loads the source manager "TWAIN32.DLL" from the system
 * directory (velk_set_system_directory, velk_platform.h), opens it, does
 * its work and closes and unloads it again. Failed TWAIN operations answer
 * the status of the condition code the manager or the source reports:
 * STATUS_TWAIN_LOW_MEMORY (2), STATUS_TWAIN_NO_SOURCE (3),
 * STATUS_TWAIN_MAX_CONNECTIONS (4), STATUS_TWAIN_OPERATION_ERROR (5),
 * STATUS_TWAIN_BAD_CAPABILITY (6), STATUS_TWAIN_BAD_PROTOCOL (9),
 * STATUS_TWAIN_BAD_VALUE (10), STATUS_TWAIN_SEQUENCE_ERROR (11),
 * STATUS_TWAIN_BAD_DESTINATION (12), STATUS_TWAIN_FAILED for any other or
 * when none can be had; STATUS_TWAIN_NOT_AVAILABLE when the manager is
 * missing or has no DSM_Entry. A failure to close the manager leaves it
 * loaded and becomes the result. */

/* What acquisitions ask of the source, kept process-wide from one
 * VELK_TwainSetProps to the next. Texts are zero-terminated; a number of -1
 * keeps the source's own value. */
typedef struct TwainProperties {
    char Manufacturer[34];  /* the application's identity */
    char ProductFamily[34];
    char ProductName[34];
    char SourceName[34];    /* product name of the source; empty: the default source */
    int32_t TransferCount;  /* images to take; -1: as many as the source offers */
    int32_t PixelType;      /* 0 black and white, 1 gray, 2 RGB, 3 palette */
    int32_t BitDepth;       /* bits per sample */
    int32_t Resolution;     /* dots per inch, both directions */
    int32_t FrameLeft;      /* the scan area, in 1/1440 inch */
    int32_t FrameTop;
    int32_t FrameWidth;
    int32_t FrameHeight;
} TwainProperties;

/* Flags of VELK_TwainAcquireExt. */
enum {
    TWAIN_SHOW_UI = 1,   /* the source shows its own user interface */
    TWAIN_INDICATORS = 2 /* the source shows progress indicators */
};

/* Called with each source's product name and the name's length counting
 * its terminator; answer 1 to go on. */
typedef int (*TwainSourceCallback)(const char *productName, int nameLength, void *userData);
/* Called with the descriptor holding each image taken; answer 1 to go on. */
typedef int (*TwainImageCallback)(BitmapDesc *desc, void *userData);

/* Shows the source manager's selection with the set source (or the default
 * one) preselected. The choice is not stored. 1 when a source was picked,
 * STATUS_TWAIN_CANCELLED when the user cancelled, STATUS_TWAIN_NO_SOURCE
 * when the set source is not installed. parent may be NULL. */
VELK_API StatusCode VELK_TwainSelect(VELK_HWND parent);
/* Calls the callback with each installed source's product name. 1 when all
 * were listed, the callback's answer when it answered other than 1, 0 when
 * the listing failed midway, a status when it could not start. */
VELK_API int VELK_TwainEnumSources(VELK_HWND parent, TwainSourceCallback callback, void *userData);
/* NULL resets the kept properties (texts empty, numbers -1) and answers 1.
 * Otherwise: STATUS_BAD_PARAMETER for a PixelType outside -1..3 or a
 * BitDepth the type cannot have (1 for black and white, 8 for RGB, 4 or 8
 * for gray and palette; -1 is not checked). The record is kept, the source
 * is opened and each value set; then the record receives what the source
 * holds: values of -1 (and a TransferCount of 0) are read from it first,
 * the resolution, frame, pixel type and transfer count are read back after
 * they are set (-1 when the source does not answer), and an empty
 * SourceName receives the default source's product name (kept too).
 * STATUS_TWAIN_NO_SOURCE when the named source is not installed. */
VELK_API StatusCode VELK_TwainSetProps(VELK_HWND parent, TwainProperties *props);
/* VELK_TwainAcquireExt with both flags, no callback and no user data. */
VELK_API StatusCode VELK_TwainAcquire(VELK_HWND parent, BitmapDesc *desc);
/* Opens the kept source, sets the kept properties that are not -1 (the
 * transfer count always), enables the source and runs the calling thread's
 * messages through it until it has an image ready (or is closed:
 * STATUS_TWAIN_CANCELLED). Each image arrives as a packed device-
 * independent bitmap and fills desc as VELK_ConvertFromDIB does. With a
 * callback, images are taken while the source has more and the transfer
 * count allows, the callback seeing desc with each in turn; before each
 * later image the one before is freed unless the callback freed it or
 * took it away (clearing ALLOCATED). Without one only the first is taken.
 * STATUS_TWAIN_CANCELLED when the user cancels a transfer,
 * STATUS_BITMAP_NOT_ALLOCATED when the source hands over no block,
 * STATUS_BAD_PARAMETER for a block that does not hold the bitmap its header
 * describes, the callback's answer when it stops the transfers. The source
 * and the manager are closed on every path, a transfer under way or
 * pending ended first. */
VELK_API StatusCode VELK_TwainAcquireExt(VELK_HWND parent, BitmapDesc *desc, int flags,
                                         TwainImageCallback callback, void *userData);

/* ------------------------------------------------------------------------ */
/* The bitmap window.                                                       */
/* ------------------------------------------------------------------------ */

/* The window class "VELKBITMAP", registered while the library is loaded
 * (velk_platform.h creates and drives windows). A bitmap window shows one
 * bitmap, which it owns, zoomed, scrolled or fitted to its client area, and
 * loads, saves, prints, pastes, acquires and processes it on request. Its
 * private messages carry the redraw flag of the update that follows a
 * change in wParam (non-zero: repaint now and tell the parent) and their
 * argument in lParam; "low word" and "high word" are its bits 0-15 and
 * 16-31. A record's first field is its size, sizeof the record, and a
 * record of another size is refused with STATUS_BAD_PARAMETER. A window is
 * used by the thread that made it; windows on different threads are
 * independent. */
#define VELK_BITMAP_CLASS "VELKBITMAP"

/* Bits of the window style that the bitmap window reads. Besides them:
 * the caption bits both set make the window text a title, otherwise the
 * text names a file to show; the scroll-bar style bits ask for bars, shown
 * only while the picture is larger than the client area. */
enum {
    BWS_FIT = 0x0001,         /* the bitmap is stretched to the client area */
    BWS_RGB = 0x0002,         /* files load in red-green-blue order (else blue first) */
    BWS_TRACK_THUMB = 0x0004, /* scrolls follow a dragged thumb */
    BWS_AUTOSIZE = 0x0008,    /* after a change the window takes the displayed size */
    BWS_CENTER = 0x0010,      /* the picture is centred in the client area */
    BWS_DITHER = 0x0020,      /* palette images loaded from files are dithered to the fixed palette */
    BWS_BACKGROUND_PALETTE = 0x0040, /* the palette is realized as a background palette */
    BWS_MDI_CHILD = 0x0100    /* a child of a multiple-document frame */
};

/* Notifications: VELK_WM_COMMAND to the parent, wParam the window's
 * identifier, lParam the code << 16 | the low 16 bits of the handle. */
enum {
    BWN_UPDATED = 0,        /* after the window was updated for a change */
    BWN_UPDATING = 1,       /* before it is updated */
    BWN_SCROLLED = 3,
    BWN_FOCUS = 4,
    BWN_UNFOCUS = 5,
    BWN_CLICKED = 6,        /* left button pressed */
    BWN_DOUBLE_CLICKED = 7,
    BWN_PAINTED = 8
};

/* Private messages (VELK_WM_USER + n) and what they answer. Operations on
 * the bitmap answer the operation's status; without a bitmap that is the
 * status of the operation on an unallocated bitmap. */
enum {
    BWM_LOAD = 0x0400,           /* lParam BitmapWindowLoad; loads the file at its own depth; on
                                    failure the shown bitmap stays */
    BWM_SAVE = 0x0401,           /* lParam BitmapWindowSave; VELK_SaveBitmap */
    BWM_FREE = 0x0402,           /* frees the bitmap; 1 */
    BWM_FLIP = 0x0403,
    BWM_ROTATE = 0x0404,         /* low word: angle (signed degrees); high word: resize flag */
    BWM_INTENSITY = 0x0405,      /* low word, signed */
    BWM_REVERSE = 0x0406,
    BWM_GET_INFO = 0x0407,       /* lParam BitmapWindowInfo, filled; 1, or -13 for a wParam above 16 */
    BWM_GET_PALETTE = 0x0408,    /* the palette object in force, or NULL */
    BWM_SET_STYLE = 0x0409,      /* lParam: the new style word; 1 */
    BWM_GET_BITMAP = 0x040A,     /* the window's BitmapDesc, or NULL without a bitmap */
    BWM_SET_BITMAP = 0x040B,     /* lParam BitmapDesc (or NULL: none) becomes the window's, record
                                    and storage; the previous one is not freed; 1 */
    BWM_AVERAGE = 0x040C,        /* low word: size */
    BWM_MEDIAN = 0x040D,         /* low word: size */
    BWM_CONTRAST = 0x040E,       /* low word, signed */
    BWM_HUE = 0x040F,            /* low word, signed */
    BWM_SATURATION = 0x0410,     /* low word, signed */
    BWM_GRAY = 0x0411,
    BWM_HALFTONE = 0x0412,       /* low word, signed: the type */
    BWM_EQUALIZE = 0x0413,
    BWM_INVERT = 0x0414,
    BWM_FILTER = 0x0415,         /* lParam: a SpatialFilter or VELK_BUILTIN_FILTER(index) */
    BWM_MOSAIC = 0x0416,         /* low word: size */
    BWM_POSTERIZE = 0x0417,      /* low word: levels */
    BWM_SET_ZOOM = 0x0418,       /* low word: percent (1 and up, else -13); the previous zoom */
    BWM_SIZE = 0x0419,           /* low word: width; high word: height; VELK_SizeBitmap */
    BWM_COLOR_RES = 0x041A,      /* lParam BitmapWindowColorRes or BitmapWindowColorResExt */
    BWM_SHARPEN = 0x041B,        /* low word, signed */
    BWM_SET_DISPLAY_RECT = 0x041C, /* lParam VELK_RECT: the displayed size, the scroll positions
                                      minus its left and top; 1 */
    BWM_COPY = 0x041D,           /* VELK_CopyToClipboard with the window: 1 or 0 */
    BWM_PASTE = 0x041E,          /* VELK_CopyFromClipboard into the window: 1, or 0 (the shown
                                    bitmap stays) */
    BWM_COPY_BITMAP = 0x041F,    /* lParam BitmapDesc: shows a copy (VELK_CopyBitmap's status; on
                                    failure the shown bitmap stays); NULL frees the bitmap, 0 */
    BWM_TWAIN_SELECT = 0x0420,   /* VELK_TwainSelect with the window */
    BWM_TWAIN_ACQUIRE = 0x0421,  /* VELK_TwainAcquire into the window (the shown bitmap stays on
                                    failure) */
    BWM_REFRESH = 0x0422,        /* low word non-zero: new layout; high word: new palette; 1 */
    BWM_SET_SOURCE_RECT = 0x0423, /* lParam VELK_RECT in bitmap pixels, or NULL: all; 1 */
    BWM_ZOOM_AT = 0x0424,        /* lParam BitmapWindowZoom; the previous zoom */
    BWM_NOISE = 0x0425,          /* low word: range; high word: channel */
    BWM_CLEAR = 0x0426,
    BWM_FILL = 0x0427,           /* lParam: the color */
    BWM_GAMMA = 0x0428,          /* low word */
    BWM_RESAMPLE = 0x0429,       /* low word: width; high word: height (signed) */
    BWM_SHEAR = 0x042A,          /* lParam BitmapWindowShear */
    BWM_INTENSITY_DETECT = 0x042B, /* low word: low; high word: high */
    BWM_PRINT = 0x042F           /* lParam BitmapWindowPrint: VELK_PrintBitmapExt on the bitmap;
                                    answers its device context (NULL for a wrong record) */
};

typedef struct BitmapWindowLoad {
    int32_t Size;
    char FileName[80]; /* read up to its terminator or its end */
} BitmapWindowLoad;

typedef struct BitmapWindowSave {
    int32_t Size;
    char FileName[260];
    int32_t Format; /* FMT_ code */
    int32_t Quality;
    int32_t BitsPerPixel;
} BitmapWindowSave;

typedef struct BitmapWindowPrint {
    int32_t Size;
    VELK_HDC Printer; /* NULL: the default printer */
    int32_t X, Y, Width, Height;
    int32_t End;
} BitmapWindowPrint;

typedef struct BitmapWindowShear {
    int32_t Size;
    int32_t Angle; /* as VELK_ShearBitmap */
    int32_t Horizontal;
    VELK_COLORREF FillColor;
} BitmapWindowShear;

/* VELK_ColorResolution with DitheringMethod set to Method. */
typedef struct BitmapWindowColorRes {
    int32_t Size;
    int32_t BitsPerPixel;
    int32_t Method;
    int32_t PaletteOption;
} BitmapWindowColorRes;

/* VELK_ColorResBitmap in place. */
typedef struct BitmapWindowColorResExt {
    int32_t Size;
    int32_t BitsPerPixel;
    uint32_t Options;
    const VELK_RGBQUAD *Palette;
    int32_t Colors;
} BitmapWindowColorResExt;

typedef struct BitmapWindowInfo {
    int32_t Size;
    int32_t Width; /* filled in */
    int32_t Height;
    int32_t BitsPerPixel;
} BitmapWindowInfo;

typedef struct BitmapWindowZoom {
    int32_t Size;
    int32_t Zoom;   /* percent, 1 and up */
    int32_t Center; /* non-zero: around the centre of the client area, else around X, Y */
    int32_t X, Y;   /* client coordinates */
} BitmapWindowZoom;

#ifdef __cplusplus
}
#endif

#endif /* VELK_H */
