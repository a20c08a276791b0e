// Compressing into a file: the output buffer, the file sink with its
// positioned rewrites, and the 16-row groups every file-level writer feeds.
#pragma once

#include <cstdint>

#include "cmp/jpeg_headers.h"
#include "core/scratch.h"
#include "io/save_target.h"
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

    // Creates the file: STATUS_CREATE_FAILED when it cannot be. With the
    // default hooks it is a new file beside the target, renamed over it by
    // a successful Finish (io/save_target.h).
    StatusCode Create(const char *name);
    // Allocates the output buffer (bufferSize bytes, or with 0 16384 bytes
    // halved after each failure down to 1024; STATUS_OUT_OF_MEMORY below)
    // and a group buffer, and starts a buffer compression of `shape` (8-bit
    // gray with GRAY_PALETTE or 24-bit; size, order, row order and
    // resolutions) for 16-row groups. Its results are returned.
    StatusCode Begin(BitmapDesc *shape, int kind, int quality, const StampSource *stamp,
                     int bufferSize = 0);
    bool begun() const { return started_; }
    // The group buffer: kFileGroupRows packed rows of the shape.
    uint8_t *group() { return group_.data(); }
    int row_bytes() const { return row_bytes_; }
    // Compresses the group (the last one may be partly filled).
    StatusCode Feed();
    // Ends the compression and closes the file; answers the first failure
    // of the run (earlier failures win over End's). Only a run that
    // succeeded replaces the target.
    StatusCode Finish(StatusCode soFar);

  private:
    void Abandon();
    static StatusCode Append(void *context, const uint8_t *bytes, int32_t count);
    static StatusCode WriteAt(void *context, int32_t position, const uint8_t *bytes, int32_t count);

    io::SaveTarget target_;
    int handle_ = -1;
    bool started_ = false;
    uint8_t *output_ = nullptr;
    ScratchBuffer group_;
    int row_bytes_ = 0;
};

// VELK_CompressBitmap with an optional stamp.
StatusCode CompressBitmapToFile(BitmapDesc *bitmap, const char *name, int kind, int quality,
                                const StampSource *stamp);

// What CompressionKindOfFormat answers for a format no kind writes.
inline constexpr int kNoCompressionKind = -1;
// The kind a save format code writes (10, 11, 20 to 24), or kNoCompressionKind.
int CompressionKindOfFormat(int format);

// The save pipeline's writer of formats 10, 11 and 20 to 24.
// The arguments WriteCompressed refuses, checked before a save converts or
// opens anything: a format no kind writes (STATUS_NOT_SUPPORTED), a depth
// other than 8, 16, 24 or 32 (STATUS_BAD_DEPTH), a quality the kind does not
// take (STATUS_BAD_QUALITY) or one that gives no quantization scale
// (STATUS_CODER_BAD_SCALE, quality 0 of the JFIF kinds).
StatusCode CheckCompressedSave(int format, int bitsPerPixel, int quality, int saveFlags);
StatusCode WriteCompressed(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                           int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk
