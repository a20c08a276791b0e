// velk info: the file information of each file as a table.
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "usage: velk info [--] FILE...\n"
    "\n"
    "Identifies each file by its contents and prints one line per file: format,\n"
    "size, bits per pixel, compression, color order (of deep pixels), the row\n"
    "stored first, and the file's length. Exits with 1 when a file cannot be\n"
    "described (the reason goes to stderr), 2 for an unknown option, else 0.\n"
    "Names after -- are taken as they are, also when they start with '-'.\n";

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
    std::printf("%-28s %-10s %7s %7s %5s %-12s %-5s %-6s %10s\n", "FILE", "FORMAT", "WIDTH",
                "HEIGHT", "BITS", "COMPRESSION", "ORDER", "FIRST", "BYTES");
    int result = kOk;
    for (const char *file : files) {
        ImageFileInfo info;
        StatusCode status = VELK_FileInfo(file, &info);
        // A header that names no picture (cut before its size) is no image.
        if (status == STATUS_OK && (info.Width <= 0 || info.Height <= 0))
            status = STATUS_READ_FAILED;
        if (status != STATUS_OK) {
            result = Fail("info", file, status);
            continue;
        }
        std::printf("%-28s %-10s %7d %7d %5d %-12s %-5s %-6s %10d\n", file,
                    FormatLabel(info.Format), info.Width, info.Height, info.BitsPerPixel,
                    info.Compression, OrderLabel(info),
                    info.ViewPerspective == TOP_LEFT ? "top" : "bottom", info.SizeDisk);
    }
    return result;
}

}  // namespace cli
