// Color reduction speed and quality on a photograph: Floyd-Steinberg from
// 24 to 8 bits onto the fixed palette and onto an optimized 256-color
// palette (the standard and the best one), against ImageMagick (-remap,
// -colors 256), Pillow (quantize) and libimagequant (through Pillow), with
// each result's PSNR against the source and the colors its pixels use.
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

// A steady clock is used so that adjustments of the system time cannot distort a measurement.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The common form for measuring: the source and every result are brought into this layout so that
// Psnr can compare them sample by sample.
struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> samples;  // top row first, red first
};

// Accepts only a maximum value of 255, which means one byte per sample. The fgetc consumes the
// single whitespace byte that separates the header from the pixels; without it every sample would
// be shifted by one. A file shorter than its header promises is reported as a failure.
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

// The samples are already in PPM order, so they go out in one write with no swapping or flipping
// of rows, unlike in bench::WritePpm.
bool WritePpm(const std::string &path, const Rgb &image) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", image.width, image.height);
    std::fwrite(image.samples.data(), 1, image.samples.size(), out);
    return std::fclose(out) == 0;
}

// Distinct colors among the pixels.
int ColorsUsed(const Rgb &image) {
    // One bit for each possible 24-bit color, about 2 MB in all, so counting takes a single pass
    // without sorting. The color (1, 2, 3) has the key 0x010203.
    std::vector<bool> seen(size_t(1) << 24);
    int count = 0;
    for (size_t i = 0; i + 2 < image.samples.size(); i += 3) {
        const size_t key = size_t(image.samples[i]) << 16 | size_t(image.samples[i + 1]) << 8 |
                           image.samples[i + 2];
        if (!seen[key]) seen[key] = true, ++count;
    }
    return count;
}

// Peak signal-to-noise ratio in decibels, where higher is closer to the source. The squared error
// is averaged over samples, not pixels: if every sample is off by 5, the mean is 25 and the result
// is about 34.15 dB. Images of different size, or empty ones, give -1, and identical ones give 99
// because the formula would divide by zero.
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
    // Rows are stored top first to match Rgb, so row y of the image is row y of the bitmap.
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
    // The buffer holds a full stored row, including padding that may follow the last pixel; only
    // the first Width bytes are used as indices.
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

// A time of zero or less marks a result that could not be obtained, and Print then shows no
// figures for it.
struct Result {
    const char *name;
    double seconds;  // processing only
    double psnr;
    int colors;  // distinct colors of the result
};

