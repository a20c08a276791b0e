// Marker segments of a JFIF stream (T.81 Annex B), each handled by one row
// of a table that also bounds its length, and the checks made before a scan
// is decoded.
#include <cstring>

#include "jpeg/jpeg_decoder.h"

namespace velk {
namespace {

constexpr int STATUS_FORMAT_NOT_RECOGNISED = -9;

struct Segment {
    const uint8_t *p;
    int size;
};

StatusCode ReadApp(JpegFrame *frame, Segment s, int marker) {
    // APP0 "JFIF": version (2), units (1), densities (2 + 2).
    if (marker == 0xE0 && s.size >= 12 && std::memcmp(s.p, "JFIF\0", 5) == 0) {
        frame->density_units = s.p[7];
        frame->x_density = (s.p[8] << 8) | s.p[9];
        frame->y_density = (s.p[10] << 8) | s.p[11];
    }
    // APP14 "Adobe": version (2), flags (2 + 2), color transform (1).
    if (marker == 0xEE && s.size >= 12 && std::memcmp(s.p, "Adobe", 5) == 0 && s.p[11] == 0)
        frame->rgb = true;
    return STATUS_OK;
}

StatusCode ReadDqt(JpegFrame *frame, Segment s) {
    int tables = s.size / 65;
    for (int t = 0; t < tables; ++t) {
        const uint8_t *p = s.p + 65 * t;
        // 8-bit precision (high nibble 0) and a table number 0..3.
        if (p[0] > 3) return STATUS_FORMAT_NOT_RECOGNISED;
        for (int k = 0; k < 64; ++k) frame->quant[p[0]][k] = p[1 + k];
        frame->have_quant[p[0]] = true;
        // A lone table also serves as table 1, for files whose chrominance
        // names a table they never define.
        if (tables == 1) {
            std::memcpy(frame->quant[1], frame->quant[p[0]], sizeof frame->quant[1]);
            frame->have_quant[1] = true;
        }
    }
    return STATUS_OK;
}

StatusCode ReadDht(JpegFrame *frame, Segment s) {
    int at = 0;
    while (at < s.size) {
        if (s.size - at < 17) return STATUS_FORMAT_NOT_RECOGNISED;
        int cls = s.p[at] >> 4, number = s.p[at] & 15;
        if (cls > 1 || number > 3) return STATUS_FORMAT_NOT_RECOGNISED;
        const uint8_t *counts = s.p + at + 1;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (total > 256 || total > s.size - at - 17) return STATUS_FORMAT_NOT_RECOGNISED;
        HuffmanTable *table = cls == 0 ? &frame->dc[number] : &frame->ac[number];
        if (!BuildHuffmanTable(table, counts, s.p + at + 17, cls == 0))
            return STATUS_FORMAT_NOT_RECOGNISED;
        (cls == 0 ? frame->have_dc : frame->have_ac)[number] = true;
        at += 17 + total;
    }
    return STATUS_OK;
}

// The frame is described once: a second frame header, or a line count
// other than the frame's, would change the image after its size was
// reported by the probe and after the decoder laid out its planes for it.
StatusCode ReadSof(JpegFrame *frame, Segment s) {
    if (frame->saw_frame) return STATUS_FORMAT_NOT_RECOGNISED;
    // Precision 8 only: 12-bit samples are another process.
    if (frame->progressive && s.p[0] != 8) return STATUS_FORMAT_NOT_RECOGNISED;
    int count = s.p[5];
    if (count != 1 && count != 3) return STATUS_FORMAT_NOT_RECOGNISED;
    if (s.size != 6 + 3 * count) return STATUS_FORMAT_NOT_RECOGNISED;
    frame->height = (s.p[1] << 8) | s.p[2];
    frame->width = (s.p[3] << 8) | s.p[4];
    frame->components = count;
    // Components are taken in frame order. Their identifiers say only
    // whether the samples are red, green and blue rather than Y, Cb, Cr.
    if (count == 3 && s.p[6] == 'R' && s.p[9] == 'G' && s.p[12] == 'B') frame->rgb = true;
    for (int c = 0; c < count; ++c) {
        const uint8_t *p = s.p + 6 + 3 * c;
        frame->comp[c].id = p[0];
        frame->comp[c].h = p[1] >> 4;
        frame->comp[c].v = p[1] & 15;
        if (p[2] > 3) return STATUS_FORMAT_NOT_RECOGNISED;
        frame->comp[c].quant = p[2];
    }
    frame->saw_frame = true;
    return STATUS_OK;
}

// A progressive frame (SOF2, T.81 G.1): read only where the caller takes
// one; elsewhere it is refused as every other process is.
StatusCode ReadSofProgressive(JpegFrame *frame, Segment s) {
    if (!frame->accept_progressive || frame->saw_frame) return STATUS_FORMAT_NOT_RECOGNISED;
    frame->progressive = true;
    return ReadSof(frame, s);
}

StatusCode ReadSos(JpegFrame *frame, Segment s) {
    int count = s.p[0];
    if (s.size != 4 + 2 * count) return STATUS_FORMAT_NOT_RECOGNISED;
    if (!frame->saw_frame || count < 1 || count > frame->components) return STATUS_FORMAT_NOT_RECOGNISED;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        // A scan of every component takes them in frame order; a scan of
        // fewer names them by identifier.
        int c = i;
        if (count < frame->components) {
            c = -1;
            for (int k = 0; k < frame->components; ++k)
                if (frame->comp[k].id == s.p[1 + 2 * i]) c = k;
            if (c < 0 || (used & (1 << c))) return STATUS_FORMAT_NOT_RECOGNISED;
        }
        used |= 1 << c;
        int tables = s.p[2 + 2 * i];
        if ((tables >> 4) > 3 || (tables & 15) > 3) return STATUS_FORMAT_NOT_RECOGNISED;
        frame->comp[c].dc = tables >> 4;
        frame->comp[c].ac = tables & 15;
        frame->scan_comp[i] = c;
    }
    frame->scan_count = count;
    // The spectral band and the successive approximation bit positions.
    // Sequential scans code the whole band at full precision whatever
    // these say; progressive ones are checked before they are decoded.
    const uint8_t *band = s.p + 1 + 2 * count;
    frame->scan_ss = band[0];
    frame->scan_se = band[1];
    frame->scan_ah = band[2] >> 4;
    frame->scan_al = band[2] & 15;
    frame->saw_scan = true;
    return STATUS_OK;
}

StatusCode ReadDri(JpegFrame *frame, Segment s) {
    frame->restart_interval = (s.p[0] << 8) | s.p[1];
    return STATUS_OK;
}

StatusCode ReadDnl(JpegFrame *frame, Segment s) {
    // Only a frame of height 0 takes its lines from DNL, and such frames
    // are refused.
    return ((s.p[0] << 8) | s.p[1]) == frame->height ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED;
}

using Handler = StatusCode (*)(JpegFrame *, Segment);

// Payload lengths (after the two length bytes) each segment may have.
struct MarkerRow {
    int marker;
    int min_size, max_size;
    Handler handler;
};
constexpr MarkerRow kMarkers[] = {
    {0xDB, 65, 260, ReadDqt},           // four tables at most
    {0xC4, 17, 8 * (17 + 256), ReadDht}, // eight tables at most
    {0xC0, 9, 15, ReadSof},             // one or three components
    {0xC2, 9, 15, ReadSofProgressive},
    {0xDA, 4, 10, ReadSos},
    {0xDD, 2, 2, ReadDri},
    {0xDC, 2, 2, ReadDnl},
};

constexpr int kLargestTableSegment = 8 * (17 + 256);

}  // namespace

