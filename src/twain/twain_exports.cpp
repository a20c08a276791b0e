// Scanner acquisition: choosing a TWAIN source, setting its capabilities and
// taking images from it by native transfer into descriptors. Each call
// loads the source manager, works through the TWAIN states and comes back
// down before it returns; nothing stays open between calls.
#include <cstring>
#include <mutex>

#include "core/checked.h"
#include "core/guard.h"
#include "io/byte_reader.h"
#include "twain/twain_session.h"
#include "velk.h"
#include "velk_platform.h"

namespace velk::twain {
namespace {

// Runs every scanner operation as one pass up and down the TWAIN states, driven by a Session on
// the calling thread. The exports at the end pass their arguments to SetProps, Select, EnumSources
// or AcquireExt. Each of these opens the manager, does its work and leaves through Finish, which
// closes whatever is still open. The calls share one settings record, guarded by a mutex that is
// held only while the record is copied or written. An acquisition sends that record to the source,
// enables it, waits until a transfer is ready and then takes images in Transfer, where TakeDib
// checks each block before converting it.
constexpr int32_t kKeep = -1;

// The texts start empty and the numbers at -1, meaning that the source's own value is left alone.
// The transfer count is the exception: SetTransferCount sends its -1 on, which in TWAIN asks for
// as many images as the source has.
TwainProperties Defaults() {
    TwainProperties props{};
    props.TransferCount = props.PixelType = props.BitDepth = props.Resolution = kKeep;
    props.FrameLeft = props.FrameTop = props.FrameWidth = props.FrameHeight = kKeep;
    return props;
}

// The properties the application set, shared by the calls of every thread.
struct Settings {
    std::mutex mutex;
    TwainProperties props = Defaults();
};

// The record is built on the first call, and the language makes that first construction
// thread-safe. Whoever uses the reference must take its mutex before touching props.
Settings &Current() {
    static Settings settings;
    return settings;
}

// Answers a copy, so a session keeps working with the values it started with even if another
// thread changes the settings meanwhile.
TwainProperties CurrentProps() {
    Settings &s = Current();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.props;
}

// Texts of the record, zero-terminated whatever the caller left in them.
void Terminate(TwainProperties *props) {
    props->Manufacturer[sizeof props->Manufacturer - 1] = '\0';
    props->ProductFamily[sizeof props->ProductFamily - 1] = '\0';
    props->ProductName[sizeof props->ProductName - 1] = '\0';
    props->SourceName[sizeof props->SourceName - 1] = '\0';
}

// Only the low 16 bits of an item count for a 16-bit type, and they are read as signed: 0xFFFF
// becomes -1.
int16_t Int16Item(uint32_t item) { return int16_t(uint16_t(item & 0xFFFF)); }
// The way back goes through uint16_t so that the upper half stays zero: -1 becomes 0x0000FFFF, not
// 0xFFFFFFFF.
uint32_t ItemOfInt16(int32_t value) { return uint16_t(int16_t(value)); }
// The two halves of the fixed-point value are copied as they lie in memory, because the one-value
// container carries them in its 32-bit item. FixOfItem undoes exactly this copy.
uint32_t ItemOfFix(TW_FIX32 fix) {
    uint32_t item;
    std::memcpy(&item, &fix, sizeof item);
    return item;
}
TW_FIX32 FixOfItem(uint32_t item) {
    TW_FIX32 fix;
    std::memcpy(&fix, &item, sizeof fix);
    return fix;
}

// Closes what is open and answers `status`, or the manager's failure to
// close, which outweighs it.
StatusCode Finish(Session &session, StatusCode status) {
    // The state is read again before each step because each step lowers it: an enabled source
    // drops to 4, closing it gives 3, and only then may the manager be closed. A session that
    // never got past OpenManager is in state 1 and passes through untouched.
    if (session.state() >= 5) session.DisableSource();
    if (session.state() == 4) session.CloseSource();
    if (session.state() == 3) {
        const StatusCode closed = session.CloseManager();
        if (closed != STATUS_OK) return closed;
    }
    return status;
}

// ---- Capabilities. In set-properties (readBack) values of -1 are first
// read from the source and what was set is read back into the record. ----

void SetResolution(Session &s, TwainProperties *p, bool readBack) {
    uint32_t item;
    // Only the whole part is kept, so a source that answers 200.5 dots is recorded as 200.
    if (readBack && p->Resolution == kKeep && s.GetOne(ICAP_XRESOLUTION, &item))
        p->Resolution = FixOfItem(item).Whole;
    if (p->Resolution == kKeep) return;
    const TW_FIX32 fix{TW_INT16(p->Resolution), 0};
    // One value serves both directions. The answers are ignored: a source that refuses keeps its
    // own resolution, and the read-back below then reports that one.
    s.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, ItemOfFix(fix));
    s.SetOne(ICAP_YRESOLUTION, TWTY_FIX32, ItemOfFix(fix));
    if (readBack) p->Resolution = s.GetOne(ICAP_XRESOLUTION, &item) ? FixOfItem(item).Whole : kKeep;
}

void SetFrame(Session &s, TwainProperties *p, bool readBack) {
    int32_t *fields[4] = {&p->FrameLeft, &p->FrameTop, &p->FrameWidth, &p->FrameHeight};
    bool any_kept = false, any_set = false;
    // The conditional picks which of the two flags is set, so one pass tells whether some fields
    // were left at -1 and whether some were given. Both flags describe the record before the
    // source's values are filled in.
    for (int32_t *f : fields) (*f == kKeep ? any_kept : any_set) = true;
    TW_FRAME frame{};
    if (readBack && any_kept && s.GetFrame(&frame)) {
        const int32_t left = TwipsFromFix(frame.Left), top = TwipsFromFix(frame.Top);
        // The source answers edges while the record holds a size, so left and top are subtracted
        // from right and bottom.
        const int32_t now[4] = {left, top, TwipsFromFix(frame.Right) - left, TwipsFromFix(frame.Bottom) - top};
        for (int i = 0; i < 4; ++i)
            if (*fields[i] == kKeep) *fields[i] = now[i];
    }
    // With all four fields at -1 nothing is sent. In set-properties the record has by then
    // received the source's current frame, if there was one to read.
    if (!any_set) return;
    // Only the values given are filled in; the others stay 0.
    frame = {};
    const int32_t left = p->FrameLeft == kKeep ? 0 : p->FrameLeft;
    const int32_t top = p->FrameTop == kKeep ? 0 : p->FrameTop;
    if (p->FrameLeft != kKeep) frame.Left = FixFromTwips(left);
    if (p->FrameTop != kKeep) frame.Top = FixFromTwips(top);
    // The right edge is left plus width. A left of 1440 and a width of 2880 give 4320 twips, a
    // right edge of 3 inches; with left not given, the width counts from 0.
    if (p->FrameWidth != kKeep) frame.Right = FixFromTwips(left + p->FrameWidth);
    if (p->FrameHeight != kKeep) frame.Bottom = FixFromTwips(top + p->FrameHeight);
    s.SetFrame(frame);
    if (!readBack) return;
    // The source may have adjusted the frame, so the record takes what it now answers. If it
    // answers nothing, all four fields go back to -1 rather than keep values nobody confirmed.
    if (s.GetFrame(&frame)) {
        p->FrameLeft = TwipsFromFix(frame.Left);
        p->FrameTop = TwipsFromFix(frame.Top);
        p->FrameWidth = TwipsFromFix(frame.Right) - p->FrameLeft;
        p->FrameHeight = TwipsFromFix(frame.Bottom) - p->FrameTop;
    } else {
        for (int32_t *f : fields) *f = kKeep;
    }
}

void SetPixelType(Session &s, TwainProperties *p, bool readBack) {
    uint32_t item;
    if (readBack) {
        if (p->PixelType == kKeep && s.GetOne(ICAP_PIXELTYPE, &item)) p->PixelType = Int16Item(item);
        if (p->BitDepth == kKeep && s.GetOne(ICAP_BITDEPTH, &item)) p->BitDepth = Int16Item(item);
    }
    // The range test also keeps -1 from being sent. The type goes before the depth because a bit
    // depth belongs to the pixel type in force.
    if (p->PixelType >= TWPT_BW && p->PixelType <= TWPT_PALETTE) {
        s.SetOne(ICAP_PIXELTYPE, TWTY_INT16, ItemOfInt16(p->PixelType));
        if (readBack && s.GetOne(ICAP_PIXELTYPE, &item)) p->PixelType = Int16Item(item);
    }
    // The depth is sent only for an acquisition; in set-properties it is just read, above.
    if (!readBack && p->BitDepth != kKeep) s.SetOne(ICAP_BITDEPTH, TWTY_INT16, ItemOfInt16(p->BitDepth));
}

void SetTransferCount(Session &s, TwainProperties *p, bool readBack) {
    uint32_t item;
    // Here 0, not -1, is the value that asks for the source's own count, since -1 is itself a
    // count that can be sent.
    if (readBack && p->TransferCount == 0 && s.GetOne(CAP_XFERCOUNT, &item)) p->TransferCount = Int16Item(item);
    s.SetOne(CAP_XFERCOUNT, TWTY_INT16, ItemOfInt16(p->TransferCount));
    if (readBack) p->TransferCount = s.GetOne(CAP_XFERCOUNT, &item) ? Int16Item(item) : kKeep;
}

void SetCapabilities(Session &s, TwainProperties *p, bool readBack) {
    // These requests need an open source that is not yet enabled, so both callers run this between
    // OpenSource and Enable or Finish. No answer is passed up: a capability the source refuses
    // does not stop the work.
    SetResolution(s, p, readBack);
    SetFrame(s, p, readBack);
    SetPixelType(s, p, readBack);
    SetTransferCount(s, p, readBack);
}

// ---- Exports. ----

StatusCode SetProps(VELK_HWND parent, TwainProperties *props) {
    // A null record puts the defaults back and touches no source.
    if (!props) {
        Settings &s = Current();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.props = Defaults();
        return STATUS_OK;
    }
    Terminate(props);
    const int32_t type = props->PixelType, depth = props->BitDepth;
    // The checks come before the record is stored, so a rejected one leaves the earlier settings
    // in force.
    if (type < kKeep || type > TWPT_PALETTE) return STATUS_BAD_PARAMETER;
    if (type != kKeep && depth != kKeep) {
        // Black and white goes with depth 1, RGB with 8, and the remaining types, gray and
        // palette, with 4 or 8. Gray with depth 1 is therefore refused. The test is skipped when
        // either value is -1.
        const bool fits = type == TWPT_BW    ? depth == 1
                          : type == TWPT_RGB ? depth == 8
                                             : depth == 4 || depth == 8;
        if (!fits) return STATUS_BAD_PARAMETER;
    }
    {
        Settings &s = Current();
        std::lock_guard<std::mutex> hold(s.mutex);
        // Stored before the manager is opened, so the settings hold for later calls even if no
        // manager or source can be reached now. What the source answers later goes into the
        // caller's record, not into this one.
        s.props = *props;
    }
    Session session(parent, *props);
    StatusCode status = session.OpenManager();
    if (status != STATUS_OK) return status;
    status = session.OpenSource(props->SourceName, false);
    if (status != STATUS_OK) return Finish(session, status);
    SetCapabilities(session, props, true);
    // With no name given the default source was opened. Its name is handed to the caller and
    // stored as well, so later calls open the same source by name.
    if (!props->SourceName[0]) {
        std::memcpy(props->SourceName, session.source().ProductName, sizeof props->SourceName);
        props->SourceName[sizeof props->SourceName - 1] = '\0';
        Settings &s = Current();
        std::lock_guard<std::mutex> hold(s.mutex);
        std::memcpy(s.props.SourceName, props->SourceName, sizeof s.props.SourceName);
    }
    return Finish(session, STATUS_OK);
}

StatusCode Select(VELK_HWND parent) {
    const TwainProperties props = CurrentProps();
    Session session(parent, props);
    StatusCode status = session.OpenManager();
    if (status != STATUS_OK) return status;
    if (props.SourceName[0]) {
        // Both branches fill source() before the dialog is requested, so that the selection starts
        // from the configured source or, without one, from the default.
        status = session.FindSource(props.SourceName);
        if (status != STATUS_OK) return Finish(session, status);
    } else if (session.Call(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &session.source(), false) !=
               TWRC_SUCCESS) {
        return Finish(session, session.last_status());
    }
    // Cancelling the dialog gets a status of its own, since last_status() is updated only after
    // TWRC_FAILURE.
    const TW_UINT16 rc = session.Call(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &session.source(), false);
    status = rc == TWRC_SUCCESS ? STATUS_OK : rc == TWRC_CANCEL ? STATUS_TWAIN_CANCELLED : session.last_status();
    return Finish(session, status);
}

int EnumSources(VELK_HWND parent, TwainSourceCallback callback, void *userData) {
    if (!callback) return STATUS_BAD_PARAMETER;
    Session session(parent, CurrentProps());
    StatusCode status = session.OpenManager();
    if (status != STATUS_OK) return status;
    int result = STATUS_OK;
    TW_UINT16 msg = MSG_GETFIRST;
    for (;;) {
        TW_IDENTITY identity{};
        const TW_UINT16 rc = session.Call(DG_CONTROL, DAT_IDENTITY, msg, &identity, false);
        if (rc == TWRC_ENDOFLIST) break;
        if (rc != TWRC_SUCCESS) {
            // The first request failing means the list cannot be had at all.
            result = msg == MSG_GETFIRST ? session.last_status() : 0;
            break;
        }
        identity.ProductName[sizeof identity.ProductName - 1] = '\0';
        // The length passed includes the terminator: a name of 5 characters is reported as 6.
        const int answer = callback(identity.ProductName, int(std::strlen(identity.ProductName)) + 1, userData);
        // Only an answer of 1 goes on to the next source. Any other ends the list and becomes the
        // result, unless closing the manager fails.
        if (answer != 1) {
            result = answer;
            break;
        }
        msg = MSG_GETNEXT;
    }
    return Finish(session, result);
}

// The native transfer's block: a packed device-independent bitmap whose
// header, color table and rows are checked against the block's size
// before the rows are read (the block comes from the source).
StatusCode TakeDib(BitmapDesc *desc, VELK_HGLOBAL block) {
    const size_t size = velk_global_size(block);
    const auto *p = static_cast<const uint8_t *>(velk_global_lock(block));
    if (!p) return STATUS_BAD_PARAMETER;
    io::Source source(p, size);
    io::ByteReader in(&source, 0, int64_t(size));
    // The reads follow the bitmap header's layout: size, width, height, planes (skipped), depth,
    // then 16 bytes for compression, image size and the two resolutions, then the number of colors
    // used. in.ok() is asked once after them all, before the values are used.
    const uint32_t header = in.u32le();
    const int32_t width = int32_t(in.u32le());
    const int32_t height = int32_t(in.u32le());
    in.skip(2);
    const int depth = in.u16le();
    in.skip(16);
    const uint32_t used = in.u32le();
    StatusCode status = STATUS_BAD_PARAMETER;
    // A negative height means rows stored top-down, so only 0 is refused, along with INT32_MIN,
    // whose positive counterpart does not fit 32 bits.
    if (in.ok() && header == sizeof(VELK_BITMAPINFOHEADER) && width > 0 && height != 0 &&
        height != INT32_MIN && used <= 256) {
        // Up to 8 bits a color table lies between header and rows. Depth 4 with 0 colors used
        // means all 16, or 64 bytes, so the rows start at 40 + 64 = 104.
        const int64_t colors = depth <= 8 ? (used && used < (1u << depth) ? used : 1u << depth) : 0;
        const int64_t rows = RowBytes(width, depth);
        const int64_t image = rows < 0 ? kSizeOverflow : CheckedMul32(rows, height < 0 ? -int64_t(height) : height);
        const int64_t start = CheckedAdd32(int64_t(header), colors * 4);
        // A failed size is negative and is carried through each step, so the single test of end
        // below covers an overflow anywhere in the sum as well as a block that is too short.
        const int64_t end = image < 0 || start < 0 ? kSizeOverflow : CheckedAdd32(start, image);
        if (end >= 0 && uint64_t(end) <= size) {
            // The header is read in place: its color table follows it.
            status = VELK_ConvertFromDIB(desc, reinterpret_cast<const VELK_BITMAPINFOHEADER *>(p), p + start);
        }
    }
    velk_global_unlock(block);
    return status;
}

// The transfers of state 6 and 7: native transfers until the source has
// no more pending, the callback stops them or the count is used up.
StatusCode Transfer(Session &s, BitmapDesc *desc, TwainImageCallback callback, void *userData,
                    int32_t count) {
    uint32_t item;
    // The source's own count, where it gives one, replaces the requested one, because it may have
    // refused or changed that.
    if (s.GetOne(CAP_XFERCOUNT, &item)) count = Int16Item(item);
    if (count == 0) return STATUS_OK;
    TW_IMAGEINFO info{};
    if (s.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info, true) != TWRC_SUCCESS) return s.last_status();
    bool holding = false;  // desc holds an image of this acquisition
    for (;;) {
        TW_HANDLE handle = nullptr;
        const TW_UINT16 rc = s.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle, true);
        if (rc == TWRC_CANCEL) {
            // State 7 makes DisableSource end this transfer; a cancelled transfer still has to be
            // acknowledged. A plain failure below stays in state 6, where the pending transfers
            // are reset instead.
            s.set_state(7);
            return STATUS_TWAIN_CANCELLED;
        }
        if (rc != TWRC_XFERDONE) return s.last_status();
        s.set_state(7);
        auto block = static_cast<VELK_HGLOBAL>(handle);
        if (!block) return STATUS_BITMAP_NOT_ALLOCATED;
        // A later image replaces the one before, unless the callback has
        // already freed it or taken it away.
        if (holding && (desc->Flags & ALLOCATED)) VELK_FreeBitmap(desc);
        const StatusCode taken = TakeDib(desc, block);
        // The block belongs to the application once it is transferred, so it is freed whether or
        // not the conversion worked.
        velk_global_free(block);
        if (taken != STATUS_OK) return taken;
        holding = true;
        if (callback) {
            const int answer = callback(desc, userData);
            // The callback's answer becomes the result. The session is still in state 7 here, and
            // Finish ends the transfer and drops the rest.
            if (answer != 1) return answer;
        }
        TW_PENDINGXFERS pending{};
        if (s.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true) == TWRC_SUCCESS)
            s.set_state(pending.Count != 0 ? 6 : 5);
        else
            pending.Count = 0;  // still state 7: closing ends the transfer again
        // Without a callback only the first image is taken.
        if (!callback) pending.Count = 0;
        // A count of -1 is never lowered, so only the source's pending count ends the loop. With a
        // count of 2 and 5 images waiting, it falls to 1, then 0, and Finish resets the other 3.
        if (count != kKeep) --count;
        if (pending.Count == 0 || count == 0) return STATUS_OK;
    }
}

