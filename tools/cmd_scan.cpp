// velk scan: acquires images from a scanner through the TWAIN source
// manager and saves them; lists the installed sources.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "velk_platform.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "usage: velk scan OUT [--source NAME] [--dpi N] [--mode color|gray|bw] [--count N] [--test]\n"
    "       velk scan --list [--test]\n"
    "\n"
    "Acquires an image from a scanner and saves it as OUT, in the format its\n"
    "extension names. --source picks the source by product name (the default\n"
    "source otherwise), --dpi the resolution, --mode the kind of image (24-bit\n"
    "color, 8-bit gray or black and white), --count the number of images to\n"
    "take: several come from the document feeder when there is one, and are\n"
    "saved as OUT with %d in it replaced by 1, 2, ... (or -1, -2, ... before\n"
    "the extension). --list prints the product names of the sources.\n"
    "Every scanner SANE drives is a source, named by its SANE device name;\n"
    "--test uses only SANE's virtual test device, never the system's SANE\n"
    "configuration.\n";

// The numbers are TWAIN's own codes: pixel type 0 is black and white, 1 gray and 2 RGB. The depth
// is per channel, which is why 24-bit color has 8 here.
struct Mode {
    const char *name;
    int pixel_type, bit_depth;
};
constexpr Mode kModes[] = {{"color", 2, 8}, {"gray", 1, 8}, {"bw", 0, 1}};

int PrintSource(const char *name, int, void *) {
    std::printf("%s\n", name);
    return 1;
}

// The name of image `number` of `count`: OUT as it is for a single image,
// else with %d replaced, or -N put before the extension.
std::string ImageName(const std::string &out, int number, int count) {
    // A single image keeps its name untouched, even when it contains %d.
    if (count == 1) return out;
    const std::string n = std::to_string(number);
    const size_t mark = out.find("%d");
    // The mark is replaced as plain text and the name is not used as a printf format, so other
    // percent signs do no harm. "p%d.png" becomes "p2.png" for image 2, and a second %d would
    // stay.
    if (mark != std::string::npos) return out.substr(0, mark) + n + out.substr(mark + 2);
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    // A dot before the last slash belongs to a folder, not to an extension: "scans.d/page" becomes
    // "scans.d/page-2", while "page.tif" becomes "page-2.tif".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + "-" + n;
    return out.substr(0, dot) + "-" + n + out.substr(dot);
}

// Carries what the save callback needs and brings its results back to RunScan. Just images written
// successfully are counted in saved, so the one in work is number saved + 1.
struct Saving {
    std::string out;
    const FormatName *format;
    int count;  // images asked for; -1: as many as there are
    int saved = 0;
    StatusCode failure = STATUS_OK;
    // Static so that it can be passed as a plain callback; the object comes back through the data
    // pointer.
    static int Save(BitmapDesc *desc, void *data) {
        auto *s = static_cast<Saving *>(data);
        const std::string name = ImageName(s->out, s->saved + 1, s->count);
        const int depth = DefaultDepth(*s->format, desc->BitsPerPixel);
        const StatusCode status = VELK_SaveBitmap(name.c_str(), desc, s->format->code, depth, 0);
        if (status != STATUS_OK) {
            // Kept apart from the return value so that RunScan can tell a failed save from a
            // failed scan.
            s->failure = status;
            return status;
        }
        ++s->saved;
        std::printf("%s: %dx%d, %d-bit\n", name.c_str(), desc->Width, desc->Height, desc->BitsPerPixel);
        return 1;
    }
};

}  // namespace