StatusCode ReadJpegMarkers(JpegInput &in, JpegFrame *frame, int commentBudget) {
    bool afterComment = false;
    // Up to 40 stray bytes may follow a comment in some writers' files.
    constexpr int kStrayAfterComment = 40;
    uint8_t payload[kLargestTableSegment];
    for (;;) {
        int b = in.Byte();
        if (b < 0) return STATUS_READ_FAILED;
        if (b != 0xFF) {
            if (!afterComment) return STATUS_FORMAT_NOT_RECOGNISED;
            int stray = 1;
            while ((b = in.Byte()) >= 0 && b != 0xFF)
                if (++stray > kStrayAfterComment) return STATUS_FORMAT_NOT_RECOGNISED;
            if (b < 0) return STATUS_READ_FAILED;
            frame->restart_interval = 16;
        }
        afterComment = false;
        int marker;
        while ((marker = in.Byte()) == 0xFF) {
        }
        if (marker < 0) return STATUS_READ_FAILED;
        if (marker == 0xD8) continue;  // SOI
        if (marker == 0xD9) return STATUS_OK;  // EOI ends the headers
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            return STATUS_FORMAT_NOT_RECOGNISED;
        uint8_t lengthBytes[2];
        if (!in.ReadBytes(lengthBytes, 2)) return STATUS_READ_FAILED;
        int size = ((lengthBytes[0] << 8) | lengthBytes[1]) - 2;
        if (size < 0) return STATUS_FORMAT_NOT_RECOGNISED;

        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            if (marker == 0xFE) {
                afterComment = true;
                if (!in.Skip(size)) return STATUS_READ_FAILED;
                if (--commentBudget <= 0) return STATUS_OK;
                continue;
            }
            // Only the head of an application segment is of interest.
            int head = size < 16 ? size : 16;
            if (!in.ReadBytes(payload, head) || !in.Skip(size - head)) return STATUS_READ_FAILED;
            ReadApp(frame, Segment{payload, head}, marker);
            continue;
        }
        const MarkerRow *row = nullptr;
        for (const MarkerRow &r : kMarkers)
            if (r.marker == marker) row = &r;
        // Lossless, extended and arithmetic-coded frames (and progressive
        // ones where they are not taken), and every marker without a row,
        // are refused.
        if (!row || size < row->min_size || size > row->max_size) return STATUS_FORMAT_NOT_RECOGNISED;
        if (!in.ReadBytes(payload, size)) return STATUS_READ_FAILED;
        if (marker == 0xDB && size % 65 != 0) return STATUS_FORMAT_NOT_RECOGNISED;
        StatusCode status = row->handler(frame, Segment{payload, size});
        if (status != STATUS_OK) return status;
        if (marker == 0xDA && commentBudget > 30) return STATUS_OK;
    }
}

