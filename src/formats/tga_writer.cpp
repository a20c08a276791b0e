// The Targa writer: 8-bit color-mapped images with a 256-entry map, 16-,
// 24- and 32-bit true-color images, stored plain, bottom row first.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "core/scratch.h"
#include "formats/tga.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk::io {

// Writes a bitmap as an uncompressed Targa file, either with a 256-entry color map or in true
// color. WriteTga checks the depth and size, opens the row source, builds the header and map in
// one buffer, and only then creates the file, so a refusal up to that point writes nothing. Rows
// are fetched one at a time in bottom-up order and written without padding. The export at the end
// reaches the writer through the general save call.
StatusCode CheckTgaSave(int, int bitsPerPixel, int, int) {
    const bool written = bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
                         bitsPerPixel == 32;
    return written ? STATUS_OK : STATUS_BAD_DEPTH;
}

StatusCode WriteTga(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode status = CheckTgaSave(format, bitsPerPixel, quality, saveFlags);
    if (status != STATUS_OK) return status;
    // The header stores each side as a 16-bit word, so 65535 is the largest that fits.
    if (source->Width < 1 || source->Height < 1 || source->Width > 0xFFFF || source->Height > 0xFFFF)
        return STATUS_EMPTY_SIZE;
    // Deep rows in the file's blue, green, red order.
    SaveRowSource rows;
    status = rows.Open(source, bitsPerPixel, saveFlags | SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &image = rows.output();
    const int width = image.Width, height = image.Height;
    const bool mapped = bitsPerPixel == 8;

    // Sized for the larger case, 18 + 768 = 786 bytes. Zeroing it sets the fields not assigned
    // below: no ID field, first map index 0 and both origins 0.
    uint8_t header[tga::kHeaderBytes + 256 * 3] = {};
    header[1] = mapped ? 1 : 0;  // color map type
    header[2] = mapped ? 1 : 2;  // color-mapped or true color, plain
    StoreU16LE(header + 5, mapped ? 256 : 0);
    header[7] = mapped ? 24 : 0;
    StoreU16LE(header + 12, uint32_t(width));
    StoreU16LE(header + 14, uint32_t(height));
    header[16] = uint8_t(bitsPerPixel);
    header[17] = 0;  // bottom-left origin
    size_t header_bytes = size_t(tga::kHeaderBytes);
    if (mapped) {
        // All 256 entries are written, matching the length stored at byte 5, so image.Palette must
        // have 256 readable entries.
        for (int i = 0; i < 256; ++i) {
            const VELK_RGBQUAD &c = image.Palette[i];
            uint8_t *e = header + tga::kHeaderBytes + 3 * i;
            e[0] = c.rgbBlue, e[1] = c.rgbGreen, e[2] = c.rgbRed;
        }
        header_bytes += 256 * 3;
    }

    // Only the pixels go to the file: 5 pixels at 24 bits give 15 bytes, while the buffer is sized
    // from BytesPerLine for what Fetch delivers.
    const size_t row_bytes = size_t(width) * size_t(bitsPerPixel / 8);
    ScratchBuffer row(size_t(image.BytesPerLine) + 8);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    ByteWriter out;
    status = out.Create(name, IO_PERMIT_READ | IO_PERMIT_WRITE);
    if (status != STATUS_OK) return status;
    if (!out.put(header, header_bytes)) return STATUS_WRITE_FAILED;
    // The file starts with the bottom row. A source that is itself bottom first is read in order;
    // for any other, a height of 3 fetches rows 2, 1, 0.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < height; ++y) {
        const int answer = rows.Fetch(bottom_first ? y : height - 1 - y, row.data());
        // An answer other than 1 ends the save and becomes the result unchanged.
        if (answer != 1) return answer;
        // The fourth byte of a 32-bit pixel is its alpha: every pixel is opaque.
        if (bitsPerPixel == 32)
            for (int x = 0; x < width; ++x) row.data()[4 * x + 3] = 0xFF;
        if (!out.put(row.data(), row_bytes)) return STATUS_WRITE_FAILED;
    }
    return out.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace velk::io

extern "C" VELK_API StatusCode VELK_SaveTGABitmap(const char *name, BitmapDesc *desc,
                                                  int bitsPerPixel) {
    return velk::Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_TGA, bitsPerPixel, 0, SAVE_OPTIMIZED_PALETTE, nullptr,
                             nullptr);
    });
}
