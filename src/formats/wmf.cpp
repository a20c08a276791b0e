// Windows metafiles: headers, the output size, the probe, the reader that
// plays a metafile into a 24-bit bitmap through the platform's metafile
// player, and the writer that wraps a bitmap in one SetDIBitsToDevice
// record.
//
// Damage policy: a metafile is read only when every record lies inside the
// file, is at least its own 3 words long, and an end record comes before
// the file ends; anything else is not a metafile (-9). Inside the records
// the player reads only what each record holds and ignores mapping records
// with extents of 0.
#include "formats/wmf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/save_pipeline.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Turns a metafile into a bitmap and a bitmap into a metafile. Loading first walks the records to
// check their bounds and collect sizes in a MetafileLayout, then picks an output size, plays the
// records onto a white drawing surface and copies that into the bitmap row by row. The probe uses
// the same walk and size choice with no box, so it reports the size that a load against the screen
// gives. Saving streams the records in one pass behind a zeroed header, which is patched last
// because it holds totals. ReadMetafileLayout has to succeed before MetafileOutputSize, which
// divides by extents that the walk has checked.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableBytes = 22;
constexpr int kHeaderBytes = 18;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr int kOwnSizeLimit = 2000;

// Record functions the writer uses.
enum : uint16_t {
    kSetMapMode = 0x0103,
    kSetWindowOrg = 0x020B,
    kSetViewportExt = 0x020E,
    kCreatePalette = 0x00F7,
    kSelectPalette = 0x0234,
    kRealizePalette = 0x0035,
    kSetDibToDevice = 0x0D33,
};

// Needs 6 readable bytes at h: type, header size in words and version are all it looks at.
bool IsStandardHeader(const uint8_t *h) {
    const int type = io::LoadU16LE(h), version = io::LoadU16LE(h + 4);
    return (type == 1 || type == 2) && io::LoadU16LE(h + 2) == 9 &&
           (version == 0x0300 || version == 0x0100);
}

// Rounds up for v of 0 or more: 101 gives 104, and 104 stays 104.
int RoundUp4(int64_t v) { return static_cast<int>((v + 3) / 4 * 4); }

// Scales (w, h) to fill the box without changing its shape.
void Fit(int64_t w, int64_t h, int boxWidth, int boxHeight, int *width, int *height) {
    // Compares the two shapes by cross-multiplying in 64 bits, so nothing is rounded before the
    // choice. A 300 x 100 picture in a 1024 x 768 box gives 230400 > 102400, so the width fills
    // the box and the height becomes 100 * 1024 / 300 = 341. Very thin pictures could divide down
    // to 0, hence the minimum of 1 below.
    if (w * boxHeight > h * boxWidth) {
        *width = boxWidth;
        *height = static_cast<int>(h * boxWidth / w);
    } else {
        *height = boxHeight;
        *width = static_cast<int>(w * boxHeight / h);
    }
    *width = std::max(*width, 1);
    *height = std::max(*height, 1);
}

