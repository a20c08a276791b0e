// Windows: the class table, windows with their procedures, extra bytes,
// text, geometry, standard scroll bars, update rectangles and painting,
// keyboard focus, brushes, and the default procedure.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <unordered_set>

#include "platform/gdi.h"
#include "platform/window.h"
#include "velk_platform.h"

// Implements windows on top of device surfaces: creation and destruction, message delivery,
// geometry, scroll bars and painting. A window takes its procedure from a registered class, is
// listed in a global table that validates handles, and belongs to the message queue of its
// creating thread. Size and bar changes run through ClientChanged, which resizes the surface,
// extends the update rectangle and sends VELK_WM_SIZE. Drawing needs velk_begin_paint before
// velk_end_paint, which shows the result. Procedures may destroy their window during a message, so
// a handle is checked again before it is used after one.
struct velk_brush {
    VELK_COLORREF color;
    bool stock;
};

namespace velk::platform {
namespace {

// Both bars take this many pixels from the client area, the vertical one from its width and the
// horizontal one from its height.
constexpr int kScrollBarThickness = 16;
// Windows are at most this many pixels wide and high.
constexpr int kMaxWindowSide = 16384;
// Counted in bytes without the terminator; registration refuses longer names.
constexpr size_t kMaxClassName = 255;

// Class names are looked up in lower case, so "Button" and "BUTTON" name the same class. The cast
// matters because tolower is undefined for negative char values.
std::string Folded(const char *name) {
    std::string s(name);
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The mutex guards the map and the window count of each class. The classes live behind unique_ptr,
// so the pointer a window keeps stays valid while other classes come and go.
struct ClassTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<WindowClass>> classes;
};

ClassTable &Classes() {
    static ClassTable table;
    return table;
}

// Every live window, so that a handle can be checked and posted to from
// any thread.
struct WindowTable {
    std::mutex mutex;
    std::unordered_set<const velk_window *> live;
};

WindowTable &Windows() {
    static WindowTable table;
    return table;
}

// Only looks the pointer up and never reads through it, so it can be asked about a handle whose
// window has been deleted.
bool Live(const velk_window *w) {
    if (!w) return false;
    WindowTable &t = Windows();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.live.count(w) != 0;
}

// A window the calling code may use: one in the table, which it stays in
// until its last message (VELK_WM_NCDESTROY) has been handled.
velk_window *Usable(VELK_HWND w) { return Live(w) ? w : nullptr; }

// Any bar value other than VELK_SB_HORZ is taken as the vertical bar.
bool HasBar(const velk_window *w, int bar) {
    return (w->style & (bar == VELK_SB_HORZ ? VELK_WS_HSCROLL : VELK_WS_VSCROLL)) != 0;
}

// A minimized window has no client area although its width and height keep their values. Otherwise
// a window 200 wide with a vertical bar has 184 client pixels, and one narrower than the bar has
// 0.
int ClientWidth(const velk_window *w) {
    if (w->style & VELK_WS_MINIMIZE) return 0;
    return std::max(0, w->width - (HasBar(w, VELK_SB_VERT) ? kScrollBarThickness : 0));
}

int ClientHeight(const velk_window *w) {
    if (w->style & VELK_WS_MINIMIZE) return 0;
    return std::max(0, w->height - (HasBar(w, VELK_SB_HORZ) ? kScrollBarThickness : 0));
}

// Width in the low 16 bits and height in the high 16: 640 by 480 becomes 0x01E00280. It also packs
// positions, where masking keeps a negative coordinate in its own half, -1 as 0xFFFF.
VELK_LPARAM PackSize(int width, int height) {
    return VELK_LPARAM((uint32_t(width) & 0xFFFF) | ((uint32_t(height) & 0xFFFF) << 16));
}

bool Empty(const VELK_RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

// Rectangles that do not meet give a result with its edges crossed, which Empty recognizes; test
// it before using it as an area.
VELK_RECT Intersect(const VELK_RECT &a, const VELK_RECT &b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The smallest rectangle around both, which may also cover pixels that neither holds.
VELK_RECT Union(const VELK_RECT &a, const VELK_RECT &b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

VELK_RECT ClientRect(const velk_window *w) { return {0, 0, ClientWidth(w), ClientHeight(w)}; }

// Cuts the rectangle to the client area and merges it into the single update rectangle. The erase
// flag sticks: once one addition asks for it, later ones without it do not take it back.
void AddUpdate(velk_window *w, const VELK_RECT &r, bool erase) {
    const VELK_RECT cut = Intersect(r, ClientRect(w));
    if (Empty(cut)) return;
    w->update = w->has_update ? Union(w->update, cut) : cut;
    w->has_update = true;
    w->erase = w->erase || erase;
}

// Brings the client surface to the client size after the window's size or
// its bars changed, and tells the procedure.
// False, with nothing told, when the surface cannot take the new size: the
// caller then puts the old geometry back.
bool ClientChanged(velk_window *w, int old_width, int old_height) {
    // The old sizes passed in are client sizes measured before the caller changed the style or
    // geometry; w already holds the new state here.
    const int cw = ClientWidth(w), ch = ClientHeight(w);
    if (cw == old_width && ch == old_height) return true;
    if (!ResizeOwnSurface(w->dc, cw, ch)) return false;
    // A smaller client may cut off part or all of the pending update, so it is trimmed before new
    // areas are added.
    if (w->has_update) {
        w->update = Intersect(w->update, ClientRect(w));
        w->has_update = !Empty(w->update);
    }
    const uint32_t redraw = w->window_class ? w->window_class->record.style : 0;
    const bool repaint_all = ((redraw & VELK_CS_HREDRAW) && cw != old_width) ||
                             ((redraw & VELK_CS_VREDRAW) && ch != old_height);
    // The class styles ask for a full repaint when that dimension changed in either direction, so
    // shrinking counts too.
    if (repaint_all) AddUpdate(w, ClientRect(w), true);
    else {
        // What the larger area uncovers is new either way.
        if (cw > old_width) AddUpdate(w, {old_width, 0, cw, ch}, true);
        if (ch > old_height) AddUpdate(w, {0, old_height, cw, ch}, true);
    }
    PresenterGeometry(w);
    // Minimized wins when both state bits are set, as for a maximized window that is then
    // minimized.
    const VELK_WPARAM kind = (w->style & VELK_WS_MINIMIZE)   ? VELK_SIZE_MINIMIZED
                             : (w->style & VELK_WS_MAXIMIZE) ? VELK_SIZE_MAXIMIZED
                                                             : VELK_SIZE_RESTORED;
    // Sent last, when surface, update area and presenter agree with the new size. The procedure
    // may destroy the window here, so callers must check it again even after true.
    velk_send_message(w, VELK_WM_SIZE, kind, PackSize(cw, ch));
    return true;
}

// Shows or hides a standard bar by its style bit.
void SetBarShown(velk_window *w, int bar, bool shown) {
    const uint32_t bit = bar == VELK_SB_HORZ ? VELK_WS_HSCROLL : VELK_WS_VSCROLL;
    if (((w->style & bit) != 0) == shown) return;
    // Measured before the style changes, since ClientChanged needs the old client size to notice a
    // difference.
    const int cw = ClientWidth(w), ch = ClientHeight(w);
    const uint32_t old_style = w->style;
    w->style = shown ? w->style | bit : w->style & ~bit;
    // Failure is reported before any message goes out, so w still exists when its style is put
    // back. After success w is not touched again.
    if (!ClientChanged(w, cw, ch)) w->style = old_style;
}

// Takes the window out of its queue: its posted messages, its place in the window list and the
// focus. Otherwise the queue would keep pointers to a deleted window.
void ForgetWindow(velk_window *w) {
    MessageQueue &q = *w->queue;
    {
        std::lock_guard<std::mutex> hold(q.mutex);
        q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                      [w](const VELK_MSG &m) { return m.hwnd == w; }),
                       q.posted.end());
    }
    q.windows.erase(std::remove(q.windows.begin(), q.windows.end(), w), q.windows.end());
    if (q.focus == w) q.focus = nullptr;
}

void Destroy(velk_window *w) {
    if (!w->alive) return;
    // A window whose VELK_WM_NCCREATE was refused has created still false and gets no
    // VELK_WM_DESTROY, only the final message.
    if (w->created) velk_send_message(w, VELK_WM_DESTROY, 0, 0);
    // From here velk_is_window answers no and new posts are refused, while the handle stays in the
    // table so that the remaining messages can still be sent.
    w->alive = false;
    // Children go first, newest first, each getting its own messages.
    while (!w->children.empty()) {
        velk_window *child = w->children.back();
        // Destroying the child takes it out of this list, which is what moves the loop on.
        Destroy(child);
    }
    if (w->queue->focus == w) w->queue->focus = nullptr;
    PresenterForget(w);
    // The last message goes to the procedure, then the handle is gone.
    if (w->proc) w->proc(w, VELK_WM_NCDESTROY, 0, 0);
    if (w->parent) {
        auto &siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    {
        WindowTable &t = Windows();
        // The handle leaves the table before the memory is freed. velk_post_message reads the
        // window under the same mutex and so cannot meet a deleted one.
        std::lock_guard<std::mutex> hold(t.mutex);
        t.live.erase(w);
    }
    ForgetWindow(w);
    if (w->window_class) {
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        // Gives back the count taken in velk_create_window; a class can be unregistered only when
        // its count is zero.
        --w->window_class->windows;
    }
    velk_dc_delete(w->dc);
    delete w;
}

// Builds a window and enters it in its parent, its queue and the live table, without sending
// VELK_WM_NCCREATE or VELK_WM_CREATE. A null class selects the default procedure and no extra
// bytes; a fixedDepth other than zero selects a surface of that depth instead of the window
// device.
velk_window *NewWindow(WindowClass *cls, uint32_t style, int x, int y, int width, int height,
                       velk_window *parent, intptr_t id, int fixedDepth) {
    auto *w = new (std::nothrow) velk_window;
    if (!w) return nullptr;
    w->queue = ThisQueueShared();
    w->window_class = cls;
    w->proc = cls ? cls->record.proc : velk_def_window_proc;
    // The visible bit is held back whatever the caller asked for; Reveal sets it once the creation
    // messages have succeeded.
    w->style = style & ~VELK_WS_VISIBLE;
    w->id = id;
    w->x = x;
    w->y = y;
    w->width = std::clamp(width, 0, kMaxWindowSide);
    w->height = std::clamp(height, 0, kMaxWindowSide);
    w->parent = parent;
    w->fixed_depth = fixedDepth;
    try {
        if (cls) w->extra.assign(size_t(cls->record.windowExtra), 0);
        if (parent) parent->children.push_back(w);
        // The queue entry is made last in this block, so when something throws only the parent's
        // list has to be undone.
        w->queue->windows.push_back(w);
    } catch (...) {
        if (parent) parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), w),
                                           parent->children.end());
        delete w;
        return nullptr;
    }
    w->dc = fixedDepth ? velk_dc_create(ClientWidth(w), ClientHeight(w), fixedDepth)
                       : NewWindowDevice(ClientWidth(w), ClientHeight(w));
    {
        WindowTable &t = Windows();
        std::lock_guard<std::mutex> hold(t.mutex);
        t.live.insert(w);
    }
    if (!w->dc) {
        Destroy(w);
        return nullptr;
    }
    return w;
}

// Sets the visible bit and marks the whole client for painting with erase, so the window's next
// paint covers all of it.
void Reveal(velk_window *w) {
    w->style |= VELK_WS_VISIBLE;
    AddUpdate(w, ClientRect(w), true);
    PresenterGeometry(w);
}

int ScreenWidth() { return velk_dc_get_caps(velk_dc_screen(), VELK_DC_HORZRES); }
int ScreenHeight() { return velk_dc_get_caps(velk_dc_screen(), VELK_DC_VERTRES); }

bool Place(velk_window *w, int x, int y, int width, int height) {
    // The client size before the change, for ClientChanged to compare with.
    const int cw = ClientWidth(w), ch = ClientHeight(w);
    const velk_window old = *w;
    const bool moved = w->x != x || w->y != y;
    w->x = x;
    w->y = y;
    // Sizes are clamped, not refused: a negative width becomes 0 and 20000 becomes 16384.
    w->width = std::clamp(width, 0, kMaxWindowSide);
    w->height = std::clamp(height, 0, kMaxWindowSide);
    if (!ClientChanged(w, cw, ch)) {
        // The surface could not take the new size and no message was sent, so the old geometry
        // simply comes back.
        w->x = old.x, w->y = old.y, w->width = old.width, w->height = old.height;
        return false;
    }
    if (moved) {
        PresenterGeometry(w);
        velk_send_message(w, VELK_WM_MOVE, 0, PackSize(x, y));
    }
    return true;
}

}  // namespace

