// The PCX reader: one page of a PCX or DCX file, its rows top first, the
// planes of each row merged into pixels.
//
// Damage policy: a header that does not describe a readable image (see
// pcx::CheckHeader), or whose rows the page could not hold even at the
// best run-length ratio, is refused before anything is allocated. Runs may
// cross rows and planes, as writers make them. Run-length data that ends
// before the last row ends the read with -7 after the complete rows. A
// 256-color page without its palette at the end gets gray levels.
#include <algorithm>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "formats/pcx.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/row_store.h"
#include "io/tiff_options.h"

namespace velk::io {
namespace {

// Run-length coded bytes (a byte of 0xC0 or more repeats the next byte its
// low 6 bits times), pulled through the byte reader in chunks.
class RunLengthBytes {
  public:
    explicit RunLengthBytes(ByteReader &in) : bytes_(in) {}
    // Decodes n bytes into out; false when the data ends first.
    bool Decode(uint8_t *out, size_t n) {
        while (n > 0) {
            if (run_ > 0) {
                const size_t k = std::min(run_, n);
                std::memset(out, value_, k);
                out += k, n -= k, run_ -= k;
                continue;
            }
            uint8_t byte;
            if (!Next(&byte)) return false;
            if (byte < 0xC0) {
                *out++ = byte;
                --n;
                continue;
            }
            if (!Next(&value_)) return false;
            run_ = byte & 0x3F;
        }
        return true;
    }

  private:
    bool Next(uint8_t *byte) { return bytes_.Next(byte); }

