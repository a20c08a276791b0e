// The presenter: top-level windows mirrored into windows of an X display.
// Painted client pixels are copied into an X image and put on the window,
// the standard scroll bars are drawn beside them, and the display's keys,
// buttons, wheel, resizes and close requests come back as the window's
// messages. Each thread that presents windows has its own connection, used
// from that thread alone.
#include "platform/window.h"

#if VELK_HAVE_X11

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gdi.h"

namespace velk::platform {

// Ties a top-level window to an X window and keeps the two in step. PresentWindow creates the
// Presentation and lists it in the thread's Connection; the window's `presentation` and that list
// both point to it and are cleared together. Outgoing pixels pass through SizeImage, ConvertRect
// and PutRect in that order, with DrawBars after them. Incoming events are read by PresenterPump,
// and Handle finds the presentation by its X window and mostly posts messages. Without X11 the
// same entry points exist but do nothing.
struct Presentation {
    velk_window *window = nullptr;
    Window xwindow = 0;
    GC gc = nullptr;
    XImage *image = nullptr;  // the client area in the display's pixel format
    int image_width = 0, image_height = 0;
    int xwidth = 0, xheight = 0;  // the size the X window was last given or reported
    // Follows MapNotify and UnmapNotify, not the requests to map or unmap. Nothing is drawn while
    // it is false.
    bool mapped = false;
    Time last_click = 0;
    // Starts far outside the window so that a first press near the corner isn't within the
    // double-click distance.
    int last_x = -100, last_y = -100;
    // A thumb being dragged: the bar, and where the drag started.
    int drag_bar = -1;
    // The origin is in pixels along the bar, the start position in scroll units.
    int drag_origin = 0, drag_start_position = 0;
};

namespace {

constexpr int kBar = 16;          // the scroll bars' thickness, as the window layer counts it
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
constexpr int kWheelNotch = 120;

// The channel layout of a true-color visual.
struct PixelFormat {
    int red_shift = 16, green_shift = 8, blue_shift = 0;
    int red_bits = 8, green_bits = 8, blue_bits = 8;
    // Worked out in SizeImage, since the byte order and pixel size are read from a created image.
    bool native_bgrx = false;  // 32-bit pixels whose bytes are blue, green, red, unused

    // Keeps the top bits of each 8-bit channel and moves them into place. With 5 red bits at shift
    // 11, red 0xFF becomes 31 << 11 = 0xF800.
    unsigned long Pixel(VELK_COLORREF c) const {
        auto put = [](unsigned v, int bits, int shift) {
            return (unsigned long)(v >> (8 - bits)) << shift;
        };
        return put(c & 0xFF, red_bits, red_shift) | put((c >> 8) & 0xFF, green_bits, green_shift) |
               put((c >> 16) & 0xFF, blue_bits, blue_shift);
    }
};

// Derives a channel's place from its mask: 0xF800 gives shift 11 and 5 bits.
void MaskLayout(unsigned long mask, int *shift, int *bits) {
    *shift = 0;
    *bits = 0;
    // Without this, a zero mask would keep the next loop running forever.
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
    *bits = std::min(*bits, 8);
}

struct Connection {
    Display *display = nullptr;
    Visual *visual = nullptr;
    int depth = 0;
    PixelFormat format;
    Atom wm_protocols = 0, wm_delete = 0;
    // The connection owns these and deletes the ones left when it ends.
    std::vector<Presentation *> presented;

