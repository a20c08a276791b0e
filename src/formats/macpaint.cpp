// MacPaint files: 576 x 720 black-and-white pictures, each row of 72 bytes
// coded with PackBits, behind a 512-byte MacPaint header and, for files
// carried off the Macintosh, a 128-byte MacBinary header.
//
// Damage policy: a file shorter than 640 bytes gives -7. Rows are unpacked
// from the bytes read, never beyond them; a row whose packets run out or
// overshoot its 72 bytes ends the read with STATUS_DAMAGED_ROW after the
// rows before it were delivered.
#include "formats/macpaint.h"

#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"

namespace velk {
namespace {

constexpr size_t kRowBytes = kMacPaintWidth / 8;
constexpr int kMacBinaryBytes = 128;
constexpr int kPictureOffset = 512;  // from the start of the MacPaint header
// A packed picture never exceeds this: 640 header bytes and 720 rows of at
// most 73 bytes.
constexpr size_t kFileBytes = 60000;
constexpr size_t kShortestFile = 640;
static_assert(kMacBinaryBytes + kPictureOffset + kMacPaintHeight * (kRowBytes + 1) <= kFileBytes);

// One row of PackBits from [*p, end): a control byte c below 128 copies the
// next c + 1 bytes; any other repeats the next byte 257 - c times.
bool UnpackRow(const uint8_t *&p, const uint8_t *end, uint8_t *out) {
    size_t filled = 0;
    while (filled < kRowBytes) {
        if (p >= end) return false;
        const unsigned c = *p++;
        if (c < 128) {
            const size_t n = c + 1;
            if (n > kRowBytes - filled || size_t(end - p) < n) return false;
            std::memcpy(out + filled, p, n);
            p += n;
            filled += n;
        } else {
            const size_t n = 257 - c;
            if (n > kRowBytes - filled || p >= end) return false;
            std::memset(out + filled, *p++, n);
            filled += n;
        }
    }
    return true;
}

// Packs one row. Runs of three or more equal bytes become run packets, and
// a run of two when no literal is pending; a pair met inside a literal
// stays in it, so that a row never takes more than 73 bytes.
size_t PackRow(const uint8_t *row, uint8_t *out) {
    size_t o = 0, literal = 0;  // bytes of the pending literal, ending at i
    size_t i = 0;
    auto flush = [&](size_t end) {
        if (literal == 0) return;
        out[o++] = uint8_t(literal - 1);
        std::memcpy(out + o, row + end - literal, literal);
        o += literal;
        literal = 0;
    };
    while (i < kRowBytes) {
        size_t run = 1;
        while (i + run < kRowBytes && row[i + run] == row[i]) ++run;
        if (run >= 3 || (run == 2 && literal == 0)) {
            flush(i);
            out[o++] = uint8_t(257 - run);
            out[o++] = row[i];
        } else {
            literal += run;
        }
        i += run;
    }
    flush(i);
    return o;
}

constexpr VELK_RGBQUAD kPalette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};  // 1 is black

StatusCode ReadMacPaint(const char *name, BitmapDesc *desc, LineCallback callback,
                        int bitsPerPixel, void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    ScratchBuffer bytes(kFileBytes);
    if (!bytes.ok()) return STATUS_OUT_OF_MEMORY;
    const size_t got = in.read_some(bytes.data(), kFileBytes);
    if (got < kShortestFile) return STATUS_READ_FAILED;
    const int offset = MacPaintDataOffset(bytes.data(), got);
    if (offset == 0) return STATUS_FORMAT_NOT_RECOGNISED;

    io::ReaderImage image;
    image.format = FMT_MAC;
    image.width = kMacPaintWidth;
    image.height = kMacPaintHeight;
    image.bits = 1;
    image.colors = kPalette;
    image.color_count = 2;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    status = rows.Begin(image);
    if (status != STATUS_OK) return status;
    const uint8_t *p = bytes.data() + offset, *end = bytes.data() + got;
    for (int y = 0; y < kMacPaintHeight; ++y) {
        if (!UnpackRow(p, end, rows.row())) return STATUS_DAMAGED_ROW;
        const int answer = rows.Deliver();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// The name as the Macintosh shows it: what follows the last separator, at
// most 63 characters.
size_t PutMacName(const char *name, uint8_t *out) {
    if (!name) return 0;
    const char *start = name;
    for (const char *c = name; *c; ++c)
        if (*c == ':' || *c == '\\' || *c == '/') start = c + 1;
    const size_t length = strnlen(start, 63);
    std::memcpy(out, start, length);
    return length;
}

}  // namespace

int MacPaintDataOffset(const uint8_t *head, size_t length) {
    static constexpr uint8_t kVersion2[4] = {0, 0, 0, 2};
    if (length >= 69 && std::memcmp(head + 65, "PNTG", 4) == 0)
        return kMacBinaryBytes + kPictureOffset;
    if (length >= 4 && std::memcmp(head, kVersion2, 4) == 0) return kPictureOffset;
    return 0;
}

StatusCode ProbeMacPaint(const io::ProbeInput &in, ImageFileInfo *info) {
    if (MacPaintDataOffset(in.head, in.head_length) == 0) return 0;
    io::SetImage(info, FMT_MAC, kMacPaintWidth, kMacPaintHeight, 1);
    io::SetCompression(info, VELK_COMPRESSION_RLE);
    return STATUS_OK;
}

namespace io {
namespace {

StatusCode WritePage(const char *name, BitmapDesc *source, int saveFlags, SaveRowCallback callback,
                     void *userData) {
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const bool invert = formats::EntryZeroIsBlack(out);  // the file's 1 is black
    ScratchBuffer page(kFileBytes), row(size_t(out.BytesPerLine));
    if (!page.ok() || !row.ok()) return STATUS_OUT_OF_MEMORY;

    uint8_t *header = page.data();  // 640 zero bytes but for the MacBinary fields
    header[1] = uint8_t(PutMacName(name, header + 2));
    std::memcpy(header + 65, "PNTGMPNT", 8);
    size_t used = kMacBinaryBytes + kPictureOffset;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < kMacPaintHeight; ++y) {
        const int answer = rows.Fetch(bottom_first ? kMacPaintHeight - 1 - y : y, row.data());
        if (answer != 1) return answer;
        if (invert) formats::InvertBytes(row.data(), kRowBytes);
        used += PackRow(row.data(), page.data() + used);
    }
    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    if (!file.put(page.data(), used)) return STATUS_WRITE_FAILED;
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace

StatusCode WriteMacPaint(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                         int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (source->Width == kMacPaintWidth && source->Height == kMacPaintHeight)
        return WritePage(name, source, saveFlags, callback, userData);
    // Rows an application supplies cannot be sized here.
    if (callback) return STATUS_EMPTY_SIZE;
    BitmapDesc page{};
    StatusCode status = VELK_CopyBitmap(&page, source);
    if (status == STATUS_OK) status = VELK_SizeBitmap(&page, kMacPaintWidth, kMacPaintHeight);
    if (status == STATUS_OK) {
        ScopedAccess access(&page);
        status = WritePage(name, &page, saveFlags, nullptr, nullptr);
    }
    VELK_FreeBitmap(&page);
    return status;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadMACFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadMacPaint, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadMACBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return io::LoadWholeImage(VELK_LoadMACFile, name, desc); });
}

VELK_API StatusCode VELK_SaveMACBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (desc->Width == kMacPaintWidth && desc->Height == kMacPaintHeight)
            return VELK_SaveFile(name, desc, FMT_MAC, 1, 0, SAVE_FIXED_PALETTE, nullptr, nullptr);
        // Sized before it is reduced to black and white.
        BitmapDesc page{};
        StatusCode status = VELK_CopyBitmap(&page, desc);
        if (status == STATUS_OK) status = VELK_SizeBitmap(&page, kMacPaintWidth, kMacPaintHeight);
        if (status == STATUS_OK)
            status = VELK_SaveFile(name, &page, FMT_MAC, 1, 0, SAVE_FIXED_PALETTE, nullptr, nullptr);
        VELK_FreeBitmap(&page);
        return status;
    });
}

}  // extern "C"
