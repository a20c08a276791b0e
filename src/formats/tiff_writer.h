// Writing TIFF pages: one directory with its values and strips, into a new
// file or appended to an existing one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scratch.h"
#include "formats/comments.h"
#include "formats/tiff_directory.h"
#include "velk.h"

namespace velk::tiff {

// What one page's directory says.
struct PageFields {
    uint32_t width = 0, height = 0;
    int bits = 8;               // 1, 4, 8 or 24
    uint32_t compression = kCompressionNone;
    uint32_t photometric = 1;
    uint32_t rows_per_strip = 0;
    uint32_t strips = 1;
    const VELK_RGBQUAD *palette = nullptr;  // 2^bits entries for a ColorMap (4 and 8 bits)
    uint32_t orientation = 1;   // 1 top row first, 4 bottom row first
    int32_t x_resolution = 0, y_resolution = 0;
    uint32_t t4_options = 0;     // written for Group 3 only
    bool fill_order = false;     // FillOrder 1, written for Groups 3 and 4
    std::vector<comments::Comment> comments;
};

// Writes one page through the I/O hooks: the directory and its values
// first, then the strips as they come, then the strip offsets and byte
// counts once they are known. Positions are tracked here, so the hooks
// need to seek only for those last patches.
class PageWriter {
  public:
    // Starts the page at file offset `at` of the open handle (the header
    // too when `header` is set, with `at` 8). -5 short write, -4 failed
    // seek, -1 memory.
    StatusCode Begin(int handle, ByteOrder order, int64_t at, bool header, const PageFields &fields);
    // The next strip starts here.
    void StartStrip();
    StatusCode Write(const uint8_t *bytes, size_t count);
    // Writes the strip arrays (or the single strip's values) and flushes.
    StatusCode Finish();
    // Writes a 32-bit value at an earlier offset (the link to this page).
    StatusCode Patch(int64_t offset, uint32_t value);
    int64_t directoryOffset() const { return directory_; }

    // The byte sink of the LZW encoder.
    static StatusCode Sink(void *self, const uint8_t *bytes, size_t count) {
        return static_cast<PageWriter *>(self)->Write(bytes, count);
    }

  private:
    StatusCode Flush();
    StatusCode WriteAt(int64_t offset, const uint8_t *bytes, size_t count);

    int handle_ = -1;
    ByteOrder order_;
    int64_t directory_ = 0;
    int64_t position_ = 0;      // of the next byte written
    int64_t offsets_at_ = 0;     // the StripOffsets value (or array) in the file
    int64_t counts_at_ = 0;      // the StripByteCounts value (or array)
    uint32_t strips_ = 0;
    std::vector<int64_t> starts_;
    ScratchBuffer buffer_;
    size_t held_ = 0;
};

// The depths the writer of `format` takes: 1, 4, 8, 16 and 24 bits
// uncompressed, LZW and PackBits, 1 bit the CCITT codings (else -27); -16
// for a format it does not write.
StatusCode CheckTiffSave(int format, int bitsPerPixel, int quality, int saveFlags);

// The FormatWriter of FMT_TIF, FMT_TIF_LZW, FMT_TIF_PACKBITS and the CCITT
// codings. With the page flag (or TiffOptions.PageNumber above 1) the page
// is added to an existing TIFF: written after its end in its byte order,
// then linked from its last directory.
StatusCode WriteTiff(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk::tiff
