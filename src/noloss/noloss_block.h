// First stage of the lossless coder: 64-byte blocks, each with a common
// shift, a differencing order 0..3 and Rice-style codes of its values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noloss/noloss_lz.h"

namespace velk {

inline constexpr int kBlockBytes = 64;

// Values of one block at every differencing order, and the carries that
// link each order to the previous block. Order i of value j is order i-1
// of j minus order i-1 of j-1 (modulo 256); before the first value stands
// the carry of order i, which then becomes order i-1's last value.
struct BlockOrders {
    int8_t values[4][kBlockBytes];
    int8_t carry[4] = {};  // entries 1..3 used
    // From values[0]: fills orders 1..3, updates the carries and answers
    // the sums of absolute values of the four orders.
    void Differentiate(int length, uint32_t sums[4]);
};

class BlockEncoder {
  public:
    explicit BlockEncoder(LzEncoder *next) : next_(next) {}
    void Put(const uint8_t *data, size_t count);
    // Codes the last, partial block, completes the last byte with zero
    // bits and finishes the second stage.
    void Finish();

  private:
    void CodeBlock(const uint8_t *bytes, int length);
    void PutBits(uint32_t value, int count);  // count <= 32
    void PutZeros(int count);
    void PutRice(int value) { PutBits(0x4u | static_cast<uint32_t>(value & 3), value / 4 + 3); }
    void Emit(uint8_t byte);

    LzEncoder *next_;
    BlockOrders orders_;
    int shift_ = 0;
    uint8_t block_[kBlockBytes];
    int filled_ = 0;
    uint64_t bits_ = 0;  // the low `count_` bits are pending output
    int count_ = 0;
    static constexpr int kOutBytes = 4096;
    uint8_t out_[kOutBytes];
    int out_used_ = 0;
};

class BlockDecoder {
  public:
    // total: the bytes of the whole image, which fixes the last block.
    BlockDecoder(LzDecoder *source, uint64_t total) : source_(source), left_(total) {}
    // Writes the next count bytes; false once the coded data proved damaged
    // or more bytes are asked for than the image holds.
    bool Get(uint8_t *out, size_t count);

  private:
    bool DecodeBlock();
    uint8_t NextByte();
    void Need(int count);
    uint32_t GetBits(int count);  // count <= 32
    static constexpr int kPastLimit = -1;
    int GetUnary(int limit);      // kPastLimit past limit
    int GetRice(int limit);       // kPastLimit past limit

    LzDecoder *source_;
    uint64_t left_;  // image bytes not yet decoded into a block
    BlockOrders orders_;
    int shift_ = 0;
    uint8_t block_[kBlockBytes];
    int block_length_ = 0, block_next_ = 0;
    uint64_t bits_ = 0;  // the top `count_` bits are unread input
    int count_ = 0;
    uint8_t staged_[kLookAhead];
    int staged_count_ = 0, staged_next_ = 0;
    bool damaged_ = false;
};

}  // namespace velk
