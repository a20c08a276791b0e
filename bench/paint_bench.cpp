// Painting speed: the 16-megapixel photograph painted scaled onto a
// 1920 x 1080 24-bit surface, against Pillow's resize(NEAREST) of the same
// picture to the same size, both on one core.
#include <sched.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "velk_platform.h"

int main() {
    const std::string photo = std::string(VELK_SHARED_DIR) + "/photos/slrindoor.jpg";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);  // Pillow's process inherits it

    BitmapDesc picture;
    if (VELK_LoadBitmap(photo.c_str(), &picture, 24, ORDER_BGR) != STATUS_OK) {
        std::printf("paint_bench: %s cannot be loaded; skipped\n", photo.c_str());
        return 0;
    }
    const int runs = 7;
    VELK_HDC dc = velk_dc_create(1920, 1080, 24);
    if (!dc) return 1;
    const VELK_RECT dst = {0, 0, 1920, 1080};
    StatusCode status = STATUS_OK;
    const double ours = bench::BestSeconds(runs, [&] {
        status = VELK_PaintDC(dc, &picture, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY);
    });
    if (status != STATUS_OK) {
        std::printf("paint failed: %d\n", status);
        return 1;
    }
    std::printf("%dx%d 24-bit onto 1920x1080 24-bit, best of %d, one core\n", picture.Width,
                picture.Height, runs);
    const double peer = bench::PillowSeconds(
        "im = Image.open('" + photo + "').convert('RGB'); im.load()",
        "im.resize((1920, 1080), Image.NEAREST)", runs);
    bench::Report("PaintDC scaled to 1920x1080", ours, peer, "Pillow NEAREST");
    velk_dc_delete(dc);
    VELK_FreeBitmap(&picture);
    return 0;
}
