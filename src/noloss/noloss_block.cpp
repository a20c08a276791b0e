// Block coding of the lossless coder's first stage.
#include "noloss/noloss_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velk {

namespace {
// Shift codes: the first code of a block is the order 0..3, or this marker
// followed by a new shift 0..8 and then the order.
constexpr int kShiftMarker = 4;
// At a shift of 8, every byte value becomes 0 in both directions, which is how an all-zero block
// is coded.
constexpr int kMaxShift = 8;
// floor(sum / length) is at most 128, whose bit length is 8.
constexpr int kMaxK = 8;

// The value is widened to int before it is negated, so -128 gives 128 instead of overflowing.
uint32_t Magnitude(int8_t v) { return static_cast<uint32_t>(v < 0 ? -int(v) : int(v)); }
}  // namespace

// Row i of values receives the i-th order differences, each row computed from the one above, and
// sums[i] the total of its magnitudes. Differences wrap modulo 256: a step from 127 to -128 is
// stored as 1, and adding it back with the same wrap restores the value.
void BlockOrders::Differentiate(int length, uint32_t sums[4]) {
    uint32_t sum = 0;
    for (int j = 0; j < length; ++j) sum += Magnitude(values[0][j]);
    sums[0] = sum;
    for (int i = 1; i <= 3; ++i) {
        const int8_t *in = values[i - 1];
        int8_t *out = values[i];
        out[0] = static_cast<int8_t>(in[0] - carry[i]);
        for (int j = 1; j < length; ++j) out[j] = static_cast<int8_t>(in[j] - in[j - 1]);
        // All three carries advance on each block, whichever order is chosen, so the next block
        // may use a different order.
        carry[i] = in[length - 1];
        sum = 0;
        for (int j = 0; j < length; ++j) sum += Magnitude(out[j]);
        sums[i] = sum;
    }
}

void BlockEncoder::Emit(uint8_t byte) {
    out_[out_used_++] = byte;
    if (out_used_ == kOutBytes) {
        next_->Push(out_, kOutBytes);
        out_used_ = 0;
    }
}

// At most 31 bits wait between calls, so a count of up to 32 fits the 64-bit accumulator. The
// value must have no bits set above count, or it would corrupt bits already queued.
void BlockEncoder::PutBits(uint32_t value, int count) {
    bits_ = (bits_ << count) | value;
    count_ += count;
    if (count_ >= 32) {
        count_ -= 32;
        uint32_t word = static_cast<uint32_t>(bits_ >> count_);
        Emit(static_cast<uint8_t>(word >> 24));
        Emit(static_cast<uint8_t>(word >> 16));
        Emit(static_cast<uint8_t>(word >> 8));
        Emit(static_cast<uint8_t>(word));
    }
}

void BlockEncoder::PutZeros(int count) {
    for (; count > 32; count -= 32) PutBits(0, 32);
    PutBits(0, count);
}

// The length must be at least 1, because the mean below divides by it.
void BlockEncoder::CodeBlock(const uint8_t *bytes, int length) {
    uint8_t any = 0;
    for (int j = 0; j < length; ++j) any |= bytes[j];
    // The OR of the bytes shows which low bits are zero in the whole block. Bytes 0x10 and 0x18
    // give 0x18, so the shift is 3 and the values become 2 and 3.
    int shift = any ? std::countr_zero(any) : kMaxShift;
    for (int j = 0; j < length; ++j)
        orders_.values[0][j] = static_cast<int8_t>((bytes[j] >> shift) & 0xFF);
    if (shift != shift_) {
        PutRice(kShiftMarker);
        PutRice(shift);
        shift_ = shift;
    }
    uint32_t sums[4];
    orders_.Differentiate(length, sums);
    int order = 0;
    // The strict comparison keeps the lowest order on a tie.
    for (int i = 1; i <= 3; ++i)
        if (sums[i] < sums[order]) order = i;
    PutRice(order);
    // k is the bit length of the mean magnitude: a mean of 5 gives 3, a mean of 0 gives 0.
    int k = std::bit_width(sums[order] / static_cast<uint32_t>(length));
    PutBits(1, k + 1);
    const uint32_t low_mask = (1u << k) - 1;
    for (int j = 0; j < length; ++j) {
        int v = orders_.values[order][j];
        // Signed values fold into 0..255 with the sign in the lowest bit: 0, -1, 1, -2 become 0,
        // 1, 2, 3, and -128 becomes 255.
        uint32_t m = v >= 0 ? 2u * static_cast<uint32_t>(v) : static_cast<uint32_t>(-2 * v - 1);
        int zeros = static_cast<int>(m >> k);
        uint32_t tail = (1u << k) | (m & low_mask);
        // With k = 2, m = 9 gives two zeros and the tail 101, sent as 00101. With a small k the
        // zeros can reach 255, too many for one PutBits call.
        if (zeros + 1 + k <= 32) {
            PutBits(tail, zeros + 1 + k);
        } else {
            PutZeros(zeros);
            PutBits(tail, k + 1);
        }
    }
}

void BlockEncoder::Put(const uint8_t *data, size_t count) {
    if (filled_ > 0) {
        size_t take = std::min(count, static_cast<size_t>(kBlockBytes - filled_));
        std::memcpy(block_ + filled_, data, take);
        filled_ += static_cast<int>(take);
        data += take;
        count -= take;
        if (filled_ < kBlockBytes) return;
        CodeBlock(block_, kBlockBytes);
        filled_ = 0;
    }
    // Full blocks are coded straight from the caller's memory. Block boundaries depend only on the
    // total byte count, not on how it is split over calls.
    for (; count >= kBlockBytes; data += kBlockBytes, count -= kBlockBytes)
        CodeBlock(data, kBlockBytes);
    std::memcpy(block_, data, count);
    filled_ = static_cast<int>(count);
}

