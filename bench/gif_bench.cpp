// GIF speed next to giflib, in one process on one core: decoding and
// encoding the benchmark photograph reduced to 256 colors (an optimized
// palette, dithered), both sides reading from and writing to memory.
#include <gif_lib.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "velk.h"

namespace {

// Processor time of the calling thread alone: time spent waiting, or taken by other processes,
// does not count, and neither would work done on another thread.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs a and b in turn, so that a change in clock speed or cache state during the benchmark
// touches both sides instead of favoring one. There is no separate warm-up; taking the minimum
// discards a slow first run.
template <typename A, typename B>
void BestOfAlternating(int runs, A &&a, B &&b, double *bestA, double *bestB) {
    *bestA = *bestB = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = ThreadSeconds();
        a();
        const double t1 = ThreadSeconds();
        b();
        const double t2 = ThreadSeconds();
        if (t1 - t0 < *bestA) *bestA = t1 - t0;
        if (t2 - t1 < *bestB) *bestB = t2 - t1;
    }
}

// --- Memory for both sides ----------------------------------------------

struct Memory {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};
Memory g_file;  // what the library's hooks read and write

// The name is ignored because there is one file. Every open rewinds it, and truncation drops the
// bytes but keeps the vector's capacity for the next run. The returned 3 is just a handle number
// that the other hooks ignore.
int MemOpen(const char *, int flags, int) {
    if (flags & IO_TRUNCATE) g_file.bytes.clear();
    g_file.at = 0;
    return 3;
}
int MemRead(int, void *buffer, unsigned count) {
    // A read near the end is cut to what is left, and at the end it returns 0: with 100 bytes and
    // the position at 90, a request for 64 gives 10.
    const size_t n = std::min<size_t>(count, g_file.bytes.size() - g_file.at);
    std::memcpy(buffer, g_file.bytes.data() + g_file.at, n);
    g_file.at += n;
    return int(n);
}
int MemWrite(int, const void *buffer, unsigned count) {
    const auto *p = static_cast<const uint8_t *>(buffer);
    // Appending is the usual case and avoids zero-filling bytes that are about to be overwritten.
    // The other branch serves writes after a seek: with 10 bytes and the position at 8, writing 4
    // grows the file to 12 and replaces the last two.
    if (g_file.at == g_file.bytes.size()) {
        g_file.bytes.insert(g_file.bytes.end(), p, p + count);
    } else {
        if (g_file.at + count > g_file.bytes.size()) g_file.bytes.resize(g_file.at + count);
        std::memcpy(g_file.bytes.data() + g_file.at, p, count);
    }
    g_file.at += count;
    return int(count);
}
int MemSeek(int, int offset, int origin) {
    // Origin 0 counts from the start, 1 from the current position and anything else from the end,
    // so offset -10 with origin 2 in a 100-byte file gives 90. A target before the start is
    // refused and the position stays as it was.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(g_file.at) : int64_t(g_file.bytes.size());
    if (base + offset < 0) return -1;
    g_file.at = size_t(base + offset);
    return int(g_file.at);
}
int MemClose(int) { return 0; }

int GifRead(GifFileType *gif, GifByteType *out, int count) {
    auto *m = static_cast<Memory *>(gif->UserData);
    const size_t n = std::min<size_t>(size_t(count), m->bytes.size() - m->at);
    std::memcpy(out, m->bytes.data() + m->at, n);
    m->at += n;
    return int(n);
}
int GifWrite(GifFileType *gif, const GifByteType *in, int count) {
    auto *m = static_cast<Memory *>(gif->UserData);
    // The encoder's output is only ever appended, so the position is not used here.
    m->bytes.insert(m->bytes.end(), in, in + count);
    return count;
}

// --- The two sides ------------------------------------------------------

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // one byte each, top row first
    GifColorType colors[256] = {};
};

// Keeps the number of the next row between calls of StoreRows, since a decoder may deliver the
// picture in several batches.
struct Rows {
    Image *image;
    int next = 0;
};
// Copies a batch of rows, dropping the padding: the source advances by BytesPerLine and the target
// by the width. The target must already have room for the whole picture. Rows are placed in the
// order they arrive, so the picture matches only if they come top first.
int StoreRows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *r = static_cast<Rows *>(user);
    for (int i = 0; i < count; ++i, ++r->next)
        std::memcpy(r->image->pixels.data() + size_t(r->next) * size_t(r->image->width),
                    rows + size_t(i) * size_t(desc->BytesPerLine), size_t(r->image->width));
    return 1;
}

// The pixels reach the image through StoreRows, and the descriptor is released whatever the
// status. Main counts 1 as success.
int DecodeOurs(Image *out) {
    Rows rows{out};
    BitmapDesc desc{};
    const int status = VELK_LoadGIFFile("memory", &desc, StoreRows, 8, &rows);
    VELK_FreeBitmap(&desc);
    return status;
}

// Decodes the first image and stops. The status becomes 1 when an image descriptor is found and
// falls back to -1 if a row fails, so a file without an image also gives -1. Rows are stored in
// file order, which suits the non-interlaced files EncodeGiflib writes.
int DecodeGiflib(const Memory &file, Image *out) {
    Memory reading{file.bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&reading, GifRead, &error);
    if (!gif) return -1;
    GifRecordType record;
    int status = -1;
    while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) break;
            const int w = gif->Image.Width;
            status = 1;
            for (int y = 0; y < gif->Image.Height; ++y)
                if (DGifGetLine(gif, out->pixels.data() + size_t(y) * size_t(w), w) != GIF_OK) {
                    status = -1;
                    break;
                }
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *ext;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
            // The empty loop reads past the extension's sub-blocks; the next record can only be
            // read once all of them are consumed.
            while (ext && DGifGetExtensionNext(gif, &ext) == GIF_OK) {
            }
        }
    }
    DGifCloseFile(gif, &error);
    return status;
}

