// The application's side of the TWAIN protocol: loading the source manager,
// the triplets of each state, status queries and capability containers.
#include "twain/twain_session.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velk::twain {
namespace {

// Carries out the application's half of the TWAIN conversation and records in state_ how far it
// has come, which decides what may be sent next and what must be undone. Requests go through Call,
// which follows a failure with a status query and translates the condition code through the table
// here into last_status_. OpenManager, OpenSource, Enable and WaitForTransfer climb from state 1
// to 6, and DisableSource, CloseSource and CloseManager lead back down. Capabilities travel in
// global memory blocks: those sent are allocated and freed here, and those received are freed here
// after their type and size are checked.
struct ConditionRow {
    TW_UINT16 condition;
    StatusCode status;
};
constexpr ConditionRow kConditions[] = {
    {TWCC_LOWMEMORY, STATUS_TWAIN_LOW_MEMORY},
    {TWCC_NODS, STATUS_TWAIN_NO_SOURCE},
    {TWCC_MAXCONNECTIONS, STATUS_TWAIN_MAX_CONNECTIONS},
    {TWCC_OPERATIONERROR, STATUS_TWAIN_OPERATION_ERROR},
    {TWCC_BADCAP, STATUS_TWAIN_BAD_CAPABILITY},
    {TWCC_BADPROTOCOL, STATUS_TWAIN_BAD_PROTOCOL},
    {TWCC_BADVALUE, STATUS_TWAIN_BAD_VALUE},
    {TWCC_SEQERROR, STATUS_TWAIN_SEQUENCE_ERROR},
    {TWCC_BADDEST, STATUS_TWAIN_BAD_DESTINATION},
};

// Language and country codes of the application's version record.
constexpr TW_UINT16 kLanguage = 13;
constexpr TW_UINT16 kCountry = 13;

// At most 33 characters are taken and the rest is zeroed, so the 34-byte field ends in a
// terminator even when the text is cut.
void CopyText(char (&to)[34], const char *from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from, strnlen(from, sizeof to - 1));
}

// One-value containers keep the item at the same offset for every item
// type (velk_twain.h).
constexpr size_t kItemOffset = offsetof(TW_ONEVALUE, Item);

}  // namespace

// A condition without a row in the table becomes the general STATUS_TWAIN_FAILED, so a failure is
// never turned into success.
StatusCode ConditionStatus(TW_UINT16 condition) {
    for (const ConditionRow &row : kConditions)
        if (row.condition == condition) return row.status;
    return STATUS_TWAIN_FAILED;
}

// Negative values become 0. The whole inches and the rest are converted apart: 2160 twips give 1
// and 720 * 65536 / 1440 = 32768, which is 1.5 inches. The division truncates, and TwipsFromFix
// makes up for that by rounding: 1 twip is sent as 45, and 45 comes back as 1.
TW_FIX32 FixFromTwips(int32_t value) {
    if (value < 0) value = 0;
    const int64_t whole = value / 1440;
    return {TW_INT16(std::min<int64_t>(whole, INT16_MAX)), TW_UINT16(int64_t(value % 1440) * 65536 / 1440)};
}

// Rounded to nearest, so that every value sent comes back as it was: the
// fraction sent is at most one 65536th of an inch below the exact one.
int32_t TwipsFromFix(TW_FIX32 value) {
    return int32_t(value.Whole) * 1440 + int32_t((int64_t(value.Frac) * 1440 + 32768) / 65536);
}

Session::Session(VELK_HWND parent, const TwainProperties &props) : parent_(parent) {
    // The manager assigns the id when it is opened, so this same record has to go with every later
    // request.
    app_.Id = 0;
    app_.Version = {0, 0, kLanguage, kCountry, {}};
    app_.ProtocolMajor = TWON_PROTOCOLMAJOR;
    app_.ProtocolMinor = TWON_PROTOCOLMINOR;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(app_.Manufacturer, props.Manufacturer);
    CopyText(app_.ProductFamily, props.ProductFamily);
    CopyText(app_.ProductName, props.ProductName);
}

Session::~Session() {
    // A net for sessions left without Finish, for example by an exception from a callback. After a
    // normal end state_ is 1 and nothing happens here. State 2 needs no case because OpenManager
    // leaves it on both of its paths.
    if (state_ >= 5) DisableSource();
    if (state_ == 4) CloseSource();
    if (state_ == 3) CloseManager();
}

