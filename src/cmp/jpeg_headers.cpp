// The JFIF marker segments and the TIFF-JPEG directory around the coded data.
#include "cmp/jpeg_headers.h"

#include <cstring>

namespace velk {

namespace {

// Appends into a fixed buffer; headers without the stamp rows are small.
class Bytes {
  public:
    // Only the low byte of v is kept, so the wider writers below can pass shifted values without
    // masking. Once the 2048 bytes are full, further bytes are dropped and overflow_ is set;
    // nothing clears it.
    void u8(unsigned v) { if (n_ < sizeof buf_) buf_[n_++] = uint8_t(v); else overflow_ = true; }
    void be16(unsigned v) { u8(v >> 8); u8(v); }
    void le16(unsigned v) { u8(v); u8(v >> 8); }
    void le32(uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); }
    void raw(const void *p, size_t count) {
        for (size_t i = 0; i < count; ++i) u8(static_cast<const uint8_t *>(p)[i]);
    }
    void le64double(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        le32(uint32_t(bits));
        le32(uint32_t(bits >> 32));
    }
    size_t size() const { return n_; }
    // An overflowed buffer is refused before any of it reaches out. Otherwise the count returns to
    // 0 even when the write fails, so one Bytes can be filled again for the next piece.
    StatusCode flush(EncoderOutput &out) {
        if (overflow_) return STATUS_OUT_OF_MEMORY;
        StatusCode s = n_ ? out.Write(buf_, n_) : STATUS_OK;
        n_ = 0;
        return s;
    }

  private:
    uint8_t buf_[2048];
    size_t n_ = 0;
    bool overflow_ = false;
};

// Rounds to the nearest value the 16-bit JFIF density field can hold: 71.6 gives 72, 0.3 gives 0,
// and 70000 is held at 65535.
unsigned Density(double d) { return d <= 0 ? 0 : d >= 65535 ? 65535 : unsigned(d + 0.5); }

// Distinct entries of a per-component list, in order of first use: the
// index of each component's entry and the distinct entries.
template <typename T>
int Distinct(const T *const *items, int count, const T **unique, int *index, size_t bytes) {
    // Entries are compared by content, not by pointer. With one table for the first component and
    // equal ones for the other two, index becomes 0, 1, 1 and the answer is 2. unique needs room
    // for count entries.
    int n = 0;
    for (int c = 0; c < count; ++c) {
        int found = -1;
        for (int u = 0; u < n && found < 0; ++u)
            if (std::memcmp(unique[u], items[c], bytes) == 0) found = u;
        if (found < 0) {
            unique[n] = items[c];
            found = n++;
        }
        index[c] = found;
    }
    return n;
}

// The head goes through Bytes, at most 12 + 768 bytes, while the pixels go straight to out one row
// at a time. The first fetch or write that fails ends the loop, and its status is returned.
StatusCode WriteStampSegment(const StampSource &s, EncoderOutput &out) {
    int64_t total = StampSegmentBytes(s.width, s.height, s.bits_per_pixel);
    if (total < 0 || !s.fetch_row) return STATUS_EMPTY_SIZE;
    Bytes b;
    b.be16(0xFFE0);
    // A JPEG segment length counts its own two bytes but not the marker.
    b.be16(unsigned(total - 2));
    b.raw("JFXX", 5);
    b.u8(s.bits_per_pixel == 8 ? 0x11 : 0x13);
    b.u8(unsigned(s.width));
    b.u8(unsigned(s.height));
    if (s.bits_per_pixel == 8) b.raw(s.palette, 768);
    StatusCode st = b.flush(out);
    // Room for the widest row StampSegmentBytes admits, 255 pixels of 3 bytes; fetch_row is told
    // no size.
    uint8_t row[255 * 3];
    size_t rowBytes = size_t(s.width) * size_t(s.bits_per_pixel / 8);
    for (int y = 0; y < s.height && st == STATUS_OK; ++y) {
        st = s.fetch_row(s.context, y, row);
        if (st == STATUS_OK) st = out.Write(row, rowBytes);
    }
    return st;
}

}  // namespace

