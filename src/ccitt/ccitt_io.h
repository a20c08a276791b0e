// The CCITT coder between the load and save contracts: 1-bit fax rows
// described on a descriptor and handed to a LineCallback, and rows of the
// save pipeline coded top row first.
#pragma once

#include "ccitt/ccitt.h"
#include "io/save_pipeline.h"
#include "velk.h"

namespace velk::ccitt {

struct FaxDescription {
    int format = 0;  // FMT_ code
    int xResolution = 0, yResolution = 0;  // dots per inch; 0 keeps the descriptor's
    int viewPerspective = TOP_LEFT;        // the order the rows come in
    // Decoded rows hold 1 where T.4 codes black. Some files code the image
    // the other way round; their palette is then black, white.
    bool zeroIsBlack = false;
};

// Describes desc (already initialised to the image's width and height at 1
// bit) for decoded rows: the two-color palette, resolutions, row order and
// OriginalFormat. 1, or -1 when the palette cannot be made.
StatusCode DescribeFaxImage(BitmapDesc *desc, const FaxDescription &how);

// Decodes desc->Height rows and hands them to callback in the order they
// are coded. A row the decoder cannot decode ends the read with its status
// after the rows before it; a callback answer other than 1 ends it with
// that answer. The decoder's width must be desc->Width.
StatusCode DeliverRows(Decoder &decoder, BitmapDesc *desc, LineCallback callback, void *userData);

// The rows the save pipeline supplies, coded top row first whatever the
// bitmap's row order. Rows are inverted when the output's palette entry 0
// is black, so that 1 bits are coded as black (T.4). The encoder may be
// narrower than the rows (the pixels past its width are not coded);
// perRow, when given, sees every row as fetched (top row first).
class RowObserver {
  public:
    virtual ~RowObserver() = default;
    virtual void Row(const uint8_t *row, bool inverted) = 0;
};
StatusCode EncodeRows(io::SaveRowSource &rows, Encoder &encoder, RowObserver *perRow = nullptr);

// Whether rows must be inverted for coding: palette entry 0 is black.
inline bool ZeroIsBlack(const BitmapDesc &output) { return output.Palette[0].rgbRed == 0; }

}  // namespace velk::ccitt