int EncodeGiflib(const Image &image, Memory *out) {
    out->bytes.clear();
    int error = 0;
    GifFileType *gif = EGifOpen(out, GifWrite, &error);
    if (!gif) return -1;
    // giflib takes only powers of two as the number of colors, and 256 fits the 8-bit pixels. The
    // map is passed as the global one, and the image descriptor gets none of its own.
    ColorMapObject *map = GifMakeMapObject(256, image.colors);
    int status = 1;
    if (EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_OK)
        status = -1;
    // The loop condition includes the status, so a failed header or row ends the writing, while
    // the close and the release of the map below still happen.
    for (int y = 0; status == 1 && y < image.height; ++y)
        if (EGifPutLine(gif, const_cast<GifPixelType *>(image.pixels.data()) + size_t(y) * size_t(image.width),
                        image.width) != GIF_OK)
            status = -1;
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    const char *photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    cpu_set_t one;
    CPU_ZERO(&one);
    // Pins the thread to the core it is already running on, so it cannot move between runs.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    BitmapDesc color{}, indexed{};
    if (VELK_LoadBitmap(photo, &color, 24, ORDER_BGR) != STATUS_OK) {
        std::printf("no photograph at %s\n", photo);
        return 0;
    }
    if (VELK_ColorResBitmap(&color, &indexed, 8, COLORRES_OPTIMIZED | COLORRES_METHOD(DITHER_FLOYD_STEINBERG),
                            nullptr, 256, nullptr, nullptr) != STATUS_OK) {
        std::printf("color reduction failed\n");
        return 1;
    }
    VELK_FreeBitmap(&color);
    Image image;
    image.width = indexed.Width;
    image.height = indexed.Height;
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    VELK_RGBQUAD palette[256] = {};
    VELK_GetBitmapColors(&indexed, 0, 256, palette);
    for (int i = 0; i < 256; ++i) image.colors[i] = {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
    VELK_AccessBitmap(&indexed);
    for (int y = 0; y < image.height; ++y) {
        // Image wants the top row first. In a bottom-first bitmap of 100 rows, row 0 of the
        // picture is stored row 99.
        const int stored = indexed.ViewPerspective == TOP_LEFT ? y : image.height - 1 - y;
        VELK_GetBitmapRow(&indexed, image.pixels.data() + size_t(y) * size_t(image.width), stored, image.width);
    }
    VELK_ReleaseBitmap(&indexed);
    const double mpix = double(image.width) * image.height / 1e6;
    std::printf("photograph %dx%d (%.1f megapixels) in 256 colors; best of 7 alternating runs,\n"
                "thread CPU time, one core, files in memory\n",
                image.width, image.height, mpix);

    // The redirection comes after the photograph is loaded, because from here on velk's file calls
    // go to g_file and not to the disk.
    VELK_RedirectIO(MemOpen, MemRead, MemWrite, MemSeek, MemClose);
    Memory theirs;
    std::vector<uint8_t> ours_file;
    int ours_status = 0, their_status = 0;
    double ours = 0, giflib = 0;
    BestOfAlternating(
        7,
        [&] {
            // Both sides reserve 16 MiB, so growth of the output buffer does not weigh on one more
            // than the other. After the first run the capacity is there and the call costs almost
            // nothing.
            g_file.bytes.reserve(16 << 20);
            ours_status = VELK_SaveGIFBitmap("memory", &indexed, 8);
        },
        [&] {
            theirs.bytes.reserve(16 << 20);
            their_status = EncodeGiflib(image, &theirs);
        },
        &ours, &giflib);
    // Copied now because g_file is overwritten with giflib's output before the decoding test.
    ours_file = g_file.bytes;
    std::printf("%-8s %10s %10s %8s %14s %14s\n", "", "ours MP/s", "giflib MP/s", "ratio", "ours bytes", "giflib bytes");
    // The ratio is giflib's time over velk's, so 0.05 s against 0.02 s prints 2.50. The size
    // percentage is positive when velk's file is the larger one.
    std::printf("%-8s %10.1f %10.1f %8.2f %14zu %14zu  (size %+.2f%%)%s\n", "encode", mpix / ours, mpix / giflib,
                giflib / ours, ours_file.size(), theirs.bytes.size(),
                100.0 * (double(ours_file.size()) - double(theirs.bytes.size())) / double(theirs.bytes.size()),
                ours_status == 1 && their_status == 1 ? "" : "  (failed)");

    // Both decode giflib's file, which neither side wrote for itself.
    g_file.bytes = theirs.bytes;
    // The copies give both decoders buffers of the right size, which StoreRows and DecodeGiflib
    // need before they write any row.
    Image ours_image = image, their_image = image;
    BestOfAlternating(
        7, [&] { ours_status = DecodeOurs(&ours_image); },
        [&] { their_status = DecodeGiflib(theirs, &their_image); }, &ours, &giflib);
    const bool same = ours_image.pixels == image.pixels && their_image.pixels == image.pixels;
    std::printf("%-8s %10.1f %10.1f %8.2f%s\n", "decode", mpix / ours, mpix / giflib, giflib / ours,
                ours_status == 1 && their_status == 1 && same ? "" : "  (failed or pixels differ)");
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
    VELK_FreeBitmap(&indexed);
    return 0;
}
