// Bitmaps moved to and from packed device-independent bitmaps (a header,
// a color table and bottom-up rows in one movable block), device-dependent
// bitmap objects, the clipboard and the screen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "color/convert.h"
#include "color/palettes.h"
#include "color/unpack.h"
#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "display/paint.h"
#include "display/paint_palette.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Dots per inch and pixels per meter, each rounded to nearest; a file that
// stores no resolution gets the default 150 dots per inch.
int32_t DotsPerInch(int64_t pixelsPerMeter) {
    if (pixelsPerMeter <= 0) return 150;
    // An inch is 0.0254 m, so the factor is 254 / 10000, and adding 5000 rounds to nearest: 5906
    // gives 1505124 / 10000 = 150. The 64-bit product cannot overflow for a 32-bit input, and the
    // cap keeps the cast in range.
    return int32_t(std::min<int64_t>((pixelsPerMeter * 254 + 5000) / 10000, INT32_MAX));
}
int32_t PixelsPerMeter(int64_t dotsPerInch) {
    if (dotsPerInch <= 0) dotsPerInch = 150;
    // The default of 150 gives 1500127 / 254 = 5906, which DotsPerInch turns back into 150.
    return int32_t(std::min<int64_t>((dotsPerInch * 10000 + 127) / 254, INT32_MAX));
}

// A packed bitmap, its header checked whole against the block that holds it.
struct PackedDib {
    int width = 0, height = 0, depth = 0;
    bool top_down = false;
    int colors = 0;          // entries of the color table
    int entry_bytes = 4;     // 3 after a 12-byte header
    // Both pointers lead into the parsed block and own nothing, so they are good only while that
    // block stays in place.
    const uint8_t *table = nullptr;
    const uint8_t *rows = nullptr;
    int64_t row_bytes = 0;
    int32_t x_ppm = 0, y_ppm = 0;
};

// The top byte is widened to unsigned before the shift, since 128 or more shifted by 24 does not
// fit an int. Reading by bytes also works at any alignment.
inline uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Header size 40 (or the older 12), one plane, no compression, 1, 4, 8 or
// 24 bits, a width and height that are not zero (a negative height means
// rows top first), at most 256 colors (and no more than the depth has), and
// a table and rows that lie inside the block.
StatusCode ParsePackedDib(const uint8_t *block, size_t size, PackedDib *dib) {
    if (!block || size < 12) return STATUS_BAD_PARAMETER;
    const uint32_t header = Le32(block);
    int64_t width, height;
    int planes, compression = 0;
    uint32_t used = 0;
    // A block that claims 40 bytes but is shorter matches neither branch and is refused before any
    // field past its end is read.
    if (header == 40 && size >= 40) {
        width = int32_t(Le32(block + 4));
        height = int32_t(Le32(block + 8));
        planes = Le16(block + 12);
        dib->depth = Le16(block + 14);
        compression = int(Le32(block + 16));
        dib->x_ppm = int32_t(Le32(block + 24));
        dib->y_ppm = int32_t(Le32(block + 28));
        used = Le32(block + 32);
        dib->entry_bytes = 4;
    } else if (header == 12) {
        // This header holds 16-bit sizes, the width unsigned and the height signed, and has no
        // resolution or color count; those stay 0 and lead to the defaults.
        width = Le16(block + 4);
        height = int16_t(Le16(block + 6));
        planes = Le16(block + 8);
        dib->depth = Le16(block + 10);
        dib->entry_bytes = 3;
    } else {
        return STATUS_BAD_PARAMETER;
    }
    // INT32_MIN is refused because its negation, 2147483648, does not fit the int that holds the
    // height.
    if (width <= 0 || height == 0 || height == INT32_MIN) return STATUS_BAD_PARAMETER;
    if (planes != 1 || compression != 0) return STATUS_NOT_SUPPORTED;
    if (dib->depth != 1 && dib->depth != 4 && dib->depth != 8 && dib->depth != 24)
        return STATUS_NOT_SUPPORTED;
    dib->width = int(width);
    dib->top_down = height < 0;
    dib->height = int(height < 0 ? -height : height);
    const StatusCode limits = CheckImageLimits(dib->width, dib->height, dib->depth);
    if (limits != STATUS_OK) return limits;
    if (dib->depth <= 8) {
        const uint32_t most = 1u << dib->depth;
        if (used > 256) return STATUS_BAD_PARAMETER;
        // A count of 0 means the full table, and a larger one is cut to it: at 4 bits, 10 gives
        // 10, while 0 and 200 both give 16.
        dib->colors = int(used && used < most ? used : most);
    } else {
        dib->colors = 0;
    }
    dib->row_bytes = RowBytes(dib->width, dib->depth);
    const int64_t image = CheckedMul32(dib->row_bytes, dib->height);
    // The rows follow the table directly: 256 colors put them at 40 + 1024 = 1064, or at 12 + 768
    // = 780 after the short header.
    const int64_t rows_at = int64_t(header) + int64_t(dib->colors) * dib->entry_bytes;
    // A negative product is treated as a size that does not fit. The sum is done in 64 bits, so it
    // cannot wrap past the size test.
    if (image < 0 || rows_at + image > int64_t(size)) return STATUS_BAD_PARAMETER;
    dib->table = block + header;
    dib->rows = block + rows_at;
    return STATUS_OK;
}

