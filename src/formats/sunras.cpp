// Sun raster files: a header of eight big-endian 32-bit words, a color map
// of red, green and blue planes, and rows padded to a multiple of 16 bits,
// stored plain or run-length coded (type 2: 0x80 n v for n + 1 copies of
// v, 0x80 0x00 for one 0x80, any other byte for itself; runs go on across
// rows). Pixels of 24 bits are blue, green, red (red, green, blue in type
// 3 files); those of 32 bits carry a pad byte before the three colors.
//
// Damage policy: a header of an unknown type is refused with -15; a plain
// file too short for its rows is refused with -7 before anything is
// allocated; coded data that ends inside a row ends the read with
// STATUS_DAMAGED_ROW after the rows before it were delivered.
#include "formats/sunras.h"

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"

namespace velk {
namespace {

using io::BytePump;

constexpr uint32_t kMagic = 0x59A66A95;
constexpr int kHeaderBytes = 32;
enum : int { kTypeOld = 0, kTypeStandard = 1, kTypeRunLength = 2, kTypeRgb = 3 };
enum : int { kMapNone = 0, kMapPlanes = 1, kMapRaw = 2 };

size_t FileRowBytes(int width, int depth) { return (size_t(width) * size_t(depth) + 15) / 16 * 2; }

// The run-length coded byte stream, whose runs may cross rows.
class RunLengthStream {
  public:
    explicit RunLengthStream(BytePump &in) : in_(in) {}
    bool Fill(uint8_t *out, size_t n) {
        size_t filled = 0;
        while (filled < n) {
            if (pending_ > 0) {
                const size_t k = std::min(pending_, n - filled);
                std::memset(out + filled, value_, k);
                filled += k;
                pending_ -= k;
                continue;
            }
            uint8_t b, count;
            if (!in_.Next(&b)) return false;
            if (b != 0x80) {
                out[filled++] = b;
                continue;
            }
            if (!in_.Next(&count)) return false;
            if (count == 0) {
                out[filled++] = 0x80;
            } else {
                if (!in_.Next(&value_)) return false;
                pending_ = size_t(count) + 1;
            }
        }
        return true;
    }

