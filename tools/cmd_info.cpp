// velk info: the file information of each file as a table.
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

// Prints a table with one row for each page of each file named. RunInfo first collects the names,
// so a bad option stops it before any output, then probes each file page by page through the
// library's TIFF page setting. The rows of a file are held back until its last page is known,
// because each one shows the total. A file that yields no page is reported and the loop moves on
// to the next.
constexpr char kHelp[] =
    "usage: velk info [--] FILE...\n"
    "\n"
    "Identifies each file by its contents and prints one line per file: format,\n"
    "size, bits per pixel, compression, color order (of deep pixels), the row\n"
    "stored first, the file's length, and the page with the number of pages;\n"
    "files of several pages (TIFF, DCX, fax) get one line per page. Exits with 1\n"
    "when a file cannot be described (the reason goes to stderr), 2 for an\n"
    "unknown option, else 0.\n"
    "Names after -- are taken as they are, also when they start with '-'.\n";

// Pixels of 8 bits or less are palette indexes, which have no color order to show.
const char *OrderLabel(const ImageFileInfo &info) {
    if (info.BitsPerPixel <= 8) return "-";
    return info.Order == ORDER_RGB ? "RGB" : info.Order == ORDER_BGR ? "BGR" : "?";
}

}  // namespace

int RunInfo(int argc, char **argv) {
    std::vector<const char *> files;
    Arguments args(argc, argv);
    while (const char *arg = args.Next()) {
        if (!args.IsOption()) {
            files.push_back(arg);
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(kHelp, stdout);
            return kOk;
        } else {
            return Usage("info", std::string("unknown option '") + arg + "'");
        }
    }
    if (files.empty()) return Usage("info", "name at least one file");
    std::printf("%-28s %-10s %7s %7s %5s %-12s %-5s %-6s %10s %s\n", "FILE", "FORMAT", "WIDTH",
                "HEIGHT", "BITS", "COMPRESSION", "ORDER", "FIRST", "BYTES", "PAGE");
    int result = kOk;
    // Pages are found by asking for each in turn until the probe answers
    // an earlier one (the last there is); the option is put back after.
    TiffOptions options = {150, 150, 2, 0, 0, {}};
    // Copied before the loop changes PageNumber, so that it still holds page 0 for the reset at
    // the end.
    const TiffOptions saved = options;
    // Bounds the search for a file whose probe keeps answering the page asked for.
    constexpr int kMostPages = 100000;
    for (const char *file : files) {
        std::vector<ImageFileInfo> pages;
        StatusCode status = STATUS_OK;
        for (int page = 1; page <= kMostPages; ++page) {
            options.PageNumber = page;
            VELK_SetTIFFOption(&options);
            ImageFileInfo info;
            status = VELK_FileInfo(file, &info);
            // A header that names no picture (cut before its size) is no image.
            if (status == STATUS_OK && (info.Width <= 0 || info.Height <= 0))
                status = STATUS_READ_FAILED;
            // With 3 pages, asking for page 4 answers page 3, and 3 < 4 ends the search with three
            // entries.
            if (status != STATUS_OK || info.Page < page) break;
            pages.push_back(info);
        }
        // A probe that fails on a later page only ends the search; the pages found before it are
        // still printed.
        if (pages.empty()) {
            result = Fail("info", file, status);
            continue;
        }
        for (const ImageFileInfo &info : pages)
            std::printf("%-28s %-10s %7d %7d %5d %-12s %-5s %-6s %10d %d/%zu\n", file,
                        FormatLabel(info.Format), info.Width, info.Height, info.BitsPerPixel,
                        info.Compression, OrderLabel(info),
                        info.ViewPerspective == TOP_LEFT ? "top" : "bottom", info.SizeDisk,
                        info.Page, pages.size());
    }
    VELK_SetTIFFOption(&saved);
    return result;
}

}  // namespace cli
