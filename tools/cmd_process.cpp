// velk rotate, flip, reverse, filter, adjust and histogram: the processing
// operations a user reaches for, each loading an image, changing it and
// saving it in the format its output name asks for.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// Looks through the whole line before other parsing, so help is printed even when files are
// missing or other options are wrong.
bool WantsHelp(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

// Accepts text only when strtod consumes all of it: "17.25" passes, while "12abc", an empty
// string, "inf" and "nan" fail. The target is written even on failure, so callers must not count
// on its old value afterwards.
bool ParseNumber(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(*value);
}

// The arguments every image-changing command shares: IN OUT, --format.
struct Files {
    // Both point into the strings of argv and are not owned. They stay valid when a caller passes
    // a rearranged pointer vector, since the strings themselves do not move.
    const char *in = nullptr, *out = nullptr;
    const FormatName *format = nullptr;
    std::vector<std::string> rest;  // what the command itself reads, in order
};

// Takes the first two words without a leading dash as input and output. Whatever it does not know
// goes to rest in its original order, and the calling command must read or refuse it. Reading
// starts at index 1, so a rebuilt argument list must keep the command name in front.
int ParseFiles(const char *command, int argc, char **argv, Files *f) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --format at the very end has no value and falls through to rest, where the command
        // reports it.
        if (arg == "--format" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (!(f->format = FormatByName(name))) return Usage(command, "unknown format '" + name + "'");
        } else if (!f->in && arg[0] != '-') {
            f->in = argv[i];
        } else if (!f->out && arg[0] != '-') {
            f->out = argv[i];
        } else {
            f->rest.push_back(arg);
        }
    }
    if (!f->in || !f->out) return Usage(command, "name an input and an output file");
    // The extension is consulted only when --format gave nothing, so an explicit format wins over
    // the name of the output.
    if (!f->format && !(f->format = FormatByExtension(f->out)))
        return Usage(command, std::string("cannot tell the format from '") + f->out + "'; use --format");
    return kOk;
}

// Loads, runs `change` with the progress bar labelled `label`, saves.
template <class Change>
int Process(const char *command, const Files &f, const char *label, Change &&change) {
    // Cleared first because the error path after loading passes the descriptor to VELK_FreeBitmap
    // whether or not the load filled it.
    BitmapDesc image{};
    Progress progress;
    progress.Begin("reading");
    StatusCode status = VELK_LoadFile(f.in, &image, 0, -1, LOAD_ALLOCATE | LOAD_STORE, Progress::Rows, &progress);
    progress.End();
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&image);
        return Fail(command, f.in, status);
    }
    progress.Begin(label);
    // The change works in place on the loaded image and reports through its status. Anything but
    // STATUS_OK ends the command before saving starts, so a failed operation does not write the
    // output file.
    status = change(&image);
    progress.End();
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&image);
        return Fail(command, label, status);
    }
    progress.Begin("writing");
    // Taken after the change, so it follows the depth the image has now. The same number goes to
    // the encoder and into the closing message.
    const int depth = DefaultDepth(*f.format, image.BitsPerPixel);
    status = VELK_SaveFile(f.out, &image, f.format->code, depth, 25, SAVE_OPTIMIZED_PALETTE, nullptr, nullptr);
    progress.End();
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&image);
        return Fail(command, f.out, status);
    }
    // Printed before the image is freed because the size comes from the descriptor. After a
    // rotation that grows the picture this is the new size.
    std::printf("%s -> %s (%dx%d, %d-bit %s)\n", f.in, f.out, image.Width, image.Height, depth, f.format->name);
    VELK_FreeBitmap(&image);
    return kOk;
}

constexpr char kRotateHelp[] =
    "usage: velk rotate IN OUT ANGLE [--keep-size] [--fill RRGGBB] [--format NAME]\n"
    "\n"
    "Turns the picture clockwise by ANGLE degrees (negative: counter-clockwise;\n"
    "hundredths count, e.g. 17.25). Quarter and half turns move pixels exactly.\n"
    "\n"
    "  --keep-size     keep the image's size, cutting off the turned corners\n"
    "                  (default: grow to hold the whole turned picture)\n"
    "  --fill RRGGBB   color of the uncovered corners, hexadecimal (default 000000)\n"
    "  --format NAME   output format (default: from OUT's extension)\n";

constexpr char kFlipHelp[] =
    "usage: velk flip IN OUT [--format NAME]\n\nTurns the picture upside down.\n";