TW_UINT16 Session::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool toSource) {
    // A null destination addresses the manager itself. entry_ must be set, so OpenManager has to
    // have succeeded or be running.
    TW_IDENTITY *dest = toSource ? &source_ : nullptr;
    const TW_UINT16 rc = entry_(&app_, dest, dg, dat, msg, data);
    if (rc == TWRC_FAILURE) {
        TW_STATUS status{};
        // The entry point is called directly, because going through Call would query the status of
        // a failed status query. Return codes other than TWRC_FAILURE leave last_status_ as it
        // was.
        last_status_ = entry_(&app_, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS
                           ? ConditionStatus(status.ConditionCode)
                           : STATUS_TWAIN_FAILED;
    }
    return rc;
}

StatusCode Session::OpenManager() {
    if (!module_.Load(kManagerFile)) return STATUS_TWAIN_NOT_AVAILABLE;
    entry_ = reinterpret_cast<DSMENTRYPROC>(module_.Find("DSM_Entry"));
    if (!entry_) {
        module_.Unload();
        return STATUS_TWAIN_NOT_AVAILABLE;
    }
    // State 2 means loaded but not open. It lasts only until the request below answers.
    state_ = 2;
    // The request takes the address of the window handle, so a local copy is passed and parent_
    // stays as it was.
    VELK_HWND parent = parent_;
    if (Call(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent, false) != TWRC_SUCCESS) {
        // A refused open unloads the module again and puts the session back to state 1, so that
        // nothing is left to close.
        const StatusCode status = last_status_;
        module_.Unload();
        entry_ = nullptr;
        state_ = 1;
        return status == STATUS_OK ? STATUS_TWAIN_FAILED : status;
    }
    state_ = 3;
    return STATUS_OK;
}

StatusCode Session::CloseManager() {
    VELK_HWND parent = parent_;
    if (Call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent, false) != TWRC_SUCCESS) {
        // The manager stays loaded: unloading it under an open session
        // would pull its code from under its sources.
        module_.Keep();
        // The session counts as ended even when the manager refuses, so the destructor does not
        // ask a second time.
        state_ = 1;
        return last_status_;
    }
    module_.Unload();
    state_ = 1;
    return STATUS_OK;
}

StatusCode Session::FindSource(const char *name) {
    TW_IDENTITY identity{};
    TW_UINT16 msg = MSG_GETFIRST;
    for (;;) {
        // Cleared for each request so that nothing of the previous source remains in the record.
        identity = {};
        const TW_UINT16 rc = Call(DG_CONTROL, DAT_IDENTITY, msg, &identity, false);
        if (rc == TWRC_ENDOFLIST) return STATUS_TWAIN_NO_SOURCE;
        if (rc != TWRC_SUCCESS) return last_status_;
        identity.ProductName[sizeof identity.ProductName - 1] = '\0';
        if (strcasecmp(identity.ProductName, name) == 0) {
            // source_ changes only on a match; a search that ends without one leaves it alone.
            source_ = identity;
            return STATUS_OK;
        }
        msg = MSG_GETNEXT;
    }
}

StatusCode Session::OpenSource(const char *name, bool indicators) {
    // An empty product name makes the manager open the default source and fill in the record,
    // which is how set-properties learns its name.
    source_ = {};
    if (name[0]) {
        const StatusCode found = FindSource(name);
        if (found != STATUS_OK) return found;
    }
    if (Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_, false) != TWRC_SUCCESS) return last_status_;
    state_ = 4;
    // Sent only now because a capability needs an open source. A refusal does not fail the
    // opening.
    SetOne(CAP_INDICATORS, TWTY_BOOL, indicators ? 1 : 0);
    return STATUS_OK;
}

StatusCode Session::CloseSource() {
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_, false);
    // Lowered even when closing failed, so that the walk down goes on to the manager.
    state_ = 3;
    return rc == TWRC_SUCCESS ? STATUS_OK : last_status_;
}

void Session::DisableSource() {
    if (state_ == 7) {
        TW_PENDINGXFERS pending{};
        const TW_UINT16 rc = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true);
        // If the transfer could not be ended, or others wait, the session goes to state 6 and the
        // next block resets them. From state 7 with 3 pending the path is 6, 5, 4; with none
        // pending it is 5, 4.
        state_ = rc == TWRC_SUCCESS && pending.Count == 0 ? 5 : 6;
    }
    if (state_ == 6) {
        TW_PENDINGXFERS pending{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, true);
        state_ = 5;
    }
    if (state_ == 5) {
        // The blocks follow each other without else on purpose: each lowers state_ to what a later
        // one tests. The answers are not looked at, so the source always ends in state 4.
        TW_USERINTERFACE ui{0, 0, parent_};
        Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui, true);
        state_ = 4;
    }
}

bool Session::SetOne(TW_UINT16 cap, TW_UINT16 itemType, uint32_t item) {
    VELK_HGLOBAL block = velk_global_alloc(VELK_GMEM_ZEROINIT, sizeof(TW_ONEVALUE));
    if (!block) return false;
    auto *one = static_cast<TW_ONEVALUE *>(velk_global_lock(block));
    one->ItemType = itemType;
    one->Item = item;
    velk_global_unlock(block);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, block};
    // Only TWRC_SUCCESS counts, so a source that took a changed value (TWRC_CHECKSTATUS) also
    // answers false here. The block is the application's and is freed in either case.
    const bool ok = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability, true) == TWRC_SUCCESS;
    velk_global_free(block);
    return ok;
}

