// The exported decompression calls: files through the I/O hooks, memory
// blocks read in place, whole bitmaps and thumbnails.
#include <cstring>

#include "cmp/cmp_format.h"
#include "cmp/decompress.h"
#include "color/state.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "io/byte_reader.h"
#include "io/load_pipeline.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Turns loose arguments into a DecompressRequest for DecompressFile, which checks them. Nothing is
// validated here, so a null desc or a wrong depth is answered there, before the coder is claimed.
StatusCode Decompress(const io::ByteReader &file, BitmapDesc *desc, LineCallback callback, int bpp,
                      void *user, int alignment, bool probedSize = false, int scale = 1) {
    DecompressRequest request;
    request.probed_size = probedSize;
    request.scale = scale;
    request.desc = desc;
    request.callback = callback;
    request.user_data = user;
    request.bits_per_pixel = bpp;
    request.row_alignment = alignment;
    request.rows_per_call = io::RowsPerDelivery();
    // Read from the shared colour state on each call, so changing that setting affects the next
    // decode of a gray file at 8 bits and no other depth.
    request.gray_as_fixed = g_color.gray_images_get_fixed_palette;
    return DecompressFile(file, request);
}

// Stores delivered rows at a running row index.
struct StoreRows {
    // Counts rows in the order they are delivered, not from the top of the picture. DescribeTarget
    // records in ViewPerspective which end comes first. Each decode needs a fresh StoreRows, or
    // its rows would start where the last ones stopped.
    int next = 0;
    static int Callback(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
        auto *self = static_cast<StoreRows *>(user);
        // Takes the delivered rows as BytesPerLine apart, so the alignment given to Decompress
        // must produce the same stride as the bitmap. At 8 bits and alignment 4, a row 5 pixels
        // wide is delivered as 8 bytes.
        int want = count * desc->BytesPerLine;
        int put = VELK_PutBitmapRow(desc, rows, self->next, want);
        // Whatever is returned here other than 1 stops the decoding and becomes the result of
        // DecompressFile, so a negative code from the store reaches the caller unchanged.
        if (put < 0) return put;
        if (put != want) return STATUS_WRITE_FAILED;
        self->next += count;
        return 1;
    }
};

// Decodes a whole image from `file` into desc, allocated at bpp.
StatusCode DecompressWhole(const io::ByteReader &file, BitmapDesc *desc, int bpp, bool keepIfSameSize) {
    // The headers are read twice: here to learn the size to allocate, then again inside
    // Decompress. The coder is claimed only in the second pass, so STATUS_CODER_BUSY can still
    // arrive after the bitmap has been allocated.
    CompressedSummary summary;
    StatusCode status = ReadCompressedSummary(file, &summary);
    if (status != 1) return status;
    const int width = summary.width, height = summary.height;
    // Nothing is allocated for an image over the limits or one whose coded
    // data cannot be there.
    status = CheckImageLimits(width, height, bpp);
    if (status == STATUS_OK) status = CheckCodedSize(width, height, file.size());
    if (status != STATUS_OK) return status;
    // The flag is tested first, so without keepIfSameSize the old size and storage of desc are not
    // consulted. With it, the storage is kept only if width, height and depth all match.
    bool reuse = keepIfSameSize && (desc->Flags & ALLOCATED) && desc->Width == width &&
                 desc->Height == height && desc->BitsPerPixel == bpp;
    if (!reuse) {
        // What desc held before is discarded, not freed, as VELK_LoadBitmap
        // does: the record may never have been initialised.
        int order = desc->Order;
        if (!keepIfSameSize) order = ORDER_BGR;
        status = VELK_InitBitmap(desc, width, height, bpp);
        if (status != 1) return status;
        // Set after VELK_InitBitmap so that the chosen order holds whatever the initialisation
        // leaves there. DecompressFile refuses an Order that is neither ORDER_RGB nor ORDER_BGR.
        desc->Order = order;
        status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
        if (status != 1) return status;
    }
    StoreRows store;
    {
        // The access lasts for this inner block only, so it has ended before the bitmap may be
        // freed below.
        ScopedAccess access(desc);
        // desc is allocated at the size from the summary, so DescribeTarget keeps that size and
        // the rows are stored unscaled.
        status = Decompress(file, desc, StoreRows::Callback, bpp, &store, 4);
    }
    // A failure also frees storage that was reused from the caller, and rows stored before a
    // damaged or short end of the data go with it.
    if (status != 1) VELK_FreeBitmap(desc);
    return status;
}