constexpr char kReverseHelp[] =
    "usage: velk reverse IN OUT [--format NAME]\n\nMirrors the picture left to right.\n";

// The defaults and the sharpen, emboss and noise ranges are repeated in the table inside
// RunFilter. Change both together.
constexpr char kFilterHelp[] =
    "usage: velk filter IN OUT KIND [SIZE] [--direction N] [--channel C] [--format NAME]\n"
    "\n"
    "Filters every pixel by its neighbourhood. KIND and what SIZE means:\n"
    "  median   SIZE x SIZE window, the middle value of each channel (default 3)\n"
    "  average  SIZE x SIZE window, the mean (default 3)\n"
    "  sharpen  amount -1000..1000: up to 1000 sharpens, below 0 blurs (default 500)\n"
    "  emboss   depth 0..1000 (default 500), towards --direction 0..7 (north,\n"
    "           north-east, ..., north-west; default 0)\n"
    "  noise    range 0..1000 of uniform noise (default 100), on --channel\n"
    "           all, red, green or blue (default all)\n"
    "  mosaic   tiles of SIZE x SIZE pixels, each its average color (default 8)\n"
    "Palette images keep their depth and colors.\n";

constexpr char kAdjustHelp[] =
    "usage: velk adjust IN OUT OPTION... [--format NAME]\n"
    "\n"
    "Changes every pixel (palette images: their colors), in the order the\n"
    "options are given:\n"
    "  --gamma G         gamma correction, G above 0 (1.0 changes nothing)\n"
    "  --contrast C      -1000..1000, away from or towards the middle level\n"
    "  --intensity I     -1000..1000, brighter or darker\n"
    "  --hue H           turn every hue by H degrees\n"
    "  --saturation S    -1000..1000, more or less saturated\n"
    "  --invert          negative image\n"
    "  --posterize N     N levels per channel, N at least 2\n"
    "  --equalize        spread the intensities evenly\n"
    "  --stretch         stretch the intensities in use to the full range\n";

constexpr char kHistogramHelp[] =
    "usage: velk histogram FILE [--channel all|red|green|blue] [--raw]\n"
    "\n"
    "Counts the pixels of every level of a channel (all: the intensity\n"
    "(5 green + 2 red + blue) / 8) and draws them as a chart of 32 bars,\n"
    "or with --raw prints 256 lines 'LEVEL COUNT'.\n";

// The position in the list is the channel number handed to the library, and RunHistogram picks its
// heading by the same number. Reordering the names would silently select another channel. A wrong
// name leaves the target untouched.
int ParseChannel(const char *command, const std::string &name, uint32_t *channel) {
    const char *names[] = {"all", "red", "green", "blue"};
    for (uint32_t c = 0; c < 4; ++c)
        if (name == names[c]) {
            *channel = c;
            return kOk;
        }
    return Usage(command, "--channel takes all, red, green or blue");
}

}  // namespace

// Works in two passes: the first finds the angle and takes it out of a copy of the arguments, the
// second lets ParseFiles sort the rest. Without this, an angle such as -90 would land in rest and
// be refused as an unknown option.
int RunRotate(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kRotateHelp), kOk;
    Files f;
    // A negative angle looks like an option: it is the third plain word.
    std::vector<char *> args(argv, argv + argc);
    double angle = 0;
    int found = -1, plain = 0;
    for (int i = 1; i < argc; ++i) {
        // The values of these options are skipped so they are not counted as plain words. In
        // "a.png b.png --fill 112233 -90" the third plain word is then -90, not 112233.
        if (!std::strcmp(argv[i], "--fill") || !std::strcmp(argv[i], "--format")) {
            ++i;
            continue;
        }
        // A word with a leading dash counts as plain only when it is a number, which tells -90
        // from --keep-size.
        if (argv[i][0] != '-' || ParseNumber(argv[i], &angle)) {
            if (++plain == 3) found = i;
        }
    }
    // The angle is parsed again from the word found, because the loop may have overwritten it with
    // a later word. This also refuses a third word that is not a number.
    if (found < 0 || !ParseNumber(argv[found], &angle)) return Usage("rotate", "give IN, OUT and an ANGLE in degrees");
    args.erase(args.begin() + found);
    if (int usage = ParseFiles("rotate", int(args.size()), args.data(), &f); usage != kOk) return usage;
    bool resize = true;
    VELK_COLORREF fill = 0;
    for (size_t i = 0; i < f.rest.size(); ++i) {
        const std::string &arg = f.rest[i];
        if (arg == "--keep-size") {
            resize = false;
        } else if (arg == "--fill" && i + 1 < f.rest.size()) {
            const std::string hex = f.rest[++i];
            char *end = nullptr;
            const unsigned long rgb = std::strtoul(hex.c_str(), &end, 16);
            // The length is tested as well as the end of the number, since a short form such as
            // F80 would parse without complaint but mean another color.
            if (hex.size() != 6 || *end) return Usage("rotate", "--fill takes six hexadecimal digits, RRGGBB");
            // A COLORREF keeps red in the lowest byte, so red and blue change places and green
            // stays. FF8000 becomes 0x0080FF.
            fill = VELK_COLORREF(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
        } else {
            return Usage("rotate", "unknown or incomplete option '" + arg + "'");
        }
    }
    // Up to this limit the angle in hundredths is at most 1e9, which fits an int.
    if (std::fabs(angle) > 1e7) return Usage("rotate", "the angle is too large");
    // The library call takes whole hundredths of a degree: 17.25 becomes 1725. Rounding rather
    // than cutting keeps a decimal fraction that is stored slightly too low from losing a step.
    const int hundredths = int(std::lround(angle * 100));
    return Process("rotate", f, "rotating", [&](BitmapDesc *image) {
        return VELK_RotateBitmapFine(image, hundredths, resize, fill);
    });
}

