// Conversion of a compressed file into a BMP file, row by row as the rows
// are decoded, each written at its place counted from the bottom.
#include <cstring>

#include "cmp/decompress.h"
#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "core/checked.h"
#include "core/scratch.h"
#include "formats/bmp.h"
#include "io/save_target.h"
#include "velk_platform.h"

namespace velk {
namespace {

// The entry point reads the source's summary, then picks a route by kind: a whole 24-bit decode
// handed to the BMP saver, or Stream at 8 or 24 bits. Stream prepares dithering, opens the output
// and writes header and palette before it starts the decoder, because the row callback needs
// height, row_bytes and data_start already set. BmpTarget is the state the two share: it travels
// through the decoder as the user pointer, and its row count runs on from one batch of rows to the
// next.
struct BmpTarget {
    io::HookFile file;
    int64_t data_start = 0;
    int row_bytes = 0;
    int height = 0;
    int written = 0;          // rows done
    BitmapDesc dither{};      // 24-bit rows of the source width, when dithering
    bool dithering = false;
    ScratchBuffer row;

    bool WriteAt(int64_t offset, const uint8_t *bytes, int count) {
        // Seek takes an int, so a larger offset is refused before the cast could change it.
        if (offset > 0x7FFFFFFF || io::Hooks().Seek(file.handle(), int(offset), 0) != offset) return false;
        return io::Hooks().Write(file.handle(), bytes, unsigned(count)) == count;
    }

    static int Rows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
        auto *t = static_cast<BmpTarget *>(user);
        for (int r = 0; r < count; ++r, ++t->written) {
            // A surplus row would land before the pixel data: with height 100 and written 100, a
            // top-left source gives file row -1.
            if (t->written >= t->height) return STATUS_FORMAT_NOT_RECOGNISED;
            const uint8_t *source = rows + size_t(r) * size_t(desc->BytesPerLine);
            if (t->dithering) {
                StatusCode s = VELK_DitherLine(&t->dither, source, t->row.data());
                if (s != 1) return s;
                source = t->row.data();
            }
            // BMP rows run from the bottom of the picture up.
            int fileRow = desc->ViewPerspective == TOP_LEFT ? t->height - 1 - t->written : t->written;
            // With 100 rows, a top-left source's first row goes to file row 99 and its last to row
            // 0. The product is 64-bit, so WriteAt tests the true offset.
            if (!t->WriteAt(t->data_start + int64_t(fileRow) * t->row_bytes, source, t->row_bytes))
                return STATUS_WRITE_FAILED;
        }
        return 1;
    }
};

StatusCode Stream(const char *sourceName, const char *targetName, const CompressedSummary &info, int depth) {
    // The BMP file is written beside its target and replaces it only when
    // every row is in.
    io::SaveTarget target;
    BmpTarget t;
    // Color at 8 bits is decoded at 24 and dithered; gray is decoded straight to 8 bits and gets a
    // gray ramp as its palette.
    const bool dither = depth == 8 && !info.gray;
    const int decodeDepth = dither ? 24 : depth;
    int64_t rowBytes = RowBytes(info.width, depth);
    if (rowBytes < 0) return STATUS_EMPTY_SIZE;
    t.row_bytes = int(rowBytes);
    t.height = info.height;
    if (dither) {
        StatusCode s = VELK_InitBitmap(&t.dither, info.width, 1, 24);
        if (s != 1) return s;
        t.dither.Order = ORDER_BGR;
        if (!t.row.Reset(size_t(rowBytes))) return STATUS_OUT_OF_MEMORY;
        s = VELK_StartDithering(&t.dither, nullptr, 256);
        if (s != 1) return s;
        t.dithering = true;
    }
    // Ends dithering on every later return. Being declared after t, it is destroyed first, while
    // t.dither still exists.
    struct StopDither {
        BmpTarget &t;
        ~StopDither() {
            if (t.dithering) VELK_StopDithering(&t.dither);
        }
    } stop{t};

    StatusCode begun = target.Begin(targetName, false);
    if (begun != STATUS_OK) return begun;
    if (!t.file.Open(targetName, io::kOpenForRewriting, IO_PERMIT_READ | IO_PERMIT_WRITE))
        return STATUS_CREATE_FAILED;
    uint8_t header[bmp::kWrittenHeaderMax + 256 * 4];
    const int colors = depth == 8 ? 256 : 0;
    int at = bmp::WriteHeader(header, false, info.width, info.height, depth, t.row_bytes, colors,
                             info.have_resolution ? info.x_resolution : 0, info.have_resolution ? info.y_resolution : 0);
    if (at < 0) return at;
    for (int i = 0; i < colors; ++i) {
        VELK_RGBQUAD c = info.gray ? VELK_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0} : FixedPalette256[i];
        std::memcpy(header + at + 4 * i, &c, 4);
    }
    // The rows start right after the palette, 1024 bytes past the header at 8 bits and directly
    // after it at 24.
    at += 4 * colors;
    t.data_start = at;
    if (!t.WriteAt(0, header, at)) return STATUS_WRITE_FAILED;

    BitmapDesc desc{};
    desc.Order = ORDER_BGR;
    StatusCode status = VELK_DecompressFile(sourceName, &desc, BmpTarget::Rows, decodeDepth, &t, 4);
    if (desc.PaletteHandle) velk_palette_delete(desc.PaletteHandle);
    if (desc.FixedPaletteHandle) velk_palette_delete(desc.FixedPaletteHandle);
    t.file.Close();
    return target.Finish(status);
}

}  // namespace

extern "C" VELK_API StatusCode VELK_DecompressBMP(const char *source, const char *target, int kind) {
    return Guarded([&]() -> StatusCode {
        if (!source || !target) return STATUS_NO_FILE_NAME;
        CompressedSummary info;
        {
            // The inner scope ends this reader before the decoder opens the source again by name.
            io::InputFile in;
            if (in.Open(source) != STATUS_OK) return STATUS_CODER_CANNOT_OPEN;
            StatusCode status = ReadCompressedSummary(in.Reader(), &info);
            if (status != STATUS_OK) return status;
        }
        if (kind == 24) {
            BitmapDesc whole{};
            StatusCode status = VELK_DecompressBitmap(source, &whole, 24);
            if (status == 1) status = VELK_SaveBMPBitmap(target, &whole, 24, 1);
            // Runs after a failed decode or save too, hence the zeroed descriptor above.
            VELK_FreeBitmap(&whole);
            return status;
        }
        if (kind == 4 || kind == 5 || kind == 104 || kind == 108) return Stream(source, target, info, 8);
        if (kind == 124) return Stream(source, target, info, 24);
        return STATUS_BAD_PARAMETER;
    });
}

}  // namespace velk
