// Decode speed of the JPEG-style decoder next to libjpeg-turbo's TurboJPEG
// interface, single thread, in one run over the same files: a real
// photograph re-encoded at 4:2:0 and 4:4:4, quality 75 and 90, sequential
// and progressive, both decoders writing into one reused image buffer.
#include <turbojpeg.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "velk.h"

namespace {

// Times two decoders on identical JPEG bytes and prints their speeds and ratio. The photograph is
// read whole, decoded once to RGB and recompressed with TurboJPEG for each test case;
// BestOfAlternating then runs both decoders on the result in turn. One path drives the marker,
// check and scan steps directly through an ImageSink, whose image is sized after the header is
// read and before the scan starts. Another goes through the exported call, with StoreRows filling
// a Stored image. Both keep a byte offset that must return to zero before each decode, because the
// image is reused between runs.
std::vector<uint8_t> ReadWhole(const char *path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path, "rb");
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// Rows into one whole image, as a caller storing the bitmap would: the
// decoder writes them in place.
struct ImageSink : velk::JpegRowSink {
    std::vector<uint8_t> image;
    // Byte offset in image where the next rows belong; Rows moves it on, and Destination hands out
    // the address it points to.
    size_t at = 0;
    int row_bytes = 0;
    uint8_t *Destination(int count, int *stride) override {
        *stride = row_bytes;
        return image.data() + at;
    }
    int Rows(const uint8_t *rows, int count, int stride) override {
        uint8_t *target = image.data() + at;
        // Rows decoded straight into the address from Destination are already in place. Rows from
        // another buffer are copied one at a time, since their stride may differ from row_bytes.
        if (rows != target)
            for (int r = 0; r < count; ++r)
                std::memcpy(target + size_t(r) * size_t(row_bytes), rows + size_t(r) * size_t(stride), size_t(row_bytes));
        // The offset advances whether or not a copy was made; otherwise the next Destination call
        // would offer the same rows again.
        at += size_t(count) * size_t(row_bytes);
        return 1;
    }
};

// Returns 1 on success. A failed Init gives -1, and a failing marker or frame check passes its own
// status back before the sink is touched.
int DecodeOurs(const std::vector<uint8_t> &jpeg, ImageSink &sink) {
    velk::io::Source source(jpeg.data(), jpeg.size());
    velk::JpegInput in;
    if (!in.Init(velk::io::ByteReader(&source, 0, int64_t(jpeg.size())))) return -1;
    auto frame = std::make_unique<velk::JpegFrame>();
    frame->accept_progressive = true;
    int status = velk::ReadJpegMarkers(in, frame.get(), 100);
    if (status == 1) status = velk::CheckJpegFrame(*frame);
    if (status != 1) return status;
    sink.row_bytes = frame->width * 3;
    // The frame size is known from the markers by now. Rows does no bounds check, so the image
    // must hold the full height before the scan. From the second run on the size is unchanged and
    // the resize allocates nothing.
    sink.image.resize(size_t(sink.row_bytes) * size_t(frame->height));
    sink.at = 0;
    return velk::DecodeJpegScan(*frame, in, velk::JpegLayout::kBgr24, sink);
}

// CPU time of this thread: on a machine shared with other work, waiting
// for a core is not counted against either side.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best of `runs` timings of each, the two alternating.
// The exported call, rows stored by the callback into one image.
struct Stored {
    std::vector<uint8_t> image;
    size_t at = 0;
};
// Copies width * 3 bytes of each row and steps the source by BytesPerLine, so padding at the end
// of source rows is left out of the stored image.
int StoreRows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *s = static_cast<Stored *>(user);
    size_t bytes = size_t(desc->Width) * 3;
    for (int r = 0; r < count; ++r, s->at += bytes)
        std::memcpy(s->image.data() + s->at, rows + size_t(r) * size_t(desc->BytesPerLine), bytes);
    return 1;
}

// The caller passes the pixel count because the image must be large enough before the first
// callback, and no header has been parsed at that point.
int DecodeExported(const std::vector<uint8_t> &jpeg, Stored &stored, size_t pixels) {
    BitmapDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.Order = ORDER_BGR;
    stored.image.resize(pixels * 3);
    stored.at = 0;
    return VELK_DecompressMemory(jpeg.data(), &desc, StoreRows, 24, &stored, 4, int(jpeg.size()));
}

