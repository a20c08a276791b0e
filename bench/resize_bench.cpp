// Resizing speed: nearest-neighbour and smoothing resize of a 12-megapixel
// 24-bit image, down and up by 2x, against Pillow's NEAREST and BILINEAR.
#include <cstdio>
#include <string>

#include "bench_util.h"

namespace {

// Times velk's two resizers against the Pillow filter paired with each, shrinking and enlarging by
// a table of cases. main builds one synthetic source, writes it as a PPM for Pillow, and gives
// each velk round a fresh copy of it. Both source and PPM have to last until the final case is
// reported.
struct Case {
    const char *name;
    StatusCode (*resize)(BitmapDesc *, int, int);
    const char *filter;
    int num, den;  // target = source * num / den
};

}  // namespace

int main() {
    const int width = 4000, height = 3000, runs = 5;
    BitmapDesc source;
    if (!bench::MakePhotoLike(&source, width, height)) return 1;
    const std::string ppm = "/tmp/velk_resize_bench.ppm";
    bench::WritePpm(&source, ppm);
    const Case cases[] = {
        {"SizeBitmap 2x down", VELK_SizeBitmap, "NEAREST", 1, 2},
        {"SizeBitmap 2x up", VELK_SizeBitmap, "NEAREST", 2, 1},
        {"ResampleBitmap 2x down", VELK_ResampleBitmap, "BILINEAR", 1, 2},
        {"ResampleBitmap 2x up", VELK_ResampleBitmap, "BILINEAR", 2, 1},
    };
    std::printf("%dx%d 24-bit, best of %d\n", width, height, runs);
    for (const Case &c : cases) {
        // Multiplying before dividing keeps the fraction: 4000 * 1 / 2 is 2000, while 1 / 2 first
        // would give 0.
        const int w = width * c.num / c.den, h = height * c.num / c.den;
        BitmapDesc work;
        double ours = 1e30;
        // Round 0 runs but is not counted, so 6 rounds give the best of 5.
        for (int i = 0; i < runs + 1; ++i) {
            // The resize changes the bitmap it is given, so each round needs its own copy, made
            // before the clock starts.
            if (VELK_CopyBitmap(&work, &source) != STATUS_OK) return 1;
            auto start = std::chrono::steady_clock::now();
            StatusCode status = c.resize(&work, w, h);
            std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
            const double took = d.count();
            VELK_FreeBitmap(&work);
            if (status != STATUS_OK) {
                std::printf("%s failed: %d\n", c.name, status);
                return 1;
            }
            if (i > 0 && took < ours) ours = took;
        }
        const double peer = bench::PillowSeconds(
            "im = Image.open('" + ppm + "'); im.load()",
            "im.resize((" + std::to_string(w) + ", " + std::to_string(h) + "), Image." + c.filter + ")",
            runs);
        bench::Report(c.name, ours, peer, (std::string("Pillow ") + c.filter).c_str());
    }
    VELK_FreeBitmap(&source);
    std::remove(ppm.c_str());
    return 0;
}
