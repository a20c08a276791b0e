// The rows of the format dispatch table.
#include "io/format_table.h"

#include "cmp/cmp_1bit.h"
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
#include "formats/raster_rows.h"
#include "formats/pict.h"
#include "formats/png.h"
#include "formats/raw_fax.h"
#include "formats/sunras.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "formats/tiff_writer.h"
#include "formats/wmf.h"
#include "formats/wpg.h"
#include "formats/bmp.h"

namespace velk::io {
namespace {

// The JPEG kinds: read by the JPEG-style decoder, which reduces rows to the
// fixed palette itself for an 8-bit target; written from an 8-bit gray copy
// when 8 bits are asked (JFIF, CMP) or always at 24 bits (TIFF-JPEG).
constexpr FormatEntry CompressedWritten(int format, SaveShape shape) {
    return {.format = format, .probe = nullptr, .write = WriteCompressed, .save_shape = shape,
            .check_save = CheckCompressedSave};
}
constexpr FormatEntry Compressed(int format, ProbeFn probe, SaveShape shape, ScaledReader scaled = nullptr) {
    return {.format = format, .probe = probe, .read = ReadCompressedFile, .write = WriteCompressed,
            .reduces_to_fixed_palette = true, .save_shape = shape,
            .check_load = CheckCompressedLoad, .check_save = CheckCompressedSave, .read_scaled = scaled};
}

constexpr FormatEntry kFormats[] = {
    // Probed, in this order.
    {.format = FMT_CMP, .probe = ProbeCmp, .read = ReadCmpFile,  // 1-bit files too
     .reduces_to_fixed_palette = true, .check_load = CheckCompressedLoad},  // "VELK", "GRIV"
    // "II" or "MM" and 42; also reports FMT_TIF_JPEG. Rows come in stored
    // order; pages are appended.
    {.format = FMT_TIF, .probe = ProbeTiff, .read = VELK_LoadTIFFile, .read_whole = VELK_LoadTIFBitmap,
     .write = tiff::WriteTiff, .whole_first = WholeFirst::kOnRequest, .check_save = tiff::CheckTiffSave,
     .appends = true},
    // Header values only: before the others that have no magic.
    {.format = FMT_TGA, .probe = ProbeTga, .read = VELK_LoadTGAFile, .write = WriteTga,
     .check_load = CheckTgaLoad, .check_save = CheckTgaSave},
    {.format = FMT_BMP, .probe = ProbeBmp, .read = VELK_LoadBMPFile,
     .read_whole = VELK_LoadBMPBitmap, .write = WriteBmp, .check_load = CheckBmpLoad,
     .check_save = CheckBmpSave},  // "BM"
    {.format = FMT_PCX, .probe = ProbePcx, .read = VELK_LoadPCXFile, .write = WritePcx,
     .check_load = CheckPcxLoad, .check_save = CheckPcxSave,
     .appends = true},  // 10 and a version, or a DCX page table
    {.format = FMT_CALS, .probe = ProbeCals, .read = VELK_LoadCALSFile, .write = WriteCals,
     .check_load = CheckCalsLoad, .check_save = formats::CheckDepths<1>},  // text header records
    {.format = FMT_GIF, .probe = ProbeGif, .read = VELK_LoadGIFFile, .read_whole = VELK_LoadGIFBitmap,
     .write = WriteGif, .check_load = CheckGifLoad, .check_save = CheckGifSave},  // "GIF"
    {FMT_NOLOSS, ProbeNoloss},  // "VKNO"
    {.format = FMT_WMF, .probe = ProbeWmf, .read_whole = ReadWmfWhole, .write = WriteWmf,
     .check_save = formats::CheckDepths<8, 24>},  // placeable key or metafile header
    // "%!PS"; also reports FMT_EPS_TIFF. Written from an 8-bit gray copy.
    {.format = FMT_EPS, .probe = ProbeEps, .read = VELK_LoadEPSFile, .write = WriteEps,
     .save_shape = SaveShape::kGray, .check_load = CheckEpsLoad, .check_save = formats::CheckDepths<8>},
    // FF D8 FF in the first bytes. Reduced sizes are decoded in the DCT domain.
    Compressed(FMT_JFIF, ProbeJfif, SaveShape::kGrayAt8Bits, ReadCompressedFileScaled),
    // "PNTG" in a MacBinary header, or version 2. One 576 x 720 page.
    {.format = FMT_MAC, .probe = ProbeMacPaint, .read = VELK_LoadMACFile, .write = WriteMacPaint,
     .page_width = 576, .page_height = 720, .check_save = formats::CheckDepths<1>},
    {.format = FMT_IMG, .probe = ProbeGem, .read = VELK_LoadIMGFile, .write = WriteGem,
     .check_load = CheckGemLoad, .check_save = formats::CheckDepths<1>},  // header values only
    {.format = FMT_MSP, .probe = ProbeMsp, .read = VELK_LoadMSPFile, .write = WriteMsp,
     .check_load = CheckMspLoad, .check_save = formats::CheckDepths<1>},  // "DanM", "LinS"
    {.format = FMT_WPG, .probe = ProbeWpg, .read = VELK_LoadWPGFile, .write = WriteWpg,
     .check_load = CheckWpgLoad, .check_save = formats::CheckDepths<1, 4, 8>},  // FF "WPC"
    {.format = FMT_RAS, .probe = ProbeSunRaster, .read = VELK_LoadRASFile, .write = WriteSunRaster,
     .check_load = CheckSunRasterLoad, .check_save = formats::CheckDepths<1, 4, 8, 24, 32>},  // 59 A6 6A 95
    {.format = FMT_PCT, .probe = ProbePict, .read = VELK_LoadPCTFile, .write = WritePict,
     .check_load = CheckPictLoad, .check_save = CheckPictSave},  // a picture after 512 bytes
    {.format = FMT_FAX_G3, .probe = ProbeFax, .read = ReadFax, .write = WriteFax,
     .check_load = CheckFaxLoad},  // 0B "#d"; also reports FMT_FAX_G4
    {.format = FMT_IOCA_G3_1D, .probe = ProbeIoca, .read = ReadIoca, .write = WriteIoca,
     .check_load = CheckIocaLoad},  // structured fields; also reports 72 and 73
    // Formats beyond the classic set, probed after it so that nothing it
    // identifies is identified otherwise.
    {.format = FMT_PNG, .probe = ProbePng, .read = io::ReadPng, .write = io::WritePng,
     .check_load = CheckPngLoad},  // 89 "PNG" 0D 0A 1A 0A, IHDR
    // Reported by another row's probe.
    Compressed(FMT_TIF_JPEG, nullptr, SaveShape::kDeep),
    {FMT_EPS_TIFF, nullptr, VELK_LoadEPSFile},  // the TIFF preview of a DOS EPS file
    {.format = FMT_FAX_G4, .probe = nullptr, .read = ReadFax, .write = WriteFax,
     .check_load = CheckFaxLoad},
    {.format = FMT_IOCA_G3_2D, .probe = nullptr, .read = ReadIoca, .write = WriteIoca,
     .check_load = CheckIocaLoad},
    {.format = FMT_IOCA_G4, .probe = nullptr, .read = ReadIoca, .write = WriteIoca,
     .check_load = CheckIocaLoad},
    // Written only, or described by the load-information callback.
    {.format = FMT_OS2_BMP, .probe = nullptr, .write = WriteBmp, .check_save = CheckBmpSave},
    {.format = FMT_TIF_LZW, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    {.format = FMT_TIF_PACKBITS, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    CompressedWritten(FMT_CMP_WRITE, SaveShape::kGrayAt8Bits),
    CompressedWritten(FMT_JFIF_411, SaveShape::kGrayAt8Bits),
    CompressedWritten(FMT_TIF_JPEG_411, SaveShape::kDeep),
    CompressedWritten(FMT_JFIF_422, SaveShape::kGrayAt8Bits),
    CompressedWritten(FMT_TIF_JPEG_422, SaveShape::kDeep),
    {.format = FMT_TIF_CCITT, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    {FMT_CMP_1BIT, nullptr, nullptr, nullptr, WriteOneBit},
    {.format = FMT_TIF_CCITT_G3_1D, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    {.format = FMT_TIF_CCITT_G3_2D, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    {.format = FMT_TIF_CCITT_G4, .probe = nullptr, .write = tiff::WriteTiff, .check_save = tiff::CheckTiffSave, .appends = true},
    {FMT_PCD, nullptr, VELK_LoadPCDFile},  // never reported; answers -16
    {FMT_RAW_G3_1D, nullptr, ReadRawFax, nullptr, WriteRawFax},
    {FMT_RAW_G3_2D, nullptr, ReadRawFax, nullptr, WriteRawFax},
    {FMT_RAW_G4, nullptr, ReadRawFax, nullptr, WriteRawFax},
};

}  // namespace

std::span<const FormatEntry> FormatTable() { return kFormats; }

const FormatEntry *FindFormat(int format) {
    for (const FormatEntry &row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

}  // namespace velk::io