// Both texts have 28 characters and differ only in the last, which ProbeJfif tests at index 27 to
// tell the row order. JfifContainer::Begin writes 29 bytes, so a change of length must be carried
// there too.
const char *StampVersionText(bool topRowFirst) {
    return topRowFirst ? "VELK Technologies Inc. V1.01" : "VELK Technologies Inc. V1.00";
}

int64_t StampSegmentBytes(int width, int height, int bitsPerPixel) {
    // Width and height are each stored in a single byte of the segment.
    if (width < 1 || width > 255 || height < 1 || height > 255) return kStampTooLarge;
    if (bitsPerPixel != 8 && bitsPerPixel != 24) return kStampTooLarge;
    // marker, length, "JFXX\0", code, width, height, [palette], pixels
    int64_t bytes = 2 + 10 + (bitsPerPixel == 8 ? 768 : 0) +
                    int64_t(width) * height * (bitsPerPixel / 8);
    // At 24 bits, 147 x 148 takes 65268 pixel bytes and a length of 65278, which fits the 16-bit
    // field; 148 x 148 takes 65712 and does not.
    return bytes - 2 > 65535 ? kStampTooLarge : bytes;
}

StatusCode JfifContainer::Begin(const HeaderTables &t, EncoderOutput &out) {
    Bytes b;
    b.be16(0xFFD8);
    b.be16(0xFFE0);
    b.be16(16);
    b.raw("JFIF", 5);
    b.u8(1);
    b.u8(0);  // version 1.00
    b.u8(0);  // no density units
    b.be16(Density(t.x_density));
    b.be16(Density(t.y_density));
    b.u8(0);
    b.u8(0);
    // Emptied here because the stamp writes to out itself and has to follow the APP0 segment.
    StatusCode st = b.flush(out);
    if (st != STATUS_OK) return st;
    if (stamp_ && (st = WriteStampSegment(*stamp_, out)) != STATUS_OK) return st;

    // The length covers its own 2 bytes, the 28 characters and the terminating zero. With no stamp
    // ahead, the text begins at 2 + 18 + 4 = 24, the offset ProbeJfif reads.
    b.be16(0xFFFE);
    b.be16(31);
    b.raw(StampVersionText(t.top_row_first), 29);

    const uint8_t *quant[3];
    int qIndex[3];
    // Each distinct table costs one byte for precision and slot plus 64 values, so two give a
    // length of 132. The values are copied as they stand and must already be in zigzag order.
    int quantCount = Distinct(t.quant, t.components, quant, qIndex, 64);
    b.be16(0xFFDB);
    b.be16(unsigned(2 + 65 * quantCount));
    for (int i = 0; i < quantCount; ++i) {
        b.u8(unsigned(i));
        b.raw(quant[i], 64);
    }

    const HuffmanSpec *dc[3], *ac[3];
    int dcIndex[3], acIndex[3];
    int dcCount = Distinct(t.dc, t.components, dc, dcIndex, sizeof(HuffmanSpec));
    int acCount = Distinct(t.ac, t.components, ac, acIndex, sizeof(HuffmanSpec));
    // All Huffman tables share one segment, so its length is summed first: 17 bytes a table for
    // the class and slot byte and the 16 counts, plus the values. A reader finds the next table by
    // adding up the counts, so value_count must equal their sum.
    unsigned dhtLength = 2;
    for (int i = 0; i < dcCount; ++i) dhtLength += 17 + unsigned(dc[i]->value_count);
    for (int i = 0; i < acCount; ++i) dhtLength += 17 + unsigned(ac[i]->value_count);
    b.be16(0xFFC4);
    b.be16(dhtLength);
    for (int cls = 0; cls < 2; ++cls) {
        const HuffmanSpec *const *list = cls == 0 ? dc : ac;
        for (int i = 0, n = cls == 0 ? dcCount : acCount; i < n; ++i) {
            // The high nibble is the class, 0 for DC and 1 for AC, and the low one the slot: two
            // tables of each give 0x00, 0x01, 0x10, 0x11.
            b.u8(unsigned(cls * 0x10 + i));
            b.raw(list[i]->counts, 16);
            b.raw(list[i]->values, size_t(list[i]->value_count));
        }
    }

    b.be16(0xFFC0);
    b.be16(unsigned(8 + 3 * t.components));
    b.u8(8);
    b.be16(t.height);
    b.be16(t.width);
    b.u8(unsigned(t.components));
    for (int c = 0; c < t.components; ++c) {
        b.u8(unsigned(c + 1));
        // The horizontal factor is the high nibble: 2 by 1 gives 0x21. DecodeJpegScan takes the
        // first component's factors as the largest.
        b.u8(c == 0 ? unsigned(t.h0) * 16 + t.v0 : 0x11);
        b.u8(unsigned(qIndex[c]));
    }

    b.be16(0xFFDA);
    b.be16(unsigned(6 + 2 * t.components));
    b.u8(unsigned(t.components));
    for (int c = 0; c < t.components; ++c) {
        b.u8(unsigned(c + 1));
        b.u8(unsigned(dcIndex[c]) * 16 + unsigned(acIndex[c]));
    }
    // Coefficients 0 to 63 in one pass without successive approximation, as a baseline scan
    // requires. The entropy-coded data must follow directly.
    b.u8(0);
    b.u8(63);
    b.u8(0);
    return b.flush(out);
}

