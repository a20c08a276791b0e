// The platform's windows and message queues: classes, creation and
// destruction, the queue's order across threads, scroll bars and the
// client area, invalidation and painting, scrolled pixels, focus, keys.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "velk_platform.h"

namespace {

// One call of the recording procedure. Entries are appended in the order the calls happen, across
// all windows of the class, so a test can check the order between two windows as well as within
// one.
struct Seen {
    VELK_HWND window;
    unsigned message;
    VELK_WPARAM w;
    VELK_LPARAM l;
};
// Kept per thread, so the helper threads the tests start have their own empty copy and the record
// needs no lock.
thread_local std::vector<Seen> t_seen;
// 1 lets VELK_WM_NCCREATE go on to the default procedure; any other value is returned in its
// place, and 0 makes the creation fail.
thread_local VELK_LRESULT t_nccreate_answer = 1;
// Returned as it stands for VELK_WM_CREATE; -1 refuses the window at that later stage.
thread_local VELK_LRESULT t_create_answer = 0;

// Records first and answers after, so a refused creation still leaves its trace. VELK_WM_CREATE
// never reaches the default procedure. Painting does, and the tests rely on that for erasing and
// validating.
VELK_LRESULT Recording(VELK_HWND window, unsigned message, VELK_WPARAM w, VELK_LPARAM l) {
    t_seen.push_back({window, message, w, l});
    if (message == VELK_WM_NCCREATE && t_nccreate_answer != 1) return t_nccreate_answer;
    if (message == VELK_WM_CREATE) return t_create_answer;
    return velk_def_window_proc(window, message, w, l);
}

// Picks one window's messages out of the shared record, keeping their order. It only compares
// handles, so it can be asked about a window that is already destroyed.
std::vector<unsigned> Messages(VELK_HWND window) {
    std::vector<unsigned> out;
    for (const Seen &s : t_seen)
        if (s.window == window) out.push_back(s.message);
    return out;
}

// Registers a recording class for the test and removes it after.
class Windows : public ::testing::Test {
  protected:
    // The thread-local record and answers outlive a single test, because the tests run on one
    // thread, so they are reset before the class is registered.
    void SetUp() override {
        t_seen.clear();
        t_nccreate_answer = 1;
        t_create_answer = 0;
        VELK_WNDCLASS c{};
        c.style = VELK_CS_HREDRAW | VELK_CS_VREDRAW | VELK_CS_DBLCLKS;
        c.proc = Recording;
        // Room for exactly one pointer: offset 0 is the only full slot, and offset sizeof(void *)
        // is already past the end.
        c.windowExtra = sizeof(void *);
        // The painting test expects this brush as 0xC0C0C0 in the pixels that were erased.
        c.background = velk_stock_brush(VELK_LTGRAY_BRUSH);
        c.cursor = VELK_IDC_ARROW;
        c.className = kClass;
        ASSERT_EQ(velk_register_class(&c), 1);
    }
    void TearDown() override {
        // Drain what the test left, so the next one starts with an empty queue.
        VELK_MSG m;
        // A paint request comes from the window's update rectangle, not from a posted entry.
        // Validating empties that rectangle; without it the loop could be handed the same paint
        // again and never end.
        while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) {
            if (m.message == VELK_WM_PAINT) velk_validate_rect(m.hwnd, nullptr);
        }
        // Unregistering is refused while a window of the class lives, so a test that forgets to
        // destroy one fails here.
        EXPECT_EQ(velk_unregister_class(kClass), 1);
    }
    // The fixed values are checked by the tests: place 5, 6, id 42 and a title of five characters.
    // Windows are visible unless a style is given, so a new one normally has a paint waiting.
    static VELK_HWND Make(int width, int height, uint32_t style = VELK_WS_VISIBLE, VELK_HWND parent = nullptr) {
        return velk_create_window(kClass, "title", style, 5, 6, width, height, parent, 42, nullptr);
    }
    static constexpr const char *kClass = "TestRecorder";
};

