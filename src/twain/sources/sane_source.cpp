// A data source over SANE: every device SANE drives is offered as a TWAIN
// source named by its SANE device name, its images handed over as packed
// device-independent bitmaps. Resolution, frame, pixel type, bit depth,
// the feeder and the transfer count map to the SANE options "resolution",
// "tl-x"/"tl-y"/"br-x"/"br-y", "mode", "depth" and "source".
//
// SANE reads its configuration from SANE_CONFIG_DIR, else the system's
// folder, whose list of backends may include network backends that search
// the local network for scanners. In test mode (VELK_SANE_TEST set to
// anything but "" or "0") the source uses its own private configuration
// instead, the folder "test" beside it, which names only the "test"
// backend and gives its virtual device a color test picture.
#include <dlfcn.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "twain/sources/source_kit.h"

namespace velk::twain {
namespace {

constexpr double kMillimetersPerInch = 25.4;
// Images larger than this are refused rather than allocated.
constexpr int64_t kMaxImageBytes = int64_t{1} << 31;

// `name` keeps the whole SANE device name, which sane_open needs, while `identity` carries a copy
// cut to 33 characters for the application to see and select by.
struct Device {
    std::string name;
    TW_IDENTITY identity{};
};

// The one state that all calls share. The TWAIN state number in `kit` drives it: MSG_GETFIRST
// fills `devices`, OpenSource sets `handle` and state 4, Enable starts a scan and moves to 6,
// NativeTransfer moves to 7, and EndTransfer goes back to 6 for another page or to 5 when none
// follows. MSG_DISABLEDS then returns to 4 and MSG_CLOSEDS to 3. Nothing here locks, so access
// relies on the mutex in DS_Entry.
struct Sane {
    SourceKit kit;
    bool initialised = false;
    std::vector<Device> devices;
    // Index of the next device MSG_GETNEXT hands out; MSG_GETFIRST sets it back to 0 after the
    // list is rebuilt.
    size_t cursor = 0;

    // Non-null exactly while a device is open. The option helpers below pass it to SANE unchecked,
    // so they may be called only between OpenSource and MSG_CLOSEDS.
    SANE_Handle handle = nullptr;
    // Copies of both identities taken at open, because Enable has to name the sender and the
    // receiver when it notifies the application.
    TW_IDENTITY self{};
    TW_IDENTITY app{};
    bool scanning = false;  // between sane_start and sane_cancel
    // Images ended since the source was enabled; EndTransfer compares it with `xfer_count` to
    // decide whether to start another.
    int taken = 0;
    // What the application asked for.
    int16_t xfer_count = -1;
    int16_t gray_depth = 8;  // 4 or 8: gray images delivered at that depth
    int feeder = -1;         // -1: the feeder when a count of several images is asked for
    bool indicators = true;
    bool use_feeder = false;  // chosen when the source was enabled

};

Sane g;

bool TestMode() {
    const char *v = std::getenv("VELK_SANE_TEST");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Asks the dynamic linker which file holds the address of a function in this module, then cuts the
// path at the last slash: "/a/b/c.ds" gives "/a/b". The result is "" when the lookup fails or the
// path has no slash.
std::string OwnDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&TestMode), &info) || !info.dli_fname) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Clears all 34 bytes first and copies at most 33, so the text is terminated even when the source
// is longer. A null pointer gives an empty string.
void CopyName(char (&to)[34], const char *from) {
    std::memset(to, 0, sizeof to);
    if (from) std::strncpy(to, from, sizeof to - 1);
}

// SANE is initialised once and stays so for the life of the process (the
// module is never unloaded): its backends keep their state between
// sessions, and the device list is asked for again by each one.
bool Initialise() {
    if (!g.initialised) {
        if (TestMode()) {
            // The variable has to be set before sane_init, since SANE looks up its configuration
            // from there on. This runs only until the first success, so switching test mode later
            // does not change the folder in use. Without a known folder the call fails rather than
            // fall back on the system's configuration.
            const std::string dir = OwnDirectory();
            if (dir.empty()) return false;
            // No trailing ':' so that SANE does not add its system folders.
            setenv("SANE_CONFIG_DIR", (dir + "/test").c_str(), 1);
        }
        SANE_Int version = 0;
        // On failure `initialised` stays false, so the next MSG_GETFIRST tries again from the
        // start.
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return false;
        g.initialised = true;
    }
    g.devices.clear();
    const SANE_Device **list = nullptr;
    // The second argument asks for local devices only, which keeps test mode off the network. A
    // failed query still counts as success with an empty list, so the application sees the end of
    // the list instead of an error.
    if (sane_get_devices(&list, TestMode() ? SANE_TRUE : SANE_FALSE) != SANE_STATUS_GOOD || !list) return true;
    // SANE ends its list with a null pointer. The strings are copied because the list belongs to
    // SANE and holds only until the next sane_get_devices call.
    for (int i = 0; list[i] && g.devices.size() < 256; ++i) {
        Device d;
        d.name = list[i]->name ? list[i]->name : "";
        if (d.name.empty()) continue;
        TW_IDENTITY &id = d.identity;
        id.Version = {1, 0, 13, 1, "SANE data source"};
        id.ProtocolMajor = TWON_PROTOCOLMAJOR;
        id.ProtocolMinor = TWON_PROTOCOLMINOR;
        id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
        CopyName(id.Manufacturer, list[i]->vendor);
        CopyName(id.ProductFamily, list[i]->model);
        CopyName(id.ProductName, d.name.c_str());
        g.devices.push_back(d);
    }
    return true;
}