void PostToWindow(velk_window *window, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    velk_post_message(window, message, wParam, lParam);
}

void ResizeFromDesktop(velk_window *window, int width, int height) {
    // The desktop reports a size only, so the window keeps its own position.
    if (Usable(window)) Place(window, window->x, window->y, width, height);
}

}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

int velk_register_class(const VELK_WNDCLASS *windowClass) {
    if (!windowClass || !windowClass->proc || !windowClass->className || !*windowClass->className ||
        std::strlen(windowClass->className) > kMaxClassName || windowClass->windowExtra < 0)
        return 0;
    try {
        // The class is built before the lock is taken, and an exception up to then leaves the
        // table as it was.
        auto cls = std::make_unique<WindowClass>();
        cls->name = windowClass->className;
        cls->record = *windowClass;
        cls->record.className = nullptr;
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        auto [it, added] = c.classes.emplace(Folded(windowClass->className), nullptr);
        // A name already present, in any letter case, is refused and the existing class stays
        // unchanged.
        if (!added) return 0;
        it->second = std::move(cls);
        // The caller's string need not outlive the call: the record points at the copy in the same
        // heap object, which moving the unique_ptr does not relocate.
        it->second->record.className = it->second->name.c_str();
        return 1;
    } catch (...) {
        return 0;
    }
}

