// Fuzz target: random sequences of messages to a bitmap window (scrolling,
// keys, zooms, display and source rectangles of any values, records of
// wrong sizes, resizes, minimizing and maximizing, new styles, bitmaps of
// every depth given, turned, resized and freed), each followed by the
// queue's repaints. After every step the scroll positions lie within their
// ranges, the client surface has the client area's size, and what the
// window reports of its bitmap matches the bitmap it holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "velk.h"
#include "velk_platform.h"

namespace {

#define Require(condition) RequireAt(condition, __LINE__)
void RequireAt(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "window_fuzzer: check at line %d failed\n", line);
    std::abort();
}

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    int Pick(int n) { return Byte() % n; }
    uint16_t Word() { return uint16_t(Byte() << 8 | Byte()); }
    int32_t Any() { return int32_t(uint32_t(Word()) << 16 | Word()); }
    // Values up to 200, either sign.
    int32_t Value() { return int32_t(int16_t(Word())) % 200; }
    bool empty() const { return size == 0; }
};

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};
constexpr uint32_t kStyleBits[] = {BWS_FIT, BWS_RGB, BWS_TRACK_THUMB, BWS_AUTOSIZE, BWS_CENTER, BWS_DITHER,
                                   BWS_BACKGROUND_PALETTE, VELK_WS_HSCROLL, VELK_WS_VSCROLL};

// A record followed by room for every size Input::Value can claim for it.
template <typename Record>
struct Padded {
    Record record{};
    uint8_t room[256]{};
};

uint32_t Style(Input &in) {
    uint32_t style = VELK_WS_POPUP | VELK_WS_VISIBLE;
    const int bits = in.Byte();
    for (int i = 0; i < int(sizeof kStyleBits / sizeof kStyleBits[0]); ++i)
        if (bits & (1 << (i % 8)) && (i < 8 || in.Pick(2))) style |= kStyleBits[i];
    return style;
}

void GiveBitmap(Input &in, VELK_HWND w) {
    BitmapDesc desc{};
    const int depth = kDepths[in.Pick(6)];
    const int width = 1 + in.Pick(48), height = 1 + in.Pick(48);
    if (VELK_CreateBitmap(&desc, MEMKIND_GLOBAL, width, height, depth, in.Pick(2) ? ORDER_BGR : ORDER_RGB, nullptr,
                          in.Pick(2) ? TOP_LEFT : BOTTOM_LEFT) != STATUS_OK)
        return;
    VELK_FillBitmap(&desc, VELK_COLORREF(in.Any()) & 0xFFFFFF);
    velk_send_message(w, BWM_COPY_BITMAP, in.Pick(2), VELK_LPARAM(&desc));
    VELK_FreeBitmap(&desc);
}

