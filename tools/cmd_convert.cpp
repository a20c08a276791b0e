// velk convert: load any image, optionally resize and reduce it, save it.
#include <cstring>
#include <string>

#include "cli.h"

namespace cli {
namespace {

// Takes one image through a fixed chain: load, put upright, resize, reduce colors, save. Parse
// settles the options and the output format before any file is opened, and RunConvert then carries
// out the steps on a single BitmapDesc that each one changes in place. Every failure from the load
// on frees that image before reporting. The TIFF page number is a setting of the library rather
// than an argument of the load, so it is set before reading and cleared before writing. Each step
// runs between Begin and End of the same Progress.
constexpr char kHelp[] =
    "usage: velk convert [options] [--] IN OUT\n"
    "\n"
    "Reads IN (any format velk reads) and writes OUT in the format its extension\n"
    "names, or --format.\n"
    "\n"
    "  --format NAME     output format: %s\n"
    "  --depth N         bits per pixel of OUT: 1, 4, 8, 16, 24 or 32 (default: IN's,\n"
    "                    or the nearest OUT's format holds)\n"
    "  --dither METHOD   how colors are reduced: none, floyd, stucki, burkes, sierra,\n"
    "                    stevenson, jarvis, ordered (default: floyd)\n"
    "  --palette KIND    fixed, optimized or best palette for depths of 8 or less;\n"
    "                    best refines the optimized colors, at some cost in time\n"
    "                    (default: optimized; black and white for 1 bit)\n"
    "  --resize WxH      resample to W x H pixels (smooth; a JPEG file read at half,\n"
    "                    a quarter or an eighth of its size or less is decoded\n"
    "                    that small first)\n"
    "  --nearest         with --resize, pick nearest pixels instead of smoothing\n"
    "  --auto-orient     turn and mirror a JPEG photograph upright as its camera\n"
    "                    recorded (the Exif orientation); --resize names the\n"
    "                    upright size\n"
    "  --page N          the page of a multi-page IN to read (from 1; default: 1)\n"
    "  --quality Q       quantization of the JPEG-style formats, 2..255 (1..255 and\n"
    "                    -9..-1 for cmp); larger is coarser (default: 25); for png\n"
    "                    the compression level 1..9 (default: 6)\n"
    "  --compression C   TIFF output: none, lzw, packbits, mh, g3, g3-2d or g4 (the\n"
    "                    fax codings make 1-bit pages; default depth then 1)\n"
    "  --append          add OUT's image as a new page to an existing TIFF\n"
    "\n"
    "Options may come before or after the file names; names after -- are taken\n"
    "as they are. OUT is replaced only when it has been written whole.\n"
    "OUT named .dcx (or --format dcx) gets the image as its last page; the file\n"
    "is made when it does not exist.\n"
    "\n"
    "Exit status: 0 written, 1 a step failed (the reason goes to stderr), 2 bad usage.\n";

// A name's position is the method number given to COLORRES_METHOD, so the order matters, and the
// search in Parse counts on there being 8.
constexpr const char *kDitherNames[] = {"none",   "floyd",     "stucki", "burkes",
                                        "sierra", "stevenson", "jarvis", "ordered"};

// The strings point into argv or at literals, so nothing here is owned or freed. A depth of 0
// means choose one from the image and the format, a width of 0 means no resize, and dither is an
// index into kDitherNames, where 1 is floyd.
struct Options {
    const char *in = nullptr, *out = nullptr;
    const FormatName *format = nullptr;
    int depth = 0;
    int dither = 1;
    const char *palette = nullptr;  // "fixed", "optimized", "best" or unset
    int width = 0, height = 0;
    bool nearest = false;
    bool auto_orient = false;
    int quality = 0;
    bool quality_given = false;
    int page = 0;  // 0: the first
    const char *compression = nullptr;
    bool append = false;
};

// TIFF compressions by name and the format code that writes each.
struct Compression {
    const char *name;
    int format;
    // Makes 1 the default depth; an explicit --depth still wins.
    bool bilevel;
};
constexpr Compression kCompressions[] = {
    {"none", FMT_TIF, false},
    {"lzw", FMT_TIF_LZW, false},
    {"packbits", FMT_TIF_PACKBITS, false},
    {"mh", FMT_TIF_CCITT, true},
    {"g3", FMT_TIF_CCITT_G3_1D, true},
    {"g3-2d", FMT_TIF_CCITT_G3_2D, true},
    {"g4", FMT_TIF_CCITT_G4, true},
};

// Matches the whole name, case included, and answers a pointer into the constant table, or null
// for an unknown name.
const Compression *CompressionByName(const std::string &name) {
    for (const Compression &c : kCompressions)
        if (name == c.name) return &c;
    return nullptr;
}

// The compression table doubles as the list of TIFF format codes, so a code missing from it is
// refused with --compression and --append.
bool IsTiffFormat(int code) {
    for (const Compression &c : kCompressions)
        if (c.format == code) return true;
    return false;
}

// Answers kOk, or the exit code of a usage error.
int Parse(int argc, char **argv, Options *o) {
    Arguments args(argc, argv);
    while (const char *next = args.Next()) {
        const std::string arg = next;
        if (!args.IsOption()) {
            if (!o->in) {
                o->in = next;
            } else if (!o->out) {
                o->out = next;
            } else {
                return Usage("convert", "too many file names");
            }
            continue;
        }
        if (arg == "--nearest") {
            o->nearest = true;
            continue;
        }
        if (arg == "--auto-orient") {
            o->auto_orient = true;
            continue;
        }
        if (arg == "--append") {
            o->append = true;
            continue;
        }
        // An option with a value has to be listed here as well as handled below, or it is refused
        // as unknown. The test comes before Value() so that an unknown option is named in the
        // message instead of a missing value.
        const bool takes_value = arg == "--format" || arg == "--depth" || arg == "--dither" ||
                                 arg == "--palette" || arg == "--resize" || arg == "--quality" ||
                                 arg == "--page" || arg == "--compression";
        if (!takes_value) return Usage("convert", "unknown option '" + arg + "'");
        const char *given = args.Value();
        if (!given) return Usage("convert", arg + " needs a value");
        const std::string value = given;
        if (arg == "--format") {
            if (!(o->format = FormatByName(value)))
                return Usage("convert", "unknown format '" + value + "'");
        } else if (arg == "--depth") {
            if (!ParseDepth(value, &o->depth))
                return Usage("convert", "--depth takes 1, 4, 8, 16, 24 or 32");
        } else if (arg == "--dither") {
            // The -1 stays only when no name matches, which tells an unknown method from "none",
            // whose index is 0.
            o->dither = -1;
            for (int m = 0; m < 8; ++m)
                if (value == kDitherNames[m]) o->dither = m;
            if (o->dither < 0) return Usage("convert", "unknown dithering method '" + value + "'");
        } else if (arg == "--palette") {
            if (value != "fixed" && value != "optimized" && value != "best")
                return Usage("convert", "--palette takes fixed, optimized or best");
            // Literals are stored because value is a local string that is gone after this round of
            // the loop.
            o->palette = value == "fixed" ? "fixed" : value == "best" ? "best" : "optimized";
        } else if (arg == "--resize") {
            if (!ParseSize(value, &o->width, &o->height))
                return Usage("convert", "--resize takes WIDTHxHEIGHT, e.g. 640x480");
        } else if (arg == "--page") {
            // Page 0 is refused because 0 is how Options says that no page was asked for.
            if (!ParseInt(value, &o->page) || o->page < 1)
                return Usage("convert", "--page takes a number from 1");
        } else if (arg == "--quality") {
            if (!ParseInt(value, &o->quality)) return Usage("convert", "--quality takes a number");
            o->quality_given = true;
        } else if (arg == "--compression") {
            if (!CompressionByName(value)) return Usage("convert", "unknown compression '" + value + "'");
            // Keeps the pointer into argv, which outlives the local copy the name was checked
            // with.
            o->compression = given;
        }
    }
    if (!o->in || !o->out) return Usage("convert", "name an input and an output file");
    // Looked up after the loop, so --format wins over the extension wherever it stands among the
    // arguments. The TIFF check below needs the format settled for the same reason.
    if (!o->format && !(o->format = FormatByExtension(o->out)))
        return Usage("convert", std::string("cannot tell the format from '") + o->out +
                                    "'; use --format");
    if ((o->compression || o->append) && !IsTiffFormat(o->format->code))
        return Usage("convert", "--compression and --append are for TIFF output");
    return kOk;
}

}  // namespace

int RunConvert(int argc, char **argv) {
    // Help is looked for ahead of Parse, so it is printed even when the file names are missing.
    // The scan stops at "--", after which "-h" is a file name.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--"); ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf(kHelp, FormatNames().c_str());
            return kOk;
        }
    Options o;
    if (int usage = Parse(argc, argv, &o); usage != kOk) return usage;