int velk_unregister_class(const char *className) {
    if (!className) return 0;
    try {
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        auto it = c.classes.find(Folded(className));
        // Windows keep a bare pointer to their class, so it may not go while any of them is
        // counted.
        if (it == c.classes.end() || it->second->windows > 0) return 0;
        c.classes.erase(it);
        return 1;
    } catch (...) {
        return 0;
    }
}

int velk_get_class_info(const char *className, VELK_WNDCLASS *windowClass) {
    if (!className || !windowClass) return 0;
    try {
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        auto it = c.classes.find(Folded(className));
        if (it == c.classes.end()) return 0;
        *windowClass = it->second->record;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Creates the window, then sends VELK_WM_NCCREATE, VELK_WM_CREATE, VELK_WM_SIZE and VELK_WM_MOVE
// in that order, and reveals it last if the style asks for it. The procedure can stop creation by
// returning 0 to the first message or -1 to the second.
VELK_HWND velk_create_window(const char *className, const char *text, uint32_t style, int x, int y,
                             int width, int height, VELK_HWND parent, intptr_t id,
                             void *createParams) {
    if (!className) return nullptr;
    if (parent && !Usable(parent)) return nullptr;
    if ((style & VELK_WS_CHILD) && !parent) return nullptr;
    if (parent && parent->queue != ThisQueueShared()) return nullptr;  // children share the thread
    WindowClass *cls = nullptr;
    try {
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        auto it = c.classes.find(Folded(className));
        if (it == c.classes.end()) return nullptr;
        cls = it->second.get();
        // Counted while the lock is still held, so the class cannot be unregistered between this
        // lookup and the creation of the window.
        ++cls->windows;
    } catch (...) {
        return nullptr;
    }
    velk_window *w = NewWindow(cls, style, x, y, width, height, parent, id, 0);
    if (!w) {
        ClassTable &c = Classes();
        std::lock_guard<std::mutex> hold(c.mutex);
        --cls->windows;
        return nullptr;
    }
    // Carries the clamped width and height but the style as the caller gave it, visible bit
    // included. It lives on this stack frame, so a procedure must not keep the pointer.
    VELK_CREATESTRUCT cs{createParams, parent, id, x, y, w->width, w->height, style,
                         text ? text : "", cls->name.c_str()};
    const bool made = velk_send_message(w, VELK_WM_NCCREATE, 0, VELK_LPARAM(&cs)) != 0;
    // Checked before the result is looked at, because the window may have been destroyed inside
    // the message whatever value came back.
    if (!Usable(w)) return nullptr;  // the procedure destroyed it
    if (!made) {
        Destroy(w);
        return nullptr;
    }
    // Set before VELK_WM_CREATE, so a window refused by that message is destroyed with a
    // VELK_WM_DESTROY.
    w->created = true;
    if (velk_send_message(w, VELK_WM_CREATE, 0, VELK_LPARAM(&cs)) == -1) {
        if (Usable(w)) Destroy(w);
        return nullptr;
    }
    if (!Usable(w)) return nullptr;
    velk_send_message(w, VELK_WM_SIZE, VELK_SIZE_RESTORED, PackSize(ClientWidth(w), ClientHeight(w)));
    if (Usable(w)) velk_send_message(w, VELK_WM_MOVE, 0, PackSize(w->x, w->y));
    if (!Usable(w)) return nullptr;
    if (style & VELK_WS_VISIBLE) Reveal(w);
    return w;
}

int velk_destroy_window(VELK_HWND window) {
    velk_window *w = Usable(window);
    if (!w || !w->alive) return 0;
    Destroy(w);
    return 1;
}

int velk_is_window(VELK_HWND window) {
    velk_window *w = Usable(window);
    return w && w->alive ? 1 : 0;
}

// A window without a class: default procedure, popup style, fixed depth and no creation messages.
// It counts as created at once, so its destruction sends VELK_WM_DESTROY as for others.
VELK_HWND velk_window_create(int width, int height, int bitsPerPixel) {
    if (!IsSurfaceDepth(bitsPerPixel) || width < 0 || height < 0) return nullptr;
    velk_window *w = NewWindow(nullptr, VELK_WS_POPUP, 0, 0, width, height, nullptr, 0, bitsPerPixel);
    if (w) w->created = true;
    return w;
}

VELK_HDC velk_window_dc(VELK_HWND window) {
    velk_window *w = Usable(window);
    // An unusable handle, null included, gives the screen context here, where velk_get_dc gives
    // null.
    return w ? w->dc : velk_dc_screen();
}

void velk_window_delete(VELK_HWND window) { velk_destroy_window(window); }

// Calls the procedure directly on the calling thread, past the queue, and returns its result. A
// dead or null handle gives 0, which cannot be told from a procedure that answered 0.
VELK_LRESULT velk_send_message(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                               VELK_LPARAM lParam) {
    // A window being destroyed still gets its VELK_WM_DESTROY.
    if (!Live(window) || !window->proc) return 0;
    return window->proc(window, message, wParam, lParam);
}

int velk_post_message(VELK_HWND window, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    std::shared_ptr<MessageQueue> q;
    if (!window) {
        // Without a window the message goes to the calling thread's own queue with a null hwnd.
        q = ThisQueueShared();
    } else {
        WindowTable &t = Windows();
        std::lock_guard<std::mutex> hold(t.mutex);
        if (!t.live.count(window) || !window->alive) return 0;
        // The shared pointer keeps the queue alive after the table lock is released, even if the
        // window goes away in the meantime.
        q = window->queue;
    }
    try {
        std::lock_guard<std::mutex> hold(q->mutex);
        q->posted.push_back(VELK_MSG{window, message, wParam, lParam, MessageTime(), {0, 0}});
    } catch (...) {
        return 0;
    }
    // Woken after the queue's mutex is released, so the woken thread does not run straight into a
    // held lock.
    q->Wake();
    return 1;
}

// Answers the messages a procedure passes on: it stores and returns the text, paints, erases with
// the class brush, closes, and hands the wheel to the parent. Anything else returns 0.
VELK_LRESULT velk_def_window_proc(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                                  VELK_LPARAM lParam) {
    velk_window *w = Live(window) ? window : nullptr;
    if (!w) return 0;
    switch (message) {
        case VELK_WM_NCCREATE: {
            const auto *cs = reinterpret_cast<const VELK_CREATESTRUCT *>(lParam);
            try {
                // Stores the initial text and returns 1. A procedure that handles this message
                // itself has to return nonzero too, or creation is given up.
                w->text = cs && cs->text ? cs->text : "";
            } catch (...) {
                return 0;
            }
            return 1;
        }
        case VELK_WM_SETTEXT:
            try {
                w->text = lParam ? reinterpret_cast<const char *>(lParam) : "";
            } catch (...) {
                return 0;
            }
            PresenterTitle(w);
            return 1;
        case VELK_WM_GETTEXT: {
            auto *out = reinterpret_cast<char *>(lParam);
            if (!out || wParam <= 0) return 0;
            // Room is kept for the terminator: a buffer of 5 receives "abcd" from "abcdef" and the
            // result is 4. The text is cut, not refused.
            const size_t n = std::min(w->text.size(), size_t(wParam) - 1);
            std::memcpy(out, w->text.data(), n);
            out[n] = 0;
            return VELK_LRESULT(n);
        }
        case VELK_WM_GETTEXTLENGTH: return VELK_LRESULT(w->text.size());
        case VELK_WM_PAINT: {
            // An empty paint still does work: beginning it takes the update area and erases the
            // background, and ending it shows the area.
            VELK_PAINTSTRUCT ps;
            velk_begin_paint(w, &ps);
            velk_end_paint(w, &ps);
            return 0;
        }
        case VELK_WM_ERASEBKGND: {
            VELK_HBRUSH brush = w->window_class ? w->window_class->record.background : nullptr;
            // The zero result makes velk_begin_paint set paint->erase, which tells the painting
            // code that the background is still to be drawn.
            if (!brush) return 0;
            const VELK_RECT all = ClientRect(w);
            velk_dc_fill_rect(reinterpret_cast<VELK_HDC>(wParam), &all, brush);
            return 1;
        }
        case VELK_WM_CLOSE: velk_destroy_window(w); return 0;
        case VELK_WM_MOUSEWHEEL:
            // An unhandled wheel message climbs from parent to parent until a procedure deals with
            // it or the top window is reached.
            return w->parent ? velk_send_message(w->parent, message, wParam, lParam) : 0;
        default: return 0;
    }
}

VELK_LRESULT velk_def_mdi_child_proc(VELK_HWND window, unsigned message, VELK_WPARAM wParam,
                                     VELK_LPARAM lParam) {
    return velk_def_window_proc(window, message, wParam, lParam);
}

intptr_t velk_get_window_long(VELK_HWND window, int index) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    switch (index) {
        case VELK_GWL_STYLE: return intptr_t(w->style);
        case VELK_GWL_ID: return w->id;
        case VELK_GWL_USERDATA: return w->user;
        default: break;
    }
    // Other indexes are byte offsets into the extra bytes, and a whole intptr_t has to fit. With
    // 16 extra bytes and an 8-byte intptr_t the last valid index is 8.
    if (index < 0 || size_t(index) + sizeof(intptr_t) > w->extra.size()) return 0;
    intptr_t value;
    // Copied rather than read through a cast pointer, because the offset need not be aligned for
    // intptr_t.
    std::memcpy(&value, w->extra.data() + index, sizeof value);
    return value;
}

intptr_t velk_set_window_long(VELK_HWND window, int index, intptr_t value) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    intptr_t previous = velk_get_window_long(w, index);
    switch (index) {
        case VELK_GWL_STYLE: {
            // Minimized and maximized are states that velk_show_window
            // changes; the style word only reports them.
            const uint32_t bars = VELK_WS_HSCROLL | VELK_WS_VSCROLL;
            const uint32_t states = VELK_WS_MINIMIZE | VELK_WS_MAXIMIZE;
            const uint32_t wanted = uint32_t(value);
            // The bar bits keep their old values for now, so that SetBarShown sees a difference
            // and resizes the client. Writing them here would make it return early.
            w->style = (wanted & ~(bars | states)) | (w->style & (bars | states));
            SetBarShown(w, VELK_SB_HORZ, (wanted & VELK_WS_HSCROLL) != 0);
            // Showing the first bar may send VELK_WM_SIZE, whose handler can destroy the window,
            // hence the check before each further step.
            if (Usable(w)) SetBarShown(w, VELK_SB_VERT, (wanted & VELK_WS_VSCROLL) != 0);
            if (Usable(w)) PresenterGeometry(w);
            return previous;
        }
        case VELK_GWL_ID: w->id = value; return previous;
        case VELK_GWL_USERDATA: w->user = value; return previous;
        default: break;
    }
    if (index < 0 || size_t(index) + sizeof(intptr_t) > w->extra.size()) return 0;
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return previous;
}

