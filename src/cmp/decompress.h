// Decoding a CMP, JFIF or TIFF-JPEG file, read through a bounded byte reader
// over it, into rows for a line callback: the common body of the
// decompression exports.
#pragma once

#include <cstdint>

#include "cmp/compressed_reader.h"
#include "velk.h"

namespace velk {

struct DecompressRequest {
    BitmapDesc *desc = nullptr;
    LineCallback callback = nullptr;
    void *user_data = nullptr;
    int bits_per_pixel = 24;  // 4, 8, 16, 24 or 32
    int row_alignment = 4;   // delivered rows are padded to a multiple of this (0: none)
    int rows_per_call = 0;    // 0: one call per decoded band of rows
    bool gray_as_fixed = false;  // gray files asked at 8 bits get the fixed palette
    // desc already holds the size the file was probed at: an image of
    // another size is refused (STATUS_FORMAT_NOT_RECOGNISED) rather than
    // scaled to it.
    bool probed_size = false;
    // 2, 4 or 8: the image is decoded at (size + scale - 1) / scale in the
    // DCT domain, and that is the size the rows and desc have (probed_size
    // then means the probed size reduced so). Not for CMP files of halved
    // rows (STATUS_NOT_SUPPORTED).
    int scale = 1;
};

// Checks the request, claims the coder (STATUS_CODER_BUSY while it runs), probes and reads
// the headers, describes desc and delivers every row. A callback answer
// other than 1 stops the decoding and is the result. When desc holds no
// storage its size is set to the image's unless both Width and Height are
// above 0 (then the rows are scaled to them); an allocated desc keeps its
// size and must have the asked depth (else STATUS_BAD_PARAMETER).
StatusCode DecompressFile(const io::ByteReader &file, const DecompressRequest &request);

// The load pipeline's reader of FMT_CMP, FMT_JFIF and FMT_TIF_JPEG: VELK_DecompressFile
// with rows aligned to 4 bytes, of an image of the probed size only.
StatusCode ReadCompressedFile(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                              void *userData);
// The same reduced by `scale` (2, 4 or 8), the format row's ScaledReader.
StatusCode ReadCompressedFileScaled(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                                    void *userData, int scale);

// Whether `codedBytes` (-1: not known) can hold the coded data of a
// width x height image: every 8 x 8 block of a baseline scan takes at least
// two bits (a DC and an end-of-block code of one bit each), and even rows
// halved in a CMP file leave one block row per 16 image rows. An image of
// more than 16 megapixels in fewer bytes is implausible and would cost far
// more than its file justifies: STATUS_LIMIT_EXCEEDED. Else 1.
StatusCode CheckCodedSize(int64_t width, int64_t height, int64_t codedBytes);
// The load pipeline's check of FMT_CMP, FMT_JFIF and FMT_TIF_JPEG before
// it allocates: CheckCodedSize against the file's length.
StatusCode CheckCompressedLoad(const ImageFileInfo &info);

// What the headers alone tell of a file.
struct CompressedSummary {
    int width = 0, height = 0;  // height: the delivered full height
    bool gray = false;
    bool have_resolution = false;
    int x_resolution = 0, y_resolution = 0;
};
// STATUS_OK or the failure (STATUS_FORMAT_NOT_RECOGNISED for a file that is
// none of the three kinds).
StatusCode ReadCompressedSummary(const io::ByteReader &file, CompressedSummary *summary);

}  // namespace velk
