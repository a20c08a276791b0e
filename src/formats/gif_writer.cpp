// The GIF writer: one 8-bit image with a 256-entry global color table, top
// row first, not interlaced.
#include <climits>

#include "core/core.h"
#include "core/guard.h"
#include "core/scratch.h"
#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk::io {

StatusCode CheckGifSave(int, int bitsPerPixel, int, int) {
    return bitsPerPixel == 8 ? STATUS_OK : STATUS_BAD_DEPTH;
}

StatusCode WriteGif(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 8) return STATUS_BAD_DEPTH;
    // Sizes are 16-bit fields.
    if (source->Width < 1 || source->Height < 1 || source->Width > 0xFFFF || source->Height > 0xFFFF)
        return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 8, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &pixels = rows.output();
    const int width = pixels.Width, height = pixels.Height;

    // Screen descriptor: the logical screen is the image, with a global table
    // of 256 entries (size bits 7) and a color resolution field of 6.
    uint8_t head[13 + 256 * 3 + 10 + 1] = {'G', 'I', 'F', '8', '7', 'a'};
    StoreU16LE(head + 6, uint32_t(width));
    StoreU16LE(head + 8, uint32_t(height));
    head[10] = 0xE7;
    uint8_t *p = head + 13;
    for (int i = 0; i < 256; ++i) {
        const VELK_RGBQUAD &c = pixels.Palette[i];
        *p++ = c.rgbRed, *p++ = c.rgbGreen, *p++ = c.rgbBlue;
    }
    // Image descriptor at 0, 0 of the image's size, no local table, not
    // interlaced; then the minimum code size of 8-bit values.
    *p++ = ',';
    StoreU32LE(p, 0);
    StoreU16LE(p + 4, uint32_t(width));
    StoreU16LE(p + 6, uint32_t(height));
    p[8] = 7;
    p += 9;
    *p++ = 8;

    gif::LzwEncoder encoder;
    ScratchBuffer row(size_t(pixels.BytesPerLine));
    if (!row.ok() || !encoder.Start()) return STATUS_OUT_OF_MEMORY;

    HookFile file(name, kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    if (!WriteAll(file.handle(), head, size_t(p - head))) return STATUS_WRITE_FAILED;
    // The file holds the top row first.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < height; ++y) {
        const int answer = rows.Fetch(bottom_first ? height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        encoder.Add(row.data(), size_t(width));
        if (encoder.output_full()) {
            if (!WriteAll(file.handle(), encoder.output(), encoder.output_size()))
                return STATUS_WRITE_FAILED;
            encoder.ClearOutput();
        }
    }
    encoder.Finish();
    static constexpr uint8_t kTail[2] = {0, ';'};  // the empty sub-block, the trailer
    if (!WriteAll(file.handle(), encoder.output(), encoder.output_size()) ||
        !WriteAll(file.handle(), kTail, sizeof kTail))
        return STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk::io

extern "C" VELK_API StatusCode VELK_SaveGIFBitmap(const char *name, BitmapDesc *desc,
                                                  int bitsPerPixel) {
    return velk::Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_GIF, bitsPerPixel, 0, SAVE_OPTIMIZED_PALETTE, nullptr,
                             nullptr);
    });
}
