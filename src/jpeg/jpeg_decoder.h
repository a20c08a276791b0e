// The JPEG-style decoder engine: baseline sequential Huffman DCT (ITU-T
// T.81), one interleaved scan, over a JpegInput positioned at the coded data.
// Containers fill a JpegFrame (from marker segments, a CMP header or a TIFF
// directory) and hand over the input.
#pragma once

#include <cstdint>

#include "jpeg/jpeg_color.h"
#include "jpeg/jpeg_huffman.h"
#include "jpeg/jpeg_input.h"
#include "velk.h"

namespace velk {

struct JpegComponent {
    int id = 0;                        // identifier in the frame header
    int h = 1, v = 1;                  // sampling factors
    int quant = 0, dc = 0, ac = 0;     // table numbers 0..3
};

struct JpegFrame {
    int width = 0, height = 0;
    int components = 0;  // 1 (gray) or 3 (Y, Cb, Cr)
    // Samples already red, green, blue: components named 'R', 'G', 'B', or
    // an Adobe APP14 segment with color transform 0.
    bool rgb = false;
    JpegComponent comp[3];
    int restart_interval = 0;
    uint16_t quant[4][64] = {};  // zigzag order
    bool have_quant[4] = {};
    HuffmanTable dc[4], ac[4];
    bool have_dc[4] = {}, have_ac[4] = {};
    bool saw_frame = false, saw_scan = false;
    // The scan whose header was read last: its components as indexes into
    // comp, in scan order. Usually all of them in frame order.
    int scan_count = 0;
    int scan_comp[3] = {0, 1, 2};
    // From the JFIF APP0 segment or the TIFF directory.
    int density_units = 0;
    double x_density = 0, y_density = 0;
};

// Receives each band of finished rows: count rows, `stride` bytes apart.
// Answers 1 to go on; anything else stops the decoding and is its result.
class JpegRowSink {
  public:
    virtual ~JpegRowSink() = default;
    virtual int Rows(const uint8_t *rows, int count, int stride) = 0;
};

// Reads marker segments from SOI up to the start of the coded data (see the
// marker table in jpeg_markers.cpp). STATUS_OK or the failure.
StatusCode ReadJpegMarkers(JpegInput &in, JpegFrame *frame, int commentBudget);

// The checks before decoding: sizes, component count, tables present and at
// most two distinct DC and AC tables, a supported sampling layout.
StatusCode CheckJpegFrame(const JpegFrame &frame);
// The table checks of the scan whose header was read last.
StatusCode CheckJpegScan(const JpegFrame &frame);

// Decodes the image and hands its rows, converted to `layout`, to the sink
// band by band. One scan of every component is decoded MCU row by MCU row
// as the rows go out; a frame coded in several scans (one per component)
// is decoded whole first, reading the marker segments between the scans
// into `frame`. Coded data that ends before the last MCU row gives
// STATUS_READ_FAILED after the complete rows; corrupt codes give
// STATUS_FORMAT_NOT_RECOGNISED.
StatusCode DecodeJpegScan(JpegFrame &frame, JpegInput &in, JpegLayout layout, JpegRowSink &sink);

}  // namespace velk
