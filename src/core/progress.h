// Progress reporting through the process-wide StatusCallback.
#pragma once

#include "velk.h"

namespace velk {

// Reports steps of work as a percentage that starts at 0, never decreases
// and ends at exactly 100. Start() reports 0; each Step() advances by
// (100 - from) / steps from the percentage `from` and spreads the remainder
// evenly, reporting whenever the percentage moves (`from` lets a first phase
// of the work own the part of the scale below it and Report() it). All
// answer 1 to go on, or the callback's other answer, which the operation
// returns unchanged. Without a callback nothing is reported and all answer 1.
// With `to` below 100 the steps end there, so that a later phase can own the
// rest of the scale; Begin() reports `from` for a phase that starts it.
class Progress {
  public:
    explicit Progress(int steps, int from = 0, int to = 100);
    int Start() { return Report(0); }
    int Begin() { return Report(from_); }
    int Report(int percent) { return callback_ ? callback_(percent) : 1; }
    int Step();

  private:
    StatusCallback callback_;
    int from_;
    int steps_;
    int step_;
    int rest_;
    int accumulated_ = 0;
    int percent_;
};

// Steps for work of `rows` rows on a descriptor that reports per row only
// for disk storage (one step for memory storage).
int StepsForStorage(const BitmapDesc *desc, int rows);

}  // namespace velk
