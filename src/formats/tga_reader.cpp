// The Targa reader: color-mapped, true-color and gray images, stored plain
// or run-length coded, their rows in file order.
//
// Damage policy: a header that does not describe a readable image, or a
// file too short for what it describes (see tga::CheckHeader), is refused
// before anything is allocated. Color-map entries beyond index 255 are
// dropped. Run packets may cross rows; each row takes what it needs of a
// packet and the rest goes to the next row. Pixel data that ends before the
// last row ends the read with -7 after the complete rows.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "formats/tga.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "velk_platform.h"

namespace velk::io {
namespace {

// Run-length packets: a header byte, bit 7 set for a run of one pixel
// repeated (low 7 bits + 1) times, clear for that many pixels stored. A
// packet's pixels left at the end of a row go to the next one.
class RunPackets {
  public:
    RunPackets(BytePump &in, int pixelBytes) : in_(in), bytes_(size_t(pixelBytes)) {}
    bool DecodeRow(uint8_t *out, int width) {
        for (int x = 0; x < width;) {
            if (left_ == 0) {
                uint8_t header;
                if (!in_.Next(&header)) return false;
                run_ = (header & 0x80) != 0;
                left_ = (header & 0x7F) + 1;
                if (run_ && !in_.Take(pixel_, bytes_)) return false;
            }
            const int n = std::min(left_, width - x);
            uint8_t *at = out + size_t(x) * bytes_;
            if (run_) {
                for (int i = 0; i < n; ++i) std::memcpy(at + size_t(i) * bytes_, pixel_, bytes_);
            } else if (!in_.Take(at, size_t(n) * bytes_)) {
                return false;
            }
            x += n, left_ -= n;
        }
        return true;
    }

  private:
    BytePump &in_;
    size_t bytes_;
    uint8_t pixel_[4] = {};
    bool run_ = false;
    int left_ = 0;
};

// A 15- or 16-bit color-map entry: a little-endian word of 5-bit red (bits
// 10-14), green and blue, each widened to 8 bits.
VELK_RGBQUAD FromWord(uint32_t word) {
    const auto widen = [](uint32_t v) { return uint8_t(v << 3 | v >> 2); };
    return {widen(word & 31), widen(word >> 5 & 31), widen(word >> 10 & 31), 0};
}

StatusCode ReadColorMap(ByteReader &in, const tga::Header &h, VELK_RGBQUAD *colors, int *count) {
    const int entry_bytes = (h.map_entry_bits + 7) / 8;
    ScratchBuffer map(size_t(h.map_bytes) + 4);
    if (!map.ok()) return STATUS_OUT_OF_MEMORY;
    if (!in.read_exact(map.data(), size_t(h.map_bytes))) return STATUS_READ_FAILED;
    // Entries are placed from the first index on, below 256 only.
    const int placed = std::clamp(256 - h.map_first, 0, h.map_length);
    for (int i = 0; i < placed; ++i) {
        const uint8_t *e = map.data() + size_t(i) * size_t(entry_bytes);
        colors[h.map_first + i] = entry_bytes >= 3   ? VELK_RGBQUAD{e[0], e[1], e[2], 0}
                                  : entry_bytes == 2 ? FromWord(LoadU16LE(e))
                                                     : VELK_RGBQUAD{e[0], e[0], e[0], 0};  // a gray level
    }
    *count = placed > 0 ? h.map_first + placed : 0;
    return STATUS_OK;
}

// Reverses the pixels of a row stored right to left.
void Mirror(uint8_t *row, int width, int bytes) {
    for (int a = 0, b = width - 1; a < b; ++a, --b)
        for (int k = 0; k < bytes; ++k) std::swap(row[a * bytes + k], row[b * bytes + k]);
}

StatusCode ReadTga(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    ByteReader in = file.Reader();
    uint8_t bytes[tga::kHeaderBytes];
    if (!in.read_exact(bytes, sizeof bytes)) return STATUS_READ_FAILED;
    tga::Header h;
    status = tga::CheckHeader(bytes, in.size(), &h);
    if (status != STATUS_OK) return status;
    status = CheckImageLimits(h.width, h.height, h.depth);
    if (status != STATUS_OK) return status;
    if (!in.skip(h.id_length)) return STATUS_READ_FAILED;

    VELK_RGBQUAD colors[256] = {};
    int count = 0;
    if (h.mapped) {
        status = ReadColorMap(in, h, colors, &count);
        if (status != STATUS_OK) return status;
    } else {
        if (!in.skip(h.map_bytes)) return STATUS_READ_FAILED;
        if (h.gray) {
            for (int i = 0; i < 256; ++i) colors[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
            count = 256;
        }
    }

    ReaderDelivery out(desc, callback, bitsPerPixel, userData);
    ReaderImage image;
    image.format = FMT_TGA;
    image.width = h.width;
    image.height = h.height;
    image.bits = h.depth;
    image.file_order = h.depth > 8 ? ORDER_BGR : ORDER_RGB;
    image.view = h.top_first ? TOP_LEFT : BOTTOM_LEFT;
    image.colors = colors;
    image.color_count = count;
    image.custom_palette = h.mapped || h.image_type == 3 || h.image_type == 11;
    status = out.Begin(image);
    if (status != STATUS_OK) return status;
    desc->Flags &= ~INTERLACED;
    desc->DisplayOffsetX = h.x_origin;
    desc->DisplayOffsetY = h.y_origin;
    if (h.depth > 8 && desc->BitsPerPixel > 8 && !(desc->Flags & FIXED_PALETTE)) {
        // True color holds no palette: one left from before goes.
        velk_palette_delete(desc->PaletteHandle);
        desc->PaletteHandle = nullptr;
        desc->ColorCount = 0;
        desc->Flags &= ~PALETTE_INDICES;
    }

    // Stored pixels land in `stored`; gray pixels with alpha keep their gray byte.
    const bool gray_alpha = h.gray && h.pixel_bytes == 2;
    const size_t stored_bytes = size_t(h.width) * size_t(h.pixel_bytes);
    ScratchBuffer stored(stored_bytes + 8);
    if (!stored.ok()) return STATUS_OUT_OF_MEMORY;
    BytePump chunks(in);
    RunPackets packets(chunks, h.pixel_bytes);
    for (int y = 0; y < h.height; ++y) {
        uint8_t *row = gray_alpha ? stored.data() : out.row();
        const bool whole = h.run_length ? packets.DecodeRow(row, h.width) : chunks.Take(row, stored_bytes);
        if (!whole) return STATUS_READ_FAILED;
        if (gray_alpha)
            for (int x = 0; x < h.width; ++x) out.row()[x] = row[2 * x];
        if (h.right_to_left) Mirror(out.row(), h.width, h.depth / 8);
        const int answer = out.Deliver(y);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_LoadTGAFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::io::LoadRowByRow(velk::io::ReadTga, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadTGABitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&] { return velk::io::LoadWholeImage(VELK_LoadTGAFile, name, desc); });
}

}  // extern "C"
