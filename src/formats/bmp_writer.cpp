// The BMP writer: Windows or OS/2 headers, uncompressed rows bottom first.
#include <algorithm>
#include <climits>

#include "core/guard.h"
#include "core/scratch.h"
#include "formats/bmp_codec.h"
#include "formats/bmp_layout.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk::io {
namespace {

// Rows are gathered into writes of about this many bytes.
constexpr size_t kWriteBlockBytes = 256 * 1024;

bool WriteAll(int handle, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        // The hook reports its count as an int, so a single request may not exceed INT_MAX.
        const unsigned ask = static_cast<unsigned>(std::min<size_t>(count, INT_MAX));
        const int wrote = g_hooks.Write(handle, bytes, ask);
        // A short write just continues with the rest. Zero has to count as failure, or the loop
        // would never end, and a count above the request would make the remainder wrap.
        if (wrote <= 0 || static_cast<unsigned>(wrote) > ask) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

StatusCode WriteBmp(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
        return STATUS_BAD_DEPTH;
    const bool os2 = format == FMT_OS2_BMP;
    SaveRowSource rows;
    // SAVE_BGR is added to the caller's flags because the file stores blue first.
    StatusCode status = rows.Open(source, bitsPerPixel, saveFlags | SAVE_BGR, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    // The table is written at full length for the depth, for example 16 entries at 4 bits.
    // WriteHeader counts the same number into the pixel offset.
    const int colors = bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;

    uint8_t header[bmp::kWrittenHeaderMax + 256 * 4];
    const int header_bytes = bmp::WriteHeader(header, os2, out.Width, out.Height, bitsPerPixel,
                                              out.BytesPerLine, colors, out.XResolution,
                                              out.YResolution);
    if (header_bytes < 0) return header_bytes;
    uint8_t *entry = header + header_bytes;
    for (int i = 0; i < colors; ++i) {
        const VELK_RGBQUAD &c = out.Palette[i];
        *entry++ = c.rgbBlue;
        *entry++ = c.rgbGreen;
        *entry++ = c.rgbRed;
        // Only Windows entries have a fourth byte; this has to agree with the entry size
        // WriteHeader used.
        if (!os2) *entry++ = 0;
    }
    const size_t row_bytes = size_t(out.BytesPerLine);
    const int per_block = static_cast<int>(std::max<size_t>(1, kWriteBlockBytes / row_bytes));
    ScratchBuffer block(row_bytes * size_t(std::min(per_block, out.Height)));
    if (!block.ok()) return STATUS_OUT_OF_MEMORY;

    // Opened only after the source, the header and the buffer are ready, so a bad depth or size is
    // reported before any file is touched.
    HookFile file(name, kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    if (!WriteAll(file.handle(), header, size_t(entry - header))) return STATUS_WRITE_FAILED;
    // The file holds the bottom row first.
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int done = 0; done < out.Height;) {
        const int n = std::min(per_block, out.Height - done);
        // Rows stored bottom first in memory go out as they lie.
        const int rest = out.Height - done;
        // When the remaining rows can be had straight from memory, one write covers them all and
        // the loop is done. Otherwise null leads to the row by row copy below.
        if (const uint8_t *stored = bottom_first ? rows.StoredRows(done, rest) : nullptr) {
            if (!WriteAll(file.handle(), stored, row_bytes * size_t(rest))) return STATUS_WRITE_FAILED;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // With 10 rows stored top first, the file's first row is 9 - 0 = 9 and its last is 0.
            // A source stored bottom first is simply counted upwards.
            const int row = bottom_first ? done + i : out.Height - 1 - (done + i);
            const int answer = rows.Fetch(row, block.data() + row_bytes * size_t(i));
            // As in loading, an answer other than 1 ends the save and becomes its status.
            if (answer != 1) return answer;
        }
        if (!WriteAll(file.handle(), block.data(), row_bytes * size_t(n)))
            return STATUS_WRITE_FAILED;
        done += n;
    }
    return STATUS_OK;
}

}  // namespace velk::io

extern "C" VELK_API StatusCode VELK_SaveBMPBitmap(const char *name, BitmapDesc *desc,
                                                  int bitsPerPixel, int headerKind) {
    return velk::Guarded([&]() -> StatusCode {
        // Kinds 1 and 2 select the Windows and OS/2 headers; any other value is passed on as a
        // format code for VELK_SaveFile to judge.
        const int format = headerKind == 1 ? FMT_BMP : headerKind == 2 ? FMT_OS2_BMP : headerKind;
        // One-bit images are saved with the fixed palette, deeper ones with an optimized palette.
        const int flags = bitsPerPixel < 2 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        return VELK_SaveFile(name, desc, format, bitsPerPixel, 0, flags, nullptr, nullptr);
    });
}
