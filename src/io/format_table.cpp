// The rows of the format dispatch table.
#include "io/format_table.h"

#include "cmp/cmp_file.h"
#include "cmp/decompress.h"
#include "io/bmp.h"
#include "io/bmp_codec.h"

namespace velk::io {
namespace {

constexpr FormatEntry kFormats[] = {
    {FMT_CMP, ProbeCmp, ReadCompressedFile},
    // Read by the compressed-format decoder; their probes report them.
    {FMT_JFIF, nullptr, ReadCompressedFile},
    {FMT_TIF_JPEG, nullptr, ReadCompressedFile},
    {FMT_BMP, ProbeBmp, VELK_LoadBMPFile, VELK_LoadBMPBitmap, WriteBmp},
    // Codes that no probe reports: written only, or described by the
    // load-information callback.
    {FMT_OS2_BMP, nullptr, nullptr, nullptr, WriteBmp},
    {FMT_CMP_WRITE, nullptr},
    {FMT_CMP_1BIT, nullptr},
    {FMT_PCD, nullptr},
    {FMT_RAW_G3_1D, nullptr},
    {FMT_RAW_G3_2D, nullptr},
    {FMT_RAW_G4, nullptr},
};

}  // namespace

std::span<const FormatEntry> FormatTable() { return kFormats; }

const FormatEntry *FindFormat(int format) {
    for (const FormatEntry &row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

}  // namespace velk::io
