// PNG decode and encode of a photograph, one core, side by side: the
// library (from and to memory, through its load and save pipelines),
// libspng called alone (the floor under the library's own use of it) and
// Pillow (libpng and zlib), each at zlib level 6.
#include <sched.h>
#include <unistd.h>
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

// Times three PNG codecs on the same pixels and prints each one's time, speed and time relative to
// velk's. main turns the photograph into tightly packed RGB rows, and SpngEncode compresses them
// once into the PNG that feeds the decoders, from memory in process and from a temporary file for
// Python. The encode rounds start from the loaded bitmap, the packed rows or Pillow's decoded
// copy, so image is freed only after them. SpngEncode gives back an empty vector on failure, which
// main takes as a reason to stop before any timing.
std::vector<unsigned char> SpngEncode(const std::vector<unsigned char> &rgb, int width, int height) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, 9);  // as the library sets it
    spng_ihdr ihdr = {uint32_t(width), uint32_t(height), 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    std::vector<unsigned char> out;
    // SPNG_FMT_PNG says the pixels already have the header's layout, and FINALIZE writes the end
    // of the file, without which the buffer would not be a complete PNG.
    if (spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int error = 0;
        // The buffer now belongs to the caller, so it is copied out and freed here; spng_ctx_free
        // would not release it.
        auto *png = static_cast<unsigned char *>(spng_get_png_buffer(ctx, &length, &error));
        if (png) out.assign(png, png + length);
        free(png);
    }
    spng_ctx_free(ctx);
    return out;
}

bool SpngDecode(const std::vector<unsigned char> &png, std::vector<unsigned char> *rgb) {
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    bool ok = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        // The size comes from the header, so the buffer fits exactly; when a caller passes the
        // same vector again, resize leaves its storage alone.
        rgb->resize(size);
        ok = spng_decode_image(ctx, rgb->data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

// A reference of 0 leaves the ratio out, as velk's own rows do. Otherwise 300 ms against a
// reference of 200 ms prints 1.50, so above 1 means slower than velk.
void Row(const char *name, double seconds, double megapixels, double reference) {
    if (seconds <= 0) {
        std::printf("  %-34s unavailable\n", name);
        return;
    }
    std::printf("  %-34s %8.1f ms %7.1f MP/s", name, seconds * 1e3, megapixels / seconds);
    if (reference > 0) std::printf("   its time / velk's: %.2f", seconds / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);  // Pillow's interpreter inherits it

    const std::string photo = argc > 1 ? argv[1] : VELK_SHARED_DIR "/photos/slrindoor.jpg";
    BitmapDesc image;
    if (VELK_LoadBitmap(photo.c_str(), &image, 24, ORDER_RGB) != STATUS_OK) {
        std::printf("cannot load %s\n", photo.c_str());
        return 1;
    }
    const int width = image.Width, height = image.Height;
    const double mp = width * double(height) / 1e6;
    // The pixels top row first, for libspng.
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    VELK_AccessBitmap(&image);
    for (int y = 0; y < height; ++y) {
        // A bitmap not stored top first is read from its far end: with height 4, y = 0 fetches
        // stored row 3 and y = 3 row 0.
        const int stored = image.ViewPerspective == TOP_LEFT ? y : height - 1 - y;
        VELK_GetBitmapRow(&image, &rgb[size_t(y) * width * 3], stored, width * 3);
    }
    VELK_ReleaseBitmap(&image);

    // The file every decoder reads: libspng's, so no encoder is favoured.
    const std::vector<unsigned char> png = SpngEncode(rgb, width, height);
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char dir_template[] = "/tmp/velk_png_bench_XXXXXX";
    if (png.empty() || !mkdtemp(dir_template)) return 1;
    const std::string file = std::string(dir_template) + "/photo.png";
    FILE *out = std::fopen(file.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
    std::printf("%s: %dx%d, %.1f megapixels, PNG of %.1f MB, zlib level 6, one core, best of 5\n",
                photo.c_str(), width, height, mp, png.size() / 1e6);

    const double velk_decode = bench::BestSeconds(5, [&] {
        BitmapDesc back;
        VELK_LoadBitmapMemory(png.data(), &back, 24, ORDER_RGB, int(png.size()));
        VELK_FreeBitmap(&back);
    });
    std::vector<unsigned char> decoded;
    const double spng_decode = bench::BestSeconds(5, [&] { SpngDecode(png, &decoded); });
    // Image.open only reads the header and load does the decoding, so both are timed; reading the
    // file comes before the clock starts.
    const double pillow_decode = bench::RunPython(
        "import io, time\nfrom PIL import Image\ndata = open('" + file + "', 'rb').read()\nbest = 1e9\n"
        "for i in range(6):\n    t = time.perf_counter(); im = Image.open(io.BytesIO(data)); im.load()\n"
        "    best = min(best, time.perf_counter() - t)\nprint(best)");

    int32_t saved = 0;
    const double velk_encode = bench::BestSeconds(5, [&] {
        VELK_HGLOBAL block = nullptr;
        VELK_SaveBitmapMemory(&block, &image, FMT_PNG, 24, 6, &saved);
        velk_global_free(block);
    });
    const double spng_encode = bench::BestSeconds(5, [&] { SpngEncode(rgb, width, height); });
    const double pillow_encode = bench::RunPython(
        "import io, time\nfrom PIL import Image\nim = Image.open('" + file + "'); im.load()\nbest = 1e9\n"
        "for i in range(6):\n    t = time.perf_counter(); im.save(io.BytesIO(), 'PNG', compress_level=6)\n"
        "    best = min(best, time.perf_counter() - t)\nprint(best)");

    std::printf("Decode:\n");
    Row("velk VELK_LoadBitmapMemory", velk_decode, mp, 0);
    Row("libspng alone (spng_decode_image)", spng_decode, mp, velk_decode);
    Row("Pillow Image.open + load", pillow_decode, mp, velk_decode);
    std::printf("Encode (velk's file %.1f MB):\n", saved / 1e6);
    Row("velk VELK_SaveBitmapMemory", velk_encode, mp, 0);
    Row("libspng alone (spng_encode_image)", spng_encode, mp, velk_encode);
    Row("Pillow save", pillow_encode, mp, velk_encode);
    std::printf("Against Pillow: decode %.2fx, encode %.2fx\n", pillow_decode / velk_decode,
                pillow_encode / velk_encode);
    VELK_FreeBitmap(&image);
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(file.c_str());
    rmdir(dir_template);
    return 0;
}
