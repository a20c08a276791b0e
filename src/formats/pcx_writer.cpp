// The PCX writer: version 5 pages of 1, 4, 8 or 24 bits, run-length coded,
// top row first; a new page of a DCX file on request.
//
// A DCX page is never added in place: the new page is coded first, then the
// file is written again whole (page table, the existing pages, the new
// one). The save pipeline hands the writer a copy of the target for this
// (the row's `appends` column) and renames it over the target only when
// every byte is written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/checked.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "core/scratch.h"
#include "formats/pcx.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "io/tiff_options.h"

namespace velk::io {
namespace {

constexpr int kLongestRun = 63;  // a count byte holds 6 bits

// Bytes of one plane line: the pixels, rounded up to an even count.
int PlaneBytes(int width, int depth) {
    const int64_t pixels = depth == 24 ? width : PixelBytes(width, depth);
    return int((pixels + 1) & ~int64_t{1});
}

// Run-length codes a plane line into out (at most 2 × count bytes): runs of
// up to 63 equal bytes as 0xC0 + n and the byte; a single byte below 0xC0
// as itself, one of 0xC0 or more as 0xC1 and the byte.
size_t CodeLine(const uint8_t *line, size_t count, uint8_t *out) {
    uint8_t *start = out;
    for (size_t i = 0; i < count;) {
        const uint8_t v = line[i];
        size_t run = 1;
        while (i + run < count && run < kLongestRun && line[i + run] == v) ++run;
        if (run > 1 || v >= 0xC0) *out++ = uint8_t(0xC0 | run);
        *out++ = v;
        i += run;
    }
    return size_t(out - start);
}

struct VectorOut {
    std::vector<uint8_t> bytes;
    bool put(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
};

// Codes one page (header, rows, the 256-color palette) into out.
template <class Out>
StatusCode CodePage(SaveRowSource &rows, int depth, Out &out) {
    const BitmapDesc &image = rows.output();
    const int width = image.Width, height = image.Height;
    const int line = PlaneBytes(width, depth);
    const int planes = depth == 24 ? 3 : 1;

    uint8_t h[pcx::kHeaderBytes] = {10, 5, 1, uint8_t(depth == 24 ? 8 : depth)};
    StoreU16LE(h + 8, uint32_t(width - 1));
    StoreU16LE(h + 10, uint32_t(height - 1));
    StoreU16LE(h + 12, uint32_t(std::clamp(image.XResolution, 0, 0xFFFF)));
    StoreU16LE(h + 14, uint32_t(std::clamp(image.YResolution, 0, 0xFFFF)));
    h[65] = uint8_t(planes);
    StoreU16LE(h + 66, uint32_t(line));
    StoreU16LE(h + 68, 1);
    // A set bit is white in a 1-bit page: white-on-black colors are written
    // the other way round, with every row inverted.
    const VELK_RGBQUAD *colors = image.Palette;
    const auto is = [](const VELK_RGBQUAD &c, uint8_t v) {
        return c.rgbRed == v && c.rgbGreen == v && c.rgbBlue == v;
    };
    const bool invert = depth == 1 && is(colors[0], 255) && is(colors[1], 0);
    if (depth <= 4) {
        for (int i = 0; i < (1 << depth); ++i) {
            const VELK_RGBQUAD &c = colors[invert ? 1 - i : i];
            h[16 + 3 * i] = c.rgbRed, h[17 + 3 * i] = c.rgbGreen, h[18 + 3 * i] = c.rgbBlue;
        }
    }
    if (!out.put(h, sizeof h)) return STATUS_WRITE_FAILED;

    ScratchBuffer row(size_t(std::max(image.BytesPerLine, line * planes)) + 8);
    ScratchBuffer plane(size_t(line) + 8), coded(2 * size_t(line) + 8);
    if (!row.ok() || !plane.ok() || !coded.ok()) return STATUS_OUT_OF_MEMORY;
    const size_t pixel_bytes = size_t(depth == 24 ? width : PixelBytes(width, depth));
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < height; ++y) {
        const int answer = rows.Fetch(bottom_first ? height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        for (int k = 0; k < planes; ++k) {
            uint8_t *p = plane.data();
            if (depth == 24) {
                for (int x = 0; x < width; ++x) p[x] = row.data()[3 * x + k];
            } else {
                std::memcpy(p, row.data(), pixel_bytes);
                if (invert)
                    for (size_t i = 0; i < pixel_bytes; ++i) p[i] = uint8_t(~p[i]);
            }
            std::memset(p + pixel_bytes, 0, size_t(line) - pixel_bytes);
            if (!out.put(coded.data(), CodeLine(p, size_t(line), coded.data()))) return STATUS_WRITE_FAILED;
        }
    }
    if (depth == 8) {
        uint8_t tail[pcx::kPaletteBytes] = {12};
        for (int i = 0; i < 256; ++i)
            tail[1 + 3 * i] = colors[i].rgbRed, tail[2 + 3 * i] = colors[i].rgbGreen,
                     tail[3 + 3 * i] = colors[i].rgbBlue;
        if (!out.put(tail, sizeof tail)) return STATUS_WRITE_FAILED;
    }
    return STATUS_OK;
}

// The pages a file already holds, for a new page to follow them: a DCX
// file's pages, a PCX file as one page, nothing for anything else.
StatusCode ReadPages(const char *name, std::vector<std::vector<uint8_t>> *pages) {
    InputFile file;
    if (file.Open(name) != STATUS_OK) return STATUS_OK;  // a new file
    ByteReader in = file.Reader();
    const int64_t size = in.size();
    StatusCode status = CheckMemoryLimit(size);
    if (status != STATUS_OK) return status;
    std::vector<std::pair<int64_t, int64_t>> extents;
    ByteReader magic = in;
    uint8_t header[pcx::kHeaderBytes];
    pcx::Header checked;
    if (magic.u32le() == pcx::kDcxMagic && magic.ok()) {
        uint32_t offsets[pcx::kMaxPages];
        const int count = pcx::ReadPageTable(in, offsets);
        for (int i = 0; i < count; ++i) {
            const int64_t start = offsets[i];
            if (start < 8 || start + pcx::kHeaderBytes > size) continue;  // no page there
            int64_t end = size;
            for (int j = 0; j < count; ++j)
                if (offsets[j] > start && offsets[j] < end) end = offsets[j];
            extents.push_back({start, end});
        }
    } else if (ByteReader head = in; head.read_exact(header, sizeof header) &&
                                     pcx::CheckHeader(header, &checked) == STATUS_OK) {
        extents.push_back({0, size});
    }
    // A page table holds 1023 pages: a full file takes no more.
    if (extents.size() >= size_t(pcx::kMaxPages)) return STATUS_NOT_SUPPORTED;
    for (auto [start, end] : extents) {
        std::vector<uint8_t> page(size_t(end - start));
        ByteReader at = in;
        if (!at.seek(start) || !at.read_exact(page.data(), page.size())) return STATUS_READ_FAILED;
        pages->push_back(std::move(page));
    }
    return STATUS_OK;
}

StatusCode WriteDcx(const char *name, const std::vector<std::vector<uint8_t>> &pages) {
    int64_t total = pcx::kDcxIndexBytes;
    for (const auto &page : pages) total += int64_t(page.size());
    if (total > ByteReader::kUnbounded) return STATUS_WRITE_FAILED;
    ByteWriter out;
    StatusCode status = out.Create(name, IO_PERMIT_READ | IO_PERMIT_WRITE);
    if (status != STATUS_OK) return status;
    out.u32le(pcx::kDcxMagic);
    int64_t at = pcx::kDcxIndexBytes;
    for (const auto &page : pages) {
        out.u32le(uint32_t(at));
        at += int64_t(page.size());
    }
    out.zeros(size_t(pcx::kDcxIndexBytes - out.position()));
    for (const auto &page : pages) out.put(page.data(), page.size());
    return out.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace

StatusCode CheckPcxSave(int, int bitsPerPixel, int, int) {
    const bool written = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                         bitsPerPixel == 24;
    return written ? STATUS_OK : STATUS_BAD_DEPTH;
}

StatusCode WritePcx(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode status = CheckPcxSave(format, bitsPerPixel, quality, saveFlags);
    if (status != STATUS_OK) return status;
    if (source->Width < 1 || source->Height < 1 || source->Width > 0xFFFF || source->Height > 0xFFFF)
        return STATUS_EMPTY_SIZE;
    // 24-bit rows come red, green, blue.
    SaveRowSource rows;
    status = rows.Open(source, bitsPerPixel, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;

    const bool new_page = (saveFlags & SAVE_NEW_PAGE) || g_tiff_options.PageNumber > 1;
    if (!new_page) {
        ByteWriter out;
        status = out.Create(name, IO_PERMIT_READ | IO_PERMIT_WRITE);
        if (status != STATUS_OK) return status;
        status = CodePage(rows, bitsPerPixel, out);
        if (status != STATUS_OK) return status;
        return out.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
    }
    std::vector<std::vector<uint8_t>> pages;
    status = ReadPages(name, &pages);
    if (status != STATUS_OK) return status;
    VectorOut page;
    status = CodePage(rows, bitsPerPixel, page);
    if (status != STATUS_OK) return status;
    pages.push_back(std::move(page.bytes));
    return WriteDcx(name, pages);
}

}  // namespace velk::io

extern "C" {

VELK_API StatusCode VELK_SavePCXBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel) {
    return velk::Guarded([&] {
        const int flags = bitsPerPixel == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, FMT_PCX, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}

}  // extern "C"
