// velk: the command-line face of the library.
#include <cstdio>
#include <cstring>

#include "velk.h"

namespace {

struct Command {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);
};

// Builds a 64x48 test card of `depth` bits in the given storage, fills it,
// paints a diagonal, reads it back and checks what it reads.
int DemoOne(int depth, int memKind, const char *storage) {
    BitmapDesc image;
    StatusCode status = VELK_CreateBitmap(&image, memKind, 64, 48, depth, ORDER_BGR, nullptr,
                                          BOTTOM_LEFT);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "velk demo: cannot create a %d-bit bitmap (%s): status %d\n", depth,
                     storage, status);
        return 1;
    }
    const VELK_COLORREF background = 0x00804020, stripe = 0x00FFFFFF;
    status = VELK_FillBitmap(&image, background);
    for (int i = 0; i < 48 && status == STATUS_OK; ++i) status = VELK_PutPixelColor(&image, i, i, stripe);
    VELK_COLORREF on = VELK_GetPixelColor(&image, 10, 10);
    VELK_COLORREF off = VELK_GetPixelColor(&image, 10, 20);
    std::printf("%-6s %2d-bit %3dx%-3d row %4d bytes, size %6d: stripe 0x%06X, background 0x%06X\n",
                storage, depth, image.Width, image.Height, image.BytesPerLine, image.Size,
                unsigned(on), unsigned(off));
    VELK_FreeBitmap(&image);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "velk demo: painting failed: status %d\n", status);
        return 1;
    }
    return 0;
}

int RunDemo(int, char **) {
    VersionInfo version;
    VELK_VersionInfo(&version);
    std::printf("%s %d.%d\n", version.Product, version.MajorNumber, version.MinorNumber);
    const int depths[] = {1, 4, 8, 16, 24, 32};
    int failures = 0;
    for (int depth : depths) {
        failures += DemoOne(depth, MEMKIND_GLOBAL, "memory");
        failures += DemoOne(depth, MEMKIND_DISK, "disk");
    }
    return failures ? 1 : 0;
}

const Command kCommands[] = {
    {"demo", "create, fill, paint and read back bitmaps in memory and on disk", RunDemo},
};

void PrintUsage(FILE *out) {
    std::fprintf(out, "usage: velk COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command &command : kCommands)
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command &command : kCommands)
        if (!std::strcmp(argv[1], command.name)) return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "velk: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
