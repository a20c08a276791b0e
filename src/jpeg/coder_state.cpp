// The coder's running flag and the row layout helpers.
#include "jpeg/coder_state.h"

#include <cstring>

namespace velk {

namespace {
// One coding at a time per thread: the encoder's and the buffer
// compression's state belong to the thread that started them, so another
// thread's run is no reason to refuse. Checking and setting the flag is one
// step, as nothing else touches it.
thread_local bool t_coder_running = false;
}  // namespace

StatusCode AcquireCoder() {
    if (t_coder_running) return STATUS_CODER_BUSY;
    t_coder_running = true;
    return STATUS_OK;
}

StatusCode ReleaseCoder() {
    if (!t_coder_running) return STATUS_CODER_INCOMPLETE;
    t_coder_running = false;
    return STATUS_OK;
}

bool CoderRunning() { return t_coder_running; }

int RowLayoutBytes(const uint16_t layout[8]) {
    struct Known {
        const uint16_t *layout;
        int bytes;
    };
    static constexpr Known kKnown[] = {
        {kRowLayoutGray, 1}, {kRowLayout16, 2}, {kRowLayout24, 3}, {kRowLayout32, 4}};
    for (const Known &k : kKnown)
        if (std::memcmp(k.layout, layout, sizeof(uint16_t) * 8) == 0) return k.bytes;
    return 0;
}

const uint16_t *RowLayoutForDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return kRowLayoutGray;
        case 16: return kRowLayout16;
        case 24: return kRowLayout24;
        case 32: return kRowLayout32;
        default: return nullptr;
    }
}

}  // namespace velk