TEST_F(Windows, ClassesAreNamedOnceIgnoringCaseAndStayWhileWindowsUseThem) {
    VELK_WNDCLASS c{};
    c.proc = Recording;
    c.className = "testrecorder";
    EXPECT_EQ(velk_register_class(&c), 0) << "the name is taken, whatever its case";
    c.className = "";
    EXPECT_EQ(velk_register_class(&c), 0);
    c.className = "NoProcedure";
    c.proc = nullptr;
    EXPECT_EQ(velk_register_class(&c), 0);
    EXPECT_EQ(velk_create_window("NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr), nullptr);

    VELK_HWND w = Make(20, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(velk_unregister_class(kClass), 0) << "a window of the class is alive";
    VELK_WNDCLASS info{};
    // The lookup ignores case, but the name that comes back is spelled as it was registered.
    ASSERT_EQ(velk_get_class_info("TESTRECORDER", &info), 1);
    EXPECT_EQ(info.windowExtra, int(sizeof(void *)));
    EXPECT_STREQ(info.className, kClass);
    velk_destroy_window(w);
}

TEST_F(Windows, CreationAndDestructionSendTheirMessagesInOrder) {
    const int before = velk_window_live_count();
    VELK_HWND parent = Make(100, 80);
    ASSERT_NE(parent, nullptr);
    VELK_HWND child = Make(30, 20, VELK_WS_CHILD | VELK_WS_VISIBLE, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Messages(parent), (std::vector<unsigned>{VELK_WM_NCCREATE, VELK_WM_CREATE, VELK_WM_SIZE, VELK_WM_MOVE}));
    // The parent was made first, so entry 2 is its VELK_WM_SIZE. The width sits in the low 16 bits
    // and the height above them: 100 + 80 * 65536 = 5242980.
    EXPECT_EQ(t_seen[2].l, VELK_LPARAM(100 | (80 << 16)));
    EXPECT_EQ(velk_get_window_long(parent, 0), 0) << "extra bytes start zeroed";
    // An address serves as the value because it needs the full pointer width, so storage cut to 32
    // bits would show on a 64-bit build.
    velk_set_window_long(parent, 0, intptr_t(&before));
    EXPECT_EQ(velk_get_window_long(parent, 0), intptr_t(&before));
    EXPECT_EQ(velk_get_window_long(parent, int(sizeof(void *))), 0) << "past the extra bytes";
    EXPECT_EQ(velk_get_window_long(child, VELK_GWL_ID), 42);
    EXPECT_EQ(velk_get_ancestor(child, VELK_GA_ROOT), parent);
    char text[8];
    EXPECT_EQ(velk_get_window_text(parent, text, sizeof text), 5);
    EXPECT_STREQ(text, "title");
    VELK_RECT r;
    velk_get_window_rect(child, &r);
    // Both windows were made at x = 5, the child relative to its parent, so on the screen it
    // starts at 5 + 5 = 10.
    EXPECT_EQ(r.left, 10) << "a child's place is within its parent";

    t_seen.clear();
    ASSERT_EQ(velk_destroy_window(parent), 1);
    // Together with the checks of the first and last entry, this fixes the nesting: the parent's
    // destroy, both of the child's messages, then the parent's final one.
    EXPECT_EQ(Messages(parent), (std::vector<unsigned>{VELK_WM_DESTROY, VELK_WM_NCDESTROY}));
    EXPECT_EQ(Messages(child), (std::vector<unsigned>{VELK_WM_DESTROY, VELK_WM_NCDESTROY}));
    EXPECT_EQ(t_seen.front().window, parent) << "the parent hears of it first";
    EXPECT_EQ(t_seen.back().window, parent) << "and last";
    EXPECT_FALSE(velk_is_window(child));
    EXPECT_EQ(velk_window_live_count(), before);
    EXPECT_EQ(velk_create_window(kClass, "", VELK_WS_CHILD, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr)
        << "a child needs a parent";
}

TEST_F(Windows, AProcedureCanRefuseItsWindow) {
    const int before = velk_window_live_count();
    t_nccreate_answer = 0;
    EXPECT_EQ(Make(10, 10), nullptr);
    t_nccreate_answer = 1;
    t_create_answer = -1;
    // Drops the record of the first refusal, so the last entry below belongs to the second.
    t_seen.clear();
    EXPECT_EQ(Make(10, 10), nullptr);
    ASSERT_FALSE(t_seen.empty());
    // By VELK_WM_CREATE the window already exists, so refusing there has to tear it down again,
    // and the procedure hears the end of that.
    EXPECT_EQ(t_seen.back().message, unsigned(VELK_WM_NCDESTROY));
    EXPECT_EQ(velk_window_live_count(), before);
}

TEST_F(Windows, PostsFromOtherThreadsArriveInOrderThenQuitThenPaint) {
    VELK_HWND w = Make(10, 10);
    ASSERT_NE(w, nullptr);
    VELK_MSG m;
    // Created visible: a repaint waits, but only behind what is posted.
    std::thread poster([w] {
        for (int i = 0; i < 100; ++i) velk_post_message(w, VELK_WM_USER + 1, i, 0);
    });
    // Joining first ensures that all 100 posts are queued before the quit is asked for.
    poster.join();
    velk_post_quit_message(7);
    // Posted after the quit but read before it below: the quit is held back until the posted
    // messages are used up.
    EXPECT_EQ(velk_post_message(nullptr, VELK_WM_USER + 2, 0, 0), 1) << "a message to the thread";
    ASSERT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_NOREMOVE), 1);
    EXPECT_EQ(m.message, unsigned(VELK_WM_USER + 1)) << "peeking leaves it there";
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(velk_get_message(&m, nullptr, 0, 0), 1);
        ASSERT_EQ(m.hwnd, w);
        ASSERT_EQ(m.wParam, i);
    }
    ASSERT_EQ(velk_get_message(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.hwnd, nullptr);
    // The answer 0 marks the quit message and is what ends an ordinary message loop; the exit code
    // 7 travels in wParam.
    EXPECT_EQ(velk_get_message(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, unsigned(VELK_WM_QUIT));
    EXPECT_EQ(m.wParam, 7);
    ASSERT_EQ(velk_get_message(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, unsigned(VELK_WM_PAINT));
    velk_dispatch_message(&m);
    EXPECT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 0) << "the default procedure validated it";
    EXPECT_EQ(velk_wait_message(20), 0);

    // A blocked reader wakes for a post from another thread.
    std::thread late([w] {
        // The delay gives the main thread time to block in velk_get_message. Were the post to come
        // first, the test would still pass but no wake-up would be tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        velk_post_message(w, VELK_WM_USER + 3, 0, 0);
    });
    ASSERT_EQ(velk_get_message(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, unsigned(VELK_WM_USER + 3));
    late.join();

    velk_post_message(w, VELK_WM_USER + 4, 0, 0);
    velk_destroy_window(w);
    EXPECT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 0) << "a destroyed window's posts go with it";
    EXPECT_EQ(velk_post_message(w, VELK_WM_USER, 0, 0), 0);
}

TEST_F(Windows, HiddenAndMinimizedWindowsAreNotPainted) {
    VELK_HWND w = Make(10, 10, 0);
    ASSERT_NE(w, nullptr);
    // Nothing is delivered while the window is hidden; the paint turns up once it is shown.
    velk_invalidate_rect(w, nullptr, 1);
    VELK_MSG m;
    EXPECT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 0);
    velk_show_window(w, VELK_SW_SHOW);
    ASSERT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 1);
    EXPECT_EQ(m.message, unsigned(VELK_WM_PAINT));
    t_seen.clear();
    velk_show_window(w, VELK_SW_MINIMIZE);
    EXPECT_TRUE(velk_is_iconic(w));
    ASSERT_FALSE(t_seen.empty());
    EXPECT_EQ(t_seen.back().message, unsigned(VELK_WM_SIZE));
    EXPECT_EQ(t_seen.back().w, VELK_SIZE_MINIMIZED);
    EXPECT_EQ(t_seen.back().l, 0);
    // The paint fetched earlier was never dispatched, so being minimized is what has to keep this
    // queue silent.
    EXPECT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 0);
    velk_show_window(w, VELK_SW_SHOWMAXIMIZED);
    VELK_RECT r;
    velk_get_client_rect(w, &r);
    EXPECT_EQ(r.right, velk_get_system_metrics(VELK_SM_CXSCREEN));
    EXPECT_TRUE(velk_is_zoomed(w));
    velk_show_window(w, VELK_SW_RESTORE);
    velk_get_client_rect(w, &r);
    // Restoring brings back the size from before both the minimizing and the maximizing.
    EXPECT_EQ(r.right, 10);
    velk_destroy_window(w);
}