StatusCode JfifContainer::End(EncoderOutput &out) {
    static constexpr uint8_t kEoi[2] = {0xFF, 0xD9};
    return out.Write(kEoi, sizeof kEoi);
}

// Every offset is worked out before a byte is appended, and the values must then follow in exactly
// that order. With 12 values in each DC table and 162 in each AC table, the DC tables start at
// 564, the AC offsets at 648, the AC tables at 660 and the coded data at 1202.
StatusCode TiffJpegContainer::Begin(const HeaderTables &t, EncoderOutput &out) {
    enum : unsigned { SHORT = 3, LONG = 4, RATIONAL = 5 };
    // Must equal the number of entry calls below, since each appends 12 bytes and all later
    // offsets build on it.
    constexpr int kEntries = 24;
    constexpr uint32_t kValuesAt = 8 + 2 + kEntries * 12 + 4;  // 302
    // Out-of-line values, back to back in this order.
    const uint32_t bitsAt = kValuesAt;
    const uint32_t refAt = bitsAt + 6;
    const uint32_t xResAt = refAt + 24, yResAt = xResAt + 8;
    const uint32_t qOffsetsAt = yResAt + 8, qTablesAt = qOffsetsAt + 12;
    const uint32_t dcOffsetsAt = qTablesAt + 3 * 64, dcTablesAt = dcOffsetsAt + 12;
    // Components beyond the coded ones repeat the first one's tables.
    const uint8_t *quant[3];
    const HuffmanSpec *dc[3], *ac[3];
    for (int c = 0; c < 3; ++c) {
        int from = c < t.components ? c : 0;
        quant[c] = t.quant[from];
        dc[c] = t.dc[from];
        ac[c] = t.ac[from];
    }
    uint32_t dcAt[3], acAt[3];
    uint32_t at = dcTablesAt;
    for (int c = 0; c < 3; ++c) {
        dcAt[c] = at;
        at += 16 + uint32_t(dc[c]->value_count);
    }
    const uint32_t acOffsetsAt = at, acTablesAt = acOffsetsAt + 12;
    at = acTablesAt;
    for (int c = 0; c < 3; ++c) {
        acAt[c] = at;
        at += 16 + uint32_t(ac[c]->value_count);
    }
    const uint32_t tileOffsetAt = at, tileCountAt = at + 4, dataStart = at + 8;

    Bytes b;
    b.raw("II", 2);
    b.le16(42);
    b.le32(8);
    b.le16(kEntries);
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        b.le16(tag);
        b.le16(type);
        b.le32(count);
        // The value field is four bytes wide. One or two SHORTs are stored in it, first one
        // lowest; three do not fit, so the caller passes an offset instead.
        if (type == SHORT && count == 1) {
            b.le16(value);
            b.le16(0);
        } else if (type == SHORT && count == 2) {
            b.le16(value & 0xFFFF);
            b.le16(value >> 16);
        } else {
            b.le32(value);
        }
    };
    const bool gray = t.components == 1;
    entry(254, LONG, 1, 0);
    entry(256, LONG, 1, t.width);
    entry(257, LONG, 1, t.height);
    entry(258, SHORT, 3, bitsAt);
    entry(259, LONG, 1, 6);
    entry(262, SHORT, 1, 6);
    entry(277, SHORT, 1, 3);
    entry(282, RATIONAL, 1, xResAt);
    entry(283, RATIONAL, 1, yResAt);
    entry(284, SHORT, 1, 1);
    entry(296, SHORT, 1, 1);
    entry(322, SHORT, 1, t.width);
    entry(323, SHORT, 1, t.height);
    entry(324, LONG, 1, tileOffsetAt);
    entry(325, LONG, 1, tileCountAt);
    entry(512, SHORT, 1, 0);
    entry(515, SHORT, 1, 0);
    entry(519, LONG, 3, qOffsetsAt);
    entry(520, LONG, 3, dcOffsetsAt);
    entry(521, LONG, 3, acOffsetsAt);
    entry(274, SHORT, 1, t.top_row_first ? 3 : 1);
    entry(528, SHORT, 1, 2);
    entry(530, SHORT, 2, uint32_t(gray ? 1 : t.h0) | uint32_t(gray ? 1 : t.v0) << 16);
    entry(532, LONG, 6, refAt);
    b.le32(0);

    for (int i = 0; i < 3; ++i) b.le16(8);
    const uint32_t ref[6] = {0, 255, gray ? 0u : 128u, gray ? 0u : 255u, gray ? 0u : 128u,
                             gray ? 0u : 255u};
    for (uint32_t v : ref) b.le32(v);
    b.le64double(t.x_density);
    b.le64double(t.y_density);
    for (int c = 0; c < 3; ++c) b.le32(qTablesAt + 64 * uint32_t(c));
    for (int c = 0; c < 3; ++c) b.raw(quant[c], 64);
    for (int c = 0; c < 3; ++c) b.le32(dcAt[c]);
    for (int c = 0; c < 3; ++c) {
        b.raw(dc[c]->counts, 16);
        b.raw(dc[c]->values, size_t(dc[c]->value_count));
    }
    for (int c = 0; c < 3; ++c) b.le32(acAt[c]);
    for (int c = 0; c < 3; ++c) {
        b.raw(ac[c]->counts, 16);
        b.raw(ac[c]->values, size_t(ac[c]->value_count));
    }
    b.le32(dataStart);
    // The size of the coded data is not known yet; this zero holds its place until End.
    b.le32(0);
    // A full buffer is caught here as well, because size() stops at 2048. Nothing has reached out
    // at this point.
    if (b.size() != dataStart) return STATUS_OUT_OF_MEMORY;  // layout arithmetic broken
    tile_offset_at_ = int32_t(tileOffsetAt);
    tile_byte_count_at_ = int32_t(tileCountAt);
    data_start_ = int32_t(dataStart);
    return b.flush(out);
}

// Needs a Begin that succeeded, with the header at the very start of the output. If the data
// starts at 1202 and 11202 bytes are written, the byte count becomes 10000.
StatusCode TiffJpegContainer::End(EncoderOutput &out) {
    StatusCode s = out.PatchU32LE(tile_offset_at_, uint32_t(data_start_));
    if (s == STATUS_OK) s = out.PatchU32LE(tile_byte_count_at_, uint32_t(out.Written() - data_start_));
    return s;
}

}  // namespace velk
