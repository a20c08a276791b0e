// The 1-bit compressed format: a CMP-style header and rows coded against
// the row above with changing-element modes (T.6-like, vertical offsets up
// to 4, a repeat mode) whose modes and run lengths are coded with adaptive
// Huffman trees.
#pragma once

#include <cstdint>
#include <vector>

#include "velk.h"

namespace velk {

// What the 24-byte header holds.
struct OneBitHeader {
    int width = 0, height = 0;
    uint8_t flags = 0;  // 0x40 always; 0x20 top row first; bit 0 palette entry 0 white
    int variant = 0;    // 0..3
};

// Parses the header; false when it is not one of this format.
bool ParseOneBitHeader(const uint8_t *h, size_t length, OneBitHeader *out);

// Codes packed rows (stored order, row r at rows + r * stride, bit 1 the
// start color) into the bytes that follow the header. 1; -13 for a variant
// outside 0..3 or a width the run codes cannot reach (above 32767).
StatusCode EncodeOneBit(const uint8_t *rows, size_t stride, int width, int height, int variant,
                        std::vector<uint8_t> *out);

// The reader of 1-bit CMP files for the load pipeline (a FormatReader):
// rows in file order. Damage policy: a header that does not describe an
// image is refused before anything is allocated; coded data that ends
// early or holds a value no code may have (a mode of 12 or more, a repeat
// count of 0, a run past what the row holds is cut at its end) ends the
// read with -7 after the rows decoded before it.
StatusCode ReadOneBitFile(const char *name, BitmapDesc *desc, LineCallback callback,
                          int bitsPerPixel, void *userData);

// The FMT_CMP reader: 1-bit files go to ReadOneBitFile, the others to the
// JPEG-style decoder.
StatusCode ReadCmpFile(const char *name, BitmapDesc *desc, LineCallback callback,
                       int bitsPerPixel, void *userData);

// The writer of FMT_CMP_1BIT (a FormatWriter); quality is the variant
// 0..3 (another value writes nothing and answers 0). 1 bit per pixel only.
StatusCode WriteOneBit(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                       int quality, int saveFlags, SaveRowCallback callback, void *userData);

}  // namespace velk