StatusCode LoadWmf(const char *name, BitmapDesc *desc, int boxWidth, int boxHeight) {
    if (!desc) return STATUS_BAD_PARAMETER;
    if (!name) return STATUS_NO_FILE_NAME;
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    MetafileLayout layout;
    if (!ReadMetafileLayout(in, &layout)) return STATUS_FORMAT_NOT_RECOGNISED;
    int width, height;
    if (!MetafileOutputSize(layout, boxWidth, boxHeight, &width, &height))
        return STATUS_FORMAT_NOT_RECOGNISED;
    if ((status = CheckImageLimits(width, height, 24)) != STATUS_OK) return status;
    // Counts from the standard header to the end of the file, so a placeable header is left out of
    // what the player gets, and bytes after the end record are included.
    const int64_t bytes = in.size() - layout.records;
    if ((status = CheckMemoryLimit(bytes)) != STATUS_OK) return status;
    ScratchBuffer records(static_cast<size_t>(bytes));
    if (!records.ok()) return STATUS_OUT_OF_MEMORY;
    if (!in.seek(layout.records) || !in.read_exact(records.data(), records.size()))
        return STATUS_READ_FAILED;
    VELK_HMETAFILE metafile = velk_metafile_create(records.data(), records.size());
    if (!metafile) return STATUS_FORMAT_NOT_RECOGNISED;

    // How the picture's coordinates reach the bitmap.
    VELK_METAFILE_VIEW view = {VELK_MM_ANISOTROPIC, 0, 0, 1, 1, 0, 0, width, height};
    // Both edges belong to the bounding box, so a box from 0 to 99 is 100 units wide. The
    // anisotropic mode then stretches those units over the whole bitmap.
    if (layout.placeable) {
        view.WindowOrgX = layout.left, view.WindowOrgY = layout.top;
        view.WindowExtX = layout.right - layout.left + 1;
        view.WindowExtY = layout.bottom - layout.top + 1;
    } else if (layout.has_extent) {
        // Only the magnitude of the extents counts here; a negative one does not mirror the
        // picture.
        view.WindowExtX = std::abs(layout.extent_x), view.WindowExtY = std::abs(layout.extent_y);
        // MetafileOutputSize rounds the width up to a multiple of 4, so the comparison has to
        // round too. An extent of 101 x 50 comes out as a 104 x 50 bitmap and still counts as
        // unscaled, rather than having 101 units stretched over 104 pixels.
        if (RoundUp4(view.WindowExtX) == width && view.WindowExtY == height) {
            // Drawn at its own size: one unit a pixel.
            view.MapMode = VELK_MM_TEXT;
            view.ViewportExtX = view.WindowExtX, view.ViewportExtY = view.WindowExtY;
        }
    } else {
        view = {VELK_MM_TEXT, 0, 0, 1, 1, 0, 0, 1, 1};
    }

    // From here on the metafile handle is held, so failures are carried in status down to the
    // cleanup instead of returning early.
    status = VELK_InitBitmap(desc, width, height, 24);
    if (status == STATUS_OK) {
        desc->Order = ORDER_BGR;
        desc->ViewPerspective = BOTTOM_LEFT;
        desc->OriginalFormat = FMT_WMF;
        status = VELK_AllocateBitmap(desc, MEMKIND_ANY);
    }
    VELK_HDC dc = status == STATUS_OK ? velk_dc_create(width, height, 24) : nullptr;
    if (status == STATUS_OK && !dc) status = STATUS_OUT_OF_MEMORY;
    if (status == STATUS_OK) {
        // The player paints only what the records draw, so the background has to be filled before
        // it runs.
        velk_dc_patblt(dc, 0, 0, width, height, VELK_WHITENESS);
        velk_metafile_play(dc, metafile, &view);
        int stride = 0;
        const auto *surface = static_cast<const uint8_t *>(velk_dc_surface(dc, &stride));
        if (!surface) status = STATUS_OUT_OF_MEMORY;
        ScopedAccess access(desc);
        // The surface holds the top row first; the bitmap the bottom one.
        for (int y = 0; y < height && status == STATUS_OK; ++y) {
            const int put = VELK_PutBitmapRow(desc, surface + int64_t(y) * stride, height - 1 - y,
                                              desc->BytesPerLine);
            if (put < 0) status = put;
        }
    }
    velk_dc_delete(dc);
    velk_metafile_delete(metafile);
    // A failed load gives back the bitmap, so the caller is not left with a partly copied picture.
    if (status != STATUS_OK) VELK_FreeBitmap(desc);
    return status;
}

}  // namespace

bool ReadMetafileLayout(io::ByteReader file, MetafileLayout *layout) {
    uint8_t h[kPlaceableBytes];
    // Six bytes are enough both to spot the placeable key and to check a standard header. When the
    // key is found, h is refilled below with the first 6 bytes of the standard header that
    // follows.
    if (!file.read_exact(h, 6)) return false;
    *layout = {};
    if (io::LoadU32LE(h) == kPlaceableKey) {
        if (!file.read_exact(h + 6, kPlaceableBytes - 6)) return false;
        layout->placeable = true;
        layout->left = static_cast<int16_t>(io::LoadU16LE(h + 6));
        layout->top = static_cast<int16_t>(io::LoadU16LE(h + 8));
        layout->right = static_cast<int16_t>(io::LoadU16LE(h + 10));
        layout->bottom = static_cast<int16_t>(io::LoadU16LE(h + 12));
        // An inverted box is refused here, which keeps right - left + 1 and bottom - top + 1 at 1
        // or more for the divisions in Fit.
        if (layout->right < layout->left || layout->bottom < layout->top) return false;
        layout->records = kPlaceableBytes;
        if (!file.read_exact(h, 6)) return false;
    }
    if (!IsStandardHeader(h) || !file.skip(kHeaderBytes - 6)) return false;
    // Every record: at least its own three words, inside the file, up to
    // the end record.
    for (;;) {
        if (file.remaining() < 6) return false;
        const uint32_t words = file.u32le();
        const uint16_t function = file.u16le();
        // The length counts 16-bit words and includes the 6 bytes just read: 5 words are 10 bytes,
        // leaving 4 for parameters. The 64-bit product keeps a huge length from wrapping past the
        // check.
        if (words < 3 || int64_t{words} * 2 - 6 > file.remaining()) return false;
        if (function == 0) return true;
        int64_t rest = int64_t{words} * 2 - 6;
        // The first record with usable extents wins and later ones are skipped. Five words
        // guarantee that both parameters are inside the record; they are stored y first, and rest
        // drops by the 4 bytes they take so that the skip below still lands on the next record.
        if (function == kSetWindowExt && words >= 5 && !layout->has_extent) {
            const int y = static_cast<int16_t>(file.u16le()), x = static_cast<int16_t>(file.u16le());
            rest -= 4;
            if (x != 0 && y != 0) {  // extents of 0 are refused
                layout->has_extent = true;
                layout->extent_x = x, layout->extent_y = y;
            }
        }
        if (!file.skip(rest)) return false;
    }
}

