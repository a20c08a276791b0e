// Message queues: one per thread, posted to from any thread, read by its
// own thread in order, with the quit request and repaints made when
// nothing else waits, and the events of presented windows read in between.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/window.h"
#include "velk_platform.h"

namespace velk::platform {

// The eventfd is a counter that poll can wait on: Wake adds one to it, and Sleep polls it beside
// the display descriptor and reads it back to zero. Being non-blocking, it lets a post return at
// once even when the counter is full.
MessageQueue::MessageQueue() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageQueue::~MessageQueue() {
    if (wake_fd >= 0) close(wake_fd);
}

void MessageQueue::Wake() {
    if (wake_fd < 0) return;
    const uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
}

namespace {

// Shared rather than owned outright: the registry below keeps a weak reference, and a thread
// posting by id holds a strong one while it works, so the queue cannot vanish under it when this
// thread ends.
thread_local std::shared_ptr<MessageQueue> t_queue;

// A range of 0 to 0 means no filter; otherwise both ends are included, so 0 to 5 lets 0 and 5
// through.
bool InRange(unsigned message, unsigned first, unsigned last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// A null window matches every message, including those posted to a thread with no window; a given
// window leaves those out, and its children's messages too.
bool Matches(const VELK_MSG &m, VELK_HWND window, unsigned first, unsigned last) {
    return (!window || m.hwnd == window) && InRange(m.message, first, last);
}

// Takes (or only copies) the first posted message the filter lets through.
bool TakePosted(MessageQueue &q, VELK_MSG *out, VELK_HWND window, unsigned first, unsigned last,
                bool remove) {
    std::lock_guard<std::mutex> hold(q.mutex);
    // The search runs from the oldest entry, and rejected messages stay in place, so a later read
    // with another filter still finds them in order.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, window, first, last)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    return false;
}

// Quit is a flag, not a queued entry, so no filter applies to it, and two quit requests before a
// read give one message with the later code.
bool TakeQuit(MessageQueue &q, VELK_MSG *out, bool remove) {
    std::lock_guard<std::mutex> hold(q.mutex);
    if (!q.quit) return false;
    *out = VELK_MSG{nullptr, VELK_WM_QUIT, q.quit_code, 0, MessageTime(), {0, 0}};
    if (remove) q.quit = false;
    return true;
}

bool ShownOnScreen(const velk_window *w) {
    for (; w; w = w->parent)
        if (!(w->style & VELK_WS_VISIBLE) || (w->style & VELK_WS_MINIMIZE)) return false;
    return true;
}

// A repaint for the first shown window of the thread with something to
// repaint; repaints are made, never queued, so they follow every posted
// message and merge.
bool TakePaint(MessageQueue &q, VELK_MSG *out, VELK_HWND window, unsigned first, unsigned last) {
    if (!InRange(VELK_WM_PAINT, first, last)) return false;
    // Nothing here clears has_update, so the same window is reported again on each look until its
    // update is settled elsewhere. Peeking and removing are therefore alike for paints.
    for (velk_window *w : q.windows) {
        if (!w->alive || !w->has_update || (window && w != window) || !ShownOnScreen(w)) continue;
        *out = VELK_MSG{w, VELK_WM_PAINT, 0, 0, MessageTime(), {0, 0}};
        return true;
    }
    return false;
}

bool Look(VELK_MSG *out, VELK_HWND window, unsigned first, unsigned last, bool remove) {
    MessageQueue &q = ThisQueue();
    // Pumping comes before the search so that anything display events add to the queue is found in
    // this same look.
    PresenterPump();
    if (TakePosted(q, out, window, first, last, remove)) return true;
    if (TakeQuit(q, out, remove)) return true;
    return TakePaint(q, out, window, first, last);
}

// Applies no filter and takes nothing: the paint message built here is thrown away, and TakePaint
// leaves the window's state as it was.
bool HasWork(MessageQueue &q) {
    {
        std::lock_guard<std::mutex> hold(q.mutex);
        if (!q.posted.empty() || q.quit) return true;
    }
    VELK_MSG m;
    return TakePaint(q, &m, nullptr, 0, 0);
}

// Sleeps until a post, a display event or the time limit (-1: none).
void Sleep(MessageQueue &q, int timeoutMs) {
    if (PresenterPending()) return;
    pollfd fds[2] = {{q.wake_fd, POLLIN, 0}, {PresenterFd(), POLLIN, 0}};
    const nfds_t n = fds[1].fd >= 0 ? 2 : 1;
    // A wake that lands between the caller's last look and this poll leaves the counter above
    // zero, so poll returns at once and no post is slept through. One read clears any number of
    // wakes, so callers must look at the queue again rather than count them.
    if (poll(fds, n, timeoutMs) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] const ssize_t r = read(q.wake_fd, &count, sizeof count);
    }
}

// Characters of the keys that type one on the US layout: without and
// with shift.
struct KeyChar {
    int key;
    char plain, shifted;
};
constexpr KeyChar kKeyChars[] = {
    {VELK_VK_SPACE, ' ', ' '},       {VELK_VK_RETURN, '\r', '\r'},    {VELK_VK_BACK, '\b', '\b'},
    {VELK_VK_TAB, '\t', '\t'},       {VELK_VK_ESCAPE, 0x1B, 0x1B},    {VELK_VK_OEM_PLUS, '=', '+'},
    {VELK_VK_OEM_MINUS, '-', '_'},   {VELK_VK_OEM_COMMA, ',', '<'},   {VELK_VK_OEM_PERIOD, '.', '>'},
    {VELK_VK_ADD, '+', '+'},         {VELK_VK_SUBTRACT, '-', '-'},
};
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// Returns 0 for keys that type nothing. For example, 'A' without shift gives 65 - 65 + 97, which
// is 'a', and '2' with shift picks index 2 of kShiftedDigits, '@'.
int KeyCharacter(int key, bool shift) {
    if (key >= 'A' && key <= 'Z') return shift ? key : key - 'A' + 'a';
    if (key >= '0' && key <= '9') return shift ? kShiftedDigits[key - '0'] : key;
    for (const KeyChar &k : kKeyChars)
        if (k.key == key) return shift ? k.shifted : k.plain;
    return 0;
}

}  // namespace

std::shared_ptr<MessageQueue> ThisQueueShared() {
    if (!t_queue) t_queue = std::make_shared<MessageQueue>();
    return t_queue;
}

MessageQueue &ThisQueue() { return *ThisQueueShared(); }

// Cut to 32 bits, the count wraps after about 49.7 days, so compare two times by unsigned
// subtraction, not by order.
uint32_t MessageTime() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetKeyDown(int key, bool down) {
    if (key > 0 && key < 256) ThisQueue().keys[key] = down;
}

}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

