// The clipboard: one store per process holding a device-independent bitmap,
// a bitmap object and a palette, opened by one thread at a time; and the
// hand-over of its bitmap to and from the desktop's clipboard through xclip.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "velk_platform.h"

// Keeps three handles behind a mutex and trades the bitmap with a child process. A thread opens
// the board, works on the handles and closes it; emptying, setting, reading and closing fail for
// any other thread, while the format query needs no opening. Handing out builds a BMP image in
// memory under the lock and starts the program after releasing it; taking in runs the program
// first and locks only to swap the result in. RunWithPipes serves both directions.
extern char **environ;

namespace velk::platform {
namespace {

// The mutex guards the other fields and is held within a call; open lasts across calls, which is
// why it is a flag with a thread id and not a held lock. The handles belong to the board, which
// frees them when they are replaced or emptied.
struct Clipboard {
    std::mutex mutex;
    bool open = false;
    std::thread::id opener;
    VELK_HGLOBAL dib = nullptr;
    VELK_HBITMAP bitmap = nullptr;
    VELK_HPALETTE palette = nullptr;
};

Clipboard &Board() {
    static Clipboard board;
    return board;
}

// Whether the calling thread holds the clipboard open.
bool Holding(Clipboard &b) { return b.open && b.opener == std::this_thread::get_id(); }

// The caller must hold b.mutex. Nulling the handles keeps a later call from freeing them twice.
void EmptyLocked(Clipboard &b) {
    velk_global_free(b.dib);
    velk_bitmap_delete(b.bitmap);
    velk_palette_delete(b.palette);
    b.dib = nullptr;
    b.bitmap = nullptr;
    b.palette = nullptr;
}

constexpr int kDidNotRun = -1;

// The program named, found on PATH, run with the argument vector as it
// stands (no shell), its standard input and output on pipes and its errors
// discarded. Answers its exit status, or -1 when it cannot run.
int RunWithPipes(const char *const argv[], const std::vector<uint8_t> &input,
                 std::vector<uint8_t> *output) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the child except for the copies made by dup2. A
    // child that inherited in[1] would hold its own input open and not see it end.
    if (pipe2(in, O_CLOEXEC) != 0) return kDidNotRun;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return kDidNotRun;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // A program that stays behind to serve the selection must not hold our
    // pipe open, so when no output is wanted its output goes nowhere too.
    if (output) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its copies. As long as this process kept out[1], reading out[0] would not
    // reach its end.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        return kDidNotRun;
    }
    // Feed the input and drain the output together so neither side blocks.
    size_t written = 0;
    bool input_open = true;
    // Empty input is closed at once, so the program sees end of input and the loop has no
    // zero-length write to make.
    if (input.empty()) {
        close(in[1]);
        input_open = false;
    }
    uint8_t chunk[65536];
    bool output_open = true;
    while (input_open || output_open) {
        pollfd fds[2];
        int n = 0;
        if (input_open) fds[n++] = {in[1], POLLOUT, 0};
        if (output_open) fds[n++] = {out[0], POLLIN, 0};
        // Ten seconds without an event, or an error, ends the exchange; pipe ends still open are
        // closed after the loop.
        if (poll(fds, nfds_t(n), 10000) <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (input_open && fds[i].fd == in[1] && fds[i].revents) {
                const ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // Closing after the last byte is how the program learns that its input is
                // complete.
                if (w <= 0 || written == input.size()) {
                    close(in[1]);
                    input_open = false;
                }
            } else if (output_open && fds[i].fd == out[0] && fds[i].revents) {
                const ssize_t r = read(out[0], chunk, sizeof chunk);
                if (r > 0 && output) output->insert(output->end(), chunk, chunk + r);
                // A read of 0 means that the writers have closed their end. Any event leads here,
                // so a hang-up without data is noticed too.
                if (r <= 0) {
                    close(out[0]);
                    output_open = false;
                }
            }
        }
    }
    if (input_open) close(in[1]);
    if (output_open) close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A program ended by a signal has no exit status and counts as not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kDidNotRun;
}

bool DesktopPresent() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace
}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

int velk_clipboard_open(VELK_HWND) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    // Opening does not nest: the thread that holds the board gets 0 as well.
    if (b.open) return 0;
    b.open = true;
    b.opener = std::this_thread::get_id();
    return 1;
}

int velk_clipboard_close(void) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    if (!Holding(b)) return 0;
    b.open = false;
    return 1;
}

int velk_clipboard_empty(void) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    if (!Holding(b)) return 0;
    EmptyLocked(b);
    return 1;
}