int RunFlip(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kFlipHelp), kOk;
    Files f;
    if (int usage = ParseFiles("flip", argc, argv, &f); usage != kOk) return usage;
    // A third plain word ends up in rest too, so extra files are refused here along with unknown
    // options.
    if (!f.rest.empty()) return Usage("flip", "unknown option '" + f.rest[0] + "'");
    // The library function takes the descriptor alone and can serve as the change itself, without
    // a lambda.
    return Process("flip", f, "flipping", VELK_FlipBitmap);
}

int RunReverse(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kReverseHelp), kOk;
    Files f;
    if (int usage = ParseFiles("reverse", argc, argv, &f); usage != kOk) return usage;
    if (!f.rest.empty()) return Usage("reverse", "unknown option '" + f.rest[0] + "'");
    return Process("reverse", f, "mirroring", VELK_ReverseBitmap);
}

// Pulls KIND and SIZE out of the arguments, lets ParseFiles handle what remains, then checks SIZE
// against the row of the chosen filter. All of this happens before the image is read.
int RunFilter(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kFilterHelp), kOk;
    Files f;
    // KIND and SIZE are the third and fourth plain words; SIZE may be
    // negative (a blurring sharpen).
    std::vector<char *> args;
    std::string kind, size_text;
    int plain = 0;
    // Starts at 0 so the command name is copied to args as well; ParseFiles skips its first entry.
    for (int i = 0; i < argc; ++i) {
        // Looking at the word before keeps an option's value, such as red after --channel, from
        // being counted as KIND or SIZE. The value is still copied to args behind its option.
        const bool value_of_option = i > 0 && (!std::strcmp(argv[i - 1], "--format") ||
                                               !std::strcmp(argv[i - 1], "--direction") ||
                                               !std::strcmp(argv[i - 1], "--channel"));
        double number;
        const bool word = i > 0 && !value_of_option && (argv[i][0] != '-' || ParseNumber(argv[i], &number));
        // The count goes up in this test, and the next branch relies on that. For "in.png out.png
        // sharpen -300" the third word gives the kind and the fourth the size. The first two go on
        // to args, as does a fifth, which is later refused from rest.
        if (word && ++plain == 3) kind = argv[i];
        else if (word && plain == 4) size_text = argv[i];
        else args.push_back(argv[i]);
    }
    if (int usage = ParseFiles("filter", int(args.size()), args.data(), &f); usage != kOk) return usage;
    // The fallback applies when no SIZE is given; low and high are both allowed values. A new
    // filter needs a row here and a branch in the lambda below.
    struct Kind {
        const char *name;
        int fallback, low, high;
    } kinds[] = {{"median", 3, 1, 999}, {"average", 3, 1, 999}, {"sharpen", 500, -1000, 1000},
                 {"emboss", 500, 0, 1000}, {"noise", 100, 0, 1000}, {"mosaic", 8, 1, 1 << 30}};
    const Kind *k = nullptr;
    for (const Kind &candidate : kinds)
        if (kind == candidate.name) k = &candidate;
    if (!k) return Usage("filter", kind.empty() ? "name a filter" : "unknown filter '" + kind + "'");
    int size = k->fallback, direction = 0;
    uint32_t channel = CHAN_MASTER;
    // Without a SIZE the fallback stays in place. "median 999" passes and "median 1000" is
    // refused.
    if (!size_text.empty() && (!ParseInt(size_text, &size) || size < k->low || size > k->high))
        return Usage("filter", "SIZE of " + kind + " lies in " + std::to_string(k->low) + ".." + std::to_string(k->high));
    // Direction and channel are accepted with any filter, but just emboss reads the direction and
    // noise the channel.
    for (size_t i = 0; i < f.rest.size(); ++i) {
        const std::string &arg = f.rest[i];
        if (arg == "--direction" && i + 1 < f.rest.size()) {
            if (!ParseInt(f.rest[++i], &direction) || direction < 0 || direction > 7)
                return Usage("filter", "--direction takes 0..7");
        } else if (arg == "--channel" && i + 1 < f.rest.size()) {
            if (int usage = ParseChannel("filter", f.rest[++i], &channel); usage != kOk) return usage;
        } else {
            return Usage("filter", "unknown or incomplete option '" + arg + "'");
        }
    }
    return Process("filter", f, "filtering", [&](BitmapDesc *image) -> StatusCode {
        if (kind == "median") return VELK_MedianFilterBitmap(image, size);
        if (kind == "average") return VELK_AverageFilterBitmap(image, size);
        if (kind == "sharpen") return VELK_SharpenBitmap(image, size);
        if (kind == "emboss") return VELK_EmbossBitmap(image, direction, size);
        if (kind == "noise") return VELK_AddBitmapNoise(image, size, channel);
        // Mosaic is what remains after the five names above, since an unknown kind was refused
        // earlier. A table row without its own branch would end up here.
        return VELK_MosaicBitmap(image, size);
    });
}

