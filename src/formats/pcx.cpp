// PCX and DCX files: page location, the header check and the probe.
#include "formats/pcx.h"

#include <algorithm>
#include <climits>

#include "io/tiff_options.h"

namespace velk {
namespace pcx {

// Locates a PCX page, alone or inside a DCX container, decodes its 128-byte header and bounds how
// much pixel data its bytes could expand to. The probe runs LocatePage, then CheckHeader on the
// bytes at the page's start, and copies the result into the image info. The reader starts with the
// same two steps, so both settle on the same page and layout. The DCX page table ends at a zero
// entry, a failed read or the 1023rd offset.
int ReadPageTable(io::ByteReader file, uint32_t *offsets) {
    if (!file.seek(4)) return 0;
    int count = 0;
    while (count < kMaxPages) {
        const uint32_t offset = file.u32le();
        if (!file.ok() || offset == 0) break;
        offsets[count++] = offset;
    }
    return count;
}

StatusCode LocatePage(io::ByteReader file, int wanted, Page *page) {
    *page = Page{};
    page->end = file.size();
    io::ByteReader magic = file;
    // A file too short for the magic number also passes as one plain page; CheckHeader has to
    // refuse it later.
    if (magic.u32le() != kDcxMagic || !magic.ok()) return STATUS_OK;
    page->dcx = true;
    uint32_t offsets[kMaxPages];
    const int count = ReadPageTable(file, offsets);
    // With three usable entries, a request for page 5 gives page 3, and a request for 0 gives page
    // 1.
    wanted = std::clamp(wanted, 1, kMaxPages);
    // Walk to the wanted page or the last one listed; an entry where no
    // header fits ends the walk.
    int64_t start = -1;
    for (int n = 1; n <= std::min(wanted, count); ++n) {
        const int64_t offset = offsets[n - 1];
        // The sum is 64-bit, so an offset near the top of the 32-bit range cannot wrap past this
        // test.
        if (offset < 8 || offset + kHeaderBytes > file.size()) break;
        start = offset;
        page->number = n;
    }
    if (start < 0) return STATUS_FORMAT_NOT_RECOGNISED;
    page->start = start;
    // Offsets need not ascend, so the whole table is searched: with 5000, 9000, 7000 the first
    // page ends at 7000. Entries equal to the start are passed over, as they would leave the page
    // empty.
    for (int i = 0; i < count; ++i)
        if (offsets[i] > start && offsets[i] < page->end) page->end = offsets[i];
    return STATUS_OK;
}

StatusCode CheckHeader(const uint8_t *h, Header *out) {
    Header &header = *out;
    header = Header{};
    header.version = h[1];
    if (h[0] != 10 || (h[1] != 0 && h[1] != 2 && h[1] != 3 && h[1] != 5))
        return STATUS_FORMAT_NOT_RECOGNISED;
    const int x_min = io::LoadU16LE(h + 4), y_min = io::LoadU16LE(h + 6);
    const int x_max = io::LoadU16LE(h + 8), y_max = io::LoadU16LE(h + 10);
    if (x_max < x_min || y_max < y_min) return STATUS_FORMAT_NOT_RECOGNISED;
    // Both corners are inside the picture: 0 to 639 is 640 pixels.
    header.width = x_max - x_min + 1;
    header.height = y_max - y_min + 1;
    header.bits = h[3];
    header.planes = h[65];
    header.bytes_per_line = io::LoadU16LE(h + 66);
    header.x_resolution = io::LoadU16LE(h + 12);
    header.y_resolution = io::LoadU16LE(h + 14);
    // Points into the caller's bytes, which must outlive the header.
    header.palette = h + 16;
    const int bits = header.bits, planes = header.planes;
    if (bits == 1 && planes == 1) {
        header.depth = 1;
    } else if ((bits == 1 && planes >= 2 && planes <= 4) || (bits == 4 && planes == 1)) {
        header.depth = 4;  // planes are merged into 4-bit values
    } else if (bits == 8 && planes == 1) {
        header.depth = 8;
    } else if (bits == 8 && planes == 3) {
        header.depth = 24;
    } else {
        return STATUS_IMAGE_KIND_NOT_SUPPORTED;
    }
    // Each plane line must hold the row's pixels, or the planes would be
    // read out of step with the rows.
    if (header.bytes_per_line < (int64_t{header.width} * bits + 7) / 8)
        return STATUS_FORMAT_NOT_RECOGNISED;
    header.row_bytes = int64_t{planes} * header.bytes_per_line;
    return STATUS_OK;
}

bool DataCanHold(const Header &header, int64_t dataBytes) {
    // The product needs 64 bits. The added 63 covers the odd byte the division drops: 1001 bytes
    // allow 500 × 63 + 63 = 31563.
    return header.row_bytes * header.height <= dataBytes / 2 * 63 + 63;
}

}  // namespace pcx

StatusCode ProbePcx(const io::ProbeInput &in, ImageFileInfo *info) {
    // Every refusal in the probe is 0, so the helpers' error codes do not leave it.
    if (in.head_length < 4) return 0;
    io::ByteReader file = in.Reader();
    pcx::Page page;
    if (pcx::LocatePage(file, io::WantedPage(), &page) != STATUS_OK) return 0;
    uint8_t h[pcx::kHeaderBytes];
    io::ByteReader header = file;
    if (!header.seek(page.start) || !header.read_exact(h, sizeof h)) return 0;
    pcx::Header checked;
    if (pcx::CheckHeader(h, &checked) != STATUS_OK) return 0;
    if (!io::SetImage(info, FMT_PCX, checked.width, checked.height, checked.depth)) return 0;
    // A DCX page can start beyond what the 32-bit field holds; the field is then left alone.
    if (page.start + pcx::kHeaderBytes <= INT32_MAX)
        info->HeaderSize = int32_t(page.start + pcx::kHeaderBytes);
    info->ViewPerspective = TOP_LEFT;
    info->Order = ORDER_RGB;
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    info->Page = page.number;
    return STATUS_OK;
}

StatusCode CheckPcxLoad(const ImageFileInfo &info) {
    // Without both sizes there is nothing to compare; the reader still makes its own check.
    if (info.SizeDisk <= 0 || info.HeaderSize <= 0) return STATUS_OK;
    // Each plane line holds at least the row's pixels.
    pcx::Header least;
    least.height = info.Height;
    least.row_bytes = info.BitsPerPixel == 24 ? int64_t{info.Width} * 3
                                              : (int64_t{info.Width} * info.BitsPerPixel + 7) / 8;
    return pcx::DataCanHold(least, int64_t{info.SizeDisk} - info.HeaderSize) ? STATUS_OK
                                                                            : STATUS_READ_FAILED;
}

}  // namespace velk
