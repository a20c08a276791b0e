// Paged fax files: page headers and the probe.
#include "formats/fax.h"

#include <cstring>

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

}  // namespace velk