int RunScan(int argc, char **argv) {
    const char *out = nullptr, *source = nullptr;
    const Mode *mode = nullptr;
    // A dpi of -1 means none was asked for, and it is passed on to the source settings as it is.
    int dpi = -1, count = 1;
    bool list = false;
    Arguments args(argc, argv);
    while (const char *next = args.Next()) {
        const std::string arg = next;
        if (!args.IsOption()) {
            if (out) return Usage("scan", "unexpected '" + arg + "'");
            out = next;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (arg == "--list") {
            list = true;
            continue;
        }
        // Takes effect during parsing, before the first TWAIN call, so it works for --list and for
        // a scan wherever it stands on the line.
        if (arg == "--test") {
            // Read by the SANE data source when it starts SANE.
            setenv("VELK_SANE_TEST", "1", 1);
            continue;
        }
        if (arg != "--source" && arg != "--dpi" && arg != "--mode" && arg != "--count")
            return Usage("scan", "unknown option '" + arg + "'");
        const char *value = args.Value();
        if (!value) return Usage("scan", arg + " needs a value");
        if (arg == "--source") {
            // With the closing zero, 33 characters fill the 34 bytes of a TWAIN TW_STR32 string.
            if (std::strlen(value) > 33) return Usage("scan", "a source name has at most 33 characters");
            source = value;
        } else if (arg == "--dpi") {
            if (!ParseInt(value, &dpi) || dpi <= 0 || dpi > 32767)
                return Usage("scan", "--dpi takes a number of dots per inch");
        } else if (arg == "--count") {
            if (!ParseInt(value, &count) || count <= 0 || count > 32767)
                return Usage("scan", "--count takes a number of images");
        } else {
            // Cleared first so that an earlier valid --mode cannot hide a wrong later one, as in
            // "--mode gray --mode blue".
            mode = nullptr;
            for (const Mode &m : kModes)
                if (arg == "--mode" && !std::strcmp(value, m.name)) mode = &m;
            if (!mode) return Usage("scan", "--mode takes color, gray or bw");
        }
    }
    if (list) {
        if (out) return Usage("scan", "--list takes no file");
        const int status = VELK_TwainEnumSources(nullptr, PrintSource, nullptr);
        return status == STATUS_OK ? kOk : Fail("scan", "listing the sources", status);
    }
    if (!out) return Usage("scan", "no file to save the image in");
    // The format is looked up before the source is touched, so an unknown extension is reported
    // without scanning a page.
    Saving saving{out, FormatByExtension(out), count};
    if (!saving.format) return Usage("scan", std::string("no format is known by the name of ") + out);

    TwainProperties props{};
    std::snprintf(props.ProductName, sizeof props.ProductName, "velk");
    if (source) std::snprintf(props.SourceName, sizeof props.SourceName, "%s", source);
    props.TransferCount = count;
    props.PixelType = mode ? mode->pixel_type : -1;
    props.BitDepth = mode ? mode->bit_depth : -1;
    props.Resolution = dpi;
    props.FrameLeft = props.FrameTop = props.FrameWidth = props.FrameHeight = -1;
    StatusCode status = VELK_TwainSetProps(nullptr, &props);
    if (status != STATUS_OK) return Fail("scan", source ? source : "the default source", status);
    // The settings were passed by pointer, and the resolution is compared afterwards to see
    // whether the source took another one. That earns a note on stderr, and the scan goes on.
    if (dpi > 0 && props.Resolution != dpi)
        std::fprintf(stderr, "velk scan: the source scans at %d dots per inch\n", props.Resolution);

    BitmapDesc image{};
    status = VELK_TwainAcquireExt(nullptr, &image, 0, Saving::Save, &saving);
    if (image.Flags & ALLOCATED) VELK_FreeBitmap(&image);
    // Tested before the general status so that the message names the file that could not be
    // written. Since saved did not grow, saved + 1 rebuilds the very name the callback used.
    if (saving.failure != STATUS_OK) return Fail("scan", ImageName(out, saving.saved + 1, count), saving.failure);
    if (status != STATUS_OK) return Fail("scan", props.SourceName, status);
    // Fewer images than asked for, such as from a feeder that ran empty, give a note but still
    // count as success.
    if (saving.saved < count)
        std::fprintf(stderr, "velk scan: %d of %d images: the source had no more\n", saving.saved, count);
    return kOk;
}

}  // namespace cli