// Copies the table into a descriptor's colors and gives it its palette
// object; gray when every color is.
StatusCode TakeColors(BitmapDesc *desc, const uint8_t *table, int colors, int entryBytes) {
    if (desc->BitsPerPixel > 8) return STATUS_OK;
    VELK_RGBQUAD quads[256] = {};
    bool gray = true;
    for (int i = 0; i < colors; ++i) {
        const uint8_t *e = table + i * entryBytes;
        // Table entries are blue, green, red; a fourth byte, when there is one, is replaced by 0.
        quads[i] = {e[0], e[1], e[2], 0};
        gray = gray && e[0] == e[1] && e[1] == e[2];
    }
    desc->PaletteHandle = CreatePaletteFromQuads(quads, std::max(colors, 1));
    if (!desc->PaletteHandle) return STATUS_OUT_OF_MEMORY;
    desc->ColorCount = colors;
    if (gray) desc->Flags |= GRAY_PALETTE;
    SetIdentityIndexTable(desc);
    return STATUS_OK;
}

// The block a DIB of the descriptor's size needs, header and table made.
VELK_HGLOBAL NewDib(const BitmapDesc *desc, int depth, int colors, const VELK_RGBQUAD *table,
                    uint8_t **rows) {
    const int64_t row_bytes = RowBytes(desc->Width, depth);
    const int64_t image = CheckedMul32(row_bytes, desc->Height);
    if (row_bytes < 0 || image < 0) return nullptr;
    VELK_HGLOBAL block = velk_global_alloc(0, size_t(40 + 4 * colors + image));
    if (!block) return nullptr;
    // The lock is still held on return, because rows points into the block; ConvertToDib unlocks
    // it when the rows are written.
    auto *p = static_cast<uint8_t *>(velk_global_lock(block));
    // Zeroing the header sets its compression field to 0, the one value ParsePackedDib accepts.
    VELK_BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = desc->Width;
    h.biHeight = desc->Height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(depth);
    h.biSizeImage = uint32_t(image);
    h.biXPelsPerMeter = PixelsPerMeter(desc->XResolution);
    h.biYPelsPerMeter = PixelsPerMeter(desc->YResolution);
    h.biClrUsed = uint32_t(colors);
    std::memcpy(p, &h, 40);
    if (colors) std::memcpy(p + 40, table, size_t(4) * colors);
    *rows = p + 40 + 4 * colors;
    return block;
}

bool IsBottomUp(const BitmapDesc *desc) {
    return desc->ViewPerspective == BOTTOM_LEFT || desc->ViewPerspective == 3;
}