VELK_HWND velk_get_parent(VELK_HWND window) {
    velk_window *w = Usable(window);
    return w ? w->parent : nullptr;
}

VELK_HWND velk_get_ancestor(VELK_HWND window, int kind) {
    velk_window *w = Usable(window);
    if (!w) return nullptr;
    if (kind == VELK_GA_PARENT) return w->parent;
    if (kind != VELK_GA_ROOT) return nullptr;
    while (w->parent) w = w->parent;
    return w;
}

// Goes through the procedure, so a class can keep or refuse the text in its own way.
int velk_set_window_text(VELK_HWND window, const char *text) {
    if (!Usable(window)) return 0;
    return velk_send_message(window, VELK_WM_SETTEXT, 0, VELK_LPARAM(text)) ? 1 : 0;
}

int velk_get_window_text(VELK_HWND window, char *text, int size) {
    if (!Usable(window)) return 0;
    return int(velk_send_message(window, VELK_WM_GETTEXT, size, VELK_LPARAM(text)));
}

int velk_get_client_rect(VELK_HWND window, VELK_RECT *rect) {
    velk_window *w = Usable(window);
    if (!w || !rect) return 0;
    *rect = ClientRect(w);
    return 1;
}

int velk_get_window_rect(VELK_HWND window, VELK_RECT *rect) {
    velk_window *w = Usable(window);
    if (!w || !rect) return 0;
    int x = w->x, y = w->y;
    // Positions are relative to the parent, so the offsets of all ancestors are added. A child at
    // 10,20 in a top window at 100,50 starts at 110,70.
    for (const velk_window *p = w->parent; p; p = p->parent) {
        x += p->x;
        y += p->y;
    }
    *rect = {x, y, x + w->width, y + w->height};
    return 1;
}

