// The contract between format detection and each format's probe.
//
// A probe gets the first bytes of the file (the probe buffer) and the open
// file itself, and the record to fill. It answers 1 when it recognises the
// file and has filled the record; anything else (0, or a negative code for
// a broken header of its format) lets the chain go on to the next probe.
// The record a probe gets is a private copy holding the defaults, so a probe
// that gives up half-way leaves nothing behind.
//
// Probes that look at fixed offsets of the probe buffer must check
// head_length first: the buffer is zero past the bytes actually read.
// Probes that need more than the buffer read the file through in.Reader(),
// a bounded ByteReader over the whole file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/byte_reader.h"
#include "velk.h"

namespace velk::io {

constexpr size_t kProbeBytes = 2000;

struct ProbeInput {
    const uint8_t *head;  // kProbeBytes bytes: the file's first bytes, zero-filled
    size_t head_length;   // how many of them the file holds
    Source *source;       // the file, open through the hooks
    int64_t file_size;    // bytes in the file, -1 when the hooks cannot tell

    bool HeadStartsWith(const char *magic, size_t length) const;
    ByteReader Reader() const {
        return ByteReader(source, 0, file_size < 0 ? ByteReader::kUnbounded : file_size);
    }
};

using ProbeFn = StatusCode (*)(const ProbeInput &in, ImageFileInfo *info);

// Stores a compression name (one of the VELK_COMPRESSION_ names).
void SetCompression(ImageFileInfo *info, const char *name);

// Width × height × depth / 8 in whole bytes, saturated at the largest int32
// (such an image cannot be held, and the loader says so with its own code).
int32_t SizeMemFor(int64_t width, int64_t height, int bitsPerPixel);

// Stores format, size, depth and SizeMem. False, leaving the record alone,
// when the width or height is negative or beyond 32 bits or the depth is
// not positive.
bool SetImage(ImageFileInfo *info, int format, int64_t width, int64_t height, int bitsPerPixel);

}  // namespace velk::io
