// File-to-file conversions: load whole, optionally resize, save.
#include <cstring>

#include "cmp/compress_file.h"
#include "core/core.h"
#include "core/guard.h"
#include "io/save_pipeline.h"

namespace {

// A conversion kind names a target format and depth.
struct ConversionKind {
    // `kind` is the number callers pass to VELK_DecompressALL; the other two go to
    // VELK_SaveBitmap.
    int kind, format, depth;
};

// The kinds are distinct but unsorted, and a kind is not a depth: 24 is a 24-bit BMP and 16 a
// 16-bit TIFF, but 8 is a 24-bit TIFF. Callers pass these numbers, so changing one changes what
// existing calls produce.
constexpr ConversionKind kConversionKinds[] = {
    {0, FMT_TGA, 8},     {1, FMT_TGA, 16},    {2, FMT_TGA, 24},    {3, FMT_TGA, 32},
    {130, FMT_TIF, 1},   {7, FMT_TIF, 8},     {16, FMT_TIF, 16},   {8, FMT_TIF, 24},
    {131, FMT_TIF_LZW, 1}, {30, FMT_TIF_LZW, 8}, {31, FMT_TIF_LZW, 16}, {32, FMT_TIF_LZW, 24},
    {140, FMT_TIF_CCITT, 1}, {141, FMT_TIF_CCITT_G3_1D, 1}, {142, FMT_TIF_CCITT_G3_2D, 1},
    {143, FMT_TIF_CCITT_G4, 1},
    {150, FMT_CALS, 1},  {151, FMT_MAC, 1},   {152, FMT_IMG, 1},   {153, FMT_MSP, 1},
    {160, FMT_WPG, 1},   {161, FMT_WPG, 4},   {162, FMT_WPG, 8},
    {170, FMT_RAS, 1},   {171, FMT_RAS, 4},   {172, FMT_RAS, 8},   {173, FMT_RAS, 24},
    {174, FMT_RAS, 32},
    {180, FMT_PCT, 1},   {181, FMT_PCT, 4},   {182, FMT_PCT, 8},   {183, FMT_PCT, 24},
    {132, FMT_BMP, 1},   {4, FMT_BMP, 4},     {5, FMT_BMP, 8},     {24, FMT_BMP, 24},
    {133, FMT_OS2_BMP, 1}, {104, FMT_OS2_BMP, 4}, {108, FMT_OS2_BMP, 8}, {124, FMT_OS2_BMP, 24},
    {134, FMT_PCX, 1},   {135, FMT_PCX, 4},   {9, FMT_PCX, 8},     {11, FMT_PCX, 24},
    {10, FMT_GIF, 8},
    {13, FMT_WMF, 1},    {14, FMT_WMF, 8},    {15, FMT_WMF, 24},
    {12, FMT_EPS, 8},
};

// Loads whole (file depth), resizes when both sizes are given and differ,
// saves with VELK_SaveBitmap; the bitmap is freed on every path.
StatusCode LoadResizeSave(const char *source, const char *target, int format, int width,
                          int height, int bitsPerPixel, int quality, int order, bool lineLoad) {
    // Starts zeroed because the free below also runs after a failed load.
    BitmapDesc image{};
    StatusCode status = lineLoad ? VELK_LoadFile(source, &image, 0, order,
                                                 LOAD_ALLOCATE | LOAD_STORE, nullptr, nullptr)
                                 : VELK_LoadBitmap(source, &image, 0, order);
    // A single given size is ignored: width 640 with height 0 keeps the original size instead of
    // scaling in proportion.
    if (status == STATUS_OK && width > 0 && height > 0 &&
        (width != image.Width || height != image.Height))
        status = VELK_SizeBitmap(&image, width, height);
    if (status == STATUS_OK) status = VELK_SaveBitmap(target, &image, format, bitsPerPixel, quality);
    VELK_FreeBitmap(&image);
    return status;
}

}  // namespace

extern "C" {

// Takes the size before depth and quality, whereas VELK_ConvertFile takes it after them; all are
// ints, so a mix-up compiles. This one always loads the whole image, with no direct route from
// rows to compression.
VELK_API StatusCode VELK_FileConvert(const char *source, const char *target, int format,
                                     int width, int height, int bitsPerPixel, int quality) {
    return velk::Guarded([&]() -> StatusCode {
        return LoadResizeSave(source, target, format, width, height, bitsPerPixel, quality,
                              ORDER_BGR, false);
    });
}

VELK_API StatusCode VELK_ConvertFile(const char *source, const char *target, int format,
                                     int bitsPerPixel, int quality, int width, int height) {
    return velk::Guarded([&]() -> StatusCode {
        // 24-bit TIFF, Targa and BMP files compress straight from their rows.
        int kind = velk::CompressionKindOfFormat(format);
        ImageFileInfo info{};
        // The file is inspected only when no size is given and the target is a compressed format.
        // If VELK_FileInfo fails, control falls through to the ordinary load, whose status is then
        // returned. Both sizes must be 0: a width of 0 with height 480 takes the ordinary route,
        // though it resizes nothing.
        if (width == 0 && height == 0 && kind >= 0 && VELK_FileInfo(source, &info) == STATUS_OK &&
            info.BitsPerPixel == 24) {
            // The direct routes ask for no alpha file and do not use `bitsPerPixel`; 24-bit files
            // of other formats go on to the load below.
            if (info.Format == FMT_TIF) return VELK_CompressTIF(source, target, kind, quality, 0, 0);
            if (info.Format == FMT_TGA) return VELK_CompressTGA(source, target, kind, quality, 0, 0);
            if (info.Format == FMT_BMP) return VELK_CompressBMP(source, target, kind, quality, 0, 0);
        }
        return LoadResizeSave(source, target, format, width, height, bitsPerPixel, quality,
                              ORDER_RGB, true);
    });
}

VELK_API StatusCode VELK_DecompressALL(const char *source, const char *target, int kind) {
    return velk::Guarded([&]() -> StatusCode {
        // The kind is looked up before anything is loaded, so an unknown one returns
        // STATUS_BAD_PARAMETER without touching either file. Kind 135, for example, loads the
        // source and saves it as a 4-bit PCX.
        for (const ConversionKind &entry : kConversionKinds) {
            if (entry.kind != kind) continue;
            BitmapDesc image{};
            StatusCode status = VELK_LoadBitmap(source, &image, 0, ORDER_BGR);
            if (status == STATUS_OK)
                status = VELK_SaveBitmap(target, &image, entry.format, entry.depth, 0);
            // Reached after a failed load or save as well, so the image is released before the
            // status is returned.
            VELK_FreeBitmap(&image);
            return status;
        }
        return STATUS_BAD_PARAMETER;
    });
}

}  // extern "C"
