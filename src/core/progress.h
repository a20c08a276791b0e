// Progress reporting through the process-wide StatusCallback.
#pragma once

#include "velk.h"

namespace velk {

// Reports steps of work as a percentage that starts at 0, never decreases
// and ends at exactly 100. Start() reports 0; each Step() advances by
// 100 / steps and spreads the remainder evenly, reporting whenever the
// percentage moves. Both answer 1 to go on, or the callback's other answer,
// which the operation returns unchanged. Without a callback nothing is
// reported and both answer 1.
class Progress {
  public:
    explicit Progress(int steps);
    int Start();
    int Step();

  private:
    StatusCallback callback_;
    int steps_;
    int step_;
    int rest_;
    int accumulated_ = 0;
    int percent_ = 0;
};

// Steps for work of `rows` rows on a descriptor that reports per row only
// for disk storage (one step for memory storage).
int StepsForStorage(const BitmapDesc *desc, int rows);

}  // namespace velk