int velk_move_window(VELK_HWND window, int x, int y, int width, int height, int repaint) {
    velk_window *w = Usable(window);
    if (!w || !Place(w, x, y, width, height)) return 0;
    // Asks for a repaint of the whole client even when the size is unchanged. The check is needed
    // because the size or move handler may have destroyed the window.
    if (repaint && Usable(w)) AddUpdate(w, ClientRect(w), true);
    return 1;
}

// The window rectangle's corner serves as the client origin, since the bars take space only at the
// right and bottom edges.
int velk_screen_to_client(VELK_HWND window, VELK_POINT *point) {
    VELK_RECT r;
    if (!point || !velk_get_window_rect(window, &r)) return 0;
    point->x -= r.left;
    point->y -= r.top;
    return 1;
}

// Changes the visible, minimized and maximized states and returns whether the window's own visible
// bit was set before the call, not whether the change worked.
int velk_show_window(VELK_HWND window, int show) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    const int was_visible = (w->style & VELK_WS_VISIBLE) ? 1 : 0;
    auto restore = [&] {
        const int cw = ClientWidth(w), ch = ClientHeight(w);
        const bool was_max = (w->style & VELK_WS_MAXIMIZE) != 0;
        const velk_window old = *w;
        w->style &= ~(VELK_WS_MINIMIZE | VELK_WS_MAXIMIZE);
        // Only a maximized window has a saved rectangle to go back to; a merely minimized one
        // never lost its width and height.
        if (was_max) {
            w->x = w->restore.left;
            w->y = w->restore.top;
            w->width = w->restore.right - w->restore.left;
            w->height = w->restore.bottom - w->restore.top;
        }
        if (!ClientChanged(w, cw, ch))
            w->style = old.style, w->x = old.x, w->y = old.y, w->width = old.width, w->height = old.height;
    };
    switch (show) {
        case VELK_SW_HIDE:
            // Only the bit changes: the surface, the update area and the children stay as they
            // are.
            w->style &= ~VELK_WS_VISIBLE;
            PresenterGeometry(w);
            break;
        case VELK_SW_SHOWMINIMIZED:
        case VELK_SW_MINIMIZE: {
            const int cw = ClientWidth(w), ch = ClientHeight(w);
            w->style |= VELK_WS_MINIMIZE;
            ClientChanged(w, cw, ch);  // an empty surface never fails
            // The plain minimize request leaves visibility alone, while the other one also makes
            // the window visible.
            if (Usable(w) && show == VELK_SW_SHOWMINIMIZED) Reveal(w);
            break;
        }
        case VELK_SW_SHOWMAXIMIZED: {
            const int cw = ClientWidth(w), ch = ClientHeight(w);
            // Saved only on entry to the maximized state; a second request would otherwise
            // overwrite the normal rectangle with the maximized one.
            if (!(w->style & VELK_WS_MAXIMIZE)) w->restore = {w->x, w->y, w->x + w->width, w->y + w->height};
            const velk_window old = *w;
            w->style = (w->style | VELK_WS_MAXIMIZE) & ~VELK_WS_MINIMIZE;
            w->x = w->y = 0;
            // A child fills its parent's client area, and a window without a parent fills the
            // screen.
            w->width = std::min(w->parent ? ClientWidth(w->parent) : ScreenWidth(), kMaxWindowSide);
            w->height = std::min(w->parent ? ClientHeight(w->parent) : ScreenHeight(), kMaxWindowSide);
            if (!ClientChanged(w, cw, ch))
                w->style = old.style, w->x = old.x, w->y = old.y, w->width = old.width, w->height = old.height;
            if (Usable(w)) Reveal(w);
            break;
        }
        case VELK_SW_RESTORE:
        case VELK_SW_SHOWNORMAL:
            restore();
            if (Usable(w)) Reveal(w);
            break;
        default:
            if (!was_visible) Reveal(w);
            break;
    }
    return was_visible;
}