// Writes the descriptor's rows into a DIB, bottom row first, as 24-bit
// blue-first pixels for deep bitmaps.
StatusCode CopyRowsInto(BitmapDesc *desc, int depth, uint8_t *rows) {
    const int64_t out_bytes = RowBytes(desc->Width, depth);
    // The buffer holds the stored row and then its 24-bit form, which can be longer: 100 pixels
    // take 200 bytes at 16 bits and 300 at 24.
    std::vector<uint8_t> row(size_t(std::max<int64_t>(desc->BytesPerLine, desc->Width * 4LL) + 16));
    ScopedAccess access(desc);
    for (int64_t k = 0; k < desc->Height; ++k) {
        // k counts from the bottom of the image. With 10 rows stored top first, k = 0 reads row 9;
        // a bottom-up bitmap is read in its own order.
        const int stored = int(IsBottomUp(desc) ? k : desc->Height - 1 - k);
        if (VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine) < 0) return STATUS_READ_FAILED;
        uint8_t *out = rows + k * out_bytes;
        std::memset(out, 0, size_t(out_bytes));
        if (depth == desc->BitsPerPixel && !(depth == 24 && desc->Order == ORDER_RGB)) {
            std::memcpy(out, row.data(), size_t(PixelBytes(desc->Width, depth)));
        } else {
            // Rows at 16 or 32 bits and red-first rows at 24 bits come here; the others have been
            // copied as they are.
            const StatusCode status = ConvertBuffer(row.data(), desc->Width, desc->BitsPerPixel, 24,
                                                    desc->Order, ORDER_BGR, nullptr, nullptr);
            if (status != STATUS_OK) return status;
            std::memcpy(out, row.data(), size_t(desc->Width) * 3);
        }
    }
    return STATUS_OK;
}

VELK_HGLOBAL ConvertToDib(BitmapDesc *desc) {
    if (!desc || !(desc->Flags & ALLOCATED) || !IsValidDepth(desc->BitsPerPixel)) return nullptr;
    const int depth = desc->BitsPerPixel > 8 ? 24 : desc->BitsPerPixel;
    VELK_RGBQUAD table[256] = {};
    int colors = 0;
    if (depth <= 8) {
        // The clamp keeps the header's count and the table copy within range: a ColorCount of 0
        // gives 1, and 300 at 8 bits gives 256.
        colors = std::clamp(desc->ColorCount, 1, 1 << depth);
        CurrentColors(desc, table);
    }
    uint8_t *rows = nullptr;
    VELK_HGLOBAL block = NewDib(desc, depth, colors, table, &rows);
    if (!block) return nullptr;
    if (CopyRowsInto(desc, depth, rows) != STATUS_OK) {
        velk_global_free(block);
        return nullptr;
    }
    velk_global_unlock(block);
    return block;
}

VELK_HGLOBAL ChangeToDib(BitmapDesc *desc) {
    // A locked bitmap is refused, since both ways below move or free its pixels while someone may
    // hold a pointer to them.
    if (!desc || !(desc->Flags & ALLOCATED) || (desc->Flags & LOCKED)) return nullptr;
    const int depth = desc->BitsPerPixel > 8 ? 24 : desc->BitsPerPixel;
    const bool same_layout = depth == desc->BitsPerPixel && !(depth == 24 && desc->Order == ORDER_RGB);
    if (!same_layout || !(desc->Flags & GLOBAL) || !IsBottomUp(desc)) {
        VELK_HGLOBAL block = ConvertToDib(desc);
        // The bitmap is given up only when the new block exists; after a failure the caller still
        // has it.
        if (block) VELK_FreeBitmap(desc);
        return block;
    }
    // The bitmap's own block grows by the header and table and its rows
    // move up to make room: the rows are already a bottom-up DIB's.
    VELK_RGBQUAD table[256] = {};
    int colors = 0;
    if (depth <= 8) {
        colors = std::clamp(desc->ColorCount, 1, 1 << depth);
        CurrentColors(desc, table);
    }
    const size_t head = 40 + 4 * size_t(colors), image = size_t(desc->Size);
    auto block = static_cast<VELK_HGLOBAL>(desc->Storage);
    // Nothing in the descriptor has changed yet, so a failure here leaves the bitmap as it was.
    auto *p = static_cast<uint8_t *>(velk_global_realloc(block, head + image));
    if (!p) return nullptr;
    p = static_cast<uint8_t *>(velk_global_lock(block));
    // The ranges can overlap, which memmove allows. The header and table may be written only after
    // this, or they would overwrite the first rows.
    std::memmove(p + head, p, image);
    VELK_BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = desc->Width;
    h.biHeight = desc->Height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(depth);
    h.biSizeImage = uint32_t(image);
    h.biXPelsPerMeter = PixelsPerMeter(desc->XResolution);
    h.biYPelsPerMeter = PixelsPerMeter(desc->YResolution);
    h.biClrUsed = uint32_t(colors);
    std::memcpy(p, &h, 40);
    if (colors) std::memcpy(p + 40, table, size_t(4) * colors);
    velk_global_unlock(block);
    // The caller now owns the block. The descriptor must let go of it before VELK_FreeBitmap,
    // which would otherwise find it as its storage.
    desc->Storage = nullptr;
    desc->Flags &= ~uint32_t(ALLOCATED | GLOBAL);
    VELK_FreeBitmap(desc);
    return block;
}

