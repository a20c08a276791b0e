// Printing: a bitmap placed on a printer's page at a position and size, or
// centred and fitted, painted with the printers' display mode; the page
// and document requests that start, end or abort the job.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "core/progress.h"
#include "core/state.h"
#include "display/paint.h"
#include "display/paint_palette.h"
#include "color/palettes.h"
#include "color/unpack.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk {
namespace {

constexpr char kDocumentName[] = "VELK GRAPHIC";

// The context VELK_PrintBitmap carries from one call to the next. Each
// thread has its own, so that jobs on different threads stay apart.
thread_local VELK_HDC t_remembered = nullptr;

// Ordered dithering on, indexed paint off, the clustered-dot matrix for
// 1-bit printers.
uint32_t PrintMode() {
    return (CurrentDisplayMode() & ~uint32_t(0x25)) | 0x21;
}

int64_t RoundedRatio(int64_t a, int64_t b, int64_t c) {  // a * b / c to nearest
    return c > 0 ? (a * b + c / 2) / c : 0;
}

struct Placement {
    VELK_RECT page;  // (1, 1, horizontal resolution, vertical resolution)
    VELK_RECT rect;  // where the picture goes, before cutting to the page
};

// The printed rectangle: a missing width or height follows the bitmap's
// aspect ratio; with neither the picture fits the page; x or y of 0
// centres it on that axis.
Placement Place(VELK_HDC dc, const BitmapDesc *desc, int x, int y, int w, int h) {
    Placement p;
    const int horz = velk_dc_get_caps(dc, VELK_DC_HORZRES), vert = velk_dc_get_caps(dc, VELK_DC_VERTRES);
    p.page = {1, 1, horz, vert};
    const int64_t pw = horz - 1, ph = vert - 1;
    int64_t width = w, height = h;
    if (w || h) {
        if (!width) width = RoundedRatio(desc->Width, height, desc->Height);
        if (!height) height = RoundedRatio(desc->Height, width, desc->Width);
    } else {
        height = ph;
        width = RoundedRatio(height, desc->Width, desc->Height);
        if (width > pw) {
            width = pw;
            height = RoundedRatio(width, desc->Height, desc->Width);
        }
    }
    const int64_t left = x ? x : p.page.left + (pw - width) / 2;
    const int64_t top = y ? y : p.page.top + (ph - height) / 2;
    p.rect = {int32_t(left), int32_t(top), int32_t(std::min<int64_t>(left + width, INT32_MAX)),
              int32_t(std::min<int64_t>(top + height, INT32_MAX))};
    return p;
}

VELK_HPALETTE PrintPalette(VELK_HDC dc, const BitmapDesc *desc, uint32_t mode) {
    int device_bits = 0;
    if (ChoosePaintPaletteFor(dc, desc, mode, &device_bits) == kPaintFixed)
        return CreateFixedPaletteObject(device_bits);
    return desc->BitsPerPixel <= 8 ? VELK_DupPalette(PaletteInForce(desc)) : nullptr;
}

// Paints the bitmap on the page: one paint, or with a progress callback
// one device row at a time. A picture reaching past the page is cut there.
StatusCode PrintOn(VELK_HDC dc, BitmapDesc *desc, int x, int y, int w, int h) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    if (desc->Width <= 0 || desc->Height <= 0) return STATUS_BAD_PARAMETER;
    const Placement p = Place(dc, desc, x, y, w, h);
    const uint32_t mode = PrintMode();
    VELK_HPALETTE palette = PrintPalette(dc, desc, mode);
    VELK_HPALETTE previous = velk_dc_select_palette(dc, palette, 0);
    velk_dc_realize_palette(dc);
    const VELK_RECT area = {std::max(p.rect.left, p.page.left), std::max(p.rect.top, p.page.top),
                            std::min(p.rect.right, p.page.right), std::min(p.rect.bottom, p.page.bottom)};
    StatusCode status = STATUS_OK;
    if (g_core.status_callback && area.bottom > area.top) {
        Progress progress(area.bottom - area.top);
        status = progress.Start();
        for (int row = area.top; row < area.bottom && status == STATUS_OK; ++row) {
            const VELK_RECT strip = {area.left, row, area.right, row + 1};
            status = Paint(dc, desc, nullptr, nullptr, &p.rect, &strip, VELK_SRCCOPY, mode);
            if (status == STATUS_OK) status = progress.Step();
        }
    } else {
        status = Paint(dc, desc, nullptr, nullptr, &p.rect, &area, VELK_SRCCOPY, mode);
    }
    velk_dc_select_palette(dc, previous, 0);
    velk_dc_realize_palette(dc);
    velk_palette_delete(palette);
    return status;
}

// A context for the default printer with the document started, or null.
VELK_HDC OpenDefaultPrinter() {
    VELK_PRINTER printer;
    if (!velk_printer_get_default(&printer)) return nullptr;
    VELK_HDC dc = velk_dc_create_printer(&printer);
    if (!dc) return nullptr;
    if (velk_dc_escape(dc, VELK_ESC_STARTDOC, sizeof kDocumentName, kDocumentName) < 1) {
        velk_dc_delete(dc);
        return nullptr;
    }
    return dc;
}

