// Processing speed and memory on the 16-megapixel photograph, one core,
// side by side with Pillow, ImageMagick and vips: rotation by 17 degrees
// (growing to hold the turned picture), 3x3 median and sharpen, and the
// classic processing task (load, crop 100 pixels off each edge, shrink by
// 10 %, sharpen, save) end to end. Every run is a child process pinned to
// one CPU, so that its peak resident memory is its own.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench_util.h"

#ifdef VELK_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

int g_cpu = 0;  // the CPU every run is pinned to
const int kRuns = 3;

struct Measure {
    double seconds = -1;  // best of the runs; -1 when the peer is missing
    long peak_kb = 0;     // peak resident memory of the best run's process
};

void PinToCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(g_cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs fn in a pinned child; fn answers the seconds its timed part took
// (negative on failure).
Measure InChild(const std::function<double()> &fn) {
    Measure best;
    for (int run = 0; run < kRuns; ++run) {
        int fds[2];
        if (pipe(fds) != 0) return best;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            PinToCpu();
            const double seconds = fn();
            (void)!write(fds[1], &seconds, sizeof seconds);
            _exit(0);
        }
        close(fds[1]);
        double seconds = -1;
        if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
        close(fds[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (seconds >= 0 && (best.seconds < 0 || seconds < best.seconds)) {
            best.seconds = seconds;
            best.peak_kb = usage.ru_maxrss;
        }
    }
    return best;
}

// A command run pinned to the CPU: its time is what it prints (Python
// programs time their own work), or its wall time when it prints nothing.
Measure Command(const std::string &command) {
    return InChild([&]() -> double {
        const double start = Now();
        const std::string pinned = "taskset -c " + std::to_string(g_cpu) + " " + command;
        FILE *pipe = popen(pinned.c_str(), "r");
        if (!pipe) return -1;
        double printed = -1;
        if (std::fscanf(pipe, "%lf", &printed) != 1) printed = -1;
        const int status = pclose(pipe);
        if (status != 0) return -1;
        return printed >= 0 ? printed : Now() - start;
    });
}

std::string Python(const std::string &body) {
    return "/usr/bin/python3 - <<'PYEOF'\nimport time\nfrom PIL import Image, ImageFilter\n" + body + "\nPYEOF\n";
}

bool Have(const char *program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

void Print(const char *what, const Measure &ours, const char *peer_name, const Measure &peer) {
    std::printf("%-26s velk %8.1f ms %7.1f MB", what, ours.seconds * 1e3, ours.peak_kb / 1024.0);
    if (peer.seconds > 0)
        std::printf("  | %-16s %8.1f ms %7.1f MB  ratio %5.2fx\n", peer_name, peer.seconds * 1e3,
                    peer.peak_kb / 1024.0, peer.seconds / ours.seconds);
    else
        std::printf("  | %-16s unavailable\n", peer_name);
}

// Loads the benchmark input (a BMP written by the parent) in the child.
bool LoadInput(const std::string &path, BitmapDesc *image) {
    return VELK_LoadBitmap(path.c_str(), image, 24, ORDER_BGR) == STATUS_OK;
}

Measure OurOperation(const std::string &input, StatusCode (*op)(BitmapDesc *)) {
    return InChild([&]() -> double {
        BitmapDesc image;
        if (!LoadInput(input, &image)) return -1;
        const double start = Now();
        const StatusCode status = op(&image);
        const double took = Now() - start;
        VELK_FreeBitmap(&image);
        return status == STATUS_OK ? took : -1;
    });
}

// ---- The processing task.

struct Crop {
    BitmapDesc *out;
    int skip;
    int row = 0;  // stored rows of the file seen so far
};

// Rows arrive in file order; only those inside the crop are kept, so that
// the whole picture is never held at once.
int KeepCropped(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *crop = static_cast<Crop *>(user);
    for (int i = 0; i < count; ++i, ++crop->row) {
        const int stored = crop->row - crop->skip;
        if (stored < 0 || stored >= crop->out->Height) continue;
        VELK_PutBitmapRow(crop->out, rows + size_t(i) * desc->BytesPerLine + 3 * crop->skip, stored,
                          crop->out->BytesPerLine);
    }
    return 1;
}

double OurTask(const std::string &input, const std::string &output, int format) {
    const double start = Now();
    ImageFileInfo info;
    if (VELK_FileInfo(input.c_str(), &info) != STATUS_OK) return -1;
    BitmapDesc cropped;
    if (VELK_CreateBitmap(&cropped, MEMKIND_GLOBAL, info.Width - 200, info.Height - 200, 24, ORDER_BGR,
                          nullptr, info.ViewPerspective) != STATUS_OK)
        return -1;
    VELK_AccessBitmap(&cropped);
    Crop crop{&cropped, 100};
    BitmapDesc file;
    StatusCode status = VELK_LoadFile(input.c_str(), &file, 24, ORDER_BGR, 0, KeepCropped, &crop);
    VELK_ReleaseBitmap(&cropped);
    if (status == STATUS_OK)
        status = VELK_ResampleBitmap(&cropped, cropped.Width * 9 / 10, cropped.Height * 9 / 10);
    // Centre 16, neighbours -1, divided by 8: the task's usual mask.
    if (status == STATUS_OK) status = VELK_SharpenBitmap(&cropped, 901);
    if (status == STATUS_OK)
        status = VELK_SaveFile(output.c_str(), &cropped, format, 24, 0, 0, nullptr, nullptr);
    VELK_FreeBitmap(&cropped);
    return status == STATUS_OK ? Now() - start : -1;
}

#ifdef VELK_BENCH_VIPS
double VipsTask(const std::string &input, const std::string &output) {
    const double start = Now();
    if (VIPS_INIT("bench")) return -1;
    vips_concurrency_set(1);
    VipsImage *in = vips_image_new_from_file(input.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!in) return -1;
    VipsImage *crop = nullptr, *shrunk = nullptr, *sharp = nullptr;
    VipsImage *mask = vips_image_new_matrixv(3, 3, -1.0, -1.0, -1.0, -1.0, 16.0, -1.0, -1.0, -1.0, -1.0);
    vips_image_set_double(mask, "scale", 8);
    int failed = vips_crop(in, &crop, 100, 100, in->Xsize - 200, in->Ysize - 200, nullptr) ||
                 vips_resize(crop, &shrunk, 0.9, nullptr) ||
                 vips_conv(shrunk, &sharp, mask, "precision", VIPS_PRECISION_INTEGER, nullptr) ||
                 vips_image_write_to_file(sharp, output.c_str(), nullptr);
    return failed ? -1 : Now() - start;
}
#endif

}  // namespace

int main() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET(c, &allowed)) {
            g_cpu = c;
            break;
        }
    const std::string photo = std::string(VELK_SHARED_DIR) + "/photos/slrindoor.jpg";
    const std::string dir = "/tmp/velk_process_bench";
    std::system(("mkdir -p " + dir).c_str());
    const std::string bmp = dir + "/photo.bmp", ppm = dir + "/photo.ppm", tif = dir + "/photo.tif";
    double picture_mb = 0;
    {
        BitmapDesc image;
        if (VELK_LoadBitmap(photo.c_str(), &image, 24, ORDER_BGR) != STATUS_OK) {
            std::printf("the photograph %s cannot be loaded; nothing measured\n", photo.c_str());
            return 0;
        }
        std::printf("%s: %dx%d 24-bit (%.1f MB), one core (CPU %d), best of %d\n", photo.c_str(),
                    image.Width, image.Height, image.Width * 3.0 * image.Height / 1048576.0, g_cpu, kRuns);
        picture_mb = image.Width * 3.0 * image.Height / 1048576.0;
        VELK_SaveFile(bmp.c_str(), &image, FMT_BMP, 24, 0, 0, nullptr, nullptr);
        bench::WritePpm(&image, ppm);
        // The TIFF input is written by the library when it can, otherwise by
        // vips, so that every contender reads the same file.
        if (VELK_SaveFile(tif.c_str(), &image, FMT_TIF, 24, 0, 0, nullptr, nullptr) != STATUS_OK)
            std::remove(tif.c_str());
        VELK_FreeBitmap(&image);
    }
    const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    const bool magick = Have("/usr/bin/convert");
    const Measure none;

    // Rotation by 17 degrees clockwise, growing to hold the picture.
    const Measure rotate = OurOperation(bmp, [](BitmapDesc *d) { return VELK_RotateBitmapFine(d, 1700, 1, 0); });
    Print("rotate 17 deg, expand", rotate, "Pillow bicubic",
          pillow ? Command(Python("im = Image.open('" + ppm + "'); im.load()\nt = time.perf_counter()\n"
                                  "im.rotate(-17, Image.BICUBIC, expand=True)\nprint(time.perf_counter() - t)"))
                 : none);

    // Median and sharpen of a 3x3 window. ImageMagick's time is its run
    // less a run that only reads the file.
    Measure magick_read = magick ? Command("/usr/bin/convert -limit thread 1 " + ppm + " null:") : none;
    auto magick_op = [&](const std::string &op) {
        if (!magick) return none;
        Measure m = Command("/usr/bin/convert -limit thread 1 " + ppm + " " + op + " null:");
        if (m.seconds > 0) m.seconds -= magick_read.seconds;
        return m;
    };
    const Measure median = OurOperation(bmp, [](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); });
    Print("median 3x3", median, "Pillow",
          pillow ? Command(Python("im = Image.open('" + ppm + "'); im.load()\nt = time.perf_counter()\n"
                                  "im.filter(ImageFilter.MedianFilter(3))\nprint(time.perf_counter() - t)"))
                 : none);
    Print("median 3x3", median, "ImageMagick", magick_op("-statistic Median 3x3"));
    const Measure sharpen = OurOperation(bmp, [](BitmapDesc *d) { return VELK_SharpenBitmap(d, 1000); });
    Print("sharpen 3x3", sharpen, "Pillow",
          pillow ? Command(Python("im = Image.open('" + ppm + "'); im.load()\n"
                                  "k = ImageFilter.Kernel((3, 3), [-1, -1, -1, -1, 9, -1, -1, -1, -1], 1)\n"
                                  "t = time.perf_counter()\nim.filter(k)\nprint(time.perf_counter() - t)"))
                 : none);
    Print("sharpen 3x3", sharpen, "ImageMagick", magick_op("-morphology Convolve '3x3: -1,-1,-1 -1,9,-1 -1,-1,-1'"));

    // The processing task, end to end, on TIFF when the library reads and
    // writes it, else on BMP (the peers then read and write PPM).
    const bool use_tiff = std::system(("test -s " + tif).c_str()) == 0;
    const std::string ours_in = use_tiff ? tif : bmp, peer_in = use_tiff ? tif : ppm;
    const std::string ours_out = dir + (use_tiff ? "/ours.tif" : "/ours.bmp");
    const std::string peer_out = dir + (use_tiff ? "/peer.tif" : "/peer.ppm");
    const int format = use_tiff ? FMT_TIF : FMT_BMP;
    std::printf("\nprocessing task on %s (crop 100 off each edge, shrink 10 %%, sharpen, save):\n",
                use_tiff ? "TIFF" : "BMP (peers: PPM)");
    const Measure task = InChild([&] { return OurTask(ours_in, ours_out, format); });