StatusCode FromPackedRows(BitmapDesc *desc, const PackedDib &dib) {
    // Only the size, depth and resolution are set here, and no pixel is copied: ConvertFromDib
    // allocates storage afterwards, while ChangeFromDib supplies its block.
    StatusCode status = VELK_InitBitmap(desc, dib.width, dib.height, dib.depth);
    if (status != STATUS_OK) return status;
    desc->XResolution = DotsPerInch(dib.x_ppm);
    desc->YResolution = DotsPerInch(dib.y_ppm);
    return STATUS_OK;
}

StatusCode ConvertFromDib(BitmapDesc *desc, const VELK_BITMAPINFOHEADER *header, const void *rows) {
    if (!desc || !header || !rows) return STATUS_BAD_PARAMETER;
    // The header and its table are read through the one parser: a block
    // that just holds them, the rows being elsewhere.
    const int depth = header->biBitCount;
    // The count follows the same rule as in ParsePackedDib: at 8 bits a count of 16 needs 64 bytes
    // and a count of 0 needs 1024.
    const uint32_t table_bytes = depth <= 8 ? 4u * (header->biClrUsed && header->biClrUsed < (1u << depth)
                                                         ? header->biClrUsed : 1u << depth) : 0;
    if (header->biSize != 40 || header->biClrUsed > 256) return STATUS_BAD_PARAMETER;
    std::vector<uint8_t> head(40 + table_bytes);
    // The color table must follow the header directly in the caller's memory, as both are copied
    // in one piece.
    std::memcpy(head.data(), header, head.size());
    // The parser checks the rows too; they are not in this block, so it is
    // given a size that holds them and only the header's fields are used.
    PackedDib dib;
    const int64_t height = header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight;
    // Depths above 8 other than 24 are sized as 8 bits just to give RowBytes a usable depth; the
    // parser refuses them afterwards.
    const int64_t image = RowBytes(header->biWidth, depth == 24 || depth <= 8 ? depth : 8) * height;
    StatusCode status = ParsePackedDib(head.data(), head.size() + size_t(std::max<int64_t>(image, 0)), &dib);
    if (status != STATUS_OK) return status;
    status = FromPackedRows(desc, dib);
    if (status == STATUS_OK) status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
    if (status == STATUS_OK) status = TakeColors(desc, dib.table, dib.colors, dib.entry_bytes);
    if (status != STATUS_OK) {
        VELK_FreeBitmap(desc);
        return status;
    }
    if (dib.depth > 8) desc->Order = ORDER_BGR;
    // The rows are stored in the order given and none are flipped; the perspective records which
    // end comes first.
    desc->ViewPerspective = dib.top_down ? TOP_LEFT : BOTTOM_LEFT;
    {
        // The inner block ends the access before a failure can free the bitmap.
        ScopedAccess access(desc);
        const auto *src = static_cast<const uint8_t *>(rows);
        for (int r = 0; r < dib.height && status == STATUS_OK; ++r)
            if (VELK_PutBitmapRow(desc, src + r * dib.row_bytes, r, int(dib.row_bytes)) < 0)
                status = STATUS_WRITE_FAILED;
    }
    if (status != STATUS_OK) {
        VELK_FreeBitmap(desc);
        return status;
    }
    // The resolution is written from the rounded dots per inch, so a source without one gets 5906
    // here instead of 0.
    VELK_BITMAPINFOHEADER &h = desc->BitmapInfo;
    h.biXPelsPerMeter = PixelsPerMeter(desc->XResolution);
    h.biYPelsPerMeter = PixelsPerMeter(desc->YResolution);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return STATUS_OK;
}

