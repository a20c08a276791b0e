// Messages, the progress bar, format names and option parsing of the tool.
#include "cli.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cli {
namespace {

// Bit d of a mask stands for depth d, so DefaultDepth can test a depth with one shift. The type is
// 64 bits wide because bit 32 does not fit in 32.
constexpr uint64_t kDepth1 = uint64_t{1} << 1, kDepth4 = uint64_t{1} << 4,
                   kDepth8 = uint64_t{1} << 8, kDepth16 = uint64_t{1} << 16,
                   kDepth24 = uint64_t{1} << 24, kDepth32 = uint64_t{1} << 32;

// Order matters: lookups by extension and by code return the first matching row. FMT_PCX is
// therefore labelled "pcx", as that row stands before "dcx". A depth mask of 0 means any depth to
// DefaultDepth, and a row with an empty extension list is reached only by name or code.
constexpr FormatName kFormats[] = {
    {"bmp", FMT_BMP, ".bmp .dib", kDepth1 | kDepth4 | kDepth8 | kDepth24},
    {"os2bmp", FMT_OS2_BMP, "", kDepth1 | kDepth4 | kDepth8 | kDepth24},
    // TIFF pages of 1, 4, 8, 16 (written as 24) and 24 bits.
    {"tiff", FMT_TIF, ".tif .tiff", kDepth1 | kDepth4 | kDepth8 | kDepth16 | kDepth24},
    {"tiff-lzw", FMT_TIF_LZW, "", kDepth1 | kDepth4 | kDepth8 | kDepth16 | kDepth24},
    {"gif", FMT_GIF, ".gif", kDepth8},
    {"pcx", FMT_PCX, ".pcx", kDepth1 | kDepth4 | kDepth8 | kDepth24},
    // A page added at the end of a DCX file (made when it does not exist).
    {"dcx", FMT_PCX, ".dcx", kDepth1 | kDepth4 | kDepth8 | kDepth24, SAVE_NEW_PAGE},
    {"tga", FMT_TGA, ".tga", kDepth8 | kDepth16 | kDepth24 | kDepth32},
    {"jpeg", FMT_JFIF, ".jpg .jpeg .jfif"},
    {"jpeg-420", FMT_JFIF_411, ""},  // luminance sampled 2x2
    {"jpeg-422", FMT_JFIF_422, ""},  // luminance sampled 2x1
    {"tiff-jpeg", FMT_TIF_JPEG, ""},
    {"tiff-jpeg-420", FMT_TIF_JPEG_411, ""},
    {"tiff-jpeg-422", FMT_TIF_JPEG_422, ""},
    {"cmp", FMT_CMP_WRITE, ".cmp"},
    {"pict", FMT_PCT, ".pct .pict", kDepth1 | kDepth4 | kDepth8 | kDepth24},
    {"sun", FMT_RAS, ".ras .sun", kDepth1 | kDepth4 | kDepth8 | kDepth24 | kDepth32},
    {"msp", FMT_MSP, ".msp", kDepth1},
    {"gem", FMT_IMG, ".img", kDepth1},
    {"macpaint", FMT_MAC, ".mac .pntg", kDepth1},
    {"wpg", FMT_WPG, ".wpg", kDepth1 | kDepth4 | kDepth8},
    {"cals", FMT_CALS, ".cal .cals", kDepth1},
    {"eps", FMT_EPS, ".eps"},
    {"wmf", FMT_WMF, ".wmf", kDepth8 | kDepth24},
    {"png", FMT_PNG, ".png", kDepth1 | kDepth4 | kDepth8 | kDepth24},
    // Fax files and the 1-bit compressed format: 1-bit pictures only.
    {"fax-g3", FMT_FAX_G3, ".fax", kDepth1},
    {"fax-g4", FMT_FAX_G4, "", kDepth1},
    {"ioca-g3", FMT_IOCA_G3_1D, ".ica", kDepth1},
    {"ioca-g3-2d", FMT_IOCA_G3_2D, "", kDepth1},
    {"ioca-g4", FMT_IOCA_G4, "", kDepth1},
    {"g3", FMT_RAW_G3_1D, ".g3", kDepth1},  // raw coded rows; reading needs a description
    {"g3-2d", FMT_RAW_G3_2D, "", kDepth1},
    {"g4", FMT_RAW_G4, ".g4", kDepth1},
    {"cmp-1bit", FMT_CMP_1BIT, "", kDepth1},
};

// Names for codes the table above does not write under their own name.
constexpr FormatName kReadOnlyLabels[] = {
    {"lossless stream", FMT_NOLOSS, ""}, {"eps+tiff", FMT_EPS_TIFF, ""},
    {"cmp", FMT_CMP, ""},                {"photocd", FMT_PCD, ""},
};

bool TerminalOutput() { return isatty(STDERR_FILENO) == 1; }

// Set by Begin and cleared by End, so only one bar can be active at a time.
Progress *g_active = nullptr;  // the bar the status callback draws

// The callback receives only a percentage, so it finds its bar through g_active.
int StatusHook(int percent) {
    if (g_active) g_active->Percent(percent);
    return 1;
}

// The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
// char may hold for bytes above 127.
std::string Lower(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char *StatusMessage(int status) { return velk_status_text(status); }

int Fail(const char *command, const std::string &what, int status) {
    std::fprintf(stderr, "velk %s: %s: %s (status %d)\n", command, what.c_str(),
                 StatusMessage(status), status);
    return kFailed;
}

int Usage(const char *command, const std::string &problem) {
    std::fprintf(stderr, "velk %s: %s (try 'velk %s --help')\n", command, problem.c_str(), command);
    return kUsage;
}

// Pair each call with End: g_active points at this object and the former callback is kept here
// until then. The label is not copied, so its text must outlive the bar. Starting last_ at -1 lets
// 0 percent be drawn.
void Progress::Begin(const char *label) {
    label_ = label;
    last_ = -1;
    rows_ = 0;
    shown_ = TerminalOutput();
    g_active = this;
    previous_ = VELK_SetStatusCallBack(StatusHook);
}

void Progress::Percent(int percent) {
    if (!shown_ || percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 30;
    // At 50 percent, 15 of the 30 cells are marks and the other 15 are padding.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-10s [%.*s%*s] %3d%%", label_, filled,
                 "##############################", kWidth - filled, "", percent);
    std::fflush(stderr);
}

void Progress::End() {
    // A drawn line takes 48 columns with a label of up to 10 characters, so 50 spaces wipe it.
    // Nothing is written if no bar was ever drawn.
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 50, "");
    VELK_SetStatusCallBack(previous_);
    g_active = nullptr;
}

// Row callback: self must be the Progress that counts the rows. The product is taken in 64 bits,
// since 30 million rows times 100 would overflow an int. A height of 0 skips the division.
int Progress::Rows(BitmapDesc *desc, uint8_t *, int count, void *self) {
    auto *progress = static_cast<Progress *>(self);
    progress->rows_ += count;
    if (desc->Height > 0) progress->Percent(int(int64_t{progress->rows_} * 100 / desc->Height));
    return 1;
}

// Table names win over extensions. "jpg" is no name, so it is looked up as "x.jpg" and gives the
// "jpeg" row; ".jpg" with its dot is refused.
const FormatName *FormatByName(const std::string &name) {
    const std::string wanted = Lower(name);
    for (const FormatName &f : kFormats)
        if (wanted == f.name) return &f;
    // An extension names its format too: "tif", "jpg", "ras".
    return wanted.empty() || wanted[0] == '.' ? nullptr : FormatByExtension("x." + wanted);
}

int DefaultQuality(int format) {
    switch (format) {
        case FMT_JFIF: case FMT_JFIF_411: case FMT_JFIF_422: case FMT_TIF_JPEG:
        case FMT_TIF_JPEG_411: case FMT_TIF_JPEG_422: case FMT_CMP_WRITE: return 25;
        default: return 0;
    }
}

// Prefers the nearest lower depth, then the nearest higher one. For bmp, 16 becomes 8 rather than
// 24; for tga, 4 becomes 8 as nothing lower is held.
int DefaultDepth(const FormatName &format, int depth) {
    auto holds = [&](int d) { return format.depths == 0 || (format.depths >> d & 1) != 0; };
    if (holds(depth)) return depth;
    for (int d = depth - 1; d > 0; --d)
        if (holds(d)) return d;
    for (int d = depth + 1; d <= 32; ++d)
        if (holds(d)) return d;
    return depth;
}

const FormatName *FormatByExtension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "out.d/picture" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    const std::string extension = Lower(path.substr(dot));
    for (const FormatName &f : kFormats) {
        // The spaces on both sides force whole-word matches, so ".tif" cannot match inside
        // ".tiff".
        const std::string list = std::string(" ") + f.extensions + " ";
        if (list.find(" " + extension + " ") != std::string::npos) return &f;
    }
    return nullptr;
}

