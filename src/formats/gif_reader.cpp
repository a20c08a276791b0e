// The GIF reader: the first image of a file, its rows in file order
// (interlaced images in their four passes, flagged INTERLACED).
//
// Damage policy: a lead-in that does not describe a readable image (not
// "GIF", short tables or descriptors, a stray byte where an extension or
// the image should start, a minimum code size above 11, an empty image, or
// an image the rest of the file could not hold even at the best LZW ratio)
// is refused before anything is allocated. Extensions are skipped unread.
// Pixel values above the color table are masked to its bits. The LZW data
// ends at the End code, at a code no table entry stands for, or where the
// sub-blocks stop; when that leaves rows missing, the complete rows are
// delivered and the read answers -7. Values beyond the last row are ignored.
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"

namespace velk::io {
namespace {

// Packs `width` decoded values into a row at the delivered depth, each value
// masked to the bits of the color table.
using PackRow = void (*)(const uint8_t *values, int width, uint8_t mask, uint8_t *row);

void Pack8(const uint8_t *values, int width, uint8_t mask, uint8_t *row) {
    if (mask == 0xFF) {
        std::memcpy(row, values, size_t(width));
        return;
    }
    for (int x = 0; x < width; ++x) row[x] = values[x] & mask;
}

void Pack4(const uint8_t *values, int width, uint8_t mask, uint8_t *row) {
    int x = 0;
    for (; x + 1 < width; x += 2) *row++ = uint8_t((values[x] & mask) << 4 | (values[x + 1] & mask));
    if (x < width) *row = uint8_t((values[x] & mask) << 4);
}

void Pack1(const uint8_t *values, int width, uint8_t, uint8_t *row) {
    int x = 0;
    for (; x + 8 <= width; x += 8, ++row) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) byte = uint8_t(byte << 1 | (values[x + i] & 1));
        *row = byte;
    }
    if (x < width) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) byte = uint8_t(byte << 1 | (x + i < width ? values[x + i] & 1 : 0));
        *row = byte;
    }
}

// The four passes of an interlaced image: every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1 (GIF89a appendix E).
struct Pass {
    int start, step;
};
constexpr Pass kInterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr Pass kPlainPass[1] = {{0, 1}};

StatusCode ReadGif(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    ByteReader in = file.Reader();
    gif::LeadIn lead;
    status = gif::ReadLeadIn(in, &lead);
    if (status != STATUS_OK) return status;
    if (!gif::DecodableRoot(lead)) return STATUS_READ_FAILED;
    if (lead.width == 0 || lead.height == 0) return STATUS_EMPTY_SIZE;
    status = CheckImageLimits(lead.width, lead.height, lead.depth);
    if (status != STATUS_OK) return status;
    if (!gif::DataCanHold(lead.width, lead.height, lead.root_bits, in.remaining()))
        return STATUS_READ_FAILED;

    ReaderDelivery out(desc, callback, bitsPerPixel, userData);
    ReaderImage image;
    image.format = FMT_GIF;
    image.width = lead.width;
    image.height = lead.height;
    image.bits = lead.depth;
    image.colors = lead.colors;
    image.color_count = lead.color_count;
    image.custom_palette = lead.has_table;
    status = out.Begin(image);
    if (status != STATUS_OK) return status;
    if (lead.interlaced)
        desc->Flags |= INTERLACED;
    else
        desc->Flags &= ~INTERLACED;
    desc->Order = ORDER_RGB;

    gif::SubBlocks blocks(in);
    gif::LzwDecoder decoder;
    if (!decoder.Start(&blocks, lead.root_bits, int64_t{lead.width} * lead.height))
        return STATUS_OUT_OF_MEMORY;
    const PackRow pack = lead.depth == 8 ? Pack8 : lead.depth == 4 ? Pack4 : Pack1;
    const uint8_t mask = uint8_t((1u << lead.file_bits) - 1);
    const size_t width = size_t(lead.width);
    const Pass *passes = lead.interlaced ? kInterlacePasses : kPlainPass;
    const int pass_count = lead.interlaced ? 4 : 1;
    for (int p = 0; p < pass_count; ++p) {
        for (int y = passes[p].start; y < lead.height; y += passes[p].step) {
            decoder.Fill(width);
            if (decoder.available() < width) return STATUS_READ_FAILED;  // the data ended early
            pack(decoder.data(), lead.width, mask, out.row());
            decoder.Take(width);
            // Interlaced images may also be continued with 2.
            const int answer = out.Deliver(y);
            if (answer != 1 && !(lead.interlaced && answer == 2)) return answer;
        }
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_LoadGIFFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::io::LoadRowByRow(velk::io::ReadGif, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadGIFBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&] { return velk::io::LoadWholeImage(VELK_LoadGIFFile, name, desc); });
}

}  // extern "C"