// Collects the adjustments as a list of steps in the order typed, checks them all, then applies
// them one after another to the same image. An option given twice is applied twice.
int RunAdjust(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kAdjustHelp), kOk;
    Files f;
    // Option values may be negative numbers: take them out before the files.
    std::vector<char *> args;
    struct Step {
        std::string option;
        double value;
    };
    std::vector<Step> steps;
    const char *valued[] = {"--gamma", "--contrast", "--intensity", "--hue", "--saturation", "--posterize"};
    for (int i = 0; i < argc; ++i) {
        bool takes_value = false;
        for (const char *name : valued) takes_value = takes_value || !std::strcmp(argv[i], name);
        if (takes_value) {
            double value;
            // The next word is taken as the value even with a leading dash, so "--contrast -200"
            // works and ParseFiles does not see the -200.
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], &value))
                return Usage("adjust", std::string(argv[i]) + " takes a number");
            steps.push_back({argv[i], value});
            ++i;
        } else if (!std::strcmp(argv[i], "--invert") || !std::strcmp(argv[i], "--equalize") ||
                   !std::strcmp(argv[i], "--stretch")) {
            // These options have no value; the 0 just fills the field and is not used when the
            // step runs.
            steps.push_back({argv[i], 0});
        } else {
            args.push_back(argv[i]);
        }
    }
    if (int usage = ParseFiles("adjust", int(args.size()), args.data(), &f); usage != kOk) return usage;
    if (!f.rest.empty()) return Usage("adjust", "unknown option '" + f.rest[0] + "'");
    if (steps.empty()) return Usage("adjust", "name at least one adjustment");
    // Checking the whole list before loading means that a bad last option is reported before the
    // earlier ones have done any work.
    for (const Step &s : steps) {
        const bool ranged = s.option == "--contrast" || s.option == "--intensity" || s.option == "--saturation";
        if (ranged && std::fabs(s.value) > 1000) return Usage("adjust", s.option + " lies in -1000..1000");
        // The upper limit keeps the gamma times 100 below 1e9, within the range of the conversion
        // below.
        if (s.option == "--gamma" && !(s.value > 0 && s.value < 1e7)) return Usage("adjust", "--gamma must be above 0");
        if (s.option == "--posterize" && !(s.value >= 2 && s.value <= 256)) return Usage("adjust", "--posterize takes 2..256");
        if (s.option == "--hue" && std::fabs(s.value) > 1e7) return Usage("adjust", "--hue is too large");
    }
    return Process("adjust", f, "adjusting", [&](BitmapDesc *image) -> StatusCode {
        for (const Step &s : steps) {
            // Halves round away from zero, so 12.5 becomes 13. Gamma does not use this value: it
            // is scaled by 100 first, and 2.2 is passed as 220.
            const int v = int(std::lround(s.value));
            StatusCode status;
            if (s.option == "--gamma") status = VELK_GammaCorrectBitmap(image, uint32_t(std::lround(s.value * 100)));
            else if (s.option == "--contrast") status = VELK_ChangeBitmapContrast(image, v);
            else if (s.option == "--intensity") status = VELK_ChangeBitmapIntensity(image, v);
            else if (s.option == "--hue") status = VELK_ChangeBitmapHue(image, v);
            else if (s.option == "--saturation") status = VELK_ChangeBitmapSaturation(image, v);
            else if (s.option == "--posterize") status = VELK_PosterizeBitmap(image, v);
            else if (s.option == "--invert") status = VELK_InvertBitmap(image);
            else if (s.option == "--equalize") status = VELK_HistoEqualizeBitmap(image);
            else status = VELK_StretchBitmapIntensity(image);
            // Later steps are dropped after a failure, and Process then frees the image without
            // saving it.
            if (status != STATUS_OK) return status;
        }
        return STATUS_OK;
    });
}