// On success the descriptor owns the block; on any failure it stays with the caller, which is why
// ConvertFromDdb and CopyFromClipboard free it then.
StatusCode ChangeFromDib(BitmapDesc *desc, VELK_HGLOBAL block) {
    if (!desc || !block) return STATUS_BAD_PARAMETER;
    auto *p = static_cast<uint8_t *>(velk_global_lock(block));
    if (!p) return STATUS_BAD_PARAMETER;
    PackedDib dib;
    StatusCode status = ParsePackedDib(p, velk_global_size(block), &dib);
    if (status != STATUS_OK) {
        velk_global_unlock(block);
        return status;
    }
    VELK_RGBQUAD table[256] = {};
    for (int i = 0; i < dib.colors; ++i) {
        const uint8_t *e = dib.table + i * dib.entry_bytes;
        // Entries of 3 or 4 bytes both become 4-byte quads here, so TakeColors can be given a
        // fixed entry size of 4.
        table[i] = {e[0], e[1], e[2], 0};
    }
    const PackedDib parsed = dib;
    status = FromPackedRows(desc, dib);
    if (status == STATUS_OK) status = TakeColors(desc, reinterpret_cast<uint8_t *>(table), parsed.colors, 4);
    if (status != STATUS_OK) {
        velk_global_unlock(block);
        VELK_FreeBitmap(desc);
        return status;
    }
    // The rows move to the start of the block, which shrinks to them and
    // becomes the descriptor's storage (with the slack storage keeps).
    const size_t image = size_t(desc->Size);
    // The colors must be taken before this move, which overwrites the header and table.
    std::memmove(p, parsed.rows, image);
    velk_global_unlock(block);
    // The new size can exceed the old one: a 12-byte header at 24 bits may come with only image +
    // 12 bytes. A failed resize is therefore accepted as long as the block still holds the rows.
    if (!velk_global_realloc(block, image + 16) && velk_global_size(block) < image) {
        VELK_FreeBitmap(desc);
        return STATUS_OUT_OF_MEMORY;
    }
    desc->Storage = block;
    desc->Data = nullptr;
    desc->Flags = (desc->Flags & ~uint32_t(LOCKED)) | GLOBAL | ALLOCATED;
    desc->ViewPerspective = parsed.top_down ? TOP_LEFT : BOTTOM_LEFT;
    if (desc->BitsPerPixel > 8) desc->Order = ORDER_BGR;
    return STATUS_OK;
}

// ---- Device-dependent bitmaps ---------------------------------------------

// The palette a paint under `mode` wants selected in the device.
VELK_HPALETTE PaintPaletteFor(VELK_HDC dc, const BitmapDesc *desc, uint32_t mode) {
    // The caller owns the palette returned and must delete it. A deep bitmap that is not painted
    // with the fixed palette gets null.
    int device_bits = 0;
    if (ChoosePaintPaletteFor(dc, desc, mode, &device_bits) == kPaintFixed)
        return CreateFixedPaletteObject(device_bits);
    if (desc->BitsPerPixel > 8) return nullptr;
    return VELK_DupPalette(PaletteInForce(desc));
}

