// TIFF side by side with libtiff in process, on one core: LZW decoding and
// encoding of the 16-megapixel photograph (the coders alone on a strip in
// memory, and whole files through each library's file interface, both
// flushed to the disk as a save here is), and a dithered A4 page at 300 dpi
// in Group 4 through the TIFF file interfaces. Rounds of the two sides
// alternate; the best of each is kept.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bench_util.h"
#include "libtiff_memory.h"
#include "formats/tiff_lzw.h"
#include "io/byte_reader.h"

namespace {

// The rows of a 24-bit bitmap, top first, red-green-blue, unpadded.
std::vector<uint8_t> RgbRows(BitmapDesc *desc) {
    std::vector<uint8_t> out(size_t(desc->Width) * 3 * desc->Height);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < desc->Height; ++y) {
        VELK_GetBitmapRow(desc, row.data(), desc->ViewPerspective == TOP_LEFT ? y : desc->Height - 1 - y,
                          desc->BytesPerLine);
        uint8_t *o = out.data() + size_t(y) * desc->Width * 3;
        for (int x = 0; x < desc->Width; ++x) {
            o[3 * x] = row[3 * x + 2];
            o[3 * x + 1] = row[3 * x + 1];
            o[3 * x + 2] = row[3 * x];
        }
    }
    VELK_ReleaseBitmap(desc);
    return out;
}

// Sets up a page of libtiff's: size, samples, compression, strips.
void Describe(TIFF *tif, int width, int height, int samples, int bits, int compression, uint32_t rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip ? rowsPerStrip : TIFFDefaultStripSize(tif, 0));
}

// libtiff writes the rows (top first, unpadded) into a file of strips,
// which is then flushed to the disk as this library's saves flush theirs
// before they replace the target.
void LibtiffWriteFile(const std::string &path, const std::vector<uint8_t> &rows, int width, int height,
                      int samples, int bits, int compression, uint32_t rowsPerStrip) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    Describe(tif, width, height, samples, bits, compression, rowsPerStrip);
    uint32_t perStrip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
    const size_t rowBytes = (size_t(width) * samples * bits + 7) / 8;
    for (uint32_t y = 0, strip = 0; y < uint32_t(height); y += perStrip, ++strip) {
        const uint32_t n = std::min(perStrip, uint32_t(height) - y);
        TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t *>(rows.data() + rowBytes * y), tsize_t(rowBytes * n));
    }
    TIFFClose(tif);
    const int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) {
        if (fdatasync(fd) != 0) std::perror("fdatasync");
        close(fd);
    }
}

// libtiff reads every strip of a file into one buffer.
void LibtiffReadFile(const std::string &path, std::vector<uint8_t> *out) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    const tsize_t stripBytes = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    out->resize(size_t(stripBytes) * strips);
    size_t at = 0;
    for (uint32_t s = 0; s < strips; ++s) {
        const tsize_t got = TIFFReadEncodedStrip(tif, s, out->data() + at, stripBytes);
        if (got > 0) at += size_t(got);
    }
    out->resize(at);
    TIFFClose(tif);
}

// Best times of `rounds` runs of each, taken in turn so that a busy moment
// of the machine falls on both alike.
template <class Fn>
double Seconds(Fn &fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
template <class Ours, class Theirs>
std::pair<double, double> Race(int rounds, Ours ours, Theirs theirs) {
    ours();
    theirs();
    double a = 1e30, b = 1e30;
    for (int i = 0; i < rounds; ++i) {
        a = std::min(a, Seconds(ours));
        b = std::min(b, Seconds(theirs));
    }
    return {a, b};
}

int CountRows(BitmapDesc *, uint8_t *, int count, void *rows) {
    *static_cast<int *>(rows) += count;
    return 1;
}

// The picture of a page of text, tints and a photograph in gray, dithered
// to 1 bit by error diffusion as a scanner's or fax driver's page would be.
bool DitheredPage(BitmapDesc *page, int width, int height) {
    if (VELK_CreateBitmap(page, MEMKIND_GLOBAL, width, height, 0, ORDER_BGR, nullptr, TOP_LEFT) != STATUS_OK)
        return false;
    std::vector<uint8_t> row(size_t(page->BytesPerLine));
    VELK_AccessBitmap(page);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float v = 0.5f + 0.45f * std::sin(x * 0.004f) * std::cos(y * 0.003f);
            const float dx = x - width / 2.f, dy = y - height / 2.f;
            if (dx * dx + dy * dy < 700.f * 700.f) v = 1.f - v * 0.8f;
            if (y > height * 6 / 7 && (y / 40) % 2 == 0 && ((x / 25) % 7) != 0) v = (x % 3 == 0) ? 0.1f : 0.95f;
            row[size_t(x)] = uint8_t(std::clamp(v, 0.f, 1.f) * 255);
        }
        VELK_PutBitmapRow(page, row.data(), y, page->BytesPerLine);
    }
    VELK_ReleaseBitmap(page);
    return VELK_DitherBitmap(page, DITHER_FLOYD_STEINBERG, 1) == STATUS_OK;
}

}  // namespace

