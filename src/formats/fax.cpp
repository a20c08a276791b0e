// Paged fax files: page headers, the probe, the reader and the writer.
//
// A page is a 128-byte header, the coded rows (least significant bit
// first) and a thumbnail; the next page's header follows the thumbnail.
//
// Damage policy: a header whose coded data does not lie inside the file is
// not a page (the walk to a later page stops at the last good one); coded
// data that ends early or holds a code the coder cannot decode ends the
// read with the coder's status after the rows decoded before it.
#include "formats/fax.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ccitt/ccitt.h"
#include "ccitt/ccitt_io.h"
#include "core/limits.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "io/tiff_options.h"

namespace velk {
namespace {

constexpr int64_t kHeaderBytes = 128;
constexpr int kResolution = 200;

// The page header at `at`; false when it is missing or its data does not
// lie inside the file.
bool ReadHeader(io::ByteReader file, int64_t at, FaxPage *page) {
    uint8_t h[kHeaderBytes];
    if (!file.seek(at) || !file.read_exact(h, sizeof h)) return false;
    if (h[0] != 0x0B || h[1] != '#' || h[2] != 'd') return false;
    page->header = at;
    page->width = io::LoadU16LE(h + 3);
    page->height = io::LoadU16LE(h + 5);
    page->group4 = h[7] != 0;
    if (page->width < 1 || page->height < 1) return false;
    page->dataOffset = io::LoadU32LE(h + 89);
    page->dataLength = io::LoadU32LE(h + 116);
    if (page->dataOffset < at + kHeaderBytes || page->dataOffset > file.size() ||
        page->dataLength > file.size() - page->dataOffset)
        return false;
    // After the coded data come the extra bytes and the thumbnail.
    page->nextHeader = at + kHeaderBytes + page->dataLength + int64_t{io::LoadU32LE(h + 105)} +
                       int64_t{h[113]} * h[114];
    return true;
}

// The thumbnail's layout for a page: bytes per row (even, at most 254) and
// rows (at most 255).
struct ThumbnailSize {
    int bytes, rows;
};
ThumbnailSize ThumbnailFor(int width, int height) {
    const int bytes = ((width / 16 + 7) / 8 + 1) & ~1;
    return {std::min(bytes, 254), std::min(height / 16, 255)};
}

// Builds the thumbnail while the rows are coded: the black pixels of each
// 16 x 16 block are counted and the counts turned into 1-bit pixels by
// error diffusion (Floyd-Steinberg weights); a thumbnail pixel is white (1)
// unless its value passes 15.
class Thumbnail final : public ccitt::RowObserver {
  public:
    Thumbnail(int width, int height) : size_(ThumbnailFor(width, height)) {
        columns_ = std::min(width / 16, size_.bytes * 8);
        counts_.assign(size_t(columns_), 0);
        error_.assign(size_t(columns_) + 2, 0);
        next_error_.assign(size_t(columns_) + 2, 0);
        pixels_.assign(size_t(size_.bytes) * size_t(size_.rows), 0xFF);
    }
    void Row(const uint8_t *row, bool inverted) override {
        if (band_ >= size_.rows) return;
        for (int j = 0; j < columns_; ++j) {
            const int ones = std::popcount(unsigned(row[2 * j]) << 8 | row[2 * j + 1]);
            counts_[size_t(j)] += inverted ? 16 - ones : ones;
        }
        if (++rows_in_band_ < 16) return;
        Diffuse(&pixels_[size_t(band_) * size_t(size_.bytes)]);
        std::fill(counts_.begin(), counts_.end(), 0);
        rows_in_band_ = 0;
        ++band_;
    }
    const ThumbnailSize &size() const { return size_; }
    const std::vector<uint8_t> &pixels() const { return pixels_; }

  private:
    // error_[j + 1] holds what reaches column j of this band.
    void Diffuse(uint8_t *out) {
        std::fill(next_error_.begin(), next_error_.end(), 0);
        for (int j = 0; j < columns_; ++j) {
            int value = counts_[size_t(j)] + error_[size_t(j) + 1];
            if (value > 15) {
                out[j / 8] &= uint8_t(~(0x80 >> (j % 8)));
                value -= 256;
            }
            error_[size_t(j) + 2] += value * 7 / 16;
            next_error_[size_t(j)] += value * 3 / 16;
            next_error_[size_t(j) + 1] += value * 5 / 16;
            next_error_[size_t(j) + 2] += value / 16;
        }
        std::swap(error_, next_error_);
    }

