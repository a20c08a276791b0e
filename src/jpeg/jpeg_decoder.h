// The JPEG-style decoder engine: Huffman-coded DCT frames of ITU-T T.81,
// sequential (baseline) and, where the caller takes them, progressive, with
// any sampling factors of 1 to 4, over a JpegInput positioned at the coded
// data. Containers fill a JpegFrame (from marker segments, a CMP header or
// a TIFF directory) and hand over the input.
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
    // Set by the caller before the markers are read: a progressive frame
    // (SOF2) is taken rather than refused.
    bool accept_progressive = false;
    bool progressive = false;  // the frame header was SOF2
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
    // Its spectral band (ss..se, zigzag positions) and the successive
    // approximation bit positions (ah the previous, al this one).
    int scan_ss = 0, scan_se = 63, scan_ah = 0, scan_al = 0;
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
    // Where the next `count` rows may be written straight away, `*stride`
    // bytes apart (at least a row's bytes; the decoder writes no byte past a
    // row's pixels); Rows is then called with that pointer. Null (the
    // default): the decoder writes them into a band of its own.
    virtual uint8_t *Destination(int count, int *stride) { return nullptr; }
};

// Reads marker segments from SOI up to the start of the coded data (see the
// marker table in jpeg_markers.cpp). STATUS_OK or the failure.
StatusCode ReadJpegMarkers(JpegInput &in, JpegFrame *frame, int commentBudget);

// The checks before decoding: sizes, component count, tables present and at
// most two distinct DC and AC tables, sampling factors of 1 to 4.
StatusCode CheckJpegFrame(const JpegFrame &frame);
// The checks of the scan whose header was read last: the tables it uses
// and, in a progressive frame, a valid band and bit positions.
StatusCode CheckJpegScan(const JpegFrame &frame);

// Decodes the image and hands its rows, converted to `layout`, to the sink
// band by band. A sequential scan of every component is decoded MCU row by
// MCU row as the rows go out; a frame coded in several scans (progressive,
// or one scan per component) is decoded whole first, reading the marker
// segments between the scans into `frame`. Coded data that ends before
// the last MCU row gives STATUS_READ_FAILED after the complete rows;
// corrupt codes give STATUS_FORMAT_NOT_RECOGNISED. A progressive frame
// whose data ends early, or is corrupt, delivers every row from the scans
// decoded so far before the failure is answered.
StatusCode DecodeJpegScan(JpegFrame &frame, JpegInput &in, JpegLayout layout, JpegRowSink &sink);

// The same at 1 / scale of the size (scale 1, 2, 4 or 8): each block gives
// 8 / scale samples a side through the reduced transform, so the rows are
// JpegScaledSize(width, scale) pixels wide.
StatusCode DecodeJpegScaled(JpegFrame &frame, JpegInput &in, JpegLayout layout, int scale,
                            JpegRowSink &sink);
inline int JpegScaledSize(int size, int scale) { return (size + scale - 1) / scale; }

}  // namespace velk
