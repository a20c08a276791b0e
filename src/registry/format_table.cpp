// The rows of the format dispatch table.
#include "io/format_table.h"

#include "cmp/cmp_file.h"
#include "cmp/compress_file.h"
#include "cmp/decompress.h"
#include "cmp/jfif.h"
#include "noloss/noloss_stream.h"
#include "formats/cals.h"
#include "formats/eps.h"
#include "formats/fax.h"
#include "formats/gem.h"
#include "formats/gif.h"
#include "formats/ioca.h"
#include "formats/macpaint.h"
#include "formats/msp.h"
#include "formats/pcx.h"
#include "formats/pict.h"
#include "formats/sunras.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "formats/wmf.h"
#include "formats/wpg.h"
#include "formats/bmp.h"

namespace velk::io {
namespace {

constexpr FormatEntry kFormats[] = {
    // Probed, in this order.
    {FMT_CMP, ProbeCmp, ReadCompressedFile},  // "VELK", "GRIV"
    {FMT_TIF, ProbeTiff},       // also reports FMT_TIF_JPEG
    {FMT_TGA, ProbeTga},        // header values only: before the others that have no magic
    {FMT_BMP, ProbeBmp, VELK_LoadBMPFile, VELK_LoadBMPBitmap, WriteBmp},  // "BM"
    {FMT_PCX, ProbePcx},        // 10 and a version, or a DCX page table
    {FMT_CALS, ProbeCals},      // text header records
    {FMT_GIF, ProbeGif},        // "GIF"
    {FMT_NOLOSS, ProbeNoloss},  // "VKNO"
    {FMT_WMF, ProbeWmf},        // placeable key or metafile header
    {FMT_EPS, ProbeEps},        // "%!PS"; also reports FMT_EPS_TIFF
    {FMT_JFIF, ProbeJfif, ReadCompressedFile, nullptr, WriteCompressed},  // FF D8 FF anywhere in the first bytes
    {FMT_MAC, ProbeMacPaint},   // "PNTG" in a MacBinary header, or version 2
    {FMT_IMG, ProbeGem},        // header values only
    {FMT_MSP, ProbeMsp},        // "DanM", "LinS"
    {FMT_WPG, ProbeWpg},        // FF "WPC"
    {FMT_RAS, ProbeSunRaster},  // 59 A6 6A 95
    {FMT_PCT, ProbePict},       // a picture after 512 bytes
    {FMT_FAX_G3, ProbeFax},     // 0B "#d"; also reports FMT_FAX_G4
    {FMT_IOCA_G3_1D, ProbeIoca},  // structured fields; also reports 72 and 73
    // Reported by another row's probe.
    {FMT_TIF_JPEG, nullptr, ReadCompressedFile, nullptr, WriteCompressed},
    {FMT_EPS_TIFF, nullptr},
    {FMT_FAX_G4, nullptr},
    {FMT_IOCA_G3_2D, nullptr},
    {FMT_IOCA_G4, nullptr},
    // Written only, or described by the load-information callback.
    {FMT_OS2_BMP, nullptr, nullptr, nullptr, WriteBmp},
    {FMT_TIF_LZW, nullptr},
    {FMT_CMP_WRITE, nullptr, nullptr, nullptr, WriteCompressed},
    {FMT_JFIF_411, nullptr, nullptr, nullptr, WriteCompressed},
    {FMT_TIF_JPEG_411, nullptr, nullptr, nullptr, WriteCompressed},
    {FMT_JFIF_422, nullptr, nullptr, nullptr, WriteCompressed},
    {FMT_TIF_JPEG_422, nullptr, nullptr, nullptr, WriteCompressed},
    {FMT_TIF_CCITT, nullptr},
    {FMT_CMP_1BIT, nullptr},
    {FMT_TIF_CCITT_G3_1D, nullptr},
    {FMT_TIF_CCITT_G3_2D, nullptr},
    {FMT_TIF_CCITT_G4, nullptr},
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