// ---- Options by name. ----

constexpr int kNoOption = -1;

// Looks an option up anew on each call and keeps no numbers, because setting one option may make a
// backend activate or change others. Option 0 holds the number of options, itself included, so the
// search starts at 1. Inactive options count as absent. The descriptor returned belongs to the
// backend and should be used at once, before another option is set.
int FindOption(const char *name, const SANE_Option_Descriptor **desc) {
    SANE_Int count = 0;
    if (sane_control_option(g.handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return kNoOption;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(g.handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) {
            *desc = d;
            return i;
        }
    }
    return kNoOption;
}

// A number option (integer or fixed point) as a double.
bool GetNumber(const char *name, double *value, SANE_Unit *unit = nullptr) {
    const SANE_Option_Descriptor *d;
    const int n = FindOption(name, &d);
    // The size is in bytes. Checking it here guarantees that words[0] below really comes from the
    // option.
    if (n < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < int(sizeof(SANE_Word)))
        return false;
    // The backend writes the whole option, which may be an array, so the buffer is sized for all
    // of it although only the first word is returned.
    std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(g.handle, n, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    *value = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : double(words[0]);
    if (unit) *unit = d->unit;
    return true;
}

// Integer options get the nearest whole number, so 299.6 is sent as 300. SANE may round a value to
// one the device supports; as no info word is asked for, that still counts as success, and callers
// who need the value in force must read it back with GetNumber.
bool SetNumber(const char *name, double value) {
    const SANE_Option_Descriptor *d;
    const int n = FindOption(name, &d);
    if (n < 0 || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    SANE_Word word;
    if (d->type == SANE_TYPE_FIXED) word = SANE_FIX(value);
    else if (d->type == SANE_TYPE_INT) word = SANE_Word(std::lround(value));
    else return false;
    return sane_control_option(g.handle, n, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
}

// An option that is missing, inactive, not a string or unreadable gives "", which callers treat
// like a value that matches nothing.
std::string GetString(const char *name) {
    const SANE_Option_Descriptor *d;
    const int n = FindOption(name, &d);
    if (n < 0 || d->type != SANE_TYPE_STRING || d->size <= 0) return "";
    // One zero byte beyond the option's size keeps the text terminated whatever the backend fills
    // in.
    std::vector<char> text(size_t(d->size) + 1, '\0');
    if (sane_control_option(g.handle, n, SANE_ACTION_GET_VALUE, text.data(), nullptr) != SANE_STATUS_GOOD)
        return "";
    return text.data();
}

// The first value of a string list option that contains one of the words
// (ignoring case), or "".
std::string FindChoice(const char *name, std::initializer_list<const char *> words) {
    const SANE_Option_Descriptor *d;
    if (FindOption(name, &d) < 0 || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return "";
    // The words are tried in order of preference, each against the full list. With {"feeder",
    // "adf"} and the values "ADF" and "Document Feeder", the second is returned, because "feeder"
    // is looked for first.
    for (const char *word : words)
        for (const SANE_String_Const *s = d->constraint.string_list; *s; ++s)
            if (strcasestr(*s, word)) return *s;
    return "";
}

bool SetString(const char *name, const std::string &value) {
    const SANE_Option_Descriptor *d;
    const int n = FindOption(name, &d);
    // A string option's size includes its terminating zero, so the value must be strictly shorter:
    // a size of 6 takes "Color" but not a text of six letters. The buffer is made the full size
    // because the backend may read all of it.
    if (n < 0 || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap) ||
        int(value.size()) >= d->size)
        return false;
    std::vector<char> text(size_t(d->size), '\0');
    std::memcpy(text.data(), value.data(), value.size());
    return sane_control_option(g.handle, n, SANE_ACTION_SET_VALUE, text.data(), nullptr) == SANE_STATUS_GOOD;
}

bool Contains(const std::string &s, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (strcasestr(s.c_str(), w)) return true;
    return false;
}

// ---- Pixel type and depth. ----

int CurrentPixelType() {
    const std::string mode = GetString(SANE_NAME_SCAN_MODE);
    // Stays 8 when the device has no depth option, so such a device is judged by its mode name
    // alone.
    double depth = 8;
    GetNumber(SANE_NAME_BIT_DEPTH, &depth);
    // Color is tested before depth, so a color mode stays color whatever the depth. A mode that
    // matches neither list counts as gray unless the depth is 1.
    if (Contains(mode, {"color", "colour"})) return TWPT_RGB;
    if (Contains(mode, {"lineart", "binary", "halftone", "black"}) || depth == 1) return TWPT_BW;
    return TWPT_GRAY;
}

// Gives bits per sample, so color answers 8 and not 24. For gray it is the depth of the bitmap
// delivered, not the depth the device scans at.
int CurrentBitDepth() {
    switch (CurrentPixelType()) {
        case TWPT_BW: return 1;
        case TWPT_GRAY: return g.gray_depth;
        default: return 8;
    }
}

TW_UINT16 SetPixelType(int type) {
    std::string mode;
    switch (type) {
        case TWPT_RGB: mode = FindChoice(SANE_NAME_SCAN_MODE, {"color", "colour"}); break;
        case TWPT_GRAY: mode = FindChoice(SANE_NAME_SCAN_MODE, {"gray", "grey"}); break;
        case TWPT_BW:
            mode = FindChoice(SANE_NAME_SCAN_MODE, {"lineart", "binary", "black"});
            // A device without a line-art mode may still give 1-bit data from its gray mode at
            // depth 1, so gray is tried as a second choice.
            if (mode.empty()) mode = FindChoice(SANE_NAME_SCAN_MODE, {"gray", "grey"});
            break;
        default: return g.kit.Fail(TWCC_BADVALUE);
    }
    if (mode.empty() || !SetString(SANE_NAME_SCAN_MODE, mode)) return g.kit.Fail(TWCC_BADVALUE);
    // Samples of 8 bits (1 for black and white): the bitmap holds no more.
    SetNumber(SANE_NAME_BIT_DEPTH, type == TWPT_BW ? 1 : 8);
    if (type == TWPT_BW && CurrentPixelType() != TWPT_BW) return g.kit.Fail(TWCC_BADVALUE);
    return TWRC_SUCCESS;
}

// Sends nothing to the device. Only the gray depth is remembered, and ToDib reduces the 8-bit
// samples to 4 bits when it builds the bitmap. For color both 8 per sample and 24 per pixel are
// accepted, as applications may count either way.
TW_UINT16 SetBitDepth(int depth) {
    const int type = CurrentPixelType();
    if (type == TWPT_BW && depth == 1) return TWRC_SUCCESS;
    if (type == TWPT_GRAY && (depth == 4 || depth == 8)) {
        g.gray_depth = int16_t(depth);
        return TWRC_SUCCESS;
    }
    if (type == TWPT_RGB && (depth == 8 || depth == 24)) return TWRC_SUCCESS;
    return g.kit.Fail(TWCC_BADVALUE);
}

// ---- Geometry: the frame in inches, SANE's in millimeters or pixels. ----

double ToInches(double v, SANE_Unit unit) {
    if (unit == SANE_UNIT_PIXEL) {
        double dpi = 0;
        return GetNumber(SANE_NAME_SCAN_RESOLUTION, &dpi) && dpi > 0 ? v / dpi : v;
    }
    return v / kMillimetersPerInch;
}
// The inverse of ToInches, with the same fallback: 8.5 inches become 215.9 mm, or 2550 pixels at
// 300 dpi. For a device that measures in pixels the resolution should therefore be set before the
// frame.
double FromInches(double v, SANE_Unit unit) {
    if (unit == SANE_UNIT_PIXEL) {
        double dpi = 0;
        return GetNumber(SANE_NAME_SCAN_RESOLUTION, &dpi) && dpi > 0 ? v * dpi : v;
    }
    return v * kMillimetersPerInch;
}

bool GetFrame(TW_FRAME *frame) {
    double v[4];
    SANE_Unit unit = SANE_UNIT_MM;
    const char *names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    // All four edges have to be readable; a device that lacks one has no frame to report. The unit
    // kept is that of the last edge read and is applied to all four.
    for (int i = 0; i < 4; ++i)
        if (!GetNumber(names[i], &v[i], &unit)) return false;
    frame->Left = FixFromDouble(ToInches(v[0], unit));
    frame->Top = FixFromDouble(ToInches(v[1], unit));
    frame->Right = FixFromDouble(ToInches(v[2], unit));
    frame->Bottom = FixFromDouble(ToInches(v[3], unit));
    return true;
}

TW_UINT16 SetFrame(const TW_FRAME &frame) {
    double unused;
    SANE_Unit unit = SANE_UNIT_MM;
    // Read only for its unit, and to tell a device without a scan area, which is unsupported, from
    // a frame it refuses, which is a bad value.
    if (!GetNumber(SANE_NAME_SCAN_TL_X, &unused, &unit)) return g.kit.Fail(TWCC_CAPUNSUPPORTED);
    const double left = FixToDouble(frame.Left), top = FixToDouble(frame.Top);
    const double right = FixToDouble(frame.Right), bottom = FixToDouble(frame.Bottom);
    // Empty and reversed frames are refused before the device is touched.
    if (right <= left || bottom <= top) return g.kit.Fail(TWCC_BADVALUE);
    // The corners are set top-left first so that a frame moving right or
    // down is never refused for a moment as empty.
    const bool ok = SetNumber(SANE_NAME_SCAN_TL_X, FromInches(left, unit)) &&
                    SetNumber(SANE_NAME_SCAN_TL_Y, FromInches(top, unit)) &&
                    SetNumber(SANE_NAME_SCAN_BR_X, FromInches(right, unit)) &&
                    SetNumber(SANE_NAME_SCAN_BR_Y, FromInches(bottom, unit));
    return ok ? TWRC_SUCCESS : g.kit.Fail(TWCC_BADVALUE);
}

// ---- Capabilities. ----

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY *cap) {
    if (!cap) return g.kit.Fail(TWCC_BADVALUE);
    const bool set = msg == MSG_SET;
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_SET) return g.kit.Fail(TWCC_CAPBADOPERATION);
    // Settings may change only in state 4, with the source open and not enabled, so a running scan
    // never has its options altered from here. Reading is allowed in later states too.
    if (set && g.kit.state != 4) return g.kit.Fail(TWCC_SEQERROR);
    TW_UINT16 type = 0;
    uint32_t item = 0;
    // ICAP_FRAMES is left out because its item is a frame and not a single 32-bit value; its own
    // case reads it with ReadFrame.
    if (set && cap->Cap != ICAP_FRAMES && !g.kit.ReadOne(cap, &type, &item)) return g.kit.Fail(TWCC_BADVALUE);
    // The low 16 bits read as signed, so an item of 0xFFFF becomes -1, which is how "as many as
    // there are" arrives for the transfer count.
    const int16_t value = int16_t(item & 0xFFFF);
    switch (cap->Cap) {
        case CAP_XFERCOUNT:
            if (!set) return g.kit.AnswerOne(cap, TWTY_INT16, uint16_t(g.xfer_count));
            // -1 stands for no fixed count, so it is the one value below 1 that is accepted.
            if (value == 0 || value < -1) return g.kit.Fail(TWCC_BADVALUE);
            g.xfer_count = value;
            return TWRC_SUCCESS;
        case ICAP_PIXELTYPE:
            if (!set) return g.kit.AnswerOne(cap, TWTY_UINT16, uint16_t(CurrentPixelType()));
            return SetPixelType(value);
        case ICAP_BITDEPTH:
            if (!set) return g.kit.AnswerOne(cap, TWTY_UINT16, uint16_t(CurrentBitDepth()));
            return SetBitDepth(value);
        case ICAP_XRESOLUTION:
        // Both axes share SANE's single resolution option, so setting either one changes both.
        case ICAP_YRESOLUTION: {
            double dpi = 0;
            if (!set) {
                if (!GetNumber(SANE_NAME_SCAN_RESOLUTION, &dpi)) return g.kit.Fail(TWCC_CAPUNSUPPORTED);
                return g.kit.AnswerOne(cap, TWTY_FIX32, FixBits(FixFromDouble(dpi)));
            }
            // The item holds the raw bits of a fixed-point number here. Bits of another type would
            // be read as a wrong resolution, so the type is checked first.
            if (type != TWTY_FIX32) return g.kit.Fail(TWCC_BADVALUE);
            dpi = FixToDouble(BitsFix(item));
            if (dpi <= 0 || !SetNumber(SANE_NAME_SCAN_RESOLUTION, dpi)) return g.kit.Fail(TWCC_BADVALUE);
            return TWRC_SUCCESS;
        }
        case ICAP_FRAMES: {
            TW_FRAME frame{};
            if (!set) return GetFrame(&frame) ? g.kit.AnswerFrame(cap, frame) : g.kit.Fail(TWCC_CAPUNSUPPORTED);
            if (!g.kit.ReadFrame(cap, &frame)) return g.kit.Fail(TWCC_BADVALUE);
            return SetFrame(frame);
        }
        case CAP_FEEDERENABLED:
            // The undecided value -1 is reported as off, although Enable may still choose the
            // feeder for a count above 1.
            if (!set) return g.kit.AnswerOne(cap, TWTY_BOOL, g.feeder == 1 ? 1 : 0);
            // Turning the feeder on needs a source whose name contains one of these words. Turning
            // it off is accepted on any device, and stores 0 rather than -1, which also stops
            // Enable from choosing the feeder by itself.
            if (item && FindChoice(SANE_NAME_SCAN_SOURCE, {"feeder", "adf"}).empty())
                return g.kit.Fail(TWCC_BADVALUE);
            g.feeder = item ? 1 : 0;
            return TWRC_SUCCESS;
        case CAP_INDICATORS:
            if (!set) return g.kit.AnswerOne(cap, TWTY_BOOL, g.indicators);
            g.indicators = item != 0;
            return TWRC_SUCCESS;
        case ICAP_UNITS:
            if (!set) return g.kit.AnswerOne(cap, TWTY_UINT16, TWUN_INCHES);
            return value == TWUN_INCHES ? TWRC_SUCCESS : g.kit.Fail(TWCC_BADVALUE);
        case ICAP_XFERMECH:
            if (!set) return g.kit.AnswerOne(cap, TWTY_UINT16, TWSX_NATIVE);
            return value == TWSX_NATIVE ? TWRC_SUCCESS : g.kit.Fail(TWCC_BADVALUE);
        default: return g.kit.Fail(TWCC_CAPUNSUPPORTED);
    }
}

// ---- Scanning. ----

TW_UINT16 FromSaneStatus(SANE_Status status) {
    switch (status) {
        case SANE_STATUS_NO_MEM: return TWCC_LOWMEMORY;
        case SANE_STATUS_INVAL: return TWCC_BADVALUE;
        default: return TWCC_OPERATIONERROR;
    }
}

// SANE needs sane_cancel after a scan even when all its data was read, so this also ends a normal
// scan. The flag makes repeated calls harmless.
void Cancel() {
    if (g.scanning) sane_cancel(g.handle);
    g.scanning = false;
}

// Used for the first page by Enable and for later pages by EndTransfer. After a failed start the
// device is cancelled at once, so `scanning` is true only if there is a scan left to end.
SANE_Status Start() {
    const SANE_Status status = sane_start(g.handle);
    g.scanning = status == SANE_STATUS_GOOD;
    if (!g.scanning) sane_cancel(g.handle);
    return status;
}

// One image: every frame of it (one, or three for red, green and blue),
// as rows of 8-bit samples (1-bit for black and white, 0 white as SANE
// sends them), top row first.
struct Image {
    int width = 0, height = 0;
    int channels = 1;  // 1 or 3
    int depth = 8;     // 1 or 8
    std::vector<uint8_t> pixels;
    // Bytes from one row of `pixels` to the next; this is not the row length of the bitmap, which
    // NewDib reports separately.
    size_t row_bytes = 0;
};

// Reads one frame's bytes until its end; an unknown number of lines (-1)
// reads until the data ends.
SANE_Status ReadFrame(const SANE_Parameters &p, std::vector<uint8_t> *bytes) {
    // The product is taken in 64 bits so that a large image can't overflow before it is compared
    // with the limit.
    const int64_t expected = p.lines > 0 ? int64_t(p.bytes_per_line) * p.lines : -1;
    if (expected > kMaxImageBytes) return SANE_STATUS_NO_MEM;
    if (expected > 0) bytes->reserve(size_t(expected));
    std::vector<SANE_Byte> chunk(65536);
    for (;;) {
        SANE_Int got = 0;
        const SANE_Status status = sane_read(g.handle, chunk.data(), SANE_Int(chunk.size()), &got);
        // The end of the data is the normal way out and is reported as success. Other statuses
        // pass through unchanged, so NativeTransfer can tell a cancelled scan from a failed one.
        if (status == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
        if (status != SANE_STATUS_GOOD) return status;
        if (got < 0 || got > SANE_Int(chunk.size())) return SANE_STATUS_IO_ERROR;
        // Checked for each chunk, because the line count may be unknown or the device may send
        // more than it announced.
        if (int64_t(bytes->size()) + got > kMaxImageBytes) return SANE_STATUS_NO_MEM;
        bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
    }
}

// The high byte of a 16-bit sample in the host's byte order, as SANE sends it.
uint8_t Sample(const uint8_t *row, int index, int depth) {
    if (depth == 8) return row[index];
    uint16_t v;
    // Copied rather than read through a cast pointer, since the row need not be aligned for 16-bit
    // access. A value of 0x1234 gives 0x12.
    std::memcpy(&v, row + 2 * size_t(index), 2);
    return uint8_t(v >> 8);
}

// Expects a scan already begun by Start. Each turn of the loop reads one frame: a gray or RGB
// image has one, while a three-pass scan sends a frame per color, which are woven into one RGB
// image. It returns after the frame marked as the last.
SANE_Status ReadImage(Image *image) {
    bool first = true;
    for (;;) {
        SANE_Parameters p{};
        SANE_Status status = sane_get_parameters(g.handle, &p);
        if (status != SANE_STATUS_GOOD) return status;
        const int width = p.pixels_per_line;
        const bool rgb = p.format == SANE_FRAME_RGB;
        const bool plane = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
        if (width <= 0 || width > 65535 || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
            (p.depth == 1 && p.format != SANE_FRAME_GRAY) ||
            (p.format != SANE_FRAME_GRAY && !rgb && !plane))
            return SANE_STATUS_UNSUPPORTED;
        const int64_t samples = int64_t(width) * (rgb ? 3 : 1);
        // The least a row can take: 10 pixels need 2 bytes at 1 bit, and 60 bytes as 16-bit RGB. A
        // shorter line would make the copying below read past its row; a longer one is padding and
        // is skipped.
        const int64_t needed = p.depth == 1 ? (samples + 7) / 8 : samples * (p.depth / 8);
        if (p.bytes_per_line < needed) return SANE_STATUS_IO_ERROR;
        std::vector<uint8_t> bytes;
        status = ReadFrame(p, &bytes);
        if (status != SANE_STATUS_GOOD) return status;
        // The height comes from the data received and not from the announced count, which may be
        // -1. A partial last line is dropped: 2,560 bytes in lines of 250 make 10 lines.
        const int lines = int(bytes.size() / size_t(p.bytes_per_line));
        if (lines <= 0) return SANE_STATUS_IO_ERROR;
        // The first frame fixes the size and format. Later ones must be color planes of the same
        // width with at least as many lines; extra lines are ignored, since the copy runs to the
        // first frame's height.
        if (first) {
            image->width = width;
            image->height = lines;
            image->channels = rgb || plane ? 3 : 1;
            image->depth = p.depth == 1 ? 1 : 8;
            image->row_bytes = image->depth == 1 ? (size_t(width) + 7) / 8 : size_t(width) * image->channels;
            image->pixels.assign(image->row_bytes * size_t(lines), 0);
        } else if (width != image->width || lines < image->height || !plane) {
            return SANE_STATUS_IO_ERROR;
        }
        for (int y = 0; y < image->height; ++y) {
            const uint8_t *in = bytes.data() + size_t(y) * size_t(p.bytes_per_line);
            uint8_t *out = image->pixels.data() + size_t(y) * image->row_bytes;
            if (image->depth == 1) {
                std::memcpy(out, in, image->row_bytes);
            } else if (plane) {
                // The place in the pixel follows from the frame's format, so the planes may arrive
                // in any order.
                const int c = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
                for (int x = 0; x < width; ++x) out[3 * x + c] = Sample(in, x, p.depth);
            } else {
                for (int i = 0; i < int(samples); ++i) out[i] = Sample(in, i, p.depth);
            }
        }
        first = false;
        if (p.last_frame) return SANE_STATUS_GOOD;
        // Each further frame of the same image needs its own sane_start, without a sane_cancel in
        // between, as that would end the scan.
        status = sane_start(g.handle);
        if (status != SANE_STATUS_GOOD) return status;
    }
}

// The image as a packed bitmap: 1 bit (0 black), 4- or 8-bit gray, or
// 24-bit blue, green, red; bottom row first.
TW_HANDLE ToDib(const Image &image) {
    const int depth = image.channels == 3 ? 24 : image.depth == 1 ? 1 : g.gray_depth;
    std::vector<uint32_t> colors;
    if (depth <= 8) {
        const int n = 1 << depth;
        for (int i = 0; i < n; ++i) {
            // Spreads the grays evenly from 0 to 255: two entries give 0 and 255, sixteen go in
            // steps of 17, and 256 map each index to itself.
            const uint32_t v = uint32_t(i * 255 / (n - 1));
            colors.push_back(v | v << 8 | v << 16);
        }
    }
    double dpi = 0;
    GetNumber(SANE_NAME_SCAN_RESOLUTION, &dpi);
    uint8_t *rows = nullptr;
    size_t row_bytes = 0;
    TW_HANDLE h = g.kit.NewDib(image.width, image.height, depth, colors, int32_t(std::lround(dpi)), &rows, &row_bytes);
    if (!h) return nullptr;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *in = image.pixels.data() + size_t(y) * image.row_bytes;
        // Row 0 of the image is the top, but the bitmap starts at the bottom: in an image 100 rows
        // high, row 0 is written to row 99.
        uint8_t *out = rows + size_t(image.height - 1 - y) * row_bytes;
        switch (depth) {
            case 1:
                // SANE's 1-bit samples are 1 for black; the table's entry 0 is.
                for (size_t i = 0; i < image.row_bytes; ++i) out[i] = uint8_t(~in[i]);
                // The inversion also sets the unused bits of the last byte, and this clears them.
                // For a width of 10, 0xFF00 >> 2 ends in 0xC0, which keeps the two bits in use.
                if (image.width % 8) out[image.row_bytes - 1] &= uint8_t(0xFF00 >> (image.width % 8));
                break;
            case 4:
                // Two pixels share a byte, the left one in the high half. A sample of 0xAB is
                // stored as 10, which the color table shows as 170. The halves are combined with
                // OR, so the rows must start out as zeros.
                for (int x = 0; x < image.width; ++x) out[x / 2] |= uint8_t((in[x] >> 4) << (x % 2 ? 0 : 4));
                break;
            case 8: std::memcpy(out, in, size_t(image.width)); break;
            default:
                for (int x = 0; x < image.width; ++x) {
                    out[3 * x] = in[3 * x + 2];
                    out[3 * x + 1] = in[3 * x + 1];
                    out[3 * x + 2] = in[3 * x];
                }
        }
    }
    g.kit.Unlock(h);
    return h;
}

// Starts the scan here and not at the transfer, so a device that can't scan is reported at once
// and ImageInfo can describe a scan already under way.
TW_UINT16 Enable(TW_USERINTERFACE *ui) {
    if (g.kit.state != 4) return g.kit.Fail(TWCC_SEQERROR);
    // The feeder, when asked for or when a count of several images is.
    const std::string adf = FindChoice(SANE_NAME_SCAN_SOURCE, {"feeder", "adf"});
    // With the feeder left undecided, a count of 5 chooses it, while 1 or -1 does not. The choice
    // is kept because EndTransfer needs it when the count is -1.
    g.use_feeder = !adf.empty() && (g.feeder == 1 || (g.feeder == -1 && g.xfer_count > 1));
    if (g.use_feeder) {
        SetString(SANE_NAME_SCAN_SOURCE, adf);
    } else {
        // The device may still be set to the feeder from an earlier scan, so the flatbed is chosen
        // explicitly where there is one.
        const std::string flatbed = FindChoice(SANE_NAME_SCAN_SOURCE, {"flatbed"});
        if (!flatbed.empty()) SetString(SANE_NAME_SCAN_SOURCE, flatbed);
    }
    g.taken = 0;
    const SANE_Status status = Start();
    // Cancelling at the device is not an error: the source counts as enabled with nothing to
    // transfer, and the application is asked to disable it.
    if (status == SANE_STATUS_CANCELLED) {
        g.kit.state = 5;
        g.kit.Notify(&g.self, &g.app, MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    if (status != SANE_STATUS_GOOD) return g.kit.Fail(FromSaneStatus(status));
    // Goes from 4 straight to 6, since the first image is already being scanned when the
    // application hears of it.
    g.kit.state = 6;
    g.kit.Notify(&g.self, &g.app, MSG_XFERREADY);
    return TWRC_SUCCESS;
}

// Describes the bitmap that NativeTransfer will deliver, based on the running scan's parameters.
// 16-bit samples are therefore reported as 8 bits, and a single color plane as a full RGB image.
TW_UINT16 ImageInfo(TW_IMAGEINFO *info) {
    if (!info) return g.kit.Fail(TWCC_BADVALUE);
    if (g.kit.state != 6 && g.kit.state != 7) return g.kit.Fail(TWCC_SEQERROR);
    SANE_Parameters p{};
    if (sane_get_parameters(g.handle, &p) != SANE_STATUS_GOOD) return g.kit.Fail(TWCC_OPERATIONERROR);
    double dpi = 0;
    GetNumber(SANE_NAME_SCAN_RESOLUTION, &dpi);
    const bool color = p.format != SANE_FRAME_GRAY;
    *info = {};
    info->XResolution = info->YResolution = FixFromDouble(dpi);
    info->ImageWidth = p.pixels_per_line;
    // SANE gives -1 here when the height is not known in advance, as with a hand-held scanner; the
    // true height is then known only after the transfer.
    info->ImageLength = p.lines;
    info->SamplesPerPixel = color ? 3 : 1;
    const int16_t bits = p.depth == 1 ? 1 : color ? 8 : g.gray_depth;
    for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = bits;
    info->BitsPerPixel = TW_INT16(bits * info->SamplesPerPixel);
    info->PixelType = TW_INT16(color ? TWPT_RGB : p.depth == 1 ? TWPT_BW : TWPT_GRAY);
    info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
}

TW_UINT16 NativeTransfer(TW_HANDLE *out) {
    if (!out) return g.kit.Fail(TWCC_BADVALUE);
    if (g.kit.state != 6) return g.kit.Fail(TWCC_SEQERROR);
    Image image;
    const SANE_Status status = ReadImage(&image);
    // A cancelled image still moves to state 7, so the application has to close it with
    // MSG_ENDXFER like a finished one. Other failures leave the state at 6.
    if (status == SANE_STATUS_CANCELLED) {
        Cancel();
        g.kit.state = 7;
        return TWRC_CANCEL;
    }
    if (status != SANE_STATUS_GOOD) {
        Cancel();
        return g.kit.Fail(FromSaneStatus(status));
    }
    TW_HANDLE h = ToDib(image);
    if (!h) return g.kit.Fail(TWCC_LOWMEMORY);
    *out = h;
    g.kit.state = 7;
    return TWRC_XFERDONE;
}

// After an image: the next one is started at once, so that an empty
// feeder shows as no more pending transfers.
TW_UINT16 EndTransfer(TW_PENDINGXFERS *pending) {
    if (g.kit.state != 6 && g.kit.state != 7) return g.kit.Fail(TWCC_SEQERROR);
    ++g.taken;
    // Without a fixed count only the feeder goes on, until a start fails; the flatbed would scan
    // the same page again. With a count of 3, the first and second ends ask for another page and
    // the third does not.
    const bool more_wanted = g.xfer_count == -1 ? g.use_feeder : g.taken < g.xfer_count;
    bool more = false;
    // No Cancel between pages: SANE takes another sane_start as the next page of the same batch,
    // while sane_cancel would end the batch.
    if (more_wanted) {
        // The page read is done with; the next page starts its own scan.
        more = Start() == SANE_STATUS_GOOD;
    } else {
        Cancel();
    }
    // 0xFFFF says that more follow but not how many. With a count of 3, the first end reports 2
    // left. A failed start reports 0, whatever count was asked for.
    pending->Count = !more ? 0 : g.xfer_count == -1 ? 0xFFFF : TW_UINT16(g.xfer_count - g.taken);
    g.kit.state = more ? 6 : 5;
    return TWRC_SUCCESS;
}

// Only one device can be open at a time. The list searched is the one built by MSG_GETFIRST, so a
// source can't be opened before the sources have been listed.
TW_UINT16 OpenSource(TW_IDENTITY *origin, TW_IDENTITY *id) {
    if (g.handle) return g.kit.Fail(TWCC_MAXCONNECTIONS);
    if (!g.kit.HasEntryPoints()) return g.kit.Fail(TWCC_BUMMER);
    const Device *device = nullptr;
    for (const Device &d : g.devices)
        if (strcasecmp(d.identity.ProductName, id->ProductName) == 0) device = &d;
    if (!device) return g.kit.Fail(TWCC_NODS);
    // Opened by the full name, as the product name it was matched by may have been cut short.
    if (sane_open(device->name.c_str(), &g.handle) != SANE_STATUS_GOOD) {
        g.handle = nullptr;
        return g.kit.Fail(TWCC_OPERATIONERROR);
    }
    g.self = *id;
    if (origin) g.app = *origin;
    // What an earlier session asked for must not carry over to this one.
    g.xfer_count = -1;
    g.gray_depth = 8;
    g.feeder = -1;
    g.indicators = true;
    g.kit.state = 4;
    return TWRC_SUCCESS;
}

TW_UINT16 Entry(TW_IDENTITY *origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    // Drops the flag bits that share this field with the data group, such as DF_DS2, so that the
    // comparisons below match.
    dg &= DG_CONTROL | DG_IMAGE;
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) return g.kit.Status(data);
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        g.kit.SetEntryPoints(static_cast<const TW_ENTRYPOINT *>(data));
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
        auto *id = static_cast<TW_IDENTITY *>(data);
        if (!id) return g.kit.Fail(TWCC_BADVALUE);
        switch (msg) {
            case MSG_GETFIRST:
                // Each MSG_GETFIRST asks SANE for its devices again, so scanners plugged in or
                // removed since then are noticed.
                if (!Initialise()) return g.kit.Fail(TWCC_OPERATIONERROR);
                g.cursor = 0;
                [[fallthrough]];
            case MSG_GETNEXT:
                if (g.cursor >= g.devices.size()) return TWRC_ENDOFLIST;
                *id = g.devices[g.cursor++].identity;
                return TWRC_SUCCESS;
            case MSG_OPENDS: return OpenSource(origin, id);
            case MSG_CLOSEDS:
                // Refused while enabled, so the application has to end its transfers and disable
                // the source before the device is closed.
                if (g.kit.state != 4 || !g.handle) return g.kit.Fail(TWCC_SEQERROR);
                sane_close(g.handle);
                g.handle = nullptr;
                g.kit.state = 3;
                return TWRC_SUCCESS;
            default: return g.kit.Fail(TWCC_BADPROTOCOL);
        }
    }
    // Everything above works without an open device; everything below uses the handle or the
    // session's settings, so new operations that need the device belong after this check.
    if (g.kit.state < 4 || !g.handle) return g.kit.Fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_CAPABILITY) return Capability(msg, static_cast<TW_CAPABILITY *>(data));
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS)
        return Enable(static_cast<TW_USERINTERFACE *>(data));
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) {
        if (g.kit.state != 5) return g.kit.Fail(TWCC_SEQERROR);
        Cancel();
        g.kit.state = 4;
        return TWRC_SUCCESS;
    }
    // The source has no windows of its own, so every event is handed back to the application as
    // not meant for it.
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
        if (auto *event = static_cast<TW_EVENT *>(data)) event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET)
        return ImageInfo(static_cast<TW_IMAGEINFO *>(data));
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET)
        return NativeTransfer(static_cast<TW_HANDLE *>(data));
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
        auto *pending = static_cast<TW_PENDINGXFERS *>(data);
        if (!pending) return g.kit.Fail(TWCC_BADVALUE);
        if (msg == MSG_ENDXFER) return EndTransfer(pending);
        // Drops the image that is waiting and any pages after it. The source stays enabled in
        // state 5, ready for MSG_DISABLEDS.
        if (msg == MSG_RESET) {
            if (g.kit.state != 6) return g.kit.Fail(TWCC_SEQERROR);
            Cancel();
            pending->Count = 0;
            g.kit.state = 5;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_GET) {
            // 1 here only says that an image is waiting; the number still to come is reported by
            // MSG_ENDXFER.
            pending->Count = g.kit.state == 6 ? 1 : 0;
            return TWRC_SUCCESS;
        }
    }
    return g.kit.Fail(TWCC_BADPROTOCOL);
}

}  // namespace
}  // namespace velk::twain

DS_EXPORT TW_UINT16 DS_Entry(TW_IDENTITY *pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                             TW_MEMREF pData) {
    // The caller expects a plain C function, so an exception such as a failed allocation of the
    // pixel buffer must not leave it. The lock is released on that path as well.
    try {
        // One call at a time: applications on several threads share the source.
        static std::mutex mutex;
        // Held for the whole call, reading of the image included, so a second thread waits until
        // the scan's data has arrived.
        std::lock_guard<std::mutex> hold(mutex);
        velk::twain::g.kit.Begin(pOrigin);
        return velk::twain::Entry(pOrigin, DG, DAT, MSG, pData);
    } catch (...) {
        return TWRC_FAILURE;
    }
}