VELK_HBITMAP ConvertToDdb(VELK_HDC dc, BitmapDesc *desc) {
    if (!desc || !(desc->Flags & ALLOCATED)) return nullptr;
    VELK_HDC base = dc ? dc : velk_dc_screen();
    VELK_HDC memory = velk_dc_create_compatible(base);
    if (!memory) return nullptr;
    // The bitmap is made to match base, because a new memory context holds a monochrome bitmap and
    // one made to match it would have 1 bit per pixel.
    VELK_HBITMAP bitmap = velk_bitmap_create_compatible(base, desc->Width, desc->Height);
    if (!bitmap) {
        velk_dc_delete(memory);
        return nullptr;
    }
    VELK_HBITMAP stock = velk_dc_select_bitmap(memory, bitmap);
    // Dithered paint on, indexed paint off, for this paint only.
    const uint32_t mode = (CurrentDisplayMode() | DISPLAY_DITHERED_PAINT) & ~uint32_t(DISPLAY_INDEXED_PAINT);
    VELK_HPALETTE palette = PaintPaletteFor(memory, desc, mode);
    velk_dc_select_palette(memory, palette, 0);
    velk_dc_realize_palette(memory);
    const VELK_RECT all = {0, 0, desc->Width, desc->Height};
    const StatusCode status = Paint(memory, desc, nullptr, nullptr, &all, nullptr, VELK_SRCCOPY, mode);
    // The palette and the bitmap are taken out of the memory context before it is deleted, so the
    // palette can be deleted and the bitmap handed to the caller.
    velk_dc_select_palette(memory, nullptr, 0);
    velk_palette_delete(palette);
    velk_dc_select_bitmap(memory, stock);
    velk_dc_delete(memory);
    if (status != STATUS_OK) {
        velk_bitmap_delete(bitmap);
        return nullptr;
    }
    return bitmap;
}

StatusCode ConvertFromDdb(VELK_HDC dc, BitmapDesc *desc, VELK_HBITMAP bitmap, VELK_HPALETTE palette) {
    int width = 0, height = 0, bits = 0, planes = 0;
    if (!desc || !velk_bitmap_get_format(bitmap, &width, &height, &bits, &planes)) return STATUS_BAD_PARAMETER;
    const int total = bits * planes;
    // Planes and bits count together: 4 planes of 1 bit give depth 4, and 16 or 32 bits give 24,
    // since the parser takes no other deep format.
    const int depth = total < 2 ? 1 : total <= 4 ? 4 : total <= 8 ? 8 : 24;
    const int colors = depth <= 8 ? 1 << depth : 0;
    const int64_t row_bytes = RowBytes(width, depth);
    const int64_t image = CheckedMul32(row_bytes, height);
    if (image < 0) return STATUS_BAD_PARAMETER;
    // Zeroed memory leaves the header fields not set below, compression among them, at 0.
    VELK_HGLOBAL block = velk_global_alloc(VELK_GMEM_ZEROINIT, size_t(40 + 4 * colors + image));
    if (!block) return STATUS_OUT_OF_MEMORY;
    auto *p = static_cast<uint8_t *>(velk_global_lock(block));
    auto *h = reinterpret_cast<VELK_BITMAPINFOHEADER *>(p);
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = uint16_t(depth);
    VELK_HDC device = dc ? dc : velk_dc_screen();
    VELK_HPALETTE previous = palette ? velk_dc_select_palette(device, palette, 0) : nullptr;
    if (palette) velk_dc_realize_palette(device);
    // The positive height in the header asks for bottom-up rows, and anything but the full number
    // of rows counts as failure.
    const int got = velk_dc_get_dib_bits(device, bitmap, 0, height, p + 40 + 4 * colors, h, VELK_DIB_RGB_COLORS);
    if (palette) velk_dc_select_palette(device, previous, 0);
    h->biClrUsed = uint32_t(colors);
    velk_global_unlock(block);
    if (got != height) {
        velk_global_free(block);
        return STATUS_BAD_PARAMETER;
    }
    const StatusCode status = ChangeFromDib(desc, block);
    if (status != STATUS_OK) velk_global_free(block);
    return status;
}

