// Helpers shared by the benchmarks: timing, synthetic images, peer programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velk.h"

namespace bench {

// Best wall time in seconds of `runs` calls of fn (after one warm-up call).
template <class Fn>
double BestSeconds(int runs, Fn fn) {
    fn();
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        fn();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

// A 24-bit picture with smooth gradients and some noise, so that neither
// run-length nor cache effects flatter anyone.
inline bool MakePhotoLike(BitmapDesc *desc, int width, int height) {
    if (VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, 24, ORDER_BGR, nullptr,
                          BOTTOM_LEFT) != STATUS_OK)
        return false;
    VELK_AccessBitmap(desc);
    auto *pixels = static_cast<unsigned char *>(desc->Data);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = pixels + size_t(y) * desc->BytesPerLine;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 28);
            row[3 * x] = (unsigned char)((x * 255 / width + noise) & 0xFF);
            row[3 * x + 1] = (unsigned char)((y * 255 / height + noise) & 0xFF);
            row[3 * x + 2] = (unsigned char)(((x + y) * 127 / (width + height) + noise) & 0xFF);
        }
    }
    VELK_ReleaseBitmap(desc);
    return true;
}

// Writes a 24-bit BGR bitmap as a binary PPM, top row first.
inline bool WritePpm(BitmapDesc *desc, const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", desc->Width, desc->Height);
    std::string row(size_t(desc->Width) * 3, '\0');
    VELK_AccessBitmap(desc);
    const auto *pixels = static_cast<const unsigned char *>(desc->Data);
    for (int y = 0; y < desc->Height; ++y) {
        const int stored = desc->ViewPerspective == BOTTOM_LEFT ? desc->Height - 1 - y : y;
        const unsigned char *src = pixels + size_t(stored) * desc->BytesPerLine;
        for (int x = 0; x < desc->Width; ++x) {
            row[3 * x] = char(src[3 * x + 2]);
            row[3 * x + 1] = char(src[3 * x + 1]);
            row[3 * x + 2] = char(src[3 * x]);
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    VELK_ReleaseBitmap(desc);
    return std::fclose(out) == 0;
}

// Runs a Python program with the system interpreter (the one that has
// Pillow) and answers the first number it prints, or -1.
inline double RunPython(const std::string &program) {
    std::string command = "/usr/bin/python3 - <<'PYEOF'\n" + program + "\nPYEOF\n";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double value = -1;
    if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
    pclose(pipe);
    return value;
}

// Pillow's best time of `runs` for a statement, with `setup` run first.
inline double PillowSeconds(const std::string &setup, const std::string &statement, int runs) {
    return RunPython("import time\nfrom PIL import Image\n" + setup +
                     "\nbest = 1e30\n"
                     "for _ in range(" + std::to_string(runs + 1) + "):\n"
                     "    t = time.perf_counter()\n"
                     "    " + statement + "\n"
                     "    best = min(best, time.perf_counter() - t)\n"
                     "print(best)");
}

inline void Report(const char *what, double ours, double peer, const char *peer_name) {
    if (peer > 0)
        std::printf("%-34s velk %8.2f ms   %-10s %8.2f ms   ratio %.2fx %s\n", what, ours * 1e3,
                    peer_name, peer * 1e3, peer / ours, peer >= ours ? "(velk faster)" : "(peer faster)");
    else
        std::printf("%-34s velk %8.2f ms   %-10s unavailable\n", what, ours * 1e3, peer_name);
}

}  // namespace bench
