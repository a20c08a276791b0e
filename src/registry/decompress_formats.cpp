// Conversions of the library's compressed files (CMP, JFIF, TIFF-JPEG) into
// GIF, PCX and Targa files.
#include <cstring>

#include "cmp/decompress.h"
#include "core/guard.h"
#include "core/scratch.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_target.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk {
namespace {

// 1 when the source is one of the compressed formats, else its failure.
StatusCode CheckCompressedSource(const char *source, CompressedSummary *summary) {
    // Only the summary is read here, and the reader is gone on return, before the decoder opens
    // the same file by name.
    io::InputFile in;
    if (in.Open(source) != STATUS_OK) return STATUS_CODER_CANNOT_OPEN;
    return ReadCompressedSummary(in.Reader(), summary);
}

// Decodes the source whole at 24 bits and saves it with `save`.
template <class Save>
StatusCode DecodeWholeAndSave(const char *source, Save save) {
    // Zeroed so that the free below gets a defined descriptor even when decoding fails. The save
    // runs only after a successful decode, and its status then becomes the result.
    BitmapDesc whole{};
    StatusCode status = VELK_DecompressBitmap(source, &whole, 24);
    if (status == STATUS_OK) status = save(&whole);
    VELK_FreeBitmap(&whole);
    return status;
}

// Rows of the decoder written as they come into a plain Targa file; the
// header, written with the first row, says which row comes first.
struct TgaStream {
    io::ByteWriter out;
    int depth = 0;   // written: 8, 16 or 24
    bool gray = false;
    BitmapDesc dither{};  // 24-bit rows of the source width, when reducing to 8 bits
    bool dithering = false;
    ScratchBuffer row;
    bool started = false;

    // Covers the early returns of StreamTga as well; the flag is set only once dithering has
    // started, so a stop is always paired with a start.
    ~TgaStream() {
        if (dithering) VELK_StopDithering(&dither);
    }

    // Builds the header from the decoder's own descriptor, which is why it waits for the first
    // batch of rows. Bytes not set below stay zero.
    StatusCode Start(const BitmapDesc *desc) {
        uint8_t h[18 + 256 * 3] = {};
        const bool mapped = depth == 8;
        // Targa marks a color-mapped picture with map type 1 and image type 1; uncompressed true
        // color has no map and image type 2.
        h[1] = mapped ? 1 : 0;
        h[2] = mapped ? 1 : 2;
        io::StoreU16LE(h + 5, mapped ? 256 : 0);
        h[7] = mapped ? 24 : 0;
        io::StoreU16LE(h + 12, uint32_t(desc->Width));
        io::StoreU16LE(h + 14, uint32_t(desc->Height));
        h[16] = uint8_t(depth);
        // Bit 0x20 means the first stored row is the top one, so rows can be written in arrival
        // order with no seeking, whichever way up they come.
        h[17] = desc->ViewPerspective == TOP_LEFT ? 0x20 : 0;
        size_t bytes = 18;
        if (mapped) {
            for (int i = 0; i < 256; ++i) {
                const VELK_RGBQUAD c = gray ? VELK_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0}
                                            : FixedPalette256[i];
                // Map entries are three bytes, blue first, after the 18-byte header: entry 1 fills
                // bytes 21 to 23.
                h[18 + 3 * i] = c.rgbBlue, h[19 + 3 * i] = c.rgbGreen, h[20 + 3 * i] = c.rgbRed;
            }
            bytes += 768;
        }
        // Set before the write, so the header is attempted once even if put fails.
        started = true;
        return out.put(h, bytes) ? STATUS_OK : STATUS_WRITE_FAILED;
    }

    static int Rows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
        auto *t = static_cast<TgaStream *>(user);
        if (!t->started) {
            const StatusCode status = t->Start(desc);
            if (status != STATUS_OK) return status;
        }
        // Targa rows carry no padding, so the length comes from the width and not from
        // BytesPerLine, which only steps through the source. A row of 5 pixels takes 15 bytes at
        // 24 bits and 5 at 8 bits, dithered or not.
        const size_t row_bytes = size_t(desc->Width) * size_t(t->depth / 8);
        for (int r = 0; r < count; ++r) {
            const uint8_t *source = rows + size_t(r) * size_t(desc->BytesPerLine);
            if (t->dithering) {
                const StatusCode status = VELK_DitherLine(&t->dither, source, t->row.data());
                if (status != STATUS_OK) return status;
                source = t->row.data();
            }
            if (!t->out.put(source, row_bytes)) return STATUS_WRITE_FAILED;
        }
        return 1;
    }
};