// On success the board owns the handle and the caller must not free it; a null answer leaves it
// with the caller.
void *velk_clipboard_set_data(int format, void *handle) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    if (!Holding(b) || !handle) return nullptr;
    switch (format) {
        case CF_DIB:
            velk_global_free(b.dib);
            b.dib = static_cast<VELK_HGLOBAL>(handle);
            break;
        case CF_BITMAP:
            velk_bitmap_delete(b.bitmap);
            b.bitmap = static_cast<VELK_HBITMAP>(handle);
            break;
        case CF_PALETTE:
            velk_palette_delete(b.palette);
            b.palette = static_cast<VELK_HPALETTE>(handle);
            break;
        default: return nullptr;
    }
    return handle;
}

// The handle still belongs to the board and lasts until it is replaced or emptied.
void *velk_clipboard_get_data(int format) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    if (!Holding(b)) return nullptr;
    switch (format) {
        case CF_DIB: return b.dib;
        case CF_BITMAP: return b.bitmap;
        case CF_PALETTE: return b.palette;
        default: return nullptr;
    }
}

int velk_clipboard_format_available(int format) {
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    switch (format) {
        case CF_DIB: return b.dib != nullptr;
        case CF_BITMAP: return b.bitmap != nullptr;
        case CF_PALETTE: return b.palette != nullptr;
        default: return 0;
    }
}

int velk_clipboard_to_desktop(void) {
    if (!DesktopPresent()) return VELK_DESKTOP_UNAVAILABLE;
    std::vector<uint8_t> file;
    {
        Clipboard &b = Board();
        std::lock_guard<std::mutex> hold(b.mutex);
        if (!b.dib) return VELK_DESKTOP_FAILED;
        const size_t size = velk_global_size(b.dib);
        const auto *dib = static_cast<const uint8_t *>(velk_global_lock(b.dib));
        uint32_t header = 0, colors = 0;
        uint16_t depth = 0;
        // The size is tested before fields are read at offsets 0, 14 and 32; memcpy avoids relying
        // on the block's alignment. Only a 40-byte header passes the check below.
        if (size >= 40) {
            std::memcpy(&header, dib, 4);
            std::memcpy(&depth, dib + 14, 2);
            std::memcpy(&colors, dib + 32, 4);
        }
        if (header != 40 || size < 40) {
            velk_global_unlock(b.dib);
            return VELK_DESKTOP_FAILED;
        }
        // At depth 8 with no count, 256 colors put the rows at 14 + 40 + 1024 = 1078.
        if (!colors && depth <= 8) colors = 1u << depth;
        // A BMP file is the packed bitmap behind a 14-byte file header
        // whose offset names where the rows start.
        const uint32_t offset = 14 + 40 + 4 * colors, total = uint32_t(14 + size);
        const uint8_t head[14] = {'B', 'M', uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16),
                                  uint8_t(total >> 24), 0, 0, 0, 0, uint8_t(offset), uint8_t(offset >> 8),
                                  uint8_t(offset >> 16), uint8_t(offset >> 24)};
        file.assign(head, head + 14);
        file.insert(file.end(), dib, dib + size);
        velk_global_unlock(b.dib);
    }
    const char *const argv[] = {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-i", nullptr};
    const int status = RunWithPipes(argv, file, nullptr);
    return status == 0 ? VELK_DESKTOP_DONE : status == kDidNotRun ? VELK_DESKTOP_UNAVAILABLE : VELK_DESKTOP_FAILED;
}

int velk_clipboard_from_desktop(void) {
    if (!DesktopPresent()) return VELK_DESKTOP_UNAVAILABLE;
    std::vector<uint8_t> file;
    const char *const argv[] = {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o", nullptr};
    const int status = RunWithPipes(argv, {}, &file);
    if (status == kDidNotRun) return VELK_DESKTOP_UNAVAILABLE;
    if (status != 0 || file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') return VELK_DESKTOP_FAILED;
    // Dropping the 14-byte file header leaves the packed form that CF_DIB holds.
    VELK_HGLOBAL block = velk_global_alloc(0, file.size() - 14);
    if (!block) return VELK_DESKTOP_FAILED;
    std::memcpy(velk_global_lock(block), file.data() + 14, file.size() - 14);
    velk_global_unlock(block);
    Clipboard &b = Board();
    std::lock_guard<std::mutex> hold(b.mutex);
    // A closed board may be replaced without opening it, but not one another thread has open; the
    // block was not handed over then and is freed here.
    if (b.open && !Holding(b)) {
        velk_global_free(block);
        return VELK_DESKTOP_FAILED;
    }
    // Clears bitmap and palette too, so older formats do not sit beside the new picture.
    EmptyLocked(b);
    b.dib = block;
    return VELK_DESKTOP_DONE;
}

}  // extern "C"