// The last block may be short; its length is not written, since the decoder derives it from left_.
void BlockEncoder::Finish() {
    if (filled_ > 0) CodeBlock(block_, filled_);
    filled_ = 0;
    for (; count_ >= 8; count_ -= 8) Emit(static_cast<uint8_t>(bits_ >> (count_ - 8)));
    if (count_ > 0) Emit(static_cast<uint8_t>(bits_ << (8 - count_)));
    count_ = 0;
    next_->Push(out_, static_cast<size_t>(out_used_));
    out_used_ = 0;
    next_->Finish();
}

uint8_t BlockDecoder::NextByte() {
    if (staged_next_ == staged_count_) {
        staged_count_ = source_->Next(staged_);
        staged_next_ = 0;
        if (staged_count_ == 0) {
            // Keep the reader going on zero bytes; the block is refused.
            damaged_ = true;
            staged_[0] = 0;
            staged_count_ = 1;
        }
    }
    return staged_[staged_next_++];
}

// Only whole bytes are pulled, and only when bits are missing, so the
// second stage is never asked to decode past the data the blocks need.
void BlockDecoder::Need(int count) {
    // Unread bits sit at the top of bits_, unlike in the encoder, so each new byte goes directly
    // below them.
    while (count_ < count) {
        bits_ |= static_cast<uint64_t>(NextByte()) << (56 - count_);
        count_ += 8;
    }
}

uint32_t BlockDecoder::GetBits(int count) {
    // Needed for k = 0, where the shift by 64 below would be undefined.
    if (count == 0) return 0;
    Need(count);
    uint32_t value = static_cast<uint32_t>(bits_ >> (64 - count));
    bits_ <<= count;
    count_ -= count;
    return value;
}

int BlockDecoder::GetUnary(int limit) {
    int zeros = 0;
    for (;;) {
        if (bits_ != 0) {
            // Bits below the unread ones are always zero, so the first one
            // found lies within them.
            int run = std::countl_zero(bits_);
            zeros += run;
            bits_ <<= run + 1;
            count_ -= run + 1;
            return zeros <= limit ? zeros : kPastLimit;
        }
        zeros += count_;
        count_ = 0;
        // This check also ends the loop when the input has run out and NextByte supplies only
        // zeros.
        if (zeros > limit) return kPastLimit;
        Need(8);
    }
}

int BlockDecoder::GetRice(int limit) {
    int high = GetUnary(limit / 4);
    if (high < 0) return kPastLimit;
    int value = high * 4 + static_cast<int>(GetBits(2));
    // The unary limit alone is too coarse: for a limit of 8 it admits values up to 11.
    return value <= limit ? value : kPastLimit;
}

bool BlockDecoder::DecodeBlock() {
    int length = static_cast<int>(std::min<uint64_t>(left_, kBlockBytes));
    if (length == 0) return false;
    // The limit is above 3 so that the shift marker can be read; 5 to 8 are refused below.
    int order = GetRice(kMaxShift);
    if (order == kShiftMarker) {
        int shift = GetRice(kMaxShift);
        if (shift < 0) return false;
        shift_ = shift;
        order = GetRice(3);
    }
    if (order < 0 || order > 3) return false;
    int k = GetUnary(kMaxK);
    if (k < 0) return false;
    int8_t *values = orders_.values[0];
    // This bound keeps m within 255: for k = 3 the high part is at most 31, and 31 * 8 + 7 = 255.
    const int limit = 255 >> k;
    for (int j = 0; j < length; ++j) {
        int high = GetUnary(limit);
        if (high < 0) return false;
        uint32_t m = (static_cast<uint32_t>(high) << k) | GetBits(k);
        values[j] = static_cast<int8_t>((m & 1) ? -static_cast<int>((m + 1) >> 1)
                                                : static_cast<int>(m >> 1));
    }
    // Undo the differencing down to order 0, then difference forward again
    // so that every carry equals the encoder's.
    for (int i = order; i >= 1; --i) {
        // The carry holds the last value of order i - 1 from the previous block and seeds the
        // running sum: a carry of 5 with differences 1, -2 gives 6, 4.
        int8_t previous = orders_.carry[i];
        for (int j = 0; j < length; ++j) {
            values[j] = static_cast<int8_t>(values[j] + previous);
            previous = values[j];
        }
    }
    uint32_t sums[4];
    orders_.Differentiate(length, sums);
    for (int j = 0; j < length; ++j)
        block_[j] = static_cast<uint8_t>((static_cast<uint32_t>(static_cast<uint8_t>(values[j]))
                                          << shift_) & 0xFF);
    left_ -= static_cast<uint64_t>(length);
    block_length_ = length;
    block_next_ = 0;
    return !damaged_;
}

// On failure, out may already hold bytes from earlier blocks. damaged_ stays set, so later calls
// return false too.
bool BlockDecoder::Get(uint8_t *out, size_t count) {
    while (count > 0) {
        if (block_next_ == block_length_ && !DecodeBlock()) {
            damaged_ = true;
            return false;
        }
        size_t take = std::min(count, static_cast<size_t>(block_length_ - block_next_));
        std::memcpy(out, block_ + block_next_, take);
        block_next_ += static_cast<int>(take);
        out += take;
        count -= take;
    }
    return !damaged_;
}

}  // namespace velk
