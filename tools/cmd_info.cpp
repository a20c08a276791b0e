// velk info: the file information of each file as a table.
#include <cstring>
#include <string>

#include "cli.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "usage: velk info FILE...\n"
    "\n"
    "Identifies each file by its contents and prints one line per file: format,\n"
    "size, bits per pixel, compression, color order (of deep pixels), the row\n"
    "stored first, and the file's length. Exits with 1 when a file cannot be\n"
    "described (the reason goes to stderr), else 0.\n";

const char *OrderLabel(const ImageFileInfo &info) {
    if (info.BitsPerPixel <= 8) return "-";
    return info.Order == ORDER_RGB ? "RGB" : info.Order == ORDER_BGR ? "BGR" : "?";
}

}  // namespace

int RunInfo(int argc, char **argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (argc < 2) return Usage("info", "name at least one file");
    std::printf("%-28s %-10s %7s %7s %5s %-12s %-5s %-6s %10s\n", "FILE", "FORMAT", "WIDTH",
                "HEIGHT", "BITS", "COMPRESSION", "ORDER", "FIRST", "BYTES");
    int result = kOk;
    for (int i = 1; i < argc; ++i) {
        ImageFileInfo info;
        const StatusCode status = VELK_FileInfo(argv[i], &info);
        if (status != STATUS_OK) {
            result = Fail("info", argv[i], status);
            continue;
        }
        std::printf("%-28s %-10s %7d %7d %5d %-12s %-5s %-6s %10d\n", argv[i],
                    FormatLabel(info.Format), info.Width, info.Height, info.BitsPerPixel,
                    info.Compression, OrderLabel(info),
                    info.ViewPerspective == TOP_LEFT ? "top" : "bottom", info.SizeDisk);
    }
    return result;
}

}  // namespace cli