TEST_F(Windows, ScrollBarsAppearWithARangeAndTakeFromTheClientArea) {
    VELK_HWND w = Make(200, 100);
    ASSERT_NE(w, nullptr);
    // This one thickness is also used for the vertical bar at the end of the test, so the two bars
    // must be equally thick.
    const int bar = velk_get_system_metrics(VELK_SM_CYHSCROLL);
    t_seen.clear();
    ASSERT_EQ(velk_set_scroll_range(w, VELK_SB_HORZ, 0, 50, 1), 1);
    EXPECT_TRUE(velk_get_window_long(w, VELK_GWL_STYLE) & VELK_WS_HSCROLL);
    ASSERT_EQ(Messages(w), std::vector<unsigned>{VELK_WM_SIZE});
    EXPECT_EQ(t_seen[0].l, VELK_LPARAM(200 | ((100 - bar) << 16)));
    // The call answers the previous position, 0, while the requested 80 is cut to the upper end,
    // 50.
    EXPECT_EQ(velk_set_scroll_pos(w, VELK_SB_HORZ, 80, 1), 0);
    EXPECT_EQ(velk_get_scroll_pos(w, VELK_SB_HORZ), 50) << "kept within the range";
    // Narrowing the range moves a position left outside it: 50 becomes 20.
    ASSERT_EQ(velk_set_scroll_range(w, VELK_SB_HORZ, 0, 20, 1), 1);
    EXPECT_EQ(velk_get_scroll_pos(w, VELK_SB_HORZ), 20);
    t_seen.clear();
    // An empty range hides the bar, and the client area gets its full height back with a single
    // size message.
    velk_set_scroll_range(w, VELK_SB_HORZ, 0, 0, 1);
    EXPECT_FALSE(velk_get_window_long(w, VELK_GWL_STYLE) & VELK_WS_HSCROLL);
    ASSERT_EQ(Messages(w), std::vector<unsigned>{VELK_WM_SIZE});
    EXPECT_EQ(t_seen[0].l, VELK_LPARAM(200 | (100 << 16)));
    // Sides are capped, so the client surface stays within reach.
    ASSERT_EQ(velk_move_window(w, 0, 0, 1 << 30, 20, 0), 1);
    VELK_RECT outer;
    velk_get_window_rect(w, &outer);
    EXPECT_EQ(outer.right - outer.left, 16384);
    EXPECT_EQ(velk_dc_get_caps(velk_window_dc(w), VELK_DC_HORZRES), 16384);
    // Back to a known width, so the client width after the vertical bar appears can be given as
    // 200 - bar.
    velk_move_window(w, 5, 6, 200, 100, 0);
    // The style word shows and hides them too.
    velk_set_window_long(w, VELK_GWL_STYLE, velk_get_window_long(w, VELK_GWL_STYLE) | VELK_WS_VSCROLL);
    VELK_RECT r;
    velk_get_client_rect(w, &r);
    EXPECT_EQ(r.right, 200 - bar);
    velk_destroy_window(w);
}

