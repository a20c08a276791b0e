// Group 4 coding of a dithered A4 page at 300 dpi (2480 x 3508), side by
// side with libtiff in process, both on one core: encode and decode times
// and their ratios. Also Group 3 two-dimensional and modified Huffman, for
// reference.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "bench_util.h"
#include "libtiff_memory.h"
#include "ccitt/ccitt.h"

namespace {

using namespace velk::ccitt;

// Both sides must agree on this page size: the buffers, the TIFF tags and Params are all built
// from these two values.
constexpr int kWidth = 2480, kHeight = 3508;

// A page of gray shapes (gradients, discs, stripes of "text") dithered to
// 1 bit by error diffusion, the kind of page a scanner or fax driver
// produces from a photograph or a halftone.
std::vector<uint8_t> DitheredPage() {
    // Gray runs from 0 for black to 1 for white. The whole page stays in floats because the
    // dithering below adds fractional error to pixels it has not reached yet.
    std::vector<float> gray(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The gradient stays between 0.05 and 0.95. Inside the disc of radius 700 it becomes 1
            // - 0.8v, so 0.05 turns into 0.96 and 0.95 into 0.24.
            float v = 0.5f + 0.45f * std::sin(x * 0.004f) * std::cos(y * 0.003f);
            const float dx = x - 1240.f, dy = y - 1700.f;
            if (dx * dx + dy * dy < 700.f * 700.f) v = 1.f - v * 0.8f;
            // Text bands are 40 rows high and take every other band, the first one covering rows
            // 3040 to 3079. Within a band, one 25-pixel cell in seven keeps the background, which
            // gives gaps like those between words.
            if (y > 3000 && (y / 40) % 2 == 0 && ((x / 25) % 7) != 0) v = (x % 3 == 0) ? 0.1f : 0.95f;
            gray[size_t(y) * kWidth + x] = v;
        }
    }
    const size_t stride = RowBytes(kWidth);
    std::vector<uint8_t> bits(stride * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        float *row = &gray[size_t(y) * kWidth];
        float *below = y + 1 < kHeight ? row + kWidth : nullptr;
        for (int x = 0; x < kWidth; ++x) {
            // Floyd-Steinberg: the rounding error goes to unvisited neighbors in sixteenths. A
            // gray of 0.3 becomes black with err 0.3, so the right pixel gains 0.131, and the
            // three below gain 0.056, 0.094 and 0.019. Shares that would leave the page are
            // dropped.
            const float old = row[x], now = old < 0.5f ? 0.f : 1.f, err = old - now;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (now == 0.f) bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));  // black
            if (x + 1 < kWidth) row[x + 1] += err * 7 / 16;
            if (below) {
                if (x > 0) below[x - 1] += err * 3 / 16;
                below[x] += err * 5 / 16;
                if (x + 1 < kWidth) below[x + 1] += err / 16;
            }
        }
    }
    return bits;
}

// The libtiff compression and the scheme of one entry have to describe the same coding, because
// our Decoder is run on the strip that libtiff wrote.
struct Variant {
    const char *name;
    int compression;  // TIFF Compression
    Scheme scheme;
    bool two;
};

// libtiff codes the page into a one-strip TIFF in memory.
void LibtiffEncode(const Variant &v, std::vector<uint8_t> &page, MemoryFile *file) {
    file->bytes.clear();
    TIFF *tif = OpenMemory(file, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
    // Bit 0 of the Group 3 options selects two-dimensional coding; the tag belongs to that
    // compression alone.
    if (v.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, v.two ? 1 : 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFWriteEncodedStrip(tif, 0, page.data(), tsize_t(page.size()));
    TIFFClose(tif);
}

// The first strip's bytes of a TIFF libtiff wrote.
std::vector<uint8_t> StripOf(MemoryFile *file) {
    TIFF *tif = OpenMemory(file, "r");
    toff_t *offsets = nullptr, *counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The offset and count arrays belong to the TIFF handle, so the bytes are copied out before
    // TIFFClose. An offset of 8 and a count of 1000 select bytes 8 to 1007.
    std::vector<uint8_t> strip(file->bytes.begin() + long(offsets[0]),
                               file->bytes.begin() + long(offsets[0] + counts[0]));
    TIFFClose(tif);
    return strip;
}

}  // namespace

int main() {
    // Pinning comes before any timing, so both coders are measured on CPU 0.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    TIFFSetWarningHandler(nullptr);

    std::vector<uint8_t> page = DitheredPage();
    const size_t stride = RowBytes(kWidth);
    std::printf("dithered A4 page at 300 dpi, %d x %d, one core\n", kWidth, kHeight);

    const Variant variants[] = {
        {"G4", COMPRESSION_CCITTFAX4, Scheme::kGroup4, false},
        {"G3 2-D", COMPRESSION_CCITTFAX3, Scheme::kGroup3, true},
        {"MH", COMPRESSION_CCITTRLE, Scheme::kModifiedHuffman, false},
    };
    int failures = 0;
    for (const Variant &v : variants) {
        Params p;
        p.width = kWidth;
        p.scheme = v.scheme;
        p.twoDimensional = v.two;
        VectorSink ours;
        // BestSeconds makes six calls here, one of them a warm-up. Clearing the sink and building
        // a new Encoder make each call produce the complete stream from the first row, so the size
        // printed later is that of one page.
        const double encode = bench::BestSeconds(5, [&] {
            ours.bytes.clear();
            Encoder encoder(p, &ours);
            for (int y = 0; y < kHeight; ++y) encoder.EncodeRow(&page[y * stride]);
            encoder.Finish();
        });
        MemoryFile theirs;
        const double libtiff_encode = bench::BestSeconds(5, [&] { LibtiffEncode(v, page, &theirs); });
        const std::vector<uint8_t> strip = StripOf(&theirs);

        // Both decode libtiff's strip.
        std::vector<uint8_t> decoded(stride * kHeight);
        // A new Decoder per call starts again at the beginning of the strip; its state then
        // carries from row to row, so rows must be decoded in order.
        const double decode = bench::BestSeconds(5, [&] {
            Decoder decoder(p, std::span<const uint8_t>(strip));
            for (int y = 0; y < kHeight; ++y) decoder.DecodeRow(&decoded[y * stride]);
        });
        std::vector<uint8_t> libtiff_decoded(stride * kHeight);
        const double libtiff_decode = bench::BestSeconds(5, [&] {
            TIFF *tif = OpenMemory(&theirs, "r");
            TIFFReadEncodedStrip(tif, 0, libtiff_decoded.data(), tsize_t(libtiff_decoded.size()));
            TIFFClose(tif);
        });
        // Coding is lossless, so both decoders have to reproduce the page bit for bit. One
        // mismatch in any variant makes the exit code 1.
        const bool same = decoded == page && libtiff_decoded == page;
        if (!same) ++failures;
        std::printf("%s: coded %zu bytes here, %zu by libtiff; decodes %s\n", v.name, ours.bytes.size(),
                    strip.size(), same ? "identical" : "DIFFER");
        char what[64];
        std::snprintf(what, sizeof what, "%s encode", v.name);
        bench::Report(what, encode, libtiff_encode, "libtiff");
        std::snprintf(what, sizeof what, "%s decode", v.name);
        bench::Report(what, decode, libtiff_decode, "libtiff");
    }
    return failures ? 1 : 0;
}