bool MetafileOutputSize(const MetafileLayout &layout, int boxWidth, int boxHeight, int *width,
                        int *height) {
    // One missing side is enough to replace both with the screen's.
    if (boxWidth <= 0 || boxHeight <= 0) {
        VELK_HDC screen = velk_dc_screen();
        boxWidth = velk_dc_get_caps(screen, VELK_DC_HORZRES);
        boxHeight = velk_dc_get_caps(screen, VELK_DC_VERTRES);
        if (boxWidth <= 0 || boxHeight <= 0) return false;
    }
    if (layout.placeable) {
        Fit(int64_t{layout.right} - layout.left + 1, int64_t{layout.bottom} - layout.top + 1,
            boxWidth, boxHeight, width, height);
        return true;
    }
    if (!layout.has_extent) {
        // No extent to go by: the picture fills the box.
        *width = boxWidth;
        *height = boxHeight;
        return true;
    }
    const int64_t w = RoundUp4(std::abs(layout.extent_x)), h = std::abs(layout.extent_y);
    // The test sees the rounded width: 1998 becomes 2000 and is kept, 2001 becomes 2004 and is
    // fitted. A kept size ignores the box, even a smaller one.
    if (w <= kOwnSizeLimit && h <= kOwnSizeLimit) {
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        return true;
    }
    // Rounding after the fit can exceed the box by up to 3 pixels: 4000 x 1000 in a 1366 x 768 box
    // fits to 1366 x 341 and ends as 1368 x 341.
    Fit(w, h, boxWidth, boxHeight, width, height);
    *width = RoundUp4(*width);
    return true;
}

StatusCode ProbeWmf(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < 6) return 0;
    // A cheap look at the first bytes turns other formats away before the walk through all
    // records.
    if (io::LoadU32LE(in.head) != kPlaceableKey && !IsStandardHeader(in.head)) return 0;
    MetafileLayout layout;
    int width, height;
    if (!ReadMetafileLayout(in.Reader(), &layout) ||
        !MetafileOutputSize(layout, 0, 0, &width, &height))
        return 0;
    if (!io::SetImage(info, FMT_WMF, width, height, 24)) return 0;
    info->ViewPerspective = BOTTOM_LEFT;
    return STATUS_OK;
}

