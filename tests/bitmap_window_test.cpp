// The bitmap window driven by its messages: what its client area shows
// (compared pixel for pixel with the picture), scrolling and zooming,
// loading, saving, pasting and printing, the operations, the parent's
// notifications, and the records it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::TempDirectory;

// The color the window shows wherever no picture covers it, unless the parent supplies a brush of
// its own.
constexpr VELK_COLORREF kLightGray = 0xC0C0C0;

// Red follows the column, green the row and blue their sum, each modulo 256, so a picture that is
// shifted by a pixel or mirrored does not match. Pixel (10, 4) has red 50, green 28 and blue 42,
// which makes 0x2A1C32.
VELK_COLORREF Pattern(int x, int y) {
    return VELK_COLORREF(((x * 5) & 0xFF) | (((y * 7) & 0xFF) << 8) | ((((x + y) * 3) & 0xFF) << 16));
}

// A 24-bit picture of the pattern, top row first.
void MakePicture(BitmapDesc *desc, int width, int height) {
    // With TOP_LEFT, storage row 0 is the top of the picture, so y can serve both as the row to
    // write and as the pattern's coordinate.
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, 24, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(VELK_PutPixelColor(desc, y, x, Pattern(x, y)), STATUS_OK);
}

// Writes the pattern at 24 bits, which keeps its colors exact, and returns the path so that it can
// serve as a window's text. The save is checked with EXPECT because ASSERT needs a function that
// returns nothing.
std::string SavePicture(const std::string &dir, const char *name, int width, int height) {
    Bitmap picture;
    MakePicture(picture.get(), width, height);
    const std::string path = dir + "/" + name;
    EXPECT_EQ(VELK_SaveBitmap(path.c_str(), picture.get(), FMT_BMP, 24, 0), STATUS_OK);
    return path;
}

// The color of a picture's pixel counted from its top.
VELK_COLORREF Seen(BitmapDesc *desc, int x, int y) {
    // With BOTTOM_LEFT, storage row 0 is the bottom of the picture: in one of 24 rows, y = 0 reads
    // row 23.
    const int row = desc->ViewPerspective == BOTTOM_LEFT ? desc->Height - 1 - y : y;
    return VELK_GetPixelColor(desc, row, x);
}

// Every client pixel against what it should show: `expected` answers the
// color of a client point.
::testing::AssertionResult ClientShows(VELK_HWND w, const std::function<VELK_COLORREF(int, int)> &expected) {
    VELK_RECT client;
    // The client area leaves out the scroll bars, so what is compared depends on whether they are
    // showing.
    velk_get_client_rect(w, &client);
    VELK_HDC dc = velk_window_dc(w);
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x) {
            const VELK_COLORREF want = expected(x, y), got = velk_dc_get_pixel(dc, x, y);
            // The first wrong pixel ends the search and is named in the message, which tells more
            // than a count of differences.
            if (want != got)
                return ::testing::AssertionFailure()
                       << "client (" << x << ", " << y << ") shows " << std::hex << got << ", not " << want;
        }
    return ::testing::AssertionSuccess();
}

// The picture placed at (left, top), scaled by zoom percent, on the gray
// background.
std::function<VELK_COLORREF(int, int)> Placed(int left, int top, int width, int height, int zoom = 100) {
    // Captured by value, because the function is called after Placed has returned and its
    // parameters are gone.
    return [=](int x, int y) {
        const int dw = width * zoom / 100, dh = height * zoom / 100;
        // This test has to come before the division below. At 1 percent a picture of 30 by 20 is
        // displayed 0 by 0, so dw and dh are 0, and every point leaves here.
        if (x < left || y < top || x >= left + dw || y >= top + dh) return kLightGray;
        // Maps the client point back to the source pixel, rounding down. At 300 percent a width of
        // 30 is shown as 90, so client columns 3 to 5 read source column 1.
        return Pattern((x - left) * width / dw, (y - top) * height / dh);
    };
}

// A parent that records the notifications of its children.
struct Note {
    // A notification arrives as a command message with the child's identifier in wParam and the
    // code in the high word of lParam.
    intptr_t id;
    int code;
};
// The window procedure is a plain function without access to the fixture, so what it records lives
// in variables outside it. They outlast a test and are reset in SetUp.
thread_local std::vector<Note> t_notes;
thread_local std::vector<intptr_t> t_keys;
thread_local VELK_HBRUSH t_static_brush = nullptr;

// Commands and keys are recorded and still passed to the default procedure. The brush question is
// answered here directly; with the brush null, the child erases with the brush of its class.
VELK_LRESULT ParentProc(VELK_HWND w, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    if (message == VELK_WM_COMMAND) t_notes.push_back({wParam, int((lParam >> 16) & 0xFFFF)});
    if (message == VELK_WM_KEYDOWN) t_keys.push_back(wParam);
    if (message == VELK_WM_CTLCOLORSTATIC) return VELK_LRESULT(t_static_brush);
    return velk_def_window_proc(w, message, wParam, lParam);
}

// Reduces the notes to their codes in order of arrival, so a test can compare sequences as well as
// contents.
std::vector<int> Codes() {
    std::vector<int> out;
    for (const Note &n : t_notes) out.push_back(n.code);
    return out;
}

class BitmapWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Notes left by the previous test would otherwise mix with those of this one.
        t_notes.clear();
        t_keys.clear();
        t_static_brush = nullptr;
        VELK_WNDCLASS c{};
        c.proc = ParentProc;
        c.className = "BitmapWindowTestParent";
        // The class is registered again for each test and the result is not looked at; the check
        // on the window created below is what counts.
        velk_register_class(&c);
        parent_ = velk_create_window(c.className, "", VELK_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        velk_destroy_window(parent_);
        // Messages left in the queue would reach the next test, which matters most for the one
        // that expects an empty queue.
        Drain();
    }
    // Handles every message waiting, repaints included.
    static void Drain() {
        VELK_MSG m;
        while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) velk_dispatch_message(&m);
    }
    // A visible child of the given size and style bits; text names a file
    // unless the style has a caption.
    VELK_HWND Child(int width, int height, uint32_t style, const std::string &text = "") {
        // The size is that of the whole window, so scroll bars come out of it. The 7 is the
        // identifier that the parent finds in the notifications.
        return velk_create_window(VELK_BITMAP_CLASS, text.c_str(), VELK_WS_CHILD | VELK_WS_VISIBLE | style, 0, 0,
                                  width, height, parent_, 7, nullptr);
    }
    static VELK_LRESULT Load(VELK_HWND w, const std::string &path) {
        BitmapWindowLoad record{};
        // The window compares Size with the record it knows and refuses a mismatch, so it has to
        // be set before sending.
        record.Size = sizeof record;
        std::snprintf(record.FileName, sizeof record.FileName, "%s", path.c_str());
        return velk_send_message(w, BWM_LOAD, 1, VELK_LPARAM(&record));
    }
    // Returns the window's own record, not a copy, and null when it has no bitmap. Ask again after
    // a message that changes the bitmap, and do not free the result.
    static BitmapDesc *Shown(VELK_HWND w) {
        return reinterpret_cast<BitmapDesc *>(velk_send_message(w, BWM_GET_BITMAP, 0, 0));
    }
    // The scroll positions count displayed pixels, after zooming, from the picture's left and top
    // edges.
    static int HPos(VELK_HWND w) { return velk_get_scroll_pos(w, VELK_SB_HORZ); }
    static int VPos(VELK_HWND w) { return velk_get_scroll_pos(w, VELK_SB_VERT); }

    // The fixture's members are destroyed after TearDown, so the files outlive the windows that
    // were loaded from them.
    TempDirectory temp_;
    VELK_HWND parent_ = nullptr;
};

TEST_F(BitmapWindow, AWindowWithoutCaptionShowsTheFileItsTextNames) {
    const std::string path = SavePicture(temp_.path(), "a.bmp", 40, 30);
    VELK_HWND w = Child(100, 80, 0, path);
    ASSERT_NE(w, nullptr);
    velk_update_window(w);
    // The 40 by 30 picture sits unscaled in the top left corner, and the rest of the client area
    // must be gray.
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 40, 30)));
    BitmapWindowInfo info{sizeof info, 0, 0, 0};
    EXPECT_EQ(velk_send_message(w, BWM_GET_INFO, 0, VELK_LPARAM(&info)), STATUS_OK);
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.Height, 30);
    EXPECT_EQ(info.BitsPerPixel, 24);
    // The same record that was just accepted is refused when wParam is 17.
    EXPECT_EQ(velk_send_message(w, BWM_GET_INFO, 17, VELK_LPARAM(&info)), STATUS_BAD_PARAMETER);

    // Setting the text loads the file it names; a window with a caption
    // only takes it as a title.
    const std::string other = SavePicture(temp_.path(), "b.bmp", 20, 10);
    velk_set_window_text(w, other.c_str());
    EXPECT_EQ(Shown(w)->Width, 20);
    VELK_HWND titled = Child(100, 80, VELK_WS_CAPTION, path);
    // The text names an existing file, so a null bitmap shows that the caption style, and not a
    // failed load, kept it from being read.
    EXPECT_EQ(Shown(titled), nullptr);
    velk_update_window(titled);
    EXPECT_TRUE(ClientShows(titled, [](int, int) { return kLightGray; }));
    // The parent's brush for static controls erases instead of the class's.
    t_static_brush = velk_stock_brush(VELK_WHITE_BRUSH);
    // The last argument asks for the background to be erased as well. Without it the new brush
    // would not be used.
    velk_invalidate_rect(titled, nullptr, 1);
    velk_update_window(titled);
    EXPECT_EQ(velk_dc_get_pixel(velk_window_dc(titled), 5, 5), 0xFFFFFFu);
}

