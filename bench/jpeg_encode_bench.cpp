// Encode speed of the JPEG-style encoder next to libjpeg-turbo (tjbench,
// in memory, one thread, same picture, sampling and quantization tables).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "cmp/jpeg_headers.h"
#include "jpeg/coder_state.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_kernels.h"

namespace {

// Measures how fast the encoder and tjbench compress one picture, on one core. djpeg writes the
// photograph as a PPM in a temporary directory; tjbench reads that file itself, while ReadPpm
// loads it as BGR for EncodeSpeed. EncodeSpeed sets up, feeds and finishes the encoder for each
// run, with Sink counting the output bytes and discarding them. TurboSpeed starts tjbench and
// picks the figure from its text output. The encoder calls take no handle, so each InitEncoder
// must be matched by its rows and FinishEncoder before the next run.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // top row first
};

bool ReadPpm(const std::string &path, Picture *p) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    // The fgetc consumes the single whitespace byte that separates the header from the pixels;
    // left in, it would shift every sample by one byte.
    bool ok = std::fscanf(f, "P6 %d %d %d", &p->width, &p->height, &maxval) == 3 && maxval == 255 &&
              std::fgetc(f) != EOF;
    if (ok) {
        size_t n = size_t(p->width) * size_t(p->height) * 3;
        p->bgr.resize(n);
        ok = std::fread(p->bgr.data(), 1, n, f) == n;
        // PPM stores red first, so the outer two samples of each pixel trade places to give BGR.
        for (size_t i = 0; ok && i < n; i += 3) std::swap(p->bgr[i], p->bgr[i + 2]);
    }
    std::fclose(f);
    return ok;
}

struct Sink {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    size_t total = 0;
    static StatusCode Block(void *ctx, uint8_t *, int32_t position, int32_t length, uint8_t **next,
                            int32_t *nextSize) {
        auto *s = static_cast<Sink *>(ctx);
        // Calls with a position of zero or above are accepted without being counted; a negative
        // position adds its length to the total. The same buffer is then handed back, so each
        // block overwrites the one before.
        if (position >= 0) return 1;
        s->total += size_t(length);
        *next = s->buffer.data();
        *nextSize = int32_t(s->buffer.size());
        return 1;
    }
};

// Megapixels per second of the median of `runs` encodings (tjbench
// reports a mean over its run time, so the best would flatter us), and
// the size.
double EncodeSpeed(const Picture &pic, int h, int v, int scale, int runs, size_t *bytes) {
    std::vector<const uint8_t *> rows(size_t(pic.height));
    // One pointer per row, top row first, so EncodeRows can be given a group of rows by advancing
    // into this table. The pointers refer to pic and stay valid while it is unchanged.
    for (int y = 0; y < pic.height; ++y) rows[size_t(y)] = &pic.bgr[size_t(y) * pic.width * 3];
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        // A fresh sink for each run starts the byte count at zero, and its buffer is allocated
        // before the clock starts.
        Sink sink;
        velk::CodecParams p = velk::kDefaultCodecParams;
        p.width = uint16_t(pic.width);
        p.height = uint16_t(pic.height);
        p.H[0] = uint16_t(h);
        p.V[0] = uint16_t(v);
        p.quant_scale = uint16_t(scale);
        p.output_block = Sink::Block;
        p.block_context = &sink;
        auto start = std::chrono::steady_clock::now();
        velk::JfifContainer jfif;
        velk::EncoderExtras extras;
        extras.container = &jfif;
        if (velk::InitEncoder(p, extras) != 1) return 0;
        // Rows go in groups of 16, with a shorter last group. For a height of 100 the calls start
        // at 0, 16 and so on up to 96, and the last one passes 4 rows.
        for (int y = 0; y < pic.height; y += 16)
            velk::EncodeRows(rows.data() + y, std::min(16, pic.height - y));
        velk::FinishEncoder();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(seconds);
        *bytes = sink.total;
    }
    std::sort(times.begin(), times.end());
    // With 3 runs the sorted index is 3 / 2 = 1, the middle time. Pixels over seconds, divided by
    // 1e6, gives megapixels per second.
    return double(pic.width) * pic.height / times[times.size() / 2] / 1e6;
}