// Reads one file and writes none, so it parses its own arguments instead of using ParseFiles and
// Process.
int RunHistogram(int argc, char **argv) {
    if (WantsHelp(argc, argv)) return std::printf("%s", kHistogramHelp), kOk;
    const char *file = nullptr;
    bool raw = false;
    uint32_t channel = CHAN_MASTER;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--raw") {
            raw = true;
        } else if (arg == "--channel" && i + 1 < argc) {
            if (int usage = ParseChannel("histogram", argv[++i], &channel); usage != kOk) return usage;
        } else if (arg[0] == '-' || file) {
            return Usage("histogram", "unknown option or extra file '" + arg + "'");
        } else {
            file = argv[i];
        }
    }
    if (!file) return Usage("histogram", "name an image file");
    BitmapDesc image{};
    Progress progress;
    progress.Begin("reading");
    StatusCode status = VELK_LoadFile(file, &image, 0, -1, LOAD_ALLOCATE | LOAD_STORE, Progress::Rows, &progress);
    progress.End();
    uint32_t counts[256] = {};
    // Counting is skipped when the load failed, and both failures then share the single exit
    // below, after the image has been freed.
    if (status == STATUS_OK) {
        progress.Begin("counting");
        status = VELK_GetBitmapHistogram(&image, counts, channel);
        progress.End();
    }
    // Copied out because the heading is printed after the bitmap is released.
    const int width = image.Width, height = image.Height, depth = image.BitsPerPixel;
    VELK_FreeBitmap(&image);
    if (status != STATUS_OK) return Fail("histogram", file, status);
    if (raw) {
        for (int level = 0; level < 256; ++level) std::printf("%d %u\n", level, counts[level]);
        return kOk;
    }
    const char *names[] = {"intensity", "red", "green", "blue"};
    std::printf("%s: %dx%d, %d-bit, %s\n", file, width, height, depth, names[channel]);
    // Starting the tallest at 1 avoids a division by zero when the counts are all zero. The bars
    // are 64 bits wide because eight 32-bit counts added together can overflow 32 bits.
    uint64_t bars[32] = {}, tallest = 1;
    // Eight neighbouring levels share a bar: level 200 goes to bar 25, labelled 200-207.
    for (int level = 0; level < 256; ++level) bars[level / 8] += counts[level];
    for (uint64_t bar : bars) tallest = bar > tallest ? bar : tallest;
    constexpr int kLength = 50;
    for (int b = 0; b < 32; ++b) {
        // Rounds up so that a bar holding even one pixel shows a mark: with a tallest bar of 1000,
        // a count of 1 gives (50 + 999) / 1000 = 1. An empty bar gives 0 and the tallest exactly
        // 50.
        const int length = int((bars[b] * kLength + tallest - 1) / tallest);
        // The precision cuts the row of marks to the bar's length and the padded field fills up
        // the rest, so the counts line up. Raising kLength means lengthening the literal as well.
        std::printf("%3d-%3d |%.*s%*s %llu\n", b * 8, b * 8 + 7, length,
                    "##################################################", kLength - length, "",
                    static_cast<unsigned long long>(bars[b]));
    }
    return kOk;
}

}  // namespace cli