TEST_F(BitmapWindow, ScrollBarsScrollToTheLastColumnAndRowAndNoFurther) {
    const std::string path = SavePicture(temp_.path(), "tall.bmp", 200, 300);
    const int bar = velk_get_system_metrics(VELK_SM_CXVSCROLL);
    // 150 pixels of client width once the vertical bar takes its share.
    VELK_HWND w = Child(150 + bar, 100, VELK_WS_HSCROLL | VELK_WS_VSCROLL, path);
    ASSERT_NE(w, nullptr);
    VELK_RECT client;
    velk_get_client_rect(w, &client);
    EXPECT_EQ(client.right, 150);
    EXPECT_EQ(client.bottom, 100 - bar);
    int low, high;
    velk_get_scroll_range(w, VELK_SB_HORZ, &low, &high);
    // The range ends where the last column reaches the right edge, 200 - 150 = 50, and not at the
    // picture's width.
    EXPECT_EQ(high, 50) << "200 pixels through 150 scroll by 50";
    velk_get_scroll_range(w, VELK_SB_VERT, &low, &high);
    EXPECT_EQ(high, 300 - client.bottom);
    velk_update_window(w);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 200, 300)));

    t_notes.clear();
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_RIGHT, 0);
    // 150 / 10 = 15. The picture moves left by as much, so its left edge lies at -15 in the check
    // below.
    EXPECT_EQ(HPos(w), 15) << "a line is a tenth of the client width";
    EXPECT_EQ(Codes(), (std::vector<int>{BWN_PAINTED, BWN_SCROLLED}));
    EXPECT_EQ(t_keys, std::vector<intptr_t>{VELK_VK_RIGHT}) << "keys go on to the parent";
    EXPECT_TRUE(ClientShows(w, Placed(-15, 0, 200, 300)));
    // Ten more lines would reach 165; the position must stop at the end of the range.
    for (int i = 0; i < 10; ++i) velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_RIGHT, 0);
    EXPECT_EQ(HPos(w), 50);
    // This key moves the vertical position. The horizontal one is already at 50, so the picture's
    // bottom right corner now shows.
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_END, 0);
    EXPECT_EQ(VPos(w), 300 - client.bottom);
    EXPECT_TRUE(ClientShows(w, Placed(-50, -(300 - client.bottom), 200, 300)))
        << "the last column and row are shown";
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_PRIOR, 0);
    // A page is the client height less one line, a tenth of that height, so a strip of the
    // previous page stays in view.
    EXPECT_EQ(VPos(w), 300 - client.bottom - (client.bottom - client.bottom / 10));
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_HOME, 0);
    EXPECT_EQ(VPos(w), 0);
    // The thumb's position travels in the high word of wParam and the kind of scrolling in the low
    // word.
    velk_send_message(w, VELK_WM_VSCROLL, VELK_SB_THUMBTRACK | (120 << 16), 0);
    EXPECT_EQ(VPos(w), 0) << "a dragged thumb scrolls only with the tracking style";
    velk_send_message(w, VELK_WM_VSCROLL, VELK_SB_THUMBPOSITION | (120 << 16), 0);
    EXPECT_EQ(VPos(w), 120);
    EXPECT_TRUE(ClientShows(w, Placed(-50, -120, 200, 300)));

    // A page is never less than a line, however small the window.
    velk_move_window(w, 0, 0, 4 + bar, 4 + bar, 1);
    // Starts again from 0, since the position was 120 before the window shrank.
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_HOME, 0);
    velk_send_message(w, VELK_WM_KEYDOWN, VELK_VK_NEXT, 0);
    // The client area is 4 by 4. A tenth of that rounds to 0 and is raised to a line of 1, so a
    // page is 4 - 1 = 3 rows.
    EXPECT_EQ(VPos(w), 3);
}

TEST_F(BitmapWindow, ZoomScalesThePictureAndAZoomOfZeroIsRefused) {
    const std::string path = SavePicture(temp_.path(), "z.bmp", 30, 20);
    VELK_HWND w = Child(200, 150, VELK_WS_HSCROLL | VELK_WS_VSCROLL, path);
    ASSERT_NE(w, nullptr);
    // The message answers the zoom that was in force before, which the following calls use to see
    // what the window holds.
    EXPECT_EQ(velk_send_message(w, BWM_SET_ZOOM, 1, 300), 100);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 30, 20, 300)));
    EXPECT_EQ(velk_send_message(w, BWM_SET_ZOOM, 1, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk_send_message(w, BWM_SET_ZOOM, 1, 50), 300) << "the zoom of 0 changed nothing";

    // Around a point: the picture's point under it moves to the centre.
    velk_send_message(w, BWM_SET_ZOOM, 1, 100);
    // At 1000 percent the picture's point (20, 10) lies at (200, 100). To bring it to the centre,
    // the scroll position is that point less half the client area.
    BitmapWindowZoom zoom{sizeof zoom, 1000, 0, 20, 10};
    EXPECT_EQ(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)), 100);
    VELK_RECT client;
    velk_get_client_rect(w, &client);
    EXPECT_EQ(HPos(w), 200 - client.right / 2);
    EXPECT_EQ(VPos(w), 100 - client.bottom / 2);
    EXPECT_TRUE(ClientShows(w, Placed(-HPos(w), -VPos(w), 30, 20, 1000)));
    zoom.Zoom = 0;
    EXPECT_EQ(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)), STATUS_BAD_PARAMETER);
    // The zoom is valid again here, so the refusal can come from nothing but the wrong Size.
    zoom.Size = 16;
    zoom.Zoom = 100;
    EXPECT_EQ(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)), STATUS_BAD_PARAMETER);

    // Without a bitmap, and at a zoom that shows nothing, nothing divides by zero.
    velk_send_message(w, BWM_FREE, 1, 0);
    zoom = {sizeof zoom, 400, 1, 0, 0};
    // The answer is still 1000: the two refused requests did not change the zoom, and freeing the
    // bitmap did not reset it.
    EXPECT_EQ(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)), 1000);
    EXPECT_TRUE(ClientShows(w, [](int, int) { return kLightGray; }));
    Load(w, path);
    // At 1 percent, 30 * 1 / 100 and 20 * 1 / 100 are both 0. Mapping a client point back to the
    // picture would divide by that displayed size.
    velk_send_message(w, BWM_SET_ZOOM, 1, 1);
    zoom = {sizeof zoom, 200, 1, 0, 0};
    EXPECT_EQ(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)), 1);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 30, 20, 200)));
}

TEST_F(BitmapWindow, FitCentreAndRectangleModesPlaceThePicture) {
    const std::string path = SavePicture(temp_.path(), "m.bmp", 40, 20);
    struct Case {
        uint32_t style;
        std::function<VELK_COLORREF(int, int)> expected;
    };
    // Fitting stretches 40 by 20 to the full 120 by 60. Centring leaves (120 - 40) / 2 = 40
    // columns and (60 - 20) / 2 = 20 rows on either side. The third case expects the same place
    // with the scroll bar styles, so bars that have nothing to scroll must not take room from the
    // client area.
    const Case cases[] = {
        {BWS_FIT, [](int x, int y) { return Pattern(x * 40 / 120, y * 20 / 60); }},
        {BWS_CENTER, Placed(40, 20, 40, 20)},
        {BWS_CENTER | VELK_WS_HSCROLL | VELK_WS_VSCROLL, Placed(40, 20, 40, 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << std::hex << c.style);
        VELK_HWND w = Child(120, 60, c.style, path);
        ASSERT_NE(w, nullptr);
        velk_update_window(w);
        EXPECT_TRUE(ClientShows(w, c.expected));
        velk_destroy_window(w);
    }
    // An explicit rectangle gives the displayed size; its corner becomes
    // the scroll position, kept within the limits.
    VELK_HWND w = Child(120, 60, VELK_WS_HSCROLL | VELK_WS_VSCROLL, path);
    // The rectangle is 200 by 100, which shows the 40 by 20 picture at 500 percent. Its corner at
    // (-10, -5) becomes the scroll position (10, 5).
    const VELK_RECT shown{-10, -5, 190, 95};
    EXPECT_EQ(velk_send_message(w, BWM_SET_DISPLAY_RECT, 1, VELK_LPARAM(&shown)), 1);
    EXPECT_EQ(HPos(w), 10);
    EXPECT_EQ(VPos(w), 5);
    EXPECT_TRUE(ClientShows(w, Placed(-10, -5, 40, 20, 500)));
    // A source rectangle shows that part of the picture in the same place.
    const VELK_RECT part{10, 5, 30, 15};
    velk_send_message(w, BWM_SET_SOURCE_RECT, 1, VELK_LPARAM(&part));
    EXPECT_TRUE(ClientShows(w, [](int x, int y) { return Pattern(10 + (x + 10) * 20 / 200, 5 + (y + 5) * 10 / 100); }));
}

TEST_F(BitmapWindow, ALoadThatFailsKeepsTheShownBitmap) {
    const std::string path = SavePicture(temp_.path(), "keep.bmp", 30, 20);
    VELK_HWND w = Child(60, 40, 0, path);
    ASSERT_NE(w, nullptr);
    BitmapDesc *before = Shown(w);
    ASSERT_NE(before, nullptr);
    // Failures to load come back as negative statuses, first for a file that does not exist and
    // then for one that exists but holds no image.
    EXPECT_LT(Load(w, temp_.path() + "/missing.bmp"), 0);
    const std::string junk = temp_.path() + "/junk.bmp";
    velk_test::WriteFile(junk, std::vector<uint8_t>(200, 0x42));
    EXPECT_LT(Load(w, junk), 0);
    // The earlier bitmap must still be there with its contents, so a load may not give up the old
    // one before the new one has been read.
    ASSERT_NE(Shown(w), nullptr);
    EXPECT_EQ(Shown(w)->Width, 30);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 30, 20)));

    // A name that fills its field without an ending is read to the end of
    // the field and no further.
    BitmapWindowLoad record;
    record.Size = sizeof record;
    // Fills the whole field and leaves no terminating zero, so the window has to bound the read by
    // the size of the field itself.
    std::memset(record.FileName, 'a', sizeof record.FileName);
    EXPECT_LT(velk_send_message(w, BWM_LOAD, 1, VELK_LPARAM(&record)), 0);
    record.Size = 80;
    EXPECT_EQ(velk_send_message(w, BWM_LOAD, 1, VELK_LPARAM(&record)), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk_send_message(w, BWM_LOAD, 1, 0), STATUS_BAD_PARAMETER);

    // Paste with an empty clipboard, acquisition without a source manager,
    // and a copy of an unallocated bitmap leave it too.
    ASSERT_EQ(velk_set_system_directory(temp_.path().c_str()), 1);
    velk_clipboard_open(nullptr);
    velk_clipboard_empty();
    velk_clipboard_close();
    // Paste answers 0 for nothing pasted, while the messages around it answer a status.
    EXPECT_EQ(velk_send_message(w, BWM_PASTE, 1, 0), 0);
    EXPECT_EQ(velk_send_message(w, BWM_TWAIN_ACQUIRE, 1, 0), STATUS_TWAIN_NOT_AVAILABLE);
    velk_set_system_directory(nullptr);
    // A zeroed record has no ALLOCATED flag, so there is nothing to copy from it.
    BitmapDesc empty{};
    EXPECT_LT(velk_send_message(w, BWM_COPY_BITMAP, 1, VELK_LPARAM(&empty)), 0);
    ASSERT_NE(Shown(w), nullptr);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 30, 20)));
}