namespace {

// Sampling factors of 1 to 4 in each direction (T.81 B.2.2); a gray frame
// is one block per MCU whatever its factors say.
bool SamplingSupported(const JpegFrame &frame) {
    if (frame.components != 3) return true;
    for (int c = 0; c < 3; ++c)
        if (frame.comp[c].h < 1 || frame.comp[c].h > 4 || frame.comp[c].v < 1 || frame.comp[c].v > 4)
            return false;
    return true;
}

}  // namespace

StatusCode CheckJpegFrame(const JpegFrame &frame) {
    if (!frame.saw_frame || frame.width <= 0 || frame.height <= 0 || frame.width > 65535 ||
        frame.height > 65535)
        return STATUS_FORMAT_NOT_RECOGNISED;
    if (frame.components != 1 && frame.components != 3) return STATUS_FORMAT_NOT_RECOGNISED;
    for (int c = 0; c < frame.components; ++c)
        if (frame.comp[c].quant > 3 || !frame.have_quant[frame.comp[c].quant])
            return STATUS_CODER_NO_QUANT_TABLE;
    StatusCode status = CheckJpegScan(frame);
    if (status != STATUS_OK) return status;
    return SamplingSupported(frame) ? STATUS_OK : STATUS_CODER_BAD_SAMPLING;
}

StatusCode CheckJpegScan(const JpegFrame &frame) {
    if (frame.scan_count < 1) return STATUS_FORMAT_NOT_RECOGNISED;
    // A progressive scan codes either DC terms (which refinement sends as
    // plain bits) or a band of AC terms of one component (G.1.1.1.1), and
    // needs only the tables of what it codes.
    bool needDc = true, needAc = true;
    if (frame.progressive) {
        const int ss = frame.scan_ss, se = frame.scan_se, ah = frame.scan_ah, al = frame.scan_al;
        const bool dcScan = ss == 0;
        if ((dcScan && se != 0) || (!dcScan && (se < ss || se > 63 || frame.scan_count != 1)))
            return STATUS_FORMAT_NOT_RECOGNISED;
        if (al > 13 || (ah != 0 && ah != al + 1)) return STATUS_FORMAT_NOT_RECOGNISED;
        needDc = dcScan && ah == 0;
        needAc = !dcScan;
    }
    int dcUsed = 0, acUsed = 0;
    for (int i = 0; i < frame.scan_count; ++i) {
        const JpegComponent &k = frame.comp[frame.scan_comp[i]];
        if (needDc) {
            if (k.dc > 3 || !frame.have_dc[k.dc]) return STATUS_CODER_NO_DC_TABLE;
            dcUsed |= 1 << k.dc;
        }
        if (needAc) {
            if (k.ac > 3 || !frame.have_ac[k.ac]) return STATUS_CODER_NO_AC_TABLE;
            acUsed |= 1 << k.ac;
        }
    }
    if (__builtin_popcount(dcUsed) > 2) return STATUS_CODER_TOO_MANY_DC_TABLES;
    if (__builtin_popcount(acUsed) > 2) return STATUS_CODER_TOO_MANY_AC_TABLES;
    return STATUS_OK;
}

}  // namespace velk
