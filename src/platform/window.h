// Windows and message queues as the platform files share them: the window
// record, the per-thread queue, and the hooks through which windows are
// mirrored on the desktop's display.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velk_platform.h"

namespace velk::platform {

struct WindowClass {
    std::string name;
    VELK_WNDCLASS record{};
    int windows = 0;  // live windows of the class, under the class table's lock
};

struct ScrollBar {
    int minimum = 0;
    int maximum = 0;
    int position = 0;
};

struct Presentation;

// One thread's messages. `posted` and `quit` are guarded by `mutex` because
// any thread may post; the rest is touched by the owning thread alone.
struct MessageQueue {
    std::mutex mutex;
    std::deque<VELK_MSG> posted;
    bool quit = false;
    int quit_code = 0;
    int wake_fd = -1;  // an eventfd written on every post, so waiters wake

    std::vector<velk_window *> windows;  // the thread's windows, oldest first
    velk_window *focus = nullptr;
    uint8_t keys[256] = {};  // keys held down, as presented windows report them

    MessageQueue();
    ~MessageQueue();
    void Wake();
};

// The calling thread's queue, made on first use.
MessageQueue &ThisQueue();
std::shared_ptr<MessageQueue> ThisQueueShared();

// Milliseconds of the monotonic clock (message times).
uint32_t MessageTime();

// Window services the presenter uses.
void PostToWindow(velk_window *window, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam);
void SetKeyDown(int key, bool down);
// Sets the outer size the desktop gave the window, as velk_move_window.
void ResizeFromDesktop(velk_window *window, int width, int height);

// The presenter (presenter_x11.cpp): mirrors top-level windows on an X
// display. All of it runs on the window's thread.
int PresentWindow(velk_window *window);
void PresenterForget(velk_window *window);
// The client rectangle that now holds new pixels.
void PresenterShow(velk_window *window, const VELK_RECT &client);
// The window's size, scroll bars or visibility changed.
void PresenterGeometry(velk_window *window);
void PresenterTitle(velk_window *window);
// The display connection of the calling thread (-1 when there is none),
// and the reading of its pending events into posted messages.
constexpr int kNoDescriptor = -1;
int PresenterFd();
void PresenterPump();
// Whether events were read from the connection that the pump has not yet
// taken (the descriptor then shows nothing new).
bool PresenterPending();

}  // namespace velk::platform

struct velk_window {
    std::shared_ptr<velk::platform::MessageQueue> queue;
    velk::platform::WindowClass *window_class = nullptr;  // null: a bare window
    VELK_WNDPROC proc = nullptr;
    uint32_t style = 0;
    intptr_t id = 0;
    intptr_t user = 0;
    std::string text;
    std::vector<uint8_t> extra;
    velk_window *parent = nullptr;
    std::vector<velk_window *> children;
    int x = 0, y = 0, width = 0, height = 0;  // the whole window, scroll bars included
    VELK_RECT restore = {0, 0, 0, 0};          // the place a maximized window restores to
    velk::platform::ScrollBar bars[2];
    VELK_HDC dc = nullptr;
    int fixed_depth = 0;  // bare windows keep the depth they were made with
    bool has_update = false;
    bool erase = false;
    VELK_RECT update = {0, 0, 0, 0};
    bool alive = true;      // false from the start of its destruction
    bool created = false;   // past VELK_WM_NCCREATE
    velk::platform::Presentation *presentation = nullptr;
};