TEST_F(BitmapWindow, CopyPasteSaveAndTakeOverMoveTheBitmap) {
    const std::string path = SavePicture(temp_.path(), "c.bmp", 24, 16);
    VELK_HWND from = Child(50, 40, 0, path), to = Child(50, 40, 0);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(velk_send_message(from, BWM_COPY, 1, 0), 1);
    // The two windows share nothing but the clipboard, so the picture in the second one has made
    // the whole trip through it.
    EXPECT_EQ(velk_send_message(to, BWM_PASTE, 1, 0), 1);
    EXPECT_TRUE(ClientShows(to, Placed(0, 0, 24, 16)));

    BitmapWindowSave save{};
    save.Size = sizeof save;
    const std::string saved = temp_.path() + "/saved.bmp";
    std::snprintf(save.FileName, sizeof save.FileName, "%s", saved.c_str());
    save.Format = FMT_BMP;
    save.BitsPerPixel = 24;
    EXPECT_EQ(velk_send_message(to, BWM_SAVE, 0, VELK_LPARAM(&save)), STATUS_OK);
    Bitmap back;
    ASSERT_EQ(VELK_LoadBitmap(saved.c_str(), back.get(), 24, ORDER_BGR), STATUS_OK);
    // Seen counts from the top whichever way the loaded file is stored, so the comparison does not
    // depend on the row order of the format.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(Seen(back.get(), x, y), Pattern(x, y));
    save.Size = 200;
    EXPECT_EQ(velk_send_message(to, BWM_SAVE, 0, VELK_LPARAM(&save)), STATUS_BAD_PARAMETER);

    // A copy of a caller's bitmap, and a bitmap handed over whole.
    Bitmap mine;
    MakePicture(mine.get(), 10, 12);
    EXPECT_EQ(velk_send_message(to, BWM_COPY_BITMAP, 1, VELK_LPARAM(mine.get())), STATUS_OK);
    EXPECT_TRUE(ClientShows(to, Placed(0, 0, 10, 12)));
    // Different storage shows that the window made a copy; the caller's bitmap stays the caller's
    // to free.
    EXPECT_NE(Shown(to)->Storage, mine->Storage);
    // `given` is a plain descriptor and not a Bitmap, because the window takes over its storage
    // and a Bitmap would free it a second time. `previous` copies the window's present record, the
    // only way left to reach its storage after the exchange.
    BitmapDesc given, previous = *Shown(to);
    MakePicture(&given, 8, 6);
    EXPECT_EQ(velk_send_message(to, BWM_SET_BITMAP, 1, VELK_LPARAM(&given)), 1);
    VELK_FreeBitmap(&previous);  // taking over leaves the one it replaced to its owner
    EXPECT_EQ(Shown(to)->Storage, given.Storage) << "the record and its storage are the window's now";
    EXPECT_TRUE(ClientShows(to, Placed(0, 0, 8, 6)));
    // A null bitmap empties the window, which then has no record to return.
    EXPECT_EQ(velk_send_message(to, BWM_COPY_BITMAP, 1, 0), 0);
    EXPECT_EQ(Shown(to), nullptr);
}

