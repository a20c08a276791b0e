// The MCU loop: entropy decoding with a 64-bit bit buffer and lookahead
// tables, the inverse DCT into per-component planes of one MCU row, then
// upsampling and color conversion of the finished rows.
#include "cmp/jpeg_decoder.h"

#include <cstring>

#include "cmp/jpeg_idct.h"
#include "cmp/jpeg_tables.h"
#include "core/checked.h"
#include "core/scratch.h"

namespace velk {

namespace {

// Entropy-coded bits, most significant first, with byte stuffing removed.
// It stops at a marker or at the end of the data and then supplies zero
// bits, counting them, so that running past the data is detected rather
// than read.
class BitReader {
  public:
    explicit BitReader(JpegInput &in) : in_(in) {}

    // Makes at least 57 bits available (zeros past the end of the data).
    inline void Fill() {
        while (bits_ <= 56) {
            if (in_.end - in_.ptr >= 8) {
                uint64_t word;
                std::memcpy(&word, in_.ptr, 8);
                uint64_t inverted = ~word;
                // No 0xFF byte among the eight: take whole bytes at once.
                if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                    int n = (64 - bits_) >> 3;
                    uint64_t be = __builtin_bswap64(word);
                    acc_ |= (be >> (64 - 8 * n)) << (64 - bits_ - 8 * n);
                    in_.ptr += n;
                    bits_ += 8 * n;
                    return;
                }
            }
            if (!FillByte()) {
                padded_ += 64 - bits_;
                bits_ = 64;
                return;
            }
        }
    }

    inline uint32_t Peek(int n) const { return uint32_t(acc_ >> (64 - n)); }
    inline void Drop(int n) {
        acc_ <<= n;
        bits_ -= n;
    }
    // n (1..16) bits as a signed coefficient value (T.81 F.2.2.1 EXTEND).
    inline int Receive(int n) {
        int v = int(Peek(n));
        Drop(n);
        return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
    }
    inline int bits() const { return bits_; }

    // Zero bits consumed beyond the data.
    bool RanPastData() const { return padded_ > bits_; }

    // After a restart interval: drops the rest of the current byte and
    // consumes the restart marker (FF followed by a nonzero byte, with FF 00
    // pairs and fill bytes before it skipped). A byte other than FF is left.
    void Restart() {
        acc_ = 0;
        bits_ = 0;
        padded_ = 0;
        marker_ = false;
        while (in_.Ensure(2) >= 2 && in_.ptr[0] == 0xFF) {
            uint8_t next = in_.ptr[1];
            if (next == 0x00) {
                in_.ptr += 2;
            } else if (next == 0xFF) {
                in_.ptr += 1;
            } else {
                in_.ptr += 2;
                break;
            }
        }
    }

  private:
    bool FillByte() {
        if (marker_) return false;
        for (;;) {
            if (in_.Ensure(2) < 1) return false;
            uint8_t b = in_.ptr[0];
            if (b != 0xFF) {
                ++in_.ptr;
                acc_ |= uint64_t(b) << (56 - bits_);
                bits_ += 8;
                return true;
            }
            if (in_.end - in_.ptr < 2) {  // a lone FF at the very end
                marker_ = true;
                return false;
            }
            uint8_t next = in_.ptr[1];
            if (next == 0x00) {
                in_.ptr += 2;
                acc_ |= uint64_t(0xFF) << (56 - bits_);
                bits_ += 8;
                return true;
            }
            if (next != 0xFF) {  // a marker ends the data; it is left unread
                marker_ = true;
                return false;
            }
            ++in_.ptr;  // fill byte
        }
    }

    JpegInput &in_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    int64_t padded_ = 0;
    bool marker_ = false;
};

// One Huffman symbol; -1 for a code that is not in the table.
inline int DecodeSymbol(BitReader &br, const HuffmanTable &t) {
    int e = t.fast[br.Peek(kHuffFastBits)];
    if (e) {
        br.Drop(e >> 8);
        return e & 0xFF;
    }
    uint32_t code = br.Peek(16);
    int l = kHuffFastBits + 1;
    while (code >= t.limit[l]) ++l;
    if (l > 16) return -1;
    br.Drop(l);
    return t.values[((code >> (16 - l)) + uint32_t(t.offset[l])) & 0xFF];
}

// Decodes one block's coefficients (natural order) into a zeroed block.
// Answers 0 when only the DC term is present, 1 otherwise, -1 for corrupt
// data (a code not in the tables, or a run past coefficient 63).
inline int DecodeBlock(BitReader &br, const HuffmanTable &dc, const HuffmanTable &ac, int &pred,
                       int16_t *block) {
    if (br.bits() < 32) br.Fill();
    int s = DecodeSymbol(br, dc);
    if (s < 0) return -1;
    int diff = s ? br.Receive(s) : 0;
    // Wrapping at 16 bits keeps a hostile stream of differences defined.
    pred = int16_t(uint16_t(pred + diff));
    block[0] = int16_t(pred);
    int any = 0;
    for (int k = 1; k < 64;) {
        if (br.bits() < 32) br.Fill();
        int32_t fast = ac.fastAc[br.Peek(kHuffFastBits)];
        if (fast) {
            k += (fast >> 8) & 15;
            if (k > 63) return -1;
            br.Drop(fast & 0xFF);
            block[kZigzagToNatural[k]] = int16_t(fast >> 16);
            ++k;
            any = 1;
            continue;
        }
        int rs = DecodeSymbol(br, ac);
        if (rs < 0) return -1;
        int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            if (k > 64) return -1;
            continue;
        }
        k += run;
        if (k > 63) return -1;
        block[kZigzagToNatural[k]] = int16_t(br.Receive(size));
        ++k;
        any = 1;
    }
    return any;
}