// The whole chain has to be visible, so a visible child of a hidden parent counts as hidden.
int velk_is_window_visible(VELK_HWND window) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    for (; w; w = w->parent)
        if (!(w->style & VELK_WS_VISIBLE)) return 0;
    return 1;
}

int velk_is_iconic(VELK_HWND window) {
    velk_window *w = Usable(window);
    return w && (w->style & VELK_WS_MINIMIZE) ? 1 : 0;
}

int velk_is_zoomed(VELK_HWND window) {
    velk_window *w = Usable(window);
    return w && (w->style & VELK_WS_MAXIMIZE) ? 1 : 0;
}

int velk_get_system_metrics(int index) {
    switch (index) {
        case VELK_SM_CXSCREEN: return ScreenWidth();
        case VELK_SM_CYSCREEN: return ScreenHeight();
        case VELK_SM_CXVSCROLL:
        case VELK_SM_CYHSCROLL: return kScrollBarThickness;
        default: return 0;
    }
}

int velk_set_scroll_range(VELK_HWND window, int bar, int minimum, int maximum, int redraw) {
    velk_window *w = Usable(window);
    if (!w || (bar != VELK_SB_HORZ && bar != VELK_SB_VERT) || minimum > maximum) return 0;
    ScrollBar &b = w->bars[bar];
    b.minimum = minimum;
    b.maximum = maximum;
    // The position is pulled into the new range before the bar changes, so a VELK_WM_SIZE handler
    // already reads consistent values: 80 in a range of 0 to 50 becomes 50.
    b.position = std::clamp(b.position, minimum, maximum);
    // A range with equal ends has nothing to scroll and hides the bar; any other range shows it.
    SetBarShown(w, bar, minimum != maximum);
    if (Usable(w) && redraw) PresenterGeometry(w);
    return 1;
}

int velk_get_scroll_range(VELK_HWND window, int bar, int *minimum, int *maximum) {
    velk_window *w = Usable(window);
    if (!w || (bar != VELK_SB_HORZ && bar != VELK_SB_VERT)) return 0;
    if (minimum) *minimum = w->bars[bar].minimum;
    if (maximum) *maximum = w->bars[bar].maximum;
    return 1;
}

int velk_set_scroll_pos(VELK_HWND window, int bar, int position, int redraw) {
    velk_window *w = Usable(window);
    if (!w || (bar != VELK_SB_HORZ && bar != VELK_SB_VERT)) return 0;
    ScrollBar &b = w->bars[bar];
    const int previous = b.position;
    // Clamped to the range; the return value is the position before the call, not the one stored.
    b.position = std::clamp(position, b.minimum, b.maximum);
    if (redraw) PresenterGeometry(w);
    return previous;
}

int velk_get_scroll_pos(VELK_HWND window, int bar) {
    velk_window *w = Usable(window);
    if (!w || (bar != VELK_SB_HORZ && bar != VELK_SB_VERT)) return 0;
    return w->bars[bar].position;
}

int velk_show_scroll_bar(VELK_HWND window, int bar, int show) {
    velk_window *w = Usable(window);
    if (!w || (bar != VELK_SB_HORZ && bar != VELK_SB_VERT && bar != VELK_SB_BOTH)) return 0;
    // Each test excludes the opposite bar, so VELK_SB_BOTH passes both of them.
    if (bar != VELK_SB_VERT) SetBarShown(w, VELK_SB_HORZ, show != 0);
    if (bar != VELK_SB_HORZ && Usable(w)) SetBarShown(w, VELK_SB_VERT, show != 0);
    return 1;
}

int velk_invalidate_rect(VELK_HWND window, const VELK_RECT *rect, int erase) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    AddUpdate(w, rect ? *rect : ClientRect(w), erase != 0);
    return 1;
}

