// velk view on a real X display: its window's screenshot is the picture,
// and keys sent to it with xdotool scroll and zoom it. Runs where DISPLAY
// names a display (CI starts a virtual one for it) and xdotool and
// ImageMagick's import are installed; skips otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_util.h"
#include "velk.h"

extern char **environ;

namespace {

using velk_test::Bitmap;
using velk_test::PnmImage;
using velk_test::RunCommand;

constexpr int kBar = 16;  // the scroll bars' thickness

// The velk tool running `view`, ended when the test leaves.
class Viewer {
  public:
    explicit Viewer(const std::vector<std::string> &args) {
        std::vector<char *> argv;
        std::string tool = VELK_CLI_PATH, view = "view";
        argv.push_back(tool.data());
        argv.push_back(view.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Viewer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits for the tool to end by itself; its exit code, or -1.
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string Output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Whether the screen's top-left region shows `expected(x, y)` (a 0x00BBGGRR
// color) for every pixel of width x height.
template <class Expected>
::testing::AssertionResult ScreenShows(const std::string &shot, int width, int height, Expected expected) {
    if (RunCommand("import -window root -depth 8 ppm:'" + shot + "' 2>/dev/null") != 0)
        return ::testing::AssertionFailure() << "no screenshot";
    PnmImage image;
    if (!velk_test::ReadPnm(shot, &image) || image.channels != 3 || image.width < width || image.height < height)
        return ::testing::AssertionFailure() << "unreadable screenshot";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = &image.samples[size_t(y * image.width + x) * 3];
            const VELK_COLORREF got = p[0] | (p[1] << 8) | (p[2] << 16), want = expected(x, y);
            if (got != want)
                return ::testing::AssertionFailure() << "screen (" << x << ", " << y << ") shows " << std::hex << got
                                                     << ", not " << want;
        }
    return ::testing::AssertionSuccess();
}

// Retries while the display catches up with the keys.
template <class Expected>
::testing::AssertionResult EventuallyShows(const std::string &shot, int width, int height, Expected expected) {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    for (int i = 0; i < 30; ++i) {
        last = ScreenShows(shot, width, height, expected);
        if (last) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

bool EventuallyTitled(const std::string &window, const std::string &title) {
    for (int i = 0; i < 30; ++i) {
        if (Output("xdotool getwindowname " + window + " 2>/dev/null") == title) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(ViewOnDisplay, TheWindowShowsThePictureAndKeysScrollAndZoomIt) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    VELK_REQUIRE_PROGRAM("xdotool");
    VELK_REQUIRE_PROGRAM("import");
    velk_test::TempDirectory temp;
    const std::string big = temp.path() + "/big.bmp", small = temp.path() + "/small.bmp";
    const std::string shot = temp.path() + "/shot.ppm";
    ASSERT_EQ(RunCommand(std::string(VELK_CLI_PATH) + " testcard '" + big + "' --size 300x200 >/dev/null"), 0);
    ASSERT_EQ(RunCommand(std::string(VELK_CLI_PATH) + " testcard '" + small + "' --size 80x60 >/dev/null"), 0);
    Bitmap picture, second;
    ASSERT_EQ(VELK_LoadBitmap(big.c_str(), picture.get(), 24, ORDER_BGR), STATUS_OK);
    ASSERT_EQ(VELK_LoadBitmap(small.c_str(), second.get(), 24, ORDER_BGR), STATUS_OK);
    auto color = [](BitmapDesc *d, int x, int y) {
        return VELK_GetPixelColor(d, d->ViewPerspective == BOTTOM_LEFT ? d->Height - 1 - y : y, x);
    };

    Viewer viewer({"--size", "200x150", big, small});
    const std::string window = Output("timeout 10 xdotool search --sync --name '^big.bmp' 2>/dev/null | head -n 1");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    EXPECT_EQ(Output("xdotool getwindowname " + window), "big.bmp - 300 x 200 - 100% - 1/2");
    // Both bars are shown: the client area is 184 x 134.
    const int cw = 200 - kBar, ch = 150 - kBar;
    EXPECT_TRUE(EventuallyShows(shot, cw, ch, [&](int x, int y) { return color(picture.get(), x, y); }));

    RunCommand("xdotool windowfocus --sync " + window + " 2>/dev/null");
    RunCommand("xdotool key --delay 30 End Right Right");
    // End reaches the last row; each Right scrolls a tenth of the width.
    const int dx = 2 * (cw / 10), dy = 200 - ch;
    EXPECT_TRUE(EventuallyShows(shot, cw, ch, [&](int x, int y) { return color(picture.get(), x + dx, y + dy); }));

    // The next file, zoomed to 200 per cent in three steps.
    RunCommand("xdotool key --delay 30 n plus plus plus");
    ASSERT_TRUE(EventuallyTitled(window, "small.bmp - 80 x 60 - 200% - 2/2"));
    EXPECT_TRUE(EventuallyShows(shot, 200, 150, [&](int x, int y) {
        return x < 160 && y < 120 ? color(second.get(), x / 2, y / 2) : VELK_COLORREF(0xC0C0C0);
    }));
    RunCommand("xdotool key q");
    EXPECT_EQ(viewer.Wait(5), 0) << "q ends the viewer";
}

TEST(ViewOnDisplay, WithoutADisplayTheViewerSaysSo) {
    const int status = RunCommand("DISPLAY= " + std::string(VELK_CLI_PATH) + " view any.bmp 2>/dev/null");
    EXPECT_EQ(status, 1);
    const std::string said = Output("DISPLAY= " + std::string(VELK_CLI_PATH) + " view any.bmp 2>&1");
    EXPECT_NE(said.find("no display"), std::string::npos) << said;
}

}  // namespace