TEST_F(BitmapWindow, OperationsChangeTheShownBitmapAsTheyDoOnTheirOwn) {
    const std::string path = SavePicture(temp_.path(), "ops.bmp", 36, 24);
    // Each case pairs a message with the direct call that must give the same picture, so the tests
    // of the operations need not be repeated here.
    struct Case {
        const char *name;
        unsigned message;
        VELK_LPARAM argument;
        std::function<StatusCode(BitmapDesc *)> alone;
    };
    // Two arguments share one value, the first in the low word and the second in the high word: 50
    // | (30 << 16) is a size of 50 by 30. Negative numbers are narrowed to 16 bits first, so -90
    // becomes 65446; otherwise its sign bits would fill the high word and be read as the second
    // argument.
    const Case cases[] = {
        {"flip", BWM_FLIP, 0, [](BitmapDesc *d) { return VELK_FlipBitmap(d); }},
        {"reverse", BWM_REVERSE, 0, [](BitmapDesc *d) { return VELK_ReverseBitmap(d); }},
        {"rotate", BWM_ROTATE, 90 | (1 << 16), [](BitmapDesc *d) { return VELK_RotateBitmap(d, 90, 1); }},
        {"rotate back", BWM_ROTATE, uint16_t(-90), [](BitmapDesc *d) { return VELK_RotateBitmap(d, -90, 0); }},
        {"invert", BWM_INVERT, 0, [](BitmapDesc *d) { return VELK_InvertBitmap(d); }},
        {"intensity", BWM_INTENSITY, uint16_t(-40), [](BitmapDesc *d) { return VELK_ChangeBitmapIntensity(d, -40); }},
        {"gray", BWM_GRAY, 0, [](BitmapDesc *d) { return VELK_GrayScaleBitmap(d); }},
        {"size", BWM_SIZE, 50 | (30 << 16), [](BitmapDesc *d) { return VELK_SizeBitmap(d, 50, 30); }},
        {"resample", BWM_RESAMPLE, 20 | (12 << 16), [](BitmapDesc *d) { return VELK_ResampleBitmap(d, 20, 12); }},
        {"median", BWM_MEDIAN, 3, [](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); }},
        {"fill", BWM_FILL, 0x336699, [](BitmapDesc *d) { return VELK_FillBitmap(d, 0x336699); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VELK_HWND w = Child(80, 80, VELK_WS_HSCROLL | VELK_WS_VSCROLL, path);
        ASSERT_NE(w, nullptr);
        Bitmap alone;
        // Both sides start from the same file, so a difference can come from nothing but the way
        // the window runs the operation.
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), alone.get(), 0, ORDER_BGR), STATUS_OK);
        ASSERT_EQ(c.alone(alone.get()), STATUS_OK);
        ASSERT_EQ(velk_send_message(w, c.message, 1, c.argument), STATUS_OK);
        BitmapDesc *shown = Shown(w);
        ASSERT_EQ(shown->Width, alone->Width);
        ASSERT_EQ(shown->Height, alone->Height);
        // The result may have a new size, so the limits come from the bitmap processed alone, and
        // the area beyond it must be gray again.
        EXPECT_TRUE(ClientShows(w, [&](int x, int y) {
            return x < alone->Width && y < alone->Height ? Seen(alone.get(), x, y) : kLightGray;
        }));
        velk_destroy_window(w);
    }
    // A failed operation answers its status and the window still updates.
    VELK_HWND w = Child(80, 80, 0, path);
    t_notes.clear();
    BitmapWindowShear shear{sizeof shear, 9000, 1, 0};
    EXPECT_EQ(velk_send_message(w, BWM_SHEAR, 1, VELK_LPARAM(&shear)), STATUS_BAD_PARAMETER);
    // The update notifications come in pairs even when the operation fails, so a parent that
    // starts something at the first can end it at the second.
    EXPECT_EQ(Codes(), (std::vector<int>{BWN_UPDATING, BWN_PAINTED, BWN_UPDATED}));
    BitmapWindowColorRes colors{sizeof colors, 4, DITHER_NONE, COLORRES_FIXED};
    EXPECT_EQ(velk_send_message(w, BWM_COLOR_RES, 1, VELK_LPARAM(&colors)), STATUS_OK);
    EXPECT_EQ(Shown(w)->BitsPerPixel, 4);
    // The same request succeeded a moment ago, so the wrong Size alone causes the refusal.
    colors.Size = 12;
    EXPECT_EQ(velk_send_message(w, BWM_COLOR_RES, 1, VELK_LPARAM(&colors)), STATUS_BAD_PARAMETER);
    // Numbers the window does not use go to the default procedure.
    for (unsigned n = 44; n <= 46; ++n) EXPECT_EQ(velk_send_message(w, VELK_WM_USER + n, 1, 0), 0);
}

TEST_F(BitmapWindow, TheParentHearsOfFocusClicksUpdatesAndPaints) {
    const std::string path = SavePicture(temp_.path(), "n.bmp", 10, 10);
    VELK_HWND w = Child(40, 40, 0, path);
    ASSERT_NE(w, nullptr);
    // Takes care of the first paint now, so that its notification does not appear among those
    // checked below.
    velk_update_window(w);
    t_notes.clear();
    velk_set_focus(w);
    velk_send_message(w, VELK_WM_LBUTTONDOWN, 1, 0);
    velk_send_message(w, VELK_WM_LBUTTONDBLCLK, 1, 0);
    velk_set_focus(nullptr);
    // Gaining and losing the focus frame the two clicks, and nothing else may be reported in
    // between.
    EXPECT_EQ(Codes(), (std::vector<int>{BWN_FOCUS, BWN_CLICKED, BWN_DOUBLE_CLICKED, BWN_UNFOCUS}));
    EXPECT_EQ(t_notes[0].id, 7) << "with the window's identifier";
    t_notes.clear();
    // A wParam of 1 asks for the redraw at once, so the paint falls between the two update
    // notifications. With 0, as below, the parent hears nothing.
    velk_send_message(w, BWM_REFRESH, 1, 1);
    EXPECT_EQ(Codes(), (std::vector<int>{BWN_UPDATING, BWN_PAINTED, BWN_UPDATED}));
    t_notes.clear();
    velk_send_message(w, BWM_REFRESH, 0, 1);
    EXPECT_TRUE(t_notes.empty()) << "no redraw, no news";
    EXPECT_EQ(velk_send_message(w, VELK_WM_GETDLGCODE, 0, 0), 4);
    // The value is not a real font: the window merely has to keep it and give it back.
    velk_send_message(w, VELK_WM_SETFONT, 1234, 0);
    EXPECT_EQ(velk_send_message(w, VELK_WM_GETFONT, 0, 0), 1234);
}