// Runs a then b in each round, so a slow spell of the machine tends to touch both. The middle
// clock reading ends one timing and starts the other, and the huge starting value lets the first
// round set both results.
template <typename A, typename B>
void BestOfAlternating(int runs, A &&a, B &&b, double *bestA, double *bestB) {
    *bestA = *bestB = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = ThreadSeconds();
        a();
        double t1 = ThreadSeconds();
        b();
        double t2 = ThreadSeconds();
        if (t1 - t0 < *bestA) *bestA = t1 - t0;
        if (t2 - t1 < *bestB) *bestB = t2 - t1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    std::vector<uint8_t> original = ReadWhole(photo);
    if (original.empty()) {
        // A missing or empty photograph ends the benchmark with exit code 0, so it counts as
        // skipped and not as failed.
        std::printf("no photograph at %s\n", photo);
        return 0;
    }
    tjhandle tj = tjInitDecompress();
    int width, height, sub, space;
    if (tjDecompressHeader3(tj, original.data(), original.size(), &width, &height, &sub, &space) != 0)
        return 1;
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // These pixels are the common source for all the re-encoded files. The pitch of 0 means rows
    // packed without padding, which matches the buffer size of width * height * 3.
    tjDecompress2(tj, original.data(), original.size(), rgb.data(), width, 0, height, TJPF_RGB, 0);
    tjhandle enc = tjInitCompress();
    double mpix = double(width) * height / 1e6;
    std::printf("photograph %dx%d (%.1f megapixels); best of 7 alternating runs, thread CPU time,\n"
                "one thread, BGR output; TurboJPEG with plain (not smoothed) chrominance upsampling\n",
                width, height, mpix);
    std::printf("%-22s %10s %10s %8s\n", "file", "ours MP/s", "turbo MP/s", "ratio");
    const struct {
        int sampling;
        const char *name;
    } layouts[] = {{TJSAMP_420, "4:2:0"}, {TJSAMP_444, "4:4:4"}};
    for (int progressive : {0, 1})
    for (auto layout : layouts) {
        for (int quality : {75, 90}) {
            // A null pointer with size 0 makes tjCompress2 allocate the output itself. That memory
            // belongs to TurboJPEG, so it is copied into a vector and released with tjFree.
            unsigned char *jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(enc, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, layout.sampling,
                        quality, progressive ? TJFLAG_PROGRESSIVE : 0);
            std::vector<uint8_t> bytes(jpeg, jpeg + size);
            tjFree(jpeg);
            ImageSink sink;
            int status = 0;
            std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
            double ours = 0, turbo = 0;
            BestOfAlternating(
                7, [&] { status = DecodeOurs(bytes, sink); },
                [&] {
                    tjDecompress2(tj, bytes.data(), bytes.size(), out.data(), width, 0, height, TJPF_BGR,
                                  TJFLAG_FASTUPSAMPLE);
                },
                &ours, &turbo);
            char name[40];
            std::snprintf(name, sizeof name, "%s%s q%d", progressive ? "progressive " : "", layout.name, quality);
            // Speeds are megapixels divided by seconds, so the ratio of speeds is turbo time over
            // our time. With 16 megapixels, 0.10 s for ours and 0.20 s for turbo, the row shows
            // 160.0, 80.0 and 2.00; above 1 means ours is faster.
            std::printf("%-22s %10.1f %10.1f %8.2f%s\n", name, mpix / ours, mpix / turbo, turbo / ours,
                        status == 1 ? "" : "  (decode failed)");
            // The exported call is measured on the sequential quality 75 files alone, which gives
            // one extra row for each of the two layouts.
            if (quality != 75 || progressive) continue;
            Stored stored;
            BestOfAlternating(
                7, [&] { status = DecodeExported(bytes, stored, size_t(width) * size_t(height)); },
                [&] {
                    tjDecompress2(tj, bytes.data(), bytes.size(), out.data(), width, 0, height, TJPF_BGR,
                                  TJFLAG_FASTUPSAMPLE);
                },
                &ours, &turbo);
            std::snprintf(name, sizeof name, "%s q%d exported", layout.name, quality);
            std::printf("%-22s %10.1f %10.1f %8.2f%s\n", name, mpix / ours, mpix / turbo, turbo / ours,
                        status == 1 ? "" : "  (decode failed)");
        }
    }
    tjDestroy(enc);
    tjDestroy(tj);
    return 0;
}