// The stamp's rows and palette into a new descriptor. Stamps are stored top
// row first in both containers, whatever order the main image has.
StatusCode FillStamp(BitmapDesc *desc, int width, int height, int bpp, const uint8_t *palette,
                     const uint8_t *rows) {
    if (width == 0 || height == 0) return STATUS_FORMAT_NOT_RECOGNISED;
    StatusCode status = VELK_InitBitmap(desc, width, height, bpp);
    if (status != 1) return status;
    status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
    if (status != 1) return status;
    desc->Order = ORDER_BGR;
    desc->ViewPerspective = TOP_LEFT;
    if (bpp == 8) {
        // The stored palette is 256 triples of three bytes, and each is reversed into its entry:
        // entry 1 takes bytes 5, 4 and 3, in that order.
        for (int i = 0; i < 256; ++i)
            desc->Palette[i] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
        desc->PaletteHandle = CreatePaletteFromQuads(desc->Palette, 256);
        if (!desc->PaletteHandle) {
            VELK_FreeBitmap(desc);
            return STATUS_OUT_OF_MEMORY;
        }
    }
    ScopedAccess access(desc);
    // Stamp rows are packed without padding, unlike those StoreRows receives: at 24 bits and width
    // 5 a row is 15 bytes, and row 2 starts at byte 30.
    int rowBytes = width * (bpp / 8);
    for (int y = 0; y < height; ++y) {
        int put = VELK_PutBitmapRow(desc, rows + size_t(y) * size_t(rowBytes), y, rowBytes);
        if (put != rowBytes) {
            VELK_FreeBitmap(desc);
            return put < 0 ? put : STATUS_WRITE_FAILED;
        }
    }
    return 1;
}

// Opens a name through the hooks.
StatusCode OpenNamed(const char *name, io::InputFile &file) {
    if (!name) return STATUS_NO_FILE_NAME;
    // Any failure to open becomes the one code STATUS_CODER_CANNOT_OPEN, and the status from Open
    // itself is dropped.
    return file.Open(name) == STATUS_OK ? STATUS_OK : STATUS_CODER_CANNOT_OPEN;
}

StatusCode DecompressNamed(const char *name, BitmapDesc *desc, LineCallback callback, int bpp, void *user,
                           int alignment, bool probedSize, int scale = 1) {
    // Owns the open file for the whole decode. The reader passed on is a view of it, so it must
    // not outlive this function.
    io::InputFile file;
    StatusCode status = OpenNamed(name, file);
    if (status != STATUS_OK) return status;
    return Decompress(file.Reader(), desc, callback, bpp, user, alignment, probedSize, scale);
}

}  // namespace

StatusCode ReadCompressedFile(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                              void *userData) {
    return DecompressNamed(name, desc, callback, bitsPerPixel, userData, 4, true);
}

StatusCode ReadCompressedFileScaled(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                                    void *userData, int scale) {
    // With probedSize set, desc must already hold the reduced size, rounded up: a file 1001 pixels
    // wide at scale 4 needs a Width of 251.
    return DecompressNamed(name, desc, callback, bitsPerPixel, userData, 4, true, scale);
}

extern "C" {

VELK_API StatusCode VELK_DecompressFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                        int bitsPerPixel, void *userData, int rowAlignment) {
    return Guarded([&]() -> StatusCode {
        return DecompressNamed(name, desc, callback, bitsPerPixel, userData, rowAlignment, false);
    });
}

VELK_API StatusCode VELK_DecompressBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel) {
    return Guarded([&]() -> StatusCode {
        // Narrower than DecompressFile, which also takes 4 and 32 bits. Checked before the file is
        // opened, so a bad depth is reported even for a name that cannot be opened.
        if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24) return STATUS_BAD_DEPTH;
        if (!desc) return STATUS_BAD_PARAMETER;
        io::InputFile file;
        StatusCode status = OpenNamed(name, file);
        if (status != STATUS_OK) return status;
        return DecompressWhole(file.Reader(), desc, bitsPerPixel, false);
    });
}

VELK_API StatusCode VELK_DecompressMemory(const void *buffer, BitmapDesc *desc, LineCallback callback,
                                          int bitsPerPixel, void *userData, int rowAlignment, int bufferSize) {
    return Guarded([&]() -> StatusCode {
        if (!buffer || bufferSize < 0) return STATUS_BAD_PARAMETER;
        // The reader points at this local source, which is enough because the decoding finishes
        // before the lambda returns.
        io::Source memory(static_cast<const uint8_t *>(buffer), size_t(bufferSize));
        return Decompress(io::ByteReader(&memory, 0, bufferSize), desc, callback, bitsPerPixel, userData,
                          rowAlignment);
    });
}