void Step(Input &in, VELK_HWND w) {
    const VELK_WPARAM redraw = in.Pick(4) != 0;
    switch (in.Pick(18)) {
        case 0:
        case 1:
            velk_send_message(w, in.Pick(2) ? VELK_WM_HSCROLL : VELK_WM_VSCROLL,
                              VELK_WPARAM(in.Pick(9)) | (VELK_WPARAM(in.Value()) << 16), 0);
            break;
        case 2: {
            constexpr int kKeys[] = {VELK_VK_PRIOR, VELK_VK_NEXT, VELK_VK_END, VELK_VK_HOME,
                                     VELK_VK_LEFT,  VELK_VK_UP,   VELK_VK_RIGHT, VELK_VK_DOWN};
            velk_post_message(w, VELK_WM_KEYDOWN, kKeys[in.Pick(8)], 0);
            break;
        }
        case 3: velk_send_message(w, BWM_SET_ZOOM, redraw, VELK_LPARAM(in.Word() % 600)); break;
        case 4: {
            BitmapWindowZoom zoom{sizeof zoom, in.Value(), in.Pick(2), in.Value(), in.Value()};
            if (in.Pick(4) == 0) zoom.X = in.Any(), zoom.Y = in.Any();
            if (in.Pick(8) == 0) zoom.Size = in.Value();
            velk_send_message(w, BWM_ZOOM_AT, redraw, VELK_LPARAM(&zoom));
            break;
        }
        case 5: {
            // Rectangles of any values, as long as the window would not take
            // their size (which only costs time).
            const bool any = in.Pick(4) == 0 && !(velk_get_window_long(w, VELK_GWL_STYLE) & BWS_AUTOSIZE);
            VELK_RECT r{in.Value(), in.Value(), in.Value(), in.Value()};
            if (any) r = {in.Any(), in.Any(), in.Any(), in.Any()};
            velk_send_message(w, BWM_SET_DISPLAY_RECT, redraw, VELK_LPARAM(&r));
            break;
        }
        case 6: {
            VELK_RECT r{in.Value(), in.Value(), in.Value(), in.Value()};
            if (in.Pick(4) == 0) r = {in.Any(), in.Any(), in.Any(), in.Any()};
            velk_send_message(w, BWM_SET_SOURCE_RECT, redraw, in.Pick(3) ? VELK_LPARAM(&r) : 0);
            break;
        }
        case 7: velk_move_window(w, 0, 0, in.Pick(200), in.Pick(200), in.Pick(2)); break;
        case 8: {
            constexpr int kShows[] = {VELK_SW_MINIMIZE, VELK_SW_SHOWMAXIMIZED, VELK_SW_RESTORE, VELK_SW_HIDE,
                                      VELK_SW_SHOW};
            velk_show_window(w, kShows[in.Pick(5)]);
            break;
        }
        case 9: {
            // A window that starts sizing itself to its picture first gets a
            // display rectangle of modest size: a window as large as a
            // rectangle of any values only costs time.
            const uint32_t style = Style(in);
            if ((style & BWS_AUTOSIZE) && !(velk_get_window_long(w, VELK_GWL_STYLE) & BWS_AUTOSIZE)) {
                VELK_RECT r{in.Value(), in.Value(), in.Value(), in.Value()};
                velk_send_message(w, BWM_SET_DISPLAY_RECT, 0, VELK_LPARAM(&r));
            }
            velk_send_message(w, BWM_SET_STYLE, redraw, VELK_LPARAM(style));
            break;
        }
        case 10: GiveBitmap(in, w); break;
        case 11: velk_send_message(w, BWM_FREE, redraw, 0); break;
        case 12: velk_send_message(w, BWM_ROTATE, redraw, VELK_LPARAM(uint16_t(in.Pick(4) * 90 - 90)) | (in.Pick(2) << 16)); break;
        case 13: velk_send_message(w, BWM_SIZE, redraw, VELK_LPARAM(in.Pick(80)) | (VELK_LPARAM(in.Pick(80)) << 16)); break;
        case 14: velk_send_message(w, BWM_REFRESH, redraw, VELK_LPARAM(in.Pick(2)) | (VELK_LPARAM(in.Pick(2)) << 16)); break;
        case 15: {
            // Records of any size, each at the start of room for the largest
            // size claimed: a record of another kind the claimed size names
            // is read from zeros, never past the room.
            Padded<BitmapWindowLoad> load;
            load.record.Size = in.Pick(2) ? in.Value() : int32_t(sizeof load.record);
            std::memset(load.record.FileName, 'a' + in.Pick(26), sizeof load.record.FileName);
            velk_send_message(w, BWM_LOAD, redraw, VELK_LPARAM(&load.record));
            Padded<BitmapWindowColorRes> colors;
            colors.record = {in.Pick(2) ? in.Value() : int32_t(sizeof colors.record), kDepths[in.Pick(6)], in.Pick(8),
                             in.Pick(2)};
            velk_send_message(w, BWM_COLOR_RES, redraw, VELK_LPARAM(&colors.record));
            Padded<BitmapWindowShear> shear;
            shear.record = {int32_t(sizeof shear.record), in.Value() * 10, in.Pick(2), 0};
            velk_send_message(w, BWM_SHEAR, redraw, VELK_LPARAM(&shear.record));
            break;
        }
        case 16: velk_send_message(w, BWM_INVERT, redraw, 0); break;
        default: {
            // Any private number with no argument, except taking over a
            // bitmap (whose caller keeps the one it replaces) and the
            // scanner, which is no part of the window.
            const unsigned message = VELK_WM_USER + unsigned(in.Pick(64));
            if (message != BWM_SET_BITMAP && message != BWM_TWAIN_SELECT && message != BWM_TWAIN_ACQUIRE)
                velk_send_message(w, message, redraw, 0);
            break;
        }
    }
    // The queue's posts and repaints, as a message loop would handle them.
    VELK_MSG m;
    for (int n = 0; n < 64 && velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE); ++n) velk_dispatch_message(&m);
}

void Check(VELK_HWND w) {
    for (int bar : {VELK_SB_HORZ, VELK_SB_VERT}) {
        int low = 0, high = 0;
        Require(velk_get_scroll_range(w, bar, &low, &high) == 1);
        const int position = velk_get_scroll_pos(w, bar);
        Require(low <= position && position <= high && low == 0);
    }
    VELK_RECT client;
    Require(velk_get_client_rect(w, &client) == 1 && client.right >= 0 && client.bottom >= 0);
    VELK_HDC dc = velk_window_dc(w);
    Require(velk_dc_get_caps(dc, VELK_DC_HORZRES) == client.right);
    Require(velk_dc_get_caps(dc, VELK_DC_VERTRES) == client.bottom);
    auto *shown = reinterpret_cast<BitmapDesc *>(velk_send_message(w, BWM_GET_BITMAP, 0, 0));
    BitmapWindowInfo info{sizeof info, -1, -1, -1};
    Require(velk_send_message(w, BWM_GET_INFO, 0, VELK_LPARAM(&info)) == STATUS_OK);
    if (shown) {
        Require(shown->Flags & ALLOCATED);
        Require(info.Width == shown->Width && info.Height == shown->Height && info.BitsPerPixel == shown->BitsPerPixel);
    } else {
        Require(info.Width == 0 && info.Height == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    const int windows = velk_window_live_count();
    VELK_HWND w = velk_create_window(VELK_BITMAP_CLASS, "", Style(in), 0, 0, in.Pick(300), in.Pick(300),
                                     nullptr, 0, nullptr);
    Require(w != nullptr);
    if (in.Pick(4)) GiveBitmap(in, w);
    for (int steps = 0; steps < 40 && !in.empty(); ++steps) {
        Step(in, w);
        Check(w);
    }
    Require(velk_destroy_window(w) == 1);
    Require(velk_window_live_count() == windows);
    VELK_MSG m;
    while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) {}
    return 0;
}
