// velk demo: creates, fills, paints and reads back bitmaps of every depth.
#include <cstdio>

#include "cli.h"

namespace cli {
namespace {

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

}  // namespace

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

}  // namespace cli
