// Adaptive arithmetic coding of the lossless coder's second stage: 17-bit
// interval coder and frequency-ordered models (after Okumura's LZARI).
#pragma once

#include <cstdint>

#include "noloss/noloss_bytes.h"

namespace velk {

// An adaptive model over `count` symbols (at most kMaxSymbols). Symbols sit
// at positions 1..count in order of falling frequency; position i owns the
// slice [cum(i), cum(i - 1)) of the total, where cum(i) is the sum of the
// frequencies after i, so the most frequent symbol owns the top slice.
// Cumulative sums come from a Fenwick tree, which gives the same slices as
// a running table at a logarithmic cost.
class FrequencyModel {
  public:
    static constexpr int kMaxSymbols = 510;
    // The total is halved before an update once it has reached this.
    static constexpr uint32_t kMaxTotal = 0x7FFF;

    // Every frequency 1, symbol s at position s + 1.
    void Reset(int count);

    uint32_t total() const { return total_; }
    // The slice of a symbol, by symbol.
    void Slice(int symbol, uint32_t *low, uint32_t *high) const;
    // The position whose slice holds `target` (0 <= target < total), and
    // its slice.
    int Find(uint32_t target, uint32_t *low, uint32_t *high) const;
    int SymbolAt(int position) const { return symbol_at_[position]; }
    int PositionOf(int symbol) const { return position_of_[symbol]; }
    // Counts one more occurrence of the symbol at `position`: first the
    // halving when due, then the symbol moves to the front of its run of
    // equal frequencies and its frequency rises by 1.
    void Update(int position);

  private:
    static constexpr int kSize = 512;  // a power of two above kMaxSymbols
    uint32_t Prefix(int position) const;  // frequencies of positions 1..position
    void Add(int position, uint32_t amount);
    void Rebuild();  // the tree, the total and the run starts from freq_

    int count_ = 0;
    uint32_t total_ = 0;
    uint32_t freq_[kSize + 1] = {};
    uint32_t tree_[kSize + 1] = {};
    uint16_t symbol_at_[kSize + 1] = {};
    uint16_t position_of_[kSize] = {};
    // The first position of each frequency's run (frequencies never rise
    // with the position); valid for the frequencies in use.
    uint16_t run_start_[kMaxTotal + 2] = {};
};

// The interval coder: [low, high) within 0..0x20000, bits most significant
// first into a ByteSink.
class ArithEncoder {
  public:
    explicit ArithEncoder(ByteSink *sink) : sink_(sink) {}
    // Codes a symbol with its model and updates the model.
    void Encode(FrequencyModel *model, int symbol);
    // Codes one bit at probability one half; a 1 takes the lower half.
    void EncodeHalf(int bit);
    // Ends the code so that any continuation decodes the same, and
    // completes the last byte with zero bits.
    void Finish();

  private:
    void Normalize();
    void PutBits(uint32_t value, int count);  // count <= 32
    // A bit, then the pending bits as its opposite.
    void PutBitAndPending(uint32_t bit);

    ByteSink *sink_;
    uint32_t low_ = 0, high_ = 0x20000;
    uint32_t pending_ = 0;
    uint64_t bits_ = 0;  // the low `count_` bits are not yet in bytes
    int count_ = 0;
};

// The mirror of ArithEncoder over a ByteSource. It stays within its
// interval for any input, so damaged data decodes to some symbols.
class ArithDecoder {
  public:
    explicit ArithDecoder(ByteSource *source) : source_(source) {}
    // Reads the first 17 bits.
    void Start();
    int Decode(FrequencyModel *model);
    int DecodeHalf();

  private:
    void Narrow(uint32_t range, uint32_t low, uint32_t high, uint32_t total);
    void Normalize();
    // Takes whole bytes only as bits are needed, so that the input is read
    // no further than the code requires.
    uint32_t GetBits(int count);  // count <= 17

    ByteSource *source_;
    uint32_t low_ = 0, high_ = 0x20000, value_ = 0;
    uint64_t bits_ = 0;  // the low `count_` bits are unread
    int count_ = 0;
};

}  // namespace velk
