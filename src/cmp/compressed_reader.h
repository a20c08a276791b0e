// Reading the three containers of the JPEG-style coder (CMP, JFIF and
// TIFF-JPEG) up to their coded data: the decoder's own probe and the header
// readers. Every file is read through a bounded io::ByteReader over it.
#pragma once

#include <cstdint>
#include <memory>

#include "io/byte_reader.h"
#include "jpeg/jpeg_decoder.h"

namespace velk {

// Exactly n bytes at `offset` of the file, or false.
bool ReadAt(const io::ByteReader &file, int64_t offset, uint8_t *out, int n);
// Up to `capacity` bytes from the start of the file: the count read, or
// STATUS_READ_FAILED when the hooks fail.
int ReadHead(const io::ByteReader &file, uint8_t *out, int capacity);

enum CompressedKind : int { COMPRESSED_NONE = 0, COMPRESSED_CMP, COMPRESSED_JFIF, COMPRESSED_TIFF };

// The decoder's probe over the first bytes of a file (up to 2000). Also
// answers the comment budget of the marker reader: 100, or 2 for the files
// of one old writer.
CompressedKind ProbeCompressedBytes(const uint8_t *head, int size, int *commentBudget);

struct CompressedImage {
    CompressedKind kind = COMPRESSED_NONE;
    std::unique_ptr<JpegFrame> frame;
    bool top_row_first = true;
    int output_height = 0;  // twice the coded height when rows were halved
    bool have_resolution = false;
    int x_resolution = 0, y_resolution = 0;
    int display_offset_x = 0, display_offset_y = 0;
};

// Reads the headers of a file of the given kind (`file` views the whole
// file) and leaves `in` (initialised here) at the first byte of coded data,
// with the CMP byte offset removed and the data bounded where the container
// says it ends. STATUS_OK or the failure.
StatusCode ReadCompressedHeaders(const io::ByteReader &file, CompressedKind kind, int commentBudget,
                                 JpegInput &in, CompressedImage *image);

}  // namespace velk