int velk_validate_rect(VELK_HWND window, const VELK_RECT *rect) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    // Null validates everything and drops a pending erase as well.
    if (!rect) {
        w->has_update = false;
        w->erase = false;
        return 1;
    }
    // One rectangle holds the update area, so only a cut that leaves a
    // rectangle shrinks it; one that covers it empties it.
    if (!w->has_update) return 1;
    VELK_RECT &u = w->update;
    const VELK_RECT &r = *rect;
    // The cut spans the full width, so it can take the top or the bottom off. With {0, 0, 100,
    // 100} pending, validating {0, 0, 100, 40} leaves {0, 40, 100, 100}; validating {10, 10, 50,
    // 50} changes nothing.
    if (r.left <= u.left && r.right >= u.right) {
        if (r.top <= u.top && r.bottom >= u.bottom) w->has_update = false;
        else if (r.top <= u.top && r.bottom > u.top) u.top = r.bottom;
        else if (r.bottom >= u.bottom && r.top < u.bottom) u.bottom = r.top;
    } else if (r.top <= u.top && r.bottom >= u.bottom) {
        if (r.left <= u.left && r.right > u.left) u.left = r.right;
        else if (r.right >= u.right && r.left < u.right) u.right = r.left;
    }
    if (w->has_update && Empty(u)) w->has_update = false;
    // The erase request belongs to the update area and ends with it.
    if (!w->has_update) w->erase = false;
    return 1;
}

int velk_get_update_rect(VELK_HWND window, VELK_RECT *rect, int erase) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    if (rect) *rect = w->has_update ? w->update : VELK_RECT{0, 0, 0, 0};
    (void)erase;
    return w->has_update ? 1 : 0;
}

int velk_update_window(VELK_HWND window) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    // Sent at once rather than queued. A hidden or minimized window keeps its update area for
    // later.
    if (w->has_update && velk_is_window_visible(w) && !(w->style & VELK_WS_MINIMIZE))
        velk_send_message(w, VELK_WM_PAINT, 0, 0);
    return 1;
}

VELK_HDC velk_begin_paint(VELK_HWND window, VELK_PAINTSTRUCT *paint) {
    velk_window *w = Usable(window);
    if (!w || !paint) return nullptr;
    const VELK_RECT area = w->has_update ? w->update : VELK_RECT{0, 0, 0, 0};
    const bool erase = w->has_update && w->erase;
    // Cleared before the erase message goes out, so an invalidation made during painting counts as
    // a new update and is not lost.
    w->has_update = false;
    w->erase = false;
    // Drawing, the erase included, is limited to the update area. Without an update the clip is
    // empty and nothing is drawn.
    velk_dc_set_clip_rect(w->dc, &area);
    paint->hdc = w->dc;
    paint->paint = area;
    paint->erase = 0;
    if (erase && velk_send_message(w, VELK_WM_ERASEBKGND, VELK_WPARAM(w->dc), 0) == 0)
        paint->erase = 1;
    return Usable(w) ? w->dc : nullptr;
}

int velk_end_paint(VELK_HWND window, const VELK_PAINTSTRUCT *paint) {
    velk_window *w = Usable(window);
    if (!w || !paint) return 0;
    // Takes the clip away entirely; one the application set before painting does not come back.
    velk_dc_set_clip_rect(w->dc, nullptr);
    if (!Empty(paint->paint)) PresenterShow(w, paint->paint);
    return 1;
}

VELK_HDC velk_get_dc(VELK_HWND window) {
    velk_window *w = Usable(window);
    return w ? w->dc : nullptr;
}

int velk_release_dc(VELK_HWND window, VELK_HDC dc) {
    velk_window *w = Usable(window);
    if (!w || dc != w->dc) return 0;
    // Drawing through velk_get_dc is not tracked by area, so the whole client is shown.
    PresenterShow(w, ClientRect(w));
    return 1;
}

int velk_scroll_window(VELK_HWND window, int dx, int dy, const VELK_RECT *scroll,
                       const VELK_RECT *clip) {
    velk_window *w = Usable(window);
    if (!w) return 0;
    const VELK_RECT all = ClientRect(w);
    VELK_RECT area = scroll ? Intersect(*scroll, all) : all;
    // The area limits source and target alike: pixels outside it are neither moved nor
    // overwritten.
    if (clip) area = Intersect(area, *clip);
    if (Empty(area) || (dx == 0 && dy == 0)) return 1;
    int stride = 0;
    auto *pixels = static_cast<uint8_t *>(velk_dc_surface(w->dc, &stride));
    const int depth = velk_dc_get_caps(w->dc, VELK_DC_BITSPIXEL) * velk_dc_get_caps(w->dc, VELK_DC_PLANES);
    // The pixels that stay inside the area after the move.
    const VELK_RECT to = Intersect({area.left + dx, area.top + dy, area.right + dx, area.bottom + dy}, area);
    if (pixels && !Empty(to)) {
        const int width = to.right - to.left;
        const int rows = to.bottom - to.top;
        auto move_row = [&](int y) {
            uint8_t *dst = pixels + int64_t(y) * stride;
            const uint8_t *src = pixels + int64_t(y - dy) * stride;
            if (depth >= 8) {
                const int bytes = depth / 8;
                // Source and target overlap when dy is 0, which memmove allows for.
                std::memmove(dst + int64_t(to.left) * bytes, src + int64_t(to.left - dx) * bytes,
                             size_t(width) * bytes);
            } else {
                // Sub-byte pixels move one at a time, in the direction
                // that never reads a pixel already overwritten.
                auto step = [&](int x) { PutValue(dst, x, depth, GetValue(src, x - dx, depth)); };
                if (dx > 0 && dy == 0)
                    for (int x = to.right - 1; x >= to.left; --x) step(x);
                else
                    for (int x = to.left; x < to.right; ++x) step(x);
            }
        };
        // Moving down starts at the bottom row and moving up at the top one, so a row is read
        // before it is overwritten.
        if (dy > 0)
            for (int y = to.bottom - 1; y >= to.top; --y) move_row(y);
        else
            for (int y = to.top; y < to.top + rows; ++y) move_row(y);
    }
    // The update rectangle moves with the pixels it stands for.
    if (w->has_update) {
        const VELK_RECT moved = {w->update.left + dx, w->update.top + dy, w->update.right + dx,
                                 w->update.bottom + dy};
        const VELK_RECT kept = Intersect(moved, all);
        w->has_update = !Empty(kept);
        if (w->has_update) w->update = kept;
    }
    // What the move uncovers.
    if (dx > 0) AddUpdate(w, {area.left, area.top, std::min(area.left + dx, area.right), area.bottom}, true);
    if (dx < 0) AddUpdate(w, {std::max(area.right + dx, area.left), area.top, area.right, area.bottom}, true);
    if (dy > 0) AddUpdate(w, {area.left, area.top, area.right, std::min(area.top + dy, area.bottom)}, true);
    if (dy < 0) AddUpdate(w, {area.left, std::max(area.bottom + dy, area.top), area.right, area.bottom}, true);
    PresenterShow(w, area);
    return 1;
}