struct Plane {
    ScratchBuffer samples;
    int stride = 0;
};

// Plane rows are padded so that row functions may read a little past the
// samples they use.
constexpr int kPlanePad = 64;

}  // namespace

int DecodeJpegScan(const JpegFrame &frame, JpegInput &in, JpegLayout layout, JpegRowSink &sink) {
    const bool gray = frame.components == 1;
    const int hmax = gray ? 1 : frame.comp[0].h, vmax = gray ? 1 : frame.comp[0].v;
    const int mcuWidth = 8 * hmax, mcuHeight = 8 * vmax;
    const int mcusX = (frame.width + mcuWidth - 1) / mcuWidth;
    const int mcusY = (frame.height + mcuHeight - 1) / mcuHeight;

    ColorRowFunction convert =
        frame.rgb && !gray ? ChooseRgbRow(hmax, layout) : ChooseColorRow(gray, hmax, layout);
    if (!convert) return -41;
    const IdctFunction idct = ChooseIdct();

    Plane planes[3];
    int blocksH[3], blocksV[3];
    uint16_t quant[3][64];
    for (int c = 0; c < frame.components; ++c) {
        blocksH[c] = gray ? 1 : frame.comp[c].h;
        blocksV[c] = gray ? 1 : frame.comp[c].v;
        planes[c].stride = mcusX * blocksH[c] * 8 + kPlanePad;
        if (!planes[c].samples.Reset(size_t(planes[c].stride) * size_t(blocksV[c] * 8))) return -1;
        for (int k = 0; k < 64; ++k)
            quant[c][kZigzagToNatural[k]] = frame.quant[frame.comp[c].quant][k];
    }
    const int64_t rowBytes = CheckedMul32(frame.width, LayoutBytes(layout));
    if (rowBytes < 0) return -1;
    const int outStride = int((rowBytes + 3) & ~int64_t{3});
    ScratchBuffer band(size_t(outStride) * size_t(mcuHeight));
    if (!band.ok()) return -1;

    BitReader br(in);
    int pred[3] = {0, 0, 0};
    alignas(16) int16_t block[64];
    int64_t mcuCount = 0;
    bool truncated = false;

    for (int my = 0; my < mcusY; ++my) {
        for (int mx = 0; mx < mcusX; ++mx) {
            if (frame.restartInterval && mcuCount && mcuCount % frame.restartInterval == 0) {
                if (br.RanPastData()) truncated = true;
                br.Restart();
                pred[0] = pred[1] = pred[2] = 0;
            }
            ++mcuCount;
            for (int c = 0; c < frame.components; ++c) {
                const HuffmanTable &dc = frame.dc[frame.comp[c].dc];
                const HuffmanTable &ac = frame.ac[frame.comp[c].ac];
                Plane &plane = planes[c];
                for (int by = 0; by < blocksV[c]; ++by) {
                    for (int bx = 0; bx < blocksH[c]; ++bx) {
                        std::memset(block, 0, sizeof block);
                        int kind = DecodeBlock(br, dc, ac, pred[c], block);
                        if (kind < 0) return -9;
                        uint8_t *out = plane.samples.data() + size_t(by * 8) * size_t(plane.stride) +
                                       size_t((mx * blocksH[c] + bx) * 8);
                        if (kind == 0) IdctDcOnly(block[0], quant[c][0], out, plane.stride);
                        else idct(block, quant[c], out, plane.stride);
                    }
                }
            }
        }
        if (truncated || br.RanPastData()) return -7;
        if (in.status() < 0) return in.status();

        const int rows = my + 1 < mcusY ? mcuHeight : frame.height - my * mcuHeight;
        for (int r = 0; r < rows; ++r) {
            const uint8_t *y = planes[0].samples.data() + size_t(r) * size_t(planes[0].stride);
            const uint8_t *cb = y, *cr = y;
            if (!gray) {
                int cr_row = r / vmax;
                cb = planes[1].samples.data() + size_t(cr_row) * size_t(planes[1].stride);
                cr = planes[2].samples.data() + size_t(cr_row) * size_t(planes[2].stride);
            }
            convert(y, cb, cr, band.data() + size_t(r) * size_t(outStride), frame.width);
        }
        int answer = sink.Rows(band.data(), rows, outStride);
        if (answer != 1) return answer;
    }
    return 1;
}

}  // namespace velk
