// BMP speed: loading and saving a 12-megapixel 24-bit BMP against Pillow,
// ImageMagick and a plain memcpy of the same bytes (the physical bound).
// A save to a file includes flushing it to the disk before it replaces the
// target, which the peers do not do; a save to memory is the encoding alone.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "velk_platform.h"

namespace {

// Wall time of a shell command, best of `runs`.
double CommandSeconds(const std::string &command, int runs) {
    return bench::BestSeconds(runs, [&] {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::printf("failed: %s\n", command.c_str());
    });
}

}  // namespace

int main() {
    const int width = 4000, height = 3000, runs = 5;
    BitmapDesc source;
    if (!bench::MakePhotoLike(&source, width, height)) return 1;
    const std::string bmp = "/tmp/velk_bmp_bench.bmp", out = "/tmp/velk_bmp_bench_out.bmp";
    if (VELK_SaveBitmap(bmp.c_str(), &source, FMT_BMP, 24, 0) != STATUS_OK) return 1;
    std::printf("%dx%d 24-bit BMP (%d bytes of pixels), best of %d\n", width, height, source.Size, runs);

    std::vector<unsigned char> a(size_t(source.Size)), b(size_t(source.Size));
    std::memset(a.data(), 1, a.size());
    std::memset(b.data(), 2, b.size());
    const double copy = bench::BestSeconds(runs, [&] { std::memcpy(b.data(), a.data(), a.size()); });

    const double load = bench::BestSeconds(runs, [&] {
        BitmapDesc image;
        if (VELK_LoadBitmap(bmp.c_str(), &image, 0, -1) != STATUS_OK) std::printf("load failed\n");
        VELK_FreeBitmap(&image);
    });
    const double save = bench::BestSeconds(runs, [&] {
        if (VELK_SaveBitmap(out.c_str(), &source, FMT_BMP, 24, 0) != STATUS_OK) std::printf("save failed\n");
    });
    // Rows stored top first (as decoded JPEG files are) go out in blocks
    // of rows, each a write that the memory sink has to make room for.
    source.ViewPerspective = TOP_LEFT;
    const double save_memory = bench::BestSeconds(runs, [&] {
        VELK_HGLOBAL block = nullptr;
        int32_t size = 0;
        if (VELK_SaveBitmapMemory(&block, &source, FMT_BMP, 24, 0, &size) != STATUS_OK)
            std::printf("save to memory failed\n");
        velk_global_free(block);
    });
    source.ViewPerspective = BOTTOM_LEFT;

    const double pillow_load =
        bench::PillowSeconds("", "im = Image.open('" + bmp + "'); im.load()", runs);
    const double pillow_save = bench::PillowSeconds("im = Image.open('" + bmp + "'); im.load()",
                                                    "im.save('" + out + "')", runs);
    const double pillow_save_memory =
        bench::PillowSeconds("import io\nim = Image.open('" + bmp + "'); im.load()",
                             "im.save(io.BytesIO(), 'BMP')", runs);
    // ImageMagick runs as a program: its start-up is measured and taken off.
    const double start = CommandSeconds("/usr/bin/convert -size 1x1 xc:black null:", runs);
    const double magick_read = CommandSeconds("/usr/bin/convert " + bmp + " null:", runs);
    const double magick_copy = CommandSeconds("/usr/bin/convert " + bmp + " BMP3:" + out, runs);
    const double magick_load = magick_read - start, magick_save = magick_copy - magick_read;

    bench::Report("load 24-bit BMP", load, pillow_load, "Pillow");
    bench::Report("load 24-bit BMP", load, magick_load, "ImageMagick");
    bench::Report("save 24-bit BMP", save, pillow_save, "Pillow");
    bench::Report("save 24-bit BMP", save, magick_save, "ImageMagick");
    bench::Report("save 24-bit BMP to memory", save_memory, pillow_save_memory, "Pillow");
    std::printf("memcpy of the pixels: %.2f ms; load %.2fx and save %.2fx of it\n", copy * 1e3,
                load / copy, save / copy);
    VELK_FreeBitmap(&source);
    std::remove(bmp.c_str());
    std::remove(out.c_str());
    return 0;
}