VELK_HWND velk_set_focus(VELK_HWND window) {
    MessageQueue &q = ThisQueue();
    velk_window *previous = q.focus;
    velk_window *w = window ? Usable(window) : nullptr;
    // Only a window of the calling thread's queue can take the focus. Null is allowed and leaves
    // the thread without one.
    if (window && (!w || w->queue.get() != &q)) return nullptr;
    if (w == previous) return previous;
    // Changed before any message is sent, so velk_get_focus already gives the new window inside
    // the handlers.
    q.focus = w;
    if (previous && Usable(previous)) velk_send_message(previous, VELK_WM_KILLFOCUS, VELK_WPARAM(w), 0);
    // The handler that lost the focus may have destroyed w or moved the focus on; then w is not
    // told that it has it.
    if (w && Usable(w) && q.focus == w) velk_send_message(w, VELK_WM_SETFOCUS, VELK_WPARAM(previous), 0);
    return previous;
}

VELK_HWND velk_get_focus(void) { return ThisQueue().focus; }

VELK_HBRUSH velk_brush_create(VELK_COLORREF color) {
    // Keeps only the three color bytes. The result belongs to the caller until velk_brush_delete,
    // and is null when memory runs out.
    return new (std::nothrow) velk_brush{color & 0xFFFFFF, false};
}

VELK_HBRUSH velk_stock_brush(int kind) {
    // Shared static brushes; the stock flag makes velk_brush_delete leave them alone.
    static velk_brush stock[] = {
        {0xFFFFFF, true}, {0xC0C0C0, true}, {0x808080, true}, {0x404040, true}, {0x000000, true},
    };
    if (kind < 0 || kind >= int(sizeof stock / sizeof stock[0])) return nullptr;
    return &stock[kind];
}

VELK_COLORREF velk_brush_color(VELK_HBRUSH brush) { return brush ? brush->color : VELK_CLR_INVALID; }

void velk_brush_delete(VELK_HBRUSH brush) {
    if (brush && !brush->stock) delete brush;
}

int velk_dc_fill_rect(VELK_HDC dc, const VELK_RECT *rect, VELK_HBRUSH brush) {
    if (!dc || !rect || !brush) return 0;
    // A fill is the pattern copy with one value: stored directly, rows at
    // a time, as the pattern copy would store it.
    Surface &surface = SurfaceOf(dc);
    // The rectangle is cut to the surface and then to the clip, so the writes below stay inside
    // the rows. An empty result still counts as success.
    VELK_RECT area = Intersect(*rect, {0, 0, surface.width, surface.height});
    if (dc->has_clip) area = Intersect(area, dc->clip);
    if (Empty(area) || !surface.pixels) return 1;
    ColorMapper mapper(dc);
    const uint32_t value = mapper.Value(brush->color);
    const int depth = surface.depth;
    uint8_t *first = surface.pixels + int64_t(area.top) * surface.stride;
    if (depth >= 8) {
        const int bytes = depth / 8;
        uint8_t pixel[4];
        // The value is encoded once and its bytes are then repeated along the row, 3 at a time for
        // depth 24.
        PutValue(pixel, 0, depth, value);
        uint8_t *row = first + int64_t(area.left) * bytes;
        for (int x = 0; x < area.right - area.left; ++x) std::memcpy(row + int64_t(x) * bytes, pixel, size_t(bytes));
    } else {
        // Pixels share bytes at these depths, so each one is put in place separately.
        for (int x = area.left; x < area.right; ++x) PutValue(first, x, depth, value);
    }
    // The other rows repeat the first one's span.
    const int64_t begin = int64_t(area.left) * depth / 8, end = (int64_t(area.right) * depth + 7) / 8;
    // The first row is finished at this point and serves as the source for the rows below it.
    for (int y = area.top + 1; y < area.bottom; ++y) {
        uint8_t *row = surface.pixels + int64_t(y) * surface.stride;
        if (depth >= 8) {
            std::memcpy(row + begin, first + begin, size_t(end - begin));
        } else {
            // Partial bytes at the ends keep the pixels outside the span.
            for (int x = area.left; x < area.right; ++x) PutValue(row, x, depth, value);
        }
    }
    return 1;
}

// Counts the windows of all threads, including one still inside its destruction messages.
int velk_window_live_count(void) {
    WindowTable &t = Windows();
    std::lock_guard<std::mutex> hold(t.mutex);
    return int(t.live.size());
}

}  // extern "C"
