// Color reduction speed and quality on a photograph: Floyd-Steinberg from
// 24 to 8 bits onto the fixed palette and onto an optimized 256-color
// palette, against ImageMagick (-remap, -colors 256) and Pillow (quantize),
// with each result's PSNR against the source.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "velk.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> samples;  // top row first, red first
};

bool ReadPpm(const std::string &path, Rgb *image) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    int maxval = 0;
    bool ok = std::fscanf(in, "P6 %d %d %d", &image->width, &image->height, &maxval) == 3 &&
              maxval == 255 && std::fgetc(in) != EOF;
    if (ok) {
        image->samples.resize(size_t(image->width) * image->height * 3);
        ok = std::fread(image->samples.data(), 1, image->samples.size(), in) ==
             image->samples.size();
    }
    std::fclose(in);
    return ok;
}

bool WritePpm(const std::string &path, const Rgb &image) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", image.width, image.height);
    std::fwrite(image.samples.data(), 1, image.samples.size(), out);
    return std::fclose(out) == 0;
}

double Psnr(const Rgb &a, const Rgb &b) {
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const double d = double(a.samples[i]) - b.samples[i];
        sum += d * d;
    }
    const double mse = sum / double(a.samples.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A 24-bit red-green-blue bitmap holding the image, top row first.
bool ToBitmap(const Rgb &image, BitmapDesc *desc) {
    if (VELK_CreateBitmap(desc, MEMKIND_GLOBAL, image.width, image.height, 24, ORDER_RGB, nullptr,
                          TOP_LEFT) != STATUS_OK)
        return false;
    VELK_AccessBitmap(desc);
    const size_t row = size_t(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        VELK_PutBitmapRow(desc, &image.samples[row * y], y, int(row));
    VELK_ReleaseBitmap(desc);
    return true;
}

// The colors of an 8-bit result, for measuring it.
Rgb FromIndexed(BitmapDesc *desc) {
    Rgb image;
    image.width = desc->Width;
    image.height = desc->Height;
    image.samples.resize(size_t(desc->Width) * desc->Height * 3);
    VELK_RGBQUAD colors[256];
    VELK_GetBitmapColors(desc, 0, 256, colors);
    std::vector<unsigned char> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < desc->Height; ++y) {
        VELK_GetBitmapRow(desc, row.data(), y, desc->BytesPerLine);
        unsigned char *out = &image.samples[size_t(y) * desc->Width * 3];
        for (int x = 0; x < desc->Width; ++x, out += 3) {
            const VELK_RGBQUAD &c = colors[row[x]];
            out[0] = c.rgbRed;
            out[1] = c.rgbGreen;
            out[2] = c.rgbBlue;
        }
    }
    VELK_ReleaseBitmap(desc);
    return image;
}

// Wall time of a shell command; -1 when it fails.
double TimeCommand(const std::string &command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Since(start);
}

struct Result {
    const char *name;
    double seconds;  // processing only
    double psnr;
};

void Print(const Result &r, double megapixels, double reference) {
    if (r.seconds <= 0) {
        std::printf("  %-44s unavailable\n", r.name);
        return;
    }
    std::printf("  %-44s %8.1f ms %7.1f MP/s  PSNR %6.2f dB", r.name, r.seconds * 1e3,
                megapixels / r.seconds, r.psnr);
    if (reference > 0) std::printf("   velk is %.1fx faster", r.seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    char dir_template[] = "/tmp/velk_color_bench_XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string ppm = dir + "/photo.ppm";
    if (std::system(("djpeg -ppm '" + photo + "' > " + ppm).c_str()) != 0) {
        std::printf("cannot decode %s with djpeg\n", photo.c_str());
        return 1;
    }
    Rgb source;
    BitmapDesc bitmap;
    if (!ReadPpm(ppm, &source) || !ToBitmap(source, &bitmap)) return 1;
    const double mp = source.width * double(source.height) / 1e6;
    std::printf("%s: %dx%d, %.1f megapixels, Floyd-Steinberg 24 -> 8 bits, best of 3 for velk\n",
                photo.c_str(), source.width, source.height, mp);

    // velk: fixed palette.
    double fixed_time = 1e30, fixed_psnr = 0;
    for (int run = 0; run < 3; ++run) {
        BitmapDesc work;
        VELK_CopyBitmap(&work, &bitmap);
        auto start = Clock::now();
        if (VELK_DitherBitmap(&work, DITHER_FLOYD_STEINBERG, 8) != STATUS_OK) return 1;
        fixed_time = std::min(fixed_time, Since(start));
        if (run == 0) fixed_psnr = Psnr(source, FromIndexed(&work));
        VELK_FreeBitmap(&work);
    }
    // velk: optimized palette (histogram, box splitting, then dithering or
    // plain nearest colors).
    auto optimized = [&](int method, double *psnr) {
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            BitmapDesc out;
            auto start = Clock::now();
            if (VELK_OptimizeBitmap(&bitmap, &out, method, 256) != STATUS_OK) return -1.0;
            best = std::min(best, Since(start));
            if (run == 0) *psnr = Psnr(source, FromIndexed(&out));
            VELK_FreeBitmap(&out);
        }
        return best;
    };
    double opt_psnr = 0, plain_psnr = 0;
    const double opt_time = optimized(DITHER_FLOYD_STEINBERG, &opt_psnr);
    const double plain_time = optimized(DITHER_NONE, &plain_psnr);

    // The fixed palette as a 256x1 image for the peers' remapping.
    Rgb palette;
    palette.width = 256;
    palette.height = 1;
    VELK_RGBQUAD fixed[256];
    VELK_GetFixedPalette(fixed, 8);
    for (const VELK_RGBQUAD &c : fixed) palette.samples.insert(palette.samples.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
    const std::string palette_ppm = dir + "/palette.ppm";
    WritePpm(palette_ppm, palette);

    // ImageMagick: the time of a plain read and write is taken off.
    const std::string im = "/usr/bin/convert " + ppm;
    const double im_io = TimeCommand(im + " " + dir + "/copy.ppm");
    auto magick = [&](const char *name, const std::string &args, const std::string &out) {
        const double total = TimeCommand(im + " " + args + " " + out);
        Rgb result;
        const double psnr = total > 0 && ReadPpm(out, &result) ? Psnr(source, result) : -1;
        return Result{name, total > 0 ? total - im_io : -1, psnr};
    };
    const Result im_fixed = magick("ImageMagick -dither FloydSteinberg -remap", "-dither FloydSteinberg -remap " + palette_ppm,
                                   dir + "/im_remap.ppm");
    const Result im_opt = magick("ImageMagick -dither FloydSteinberg -colors 256",
                                 "-dither FloydSteinberg -colors 256", dir + "/im_colors.ppm");
    const Result im_plain = magick("ImageMagick -dither None -colors 256",
                                   "-dither None -colors 256", dir + "/im_plain.ppm");

    // Pillow: quantize timed inside the interpreter, results saved as RGB.
    auto pillow = [&](const char *name, const std::string &call, const std::string &out) {
        const double seconds = bench::RunPython(
            "import time\nfrom PIL import Image\nim = Image.open('" + ppm + "'); im.load()\n"
            "pal = Image.new('P', (1, 1)); pal.putpalette(list(Image.open('" + palette_ppm +
            "').tobytes()))\n"
            "t = time.perf_counter()\nq = " + call + "\nt = time.perf_counter() - t\n"
            "q.convert('RGB').save('" + out + "')\nprint(t)");
        Rgb result;
        const double psnr = seconds > 0 && ReadPpm(out, &result) ? Psnr(source, result) : -1;
        return Result{name, seconds, psnr};
    };
    const Result pil_fixed = pillow("Pillow quantize(palette=fixed)",
                                    "im.quantize(palette=pal, dither=Image.Dither.FLOYDSTEINBERG)",
                                    dir + "/pil_fixed.ppm");
    // Pillow dithers only when it maps onto a given palette: its dithered
    // result is its own palette applied with Floyd-Steinberg.
    const Result pil_median = pillow("Pillow MEDIANCUT palette, then FS remap",
                                     "im.quantize(palette=im.quantize(256, method=Image.Quantize.MEDIANCUT), "
                                     "dither=Image.Dither.FLOYDSTEINBERG)",
                                     dir + "/pil_median.ppm");
    const Result pil_octree = pillow("Pillow FASTOCTREE palette, then FS remap",
                                     "im.quantize(palette=im.quantize(256, method=Image.Quantize.FASTOCTREE), "
                                     "dither=Image.Dither.FLOYDSTEINBERG)",
                                     dir + "/pil_octree.ppm");
    const Result pil_median_plain = pillow("Pillow quantize(256, MEDIANCUT)",
                                           "im.quantize(256, method=Image.Quantize.MEDIANCUT)",
                                           dir + "/pil_median_plain.ppm");
    const Result pil_octree_plain = pillow("Pillow quantize(256, FASTOCTREE)",
                                           "im.quantize(256, method=Image.Quantize.FASTOCTREE)",
                                           dir + "/pil_octree_plain.ppm");

    std::printf("Fixed 256-color palette (ImageMagick's plain read and write, %.0f ms, taken off):\n",
                im_io * 1e3);
    Print({"velk VELK_DitherBitmap", fixed_time, fixed_psnr}, mp, 0);
    Print(im_fixed, mp, fixed_time);
    Print(pil_fixed, mp, fixed_time);
    std::printf("Optimized 256-color palette, Floyd-Steinberg:\n");
    Print({"velk VELK_OptimizeBitmap", opt_time, opt_psnr}, mp, 0);
    Print(im_opt, mp, opt_time);
    Print(pil_median, mp, opt_time);
    Print(pil_octree, mp, opt_time);
    std::printf("Optimized 256-color palette, no dithering:\n");
    Print({"velk VELK_OptimizeBitmap (method 0)", plain_time, plain_psnr}, mp, 0);
    Print(im_plain, mp, plain_time);
    Print(pil_median_plain, mp, plain_time);
    Print(pil_octree_plain, mp, plain_time);
    const double best_dithered = std::max({im_opt.psnr, pil_median.psnr, pil_octree.psnr});
    const double best_plain = std::max({im_plain.psnr, pil_median_plain.psnr, pil_octree_plain.psnr});
    std::printf("PSNR against the best peer: dithered %+.2f dB, plain %+.2f dB\n",
                opt_psnr - best_dithered, plain_psnr - best_plain);

    VELK_FreeBitmap(&bitmap);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
