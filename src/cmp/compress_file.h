// Compressing into a file: the output buffer, the file sink with its
// positioned rewrites, and the 16-row groups every file-level writer feeds.
#pragma once

#include <cstdint>

#include "cmp/jpeg_encoder.h"
#include "core/scratch.h"
#include "velk.h"

namespace velk {

// Rows per group fed by the file-level writers.
inline constexpr int kFileGroupRows = 16;

class FileCompression {
  public:
    FileCompression() = default;
    ~FileCompression() { Abandon(); }
    FileCompression(const FileCompression &) = delete;
    FileCompression &operator=(const FileCompression &) = delete;

    // Creates the file (-14), allocates the output buffer (16384 bytes,
    // halved after each failure down to 1024; -1 below) and a group buffer,
    // and starts a buffer compression of `shape` (8-bit gray with
    // GRAY_PALETTE or 24-bit; size, order, row order and resolutions) for
    // 16-row groups. Its results are returned.
    StatusCode Start(const char *name, BitmapDesc *shape, int kind, int quality,
                     const StampSource *stamp);
    // The group buffer: kFileGroupRows packed rows of the shape.
    uint8_t *group() { return group_.data(); }
    int rowBytes() const { return row_bytes_; }
    // Compresses the group (the last one may be partly filled).
    StatusCode Feed();
    // Ends the compression and closes the file; answers the first failure
    // of the run (earlier failures win over End's).
    StatusCode Finish(StatusCode soFar);

  private:
    void Abandon();
    static StatusCode Append(void *context, const uint8_t *bytes, int32_t count);
    static StatusCode WriteAt(void *context, int32_t position, const uint8_t *bytes, int32_t count);

    int handle_ = -1;
    bool started_ = false;
    uint8_t *output_ = nullptr;
    ScratchBuffer group_;
    int row_bytes_ = 0;
};

// VELK_CompressBitmap with an optional stamp.
StatusCode CompressBitmapToFile(BitmapDesc *bitmap, const char *name, int kind, int quality,
                                const StampSource *stamp);

}  // namespace velk