  private:
    BytePump &in_;
    size_t pending_ = 0;
    uint8_t value_ = 0;
};

// The palette a header and its color map give, into colors[256], and the
// number of its entries; false when the map cannot be read.
bool ReadPalette(const SunRasterHeader &h, io::ByteReader &in, VELK_RGBQUAD *colors, int *entries) {
    const int planar = h.map_type == kMapPlanes ? h.map_length / 3 : 0;
    if (planar > 0) {
        const int count = std::min(planar, 256);  // entries past 256 cannot be indexed
        uint8_t plane[256];
        for (int c = 0; c < 3; ++c) {
            io::ByteReader part = in.window(kHeaderBytes + int64_t{planar} * c, count);
            if (!part.read_exact(plane, size_t(count))) return false;
            for (int i = 0; i < count; ++i) {
                uint8_t *entry = &colors[i].rgbBlue;
                entry[2 - c] = plane[i];  // red, green, blue into blue, green, red
            }
        }
        *entries = count;
        return true;
    }
    auto gray = [&](int levels, int step) {
        for (int i = 0; i < levels; ++i) colors[i] = {uint8_t(step * i), uint8_t(step * i), uint8_t(step * i), 0};
        *entries = levels;
        return true;
    };
    if (h.map_type == kMapRaw && h.depth == 8) return gray(16, 16);
    switch (h.depth) {
        case 1:  // set bits are black
            colors[0] = {255, 255, 255, 0};
            colors[1] = {0, 0, 0, 0};
            *entries = 2;
            return true;
        case 4: return gray(16, 17);
        case 8: return gray(256, 1);
        default: *entries = 0; return true;
    }
}

StatusCode ReadSunRaster(const char *name, BitmapDesc *desc, LineCallback callback,
                         int bitsPerPixel, void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    uint8_t head[kHeaderBytes];
    const size_t got = in.read_some(head, sizeof head);
    SunRasterHeader h;
    if (!ParseSunRasterHeader(head, got, &h)) return got < sizeof head ? STATUS_READ_FAILED : STATUS_FORMAT_NOT_RECOGNISED;
    if (h.type != kTypeOld && h.type != kTypeStandard && h.type != kTypeRunLength && h.type != kTypeRgb)
        return STATUS_COMPRESSION_NOT_SUPPORTED;
    const size_t file_row = FileRowBytes(h.width, h.depth);
    const int64_t data_offset = int64_t{kHeaderBytes} + h.map_length;
    if (in.size() < data_offset) return STATUS_READ_FAILED;
    if (h.type != kTypeRunLength && in.size() - data_offset < int64_t(file_row) * h.height)
        return STATUS_READ_FAILED;

    VELK_RGBQUAD colors[256] = {};
    int count = 0;
    if (!ReadPalette(h, in, colors, &count)) return STATUS_READ_FAILED;
    io::ReaderImage image;
    image.format = FMT_RAS;
    image.width = h.width;
    image.height = h.height;
    image.bits = h.depth;
    image.file_order = h.depth > 8 && h.type == kTypeRgb ? ORDER_RGB : ORDER_BGR;
    image.colors = colors;
    image.color_count = count;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    status = rows.Begin(image);
    if (status != STATUS_OK) return status;

    ScratchBuffer buffer(file_row);
    if (!buffer.ok()) return STATUS_OUT_OF_MEMORY;
    if (!in.seek(data_offset)) return STATUS_READ_FAILED;
    BytePump pump(in);
    RunLengthStream coded(pump);
    const bool run_length = h.type == kTypeRunLength;
    const bool padded_pixels = h.depth == 32;
    for (int y = 0; y < h.height; ++y) {
        uint8_t *target = padded_pixels ? buffer.data() : rows.row();
        if (run_length ? !coded.Fill(target, file_row) : !pump.Take(target, file_row))
            return run_length ? STATUS_DAMAGED_ROW : STATUS_READ_FAILED;
        if (padded_pixels) {  // pad, then the colors: the pad goes last here
            uint8_t *out = rows.row();
            for (int x = 0; x < h.width; ++x, out += 4) {
                const uint8_t *p = buffer.data() + 4 * size_t(x);
                out[0] = p[1], out[1] = p[2], out[2] = p[3], out[3] = p[0];
            }
        }
        const int answer = rows.Deliver();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

}  // namespace

bool ParseSunRasterHeader(const uint8_t *h, size_t length, SunRasterHeader *header) {
    if (length < size_t(kHeaderBytes) || io::LoadU32BE(h) != kMagic) return false;
    // Only the low 16 bits of each header word count.
    auto word = [&](int i) { return int(io::LoadU16BE(h + 4 * i + 2)); };
    header->width = word(1);
    header->height = word(2);
    header->depth = word(3);
    header->type = word(5);
    header->map_type = word(6);
    header->map_length = word(7);
    const int d = header->depth;
    return (d == 1 || d == 4 || d == 8 || d == 24 || d == 32) && header->width > 0 &&
           header->height > 0;
}

StatusCode ProbeSunRaster(const io::ProbeInput &in, ImageFileInfo *info) {
    SunRasterHeader h;
    if (!ParseSunRasterHeader(in.head, in.head_length, &h)) return 0;
    io::SetImage(info, FMT_RAS, h.width, h.height, h.depth);
    io::SetCompression(info, h.type == kTypeRunLength ? VELK_COMPRESSION_RLE
                             : h.type == 4           ? VELK_COMPRESSION_EMBEDDED_TIFF
                             : h.type == 5           ? VELK_COMPRESSION_EMBEDDED_IFF
                                                     : VELK_COMPRESSION_NONE);
    return STATUS_OK;
}

StatusCode CheckSunRasterLoad(const ImageFileInfo &info) {
    const int64_t raw = int64_t(FileRowBytes(info.Width, info.BitsPerPixel)) * info.Height;
    if (std::strcmp(info.Compression, VELK_COMPRESSION_RLE) == 0)
        return formats::CheckCodedSize(info, kHeaderBytes + raw / 256 * 3);
    if (std::strcmp(info.Compression, VELK_COMPRESSION_NONE) != 0) return STATUS_OK;
    return formats::CheckPlainSize(info, kHeaderBytes + raw);
}

namespace io {

StatusCode WriteSunRaster(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                          int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    const int depth = bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return STATUS_BAD_DEPTH;
    // The size words are read back as 16-bit numbers.
    if (source->Width > 0xFFFF || source->Height > 0xFFFF) return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, depth, saveFlags | SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const size_t file_row = FileRowBytes(out.Width, depth);
    const int colors = depth <= 8 ? out.ColorCount : 0;
    ScratchBuffer row(std::max(size_t(out.BytesPerLine), file_row) + 4);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    const uint32_t words[8] = {kMagic,
                               uint32_t(out.Width),
                               uint32_t(out.Height),
                               uint32_t(depth),
                               uint32_t(file_row * size_t(out.Height)),
                               kTypeStandard,
                               uint32_t(colors > 0 ? kMapPlanes : kMapNone),
                               uint32_t(colors * 3)};
    for (uint32_t w : words) file.u32be(w);
    for (int c = 0; c < 3 && colors > 0; ++c)
        for (int i = 0; i < colors; ++i) {
            const VELK_RGBQUAD &e = out.Palette[i];
            file.u8(c == 0 ? e.rgbRed : c == 1 ? e.rgbGreen : e.rgbBlue);
        }
    if (!file.good()) return STATUS_WRITE_FAILED;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        uint8_t *pixels = row.data();
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, pixels);
        if (answer != 1) return answer;
        if (depth == 32) {  // blue, green, red, pad into pad, blue, green, red
            for (int x = 0; x < out.Width; ++x) {
                uint8_t *p = pixels + 4 * size_t(x);
                const uint8_t pad = p[3];
                p[3] = p[2], p[2] = p[1], p[1] = p[0], p[0] = pad;
            }
        }
        // The row bytes past the pixels up to the 16-bit boundary are zero.
        const size_t used = formats::PackedRowBytes(out.Width, depth);
        std::memset(pixels + used, 0, file_row - used);
        if (depth < 8 && out.Width * depth % 8 != 0)
            pixels[used - 1] &= uint8_t(0xFF << (8 - out.Width * depth % 8));
        if (!file.put(pixels, file_row)) return STATUS_WRITE_FAILED;
    }
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadRASFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadSunRaster, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadRASBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        desc->Order = ORDER_BGR;
        return io::LoadWholeImage(VELK_LoadRASFile, name, desc);
    });
}

VELK_API StatusCode VELK_SaveRASBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel) {
    return Guarded([&] {
        const int flags = bitsPerPixel == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, FMT_RAS, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}

}  // extern "C"