#ifdef VELK_BENCH_VIPS
    Print("task", task, "vips, 1 thread", InChild([&] { return VipsTask(peer_in, peer_out); }));
#else
    Print("task", task, "vips, 1 thread", none);
#endif
    Print("task", task, "Pillow",
          pillow ? Command(Python("t = time.perf_counter()\nim = Image.open('" + peer_in + "')\n"
                                  "w, h = im.size\nim = im.crop((100, 100, w - 100, h - 100))\n"
                                  "im = im.resize(((w - 200) * 9 // 10, (h - 200) * 9 // 10), Image.BILINEAR)\n"
                                  "im = im.filter(ImageFilter.Kernel((3, 3), [-1, -1, -1, -1, 16, -1, -1, -1, -1], 8))\n"
                                  "im.save('" + peer_out + "')\nprint(time.perf_counter() - t)"))
                 : none);
    Print("task", task, "ImageMagick",
          magick ? Command("/usr/bin/convert -limit thread 1 " + peer_in +
                           " -shave 100x100 -resize 90% -morphology Convolve "
                           "'3x3: -0.125,-0.125,-0.125 -0.125,2,-0.125 -0.125,-0.125,-0.125' " + peer_out)
                 : none);
    std::printf("velk's task peak: %.2f x the picture's %.1f MB\n", task.peak_kb / 1024.0 / picture_mb,
                picture_mb);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