    // Runs when the thread ends or when PresenterForget drops the last window, in which case the
    // list is already empty. The X resources go before the display is closed because freeing them
    // needs it.
    ~Connection() {
        for (Presentation *p : presented) {
            if (p->image) XDestroyImage(p->image);
            XFreeGC(display, p->gc);
            XDestroyWindow(display, p->xwindow);
            // The window may outlive the connection, so it must not keep a pointer to the deleted
            // presentation.
            p->window->presentation = nullptr;
            delete p;
        }
        if (display) XCloseDisplay(display);
    }
};

// Null until the first window is presented, and again after the last one is forgotten.
thread_local std::unique_ptr<Connection> t_connection;

void InitThreads() {
    static std::once_flag once;
    // Several threads may use Xlib, each with its own display, so its locking has to be set up
    // once and before the first display is opened.
    std::call_once(once, [] { XInitThreads(); });
}

// Returns the thread's connection, opening it on first use. A null result leaves nothing behind,
// so a later call tries again.
Connection *Connect() {
    if (t_connection) return t_connection.get();
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    InitThreads();
    Display *display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    const int screen = DefaultScreen(display);
    XVisualInfo wanted{};
    wanted.screen = screen;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo *found = XGetVisualInfo(display, VisualScreenMask | VisualClassMask, &wanted, &count);
    if (!found || count == 0) {
        if (found) XFree(found);
        XCloseDisplay(display);
        return nullptr;  // palette displays are not served
    }
    // The default visual when it is true color, else the deepest one.
    XVisualInfo *pick = found;
    for (int i = 0; i < count; ++i) {
        if (found[i].visual == DefaultVisual(display, screen)) {
            pick = &found[i];
            break;
        }
        if (found[i].depth > pick->depth) pick = &found[i];
    }
    auto c = std::make_unique<Connection>();
    c->display = display;
    c->visual = pick->visual;
    c->depth = pick->depth;
    MaskLayout(pick->red_mask, &c->format.red_shift, &c->format.red_bits);
    MaskLayout(pick->green_mask, &c->format.green_shift, &c->format.green_bits);
    MaskLayout(pick->blue_mask, &c->format.blue_shift, &c->format.blue_bits);
    // `pick` points into this array, so it is freed only after the visual, depth and masks have
    // been taken from it.
    XFree(found);
    c->wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    c->wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    t_connection = std::move(c);
    return t_connection.get();
}

int ClientWidthOf(const velk_window *w) {
    // A vertical bar takes its thickness from the width: 200 pixels leave 184 for the client area.
    return std::max(0, w->width - ((w->style & VELK_WS_VSCROLL) ? kBar : 0));
}
int ClientHeightOf(const velk_window *w) {
    return std::max(0, w->height - ((w->style & VELK_WS_HSCROLL) ? kBar : 0));
}

// Gives the presentation an image of the client area's size.
void SizeImage(Connection &c, Presentation &p) {
    const int cw = ClientWidthOf(p.window), ch = ClientHeightOf(p.window);
    // An image of the right size is kept, so ordinary repaints allocate nothing.
    if (p.image && p.image_width == cw && p.image_height == ch) return;
    if (p.image) XDestroyImage(p.image);
    p.image = nullptr;
    // Zero sizes make ConvertRect clip to nothing before it would touch the missing image.
    p.image_width = p.image_height = 0;
    if (cw <= 0 || ch <= 0) return;
    // Four bytes a pixel, enough for 32-bit pixels. It comes from calloc because XDestroyImage
    // releases the data with the image.
    auto *data = static_cast<char *>(std::calloc(size_t(cw) * size_t(ch), 4));
    if (!data) return;
    p.image = XCreateImage(c.display, c.visual, unsigned(c.depth), ZPixmap, 0, data, unsigned(cw),
                           unsigned(ch), 32, 0);
    if (!p.image) {
        // No image took over the buffer, so it must be freed here.
        std::free(data);
        return;
    }
    p.image_width = cw;
    p.image_height = ch;
    // The direct copy in ConvertRect is right only if the display's pixels have the same byte
    // layout as a 32-bit surface.
    c.format.native_bgrx = p.image->bits_per_pixel == 32 && p.image->byte_order == LSBFirst &&
                           c.format.red_shift == 16 && c.format.green_shift == 8 &&
                           c.format.blue_shift == 0 && c.format.red_bits == 8;
}

// Copies a rectangle of the client surface into the image, in the
// display's format.
void ConvertRect(Connection &c, Presentation &p, const VELK_RECT &r) {
    velk_dc *dc = p.window->dc;
    const Surface &s = SurfaceOf(dc);
    const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
    // Clipped to the surface as well as the image, since the two can differ in size.
    const int x1 = std::min({r.right, s.width, p.image_width});
    const int y1 = std::min({r.bottom, s.height, p.image_height});
    if (x0 >= x1 || y0 >= y1) return;
    VELK_COLORREF table[256];
    // For up to 8 bits the colors are looked up once per call instead of once per pixel; deeper
    // surfaces leave the table unset and don't read it.
    if (s.depth <= 8) ValueColors(dc->colors, s.depth, table);
    for (int y = y0; y < y1; ++y) {
        const uint8_t *row = s.pixels + int64_t(y) * s.stride;
        char *out = p.image->data + int64_t(y) * p.image->bytes_per_line;
        if (s.depth == 32 && c.format.native_bgrx) {
            std::memcpy(out + x0 * 4, row + x0 * 4, size_t(x1 - x0) * 4);
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const uint32_t v = GetValue(row, x, s.depth);
            const VELK_COLORREF color = s.depth <= 8 ? table[v & 0xFF] : UnpackDeep(v, s.depth);
            // XPutPixel takes care of the image's byte order and pixel size, so this slower path
            // serves the other formats.
            XPutPixel(p.image, x, y, c.format.Pixel(color));
        }
    }
}

// The thumb of a bar along its length: start and size in pixels.
void Thumb(const velk_window *w, int bar, int length, int *start, int *size) {
    const ScrollBar &b = w->bars[bar];
    const int range = b.maximum - b.minimum;
    const int page = bar == VELK_SB_HORZ ? ClientWidthOf(w) : ClientHeightOf(w);
    // With nothing to scroll the thumb fills the bar, and the division by the range below is
    // avoided.
    if (range <= 0 || length <= 0) {
        *start = 0;
        *size = length;
        return;
    }
    // The thumb's share of the bar is page over range plus page, but at least 8 pixels. With range
    // 300, page 100 and length 100 it is 25 pixels; at 150 above the minimum it starts at 75 * 150
    // / 300 = 37.
    const int64_t total = int64_t(range) + page;
    *size = std::max<int>(kBar / 2, int(int64_t(length) * page / std::max<int64_t>(total, 1)));
    *size = std::min(*size, length);
    *start = int(int64_t(length - *size) * (b.position - b.minimum) / range);
}

// Draws straight onto the X window, as the image covers only the client area. Callers check
// `mapped` first.
void DrawBars(Connection &c, Presentation &p) {
    const velk_window *w = p.window;
    const int cw = ClientWidthOf(w), ch = ClientHeightOf(w);
    const unsigned long track = c.format.Pixel(0xE0E0E0), thumb = c.format.Pixel(0x808080);
    if (w->style & VELK_WS_HSCROLL) {
        XSetForeground(c.display, p.gc, track);
        XFillRectangle(c.display, p.xwindow, p.gc, 0, ch, unsigned(std::max(cw, 1)), kBar);
        int start, size;
        Thumb(w, VELK_SB_HORZ, cw, &start, &size);
        XSetForeground(c.display, p.gc, thumb);
        // The thumb is inset 2 pixels on each side, leaving 12 of the bar's 16.
        XFillRectangle(c.display, p.xwindow, p.gc, start, ch + 2, unsigned(std::max(size, 1)), kBar - 4);
    }
    if (w->style & VELK_WS_VSCROLL) {
        XSetForeground(c.display, p.gc, track);
        XFillRectangle(c.display, p.xwindow, p.gc, cw, 0, kBar, unsigned(std::max(ch, 1)));
        int start, size;
        Thumb(w, VELK_SB_VERT, ch, &start, &size);
        XSetForeground(c.display, p.gc, thumb);
        XFillRectangle(c.display, p.xwindow, p.gc, cw + 2, start, kBar - 4, unsigned(std::max(size, 1)));
    }
    // With both bars there is a corner that belongs to neither, so it is filled separately.
    if ((w->style & VELK_WS_HSCROLL) && (w->style & VELK_WS_VSCROLL)) {
        XSetForeground(c.display, p.gc, track);
        XFillRectangle(c.display, p.xwindow, p.gc, cw, ch, kBar, kBar);
    }
}

void PutRect(Connection &c, Presentation &p, const VELK_RECT &r) {
    // Nothing is lost by skipping an unmapped window, because MapNotify redraws it whole.
    if (!p.image || !p.mapped) return;
    const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
    const int x1 = std::min(r.right, p.image_width), y1 = std::min(r.bottom, p.image_height);
    if (x0 >= x1 || y0 >= y1) return;
    XPutImage(c.display, p.xwindow, p.gc, p.image, x0, y0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0));
}

void RedrawAll(Connection &c, Presentation &p) {
    // Must come first, since the rectangle below is taken from the new image size.
    SizeImage(c, p);
    const VELK_RECT all{0, 0, p.image_width, p.image_height};
    ConvertRect(c, p, all);
    PutRect(c, p, all);
    if (p.mapped) DrawBars(c, p);
    // Xlib buffers requests, so without a flush the drawing could wait until the next read of
    // events.
    XFlush(c.display);
}

Presentation *Find(Connection &c, Window xwindow) {
    for (Presentation *p : c.presented)
        if (p->xwindow == xwindow) return p;
    // Events can still be queued for a window that has been destroyed; Handle drops them on this
    // null.
    return nullptr;
}

struct KeyMap {
    KeySym sym;
    int key;
};
// Keypad, left and right, and shifted forms share one key code, so receivers needn't tell them
// apart.
constexpr KeyMap kKeys[] = {
    {XK_Prior, VELK_VK_PRIOR},       {XK_Next, VELK_VK_NEXT},         {XK_End, VELK_VK_END},
    {XK_Home, VELK_VK_HOME},         {XK_Left, VELK_VK_LEFT},         {XK_Up, VELK_VK_UP},
    {XK_Right, VELK_VK_RIGHT},       {XK_Down, VELK_VK_DOWN},         {XK_KP_Prior, VELK_VK_PRIOR},
    {XK_KP_Next, VELK_VK_NEXT},      {XK_KP_End, VELK_VK_END},        {XK_KP_Home, VELK_VK_HOME},
    {XK_KP_Left, VELK_VK_LEFT},      {XK_KP_Up, VELK_VK_UP},          {XK_KP_Right, VELK_VK_RIGHT},
    {XK_KP_Down, VELK_VK_DOWN},      {XK_Return, VELK_VK_RETURN},     {XK_KP_Enter, VELK_VK_RETURN},
    {XK_Escape, VELK_VK_ESCAPE},     {XK_BackSpace, VELK_VK_BACK},    {XK_Tab, VELK_VK_TAB},
    {XK_space, VELK_VK_SPACE},       {XK_Delete, VELK_VK_DELETE},     {XK_equal, VELK_VK_OEM_PLUS},
    {XK_plus, VELK_VK_OEM_PLUS},     {XK_minus, VELK_VK_OEM_MINUS},   {XK_underscore, VELK_VK_OEM_MINUS},
    {XK_KP_Add, VELK_VK_ADD},        {XK_KP_Subtract, VELK_VK_SUBTRACT}, {XK_comma, VELK_VK_OEM_COMMA},
    {XK_less, VELK_VK_OEM_COMMA},    {XK_period, VELK_VK_OEM_PERIOD}, {XK_greater, VELK_VK_OEM_PERIOD},
    {XK_Shift_L, VELK_VK_SHIFT},     {XK_Shift_R, VELK_VK_SHIFT},     {XK_Control_L, VELK_VK_CONTROL},
    {XK_Control_R, VELK_VK_CONTROL},
};

int KeyCode(XKeyEvent *event) {
    // Index 0 asks for the unshifted symbol, so Shift with the C key still gives XK_c and then
    // 'C'. Shift itself is reported through the key state.
    const KeySym sym = XLookupKeysym(event, 0);
    if (sym >= XK_a && sym <= XK_z) return int('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return int(sym);
    if (sym >= XK_0 && sym <= XK_9) return int(sym);
    if (sym >= XK_F1 && sym <= XK_F12) return int(VELK_VK_F1 + (sym - XK_F1));
    for (const KeyMap &k : kKeys)
        if (k.sym == sym) return k.key;
    // Zero means the key has no code here, and Handle posts no message for it.
    return 0;
}

// The window that keys go to: the thread's focus when it lies in the
// presented window, else the presented window itself.
velk_window *KeyTarget(velk_window *top) {
    // Climbs from the focus through its parents. Without a focus the loop doesn't run and the top
    // window gets the keys.
    velk_window *focus = ThisQueue().focus;
    for (velk_window *w = focus; w; w = w->parent)
        if (w == top) return focus;
    return top;
}

VELK_LPARAM PackPoint(int x, int y) {
    // x goes in the low 16 bits and y in the high ones: (10, 20) gives 0x0014000A. A coordinate of
    // -1 is kept as 0xFFFF.
    return VELK_LPARAM((uint32_t(x) & 0xFFFF) | ((uint32_t(y) & 0xFFFF) << 16));
}

// A press in a scroll bar: above or below the thumb pages, on it drags.
bool BarPress(Presentation &p, int x, int y) {
    // Returns true when the press belongs to the bars, so that Handle doesn't also report it as a
    // click in the client area.
    velk_window *w = p.window;
    const int cw = ClientWidthOf(w), ch = ClientHeightOf(w);
    int bar = -1, along = 0, length = 0;
    if ((w->style & VELK_WS_VSCROLL) && x >= cw && y < ch) {
        bar = VELK_SB_VERT;
        along = y;
        length = ch;
    } else if ((w->style & VELK_WS_HSCROLL) && y >= ch && x < cw) {
        bar = VELK_SB_HORZ;
        along = x;
        length = cw;
    }
    // A press in the corner between two bars is taken without a message; one in the client area
    // returns false.
    if (bar < 0) return x >= cw || y >= ch;
    int start, size;
    // Uses the same length as DrawBars, so the hit test agrees with the thumb on screen.
    Thumb(w, bar, length, &start, &size);
    const unsigned message = bar == VELK_SB_VERT ? VELK_WM_VSCROLL : VELK_WM_HSCROLL;
    if (along < start) PostToWindow(w, message, VELK_SB_PAGEUP, 0);
    else if (along >= start + size) PostToWindow(w, message, VELK_SB_PAGEDOWN, 0);
    else {
        // Only the starting point is noted; the scroll messages come from later motion and the
        // release.
        p.drag_bar = bar;
        p.drag_origin = along;
        p.drag_start_position = w->bars[bar].position;
    }
    return true;
}

// The position a dragged thumb stands for.
int DragPosition(const Presentation &p, int along) {
    const velk_window *w = p.window;
    const ScrollBar &b = w->bars[p.drag_bar];
    const int length = p.drag_bar == VELK_SB_VERT ? ClientHeightOf(w) : ClientWidthOf(w);
    int start, size;
    Thumb(w, p.drag_bar, length, &start, &size);
    // At least 1, to avoid dividing by zero when the thumb fills the bar.
    const int travel = std::max(1, length - size);
    // Measured from the start of the drag, so repeated motion adds up no error. With travel 75 and
    // range 300, 15 pixels move the position by 60.
    const int64_t moved = int64_t(along - p.drag_origin) * (b.maximum - b.minimum) / travel;
    return int(std::clamp<int64_t>(p.drag_start_position + moved, b.minimum, b.maximum));
}

void Handle(Connection &c, XEvent &event) {
    Presentation *p = Find(c, event.xany.window);
    if (!p) return;
    velk_window *w = p->window;
    switch (event.type) {
        case Expose:
            // Exposures come in series, and count 0 marks the last, so one full redraw serves them
            // all.
            if (event.xexpose.count == 0) RedrawAll(c, *p);
            break;
        case MapNotify:
            p->mapped = true;
            RedrawAll(c, *p);
            break;
        case UnmapNotify: p->mapped = false; break;
        case ConfigureNotify: {
            const int width = event.xconfigure.width, height = event.xconfigure.height;
            // Moves also arrive here with an unchanged size, as do the echoes of resizes that
            // PresenterGeometry has already recorded.
            if (width == p->xwidth && height == p->xheight) break;
            p->xwidth = width;
            p->xheight = height;
            if (width != w->width || height != w->height) ResizeFromDesktop(w, width, height);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            const bool down = event.type == KeyPress;
            // The event's state tells how the modifiers stood before this key changed. The key's
            // own change is therefore applied afterwards; in the other order, pressing Shift would
            // leave it marked as up.
            SetKeyDown(VELK_VK_SHIFT, (event.xkey.state & ShiftMask) != 0);
            SetKeyDown(VELK_VK_CONTROL, (event.xkey.state & ControlMask) != 0);
            const int key = KeyCode(&event.xkey);
            if (!key) break;
            SetKeyDown(key, down);
            PostToWindow(KeyTarget(w), down ? VELK_WM_KEYDOWN : VELK_WM_KEYUP, key, 1);
            break;
        }
        case ButtonPress: {
            const int x = event.xbutton.x, y = event.xbutton.y;
            // X reports the wheel as presses of buttons 4 and 5. The step goes in the high word,
            // with -120 as 0xFF88, and the point is offset by the window's origin, unlike that of
            // a click.
            if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
                const int delta = event.xbutton.button == Button4 ? kWheelNotch : -kWheelNotch;
                PostToWindow(KeyTarget(w), VELK_WM_MOUSEWHEEL, VELK_WPARAM(uint32_t(delta & 0xFFFF) << 16),
                             PackPoint(w->x + x, w->y + y));
                break;
            }
            if (event.xbutton.button != Button1) break;
            if (BarPress(*p, x, y)) break;
            // A second press counts as double only if the window's class asks for it and it is
            // close enough in time and place to the last one.
            const bool doubled = w->window_class && (w->window_class->record.style & VELK_CS_DBLCLKS) &&
                                 event.xbutton.time - p->last_click <= kDoubleClickMs &&
                                 std::abs(x - p->last_x) <= kDoubleClickSlop &&
                                 std::abs(y - p->last_y) <= kDoubleClickSlop;
            // Clearing the time after a double click makes a quick third press count as a new
            // single one.
            p->last_click = doubled ? 0 : event.xbutton.time;
            p->last_x = x;
            p->last_y = y;
            PostToWindow(w, doubled ? VELK_WM_LBUTTONDBLCLK : VELK_WM_LBUTTONDOWN, 1, PackPoint(x, y));
            break;
        }
        case MotionNotify:
            // Only motion with button 1 held is selected, and it matters only during a drag. The
            // position travels in the high word, beside the scroll code.
            if (p->drag_bar >= 0) {
                const int along = p->drag_bar == VELK_SB_VERT ? event.xmotion.y : event.xmotion.x;
                const int position = DragPosition(*p, along);
                PostToWindow(w, p->drag_bar == VELK_SB_VERT ? VELK_WM_VSCROLL : VELK_WM_HSCROLL,
                             VELK_SB_THUMBTRACK | (VELK_WPARAM(position) << 16), 0);
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button != Button1) break;
            // A release that ends a drag posts the final position and then the end of scrolling,
            // but no button-up, since the press gave no button-down.
            if (p->drag_bar >= 0) {
                const int along = p->drag_bar == VELK_SB_VERT ? event.xbutton.y : event.xbutton.x;
                const int position = DragPosition(*p, along);
                const unsigned message = p->drag_bar == VELK_SB_VERT ? VELK_WM_VSCROLL : VELK_WM_HSCROLL;
                PostToWindow(w, message, VELK_SB_THUMBPOSITION | (VELK_WPARAM(position) << 16), 0);
                PostToWindow(w, message, VELK_SB_ENDSCROLL, 0);
                p->drag_bar = -1;
            } else {
                PostToWindow(w, VELK_WM_LBUTTONUP, 0, PackPoint(event.xbutton.x, event.xbutton.y));
            }
            break;
        case FocusIn:
            // A focus already set in this thread is kept, so a child window doesn't lose it when
            // the X window becomes active.
            if (!ThisQueue().focus) velk_set_focus(w);
            break;
        case ClientMessage:
            // The window manager's close request becomes a message; the X window isn't destroyed
            // here.
            if (event.xclient.message_type == c.wm_protocols &&
                Atom(event.xclient.data.l[0]) == c.wm_delete)
                PostToWindow(w, VELK_WM_CLOSE, 0, 0);
            break;
        default: break;
    }
}

}  // namespace