bool Session::SetFrame(const TW_FRAME &frame) {
    // A frame is four fixed-point values and does not fit the 32-bit item, hence a container of
    // its own.
    VELK_HGLOBAL block = velk_global_alloc(VELK_GMEM_ZEROINIT, sizeof(TW_ONEVALUE_FRAME));
    if (!block) return false;
    auto *one = static_cast<TW_ONEVALUE_FRAME *>(velk_global_lock(block));
    one->ItemType = TWTY_FRAME;
    one->Item = frame;
    velk_global_unlock(block);
    TW_CAPABILITY capability{ICAP_FRAMES, TWON_ONEVALUE, block};
    const bool ok = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability, true) == TWRC_SUCCESS;
    velk_global_free(block);
    return ok;
}

bool Session::GetContainer(TW_UINT16 cap, TW_CAPABILITY *capability) {
    *capability = {cap, TWON_DONTCARE16, nullptr};
    // On true the container belongs to the caller, who must free it. The container type is left
    // open in the request, so the caller also has to check which one came back.
    if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, capability, true) != TWRC_SUCCESS) return false;
    return capability->hContainer != nullptr;
}

bool Session::GetOne(TW_UINT16 cap, uint32_t *item) {
    TW_CAPABILITY capability;
    if (!GetContainer(cap, &capability)) return false;
    auto block = static_cast<VELK_HGLOBAL>(capability.hContainer);
    // The container is the source's block: its size is checked before the
    // item is read from it.
    bool ok = false;
    // Only a one-value container is understood; a list or range from the source gives false and
    // leaves *item untouched.
    if (capability.ConType == TWON_ONEVALUE && velk_global_size(block) >= sizeof(TW_ONEVALUE)) {
        const auto *p = static_cast<const uint8_t *>(velk_global_lock(block));
        TW_UINT16 type;
        std::memcpy(&type, p, sizeof type);
        // A frame's item is wider than 32 bits, so its first four bytes alone would mean nothing.
        if (type != TWTY_FRAME) {
            std::memcpy(item, p + kItemOffset, sizeof *item);
            ok = true;
        }
        velk_global_unlock(block);
    }
    velk_global_free(block);
    return ok;
}

bool Session::GetFrame(TW_FRAME *frame) {
    TW_CAPABILITY capability;
    if (!GetContainer(ICAP_FRAMES, &capability)) return false;
    auto block = static_cast<VELK_HGLOBAL>(capability.hContainer);
    bool ok = false;
    // The same steps as in GetOne, but measured against the larger frame container, and only a
    // frame is accepted.
    if (capability.ConType == TWON_ONEVALUE && velk_global_size(block) >= sizeof(TW_ONEVALUE_FRAME)) {
        const auto *p = static_cast<const uint8_t *>(velk_global_lock(block));
        TW_UINT16 type;
        std::memcpy(&type, p, sizeof type);
        if (type == TWTY_FRAME) {
            std::memcpy(frame, p + offsetof(TW_ONEVALUE_FRAME, Item), sizeof *frame);
            ok = true;
        }
        velk_global_unlock(block);
    }
    velk_global_free(block);
    return ok;
}

bool Session::Enable(bool showUI) {
    TW_USERINTERFACE ui{TW_BOOL(showUI ? 1 : 0), 0, parent_};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui, true);
    // TWRC_CHECKSTATUS: enabled, with some values changed by the source.
    if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) return false;
    // Set only on success, so that after a refusal Finish just closes the source without disabling
    // it.
    state_ = 5;
    return true;
}

bool Session::WaitForTransfer() {
    VELK_MSG msg;
    for (;;) {
        // 0 means the quit message and a negative value an error; both end the wait with the
        // session still in state 5.
        const int got = velk_get_message(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // Pass the end of the queue on to the application's own loop.
            if (got == 0) velk_post_quit_message(int(msg.wParam));
            return false;
        }
        TW_EVENT event{&msg, MSG_NULL};
        // The source sees every message first. Those it claims must not be dispatched again; the
        // others go on as in an ordinary loop, which keeps the application's windows alive during
        // the wait.
        if (Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, true) == TWRC_DSEVENT) {
            if (event.TWMessage == MSG_XFERREADY) {
                state_ = 6;
                return true;
            }
            if (event.TWMessage == MSG_CLOSEDSREQ) return false;
            continue;
        }
        velk_translate_message(&msg);
        velk_dispatch_message(&msg);
    }
}

}  // namespace velk::twain
