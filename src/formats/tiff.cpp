// TIFF files: the probe, and the load exports over the reader.
#include "formats/tiff.h"

#include <climits>

#include "core/guard.h"
#include "formats/tiff_directory.h"
#include "formats/tiff_reader.h"
#include "io/load_pipeline.h"
#include "io/tiff_options.h"

namespace velk {
namespace {

// The depth a directory states: the BitsPerSample values added up (5-5-5 making 16), a single value
// times the samples when it is 8 bits or less, 1 for the fax codings.
int64_t StatedDepth(const tiff::Directory &d) {
    if (d.compression >= 2 && d.compression <= 4) return 1;
    if (!d.bits_present) return 1;
    if (d.bits_count == 0) return 24;
    int64_t bits = d.bits_count > 1 ? (d.bits_sum == 15 ? 16 : d.bits_sum) : d.sample_bits;
    if (d.bits_count == 1 && d.samples > 1 && bits <= 8) bits *= d.samples;
    return bits;
}

// Bytes of the uncompressed image: whole bytes per row of pixels as TIFF
// strips hold them (1 bit: (n + 7) / 8, 4 bits: (n + 1) / 2).
int32_t UncompressedSize(int64_t width, int64_t height, int64_t bits) {
    __int128 n = static_cast<__int128>(width) * height;
    __int128 bytes = bits == 1 ? (n + 7) / 8 : bits == 4 ? (n + 1) / 2 : bits == 16 ? 2 * n
                   : bits == 24 ? 3 * n : bits == 32 ? 4 * n : n;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

StatusCode ProbeTiffReader(io::ByteReader file, ImageFileInfo *info) {
    tiff::Header header;
    tiff::DirectoryRef ref;
    if (!tiff::ReadHeader(file, &header)) return 0;
    const int page = tiff::WalkToPage(file, header, io::WantedPage(), &ref);
    tiff::Directory d;
    if (page == 0 || !tiff::ReadDirectory(file, header.order, ref, &d)) return 0;
    const char *name = tiff::CompressionName(d.compression);
    if (!name) return 0;
    int64_t bits = StatedDepth(d);
    if (d.compression != tiff::kCompressionOldJpeg) {
        // The depth delivered. A directory whose strips cannot hold the
        // image is no image (so that nothing is allocated for it), while
        // one this library cannot read is still described, and refused
        // when it is loaded.
        tiff::Layout layout;
        const StatusCode status = tiff::CheckDirectory(d, file.size(), &layout);
        if (status == STATUS_READ_FAILED) return 0;
        if (status == STATUS_OK) bits = layout.bits;
    }
    constexpr int64_t kMaxBits = 64;
    if (bits < 1 || bits > kMaxBits) return 0;
    const int format = d.compression == tiff::kCompressionOldJpeg ? FMT_TIF_JPEG : FMT_TIF;
    if (!io::SetImage(info, format, d.width, d.height, static_cast<int>(bits))) return 0;
    info->SizeMem = UncompressedSize(d.width, d.height, bits);
    io::SetCompression(info, name);
    info->ViewPerspective = d.view;
    info->Order = bits <= 16 ? ORDER_BGR : ORDER_RGB;
    info->Page = page;
    info->Extra[0] = Clamp32(ref.offset);
    info->Extra[1] = Clamp32(d.x_resolution);
    info->Extra[2] = Clamp32(d.y_resolution);
    info->Extra[3] = static_cast<int32_t>(d.tag290);
    return STATUS_OK;
}

StatusCode ProbeTiff(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("II", 2) && !in.HeadStartsWith("MM", 2)) return 0;
    return ProbeTiffReader(in.Reader(), info);
}

}  // namespace velk

extern "C" {

VELK_API StatusCode VELK_LoadTIFFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return velk::io::LoadRowByRow(velk::tiff::ReadTiffFile, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadTIFBitmap(const char *name, BitmapDesc *desc) {
    return velk::Guarded([&] { return velk::io::LoadWholeImage(VELK_LoadTIFFile, name, desc); });
}

}  // extern "C"