// Returns 1 if the window is or already was presented, and 0 without a usable display or memory.
int PresentWindow(velk_window *w) {
    if (w->presentation) return 1;
    Connection *c = Connect();
    if (!c) return 0;
    auto *p = new (std::nothrow) Presentation;
    if (!p) return 0;
    p->window = w;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = c->format.Pixel(0xC0C0C0);
    // Needed with the colormap when the chosen visual or depth differs from the root window's; X
    // would otherwise refuse to create the window.
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(c->display, RootWindow(c->display, DefaultScreen(c->display)),
                                          c->visual, AllocNone);
    // This mask decides which events Handle can receive; map, unmap and size changes come through
    // StructureNotifyMask.
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | Button1MotionMask | StructureNotifyMask | FocusChangeMask;
    // X doesn't allow windows of zero size.
    p->xwidth = std::max(w->width, 1);
    p->xheight = std::max(w->height, 1);
    p->xwindow = XCreateWindow(c->display, RootWindow(c->display, DefaultScreen(c->display)), w->x, w->y,
                               unsigned(p->xwidth), unsigned(p->xheight), 0, c->depth, InputOutput,
                               c->visual, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                               &attributes);
    p->gc = XCreateGC(c->display, p->xwindow, 0, nullptr);
    XSetWMProtocols(c->display, p->xwindow, &c->wm_delete, 1);
    // Without a window manager the window keeps the place it was given.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = w->x;
    hints.y = w->y;
    hints.width = p->xwidth;
    hints.height = p->xheight;
    XSetWMNormalHints(c->display, p->xwindow, &hints);
    XStoreName(c->display, p->xwindow, w->text.c_str());
    // The list may fail to grow, so the X resources are released and the failure is returned
    // instead of thrown.
    try {
        c->presented.push_back(p);
    } catch (...) {
        XFreeGC(c->display, p->gc);
        XDestroyWindow(c->display, p->xwindow);
        delete p;
        return 0;
    }
    w->presentation = p;
    SizeImage(*c, *p);
    // This only requests mapping; the first drawing happens when MapNotify comes back through
    // PresenterPump.
    if (w->style & VELK_WS_VISIBLE) XMapRaised(c->display, p->xwindow);
    XFlush(c->display);
    return 1;
}

// Must run on the thread that presented the window, since it works through that thread's
// connection. A window that isn't presented is left alone.
void PresenterForget(velk_window *w) {
    Presentation *p = w->presentation;
    Connection *c = t_connection.get();
    if (!p || !c) return;
    c->presented.erase(std::remove(c->presented.begin(), c->presented.end(), p), c->presented.end());
    if (p->image) XDestroyImage(p->image);
    XFreeGC(c->display, p->gc);
    XDestroyWindow(c->display, p->xwindow);
    XFlush(c->display);
    w->presentation = nullptr;
    delete p;
    // The last window closes the connection, so `c` must not be used after this.
    if (c->presented.empty()) t_connection.reset();
}

void PresenterShow(velk_window *w, const VELK_RECT &client) {
    Presentation *p = w->presentation;
    Connection *c = t_connection.get();
    if (!p || !c) return;
    SizeImage(*c, *p);
    ConvertRect(*c, *p, client);
    PutRect(*c, *p, client);
    // The bars are drawn whole even for a small rectangle, so the thumb follows a changed scroll
    // position.
    if (p->mapped) DrawBars(*c, *p);
    XFlush(c->display);
}

void PresenterGeometry(velk_window *w) {
    Presentation *p = w->presentation;
    Connection *c = t_connection.get();
    if (!p || !c) return;
    const bool visible = (w->style & VELK_WS_VISIBLE) != 0;
    if (visible && w->width > 0 && w->height > 0 && (w->width != p->xwidth || w->height != p->xheight)) {
        // Recorded before the server answers, so that Handle recognizes the resulting
        // ConfigureNotify and doesn't resize the window again.
        p->xwidth = w->width;
        p->xheight = w->height;
        XResizeWindow(c->display, p->xwindow, unsigned(w->width), unsigned(w->height));
    }
    if (visible && !p->mapped) XMapRaised(c->display, p->xwindow);
    if (!visible && p->mapped) XUnmapWindow(c->display, p->xwindow);
    // For a window not yet mapped this only refreshes the image, and nothing is put on screen.
    RedrawAll(*c, *p);
}

void PresenterTitle(velk_window *w) {
    Presentation *p = w->presentation;
    Connection *c = t_connection.get();
    if (!p || !c) return;
    XStoreName(c->display, p->xwindow, w->text.c_str());
    XFlush(c->display);
}

// The descriptor lets a waiting thread wake up when the display has something to read.
int PresenterFd() { return t_connection ? ConnectionNumber(t_connection->display) : kNoDescriptor; }

bool PresenterPending() {
    // Counts only events Xlib has already read. A wait on the descriptor wouldn't wake for those,
    // so they need their own check.
    return t_connection && XEventsQueued(t_connection->display, QueuedAlready) > 0;
}

void PresenterPump() {
    Connection *c = t_connection.get();
    if (!c) return;
    // PresenterForget can drop the connection along with the last window, so each round first
    // checks that `c` is still the current one. XPending also flushes the output buffer.
    while (t_connection.get() == c && XPending(c->display) > 0) {
        XEvent event;
        XNextEvent(c->display, &event);
        Handle(*c, event);
    }
}

}  // namespace velk::platform

// Borrows the thread's connection if there is one; otherwise it opens a display just for the query
// and closes it again. Either pointer may be null, and 0 means no display could be reached.
extern "C" int velk_display_size(int *width, int *height) {
    using namespace velk::platform;
    Display *display = nullptr;
    bool own = false;
    if (t_connection) {
        display = t_connection->display;
    } else {
        const char *name = std::getenv("DISPLAY");
        if (!name || !*name) return 0;
        InitThreads();
        display = XOpenDisplay(nullptr);
        own = true;
    }
    if (!display) return 0;
    if (width) *width = DisplayWidth(display, DefaultScreen(display));
    if (height) *height = DisplayHeight(display, DefaultScreen(display));
    if (own) XCloseDisplay(display);
    return 1;
}

#else  // built without X11: windows stay off screen

namespace velk::platform {
// Returns 0, the same answer as when no display can be reached, so callers need no separate case.
int PresentWindow(velk_window *) { return 0; }
void PresenterForget(velk_window *) {}
void PresenterShow(velk_window *, const VELK_RECT &) {}
void PresenterGeometry(velk_window *) {}
void PresenterTitle(velk_window *) {}
int PresenterFd() { return kNoDescriptor; }
bool PresenterPending() { return false; }
void PresenterPump() {}
}  // namespace velk::platform

extern "C" int velk_display_size(int *, int *) { return 0; }

#endif

extern "C" int velk_window_present(VELK_HWND window) {
    using namespace velk::platform;
    constexpr int kNotTopLevel = -1;
    // The handle is checked before its fields are read. The window must also belong to the calling
    // thread's queue, because its presentation is tied to that thread's connection. The -1 keeps
    // this refusal apart from the 0 of a missing display.
    if (!velk_is_window(window) || window->parent || window->queue != ThisQueueShared()) return kNotTopLevel;
    return PresentWindow(window);
}