StatusCode StreamTga(const char *source, const char *target, const CompressedSummary &info,
                     int depth) {
    // The header holds each dimension in 16 bits, so 65535 is the largest that fits.
    if (info.width > 0xFFFF || info.height > 0xFFFF) return STATUS_EMPTY_SIZE;
    TgaStream t;
    t.depth = depth;
    t.gray = info.gray;
    const bool dither = depth == 8 && !info.gray;
    if (dither) {
        StatusCode status = VELK_InitBitmap(&t.dither, info.width, 1, 24);
        if (status != STATUS_OK) return status;
        t.dither.Order = ORDER_BGR;
        // Rows writes one byte per pixel from this buffer, so the eight extra bytes do not reach
        // the file.
        if (!t.row.Reset(size_t(info.width) + 8)) return STATUS_OUT_OF_MEMORY;
        status = VELK_StartDithering(&t.dither, nullptr, 256);
        if (status != STATUS_OK) return status;
        t.dithering = true;
    }
    // Begin must precede Create, which opens the same name for writing. Once Begin has succeeded,
    // both remaining exits go through Finish with the status reached.
    io::SaveTarget replace;
    StatusCode status = replace.Begin(target, false);
    if (status != STATUS_OK) return status;
    status = t.out.Create(target, IO_PERMIT_READ | IO_PERMIT_WRITE);
    if (status != STATUS_OK) return replace.Finish(status);
    BitmapDesc desc{};
    // Targa stores blue first, as the dither descriptor above also expects.
    desc.Order = ORDER_BGR;
    status = VELK_DecompressFile(source, &desc, TgaStream::Rows, dither ? 24 : depth, &t, 4);
    if (desc.PaletteHandle) velk_palette_delete(desc.PaletteHandle);
    if (desc.FixedPaletteHandle) velk_palette_delete(desc.FixedPaletteHandle);
    // Put may leave bytes in the writer, so success is not settled until the flush. An earlier
    // failure skips the flush and keeps its own code.
    if (status == STATUS_OK && !t.out.Flush()) status = STATUS_WRITE_FAILED;
    t.out.Close();
    return replace.Finish(status);
}

}  // namespace

extern "C" {

// The last parameter is ignored: the picture is decoded at 24 bits and the GIF saver is asked for
// 8.
VELK_API StatusCode VELK_DecompressGIF(const char *source, const char *target, int) {
    return Guarded([&]() -> StatusCode {
        if (!source || !target) return STATUS_NO_FILE_NAME;
        CompressedSummary info;
        StatusCode status = CheckCompressedSource(source, &info);
        if (status != STATUS_OK) return status;
        return DecodeWholeAndSave(source, [&](BitmapDesc *whole) {
            return VELK_SaveGIFBitmap(target, whole, 8);
        });
    });
}

VELK_API StatusCode VELK_DecompressPCX(const char *source, const char *target, int kind) {
    return Guarded([&]() -> StatusCode {
        if (!source || !target) return STATUS_NO_FILE_NAME;
        CompressedSummary info;
        StatusCode status = CheckCompressedSource(source, &info);
        if (status != STATUS_OK) return status;
        // The rows keep the picture's way up: the writer reads a bitmap from
        // its top row, whichever row that is.
        return DecodeWholeAndSave(source, [&](BitmapDesc *whole) {
            // Kind 11 asks for 24 bits; any other value gives 8 and none is refused.
            return VELK_SavePCXBitmap(target, whole, kind == 11 ? 24 : 8);
        });
    });
}

VELK_API StatusCode VELK_DecompressTGA(const char *source, const char *target, int kind) {
    return Guarded([&]() -> StatusCode {
        if (!source || !target) return STATUS_NO_FILE_NAME;
        CompressedSummary info;
        StatusCode status = CheckCompressedSource(source, &info);
        if (status != STATUS_OK) return status;
        // The source has been checked by now, so an unreadable source reports its own failure even
        // when kind is bad too. Kinds 0 to 2 stream rows as they are decoded; kind 3 holds the
        // whole 24-bit picture in memory and leaves the step to 32 bits to the saver.
        switch (kind) {
            case 0: return StreamTga(source, target, info, 8);
            case 1: return StreamTga(source, target, info, 16);
            case 2: return StreamTga(source, target, info, 24);
            case 3:
                return DecodeWholeAndSave(source, [&](BitmapDesc *whole) {
                    return VELK_SaveTGABitmap(target, whole, 32);
                });
            default: return STATUS_BAD_PARAMETER;
        }
    });
}

}  // extern "C"
}  // namespace velk