TEST_F(Windows, PaintingErasesWithTheClassBrushWithinTheUpdateRectangle) {
    VELK_HWND w = Make(40, 30);
    ASSERT_NE(w, nullptr);
    VELK_MSG m;
    while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) velk_dispatch_message(&m);
    VELK_HDC dc = velk_window_dc(w);
    const VELK_RECT all{0, 0, 40, 30};
    // Black everywhere first, so that erased pixels stand out from those left alone.
    velk_dc_fill_rect(dc, &all, velk_stock_brush(VELK_BLACK_BRUSH));
    // Right and bottom edges are exclusive. The update rectangle is the box around both, {2, 2,
    // 12, 20}, including the gap between them.
    const VELK_RECT a{2, 2, 6, 6}, b{10, 4, 12, 20};
    velk_invalidate_rect(w, &a, 0);
    velk_invalidate_rect(w, &b, 1);
    VELK_RECT u;
    ASSERT_EQ(velk_get_update_rect(w, &u, 0), 1);
    EXPECT_EQ(u.left, 2);
    EXPECT_EQ(u.right, 12);
    EXPECT_EQ(u.bottom, 20);
    t_seen.clear();
    ASSERT_EQ(velk_get_message(&m, nullptr, 0, 0), 1);
    ASSERT_EQ(m.message, unsigned(VELK_WM_PAINT));
    velk_dispatch_message(&m);
    EXPECT_EQ(Messages(w), (std::vector<unsigned>{VELK_WM_PAINT, VELK_WM_ERASEBKGND}));
    // This pixel lies in the rectangle invalidated without erasing. One request to erase is enough
    // for the whole box.
    EXPECT_EQ(velk_dc_get_pixel(dc, 2, 2), 0xC0C0C0u);
    EXPECT_EQ(velk_dc_get_pixel(dc, 11, 19), 0xC0C0C0u);
    EXPECT_EQ(velk_dc_get_pixel(dc, 12, 19), 0u) << "outside the update rectangle";
    EXPECT_EQ(velk_dc_get_pixel(dc, 1, 2), 0u);
    EXPECT_EQ(velk_get_update_rect(w, &u, 0), 0);
    // Cutting a band off an edge shrinks what is left to paint.
    velk_invalidate_rect(w, nullptr, 0);
    const VELK_RECT top{0, 0, 40, 10};
    // The strip spans the full width, so what remains of {0, 0, 40, 30} is still a rectangle, {0,
    // 10, 40, 30}.
    velk_validate_rect(w, &top);
    velk_get_update_rect(w, &u, 0);
    EXPECT_EQ(u.top, 10);
    velk_destroy_window(w);
}

