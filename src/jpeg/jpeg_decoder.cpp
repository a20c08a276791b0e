// The MCU loop: entropy decoding with a 64-bit bit buffer and lookahead
// tables, the inverse DCT into per-component planes of one MCU row, then
// upsampling and color conversion of the finished rows.
#include "jpeg/jpeg_decoder.h"

#include <cstring>

#include "jpeg/jpeg_idct.h"
#include "jpeg/jpeg_tables.h"
#include "core/checked.h"
#include "core/limits.h"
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

// What DecodeSymbol and DecodeBlock answer for corrupt data.
constexpr int kCorrupt = -1;

// One Huffman symbol; kCorrupt for a code that is not in the table.
inline int DecodeSymbol(BitReader &br, const HuffmanTable &t) {
    int e = t.fast[br.Peek(kHuffFastBits)];
    if (e) {
        br.Drop(e >> 8);
        return e & 0xFF;
    }
    uint32_t code = br.Peek(16);
    int l = kHuffFastBits + 1;
    while (code >= t.limit[l]) ++l;
    if (l > 16) return kCorrupt;
    br.Drop(l);
    return t.values[((code >> (16 - l)) + uint32_t(t.offset[l])) & 0xFF];
}

// Decodes one block's coefficients (natural order) into a zeroed block.
// Answers 0 when only the DC term is present, 1 otherwise, kCorrupt for
// corrupt data (a code not in the tables, or a run past coefficient 63).
__attribute__((always_inline)) inline int DecodeBlock(BitReader &br, const HuffmanTable &dc, const HuffmanTable &ac, int &pred,
                       int16_t *block) {
    if (br.bits() < 32) br.Fill();
    int s = DecodeSymbol(br, dc);
    if (s < 0) return kCorrupt;
    int diff = s ? br.Receive(s) : 0;
    // Wrapping at 16 bits keeps a hostile stream of differences defined.
    pred = int16_t(uint16_t(pred + diff));
    block[0] = int16_t(pred);
    int any = 0;
    for (int k = 1; k < 64;) {
        if (br.bits() < 32) br.Fill();
        int32_t fast = ac.fast_ac[br.Peek(kHuffFastBits)];
        if (fast) {
            k += (fast >> 8) & 15;
            if (k > 63) return kCorrupt;
            br.Drop(fast & 0xFF);
            block[kZigzagToNatural[k]] = int16_t(fast >> 16);
            ++k;
            any = 1;
            continue;
        }
        int rs = DecodeSymbol(br, ac);
        if (rs < 0) return kCorrupt;
        int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            if (k > 64) return kCorrupt;
            continue;
        }
        k += run;
        if (k > 63) return kCorrupt;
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

class ScanDecoder {
  public:
    ScanDecoder(JpegFrame &frame, JpegInput &in) : frame_(frame), in_(in), br_(in) {
        gray_ = frame.components == 1;
        hmax_ = gray_ ? 1 : frame.comp[0].h;
        vmax_ = gray_ ? 1 : frame.comp[0].v;
        mcuHeight_ = 8 * vmax_;
        mcusX_ = (frame.width + 8 * hmax_ - 1) / (8 * hmax_);
        mcusY_ = (frame.height + mcuHeight_ - 1) / mcuHeight_;
        idct_ = ChooseIdct();
    }

    StatusCode Run(JpegLayout layout, JpegRowSink &sink) {
        convert_ = frame_.rgb && !gray_ ? ChooseRgbRow(hmax_, layout) : ChooseColorRow(gray_, hmax_, layout);
        if (!convert_) return STATUS_CODER_BAD_ROW_LAYOUT;
        if (!gray_ && !frame_.rgb && vmax_ == 2) pair_ = ChooseColorRowPair(hmax_, layout);
        const int64_t rowBytes = CheckedMul32(frame_.width, LayoutBytes(layout));
        if (rowBytes < 0) return STATUS_OUT_OF_MEMORY;
        outStride_ = int((rowBytes + 3) & ~int64_t{3});
        if (!band_.Reset(size_t(outStride_) * size_t(mcuHeight_))) return STATUS_OUT_OF_MEMORY;
        for (int c = 0; c < frame_.components; ++c) LoadQuant(c);
        return frame_.scan_count == frame_.components ? RunStreaming(sink) : RunWhole(sink);
    }

  private:
    int BlocksH(int c) const { return gray_ ? 1 : frame_.comp[c].h; }
    int BlocksV(int c) const { return gray_ ? 1 : frame_.comp[c].v; }

    void LoadQuant(int c) {
        for (int k = 0; k < 64; ++k) quant_[c][kZigzagToNatural[k]] = frame_.quant[frame_.comp[c].quant][k];
    }

    // Planes of `mcuRows` MCU rows for every component.
    StatusCode AllocatePlanes(int mcuRows) {
        int64_t total = 0;
        for (int c = 0; c < frame_.components; ++c) {
            planes_[c].stride = mcusX_ * BlocksH(c) * 8 + kPlanePad;
            total += int64_t(planes_[c].stride) * mcuRows * BlocksV(c) * 8;
        }
        // A frame coded in several scans is held whole, within the memory
        // one call may take.
        if (StatusCode s = CheckMemoryLimit(total); s != STATUS_OK) return s;
        for (int c = 0; c < frame_.components; ++c)
            if (!planes_[c].samples.Reset(size_t(planes_[c].stride) * size_t(mcuRows * BlocksV(c) * 8)))
                return STATUS_OUT_OF_MEMORY;
        return STATUS_OK;
    }

    // The restart interval's marker before MCU `mcu` of a scan.
    void MaybeRestart(BitReader &br, int64_t mcu) {
        if (frame_.restart_interval && mcu && mcu % frame_.restart_interval == 0) {
            if (br.RanPastData()) truncated_ = true;
            br.Restart();
            pred_[0] = pred_[1] = pred_[2] = 0;
        }
    }

    // Decodes one block of component c into its plane at block (bx, by).
    inline StatusCode Block(BitReader &br, int c, int bx, int by) {
        std::memset(block_, 0, sizeof block_);
        int kind = DecodeBlock(br, frame_.dc[frame_.comp[c].dc], frame_.ac[frame_.comp[c].ac], pred_[c], block_);
        if (kind < 0) return STATUS_FORMAT_NOT_RECOGNISED;
        Plane &plane = planes_[c];
        uint8_t *out = plane.samples.data() + size_t(by * 8) * size_t(plane.stride) + size_t(bx * 8);
        if (kind == 0) IdctDcOnly(block_[0], quant_[c][0], out, plane.stride);
        else idct_(block_, quant_[c], out, plane.stride);
        return STATUS_OK;
    }

    // One MCU of an interleaved scan; `planeRow` is the MCU row inside the
    // planes.
    inline StatusCode Mcu(BitReader &br, int mx, int planeRow) {
        for (int i = 0; i < frame_.scan_count; ++i) {
            int c = frame_.scan_comp[i];
            for (int by = 0; by < BlocksV(c); ++by)
                for (int bx = 0; bx < BlocksH(c); ++bx)
                    if (Block(br, c, mx * BlocksH(c) + bx, planeRow * BlocksV(c) + by) != STATUS_OK)
                        return STATUS_FORMAT_NOT_RECOGNISED;
        }
        return STATUS_OK;
    }

    // Converts `rows` rows from luminance plane row `first` on and hands
    // them to the sink.
    int Emit(int first, int rows, JpegRowSink &sink) {
        int r = 0;
        // Rows that share a chrominance row are converted together.
        if (pair_) {
            for (; r + 1 < rows; r += 2) {
                int y = first + r;
                const uint8_t *luma = planes_[0].samples.data() + size_t(y) * size_t(planes_[0].stride);
                size_t chroma = size_t(y / 2);
                pair_(luma, luma + planes_[0].stride, planes_[1].samples.data() + chroma * size_t(planes_[1].stride),
                      planes_[2].samples.data() + chroma * size_t(planes_[2].stride),
                      band_.data() + size_t(r) * size_t(outStride_), band_.data() + size_t(r + 1) * size_t(outStride_),
                      frame_.width);
            }
        }
        for (; r < rows; ++r) {
            int y = first + r;
            const uint8_t *luma = planes_[0].samples.data() + size_t(y) * size_t(planes_[0].stride);
            const uint8_t *cb = luma, *cr = luma;
            if (!gray_) {
                int chromaRow = y / vmax_;
                cb = planes_[1].samples.data() + size_t(chromaRow) * size_t(planes_[1].stride);
                cr = planes_[2].samples.data() + size_t(chromaRow) * size_t(planes_[2].stride);
            }
            convert_(luma, cb, cr, band_.data() + size_t(r) * size_t(outStride_), frame_.width);
        }
        return sink.Rows(band_.data(), rows, outStride_);
    }

    int RowsOfMcuRow(int my) const { return my + 1 < mcusY_ ? mcuHeight_ : frame_.height - my * mcuHeight_; }

    // Every component in one scan: each MCU row goes out as it is decoded.
    // The loop works on local copies of what it needs, which the compiler
    // keeps in registers.
    StatusCode RunStreaming(JpegRowSink &sink) {
        if (AllocatePlanes(1) != STATUS_OK) return STATUS_OUT_OF_MEMORY;
        BitReader br = br_;
        const int components = frame_.components;
        const HuffmanTable *dc[3], *ac[3];
        uint8_t *base[3];
        int stride[3], blocksH[3], blocksV[3];
        for (int c = 0; c < components; ++c) {
            dc[c] = &frame_.dc[frame_.comp[c].dc];
            ac[c] = &frame_.ac[frame_.comp[c].ac];
            base[c] = planes_[c].samples.data();
            stride[c] = planes_[c].stride;
            blocksH[c] = BlocksH(c);
            blocksV[c] = BlocksV(c);
        }
        const IdctFunction idct = idct_;
        const int restart = frame_.restart_interval;
        int pred[3] = {0, 0, 0};
        alignas(16) int16_t block[64];
        int64_t mcu = 0;
        for (int my = 0; my < mcusY_; ++my) {
            for (int mx = 0; mx < mcusX_; ++mx) {
                if (restart && mcu && mcu % restart == 0) {
                    if (br.RanPastData()) truncated_ = true;
                    br.Restart();
                    pred[0] = pred[1] = pred[2] = 0;
                }
                ++mcu;
                for (int c = 0; c < components; ++c) {
                    for (int by = 0; by < blocksV[c]; ++by) {
                        for (int bx = 0; bx < blocksH[c]; ++bx) {
                            std::memset(block, 0, sizeof block);
                            int kind = DecodeBlock(br, *dc[c], *ac[c], pred[c], block);
                            if (kind < 0) return STATUS_FORMAT_NOT_RECOGNISED;
                            uint8_t *out = base[c] + size_t(by * 8) * size_t(stride[c]) +
                                           size_t((mx * blocksH[c] + bx) * 8);
                            if (kind == 0) IdctDcOnly(block[0], quant_[c][0], out, stride[c]);
                            else idct(block, quant_[c], out, stride[c]);
                        }
                    }
                }
            }
            if (truncated_ || br.RanPastData()) return STATUS_READ_FAILED;
            if (in_.status() < 0) return in_.status();
            int answer = Emit(0, RowsOfMcuRow(my), sink);
            if (answer != 1) return answer;
        }
        return STATUS_OK;
    }

    // One scan of a frame held whole. A scan of one component has MCUs of
    // one block over that component's own block grid (T.81 A.2.2).
    StatusCode DecodeScanWhole() {
        BitReader br = br_;
        br.Restart();
        pred_[0] = pred_[1] = pred_[2] = 0;
        int64_t mcu = 0;
        // Data that has run out ends the scan at the row it ran out in: the
        // planes are never filled from nothing but padding.
        if (frame_.scan_count == 1) {
            int c = frame_.scan_comp[0];
            int width = (frame_.width * BlocksH(c) + hmax_ - 1) / hmax_;
            int height = (frame_.height * BlocksV(c) + vmax_ - 1) / vmax_;
            int blocksX = (width + 7) / 8, blocksY = (height + 7) / 8;
            for (int by = 0; by < blocksY; ++by) {
                for (int bx = 0; bx < blocksX; ++bx) {
                    MaybeRestart(br, mcu++);
                    if (Block(br, c, bx, by) != STATUS_OK) return STATUS_FORMAT_NOT_RECOGNISED;
                }
                if (truncated_ || br.RanPastData()) return STATUS_READ_FAILED;
            }
        } else {
            for (int my = 0; my < mcusY_; ++my) {
                for (int mx = 0; mx < mcusX_; ++mx) {
                    MaybeRestart(br, mcu++);
                    if (Mcu(br, mx, my) != STATUS_OK) return STATUS_FORMAT_NOT_RECOGNISED;
                }
                if (truncated_ || br.RanPastData()) return STATUS_READ_FAILED;
            }
        }
        return in_.status() < 0 ? in_.status() : STATUS_OK;
    }

    // Components in separate scans: decode every scan into whole planes,
    // reading the table and restart segments between them, then deliver.
    StatusCode RunWhole(JpegRowSink &sink) {
        StatusCode status = AllocatePlanes(mcusY_);
        if (status != STATUS_OK) return status;
        int done = 0;
        const int all = (1 << frame_.components) - 1;
        for (;;) {
            for (int i = 0; i < frame_.scan_count; ++i) LoadQuant(frame_.scan_comp[i]);
            status = DecodeScanWhole();
            if (status != STATUS_OK) return status;
            for (int i = 0; i < frame_.scan_count; ++i) done |= 1 << frame_.scan_comp[i];
            if (done == all) break;
            frame_.saw_scan = false;
            status = ReadJpegMarkers(in_, &frame_, 100);
            if (status != STATUS_OK) return status;
            if (!frame_.saw_scan) return STATUS_READ_FAILED;  // the image ended before every component
            status = CheckJpegScan(frame_);
            if (status != STATUS_OK) return status;
        }
        for (int my = 0; my < mcusY_; ++my) {
            int answer = Emit(my * mcuHeight_, RowsOfMcuRow(my), sink);
            if (answer != 1) return answer;
        }
        return STATUS_OK;
    }

    JpegFrame &frame_;
    JpegInput &in_;
    BitReader br_;
    bool gray_ = false;
    int hmax_ = 1, vmax_ = 1, mcuHeight_ = 8, mcusX_ = 0, mcusY_ = 0;
    IdctFunction idct_ = nullptr;
    ColorRowFunction convert_ = nullptr;
    ColorRowPairFunction pair_ = nullptr;
    Plane planes_[3];
    uint16_t quant_[3][64];
    alignas(16) int16_t block_[64];
    int pred_[3] = {0, 0, 0};
    bool truncated_ = false;
    ScratchBuffer band_;
    int outStride_ = 0;
};

}  // namespace

StatusCode DecodeJpegScan(JpegFrame &frame, JpegInput &in, JpegLayout layout, JpegRowSink &sink) {
    ScanDecoder decoder(frame, in);
    return decoder.Run(layout, sink);
}

}  // namespace velk
