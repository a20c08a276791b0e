// Second stage of the lossless coder: LZ77 over an 8192-byte ring with a
// 256-byte look-ahead, its literals, lengths and distances arithmetic-coded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noloss/noloss_arith.h"

namespace velk {

inline constexpr int kRingSize = 8192;
inline constexpr int kLookAhead = 256;
// Matches of at most this many bytes are sent as literals.
inline constexpr int kLiteralLimit = 2;

// The coded symbols: a literal byte is symbol 0..255 of the first model, a
// match of length L (3..256) is symbol L + 253, followed by the bit length
// j of distance - 1 (0..13, second model) and those j bits, least
// significant first, at probability one half.
class LzSymbolEncoder {
  public:
    explicit LzSymbolEncoder(ByteSink *sink);
    void Literal(uint8_t byte) { coder_.Encode(&symbols_, byte); }
    void Match(int length, int distance);
    void Finish() { coder_.Finish(); }

  private:
    ArithEncoder coder_;
    FrequencyModel symbols_;
    FrequencyModel distance_bits_;
};

// Streams bytes through the match finder: binary search trees of the
// 256-byte strings at every ring position, one tree per first byte; the
// longest match wins and, among equally long ones met, the nearest.
class LzEncoder {
  public:
    explicit LzEncoder(ByteSink *sink);
    void Push(const uint8_t *data, size_t count);
    // Codes what is left of the look-ahead and ends the arithmetic code.
    void Finish();

  private:
    static constexpr int kMask = kRingSize - 1;
    static constexpr uint16_t kNil = kRingSize;

    void Prime();
    void CodeStep();
    void Drop();  // advances past a position with no new byte behind it
    void InsertNode(int r);
    void DeleteNode(int p);

    LzSymbolEncoder symbols_;
    // The ring, with its first kLookAhead - 1 bytes repeated after its end
    // so that a string starting anywhere can be compared in one run.
    uint8_t text_[kRingSize + kLookAhead - 1] = {};
    // Tree links by position; kNil is "none", and the 256 entries after it
    // are the roots, one per first byte.
    uint16_t left_[kRingSize + 1 + 256];
    uint16_t right_[kRingSize + 1 + 256];
    uint16_t parent_[kRingSize + 1 + 256];
    int s_ = 0;                // where the next byte goes (look-ahead end)
    int r_ = kRingSize - kLookAhead;  // position being coded
    int len_ = 0;              // bytes of look-ahead holding input
    bool primed_ = false;
    int reads_ = 0;            // bytes still to take before the next step
    int match_length_ = 0, match_distance_ = 0;
};

// Decodes one step at a time into the caller's staging bytes.
class LzDecoder {
  public:
    explicit LzDecoder(ByteSource *source);
    // Reads the arithmetic code's first bits.
    void Start() { coder_.Start(); }
    // Writes the next 1..256 bytes to out and answers their count, or 0 for
    // a match distance the coder cannot produce.
    int Next(uint8_t out[kLookAhead]);

  private:
    static constexpr int kMask = kRingSize - 1;
    ArithDecoder coder_;
    FrequencyModel symbols_;
    FrequencyModel distance_bits_;
    uint8_t ring_[kRingSize] = {};
    int r_ = kRingSize - kLookAhead;
};

}  // namespace velk