    ThumbnailSize size_;
    int columns_ = 0, rows_in_band_ = 0, band_ = 0;
    std::vector<int> counts_, error_, next_error_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

StatusCode FindFaxPage(io::ByteReader file, int wanted, FaxPage *page) {
    FaxPage current;
    if (!ReadHeader(file, 0, &current)) return STATUS_FORMAT_NOT_RECOGNISED;
    while (current.number < wanted) {
        FaxPage next;
        if (!ReadHeader(file, current.nextHeader, &next)) break;
        next.number = current.number + 1;
        current = next;
    }
    *page = current;
    return STATUS_OK;
}

StatusCode ProbeFax(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 3 || std::memcmp(in.head, "\x0B#d", 3) != 0) return 0;
    FaxPage page;
    if (FindFaxPage(in.Reader(), io::WantedPage(), &page) != STATUS_OK) return 0;
    int format = page.group4 ? FMT_FAX_G4 : FMT_FAX_G3;
    io::SetImage(info, format, page.width, page.height, 1);
    io::SetCompression(info, page.group4 ? VELK_COMPRESSION_G4 : VELK_COMPRESSION_G3);
    info->ViewPerspective = TOP_LEFT;
    info->Page = page.number;
    info->Extra[0] = info->Extra[1] = kResolution;
    return STATUS_OK;
}
StatusCode CheckFaxLoad(const ImageFileInfo &info) {
    return formats::CheckCodedSize(info, kHeaderBytes + int64_t{info.Height} / 8);
}

StatusCode ReadFax(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_PARAMETER;
    if (!name) return STATUS_NO_FILE_NAME;
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    FaxPage page;
    status = FindFaxPage(file.Reader(), io::WantedPage(), &page);
    if (status != STATUS_OK) return status;
    if (page.width != desc->Width || page.height != desc->Height) return STATUS_FORMAT_NOT_RECOGNISED;
    status = CheckImageLimits(page.width, page.height, 1);
    if (status != STATUS_OK) return status;

    ccitt::FaxDescription how;
    how.format = page.group4 ? FMT_FAX_G4 : FMT_FAX_G3;
    how.xResolution = how.yResolution = kResolution;
    status = ccitt::DescribeFaxImage(desc, how);
    if (status != STATUS_OK) return status;
    ccitt::Params p;
    p.width = page.width;
    p.scheme = page.group4 ? ccitt::Scheme::kGroup4 : ccitt::Scheme::kGroup3;
    p.lsbFirst = true;
    ccitt::ReaderSource data(file.Reader().window(page.dataOffset, page.dataLength));
    ccitt::Decoder decoder(p, &data);
    if (decoder.status() != STATUS_OK) return decoder.status();
    status = ccitt::DeliverRows(decoder, desc, callback, userData);
    if (status != STATUS_OK && !data.ok()) return STATUS_READ_FAILED;
    return status;
}

StatusCode WriteFax(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (format != FMT_FAX_G3 && format != FMT_FAX_G4) return STATUS_NOT_SUPPORTED;
    io::SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const int width = rows.output().Width & ~15, height = rows.output().Height;
    // A width below 16 would be recorded as 0, and the header holds sizes
    // of 16 bits.
    if (width < 16 || width > 0xFFFF || height < 1 || height > 0xFFFF) return STATUS_EMPTY_SIZE;

    io::HookFile file(name, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    uint8_t header[kHeaderBytes] = {};
    if (!io::WriteAll(file.handle(), header, sizeof header)) return STATUS_WRITE_FAILED;
    ccitt::Params p;
    p.width = width;
    p.scheme = format == FMT_FAX_G4 ? ccitt::Scheme::kGroup4 : ccitt::Scheme::kGroup3;
    p.alignEol = true;
    p.lsbFirst = true;
    ccitt::HookSink sink(file.handle());
    ccitt::Encoder encoder(p, &sink);
    if (encoder.status() != STATUS_OK) return encoder.status();
    Thumbnail thumbnail(width, height);
    status = ccitt::EncodeRows(rows, encoder, &thumbnail);
    if (status != STATUS_OK) return status;
    const std::vector<uint8_t> &small = thumbnail.pixels();
    if (!small.empty() && !io::WriteAll(file.handle(), small.data(), small.size()))
        return STATUS_WRITE_FAILED;

    // The header, now that the coded length is known.
    header[0] = 0x0B, header[1] = '#', header[2] = 'd';
    io::StoreU16LE(header + 3, uint32_t(width));
    io::StoreU16LE(header + 5, uint32_t(height));
    header[7] = format == FMT_FAX_G4 ? 1 : 0;
    io::StoreU32LE(header + 89, kHeaderBytes);
    io::StoreU32LE(header + 101, 1);
    io::StoreU32LE(header + 105, 0);
    header[113] = uint8_t(thumbnail.size().bytes);
    header[114] = uint8_t(thumbnail.size().rows);
    header[115] = 1;
    io::StoreU32LE(header + 116, uint32_t(encoder.bytes_written()));
    header[122] = 1;
    if (io::Hooks().Seek(file.handle(), 0, 0) != 0) return STATUS_SEEK_FAILED;
    if (!io::WriteAll(file.handle(), header, sizeof header)) return STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk
