// velk view: shows images in a bitmap window on the desktop, to scroll,
// zoom, page through, turn and print from the keyboard.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "velk_platform.h"

namespace cli {
namespace {

// Runs a message loop around one bitmap window that holds the picture and does the loading,
// scaling, turning and printing when sent BWM_ messages. RunView parses the arguments, makes the
// window, shows the first file, and then offers key presses to Key and turns wheel messages into
// zooms before the window gets the rest. A single Viewer, passed by reference, carries the file
// list, the position in it, the zoom and a copy of the picture's size. That copy goes stale
// whenever the picture changes, so such a step calls ReadSize and then UpdateTitle, in that order.
constexpr char kHelp[] =
    "usage: velk view [--zoom PERCENT] [--size WxH] [--print-dir DIR] FILE...\n"
    "\n"
    "Shows each FILE in a window of the X display named by DISPLAY, the first\n"
    "one first; the title gives the file's name, size and the zoom.\n"
    "\n"
    "keys:\n"
    "  arrows, Page Up, Page Down, Home, End   scroll\n"
    "  + and -, or the mouse wheel             zoom in and out (the wheel around the pointer)\n"
    "  1                                       back to 100 per cent\n"
    "  n or space, p or backspace              next and previous file\n"
    "  r, shift r                              turn a quarter clockwise, counter-clockwise\n"
    "  ctrl p                                  print the picture, fitted to an A4 page, as a\n"
    "                                          PDF file in --print-dir (default: the current folder)\n"
    "  q or escape                             quit\n"
    "\n"
    "--zoom PERCENT sets the first zoom (default 100); --size WxH the window's\n"
    "size (default: the picture's, within the screen). Without a display it\n"
    "says so and ends.\n";

// Zoom steps the keys move through, in percent.
constexpr int kZooms[] = {5, 10, 20, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800, 1200, 1600, 3200};
constexpr int kLoadNameField = 80;  // the load record's name field, terminator included
constexpr int kPrintDpi = 150;

struct Viewer {
    VELK_HWND window = nullptr;
    std::vector<std::string> files;
    size_t current = 0;
    // In percent: first the value of --zoom, then the last zoom the window accepted.
    int zoom = 100;
    int width = 0, height = 0;  // of the shown picture; 0 when none
    std::string failure;        // why the current file shows nothing
};

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Needs at least one file and a current size, since a width of 0 makes it put the failure text
// where the size and zoom would go. The position, such as "2/5", is added only when there are
// several files.
void UpdateTitle(Viewer &v) {
    std::string title = BaseName(v.files[v.current]);
    char detail[128];
    if (v.width > 0)
        std::snprintf(detail, sizeof detail, " - %d x %d - %d%%", v.width, v.height, v.zoom);
    else
        std::snprintf(detail, sizeof detail, " - %s", v.failure.c_str());
    title += detail;
    if (v.files.size() > 1) title += " - " + std::to_string(v.current + 1) + "/" + std::to_string(v.files.size());
    velk_set_window_text(v.window, title.c_str());
}

// The window fills in the record, whose first field tells it the record's size. The other fields
// start at 0, so they read as no picture if nothing is written to them.
void ReadSize(Viewer &v) {
    BitmapWindowInfo info{sizeof info, 0, 0, 0};
    velk_send_message(v.window, BWM_GET_INFO, 0, VELK_LPARAM(&info));
    v.width = info.Width;
    v.height = info.Height;
}

// Shows a file: through the window's load message when its name fits the
// record, else loaded here and handed to the window.
void Show(Viewer &v, size_t index) {
    v.current = index;
    const std::string &name = v.files[index];
    StatusCode status;
    // The comparison is strict to leave room for the terminator: a name of 79 characters fills the
    // 80 bytes, one of 80 takes the other branch.
    if (name.size() < size_t(kLoadNameField)) {
        BitmapWindowLoad record{};
        record.Size = sizeof record;
        std::memcpy(record.FileName, name.c_str(), name.size() + 1);
        status = StatusCode(velk_send_message(v.window, BWM_LOAD, 1, VELK_LPARAM(&record)));
    } else {
        BitmapDesc loaded{};
        status = VELK_LoadBitmap(name.c_str(), &loaded, 0, ORDER_BGR);
        if (status == STATUS_OK) {
            auto *shown = reinterpret_cast<BitmapDesc *>(velk_send_message(v.window, BWM_GET_BITMAP, 0, 0));
            // The old descriptor is copied before the new bitmap is set, because the pointer leads
            // to the window's current bitmap. The copy is freed only after the exchange, so the
            // window does not hold freed pixels, and only if its flags say that its memory was
            // allocated.
            BitmapDesc previous = shown ? *shown : BitmapDesc{};
            velk_send_message(v.window, BWM_SET_BITMAP, 1, VELK_LPARAM(&loaded));
            if (previous.Flags & ALLOCATED) VELK_FreeBitmap(&previous);
        }
    }
    if (status != STATUS_OK) {
        // A file that cannot be shown leaves the window empty, not showing
        // the file before it under this one's name.
        velk_send_message(v.window, BWM_FREE, 1, 0);
        v.failure = StatusMessage(status);
        std::fprintf(stderr, "velk view: %s: %s (status %d)\n", name.c_str(), v.failure.c_str(), status);
    }
    // Read after a failure too: the window was just emptied, and the title picks the failure text
    // by the width.
    ReadSize(v);
    UpdateTitle(v);
}

// Asks the window for the zoom and records it only on a positive answer, so the title and the next
// step start from what is really shown. The point x, y matters for the wheel; the keys pass
// atPoint as false and zeros.
void ZoomTo(Viewer &v, int zoom, bool atPoint, int x, int y) {
    BitmapWindowZoom record{sizeof record, zoom, atPoint ? 0 : 1, x, y};
    if (velk_send_message(v.window, BWM_ZOOM_AT, 1, VELK_LPARAM(&record)) > 0) v.zoom = zoom;
    UpdateTitle(v);
}

// Finds the nearest step strictly above or below, which relies on kZooms being in ascending order.
// The zoom need not be a step itself: from 90, up gives 100 and down gives 75. Past either end it
// comes back unchanged, so 3200 stays 3200 and 3 does not jump up to 5.
int NextZoom(int zoom, int direction) {
    if (direction > 0) {
        for (int z : kZooms)
            if (z > zoom) return z;
        return zoom;
    }
    int best = zoom;
    for (int z : kZooms)
        if (z < zoom) best = z;
    return best;
}

void Print(Viewer &v, const std::string &folder) {
    if (v.width <= 0) return;
    VELK_PRINTER printer{};
    std::snprintf(printer.Folder, sizeof printer.Folder, "%s", folder.c_str());
    printer.XResolution = printer.YResolution = kPrintDpi;
    // The folder and resolution reach the print message through the default printer, so this has
    // to come before BWM_PRINT.
    velk_printer_set_default(&printer);
    BitmapWindowPrint record{sizeof record, nullptr, 0, 0, 0, 0, 1};
    const bool printed = velk_send_message(v.window, BWM_PRINT, 0, VELK_LPARAM(&record)) != 0;
    if (printed) std::fprintf(stderr, "velk view: printed %s in %s\n", v.files[v.current].c_str(), folder.c_str());
    else std::fprintf(stderr, "velk view: %s could not be printed in %s\n", v.files[v.current].c_str(), folder.c_str());
}

// The viewer's own keys; answers whether the key was one.
bool Key(Viewer &v, int key, const std::string &printDir) {
    const bool shift = velk_get_key_state(VELK_VK_SHIFT) != 0;
    const bool control = velk_get_key_state(VELK_VK_CONTROL) != 0;
    switch (key) {
        case VELK_VK_OEM_PLUS:
        case VELK_VK_ADD: ZoomTo(v, NextZoom(v.zoom, 1), false, 0, 0); return true;
        case VELK_VK_OEM_MINUS:
        case VELK_VK_SUBTRACT: ZoomTo(v, NextZoom(v.zoom, -1), false, 0, 0); return true;
        case '1': ZoomTo(v, 100, false, 0, 0); return true;
        case 'N':
        case VELK_VK_SPACE:
            // At the last file nothing moves, yet the key still counts as handled and is not
            // passed on to the window.
            if (v.current + 1 < v.files.size()) Show(v, v.current + 1);
            return true;
        case 'P':
            // Only P looks at control: with it the picture is printed, without it the key acts
            // like backspace.
            if (control) {
                Print(v, printDir);
                return true;
            }
            [[fallthrough]];
        case VELK_VK_BACK:
            if (v.current > 0) Show(v, v.current - 1);
            return true;
        case 'R':
            // The angle travels in the low 16 bits. The cast turns -90 into 65446, which keeps the
            // sign bits of a negative angle out of the upper half, where the 1 is placed.
            velk_send_message(v.window, BWM_ROTATE, 1, VELK_LPARAM(uint16_t(shift ? -90 : 90)) | (1 << 16));
            ReadSize(v);
            UpdateTitle(v);
            return true;
        case 'Q':
        case VELK_VK_ESCAPE: velk_destroy_window(v.window); return true;
        default: return false;
    }
}

}  // namespace

int RunView(int argc, char **argv) {
    Viewer v;
    int window_width = 0, window_height = 0;
    std::string print_dir = ".";
    Arguments args(argc, argv);
    while (const char *next = args.Next()) {
        const std::string arg = next;
        if (!args.IsOption()) {
            v.files.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (arg != "--zoom" && arg != "--size" && arg != "--print-dir")
            return Usage("view", "unknown option '" + arg + "'");
        const char *value = args.Value();
        if (!value) return Usage("view", arg + " needs a value");
        if (arg == "--zoom") {
            if (!ParseInt(value, &v.zoom) || v.zoom < 1 || v.zoom > 3200)
                return Usage("view", "--zoom takes a percentage from 1 to 3200");
        } else if (arg == "--size") {
            if (!ParseSize(value, &window_width, &window_height) || window_width > 16384 || window_height > 16384)
                return Usage("view", "--size takes WIDTHxHEIGHT");
        } else {
            print_dir = value;
        }
    }
    if (v.files.empty()) return Usage("view", "no image to show");

    int screen_width = 0, screen_height = 0;
    if (!velk_display_size(&screen_width, &screen_height)) {
        std::fprintf(stderr, "velk view: no display (DISPLAY is not set, or its display cannot be opened)\n");
        return kFailed;
    }
    // The window's text is its title: it loads nothing by itself.
    const uint32_t style = VELK_WS_OVERLAPPEDWINDOW | VELK_WS_HSCROLL | VELK_WS_VSCROLL;
    v.window = velk_create_window(VELK_BITMAP_CLASS, "velk view", style, 0, 0,
                                  window_width > 0 ? window_width : 320, window_height > 0 ? window_height : 240,
                                  nullptr, 0, nullptr);
    if (!v.window) {
        std::fprintf(stderr, "velk view: the window cannot be made\n");
        return kFailed;
    }
    // Sent before the first Show, so that the window and v.zoom agree when the first title is
    // written.
    if (v.zoom != 100) velk_send_message(v.window, BWM_SET_ZOOM, 0, v.zoom);
    Show(v, 0);
    // Without --size the window was made 320 by 240, as the picture's size is known only after
    // Show.
    if (window_width <= 0) {
        // The picture's size at the zoom, within the screen.
        const int64_t w = int64_t(v.width) * v.zoom / 100, h = int64_t(v.height) * v.zoom / 100;
        // The 64-bit product cannot overflow at high zooms. The lower bound of 64 keeps a usable
        // window for a tiny picture or a failed load, and nine tenths of the screen is the upper
        // one: 4000 pixels at 50 per cent make 2000, cut to 1728 on a screen 1920 wide.
        const int fit_w = int(std::min<int64_t>(std::max<int64_t>(w, 64), screen_width * 9 / 10));
        const int fit_h = int(std::min<int64_t>(std::max<int64_t>(h, 48), screen_height * 9 / 10));
        velk_move_window(v.window, 0, 0, fit_w, fit_h, 1);
        velk_send_message(v.window, BWM_REFRESH, 1, 1);
    }
    if (velk_window_present(v.window) != 1) {
        std::fprintf(stderr, "velk view: no display\n");
        velk_destroy_window(v.window);
        return kFailed;
    }
    velk_show_window(v.window, VELK_SW_SHOW);
    velk_set_focus(v.window);

    VELK_MSG m;
    while (velk_get_message(&m, nullptr, 0, 0) > 0) {
        // A key that Key accepts skips translation and dispatch, so the window does not act on it
        // as well. Others, such as the arrows, go on to the window.
        if (m.hwnd == v.window && m.message == VELK_WM_KEYDOWN && Key(v, int(m.wParam), print_dir)) continue;
        if (m.hwnd == v.window && m.message == VELK_WM_MOUSEWHEEL) {
            // Each half is a signed 16-bit screen coordinate, so 0xFFF6 means -10, as can occur
            // left of or above the origin. ZoomTo is given the point in the window's own
            // coordinates.
            VELK_POINT at{int32_t(int16_t(m.lParam & 0xFFFF)), int32_t(int16_t((m.lParam >> 16) & 0xFFFF))};
            velk_screen_to_client(v.window, &at);
            // Only the sign of the wheel's turn counts: each message moves one zoom step, whatever
            // its size.
            const int delta = int16_t((m.wParam >> 16) & 0xFFFF);
            ZoomTo(v, NextZoom(v.zoom, delta > 0 ? 1 : -1), true, at.x, at.y);
            continue;
        }
        velk_translate_message(&m);
        velk_dispatch_message(&m);
    }
    return kOk;
}

}  // namespace cli
