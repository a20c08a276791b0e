// Buffer compression: a bitmap's rows, a group per call, into the CMP,
// JFIF or TIFF-JPEG container, the output handed on block by block.
#pragma once

#include <cstdint>

#include "cmp/jpeg_headers.h"
#include "velk.h"

namespace velk {

// Where the output goes. append receives each filled output block;
// writeAt (may be null) rewrites bytes already delivered, at an offset
// from the start of the output. Both answer 1 to go on.
struct CompressSink {
    StatusCode (*append)(void *context, const uint8_t *bytes, int32_t count) = nullptr;
    StatusCode (*write_at)(void *context, int32_t position, const uint8_t *bytes,
                          int32_t count) = nullptr;
    void *context = nullptr;
};

// The start of a buffer compression with an internal sink; see
// VELK_StartCompressBuffer for the rules and results. stamp (may be null)
// goes into the CMP stamp block or the JFIF JFXX segment; TIFF files
// carry none.
StatusCode StartBufferCompression(BitmapDesc *source, const CompressSink &sink,
                                  int inputBytesPerCall, int outputBufferSize, void *outputBuffer,
                                  int kind, int quality, const StampSource *stamp);

// Rows that one VELK_CompressBuffer call takes (0 when none is running).
int BufferCompressionRowsPerCall();

}  // namespace velk