    BytePump bytes_;
    size_t run_ = 0;
    uint8_t value_ = 0;
};

// Bits of two neighbouring pixels of one plane byte, as the low bits of a
// 4-bit pair: entry [b][j] holds pixel 2j's bit at bit 4 and pixel 2j + 1's
// at bit 0.
struct NibbleSpread {
    uint8_t pairs[256][4];
};
constexpr NibbleSpread MakeNibbleSpread() {
    NibbleSpread t{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 4; ++j)
            t.pairs[b][j] = uint8_t(((b >> (7 - 2 * j)) & 1) << 4 | ((b >> (6 - 2 * j)) & 1));
    return t;
}
constexpr NibbleSpread kSpread = MakeNibbleSpread();
static_assert(kSpread.pairs[0x80][0] == 0x10 && kSpread.pairs[0x01][3] == 0x01);

// Makes the delivered row from the row's planes (plane k at k × stride).
using MergePlanes = void (*)(const uint8_t *planes, size_t stride, int planeCount, int width,
                             int depth, uint8_t *row);

void OnePlane(const uint8_t *planes, size_t, int, int width, int depth, uint8_t *row) {
    std::memcpy(row, planes, size_t(PixelBytes(width, depth)));
}

// 1 bit in 2 to 4 planes: plane k gives bit k of each 4-bit value.
void BitPlanes(const uint8_t *planes, size_t stride, int planeCount, int width, int, uint8_t *row) {
    const int bytes = (width + 7) / 8;
    for (int i = 0; i < bytes; ++i) {
        uint8_t out[4] = {};
        for (int k = 0; k < planeCount; ++k) {
            const uint8_t *spread = kSpread.pairs[planes[size_t(k) * stride + size_t(i)]];
            for (int j = 0; j < 4; ++j) out[j] = uint8_t(out[j] | spread[j] << k);
        }
        const int keep = std::min(4, (width - 8 * i + 1) / 2);
        std::memcpy(row + 4 * i, out, size_t(keep));
    }
}

// Three 8-bit planes of red, green and blue.
void ColorPlanes(const uint8_t *planes, size_t stride, int, int width, int, uint8_t *row) {
    const uint8_t *r = planes, *g = planes + stride, *b = planes + 2 * stride;
    for (int x = 0; x < width; ++x) {
        row[3 * x] = r[x];
        row[3 * x + 1] = g[x];
        row[3 * x + 2] = b[x];
    }
}

void GrayRamp(VELK_RGBQUAD *colors) {
    for (int i = 0; i < 256; ++i) colors[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

// The colors of a page by its depth.
void PageColors(const pcx::Header &h, ByteReader page, VELK_RGBQUAD *colors, int *count) {
    const uint8_t *p = h.palette;
    if (h.depth == 8) {
        *count = 256;
        uint8_t tail[pcx::kPaletteBytes];
        ByteReader end = page.window(page.size() - pcx::kPaletteBytes, pcx::kPaletteBytes);
        if (page.size() < pcx::kHeaderBytes + pcx::kPaletteBytes || !end.read_exact(tail, sizeof tail) ||
            tail[0] != 12) {
            GrayRamp(colors);
            return;
        }
        for (int i = 0; i < 256; ++i) colors[i] = {tail[1 + 3 * i + 2], tail[1 + 3 * i + 1], tail[1 + 3 * i], 0};
    } else if (h.depth == 4) {
        *count = 16;
        for (int i = 0; i < 16; ++i) colors[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i], 0};
    } else if (h.depth == 1) {
        *count = 2;
        // Two equal entries say nothing: black and white then.
        if (std::memcmp(p, p + 3, 3) == 0) {
            colors[0] = {0, 0, 0, 0};
            colors[1] = {255, 255, 255, 0};
        } else {
            for (int i = 0; i < 2; ++i) colors[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i], 0};
        }
    } else {
        *count = 0;
    }
}

StatusCode ReadPcx(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    ByteReader whole = file.Reader();
    pcx::Page located;
    status = pcx::LocatePage(whole, WantedPage(), &located);
    if (status != STATUS_OK) return status;
    ByteReader page = whole.window(located.start, located.end - located.start);
    uint8_t bytes[pcx::kHeaderBytes];
    if (!page.read_exact(bytes, sizeof bytes)) return STATUS_FORMAT_NOT_RECOGNISED;
    pcx::Header h;
    status = pcx::CheckHeader(bytes, &h);
    if (status != STATUS_OK) return status;
    status = CheckImageLimits(h.width, h.height, h.depth);
    if (status != STATUS_OK) return status;
    if (!pcx::DataCanHold(h, page.remaining())) return STATUS_READ_FAILED;

    VELK_RGBQUAD colors[256] = {};
    int count = 0;
    PageColors(h, page, colors, &count);
    ReaderDelivery out(desc, callback, bitsPerPixel, userData);
    ReaderImage image;
    image.format = FMT_PCX;
    image.width = h.width;
    image.height = h.height;
    image.bits = h.depth;
    image.file_order = ORDER_RGB;
    image.colors = colors;
    image.color_count = count;
    image.custom_palette = h.depth <= 8;
    image.widen = ReaderImage::kAnyDepth;
    status = out.Begin(image);
    if (status != STATUS_OK) return status;
    desc->Flags &= ~INTERLACED;
    // A resolution of 0 says nothing; the descriptor keeps its own.
    if (h.x_resolution > 0) desc->XResolution = h.x_resolution;
    if (h.y_resolution > 0) desc->YResolution = h.y_resolution;

    const MergePlanes merge = h.depth == 24 ? ColorPlanes : h.planes > 1 ? BitPlanes : OnePlane;
    const size_t stride = size_t(h.bytes_per_line);
    // Planes of one row, each at least as long as a delivered row needs.
    ScratchBuffer planes(size_t(h.row_bytes) + 8);
    if (!planes.ok()) return STATUS_OUT_OF_MEMORY;
    RunLengthBytes runs(page);
    for (int y = 0; y < h.height; ++y) {
        if (!runs.Decode(planes.data(), size_t(h.row_bytes))) return STATUS_READ_FAILED;
        merge(planes.data(), stride, h.planes, h.width, h.depth, out.row());
        const int answer = out.Deliver(y);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

int StoreRow(BitmapDesc *desc, uint8_t *rows, int count, void *userData) {
    if (!desc || !rows || count < 0) return STATUS_FORMAT_NOT_RECOGNISED;
    return static_cast<RowStore *>(userData)->Store(rows, count);
}

}  // namespace
}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_LoadPCXFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::io::LoadRowByRow(velk::io::ReadPcx, name, desc, callback, bitsPerPixel, userData);
}

// The whole-image frame, refusing storage that falls back to a disk file.
VELK_API StatusCode VELK_LoadPCXBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        ImageFileInfo info;
        StatusCode status = VELK_FileInfo(name, &info);
        if (status != STATUS_OK) return status;
        if (info.Format != FMT_PCX) return STATUS_FORMAT_NOT_RECOGNISED;
        status = VELK_InitBitmap(desc, info.Width, info.Height, info.BitsPerPixel);
        if (status == STATUS_OK) status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
        if (status == STATUS_OK && (desc->Flags & DISK)) status = STATUS_OUT_OF_MEMORY;
        if (status == STATUS_OK) {
            velk::io::RowStore store(desc);
            velk::ScopedAccess access(desc);
            status = VELK_LoadPCXFile(name, desc, velk::io::StoreRow, info.BitsPerPixel, &store);
        }
        if (status != STATUS_OK) VELK_FreeBitmap(desc);
        return status;
    });
}

}  // extern "C"