int main() {
    // One core: the one this process starts on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    TIFFSetWarningHandler(nullptr);
    char dirTemplate[] = "/tmp/velk-tiff-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    int failures = 0;

    const std::string photoPath = std::string(VELK_SHARED_DIR) + "/photos/slrindoor.jpg";
    BitmapDesc photo{};
    if (VELK_LoadBitmap(photoPath.c_str(), &photo, 24, ORDER_BGR) != STATUS_OK) {
        std::printf("the photograph %s is missing: LZW skipped\n", photoPath.c_str());
    } else {
        const int w = photo.Width, h = photo.Height;
        const std::vector<uint8_t> rgb = RgbRows(&photo);
        const size_t rowBytes = size_t(w) * 3;
        std::printf("LZW: the photograph, %d x %d, 24 bits (%.1f MB), one core\n", w, h, rgb.size() / 1e6);

        // The coders on one strip of the whole image in memory.
        std::vector<uint8_t> ours;
        MemoryFile theirs;
        const auto [encode, libtiffEncode] = Race(7, [&] {
            ours.clear();
            velk::tiff::TiffLzwEncoder lzw(
                [](void *c, const uint8_t *b, size_t n) {
                    auto *v = static_cast<std::vector<uint8_t> *>(c);
                    v->insert(v->end(), b, b + n);
                    return StatusCode(STATUS_OK);
                },
                &ours);
            lzw.Begin();
            for (int y = 0; y < h; ++y) lzw.Encode(rgb.data() + rowBytes * size_t(y), rowBytes);
            lzw.Finish();
        }, [&] {
            theirs.bytes.clear();
            TIFF *tif = OpenMemory(&theirs, "w");
            Describe(tif, w, h, 3, 8, COMPRESSION_LZW, uint32_t(h));
            TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(rgb.data()), tsize_t(rgb.size()));
            TIFFClose(tif);
        });
        // Both decode libtiff's strip.
        TIFF *tif = OpenMemory(&theirs, "r");
        toff_t *offsets = nullptr, *counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        const std::vector<uint8_t> strip(theirs.bytes.begin() + long(offsets[0]),
                                         theirs.bytes.begin() + long(offsets[0] + counts[0]));
        TIFFClose(tif);
        std::vector<uint8_t> decoded(rgb.size()), libtiffDecoded(rgb.size());
        const auto [decode, libtiffDecode] = Race(7, [&] {
            velk::io::Source memory(strip.data(), strip.size());
            velk::tiff::TiffLzwDecoder lzw;
            lzw.Begin(velk::io::ByteReader(&memory, 0, int64_t(strip.size())), int64_t(rgb.size()));
            for (int y = 0; y < h; ++y) {
                const uint8_t *r = lzw.Next(rowBytes);
                if (!r) break;
                std::memcpy(decoded.data() + rowBytes * size_t(y), r, rowBytes);
            }
        }, [&] {
            TIFF *t = OpenMemory(&theirs, "r");
            TIFFReadEncodedStrip(t, 0, libtiffDecoded.data(), tsize_t(libtiffDecoded.size()));
            TIFFClose(t);
        });
        const bool same = decoded == rgb && libtiffDecoded == rgb;
        failures += !same;
        std::printf("one strip: coded %.2f MB here, %.2f MB by libtiff; decodes %s\n", ours.size() / 1e6,
                    strip.size() / 1e6, same ? "identical" : "DIFFER");
        bench::Report("LZW encode, coder", encode, libtiffEncode, "libtiff");
        bench::Report("LZW decode, coder", decode, libtiffDecode, "libtiff");

        // Whole files: this library's save and load against libtiff's
        // writing and reading of strips (its default strip size).
        const std::string mine = dir + "/velk.tif", peer = dir + "/libtiff.tif";
        const auto [saveFile, libtiffSaveFile] = Race(
            5,
            [&] {
                if (VELK_SaveTIFBitmap(mine.c_str(), &photo, 24, TIFF_SAVE_LZW) != STATUS_OK) ++failures;
            },
            [&] { LibtiffWriteFile(peer, rgb, w, h, 3, 8, COMPRESSION_LZW, 0); });
        int rows = 0;
        std::vector<uint8_t> read;
        const auto [loadFile, libtiffLoadFile] = Race(
            5,
            [&] {
                BitmapDesc d{};
                rows = 0;
                if (VELK_LoadTIFFile(peer.c_str(), &d, CountRows, 24, &rows) != STATUS_OK || rows != h) ++failures;
                VELK_FreeBitmap(&d);
            },
            [&] { LibtiffReadFile(peer, &read); });
        std::vector<uint8_t> readOurs;
        LibtiffReadFile(mine, &readOurs);
        failures += read != rgb || readOurs != rgb;
        std::printf("files: velk's %s, libtiff's strips %s, libtiff reads velk's file %s\n",
                    readOurs == rgb ? "written" : "WRONG", read == rgb ? "written" : "WRONG",
                    readOurs == rgb ? "identically" : "DIFFERENTLY");
        bench::Report("LZW file save", saveFile, libtiffSaveFile, "libtiff");
        bench::Report("LZW file load (libtiff's file)", loadFile, libtiffLoadFile, "libtiff");
        VELK_FreeBitmap(&photo);
    }

    // Group 4: a dithered A4 page at 300 dpi through the file interfaces.
    constexpr int kWidth = 2480, kHeight = 3508;
    BitmapDesc page{};
    if (!DitheredPage(&page, kWidth, kHeight)) {
        std::printf("the page could not be made\n");
        return 1;
    }
    const size_t stride = (kWidth + 7) / 8;
    std::vector<uint8_t> bits(stride * kHeight);
    std::vector<uint8_t> row(size_t(page.BytesPerLine));
    VELK_AccessBitmap(&page);
    for (int y = 0; y < kHeight; ++y) {
        VELK_GetBitmapRow(&page, row.data(), page.ViewPerspective == TOP_LEFT ? y : kHeight - 1 - y,
                          page.BytesPerLine);
        std::memcpy(bits.data() + stride * size_t(y), row.data(), stride);
    }
    VELK_ReleaseBitmap(&page);
    std::printf("Group 4: a dithered A4 page at 300 dpi, %d x %d, one core\n", kWidth, kHeight);
    const std::string mine = dir + "/velk-g4.tif", peer = dir + "/libtiff-g4.tif";
    const auto [save, libtiffSave] = Race(
        9, [&] { if (VELK_SaveTIFBitmap(mine.c_str(), &page, 1, TIFF_SAVE_G4) != STATUS_OK) ++failures; },
        [&] { LibtiffWriteFile(peer, bits, kWidth, kHeight, 1, 1, COMPRESSION_CCITTFAX4, kHeight); });
    int rows = 0;
    std::vector<uint8_t> read;
    const auto [load, libtiffLoad] = Race(
        9,
        [&] {
            BitmapDesc d{};
            rows = 0;
            if (VELK_LoadTIFFile(peer.c_str(), &d, CountRows, 1, &rows) != STATUS_OK || rows != kHeight) ++failures;
            VELK_FreeBitmap(&d);
        },
        [&] { LibtiffReadFile(peer, &read); });
    std::vector<uint8_t> readOurs;
    LibtiffReadFile(mine, &readOurs);
    // velk's page is WhiteIsZero (1 black), libtiff's as written here BlackIsZero.
    for (uint8_t &b : readOurs) b = uint8_t(~b);
    for (size_t y = 0; y < size_t(kHeight); ++y) readOurs[y * stride + stride - 1] &= uint8_t(0xFF << ((8 - kWidth % 8) % 8));
    const bool same = readOurs == bits && read == bits;
    failures += !same;
    std::printf("velk's file %ju bytes, libtiff's %ju; libtiff reads both %s\n",
                uintmax_t(std::filesystem::file_size(mine)), uintmax_t(std::filesystem::file_size(peer)),
                same ? "as the page" : "DIFFERENTLY");
    bench::Report("G4 file save", save, libtiffSave, "libtiff");
    bench::Report("G4 file load (libtiff's file)", load, libtiffLoad, "libtiff");
    VELK_FreeBitmap(&page);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) return 1;
    return failures ? 1 : 0;
}