// tjbench's compression throughput (megapixels per second), or 0.
double TurboSpeed(const std::string &ppm, int quality, const char *subsamp) {
    std::string cmd = "tjbench " + ppm + " " + std::to_string(quality) + " -subsamp " + subsamp +
                      " -benchtime 1 -warmup 0.3 -nowrite -quiet 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double comp = 0;
    while (std::fgets(line, sizeof line, p)) {
        char fmt[16], td[16], ss[16];
        int q, w, h;
        double perf, ratio;
        // Lines that do not yield all eight fields, such as headings, are skipped. The seventh
        // field is taken as the compression speed, and the last matching line wins. The width of
        // 15 leaves room for the terminator in the 16-byte arrays.
        if (std::sscanf(line, "%15s %15s %15s %d %d %d %lf %lf", fmt, td, ss, &q, &w, &h, &perf, &ratio) == 8)
            comp = perf;
    }
    pclose(p);
    return comp;
}

}  // namespace

int main(int argc, char **argv) {
    // One core for both sides (tjbench inherits it): moving between cores
    // costs the measurements more than any difference in code.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::string photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/velk-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string ppm = std::string(dir) + "/photo.ppm";
    if (std::system(("djpeg -ppm -outfile " + ppm + " " + photo).c_str()) != 0) {
        std::fprintf(stderr, "cannot decode %s with djpeg\n", photo.c_str());
        return 1;
    }
    Picture pic;
    if (!ReadPpm(ppm, &pic)) return 1;
    std::printf("photo %dx%d (%.1f MP), kernels %s\n", pic.width, pic.height,
                pic.width * double(pic.height) / 1e6, velk::SelectEncoderKernels().name);
    std::printf("%-8s %-7s %10s %12s %8s %10s\n", "sampling", "quality", "velk MP/s", "turbo MP/s",
                "ratio", "velk bytes");
    struct Case {
        int h, v;
        const char *subsamp;
        int quality, scale;  // libjpeg quality Q >= 50 scales by 200 - 2Q percent = scale / 50
    };
    // Quality 75 gives 200 - 150 = 50 percent, which is 25 / 50; quality 90 gives 20 percent,
    // which is 10 / 50. The two columns must be changed together, or the sides would compress with
    // different quantization tables.
    const Case cases[] = {{2, 2, "420", 75, 25}, {2, 2, "420", 90, 10}, {1, 1, "444", 75, 25},
                          {1, 1, "444", 90, 10}};
    // Rounds alternate between the two so that a busy machine slows both;
    // the medians of the rounds are printed.
    constexpr int kRounds = 3;
    // Takes its vector by value, so sorting leaves the caller's rounds in their original order.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const Case &c : cases) {
        size_t bytes = 0;
        std::vector<double> ours, turbo, ratio;
        for (int r = 0; r < kRounds; ++r) {
            ours.push_back(EncodeSpeed(pic, c.h, c.v, c.scale, 3, &bytes));
            turbo.push_back(TurboSpeed(ppm, c.quality, c.subsamp));
            // The ratio is formed within a round, from two measurements taken close together. The
            // median of these ratios need not equal the ratio of the two printed medians. A
            // tjbench that gave no figure counts as 0 and avoids a division by zero.
            ratio.push_back(turbo.back() > 0 ? ours.back() / turbo.back() : 0.0);
        }
        std::printf("%-8s %-7d %10.1f %12.1f %8.2f %10zu\n", c.subsamp, c.quality, median(ours),
                    median(turbo), median(ratio), bytes);
    }
    // The portable kernels, for processors without AVX2.
    const velk::EncoderKernels *sets[4];
    // With a single kernel set there is nothing further to compare, so the extra measurement is
    // left out.
    if (velk::AvailableEncoderKernels(sets, 4) > 1) {
        velk::UseEncoderKernels(sets[0]);
        size_t bytes = 0;
        std::printf("%s kernels, 420 quality 75: %.1f MP/s\n", sets[0]->name,
                    EncodeSpeed(pic, 2, 2, 25, 3, &bytes));
        velk::UseEncoderKernels(nullptr);
    }
    // rmdir removes empty directories only, so the PPM has to go first.
    std::remove(ppm.c_str());
    rmdir(dir);
    return 0;
}
