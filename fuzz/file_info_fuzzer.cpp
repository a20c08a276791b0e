// Fuzzes format detection over a memory block: every probe of the chain
// sees the input, at two page numbers, and the record must be sound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_rows.h"
#include "velk.h"

namespace {

using fuzz::Require;

void Probe(const std::vector<uint8_t> &bytes, int page) {
    TiffOptions options = {150, 150, 2, 0, page, {}};
    VELK_SetTIFFOption(&options);
    ImageFileInfo info;
    std::memset(&info, 0xA5, sizeof info);
    StatusCode status = VELK_FileInfoMemory(bytes.data(), &info, int(bytes.size()));
    Require(status == STATUS_OK || status == STATUS_FORMAT_NOT_RECOGNISED ||
          status == STATUS_READ_FAILED);
    if (status == STATUS_READ_FAILED) return;  // nothing to read: the record is not filled
    Require(std::memchr(info.Name, 0, sizeof info.Name) != nullptr);
    Require(std::memchr(info.Compression, 0, sizeof info.Compression) != nullptr);
    Require(info.SizeDisk == int32_t(bytes.size()));
    if (status != STATUS_OK) return;
    Require(info.Format != 0);
    Require(info.Width >= 0 && info.Height >= 0 && info.BitsPerPixel > 0);
    Require(info.SizeMem >= 0);
    Require(info.Page >= 1 && (page < 2 || info.Page <= page));
    Require(info.ViewPerspective == TOP_LEFT || info.ViewPerspective == BOTTOM_LEFT);
    Require(info.Order >= -1 && info.Order <= 1);
    Require(info.HeaderSize >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact copy, so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    Probe(bytes, 0);
    Probe(bytes, 3);
    TiffOptions defaults = {150, 150, 2, 0, 0, {}};
    VELK_SetTIFFOption(&defaults);
    return 0;
}