VELK_API StatusCode VELK_DecompressBitmapMemory(const void *buffer, BitmapDesc *desc, int bitsPerPixel,
                                                int bufferSize) {
    return Guarded([&]() -> StatusCode {
        if (!buffer || !desc || bufferSize < 0) return STATUS_BAD_PARAMETER;
        io::Source memory(static_cast<const uint8_t *>(buffer), size_t(bufferSize));
        // Passing true makes the old fields of desc count, so it must be initialised before the
        // call, unlike in VELK_DecompressBitmap.
        return DecompressWhole(io::ByteReader(&memory, 0, bufferSize), desc, bitsPerPixel, true);
    });
}

// Copies the stored thumbnail straight out of the file. The main image is not decoded and the
// coder is not claimed, so this does not answer STATUS_CODER_BUSY.
VELK_API StatusCode VELK_GetCompressFileStamp(const char *name, BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        io::InputFile input;
        StatusCode status = OpenNamed(name, input);
        if (status != STATUS_OK) return status;
        const io::ByteReader file = input.Reader();
        uint8_t head[2000];
        int got = ReadHead(file, head, int(sizeof head));
        if (got < 0) return STATUS_READ_FAILED;
        int budget;
        CompressedKind kind = ProbeCompressedBytes(head, got, &budget);
        if (kind == COMPRESSED_TIFF) return STATUS_NO_STAMP;
        if (kind == COMPRESSED_NONE) return STATUS_FORMAT_NOT_RECOGNISED;
        if (kind == COMPRESSED_CMP) {
            if (got < kCmpHeaderBytes + 3) return STATUS_READ_FAILED;
            if (head[5] != kCmpBlockStamp) return STATUS_NO_STAMP;
            int w = head[24], h = head[25], bpp = head[26];
            if (bpp != 8 && bpp != 24) return STATUS_FORMAT_NOT_RECOGNISED;
            // An 8-bit stamp has a 768-byte palette before its pixels: 80 x 60 gives 768 + 4800 =
            // 5568 bytes. The sides are single bytes, so the largest, 255 x 255 at 24 bits, is
            // 195075 and fits the int passed to ReadAt.
            size_t bytes = (bpp == 8 ? 768 : 0) + size_t(w) * size_t(h) * size_t(bpp / 8);
            ScratchBuffer data(bytes);
            if (!data.ok()) return STATUS_OUT_OF_MEMORY;
            if (!ReadAt(file, kCmpHeaderBytes + 3, data.data(), int(bytes)))
                return STATUS_READ_FAILED;
            const uint8_t *rows = data.data() + (bpp == 8 ? 768 : 0);
            return FillStamp(desc, w, h, bpp, data.data(), rows);
        }
        // JFIF: an APP0 "JFXX" segment within the first 1000 bytes.
        int limit = got < 1000 ? got : 1000;
        // Tries each byte position instead of following segment lengths. The bound keeps head[i +
        // 11] inside the bytes read; with the full 1000 the last position tried is 988.
        for (int i = 0; i + 12 <= limit; ++i) {
            if (head[i] != 0xFF || head[i + 1] != 0xE0 || std::memcmp(head + i + 4, "JFXX", 4) != 0) continue;
            int bpp = head[i + 9] == 0x13 ? 24 : 8;
            int w = head[i + 10], h = head[i + 11];
            size_t bytes = (bpp == 8 ? 768 : 0) + size_t(w) * size_t(h) * size_t(bpp / 8);
            ScratchBuffer data(bytes);
            if (!data.ok()) return STATUS_OUT_OF_MEMORY;
            // The pixel data may run past the probed head, so it is read from the file again. For
            // a segment at offset 20, width and height are bytes 30 and 31, an 8-bit palette
            // starts at 32 and its rows at 800.
            if (!ReadAt(file, i + 12, data.data(), int(bytes))) return STATUS_READ_FAILED;
            const uint8_t *rows = data.data() + (bpp == 8 ? 768 : 0);
            return FillStamp(desc, w, h, bpp, data.data(), rows);
        }
        return STATUS_NO_STAMP;
    });
}

}  // extern "C"

}  // namespace velk