StatusCode AcquireExt(VELK_HWND parent, BitmapDesc *desc, int flags, TwainImageCallback callback,
                      void *userData) {
    if (!desc) return STATUS_BAD_PARAMETER;
    TwainProperties props = CurrentProps();
    Session session(parent, props);
    StatusCode status = session.OpenManager();
    if (status != STATUS_OK) return status;
    status = session.OpenSource(props.SourceName, (flags & TWAIN_INDICATORS) != 0);
    if (status != STATUS_OK) return Finish(session, status);
    // props is this call's own copy, and without readBack the capabilities are sent but nothing is
    // written back to the shared settings.
    SetCapabilities(session, &props, false);
    if (!session.Enable((flags & TWAIN_SHOW_UI) != 0)) return Finish(session, session.last_status());
    // False covers the source asking to be closed and the end of the message queue. Both are
    // reported as a cancelled acquisition.
    if (!session.WaitForTransfer()) return Finish(session, STATUS_TWAIN_CANCELLED);
    return Finish(session, Transfer(session, desc, callback, userData, props.TransferCount));
}

}  // namespace
}  // namespace velk::twain

using namespace velk;
using namespace velk::twain;

extern "C" {

VELK_API StatusCode VELK_TwainSelect(VELK_HWND parent) {
    return Guarded([&] { return Select(parent); });
}

VELK_API int VELK_TwainEnumSources(VELK_HWND parent, TwainSourceCallback callback, void *userData) {
    return Guarded([&] { return EnumSources(parent, callback, userData); });
}

VELK_API StatusCode VELK_TwainSetProps(VELK_HWND parent, TwainProperties *props) {
    return Guarded([&] { return SetProps(parent, props); });
}

VELK_API StatusCode VELK_TwainAcquire(VELK_HWND parent, BitmapDesc *desc) {
    // Shows the source's dialog and indicators, and without a callback takes a single image.
    return Guarded([&] { return AcquireExt(parent, desc, TWAIN_SHOW_UI | TWAIN_INDICATORS, nullptr, nullptr); });
}

VELK_API StatusCode VELK_TwainAcquireExt(VELK_HWND parent, BitmapDesc *desc, int flags,
                                         TwainImageCallback callback, void *userData) {
    return Guarded([&] { return AcquireExt(parent, desc, flags, callback, userData); });
}

}  // extern "C"
