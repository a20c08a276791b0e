// One pass of the application through the TWAIN states: the source manager
// loaded and opened, a source opened, enabled and transferring, and every
// step back down, whatever path the work took.
#pragma once

#include <cstdint>

#include "platform/modules.h"
#include "velk.h"
#include "velk_platform.h"
#include "velk_twain.h"

namespace velk::twain {

// The file of the source manager in the system directory.
inline constexpr const char *kManagerFile = "TWAIN32.DLL";

// The status a TWAIN condition code maps to.
StatusCode ConditionStatus(TW_UINT16 condition);

// Fixed-point values: frames in 1/1440 inch, resolutions in whole dots.
TW_FIX32 FixFromTwips(int32_t value);
int32_t TwipsFromFix(TW_FIX32 value);

class Session {
  public:
    Session(VELK_HWND parent, const TwainProperties &props);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // Walks back to state 1 on every path, the answers ignored.
    ~Session();

    // Loads and opens the source manager (STATUS_TWAIN_NOT_AVAILABLE when it
    // is missing or has no DSM_Entry).
    StatusCode OpenManager();
    // Closes the manager; it is unloaded only when that succeeds.
    StatusCode CloseManager();
    // Finds a source by product name, ignoring case, into source().
    StatusCode FindSource(const char *name);
    // Opens the named source (empty: the default), then sets
    // CAP_INDICATORS to `indicators`.
    StatusCode OpenSource(const char *name, bool indicators);
    StatusCode CloseSource();
    // Brings an enabled source back to state 4: a transfer under way is
    // ended and the pending ones are dropped before the source is disabled,
    // since disabling is out of sequence in states 6 and 7.
    void DisableSource();

    // A triplet to the manager (toSource false) or the open source. A
    // failure is followed by the status query and its code kept in
    // last_status().
    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool toSource);
    StatusCode last_status() const { return last_status_; }

    // Capabilities as one-value containers.
    bool SetOne(TW_UINT16 cap, TW_UINT16 itemType, uint32_t item);
    bool SetFrame(const TW_FRAME &frame);
    // The current value: the raw item bits of a one-value container (of
    // item types up to 32 bits), or a frame. False when the source answers
    // no such value.
    bool GetOne(TW_UINT16 cap, uint32_t *item);
    bool GetFrame(TW_FRAME *frame);

    // Enables the source; false (last_status set) when it refuses.
    bool Enable(bool showUI);
    // Runs the calling thread's messages through the source until it says
    // a transfer is ready (true) or asks to be closed, or the queue ends.
    bool WaitForTransfer();
    // The TWAIN state the session has reached (1 to 7).
    int state() const { return state_; }
    void set_state(int state) { state_ = state; }

    TW_IDENTITY &source() { return source_; }

  private:
    bool GetContainer(TW_UINT16 cap, TW_CAPABILITY *capability);

    VELK_HWND parent_;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    platform::Module module_;
    DSMENTRYPROC entry_ = nullptr;
    int state_ = 1;
    StatusCode last_status_ = STATUS_TWAIN_FAILED;
};

}  // namespace velk::twain