TEST_F(Windows, ScrollingMovesThePixelsAndAsksForWhatItUncovers) {
    struct Case {
        int depth, dx, dy;
    };
    // Below 8 bits a pixel, the sideways moves do not fall on whole bytes: 3 pixels are 12 bits at
    // depth 4 and 3 bits at depth 1, so neighbouring bytes have to be combined.
    for (const Case c : {Case{32, 3, 0}, Case{32, 0, -2}, Case{8, -3, 2}, Case{4, 3, 0}, Case{1, -5, -1}, Case{1, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits by " << c.dx << ", " << c.dy);
        VELK_HWND w = velk_window_create(24, 10, c.depth);
        ASSERT_NE(w, nullptr);
        VELK_HDC dc = velk_window_dc(w);
        // A pattern of black and white cells whose moves show.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 24; ++x) {
                const VELK_RECT cell{x, y, x + 1, y + 1};
                velk_dc_fill_rect(dc, &cell, velk_stock_brush((x * 7 + y * 3) % 5 < 2 ? VELK_WHITE_BRUSH : VELK_BLACK_BRUSH));
            }
        // The expected colors are read back from the surface rather than taken from the brushes,
        // so only the move itself is compared.
        std::vector<VELK_COLORREF> before;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 24; ++x) before.push_back(velk_dc_get_pixel(dc, x, y));
        ASSERT_EQ(velk_scroll_window(w, c.dx, c.dy, nullptr, nullptr), 1);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 24; ++x) {
                // A pixel now at x came from x - dx: with dx = 3, column 5 holds the old column 2.
                // Column 2 would come from -1, so it was uncovered and its content is not checked.
                const int sx = x - c.dx, sy = y - c.dy;
                if (sx < 0 || sy < 0 || sx >= 24 || sy >= 10) continue;
                ASSERT_EQ(velk_dc_get_pixel(dc, x, y), before[size_t(sy * 24 + sx)]) << x << "," << y;
            }
        VELK_RECT u;
        ASSERT_EQ(velk_get_update_rect(w, &u, 0), 1);
        // Only straight moves uncover a single strip. For dy = -2 it is rows 8 and 9, so top is 10
        // - 2 = 8. Diagonal moves are only required to leave something to paint.
        if (c.dy == 0) {
            EXPECT_EQ(u.right - u.left, std::abs(c.dx));
            EXPECT_EQ(u.left, c.dx > 0 ? 0 : 24 + c.dx);
        } else if (c.dx == 0) {
            EXPECT_EQ(u.top, c.dy > 0 ? 0 : 10 + c.dy) << "the strip on the moved-from side";
            EXPECT_EQ(u.bottom - u.top, std::abs(c.dy));
        }
        velk_window_delete(w);
    }
}

TEST_F(Windows, FocusMovesWithItsMessagesAndKeysTypeCharacters) {
    VELK_HWND a = Make(10, 10), b = Make(10, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    velk_set_focus(a);
    t_seen.clear();
    EXPECT_EQ(velk_set_focus(b), a);
    // Exactly two messages: the old window hears of its loss before the new one hears of its gain.
    ASSERT_EQ(t_seen.size(), 2u);
    EXPECT_EQ(t_seen[0].window, a);
    EXPECT_EQ(t_seen[0].message, unsigned(VELK_WM_KILLFOCUS));
    EXPECT_EQ(t_seen[1].window, b);
    EXPECT_EQ(t_seen[1].message, unsigned(VELK_WM_SETFOCUS));
    EXPECT_EQ(velk_get_focus(), b);
    velk_destroy_window(b);
    EXPECT_EQ(velk_get_focus(), nullptr) << "a destroyed window loses the focus";

    VELK_MSG m;
    while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) velk_dispatch_message(&m);
    const VELK_MSG keys[] = {{a, VELK_WM_KEYDOWN, 'Q', 0, 0, {0, 0}},
                             {a, VELK_WM_KEYDOWN, VELK_VK_OEM_MINUS, 0, 0, {0, 0}},
                             {a, VELK_WM_KEYDOWN, VELK_VK_LEFT, 0, 0, {0, 0}}};
    // The keys are handed over directly instead of being queued. Translating posts a VELK_WM_CHAR
    // for those that type something, and 'Q' arrives as a small q.
    for (const VELK_MSG &k : keys) velk_translate_message(&k);
    std::string typed;
    while (velk_peek_message(&m, nullptr, VELK_WM_CHAR, VELK_WM_CHAR, VELK_PM_REMOVE)) typed += char(m.wParam);
    EXPECT_EQ(typed, "q-") << "arrows type nothing";
    velk_destroy_window(a);
}

}  // namespace
