// Converting 64 photographs (JPEG in, JPEG out at another quality, through
// files) on 1, 2, 4 and 8 threads in one process: the wall time of each
// and its speed-up over one thread. The photographs are crops of the shared
// sample photograph (synthetic pictures without it), written once before
// the timings. The load of the machine is printed beside the figures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_util.h"
#include "velk.h"

namespace {

constexpr int kPhotographs = 64;
constexpr int kWidth = 1600, kHeight = 1200;

std::string LoadAverage() {
    FILE *f = std::fopen("/proc/loadavg", "r");
    if (!f) return "unknown";
    char text[64] = {};
    if (!std::fgets(text, sizeof text, f)) text[0] = 0;
    std::fclose(f);
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// Writes the photographs as JPEG files in dir; false when one cannot be made.
bool MakePhotographs(const std::string &dir, std::vector<std::string> *paths) {
    BitmapDesc source{};
    const std::string photo = std::string(VELK_SHARED_DIR) + "/photos/slrindoor.jpg";
    const bool real = VELK_LoadBitmap(photo.c_str(), &source, 24, ORDER_BGR) == STATUS_OK;
    if (!real && !bench::MakePhotoLike(&source, kWidth * 2, kHeight * 2)) return false;
    std::printf("photographs: %d crops of %d x %d from %s\n", kPhotographs, kWidth, kHeight,
                real ? photo.c_str() : "a synthetic picture");
    bool ok = true;
    for (int i = 0; i < kPhotographs && ok; ++i) {
        BitmapDesc crop{};
        const int left = (i * 137) % (source.Width - kWidth);
        const int top = (i * 211) % (source.Height - kHeight);
        ok = VELK_CopyBitmapRect(&crop, &source, left, top, kWidth, kHeight) == STATUS_OK;
        const std::string path = dir + "/in" + std::to_string(i) + ".jpg";
        ok = ok && VELK_SaveBitmap(path.c_str(), &crop, FMT_JFIF_411, 24, 20) == STATUS_OK;
        paths->push_back(path);
        VELK_FreeBitmap(&crop);
    }
    VELK_FreeBitmap(&source);
    return ok;
}

// One conversion: load the photograph, save it at another quality.
bool Convert(const std::string &in, const std::string &out) {
    BitmapDesc image{};
    bool ok = VELK_LoadBitmap(in.c_str(), &image, 24, ORDER_BGR) == STATUS_OK &&
              VELK_SaveBitmap(out.c_str(), &image, FMT_JFIF_411, 24, 40) == STATUS_OK;
    VELK_FreeBitmap(&image);
    return ok;
}

// Wall seconds for all photographs on `threads` threads taking them in turn.
double Run(const std::vector<std::string> &paths, const std::string &dir, int threads,
           std::atomic<int> *failures) {
    std::atomic<int> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i; (i = next++) < int(paths.size());)
                if (!Convert(paths[size_t(i)], dir + "/out" + std::to_string(i) + ".jpg")) ++*failures;
        });
    for (std::thread &w : workers) w.join();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/velk-threads-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    std::vector<std::string> paths;
    if (!MakePhotographs(dir, &paths)) {
        std::fprintf(stderr, "could not make the photographs\n");
        return 1;
    }
    std::printf("cores online: %ld, load average before: %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                LoadAverage().c_str());
    std::atomic<int> failures{0};
    Run(paths, dir, 1, &failures);  // warm-up
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
        // Best of three: the machine is shared.
        double best = 1e30;
        for (int r = 0; r < 3; ++r) best = std::min(best, Run(paths, dir, threads, &failures));
        if (threads == 1) one = best;
        std::printf("%d thread%s  %8.1f ms  %5.1f photographs/s  speed-up %.2fx\n", threads,
                    threads == 1 ? " " : "s", best * 1e3, kPhotographs / best, one / best);
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    if (failures) std::fprintf(stderr, "%d conversions failed\n", failures.load());
    return failures ? 1 : 0;
}