    // Zeroed because the failure path below frees the image even when the load has filled in
    // nothing.
    BitmapDesc image{};
    Progress progress;
    progress.Begin("reading");
    // The page option also tells writers to append: it is set for the read only.
    TiffOptions page = {150, 150, 2, 0, o.page, {}};
    // Set ahead of both the probe and the load, so that the size and orientation come from the
    // same page as the pixels.
    VELK_SetTIFFOption(&page);
    ImageFileInfo in_info{};
    VELK_FileInfo(o.in, &in_info);
    // The camera's orientation, when the picture is to be put upright; a
    // quarter turn swaps the stored size and the upright one.
    const int orientation = o.auto_orient && in_info.Format == FMT_JFIF ? in_info.Extra[0] : 0;
    // Exif orientations 5 to 8 include a quarter turn, 1 to 4 do not. With --resize 600x800 and
    // orientation 6 the file is loaded at 800x600, and orienting it then gives the 600x800 asked
    // for.
    const bool turned = orientation >= 5;
    // A smooth resize reads the image at the size asked, which JPEG files
    // decode at a reduced scale when that is small enough.
    const bool resizeOnLoad = o.width > 0 && !o.nearest;
    const int load_width = turned ? o.height : o.width, load_height = turned ? o.width : o.height;
    StatusCode status = resizeOnLoad ? velk_load_resized(o.in, &image, 0, -1, load_width, load_height,
                                                         Progress::Rows, &progress)
                                     : VELK_LoadFile(o.in, &image, 0, -1, LOAD_ALLOCATE | LOAD_STORE,
                                                     Progress::Rows, &progress);
    page.PageNumber = 0;
    VELK_SetTIFFOption(&page);
    // Ended before the status is looked at, so the bar is off the line when Fail prints its
    // message.
    progress.End();
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&image);
        return Fail("convert", o.in, status);
    }
    // Kept for the closing message, before later steps change the image. After a resizing load the
    // image already has the new size, so the original one comes from the probe.
    const int in_width = resizeOnLoad ? in_info.Width : image.Width;
    const int in_height = resizeOnLoad ? in_info.Height : image.Height;
    const int in_depth = image.BitsPerPixel;
    const Compression *compression = o.compression ? CompressionByName(o.compression) : nullptr;
    // A named compression replaces the format code: g4 with an OUT ending in a TIFF extension
    // saves as FMT_TIF_CCITT_G4.
    const int format = compression ? compression->format : o.format->code;
    // An explicit depth comes first, then 1 bit for the fax codings, then what suits the format. A
    // 24-bit image saved with g4 and no --depth therefore becomes 1-bit.
    const int depth = o.depth                              ? o.depth
                      : compression && compression->bilevel ? 1
                                                            : DefaultDepth(*o.format, in_depth);
    // Two optimized colors are rarely what anyone wants of a 1-bit image.
    const bool fixed_palette =
        o.palette ? !std::strcmp(o.palette, "fixed") : depth == 1;

    // Orientation 1 is already upright and 0 means that there is nothing to apply, so both skip
    // the step.
    if (status == STATUS_OK && orientation > 1) {
        progress.Begin("orienting");
        status = velk_orient_bitmap(&image, orientation);
        progress.End();
        if (status != STATUS_OK) {
            VELK_FreeBitmap(&image);
            return Fail("convert", "orienting", status);
        }
    }
    // Compared after orienting, since --resize names the upright size. A smooth resize was done by
    // the load, and an image already at the size asked is left as it is.
    if (o.width > 0 && !resizeOnLoad && (o.width != image.Width || o.height != image.Height)) {
        progress.Begin("resizing");
        status = o.nearest ? VELK_SizeBitmap(&image, o.width, o.height)
                           : VELK_ResampleBitmap(&image, o.width, o.height);
        progress.End();
        if (status != STATUS_OK) {
            VELK_FreeBitmap(&image);
            return Fail("convert", "resizing", status);
        }
    }
    // Palette depths are reduced here, so that the method and palette asked
    // for apply; deeper targets are converted by the save itself.
    if (depth <= 8 && (depth != image.BitsPerPixel || fixed_palette)) {
        // An image already at the target depth gets here only for a fixed palette; otherwise this
        // step leaves its colors alone.
        const bool best_palette = o.palette && !std::strcmp(o.palette, "best");
        const uint32_t option = COLORRES_METHOD(o.dither) |
                                (fixed_palette ? uint32_t(COLORRES_FIXED) : 0u) |
                                (best_palette ? uint32_t(COLORRES_BEST_PALETTE) : 0u);
        progress.Begin("reducing");
        // The image is both source and destination, so the reduced picture replaces the loaded one
        // and the save finds it at the target depth.
        status = VELK_ColorResBitmap(&image, &image, depth, option, nullptr, 0, nullptr, nullptr);
        progress.End();
        if (status != STATUS_OK) {
            VELK_FreeBitmap(&image);
            return Fail("convert", "reducing colors", status);
        }
    }
    progress.Begin("writing");
    const int quality = o.quality_given ? o.quality : DefaultQuality(o.format->code);
    // A format whose save_flags already hold SAVE_NEW_PAGE adds a page without --append; the flags
    // are joined with |, so asking twice changes nothing.
    status = VELK_SaveFile(o.out, &image, format, depth, quality,
                           SAVE_OPTIMIZED_PALETTE | o.format->save_flags | (o.append ? SAVE_NEW_PAGE : 0),
                           nullptr, nullptr);
    progress.End();
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&image);
        return Fail("convert", o.out, status);
    }
    // Printed before the image is freed, because the output size is read from it.
    std::printf("%s (%dx%d, %d-bit) -> %s (%dx%d, %d-bit %s%s%s)\n", o.in, in_width, in_height,
                in_depth, o.out, image.Width, image.Height, depth, o.format->name,
                compression ? " " : "", compression ? compression->name : "");
    VELK_FreeBitmap(&image);
    return kOk;
}

}  // namespace cli
