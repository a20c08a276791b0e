// The progress rule and the status callback setting.
#include "core/progress.h"

#include "core/guard.h"
#include "core/state.h"

namespace velk {

// The callback is copied here, so replacing the setting later does not affect work already
// running. A step count below 1 counts as 1, which keeps the divisions valid, and steps_ must stay
// declared before step_ and rest_, which are computed from it.
Progress::Progress(int steps, int from, int to)
    : callback_(g_core.status_callback),
      from_(from),
      steps_(steps > 0 ? steps : 1),
      step_((to > from ? to - from : 0) / steps_),
      rest_((to > from ? to - from : 0) % steps_),
      percent_(from) {}

int Progress::Step() {
    if (!callback_) return 1;
    // Eight steps over 0..100 give step_ 12 and rest_ 4, so every second step gains one extra: 12,
    // 25, 37, 50 and on to 100.
    accumulated_ += rest_;
    percent_ += step_;
    if (accumulated_ >= steps_) {
        accumulated_ -= steps_;
        ++percent_;
        return callback_(percent_);
    }
    // With more steps than percent, step_ is 0 and a step that moves nothing skips the callback.
    return step_ != 0 ? callback_(percent_) : 1;
}

int StepsForStorage(const BitmapDesc *desc, int rows) {
    return (desc->Flags & DISK) ? rows : 1;
}

}  // namespace velk

// Answers the previous callback so that the caller can put it back.
extern "C" VELK_API StatusCallback VELK_SetStatusCallBack(StatusCallback callback) {
    return velk::Guarded(
        [&]() -> StatusCallback {
            StatusCallback previous = velk::g_core.status_callback;
            velk::g_core.status_callback = callback;
            return previous;
        },
        StatusCallback(nullptr));
}