void velk_post_quit_message(int exitCode) {
    MessageQueue &q = ThisQueue();
    {
        std::lock_guard<std::mutex> hold(q.mutex);
        q.quit = true;
        q.quit_code = exitCode;
    }
    q.Wake();
}

// Returns 1 for a message, 0 for quit and -1 for a null record, so a loop should test for more
// than 0. A message the filter rejects only ends one sleep; it stays queued and the wait goes on.
int velk_get_message(VELK_MSG *message, VELK_HWND window, unsigned first, unsigned last) {
    constexpr int kNoRecord = -1;
    if (!message) return kNoRecord;
    MessageQueue &q = ThisQueue();
    while (!Look(message, window, first, last, true)) Sleep(q, -1);
    return message->message == VELK_WM_QUIT ? 0 : 1;
}

int velk_peek_message(VELK_MSG *message, VELK_HWND window, unsigned first, unsigned last,
                      unsigned remove) {
    if (!message) return 0;
    return Look(message, window, first, last, (remove & VELK_PM_REMOVE) != 0) ? 1 : 0;
}

int velk_wait_message(int timeoutMs) {
    MessageQueue &q = ThisQueue();
    PresenterPump();
    if (HasWork(q)) return 1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if (spent >= timeoutMs) return 0;
            // Only the remainder is slept, so early wakes do not restart the limit: with 100 ms
            // asked and 30 spent, 70 are left.
            left = int(timeoutMs - spent);
        }
        Sleep(q, left);
        PresenterPump();
        if (HasWork(q)) return 1;
    }
}

int velk_translate_message(const VELK_MSG *message) {
    if (!message || message->message != VELK_WM_KEYDOWN) return 0;
    const MessageQueue &q = ThisQueue();
    const int key = int(message->wParam & 0xFF);
    if (q.keys[VELK_VK_CONTROL]) return 0;  // control chords type nothing
    const int c = KeyCharacter(key, q.keys[VELK_VK_SHIFT] != 0);
    if (!c) return 0;
    // The character goes to the back of the queue, behind messages already posted.
    return velk_post_message(message->hwnd, VELK_WM_CHAR, c, message->lParam);
}

VELK_LRESULT velk_dispatch_message(const VELK_MSG *message) {
    if (!message || !message->hwnd) return 0;
    return velk_send_message(message->hwnd, message->message, message->wParam, message->lParam);
}

int velk_get_key_state(int key) {
    if (key <= 0 || key >= 256) return 0;
    return ThisQueue().keys[key] ? 0x8000 : 0;
}

}  // extern "C"

// ---- Threads by id: a registry of the queues of threads that asked for
// their id, each entry removed when its thread ends. ----

namespace velk::platform {
namespace {

struct ThreadRegistry {
    std::mutex mutex;
    std::map<uint64_t, std::weak_ptr<MessageQueue>> queues;
    // Ids count up from 1 and are not handed out again, so a stale id finds no entry instead of
    // another thread's queue.
    uint64_t next_id = 1;
};

ThreadRegistry &Registry() {
    static ThreadRegistry *registry = new ThreadRegistry;  // outlives every thread's exit
    return *registry;
}

struct ThreadId {
    uint64_t id = 0;
    ThreadId() {
        ThreadRegistry &r = Registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        id = r.next_id++;
        r.queues[id] = ThisQueueShared();
    }
    ~ThreadId() {
        ThreadRegistry &r = Registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        r.queues.erase(id);
    }
};

}  // namespace
}  // namespace velk::platform

extern "C" {

// The first call registers the thread; until then no one can post to it by id.
uint64_t velk_current_thread_id(void) {
    thread_local ThreadId own;
    return own.id;
}

int velk_post_thread_message(uint64_t thread, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    std::shared_ptr<MessageQueue> q;
    {
        ThreadRegistry &r = Registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        auto found = r.queues.find(thread);
        if (found == r.queues.end()) return 0;
        // The strong reference is taken under the registry lock, which is released before the
        // queue's own mutex is locked, so the two are not held together here.
        q = found->second.lock();
    }
    if (!q) return 0;
    try {
        std::lock_guard<std::mutex> hold(q->mutex);
        q->posted.push_back(VELK_MSG{nullptr, message, wParam, lParam, MessageTime(), {0, 0}});
    } catch (...) {
        return 0;
    }
    q->Wake();
    return 1;
}

}  // extern "C"
