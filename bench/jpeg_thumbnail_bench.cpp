// A thumbnail of the shared photograph, 256 pixels wide, three ways on one
// core in one run: velk_load_resized (decoded at a reduced scale in the DCT
// domain, then resampled), a full VELK_LoadBitmap followed by
// VELK_ResampleBitmap, and vips' thumbnailer (which also reduces while it
// decodes), each the best of alternating runs, in process CPU time.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "velk.h"
#ifdef VELK_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

// Compares ways of making the same thumbnail by running a list of contenders in turn and keeping
// the shortest CPU time of each. The file header supplies the picture size, from which the
// thumbnail height is derived. Each contender is a closure that loads, reduces and frees its own
// image and reports success, so the timing loop treats them alike. The clock covers all threads of
// the process, so work moved to a worker thread is still counted. The first contender is the
// baseline for the printed ratios and must stay first.
double ProcessSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Contender {
    const char *name;
    std::function<bool()> run;
    double best = 1e30;
};

}  // namespace

int main(int argc, char **argv) {
    const std::string photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    ImageFileInfo info;
    if (VELK_FileInfo(photo.c_str(), &info) != STATUS_OK) {
        std::printf("no photograph at %s\n", photo.c_str());
        return 0;
    }
    // Keeps the aspect ratio, and adding half the divisor rounds to the nearest row. A 4900x3264
    // picture gives (835584 + 2450) / 4900 = 171, where plain division would give 170. The product
    // is formed in 64 bits so that a large height cannot overflow it.
    const int width = 256, height = int((int64_t(info.Height) * width + info.Width / 2) / info.Width);
    std::vector<Contender> contenders;
    contenders.push_back({"velk_load_resized", [&] {
                              // Zeroed because VELK_FreeBitmap is called on it even when loading
                              // fails, and must not see indeterminate fields.
                              BitmapDesc thumb{};
                              const bool ok = velk_load_resized(photo.c_str(), &thumb, 24, ORDER_BGR, width, height,
                                                                nullptr, nullptr) == STATUS_OK;
                              VELK_FreeBitmap(&thumb);
                              return ok;
                          }});
    contenders.push_back({"full load + resample", [&] {
                              BitmapDesc image{};
                              // The resampling is skipped when the load fails, since && stops at
                              // the first false result.
                              const bool ok = VELK_LoadBitmap(photo.c_str(), &image, 24, ORDER_BGR) == STATUS_OK &&
                                              VELK_ResampleBitmap(&image, width, height) == STATUS_OK;
                              VELK_FreeBitmap(&image);
                              return ok;
                          }});
#ifdef VELK_BENCH_VIPS
    if (VIPS_INIT(argv[0]) == 0) {
        vips_concurrency_set(1);
        // With the operation cache left on, later runs could reuse the result of the first and the
        // timing would show no work.
        vips_cache_set_max(0);
        contenders.push_back({"vips_thumbnail", [&] {
                                  VipsImage *thumb = nullptr;
                                  if (vips_thumbnail(photo.c_str(), &thumb, width, nullptr)) return false;
                                  size_t bytes = 0;
                                  // vips evaluates lazily, so the thumbnail's pixels are computed
                                  // when they are asked for here. Without this call the run would
                                  // leave out most of the work.
                                  void *pixels = vips_image_write_to_memory(thumb, &bytes);
                                  g_object_unref(thumb);
                                  g_free(pixels);
                                  return pixels != nullptr;
                              }});
    }
#endif
    constexpr int kRuns = 9;
    // The contenders take turns inside each run, which spreads a change in machine load over all
    // of them. One failure ends the benchmark with exit code 1, since a failed run has no
    // meaningful time.
    for (int i = 0; i < kRuns; ++i)
        for (Contender &c : contenders) {
            const double start = ProcessSeconds();
            if (!c.run()) {
                std::printf("%s failed\n", c.name);
                return 1;
            }
            const double took = ProcessSeconds() - start;
            if (took < c.best) c.best = took;
        }
    std::printf("thumbnail %dx%d of %s (%dx%d); best of %d alternating runs, process CPU time, one core\n",
                width, height, photo.c_str(), info.Width, info.Height, kRuns);
    const double ours = contenders[0].best;
    for (const Contender &c : contenders)
        std::printf("%-22s %8.1f ms   %5.2fx the time of velk_load_resized\n", c.name, c.best * 1e3,
                    c.best / ours);
    return 0;
}
