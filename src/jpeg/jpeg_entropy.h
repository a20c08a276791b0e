// Entropy-coded data of a scan (ITU-T T.81 F.2 for sequential scans, G.2
// for progressive ones): byte stuffing is removed ahead of the Huffman
// decoder, which then reads plain bits, and blocks are decoded into
// quantized coefficients in natural order.
#pragma once

#include <cstdint>

#include "core/scratch.h"
#include "jpeg/jpeg_huffman.h"
#include "jpeg/jpeg_input.h"
#include "velk.h"

namespace velk {

// The entropy-coded bytes of one scan between two markers, with stuffed
// zero bytes and fill bytes removed. The data is followed by zero bytes, so
// that the decoder reads ahead without checks: it calls Refill whenever its
// position has passed limit(), at most once per MCU, and an MCU never reads
// more than the margin. Reading on past the end of the data yields zero
// bits; PastData tells when bits beyond the data were taken.
class ScanBytes {
  public:
    // marginBytes: the most bytes one MCU may take. False without memory.
    bool Init(JpegInput *in, int marginBytes);

    // Begins the bytes at the input's position (the start of a scan).
    const uint8_t *Start();
    // Makes the margin readable from p on (data or zero bytes); answers
    // where p now stands.
    const uint8_t *Refill(const uint8_t *p);
    const uint8_t *limit() const { return limit_; }

    // True when, with `bits` of them still unconsumed, the bytes read up to
    // p take bits beyond the end of the data.
    bool PastData(const uint8_t *p, int bits) const {
        if (data_end_ < 0) return false;
        return (base_ + (p - begin_)) * 8 - bits > data_end_ * 8;
    }

    // Between restart intervals: the rest of the interval's data is dropped,
    // a restart marker (RST0..RST7, any number) is consumed, and the next
    // interval begins. A marker of another kind stays where it is, so the
    // interval that should follow has no data.
    const uint8_t *Restart();
    // After the scan: the input is left at the marker that ends its data.
    void Finish();

  private:
    // Destuffs input bytes into the buffer until `want` bytes are held from
    // begin_ on, a marker is met or the input ends.
    void Fill(size_t want);
    // Skips destuffed input bytes up to the next marker or the end.
    void SkipToMarker();

    JpegInput *in_ = nullptr;
    ScratchBuffer buffer_;
    size_t capacity_ = 0;
    int margin_ = 0;
    uint8_t *begin_ = nullptr;
    uint8_t *end_ = nullptr;        // past the last byte held (data, then zeros)
    const uint8_t *limit_ = nullptr;
    int64_t base_ = 0;              // stream offset of begin_
    int64_t data_end_ = -1;         // stream offset where the data ends; -1 while unknown
};

// The kinds of scan, each decoded by its own loop.
enum class ScanKind {
    kSequential,  // DC and AC coefficients of a block in one pass
    kDcFirst,     // progressive: the DC coefficient's high bits
    kDcRefine,    // progressive: one more bit of the DC coefficient
    kAcFirst,     // progressive: a band of AC coefficients, high bits
    kAcRefine,    // progressive: one more bit of a band of AC coefficients
};

// One component of the scan being decoded.
struct ScanComponent {
    const HuffmanTable *dc = nullptr, *ac = nullptr;
    int h = 1, v = 1;     // blocks of the component in one MCU (1 x 1 when the scan has one component)
    int blocks_x = 0;     // blocks per row of the coefficient rows it decodes into
};

struct ScanSetup {
    ScanKind kind = ScanKind::kSequential;
    int ss = 0, se = 63, ah = 0, al = 0;  // spectral band and bit positions
    int restart_interval = 0;             // MCUs per interval, 0 for none
    int mcus_x = 0;                       // MCUs per MCU row
    int count = 0;                        // components in the scan
    ScanComponent comp[3];
};

// Decodes the MCUs of one scan, MCU row by MCU row, into coefficient rows
// given by the caller.
class EntropyDecoder {
  public:
    // What DecodeRow answers.
    enum Result { kOk = 1, kCorrupt = 0, kOutOfData = 2 };

    bool Init(JpegInput *in, int mostBlocksPerMcu);
    // Starts a scan at the input's position.
    void Start(const ScanSetup &setup);
    // Decodes the next MCU row. rows[i] holds the first coefficient block
    // of the MCU row for the scan's i-th component (blocks of 64 natural-
    // order coefficients, blocks_x blocks per row, an MCU taking h x v of
    // them). Sequential scans expect zeroed blocks and write their
    // coefficients; progressive scans add to what earlier scans left.
    // stopAtEnd: stop before the first MCU that starts beyond the data
    // (kOutOfData), leaving the later blocks alone; otherwise the row is
    // decoded whole from zero bits and the caller asks PastData.
    Result DecodeRow(int16_t *const rows[3], bool stopAtEnd);
    // Bits beyond the scan's data were taken.
    bool PastData() const { return truncated_ || bytes_.PastData(p_, bits_); }
    // Leaves the input at the marker after the scan's data.
    void Finish() { bytes_.Finish(); }

  private:
    template <ScanKind K>
    Result Row(int16_t *const rows[3], bool stopAtEnd);
    void RestartInterval();

    ScanBytes bytes_;
    ScanSetup scan_;
    const uint8_t *p_ = nullptr;
    uint64_t acc_ = 0;
    int bits_ = 0;
    int pred_[3] = {};
    int eobrun_ = 0;
    int interval_left_ = 0;  // MCUs before the next restart marker
    bool truncated_ = false;  // an interval before a restart marker ran out of data
};

}  // namespace velk