// After the picture: the context to go on with, the finished job's
// placeholder, or null. A job that failed is aborted and its context freed,
// whoever made it, so that nothing of it is left open.
VELK_HDC FinishStep(VELK_HDC dc, StatusCode status, int end) {
    if (status != STATUS_OK) {
        velk_dc_escape(dc, VELK_ESC_ABORTDOC, 0, nullptr);
        velk_dc_delete(dc);
        return nullptr;
    }
    if (!end) return dc;
    const bool ended = velk_dc_escape(dc, VELK_ESC_NEWFRAME, 0, nullptr) >= 1 &&
                       velk_dc_escape(dc, VELK_ESC_ENDDOC, 0, nullptr) >= 1;
    velk_dc_delete(dc);  // a document not ended is aborted with it
    return ended ? velk_dc_placeholder() : nullptr;
}

VELK_HDC PrintExt(VELK_HDC dc, BitmapDesc *desc, int x, int y, int w, int h, int end) {
    if (!dc && !(dc = OpenDefaultPrinter())) return nullptr;
    const StatusCode status = desc ? PrintOn(dc, desc, x, y, w, h) : STATUS_OK;
    return FinishStep(dc, status, end);
}

// The stored rows of a memory bitmap sent in one transfer, scaled by the
// platform to the printed rectangle (the same placement as the painted
// path); deep bitmaps other than 24-bit blue-first ones, and bitmaps on
// disk, are painted instead.
VELK_HDC PrintFast(VELK_HDC dc, BitmapDesc *desc, int x, int y, int w, int h, int end) {
    if (!desc) return nullptr;
    const int depth = desc->BitsPerPixel;
    if ((desc->Flags & DISK) || !(desc->Flags & GLOBAL) || depth == 16 || depth == 32 ||
        (depth == 24 && desc->Order == ORDER_RGB) || desc->Width <= 0 || desc->Height <= 0)
        return PrintExt(dc, desc, x, y, w, h, end);
    if (!dc && !(dc = OpenDefaultPrinter())) return nullptr;
    const Placement p = Place(dc, desc, x, y, w, h);
    alignas(4) uint8_t info[40 + 4 * 256] = {};
    auto *header = reinterpret_cast<VELK_BITMAPINFOHEADER *>(info);
    header->biSize = 40;
    header->biWidth = desc->Width;
    // Top-down bitmaps say so with a negative height instead of being
    // turned over in place.
    header->biHeight = desc->ViewPerspective == TOP_LEFT ? -desc->Height : desc->Height;
    header->biPlanes = 1;
    header->biBitCount = uint16_t(depth);
    header->biSizeImage = uint32_t(desc->Size);
    VELK_HPALETTE palette = nullptr, previous = nullptr;
    if (depth <= 8) {
        header->biClrUsed = uint32_t(std::clamp(desc->ColorCount, 1, 1 << depth));
        CurrentColors(desc, reinterpret_cast<VELK_RGBQUAD *>(info + 40));
        palette = PrintPalette(dc, desc, PrintMode());
        previous = velk_dc_select_palette(dc, palette, 0);
        velk_dc_realize_palette(dc);
    }
    velk_dc_set_clip_rect(dc, &p.page);
    const bool was_locked = AccessIfUnlocked(desc);
    const int sent = velk_dc_stretch_dib(dc, p.rect.left, p.rect.top, p.rect.right - p.rect.left,
                                         p.rect.bottom - p.rect.top, 0, 0, desc->Width, desc->Height,
                                         desc->Data, header, VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    ReleaseIfLockedHere(desc, was_locked);
    velk_dc_set_clip_rect(dc, nullptr);
    if (depth <= 8) {
        velk_dc_select_palette(dc, previous, 0);
        velk_dc_realize_palette(dc);
        velk_palette_delete(palette);
    }
    return FinishStep(dc, sent > 0 ? STATUS_OK : STATUS_BAD_PARAMETER, end);
}

}  // namespace
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API VELK_HDC VELK_PrintBitmapExt(VELK_HDC dc, BitmapDesc *desc, int x, int y, int width,
                                      int height, int end) {
    return Guarded([&] { return PrintExt(dc, desc, x, y, width, height, end); }, VELK_HDC(nullptr));
}

VELK_API VELK_HDC VELK_PrintBitmap(BitmapDesc *desc, int x, int y, int width, int height, int end) {
    return Guarded(
        [&]() -> VELK_HDC {
            if (!desc) return nullptr;
            VELK_HDC result = PrintExt(t_remembered, desc, x, y, width, height, end);
            t_remembered = end ? nullptr : result;
            return result;
        },
        VELK_HDC(nullptr));
}

VELK_API VELK_HDC VELK_PrintBitmapFast(VELK_HDC dc, BitmapDesc *desc, int x, int y, int width,
                                       int height, int end) {
    return Guarded([&] { return PrintFast(dc, desc, x, y, width, height, end); }, VELK_HDC(nullptr));
}

}  // extern "C"