namespace io {

StatusCode ReadWmfWhole(const char *name, BitmapDesc *desc) {
    return VELK_LoadWMFBitmap(name, desc, 0, 0);
}

StatusCode WriteWmf(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    const int depth = bitsPerPixel;
    if (depth != 8 && depth != 24) return STATUS_BAD_DEPTH;
    // Sizes travel as signed 16-bit parameters.
    if (source->Width > 0x7FFF || source->Height > 0x7FFF) return STATUS_EMPTY_SIZE;
    SaveRowSource rows;
    // SAVE_BGR is added because 24-bit pixels in a device-independent bitmap are stored blue
    // first.
    StatusCode status = rows.Open(source, depth, saveFlags | SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const int w = out.Width, h = out.Height, colors = depth == 8 ? 256 : 0;
    const uint32_t row_bytes = uint32_t(out.BytesPerLine);
    const uint64_t image_bytes = uint64_t(row_bytes) * uint64_t(h);
    // Size of the bitmap record in words: 3 for length and function, 9 parameters, then the
    // 40-byte info header, color table and pixels. Ten 24-bit rows of 32 bytes give 12 + (40 +
    // 320) / 2 = 192. The limit below also keeps image_bytes within the 32-bit field it is written
    // to.
    const uint64_t dib_words = 3 + 9 + (40 + 4 * uint64_t(colors) + image_bytes) / 2;
    if (dib_words > 0x7FFFFFFF) return STATUS_EMPTY_SIZE;
    ScratchBuffer row{size_t(row_bytes)};
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    uint8_t header[kHeaderBytes] = {};
    file.put(header, sizeof header);  // written again at the end
    uint32_t largest = 0;
    // Writes only the 3-word prefix and keeps the largest length for the header. The caller must
    // follow it with exactly words - 3 words of parameters, or a reader loses its place at the
    // next record.
    auto record = [&](uint32_t words, uint16_t function) {
        largest = std::max(largest, words);
        file.u32le(words);
        file.u16le(function);
    };
    // Parameters go in the order the records store them: y before x.
    record(4, kSetMapMode);
    file.u16le(VELK_MM_TEXT);
    record(5, kSetViewportExt);
    file.u16le(uint32_t(h)), file.u16le(uint32_t(w));
    record(5, kSetWindowExt);
    file.u16le(uint32_t(h)), file.u16le(uint32_t(w));
    record(5, kSetWindowOrg);
    file.u16le(0), file.u16le(0);
    if (colors > 0) {
        // For 256 colors this is 3 + 2 + 512 = 517 words: the prefix, version and count, then two
        // words an entry.
        record(3 + 2 + 2 * uint32_t(colors), kCreatePalette);
        file.u16le(0x0300);
        file.u16le(uint32_t(colors));
        for (int i = 0; i < colors; ++i) {
            const VELK_RGBQUAD &c = out.Palette[i];
            const uint8_t entry[4] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
            file.put(entry, 4);
        }
        record(4, kSelectPalette);
        file.u16le(0);  // the palette's object slot
        record(3, kRealizePalette);
    }
    // SetDIBitsToDevice: color use, scan count, first scan, source y and x,
    // height and width, destination y and x, then the bitmap.
    record(uint32_t(dib_words), kSetDibToDevice);
    for (uint32_t v : {0u, uint32_t(h), 0u, 0u, 0u, uint32_t(h), uint32_t(w), 0u, 0u})
        file.u16le(v);
    // A positive height in the info header declares the rows bottom first, which is the order the
    // loop below writes.
    for (uint32_t v : {40u, uint32_t(w), uint32_t(h)}) file.u32le(v);
    file.u16le(1);
    file.u16le(uint32_t(depth));
    for (uint32_t v : {0u, uint32_t(image_bytes), 0u, 0u, uint32_t(colors), uint32_t(colors)})
        file.u32le(v);
    for (int i = 0; i < colors; ++i) {
        const VELK_RGBQUAD &c = out.Palette[i];
        // The color table stores blue first, unlike the palette record above, which stores red
        // first.
        const uint8_t entry[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
        file.put(entry, 4);
    }
    if (!file.good()) return STATUS_WRITE_FAILED;
    // The bitmap holds its bottom row first.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    // Source rows are fetched in whichever direction yields the bottom one first: a top-first
    // source of 3 rows is read as 2, 1, 0.
    for (int y = 0; y < h; ++y) {
        const int answer = rows.Fetch(bottom_first ? y : h - 1 - y, row.data());
        if (answer != 1) return answer;
        if (!file.put(row.data(), row_bytes)) return STATUS_WRITE_FAILED;
    }
    record(3, 0);  // the end
    if (!file.good()) return STATUS_WRITE_FAILED;

    // Taken after the end record, since the header's file size, in words, covers that record too.
    const int64_t total = file.position();
    StoreU16LE(header, 1);
    StoreU16LE(header + 2, 9);
    StoreU16LE(header + 4, 0x0300);
    StoreU32LE(header + 6, uint32_t(total / 2));
    // The palette is the one object created, so a 24-bit file declares none.
    StoreU16LE(header + 10, colors > 0 ? 1 : 0);
    StoreU32LE(header + 12, largest);
    if (!file.Patch(0, header, sizeof header)) return STATUS_WRITE_FAILED;
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

// Here width and height are the box to fit, not a promised result size.
VELK_API StatusCode VELK_LoadWMFBitmap(const char *name, BitmapDesc *desc, int width, int height) {
    return Guarded([&] { return LoadWmf(name, desc, width, height); });
}

VELK_API StatusCode VELK_SaveWMFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel) {
    return Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_WMF, bitsPerPixel, 0, SAVE_OPTIMIZED_PALETTE, nullptr,
                             nullptr);
    });
}

}  // extern "C"