StatusCode ScreenCapture(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *rect) {
    if (!desc || !rect || rect->right <= rect->left || rect->bottom <= rect->top) return STATUS_BAD_PARAMETER;
    VELK_HDC base = dc ? dc : velk_dc_screen();
    VELK_HDC memory = velk_dc_create_compatible(base);
    if (!memory) return STATUS_BAD_PARAMETER;
    // The right and bottom edges are not part of the area: 10 to 30 gives a width of 20.
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    VELK_HBITMAP bitmap = velk_bitmap_create_compatible(base, w, h);
    if (!bitmap) {
        velk_dc_delete(memory);
        return STATUS_OUT_OF_MEMORY;
    }
    VELK_HBITMAP stock = velk_dc_select_bitmap(memory, bitmap);
    const int copied = velk_dc_bitblt(memory, 0, 0, w, h, base, rect->left, rect->top, VELK_SRCCOPY);
    // The bitmap must leave the memory context before ConvertFromDdb, because its bits are to be
    // read only while no context has it selected.
    velk_dc_select_bitmap(memory, stock);
    velk_dc_delete(memory);
    VELK_HPALETTE palette = nullptr;
    // On a palette device the pixels are indices, so the colors in force around the time of the
    // copy are needed to read them back.
    if (velk_dc_get_caps(base, VELK_DC_RASTERCAPS) & VELK_RC_PALETTE) {
        VELK_PALETTEENTRY entries[256];
        const int read = velk_dc_get_system_palette_entries(base, 0, 256, entries);
        palette = velk_palette_create(entries, read);
    }
    StatusCode status = copied ? ConvertFromDdb(base, desc, bitmap, palette) : STATUS_BAD_PARAMETER;
    velk_bitmap_delete(bitmap);
    velk_palette_delete(palette);
    return status;
}

// ---- Clipboard ----------------------------------------------------------------

enum : int { kEmptyFirst = 1, kPutDib = 2, kPutBitmap = 4, kPutPalette = 8 };

StatusCode CopyToClipboard(VELK_HWND window, BitmapDesc *desc, int options) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    VELK_HDC dc = velk_window_dc(window);
    VELK_HPALETTE palette = nullptr;
    VELK_HGLOBAL dib = nullptr;
    VELK_HBITMAP bitmap = nullptr;
    auto free_all = [&] {
        velk_palette_delete(palette);
        velk_global_free(dib);
        velk_bitmap_delete(bitmap);
    };
    // All items are made before the clipboard is opened, so a conversion that fails leaves its
    // contents alone.
    if (options & kPutPalette) {
        if (!dc) return STATUS_BAD_PARAMETER;
        palette = VELK_CreatePaintPalette(dc, desc);
    }
    if (options & kPutDib) {
        dib = ConvertToDib(desc);
        if (!dib) {
            free_all();
            return STATUS_OUT_OF_MEMORY;
        }
    }
    if (options & kPutBitmap) {
        if (!dc) {
            free_all();
            return STATUS_BAD_PARAMETER;
        }
        bitmap = ConvertToDdb(dc, desc);
        if (!bitmap) {
            free_all();
            return STATUS_OUT_OF_MEMORY;
        }
    }
    if (!velk_clipboard_open(window)) {
        free_all();
        return STATUS_BAD_PARAMETER;
    }
    if (options & kEmptyFirst) velk_clipboard_empty();
    // Each item the clipboard takes is its own from then on.
    bool ok = true;
    auto put = [&](int format, auto *&handle) {
        // After the first refusal no further item is offered, though those already taken stay on
        // the clipboard.
        if (!handle || !ok) return;
        ok = velk_clipboard_set_data(format, handle) != nullptr;
        // Clearing the handle keeps free_all from releasing what the clipboard now owns.
        if (ok) handle = nullptr;
    };
    put(CF_PALETTE, palette);
    put(CF_DIB, dib);
    put(CF_BITMAP, bitmap);
    velk_clipboard_close();
    free_all();
    return ok ? STATUS_OK : STATUS_BAD_PARAMETER;
}