TEST_F(BitmapWindow, AutosizeTakesTheDisplayedSize) {
    const std::string path = SavePicture(temp_.path(), "auto.bmp", 64, 48);
    VELK_HWND w = Child(300, 300, BWS_AUTOSIZE | VELK_WS_HSCROLL | VELK_WS_VSCROLL, path);
    ASSERT_NE(w, nullptr);
    VELK_RECT client;
    velk_get_client_rect(w, &client);
    // The window was created 300 by 300 and shrinks to the picture. The client area equals it
    // exactly, with no room lost to the scroll bars the style allows.
    EXPECT_EQ(client.right, 64);
    EXPECT_EQ(client.bottom, 48);
    velk_send_message(w, BWM_SET_ZOOM, 1, 200);
    velk_get_client_rect(w, &client);
    // The size follows the zoom as well: 64 and 48 at 200 percent are 128 and 96.
    EXPECT_EQ(client.right, 128);
    EXPECT_EQ(client.bottom, 96);
    EXPECT_TRUE(ClientShows(w, Placed(0, 0, 64, 48, 200)));
    velk_send_message(w, BWM_FREE, 1, 0);
    velk_get_client_rect(w, &client);
    EXPECT_EQ(client.right, 128) << "without a bitmap the window keeps its size";
}

TEST_F(BitmapWindow, PalettesAreRealizedOnAPaletteScreen) {
    // An 8-bit palette picture on an 8-bit palette display.
    VELK_HDC screen = velk_dc_screen();
    // The screen is shared by the tests in this process, so its format and palette are changed
    // here and put back at the end.
    ASSERT_EQ(velk_dc_set_format(screen, 640, 480, 8, 1), 1);
    velk_dc_set_palette_device(screen, 1, 20);
    Bitmap picture;
    VELK_RGBQUAD colors[256];
    // The 256 entries differ from one another, since blue counts up with the index.
    for (int i = 0; i < 256; ++i) colors[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    ASSERT_EQ(VELK_CreateBitmap(picture.get(), MEMKIND_GLOBAL, 16, 16, 8, ORDER_RGB, colors, TOP_LEFT), STATUS_OK);
    // Pixel (x, y) has the index y * 16 + x, so each of the 256 entries appears exactly once and
    // the count of matching pixels is a count of matching colors. The 0x1000000 marks the value as
    // an index.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) VELK_PutPixelColor(picture.get(), y, x, 0x1000000u | uint32_t(y * 16 + x));
    const std::string path = temp_.path() + "/pal.bmp";
    ASSERT_EQ(VELK_SaveBitmap(path.c_str(), picture.get(), FMT_BMP, 8, 0), STATUS_OK);
    VELK_HWND w = Child(16, 16, 0, path);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(velk_send_message(w, BWM_GET_PALETTE, 0, 0), 0);
    velk_update_window(w);
    VELK_HDC dc = velk_window_dc(w);
    int exact = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) exact += velk_dc_get_pixel(dc, x, y) == Seen(picture.get(), x, y);
    // Of the 256 display entries 20 are reserved, which leaves 236 that can take the picture's
    // colors exactly. A reserved entry may happen to match one more, hence at least.
    EXPECT_GE(exact, 236) << "the realized palette shows all but the colors the reserved entries crowd out";
    // wParam names the window that changed the palette. A window that answered its own change by
    // realizing again could set off the next one.
    EXPECT_EQ(velk_send_message(w, VELK_WM_PALETTECHANGED, VELK_WPARAM(w), 0), 0) << "its own change";
    velk_destroy_window(w);
    velk_dc_set_palette_device(screen, 0, 20);
    velk_dc_reset_system_palette(screen);
    velk_dc_set_format(screen, 640, 480, 32, 1);
}

TEST_F(BitmapWindow, TheDitherStyleReducesPaletteFilesToTheFixedPalette) {
    Bitmap picture;
    VELK_RGBQUAD colors[16];
    // The colors are unlike the fixed palette, so the file keeps a palette of its own and the two
    // windows can be told apart by the flag.
    for (int i = 0; i < 16; ++i) colors[i] = {uint8_t(i * 13), uint8_t(i * 7), uint8_t(200 - i * 9), 0};
    ASSERT_EQ(VELK_CreateBitmap(picture.get(), MEMKIND_GLOBAL, 8, 8, 4, ORDER_RGB, colors, TOP_LEFT), STATUS_OK);
    const std::string path = temp_.path() + "/p4.bmp";
    ASSERT_EQ(VELK_SaveBitmap(path.c_str(), picture.get(), FMT_BMP, 4, 0), STATUS_OK);
    VELK_HWND plain = Child(20, 20, 0, path), dithered = Child(20, 20, BWS_DITHER, path);
    EXPECT_FALSE(Shown(plain)->Flags & FIXED_PALETTE);
    EXPECT_TRUE(Shown(dithered)->Flags & FIXED_PALETTE);
    // The depth stays at 4 bits; the style changes the palette and not the size of a pixel.
    EXPECT_EQ(Shown(dithered)->BitsPerPixel, 4);
}