const char *FormatLabel(int code) {
    for (const FormatName &f : kFormats)
        if (f.code == code) return f.name;
    for (const FormatName &f : kReadOnlyLabels)
        if (f.code == code) return f.name;
    return "?";
}

std::string FormatNames() {
    std::string names;
    for (const FormatName &f : kFormats) names += std::string(names.empty() ? "" : ", ") + f.name;
    return names;
}

bool ParseInt(const std::string &text, int *value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an old error would look like a new
    // one.
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Text left after the digits, as in "12x", is refused. *value is written only on success.
    if (errno || *end || parsed < -2147483647L || parsed > 2147483647L) return false;
    *value = int(parsed);
    return true;
}

bool ParseDepth(const std::string &text, int *depth) {
    int value;
    if (!ParseInt(text, &value)) return false;
    for (int known : {1, 4, 8, 16, 24, 32})
        if (value == known) {
            *depth = value;
            return true;
        }
    return false;
}

// The first "--" is swallowed and makes every later word a plain argument, even another "--". A
// lone "-" is never an option.
const char *Arguments::Next() {
    while (++i_ < argc_) {
        const char *arg = argv_[i_];
        if (!ended_ && !std::strcmp(arg, "--")) {
            ended_ = true;
            continue;
        }
        option_ = !ended_ && arg[0] == '-' && arg[1] != 0;
        return arg;
    }
    return nullptr;
}

// Takes the next word as it stands, even with a leading dash, and leaves option_ unchanged.
const char *Arguments::Value() { return i_ + 1 < argc_ ? argv_[++i_] : nullptr; }

// Accepts "640x480" or "640X480". The width may already be stored when the height fails, so use
// the results only on true.
bool ParseSize(const std::string &text, int *width, int *height) {
    const size_t x = Lower(text).find('x');
    if (x == std::string::npos) return false;
    return ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height) &&
           *width > 0 && *height > 0;
}

}  // namespace cli
