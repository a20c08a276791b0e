// The bitmap window class "VELKBITMAP": one bitmap shown zoomed, scrolled,
// fitted or centred, with palette realization and parent notifications,
// and private messages that load, save, print, paste, acquire and process
// it through the library's own operations.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/guard.h"
#include "velk.h"
#include "velk_platform.h"
#include "window/bitmap_window.h"

namespace velk::window {
namespace {

// Implements a window that owns one bitmap and shows it. Messages enter through GuardedProcedure
// and Procedure, which finds the window's state in its extra slot and hands the private numbers to
// Private. An operation there changes the bitmap and marks the layout or the palette as out of
// date, and Update then rebuilds what is marked, repaints and tells the parent. Layout is where
// the scroll limits and the display rectangle are worked out, and Scroll and Paint rely on its
// results. The state lives from the non-client create message to the non-client destroy message,
// and all of it is used on the window's own thread.
constexpr int kPercent = 100;
constexpr int kInitialZoom = 100;
constexpr int kLineStepDivisor = 10;
constexpr int kWantAllKeys = 4;  // the dialog code: every key comes to the window
constexpr uint32_t kNoParentQuits = 0x80000000u;  // style bit: destroying never ends the loop
// Displayed sizes are kept far from overflow whatever the zoom.
constexpr int64_t kMaxDisplayed = int64_t{1} << 28;

// The window's state, allocated at the non-client create message and
// referenced from the window's extra slot.
struct BitmapWindowState {
    int32_t rect_mode = 0;        // 1: the display rectangle was set explicitly
    int32_t scrolling = 0;        // 1 while the window scrolls its own pixels
    int32_t source_rect_mode = 0; // 1: only source_rect of the bitmap is shown
    VELK_RECT source_rect = {0, 0, 0, 0};
    VELK_RECT display_rect = {0, 0, 0, 0};
    // Owned by the window: Update deletes and rebuilds it when palette_needed is set, and the
    // destroy message deletes it.
    VELK_HPALETTE paint_palette = nullptr;
    int32_t zoom = kInitialZoom;
    // Set by whatever changes sizes or colors and cleared in Update, and only when it redraws, so
    // several changes can be gathered before one redraw.
    int32_t layout_needed = 0;
    int32_t palette_needed = 0;
    // The style as requested, including the scroll bar bits. The real window style has them only
    // while a bar is shown, so the two must not be mixed up.
    uint32_t style = 0;
    int32_t client_width = 0, client_height = 0;
    // The largest scroll positions, 0 where nothing scrolls. Layout and Scroll keep each position
    // between 0 and its limit.
    int32_t h_limit = 0, v_limit = 0;
    int32_t h_position = 0, v_position = 0;
    int32_t h_step = 1, v_step = 1;
    intptr_t font = 0;
    // Freed by the window when its ALLOCATED flag is set, whether it was made here or handed over.
    BitmapDesc bitmap = {};
    VELK_HWND top_level = nullptr;
};

// Null before the non-client create message has stored the state and after the non-client destroy
// message has cleared it; Procedure checks for that.
BitmapWindowState *StateOf(VELK_HWND w) {
    return reinterpret_cast<BitmapWindowState *>(velk_get_window_long(w, 0));
}

bool HasBitmap(const BitmapWindowState &s) { return (s.bitmap.Flags & ALLOCATED) != 0; }

int LowWord(VELK_LPARAM l) { return int(uint16_t(l & 0xFFFF)); }
int HighWord(VELK_LPARAM l) { return int(uint16_t((l >> 16) & 0xFFFF)); }
// The signed readers are for amounts that may be negative: 0xFFF6 is -10 here but 65526 through
// LowWord.
int SignedLow(VELK_LPARAM l) { return int(int16_t(l & 0xFFFF)); }
int SignedHigh(VELK_LPARAM l) { return int(int16_t((l >> 16) & 0xFFFF)); }

// The caption style consists of two bits, one of them the plain border, so both must be present. A
// mere nonzero test would take a bordered window for one with a caption.
bool HasCaption(uint32_t style) { return (style & VELK_WS_CAPTION) == VELK_WS_CAPTION; }

void Notify(VELK_HWND w, int code) {
    VELK_HWND parent = velk_get_parent(w);
    if (!parent) return;
    const intptr_t id = velk_get_window_long(w, VELK_GWL_ID);
    // The code goes into the high half and the low 16 bits of the window handle into the low half:
    // code 3 from handle 0x12345678 gives 0x00035678. The message is sent, not posted, so the
    // parent has dealt with it before the caller goes on.
    const VELK_LPARAM l = VELK_LPARAM((uint32_t(code) << 16) | (uintptr_t(w) & 0xFFFF));
    velk_send_message(parent, VELK_WM_COMMAND, id, l);
}

void FreeBitmap(BitmapWindowState &s) {
    if (HasBitmap(s)) VELK_FreeBitmap(&s.bitmap);
    // Clearing the whole record drops the flag and the old handles, so a second call finds nothing
    // to free.
    s.bitmap = BitmapDesc{};
}

// The bitmap's size at the zoom, or the display rectangle's in rectangle
// mode; 0 without a bitmap.
void DisplayedSize(const BitmapWindowState &s, int *width, int *height) {
    // The differences are taken in 64 bits and clamped, so an inverted rectangle counts as size 0
    // rather than as a negative one.
    if (s.rect_mode) {
        *width = int(std::clamp<int64_t>(int64_t(s.display_rect.right) - s.display_rect.left, 0, kMaxDisplayed));
        *height = int(std::clamp<int64_t>(int64_t(s.display_rect.bottom) - s.display_rect.top, 0, kMaxDisplayed));
        return;
    }
    // Below, the product is formed in 64 bits and the division truncates: 333 pixels at a zoom of
    // 150 are shown as 499.
    if (!HasBitmap(s)) {
        *width = *height = 0;
        return;
    }
    *width = int(std::min(int64_t(s.bitmap.Width) * s.zoom / kPercent, kMaxDisplayed));
    *height = int(std::min(int64_t(s.bitmap.Height) * s.zoom / kPercent, kMaxDisplayed));
}

// Sizes, scroll limits and bars, and the display rectangle for a client
// area of w x h (the current one, as the window reports it).
void Layout(VELK_HWND hwnd, BitmapWindowState &s) {
    VELK_RECT client;
    velk_get_client_rect(hwnd, &client);
    s.client_width = client.right;
    s.client_height = client.bottom;
    // A minimized window has no useful client area, and laying out for it would force the scroll
    // positions towards 0. They are kept for when it is restored.
    if (velk_is_iconic(hwnd)) return;
    int dw, dh;
    DisplayedSize(s, &dw, &dh);
    // A fitted or centred picture never scrolls. Its sizes sw and sh are then 0, which gives
    // limits and positions of 0 and hides the bars.
    const bool scrolls = HasBitmap(s) && !(s.style & (BWS_FIT | BWS_CENTER));
    const int sw = scrolls && (s.style & VELK_WS_HSCROLL) ? dw : 0;
    const int sh = scrolls && (s.style & VELK_WS_VSCROLL) ? dh : 0;
    // The whole area the bars may take from, then the bars the picture needs.
    const uint32_t real = uint32_t(velk_get_window_long(hwnd, VELK_GWL_STYLE));
    const int cx = velk_get_system_metrics(VELK_SM_CXVSCROLL);
    const int cy = velk_get_system_metrics(VELK_SM_CYHSCROLL);
    // The client area leaves out the bars now shown, so their thickness is added back. The choice
    // of bars then does not depend on which ones happen to be visible.
    const int full_w = client.right + ((real & VELK_WS_VSCROLL) ? cx : 0);
    const int full_h = client.bottom + ((real & VELK_WS_HSCROLL) ? cy : 0);
    // One bar takes room and may make the other necessary. With bars 16 thick, a 510 x 300 picture
    // in a 500 x 310 area needs the horizontal bar, which leaves 294 rows, so the vertical one is
    // needed too. The area is then 484 x 294 and the limits are 26 and 6.
    bool h_bar = sw > full_w, v_bar = sh > full_h;
    if (h_bar && !v_bar) v_bar = sh > full_h - cy;
    if (v_bar && !h_bar) h_bar = sw > full_w - cx;
    const int w = std::max(0, full_w - (v_bar ? cx : 0));
    const int h = std::max(0, full_h - (h_bar ? cy : 0));
    // At least 1, so that a line step still moves something in a very small window.
    s.h_step = std::max(1, w / kLineStepDivisor);
    s.v_step = std::max(1, h / kLineStepDivisor);
    // The last position shows the picture's last column (and row) at the
    // client area's edge.
    s.h_limit = std::max(0, sw - w);
    s.v_limit = std::max(0, sh - h);
    // Pulled in after the limits are known, because a smaller picture or a larger window can leave
    // an old position past the end.
    s.h_position = std::clamp(s.h_position, 0, s.h_limit);
    s.v_position = std::clamp(s.v_position, 0, s.v_limit);
    if (HasBitmap(s)) {
        if (s.style & BWS_FIT) {
            // Fitting fills the whole area and does not keep the picture's proportions.
            s.display_rect = {0, 0, w, h};
        } else {
            // The rectangle covers the whole picture, shifted by the position: at position 40 a
            // picture 500 wide runs from -40 to 460.
            s.display_rect = {-s.h_position, -s.v_position, dw - s.h_position, dh - s.v_position};
            if (s.style & BWS_CENTER) {
                // A picture larger than the area gets a negative start and loses the same amount
                // on both sides: 500 in 300 starts at -100.
                const int left = (w - dw) / 2, top = (h - dh) / 2;
                s.display_rect = {left, top, left + dw, top + dh};
            }
        }
    }
    // Setting a range shows or hides its bar, which resizes the client area
    // and runs this layout again for it; it then finds the same bars.
    velk_set_scroll_range(hwnd, VELK_SB_HORZ, 0, s.h_limit, 0);
    velk_set_scroll_pos(hwnd, VELK_SB_HORZ, s.h_position, 1);
    velk_set_scroll_range(hwnd, VELK_SB_VERT, 0, s.v_limit, 0);
    velk_set_scroll_pos(hwnd, VELK_SB_VERT, s.v_position, 1);
    // Showing or hiding a bar has changed the client area, and Scroll works out its page from
    // these sizes.
    velk_get_client_rect(hwnd, &client);
    s.client_width = client.right;
    s.client_height = client.bottom;
}

// Gives the window the displayed size (client area without bars).
void FitWindowToPicture(VELK_HWND hwnd, BitmapWindowState &s) {
    int dw, dh;
    DisplayedSize(s, &dw, &dh);
    if (dw <= 0 || dh <= 0) return;  // nothing to take the size of
    VELK_RECT r, p = {0, 0, 0, 0};
    velk_get_window_rect(hwnd, &r);
    if (VELK_HWND parent = velk_get_parent(hwnd)) velk_get_window_rect(parent, &p);
    velk_move_window(hwnd, r.left - p.left, r.top - p.top, dw, dh, 0);
}

void Update(VELK_HWND hwnd, BitmapWindowState &s, bool redraw) {
    // This part runs even without a redraw, so the paint palette matches the bitmap at once. The
    // mark stays set until a redraw realizes the palette.
    if (s.palette_needed) {
        if (s.paint_palette) velk_palette_delete(s.paint_palette);
        s.paint_palette = nullptr;
        if (HasBitmap(s)) s.paint_palette = VELK_CreatePaintPalette(velk_get_dc(hwnd), &s.bitmap);
    }
    if (!redraw) return;
    Notify(hwnd, BWN_UPDATING);
    if (s.palette_needed) {
        // Cleared before the message is sent, so that an update started from within it does not
        // repeat the work. The message comes back through Procedure to RealizePalette.
        s.palette_needed = 0;
        velk_send_message(hwnd, VELK_WM_QUERYNEWPALETTE, 0, 0);
    }
    const bool relaid = s.layout_needed != 0;
    if (relaid) {
        s.layout_needed = 0;
        // A maximized window keeps its size. Layout still runs afterwards, because the window may
        // already have had the right size and then gets no size message.
        if ((s.style & BWS_AUTOSIZE) && !velk_is_zoomed(hwnd)) FitWindowToPicture(hwnd, s);
        Layout(hwnd, s);
    }
    // The background is erased only after a new layout, when the picture may no longer cover what
    // it covered before. Otherwise erasing would just flicker.
    velk_invalidate_rect(hwnd, nullptr, relaid ? 1 : 0);
    velk_update_window(hwnd);
    Notify(hwnd, BWN_UPDATED);
}

void Scroll(VELK_HWND hwnd, BitmapWindowState &s, int bar, int code, int thumb) {
    const bool horizontal = bar == VELK_SB_HORZ;
    // A reference, so the change below lands in the state for whichever direction the bar stands
    // for.
    int32_t &position = horizontal ? s.h_position : s.v_position;
    const int limit = horizontal ? s.h_limit : s.v_limit;
    const int step = horizontal ? s.h_step : s.v_step;
    const int client = horizontal ? s.client_width : s.client_height;
    // A page leaves one step of the old view visible: with 300 pixels and a step of 30 it moves
    // 270. In a tiny window it is at least one step.
    const int page = std::max(step, client - step);
    int64_t change = 0;
    switch (code) {
        case VELK_SB_LINEUP: change = -step; break;
        case VELK_SB_LINEDOWN: change = step; break;
        case VELK_SB_PAGEUP: change = -page; break;
        case VELK_SB_PAGEDOWN: change = page; break;
        case VELK_SB_THUMBPOSITION: change = int64_t(thumb) - position; break;
        case VELK_SB_THUMBTRACK:
            // Without the style the picture waits until the thumb is released and
            // VELK_SB_THUMBPOSITION arrives.
            if (s.style & BWS_TRACK_THUMB) change = int64_t(thumb) - position;
            break;
        case VELK_SB_TOP: change = -int64_t(position); break;
        case VELK_SB_BOTTOM: change = int64_t(limit) - position; break;
        default: break;
    }
    // Turned into the distance really possible: at position 95 with a limit of 100, a step of 10
    // becomes 5. The sum is 64 bits wide, so a wild thumb value cannot overflow it.
    change = std::clamp<int64_t>(position + change, 0, limit) - position;
    // At the edge nothing moves, and the parent gets no notification.
    if (change == 0) return;
    const int d = int(change);
    position += d;
    // Must move by the same distance as the pixels, since the strip uncovered is painted from this
    // rectangle.
    if (horizontal) {
        s.display_rect.left -= d;
        s.display_rect.right -= d;
    } else {
        s.display_rect.top -= d;
        s.display_rect.bottom -= d;
    }
    // Read by EraseBackground while the uncovered strip is painted, so the flag has to surround
    // the update and be cleared right after it.
    s.scrolling = 1;
    velk_scroll_window(hwnd, horizontal ? -d : 0, horizontal ? 0 : -d, nullptr, nullptr);
    velk_update_window(hwnd);
    s.scrolling = 0;
    velk_set_scroll_pos(hwnd, bar, position, 1);
    Notify(hwnd, BWN_SCROLLED);
}

// Realizes the paint palette in the window (through the top-level window
// for multiple-document children); answers the entries that changed.
int RealizePalette(VELK_HWND hwnd, BitmapWindowState &s) {
    if (!s.paint_palette) return 0;
    const bool mdi = (s.style & BWS_MDI_CHILD) != 0;
    // As a background palette it takes only free entries or matches existing ones, and does not
    // displace the colors of the active window.
    const bool background = mdi || (s.style & BWS_BACKGROUND_PALETTE);
    VELK_HWND through = mdi && s.top_level ? s.top_level : hwnd;
    VELK_HDC dc = velk_get_dc(through);
    if (!dc) return 0;
    // The former palette is selected back once the realization is done, so the device context does
    // not go on holding paint_palette, which Update may delete.
    VELK_HPALETTE old = velk_dc_select_palette(dc, s.paint_palette, background ? 1 : 0);
    const int changed = velk_dc_realize_palette(dc);
    velk_dc_select_palette(dc, old, background ? 1 : 0);
    // Changed entries alter what the pixels on screen look like, so the picture is repainted,
    // without erasing.
    if (changed > 0) velk_invalidate_rect(hwnd, nullptr, 0);
    return changed;
}

void Paint(VELK_HWND hwnd, BitmapWindowState &s) {
    VELK_PAINTSTRUCT ps;
    VELK_HDC dc = velk_begin_paint(hwnd, &ps);
    if (!dc) return;
    const bool background = (s.style & (BWS_MDI_CHILD | BWS_BACKGROUND_PALETTE)) != 0;
    VELK_HPALETTE old = nullptr;
    if (s.paint_palette) {
        old = velk_dc_select_palette(dc, s.paint_palette, background ? 1 : 0);
        velk_dc_realize_palette(dc);
    }
    // Without a bitmap the painting still begins and ends, because otherwise the area would stay
    // invalid and paint messages would keep coming. The parent is notified in that case too.
    if (HasBitmap(s))
        VELK_PaintDC(dc, &s.bitmap, s.source_rect_mode ? &s.source_rect : nullptr, nullptr,
                     &s.display_rect, &ps.paint, VELK_SRCCOPY);
    // Put back before the paint ends, in the same mode it was replaced in.
    if (s.paint_palette) velk_dc_select_palette(dc, old, background ? 1 : 0);
    velk_end_paint(hwnd, &ps);
    Notify(hwnd, BWN_PAINTED);
}

VELK_LRESULT EraseBackground(VELK_HWND hwnd, BitmapWindowState &s, VELK_HDC dc) {
    // While the window scrolls its pixels the paint that follows covers the
    // strip, so erasing it first would only flicker.
    if (s.scrolling && !s.source_rect_mode) return 1;
    VELK_HBRUSH brush = nullptr;
    // The parent is asked first, as for a static control, so that the window can match its
    // surroundings. The class brush is only the fallback.
    if (VELK_HWND parent = velk_get_parent(hwnd))
        brush = reinterpret_cast<VELK_HBRUSH>(
            velk_send_message(parent, VELK_WM_CTLCOLORSTATIC, VELK_WPARAM(dc), VELK_LPARAM(hwnd)));
    if (!brush) {
        VELK_WNDCLASS info;
        if (velk_get_class_info(VELK_BITMAP_CLASS, &info)) brush = info.background;
    }
    VELK_RECT all;
    velk_get_client_rect(hwnd, &all);
    if (brush) velk_dc_fill_rect(dc, &all, brush);
    // Answers 1 even when no brush was found, which tells the system that the background is dealt
    // with.
    return 1;
}

// A file loaded into a new bitmap, reduced to the fixed palette when the
// style asks for it; the shown bitmap is replaced only when all went well.
StatusCode LoadFile(VELK_HWND hwnd, BitmapWindowState &s, const std::string &name) {
    BitmapDesc loaded{};
    const int order = (s.style & BWS_RGB) ? ORDER_RGB : ORDER_BGR;
    StatusCode status = VELK_LoadBitmap(name.c_str(), &loaded, 0, order);
    if (status != STATUS_OK) {
        // A load that failed part of the way may already have allocated the bitmap, so the flag
        // decides.
        if (loaded.Flags & ALLOCATED) VELK_FreeBitmap(&loaded);
        return status;
    }
    // A bitmap that already has the fixed palette is left as it is, since reducing it again would
    // gain nothing.
    if (loaded.BitsPerPixel <= 8 && (s.style & BWS_DITHER) && !(loaded.Flags & FIXED_PALETTE)) {
        loaded.DitheringMethod = DITHER_FLOYD_STEINBERG;
        status = VELK_ColorResolution(&loaded, loaded.BitsPerPixel, COLORRES_FIXED, nullptr, nullptr);
        if (status != STATUS_OK) {
            VELK_FreeBitmap(&loaded);
            return status;
        }
    }
    FreeBitmap(s);
    s.bitmap = loaded;
    s.h_position = s.v_position = 0;
    // Only marked here; the caller has to run Update for the new picture to appear.
    s.layout_needed = s.palette_needed = 1;
    return STATUS_OK;
}

// A record's text field up to its terminator or its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    // The length is limited to the field, so a file name that fills it without a terminator is not
    // read past its end.
    return std::string(field, strnlen(field, N));
}

template <class Record>
const Record *RecordOf(VELK_LPARAM l) {
    const auto *r = reinterpret_cast<const Record *>(l);
    // The sender must have set Size to exactly this record's size. A null pointer or another size
    // gives null, which BWM_COLOR_RES also uses to tell its two records apart.
    return r && r->Size == int32_t(sizeof(Record)) ? r : nullptr;
}

// Puts a bitmap made by an operation in place of the shown one when the
// operation succeeded, and frees it otherwise.
StatusCode Replace(BitmapWindowState &s, BitmapDesc &made, StatusCode status) {
    // made must not be used by the caller afterwards: it has been either taken over by the window
    // or freed.
    if (status != STATUS_OK) {
        if (made.Flags & ALLOCATED) VELK_FreeBitmap(&made);
        return status;
    }
    FreeBitmap(s);
    s.bitmap = made;
    s.h_position = s.v_position = 0;
    s.layout_needed = s.palette_needed = 1;
    return status;
}

// The private messages. Answers false for numbers the window leaves to the
// default procedure.
bool Private(VELK_HWND hwnd, BitmapWindowState &s, unsigned message, VELK_WPARAM wParam,
             VELK_LPARAM lParam, VELK_LRESULT *result) {
    // Most cases leave through the common end, which updates the window and answers status. Those
    // that answer a handle, a pointer or a plain query set *result and return directly. wParam is,
    // for most messages, the wish to redraw now.
    BitmapDesc *bmp = &s.bitmap;
    StatusCode status = STATUS_OK;
    bool update = true;
    auto marks = [&](bool layout, bool palette) {
        if (layout) s.layout_needed = 1;
        if (palette) s.palette_needed = 1;
    };
    switch (message) {
        case BWM_LOAD: {
            const auto *record = RecordOf<BitmapWindowLoad>(lParam);
            status = record ? LoadFile(hwnd, s, FieldText(record->FileName)) : STATUS_BAD_PARAMETER;
            break;
        }
        case BWM_SAVE: {
            const auto *record = RecordOf<BitmapWindowSave>(lParam);
            status = record ? VELK_SaveBitmap(FieldText(record->FileName).c_str(), bmp, record->Format,
                                              record->BitsPerPixel, record->Quality)
                            : STATUS_BAD_PARAMETER;
            break;
        }
        case BWM_FREE:
            FreeBitmap(s);
            s.h_position = s.v_position = 0;
            marks(true, true);
            break;
        case BWM_FLIP: status = VELK_FlipBitmap(bmp); break;
        case BWM_ROTATE:
            status = VELK_RotateBitmap(bmp, SignedLow(lParam), HighWord(lParam));
            // Only a nonzero high word asks for a new layout here; without it the rotation is
            // followed by a plain repaint.
            marks(HighWord(lParam) != 0, false);
            break;
        case BWM_INTENSITY:
            status = VELK_ChangeBitmapIntensity(bmp, SignedLow(lParam));
            marks(false, true);
            break;
        case BWM_REVERSE: status = VELK_ReverseBitmap(bmp); break;
        case BWM_GET_INFO: {
            auto *info = reinterpret_cast<BitmapWindowInfo *>(lParam);
            if (wParam > int(sizeof(BitmapWindowInfo)) || !info) {
                *result = STATUS_BAD_PARAMETER;
                return true;
            }
            info->Width = HasBitmap(s) ? bmp->Width : 0;
            info->Height = HasBitmap(s) ? bmp->Height : 0;
            info->BitsPerPixel = HasBitmap(s) ? bmp->BitsPerPixel : 0;
            *result = STATUS_OK;
            return true;
        }
        case BWM_GET_PALETTE:
            *result = HasBitmap(s) ? VELK_LRESULT((bmp->Flags & FIXED_PALETTE) ? bmp->FixedPaletteHandle
                                                                                : bmp->PaletteHandle)
                                   : 0;
            return true;
        case BWM_SET_STYLE: {
            // The scroll bar bits go into s.style only. The real style keeps the bars it has now,
            // because Layout shows and hides them through the scroll ranges and counts on that
            // style telling which are visible.
            s.style = uint32_t(lParam);
            const uint32_t bars = VELK_WS_HSCROLL | VELK_WS_VSCROLL;
            const uint32_t real = uint32_t(velk_get_window_long(hwnd, VELK_GWL_STYLE));
            velk_set_window_long(hwnd, VELK_GWL_STYLE, intptr_t((s.style & ~bars) | (real & bars)));
            marks(true, false);
            break;
        }
        case BWM_GET_BITMAP: *result = HasBitmap(s) ? VELK_LRESULT(bmp) : 0; return true;
        case BWM_SET_BITMAP:
            // Only the descriptor is copied, not the pixels: the window and the caller then refer
            // to the same image, and the window frees it later if it is flagged ALLOCATED.
            if (const auto *given = reinterpret_cast<const BitmapDesc *>(lParam)) s.bitmap = *given;
            else s.bitmap = BitmapDesc{};
            marks(true, true);
            break;
        case BWM_AVERAGE: status = VELK_AverageFilterBitmap(bmp, LowWord(lParam)); break;
        case BWM_MEDIAN: status = VELK_MedianFilterBitmap(bmp, LowWord(lParam)); break;
        case BWM_CONTRAST:
            status = VELK_ChangeBitmapContrast(bmp, SignedLow(lParam));
            marks(false, true);
            break;
        case BWM_HUE:
            status = VELK_ChangeBitmapHue(bmp, SignedLow(lParam));
            marks(false, true);
            break;
        case BWM_SATURATION:
            status = VELK_ChangeBitmapSaturation(bmp, SignedLow(lParam));
            marks(false, true);
            break;
        case BWM_GRAY:
            status = VELK_GrayScaleBitmap(bmp);
            marks(false, true);
            break;
        case BWM_HALFTONE:
            status = VELK_HalfToneBitmap(bmp, SignedLow(lParam));
            marks(false, true);
            break;
        case BWM_EQUALIZE:
            status = VELK_HistoEqualizeBitmap(bmp);
            marks(false, true);
            break;
        case BWM_INVERT:
            status = VELK_InvertBitmap(bmp);
            marks(false, true);
            break;
        case BWM_FILTER:
            status = VELK_SpatialFilterBitmap(bmp, reinterpret_cast<const SpatialFilter *>(lParam));
            break;
        case BWM_MOSAIC: status = VELK_MosaicBitmap(bmp, LowWord(lParam)); break;
        case BWM_POSTERIZE:
            status = VELK_PosterizeBitmap(bmp, LowWord(lParam));
            marks(false, true);
            break;
        case BWM_SET_ZOOM: {
            // A zoom of 0 would show nothing and divide by nothing later.
            const int zoom = LowWord(lParam);
            if (zoom < 1) {
                *result = STATUS_BAD_PARAMETER;
                return true;
            }
            // The former zoom is the answer, not a status: going from 100 to 200 answers 100.
            status = s.zoom;
            s.zoom = zoom;
            // An explicit rectangle would override the zoom in DisplayedSize, so that mode is
            // ended.
            s.rect_mode = 0;
            marks(true, false);
            break;
        }
        case BWM_SIZE:
            status = VELK_SizeBitmap(bmp, LowWord(lParam), HighWord(lParam));
            marks(true, false);
            break;
        case BWM_COLOR_RES: {
            if (const auto *r = RecordOf<BitmapWindowColorRes>(lParam)) {
                // The method is read from the descriptor by this form of the operation, while the
                // extended record below carries its choices in its own options.
                if (HasBitmap(s)) bmp->DitheringMethod = r->Method;
                status = VELK_ColorResolution(bmp, r->BitsPerPixel, uint32_t(r->PaletteOption), nullptr, nullptr);
            } else if (const auto *e = RecordOf<BitmapWindowColorResExt>(lParam)) {
                status = VELK_ColorResBitmap(bmp, bmp, e->BitsPerPixel, e->Options, e->Palette, e->Colors,
                                             nullptr, nullptr);
            } else {
                status = STATUS_BAD_PARAMETER;
            }
            marks(false, true);
            break;
        }
        case BWM_SHARPEN: status = VELK_SharpenBitmap(bmp, SignedLow(lParam)); break;
        case BWM_SET_DISPLAY_RECT: {
            const auto *r = reinterpret_cast<const VELK_RECT *>(lParam);
            if (!r) {
                status = STATUS_BAD_PARAMETER;
                break;
            }
            // Coordinates past what a displayed size can reach mean nothing
            // more, and kept within it they never overflow when moved.
            auto near = [](int32_t v) { return int32_t(std::clamp<int64_t>(v, -kMaxDisplayed, kMaxDisplayed)); };
            s.display_rect = {near(r->left), near(r->top), near(r->right), near(r->bottom)};
            s.rect_mode = 1;
            // Positions stay within what a displayed size can scroll.
            s.h_position = int(std::clamp<int64_t>(-int64_t(r->left), -kMaxDisplayed, kMaxDisplayed));
            // Negated in 64 bits, because INT32_MIN has no positive 32-bit counterpart. A top of
            // -40 becomes position 40, and Layout rebuilds the rectangle from the position as far
            // as the limits allow.
            s.v_position = int(std::clamp<int64_t>(-int64_t(r->top), -kMaxDisplayed, kMaxDisplayed));
            marks(true, false);
            break;
        }
        case BWM_COPY: status = VELK_CopyToClipboard(hwnd, bmp); break;
        case BWM_PASTE: {
            BitmapDesc pasted{};
            const int done = VELK_CopyFromClipboard(hwnd, &pasted);
            Replace(s, pasted, done == 1 ? STATUS_OK : STATUS_BAD_PARAMETER);
            // The answer is 1 or 0 here, not a status code; Replace has already dealt with the
            // bitmap either way.
            status = done == 1 ? 1 : 0;
            break;
        }
        case BWM_COPY_BITMAP: {
            auto *given = reinterpret_cast<BitmapDesc *>(lParam);
            // Null empties the window, just as BWM_FREE does.
            if (!given) {
                FreeBitmap(s);
                s.h_position = s.v_position = 0;
                marks(true, true);
                status = 0;
                break;
            }
            BitmapDesc copy{};
            // The copy is complete before Replace begins, since arguments are evaluated first. The
            // given descriptor may therefore even be the window's own, which is freed only
            // afterwards.
            status = Replace(s, copy, VELK_CopyBitmap(&copy, given));
            break;
        }
        case BWM_TWAIN_SELECT: status = VELK_TwainSelect(hwnd); break;
        case BWM_TWAIN_ACQUIRE: {
            BitmapDesc acquired{};
            // The shown bitmap stays if the acquisition fails or is cancelled.
            status = Replace(s, acquired, VELK_TwainAcquire(hwnd, &acquired));
            break;
        }
        // Lets an application that changed the bitmap directly, through the pointer from
        // BWM_GET_BITMAP, say what has to be rebuilt.
        case BWM_REFRESH: marks(LowWord(lParam) != 0, HighWord(lParam) != 0); break;
        case BWM_SET_SOURCE_RECT:
            if (const auto *r = reinterpret_cast<const VELK_RECT *>(lParam)) {
                s.source_rect = *r;
                s.source_rect_mode = 1;
            } else {
                s.source_rect_mode = 0;
            }
            break;
        case BWM_ZOOM_AT: {
            const auto *r = RecordOf<BitmapWindowZoom>(lParam);
            if (!r || r->Zoom < 1) {
                *result = STATUS_BAD_PARAMETER;
                return true;
            }
            status = s.zoom;
            s.rect_mode = 0;
            const int x = r->Center ? s.client_width / 2 : r->X;
            const int y = r->Center ? s.client_height / 2 : r->Y;
            // Saved because the Layout below overwrites it, while the point under (x, y) can be
            // found only from the old rectangle.
            const VELK_RECT old = s.display_rect;
            s.zoom = std::min(r->Zoom, int(INT32_MAX / kPercent));
            // The layout for the new size first: its bars set the client
            // area whose centre the point goes to.
            Layout(hwnd, s);
            int dw, dh;
            DisplayedSize(s, &dw, &dh);
            // The picture's point under (x, y) goes to the centre; a window
            // that showed nothing centres the new picture.
            auto position = [](int64_t at, int64_t old_start, int64_t old_end, int64_t new_size, int client) {
                const int64_t old_size = old_end - old_start;
                if (old_size <= 0) return new_size / 2 - client / 2;
                return (at - old_start) * new_size / old_size - client / 2;
            };
            // With an old rectangle from 0 to 200, x = 50, a new width of 400 and a client width
            // of 100, the result is 50 * 400 / 200 - 50 = 50. The picture's column 100 then sits
            // in the middle. The products fit in 64 bits because the sizes are capped.
            const int64_t hp = position(x, old.left, old.right, dw, s.client_width);
            const int64_t vp = position(y, old.top, old.bottom, dh, s.client_height);
            s.h_position = int(std::clamp<int64_t>(hp, 0, kMaxDisplayed));
            s.v_position = int(std::clamp<int64_t>(vp, 0, kMaxDisplayed));
            // The second pass clamps the positions to the new limits and builds the display
            // rectangle from them, so a point near the edge may end up off centre.
            Layout(hwnd, s);
            marks(true, false);
            break;
        }
        case BWM_NOISE: status = VELK_AddBitmapNoise(bmp, LowWord(lParam), uint32_t(HighWord(lParam))); break;
        case BWM_CLEAR: status = VELK_ClearBitmap(bmp); break;
        case BWM_FILL: status = VELK_FillBitmap(bmp, VELK_COLORREF(lParam)); break;
        case BWM_GAMMA:
            status = VELK_GammaCorrectBitmap(bmp, uint32_t(LowWord(lParam)));
            marks(false, true);
            break;
        case BWM_RESAMPLE:
            status = VELK_ResampleBitmap(bmp, SignedLow(lParam), SignedHigh(lParam));
            marks(true, false);
            break;
        case BWM_SHEAR: {
            const auto *r = RecordOf<BitmapWindowShear>(lParam);
            status = r ? VELK_ShearBitmap(bmp, r->Angle, r->Horizontal, r->FillColor) : STATUS_BAD_PARAMETER;
            marks(true, false);
            break;
        }
        case BWM_INTENSITY_DETECT:
            status = VELK_IntensityDetectBitmap(bmp, LowWord(lParam), HighWord(lParam));
            marks(false, true);
            break;
        case BWM_PRINT: {
            const auto *r = RecordOf<BitmapWindowPrint>(lParam);
            if (!r) {
                *result = 0;
                return true;
            }
            // The answer is the device context of the print job, not a status, so this case
            // updates the window itself and leaves.
            VELK_HDC printed = VELK_PrintBitmapExt(r->Printer, HasBitmap(s) ? bmp : nullptr, r->X, r->Y,
                                                   r->Width, r->Height, r->End);
            *result = VELK_LRESULT(printed);
            Update(hwnd, s, wParam != 0);
            return true;
        }
        default: return false;
    }
    // Runs after failures too, so the marks set by a failed operation merely cost a rebuild of
    // what is still there.
    if (update) Update(hwnd, s, wParam != 0);
    *result = status;
    return true;
}

VELK_LRESULT Default(VELK_HWND hwnd, uint32_t style, unsigned message, VELK_WPARAM wParam,
                     VELK_LPARAM lParam) {
    // A multiple-document child has to end in its own default procedure, which does the extra work
    // of such windows.
    return (style & BWS_MDI_CHILD) ? velk_def_mdi_child_proc(hwnd, message, wParam, lParam)
                                   : velk_def_window_proc(hwnd, message, wParam, lParam);
}

VELK_LRESULT Procedure(VELK_HWND hwnd, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    if (message == VELK_WM_NCCREATE) {
        const auto *cs = reinterpret_cast<const VELK_CREATESTRUCT *>(lParam);
        auto *s = new (std::nothrow) BitmapWindowState;
        // Deleting a null pointer does nothing, so one branch serves both the failed allocation
        // and the missing creation record.
        if (!s || !cs) {
            delete s;
            return 0;  // creation is refused
        }
        s->style = cs->style;
        velk_set_window_long(hwnd, 0, intptr_t(s));
        const uint32_t bars = VELK_WS_HSCROLL | VELK_WS_VSCROLL;
        // The window starts without bars. s->style remembers that they were asked for, and Layout
        // brings them up when the picture needs them.
        velk_set_window_long(hwnd, VELK_GWL_STYLE, velk_get_window_long(hwnd, VELK_GWL_STYLE) & ~intptr_t(bars));
        return velk_def_window_proc(hwnd, message, wParam, lParam);
    }
    BitmapWindowState *state = StateOf(hwnd);
    // Some messages arrive before the state exists or after it is gone; they get the default
    // treatment.
    if (!state) return velk_def_window_proc(hwnd, message, wParam, lParam);
    BitmapWindowState &s = *state;
    switch (message) {
        case VELK_WM_CREATE: {
            const auto *cs = reinterpret_cast<const VELK_CREATESTRUCT *>(lParam);
            s.top_level = velk_get_ancestor(hwnd, VELK_GA_ROOT);
            // Without a caption the window text has no place to be shown and is taken as the name
            // of a file to load. A failed load does not stop the creation; the window just stays
            // empty.
            if (!HasCaption(s.style) && cs && cs->text && *cs->text) {
                LoadFile(hwnd, s, cs->text);
                Update(hwnd, s, true);
            }
            return 0;
        }
        case VELK_WM_DESTROY:
            FreeBitmap(s);
            if (s.paint_palette) velk_palette_delete(s.paint_palette);
            s.paint_palette = nullptr;
            // A window without a parent is taken for the application's main window, so its end
            // also ends the message loop unless the style bit forbids it.
            if (!(s.style & kNoParentQuits) && !velk_get_parent(hwnd)) velk_post_quit_message(0);
            return 0;
        case VELK_WM_NCDESTROY:
            // The slot is cleared before the state is deleted, so a later message finds null and
            // not a dangling pointer.
            velk_set_window_long(hwnd, 0, 0);
            delete state;
            return 0;
        case VELK_WM_SIZE:
            s.client_width = LowWord(lParam);
            s.client_height = HighWord(lParam);
            // Also reached from within Layout, when a bar it shows or hides resizes the client
            // area.
            if (wParam != VELK_SIZE_MINIMIZED) Layout(hwnd, s);
            return 0;
        case VELK_WM_SETFOCUS: Notify(hwnd, BWN_FOCUS); return 0;
        case VELK_WM_KILLFOCUS: Notify(hwnd, BWN_UNFOCUS); return 0;
        case VELK_WM_SETTEXT: {
            // The default procedure stores the text first, and its answer is returned whether or
            // not the load below succeeds.
            const VELK_LRESULT done = Default(hwnd, s.style, message, wParam, lParam);
            if (!HasCaption(s.style)) {
                const char *text = reinterpret_cast<const char *>(lParam);
                LoadFile(hwnd, s, text ? text : "");
                Update(hwnd, s, true);
            }
            return done;
        }
        case VELK_WM_PAINT: Paint(hwnd, s); return 0;
        case VELK_WM_ERASEBKGND: return EraseBackground(hwnd, s, reinterpret_cast<VELK_HDC>(wParam));
        case VELK_WM_SETFONT:
            s.font = wParam;
            Update(hwnd, s, lParam != 0);
            return 0;
        case VELK_WM_GETFONT: return s.font;
        case VELK_WM_GETDLGCODE: return kWantAllKeys;
        case VELK_WM_KEYDOWN: {
            struct KeyScroll {
                int key, bar, code;
            };
            static constexpr KeyScroll kKeys[] = {
                {VELK_VK_PRIOR, VELK_SB_VERT, VELK_SB_PAGEUP}, {VELK_VK_NEXT, VELK_SB_VERT, VELK_SB_PAGEDOWN},
                {VELK_VK_END, VELK_SB_VERT, VELK_SB_BOTTOM},   {VELK_VK_HOME, VELK_SB_VERT, VELK_SB_TOP},
                {VELK_VK_UP, VELK_SB_VERT, VELK_SB_LINEUP},    {VELK_VK_DOWN, VELK_SB_VERT, VELK_SB_LINEDOWN},
                {VELK_VK_LEFT, VELK_SB_HORZ, VELK_SB_LINEUP},  {VELK_VK_RIGHT, VELK_SB_HORZ, VELK_SB_LINEDOWN},
            };
            // Keys become scroll messages to the window itself, so they get the same limits and
            // notifications as the bars. The parent receives every key press afterwards, including
            // those used here.
            for (const KeyScroll &k : kKeys)
                if (k.key == int(wParam))
                    velk_send_message(hwnd, k.bar == VELK_SB_VERT ? VELK_WM_VSCROLL : VELK_WM_HSCROLL, k.code, 0);
            if (VELK_HWND parent = velk_get_parent(hwnd)) velk_send_message(parent, message, wParam, lParam);
            return 0;
        }
        case VELK_WM_HSCROLL:
        case VELK_WM_VSCROLL:
            // The thumb's position rides above the code, 32 bits wide.
            Scroll(hwnd, s, message == VELK_WM_HSCROLL ? VELK_SB_HORZ : VELK_SB_VERT, int(wParam & 0xFFFF),
                   int(int32_t(uint64_t(wParam) >> 16)));
            return 0;
        case VELK_WM_LBUTTONDOWN: Notify(hwnd, BWN_CLICKED); return 0;
        case VELK_WM_LBUTTONDBLCLK: Notify(hwnd, BWN_DOUBLE_CLICKED); return 0;
        case VELK_WM_QUERYNEWPALETTE: return RealizePalette(hwnd, s) > 0 ? 1 : 0;
        case VELK_WM_PALETTECHANGED:
            // The window's own realization causes this message too; answering it would realize
            // again without end.
            if (reinterpret_cast<VELK_HWND>(wParam) == hwnd) return 0;
            return RealizePalette(hwnd, s) > 0 ? 1 : 0;
        default: break;
    }
    VELK_LRESULT result = 0;
    // Private answers false for a number it does not know, and the message then goes on to the
    // default procedure.
    if (message >= VELK_WM_USER && Private(hwnd, s, message, wParam, lParam, &result)) return result;
    return Default(hwnd, s.style, message, wParam, lParam);
}

VELK_LRESULT GuardedProcedure(VELK_HWND hwnd, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    // Exceptions must not travel through the system's message dispatch, so each message is run
    // inside Guarded, with the out-of-memory status passed as its fallback answer.
    return Guarded([&] { return Procedure(hwnd, message, wParam, lParam); }, VELK_LRESULT(STATUS_OUT_OF_MEMORY));
}

// The class lives from the library's loading to its unloading.
struct ClassRegistration {
    ClassRegistration() { RegisterBitmapWindowClass(); }
    ~ClassRegistration() { velk_unregister_class(VELK_BITMAP_CLASS); }
};
// Its constructor and destructor do the whole work; nothing needs to refer to the object.
const ClassRegistration g_registration;

}  // namespace

int RegisterBitmapWindowClass() {
    VELK_WNDCLASS c{};
    // The redraw styles repaint the whole window when its size changes, which fitted and centred
    // pictures need. Without VELK_CS_DBLCLKS no double-click message would arrive, and
    // VELK_CS_GLOBALCLASS lets other modules of the process create the window.
    c.style = VELK_CS_VREDRAW | VELK_CS_HREDRAW | VELK_CS_DBLCLKS | VELK_CS_GLOBALCLASS;
    c.proc = GuardedProcedure;
    // Room for one pointer, the slot at offset 0 that StateOf reads.
    c.windowExtra = sizeof(void *);
    c.background = velk_stock_brush(VELK_LTGRAY_BRUSH);
    c.cursor = VELK_IDC_ARROW;
    c.className = VELK_BITMAP_CLASS;
    return velk_register_class(&c);
}

}  // namespace velk::window

// Programs linked with the static library keep this file, and so the
// class, by asking for this symbol (the library's link options do).
extern "C" const int velk_bitmap_window_class = 1;
