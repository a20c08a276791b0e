// Encapsulated PostScript: the probe, which finds the image a program
// draws, or the TIFF preview behind a DOS EPS header; the reader and the
// writer.
#pragma once

#include "io/probe.h"

namespace velk {

// The image operator a PostScript program runs first, resolved.
struct EpsImage {
    int width = 0, height = 0;
    int bitsPerSample = 0;
    int components = 1;       // 3 or 4 for colorimage
    // colorimage with one procedure a component: each row comes as one
    // string of width samples per component, in turn.
    bool separate = false;
    int64_t dataOffset = 0;   // the line after the one that runs the operator
};

// Reads the program's text (its first 64 KB) for the first line that runs
// image or colorimage, directly or through a procedure defined earlier,
// and resolves the width, height and bits per sample given to it, looking
// names up among the program's definitions. False when there is none or an
// operand cannot be resolved to a number.
bool FindEpsImage(io::ByteReader file, EpsImage *image);

// A DOS EPS header (C5 D0 D3 C6) with a TIFF preview whose TIFF probe
// succeeds: FMT_EPS_TIFF with the preview's information. Text beginning
// "%!PS" with an image FindEpsImage resolves to samples of 1, 4 or 8 bits
// (8 for colorimage): FMT_EPS, the size, the depth (bits x components for
// colorimage, else the bits), "None".
StatusCode ProbeEps(const io::ProbeInput &in, ImageFileInfo *info);
// What the file must hold for the picture it claims: two hexadecimal
// digits a sample byte (nothing for a preview, which the TIFF reader checks).
StatusCode CheckEpsLoad(const ImageFileInfo &info);

namespace io {
// The FormatWriter of FMT_EPS: 8-bit gray samples.
StatusCode WriteEps(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData);
}  // namespace io

}  // namespace velk