// The reference is the velk time to compare with: a peer at 0.9 s against 0.1 s prints 9.0x.
// Velk's own lines pass 0, which leaves the comparison out.
void Print(const Result &r, double megapixels, double reference) {
    if (r.seconds <= 0) {
        std::printf("  %-44s unavailable\n", r.name);
        return;
    }
    std::printf("  %-44s %8.1f ms %7.1f MP/s  PSNR %6.2f dB  %3d colors", r.name, r.seconds * 1e3,
                megapixels / r.seconds, r.psnr, r.colors);
    if (reference > 0) std::printf("   velk is %.1fx faster", r.seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char dir_template[] = "/tmp/velk_color_bench_XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string ppm = dir + "/photo.ppm";
    // djpeg decodes the photograph once, and every side starts from that one PPM, so differences
    // between JPEG decoders cannot affect the PSNR values.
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
    int fixed_colors = 0;
    for (int run = 0; run < 3; ++run) {
        BitmapDesc work;
        // VELK_DitherBitmap changes the bitmap it is given, so each run needs a fresh 24-bit copy.
        // The copy is made before the clock starts and is not counted.
        VELK_CopyBitmap(&work, &bitmap);
        auto start = Clock::now();
        if (VELK_DitherBitmap(&work, DITHER_FLOYD_STEINBERG, 8) != STATUS_OK) return 1;
        fixed_time = std::min(fixed_time, Since(start));
        // Quality is measured on the first run only, after its time has been taken, so the
        // conversion and the PSNR pass stay out of the timing.
        if (run == 0) {
            const Rgb result = FromIndexed(&work);
            fixed_psnr = Psnr(source, result);
            fixed_colors = ColorsUsed(result);
        }
        VELK_FreeBitmap(&work);
    }
    // velk: optimized palette (histogram, box splitting, then dithering or
    // plain nearest colors).
    auto optimized = [&](const char *name, int method) {
        Result r{name, 1e30, 0, 0};
        for (int run = 0; run < 3; ++run) {
            BitmapDesc out;
            auto start = Clock::now();
            if (VELK_OptimizeBitmap(&bitmap, &out, method, 256) != STATUS_OK) return Result{name, -1, 0, 0};
            r.seconds = std::min(r.seconds, Since(start));
            if (run == 0) {
                const Rgb result = FromIndexed(&out);
                r.psnr = Psnr(source, result);
                r.colors = ColorsUsed(result);
            }
            VELK_FreeBitmap(&out);
        }
        return r;
    };
    const Result opt = optimized("velk VELK_OptimizeBitmap", DITHER_FLOYD_STEINBERG);
    // The method argument carries the dithering mode and the palette flag together, hence the
    // casts before they are combined.
    const Result opt_best = optimized("velk VELK_OptimizeBitmap, best palette",
                                      int(DITHER_FLOYD_STEINBERG) | int(COLORRES_BEST_PALETTE));
    const Result plain = optimized("velk VELK_OptimizeBitmap (method 0)", DITHER_NONE);
    const Result plain_best = optimized("velk VELK_OptimizeBitmap (method 0), best", int(DITHER_NONE) | int(COLORRES_BEST_PALETTE));

    // The fixed palette as a 256x1 image for the peers' remapping.
    Rgb palette;
    palette.width = 256;
    palette.height = 1;
    VELK_RGBQUAD fixed[256];
    VELK_GetFixedPalette(fixed, 8);
    // The channels are picked by name because PPM wants red first whatever the order of the fields
    // in VELK_RGBQUAD. The 256 entries give 768 samples, one row of 256 pixels.
    for (const VELK_RGBQUAD &c : fixed) palette.samples.insert(palette.samples.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
    const std::string palette_ppm = dir + "/palette.ppm";
    WritePpm(palette_ppm, palette);

    // ImageMagick: the time of a plain read and write is taken off.
    const std::string im = "/usr/bin/convert " + ppm;
    // This baseline has to be measured before the magick lambda is used, since each of its results
    // subtracts it.
    const double im_io = TimeCommand(im + " " + dir + "/copy.ppm");
    // A command that takes 1.2 s with a baseline of 0.3 s is reported as 0.9 s. Each peer command
    // runs once, with no repeats. The output is read back from its file, so PSNR and color count
    // come from the same functions as velk's.
    auto magick = [&](const char *name, const std::string &args, const std::string &out) {
        const double total = TimeCommand(im + " " + args + " " + out);
        Rgb result;
        const bool read = total > 0 && ReadPpm(out, &result);
        return Result{name, total > 0 ? total - im_io : -1, read ? Psnr(source, result) : -1,
                      read ? ColorsUsed(result) : 0};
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
        const bool read = seconds > 0 && ReadPpm(out, &result);
        return Result{name, seconds, read ? Psnr(source, result) : -1, read ? ColorsUsed(result) : 0};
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
    // libimagequant's palette, applied with Pillow's Floyd-Steinberg like the
    // others; its own remapping is shown too.
    const Result liq = pillow("libimagequant palette, then FS remap",
                              "im.quantize(palette=im.quantize(256, method=Image.Quantize.LIBIMAGEQUANT), "
                              "dither=Image.Dither.FLOYDSTEINBERG)",
                              dir + "/liq.ppm");
    const Result liq_plain = pillow("libimagequant quantize(256)",
                                    "im.quantize(256, method=Image.Quantize.LIBIMAGEQUANT)",
                                    dir + "/liq_plain.ppm");
    const Result pil_median_plain = pillow("Pillow quantize(256, MEDIANCUT)",
                                           "im.quantize(256, method=Image.Quantize.MEDIANCUT)",
                                           dir + "/pil_median_plain.ppm");
    const Result pil_octree_plain = pillow("Pillow quantize(256, FASTOCTREE)",
                                           "im.quantize(256, method=Image.Quantize.FASTOCTREE)",
                                           dir + "/pil_octree_plain.ppm");

    std::printf("Fixed 256-color palette (ImageMagick's plain read and write, %.0f ms, taken off):\n",
                im_io * 1e3);
    // The dithering loop filled separate variables, so they are gathered into a Result here to
    // share Print with the peers.
    Print({"velk VELK_DitherBitmap", fixed_time, fixed_psnr, fixed_colors}, mp, 0);
    Print(im_fixed, mp, fixed_time);
    Print(pil_fixed, mp, fixed_time);
    std::printf("Optimized 256-color palette, Floyd-Steinberg:\n");
    Print(opt, mp, 0);
    Print(opt_best, mp, 0);
    Print(im_opt, mp, opt.seconds);
    Print(pil_median, mp, opt.seconds);
    Print(pil_octree, mp, opt.seconds);
    // libimagequant is set against the best-palette time, because that is the velk mode it is
    // compared with in the summary; the other peers are set against the standard palette.
    Print(liq, mp, opt_best.seconds);
    std::printf("Optimized 256-color palette, no dithering:\n");
    Print(plain, mp, 0);
    Print(plain_best, mp, 0);
    Print(im_plain, mp, plain.seconds);
    Print(pil_median_plain, mp, plain.seconds);
    Print(pil_octree_plain, mp, plain.seconds);
    Print(liq_plain, mp, plain_best.seconds);
    // Positive decibel differences favor velk. The speed factor is the peer's time over velk's, so
    // 0.5 s against 0.1 s prints 5.00x.
    std::printf("Standard palette against Pillow FASTOCTREE: dithered %+.2f dB at %.2fx its speed, "
                "plain %+.2f dB\n",
                opt.psnr - pil_octree.psnr, pil_octree.seconds / opt.seconds,
                plain.psnr - pil_octree_plain.psnr);
    std::printf("Best palette against libimagequant then FS: %+.2f dB at %.2fx its speed; "
                "against ImageMagick -colors 256: %+.2f dB\n",
                opt_best.psnr - liq.psnr, liq.seconds / opt_best.seconds, opt_best.psnr - im_opt.psnr);

    VELK_FreeBitmap(&bitmap);
    // Every intermediate image was written below the private directory, so removing it clears them
    // all at once.
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