TEST_F(BitmapWindow, PrintingPutsTheBitmapOnAPage) {
    const std::string path = SavePicture(temp_.path(), "print.bmp", 20, 10);
    VELK_HWND w = Child(40, 40, 0, path);
    VELK_PRINTER printer{};
    std::snprintf(printer.Folder, sizeof printer.Folder, "%s", temp_.path().c_str());
    // The page is written to the temporary folder, so nothing is left behind after the test.
    std::snprintf(printer.FileName, sizeof printer.FileName, "page.pdf");
    printer.XResolution = printer.YResolution = 72;
    VELK_HDC dc = velk_dc_create_printer(&printer);
    ASSERT_NE(dc, nullptr);
    // The length 13 counts the 12 characters of the name and its terminating zero.
    ASSERT_EQ(velk_dc_escape(dc, VELK_ESC_STARTDOC, 13, "VELK GRAPHIC"), 1);
    BitmapWindowPrint print{sizeof print, dc, 10, 10, 200, 0, 1};
    EXPECT_NE(velk_send_message(w, BWM_PRINT, 0, VELK_LPARAM(&print)), 0);
    EXPECT_TRUE(velk_test::PathExists(temp_.path() + "/page.pdf"));
    print.Size = 28;
    // This message answers 0 for a failure, where most others answer a status, so success is
    // tested as not 0.
    EXPECT_EQ(velk_send_message(w, BWM_PRINT, 0, VELK_LPARAM(&print)), 0);
}

TEST_F(BitmapWindow, AcquisitionShowsTheScannedImageAndACancelKeepsIt) {
    // The scripted data source of the test system directory.
    setenv("VELK_SANE_TEST", "1", 1);
    ASSERT_EQ(velk_set_system_directory(VELK_TWAIN_DIR), 1);
    TwainProperties props{};
    std::snprintf(props.SourceName, sizeof props.SourceName, "scripted");
    props.TransferCount = props.PixelType = props.BitDepth = props.Resolution = -1;
    props.FrameLeft = props.FrameTop = props.FrameWidth = props.FrameHeight = -1;
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    // The source reads its picture's size and depth from this variable, so it has to be set before
    // the acquisition.
    setenv("VELK_SCRIPTED_SOURCE", "width=30;height=20;depth=24", 1);
    VELK_HWND w = Child(50, 40, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(velk_send_message(w, BWM_TWAIN_ACQUIRE, 1, 0), STATUS_OK);
    // The source's pattern: channel c (blue, green, red) of pixel (x, y) is 7x + 13y + 50c.
    auto scanned = [](int x, int y) -> VELK_COLORREF {
        if (x >= 30 || y >= 20) return kLightGray;
        // The sum wraps at 256 through the narrowing to a byte. Pixel (0, 0) has blue 0, green 50
        // and red 100, and with red in the lowest byte the color is 0x003264.
        auto level = [&](int c) { return uint32_t(uint8_t(7 * x + 13 * y + 50 * c)); };
        return level(2) | (level(1) << 8) | (level(0) << 16);
    };
    EXPECT_TRUE(ClientShows(w, scanned));
    setenv("VELK_SCRIPTED_SOURCE", "cancel=1", 1);
    EXPECT_EQ(velk_send_message(w, BWM_TWAIN_ACQUIRE, 1, 0), STATUS_TWAIN_CANCELLED);
    // The cancelled acquisition must leave the image of the first one on show.
    EXPECT_TRUE(ClientShows(w, scanned));
    EXPECT_EQ(velk_send_message(w, BWM_TWAIN_SELECT, 1, 0), STATUS_OK);
    // The properties, the directory and the variable belong to the process, so they are reset for
    // the tests that follow.
    VELK_TwainSetProps(nullptr, nullptr);
    velk_set_system_directory(nullptr);
    unsetenv("VELK_SCRIPTED_SOURCE");
}

TEST_F(BitmapWindow, DestroyingATopLevelWindowEndsTheMessageLoopUnlessItIsAPopup) {
    // Empties the queue first, so that a message found below can come from nothing but the windows
    // destroyed here.
    Drain();
    VELK_MSG m;
    VELK_HWND popup = velk_create_window(VELK_BITMAP_CLASS, "", VELK_WS_POPUP, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(popup, nullptr);
    velk_destroy_window(popup);
    // A popup is an accessory to other windows, so destroying it must leave the queue empty and
    // the loop running.
    EXPECT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 0);
    // With a style of 0 and no parent this is an ordinary top-level window, and destroying it has
    // to post the quit message.
    VELK_HWND top = velk_create_window(VELK_BITMAP_CLASS, "", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(top, nullptr);
    velk_destroy_window(top);
    // The message is removed as it is read, so the quit does not stay behind for a later test.
    ASSERT_EQ(velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE), 1);
    EXPECT_EQ(m.message, unsigned(VELK_WM_QUIT));
}

}  // namespace