StatusCode CopyFromClipboard(VELK_HWND window, BitmapDesc *desc) {
    if (!desc || !velk_clipboard_open(window)) return STATUS_BAD_PARAMETER;
    StatusCode status = STATUS_BAD_PARAMETER;
    // The packed bitmap is preferred. When it is there but does not parse, CF_BITMAP is not tried
    // and the parser's status is returned.
    if (auto *dib = static_cast<VELK_HGLOBAL>(velk_clipboard_get_data(CF_DIB))) {
        const auto *p = static_cast<const uint8_t *>(velk_global_lock(dib));
        PackedDib parsed;
        status = ParsePackedDib(p, velk_global_size(dib), &parsed);
        if (status == STATUS_OK) {
            // A copy of the block, so that the clipboard keeps its own.
            VELK_HGLOBAL copy = velk_global_alloc(0, velk_global_size(dib));
            if (copy) {
                std::memcpy(velk_global_lock(copy), p, velk_global_size(dib));
                velk_global_unlock(copy);
                status = ChangeFromDib(desc, copy);
                if (status != STATUS_OK) velk_global_free(copy);
            } else {
                status = STATUS_OUT_OF_MEMORY;
            }
        }
        velk_global_unlock(dib);
    } else if (auto *bitmap = static_cast<VELK_HBITMAP>(velk_clipboard_get_data(CF_BITMAP))) {
        auto *palette = static_cast<VELK_HPALETTE>(velk_clipboard_get_data(CF_PALETTE));
        // A palette from the clipboard stays the clipboard's, so only the copy of the system
        // palette is deleted below.
        VELK_HPALETTE system = palette ? nullptr : CopySystemPalette();
        status = ConvertFromDdb(velk_window_dc(window), desc, bitmap, palette ? palette : system);
        velk_palette_delete(system);
    }
    velk_clipboard_close();
    return status;
}

}  // namespace
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API VELK_HGLOBAL VELK_ConvertToDIB(BitmapDesc *desc) {
    return Guarded([&] { return ConvertToDib(desc); }, VELK_HGLOBAL(nullptr));
}

VELK_API VELK_HGLOBAL VELK_ChangeToDIB(BitmapDesc *desc) {
    return Guarded([&] { return ChangeToDib(desc); }, VELK_HGLOBAL(nullptr));
}

VELK_API StatusCode VELK_ConvertFromDIB(BitmapDesc *desc, const VELK_BITMAPINFOHEADER *header,
                                        const void *rows) {
    return Guarded([&] { return ConvertFromDib(desc, header, rows); });
}

VELK_API StatusCode VELK_ChangeFromDIB(BitmapDesc *desc, VELK_HGLOBAL dib) {
    return Guarded([&] { return ChangeFromDib(desc, dib); });
}

VELK_API VELK_HBITMAP VELK_ConvertToDDB(VELK_HDC dc, BitmapDesc *desc) {
    return Guarded([&] { return ConvertToDdb(dc, desc); }, VELK_HBITMAP(nullptr));
}

VELK_API StatusCode VELK_ConvertFromDDB(VELK_HDC dc, BitmapDesc *desc, VELK_HBITMAP bitmap,
                                        VELK_HPALETTE palette) {
    return Guarded([&] { return ConvertFromDdb(dc, desc, bitmap, palette); });
}

// Unlike VELK_ConvertFromDDB this takes over the bitmap and palette, but only on success; after a
// failure the caller still owns both.
VELK_API StatusCode VELK_ChangeFromDDB(VELK_HDC dc, BitmapDesc *desc, VELK_HBITMAP bitmap,
                                       VELK_HPALETTE palette) {
    return Guarded([&]() -> StatusCode {
        const StatusCode status = ConvertFromDdb(dc, desc, bitmap, palette);
        if (status == STATUS_OK) {
            velk_bitmap_delete(bitmap);
            velk_palette_delete(palette);
        }
        return status;
    });
}

VELK_API StatusCode VELK_CopyToClipboardExt(VELK_HWND window, BitmapDesc *desc, int options) {
    return Guarded([&] { return CopyToClipboard(window, desc, options); });
}

VELK_API int VELK_CopyToClipboard(VELK_HWND window, BitmapDesc *desc) {
    // 15 sets all four options: empty the clipboard first, then put the palette, the DIB and the
    // bitmap.
    return Guarded([&] { return CopyToClipboard(window, desc, 15) == STATUS_OK ? 1 : 0; }, 0);
}

VELK_API int VELK_CopyFromClipboard(VELK_HWND window, BitmapDesc *desc) {
    return Guarded([&] { return CopyFromClipboard(window, desc) == STATUS_OK ? 1 : 0; }, 0);
}

VELK_API int VELK_ClipboardReady(void) {
    // These are the formats CopyFromClipboard reads. The clipboard is not opened here, so a 1 does
    // not promise that the data can be used.
    return velk_clipboard_format_available(CF_DIB) || velk_clipboard_format_available(CF_BITMAP) ? 1 : 0;
}

VELK_API StatusCode VELK_ScreenCaptureBitmap(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *rect) {
    return Guarded([&] { return ScreenCapture(dc, desc, rect); });
}

}  // extern "C"
