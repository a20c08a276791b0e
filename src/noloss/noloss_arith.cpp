// Frequency models and the 17-bit interval coder of the lossless coder.
#include "noloss/noloss_arith.h"

#include <algorithm>
#include <bit>

namespace velk {

namespace {
constexpr uint32_t kQuarter = 0x8000;
constexpr uint32_t kHalf = 0x10000;
constexpr uint32_t kWhole = 0x20000;
constexpr uint32_t kMask = kWhole - 1;
}  // namespace

void FrequencyModel::Reset(int count) {
    count_ = count;
    for (int i = 0; i <= kSize; ++i) freq_[i] = (i >= 1 && i <= count) ? 1 : 0;
    for (int s = 0; s < count; ++s) {
        symbol_at_[s + 1] = static_cast<uint16_t>(s);
        position_of_[s] = static_cast<uint16_t>(s + 1);
    }
    Rebuild();
}

void FrequencyModel::Rebuild() {
    total_ = 0;
    for (int i = 1; i <= kSize; ++i) {
        tree_[i] = freq_[i];
        total_ += freq_[i];
    }
    for (int i = 1; i <= kSize; ++i) {
        int parent = i + (i & -i);
        if (parent <= kSize) tree_[parent] += tree_[i];
    }
    for (int i = count_; i >= 1; --i) run_start_[freq_[i]] = static_cast<uint16_t>(i);
}

uint32_t FrequencyModel::Prefix(int position) const {
    uint32_t sum = 0;
    for (int i = position; i > 0; i -= i & -i) sum += tree_[i];
    return sum;
}

void FrequencyModel::Add(int position, uint32_t amount) {
    for (int i = position; i <= kSize; i += i & -i) tree_[i] += amount;
}

void FrequencyModel::Slice(int symbol, uint32_t *low, uint32_t *high) const {
    int position = position_of_[symbol];
    *low = total_ - Prefix(position);
    *high = *low + freq_[position];
}

int FrequencyModel::Find(uint32_t target, uint32_t *low, uint32_t *high) const {
    // cum(i) <= target < cum(i - 1) means Prefix(i - 1) <= rest < Prefix(i)
    // with rest = total - 1 - target: descend to the last position whose
    // prefix is at most rest; the answer is the one after it.
    // Counts stay below 512, so the descent never needs the whole-range
    // node, and choosing with selects keeps it free of branches.
    uint32_t rest = total_ - 1 - target, below = 0;
    int position = 0;
    for (int step = kSize / 2; step > 0; step >>= 1) {
        uint32_t sum = tree_[position + step];
        bool take = sum <= rest;
        position += take ? step : 0;
        rest -= take ? sum : 0;
        below += take ? sum : 0;
    }
    ++position;
    *high = total_ - below;
    *low = *high - freq_[position];
    return position;
}

void FrequencyModel::Update(int position) {
    if (total_ >= kMaxTotal) {
        for (int i = 1; i <= count_; ++i) freq_[i] = (freq_[i] + 1) >> 1;
        Rebuild();
    }
    // The symbol moves to the front of its run and leaves the run; the
    // front joins the run above, which ends just before it if it exists.
    uint32_t f = freq_[position];
    int front = run_start_[f];
    if (front < position) {
        uint16_t moved = symbol_at_[position], displaced = symbol_at_[front];
        symbol_at_[front] = moved;
        symbol_at_[position] = displaced;
        position_of_[moved] = static_cast<uint16_t>(front);
        position_of_[displaced] = static_cast<uint16_t>(position);
    }
    run_start_[f] = static_cast<uint16_t>(front + 1);
    if (front == 1 || freq_[front - 1] != f + 1) run_start_[f + 1] = static_cast<uint16_t>(front);
    ++freq_[front];
    Add(front, 1);
    ++total_;
}

void ArithEncoder::PutBits(uint32_t value, int count) {
    bits_ = (bits_ << count) | value;
    count_ += count;
    while (count_ >= 8) {
        count_ -= 8;
        sink_->Put(static_cast<uint8_t>(bits_ >> count_));
    }
}

void ArithEncoder::PutBitAndPending(uint32_t bit) {
    PutBits(bit, 1);
    const uint32_t run = bit ? 0 : 0xFFFFFFFFu;
    for (; pending_ >= 32; pending_ -= 32) PutBits(run, 32);
    if (pending_ > 0) PutBits(run >> (32 - pending_), static_cast<int>(pending_));
    pending_ = 0;
}

// The published coder renormalizes one bit at a time: while high <= half
// it emits 0, while low >= half it emits 1 (each time with the pending
// bits as the opposite), while the interval lies within the middle half it
// counts a pending bit; after each step the interval doubles. With
// top = high - 1 that is: emit the leading bits low and top share, then
// count the bits after the first that are 1 in low and 0 in top (the
// middle-half case), drop them, and keep the first. Both happen at once
// here, with the same result.
void ArithEncoder::Normalize() {
    uint32_t low = low_, top = high_ - 1;
    int common = std::min(17, std::countl_zero((low ^ top) << 15));
    if (common > 0) {
        uint32_t bits = low >> (17 - common);
        PutBitAndPending(bits >> (common - 1));
        PutBits(bits & ((1u << (common - 1)) - 1), common - 1);
        low = (low << common) & kMask;
        top = ((top << common) | ((1u << common) - 1)) & kMask;
    }
    int middle = std::countl_one((low & ~top & 0xFFFF) << 16);
    if (middle > 0) {
        pending_ += static_cast<uint32_t>(middle);
        low = (low << middle) & 0xFFFF;
        top = kHalf | (((top << middle) | ((1u << middle) - 1)) & 0xFFFF);
    }
    low_ = low;
    high_ = top + 1;
}

void ArithEncoder::Encode(FrequencyModel *model, int symbol) {
    uint32_t slice_low, slice_high;
    model->Slice(symbol, &slice_low, &slice_high);
    // range <= 0x20000 and slices <= 0x7FFF keep the products in 32 bits.
    uint32_t range = high_ - low_, total = model->total();
    high_ = low_ + range * slice_high / total;
    low_ += range * slice_low / total;
    Normalize();
    model->Update(model->PositionOf(symbol));
}

void ArithEncoder::EncodeHalf(int bit) {
    uint32_t mid = low_ + (high_ - low_) / 2;
    if (bit) high_ = mid;
    else low_ = mid;
    Normalize();
}

void ArithEncoder::Finish() {
    // One more pending bit and the quarter low lies in: the decoder then
    // sits inside [low, high) whatever bits follow.
    ++pending_;
    PutBitAndPending(low_ < kQuarter ? 0 : 1);
    if (count_ > 0) PutBits(0, 8 - count_);
}

uint32_t ArithDecoder::GetBits(int count) {
    while (count_ < count) {
        bits_ = (bits_ << 8) | source_->Get();
        count_ += 8;
    }
    count_ -= count;
    return static_cast<uint32_t>(bits_ >> count_) & ((1u << count) - 1);
}

void ArithDecoder::Start() {
    low_ = 0;
    high_ = kWhole;
    value_ = 0;
    value_ = GetBits(17);
}

// As ArithEncoder::Normalize; value shares the bits that low and top
// share, and follows them when the middle-half bits are dropped.
void ArithDecoder::Normalize() {
    uint32_t low = low_, top = high_ - 1, value = value_;
    int common = std::min(17, std::countl_zero((low ^ top) << 15));
    if (common > 0) {
        low = (low << common) & kMask;
        top = ((top << common) | ((1u << common) - 1)) & kMask;
        value = ((value << common) | GetBits(common)) & kMask;
    }
    int middle = std::countl_one((low & ~top & 0xFFFF) << 16);
    if (middle > 0) {
        low = (low << middle) & 0xFFFF;
        top = kHalf | (((top << middle) | ((1u << middle) - 1)) & 0xFFFF);
        value = (value & kHalf) | (((value << middle) | GetBits(middle)) & 0xFFFF);
    }
    low_ = low;
    high_ = top + 1;
    value_ = value;
}

void ArithDecoder::Narrow(uint32_t range, uint32_t low, uint32_t high, uint32_t total) {
    high_ = low_ + range * high / total;
    low_ += range * low / total;
    Normalize();
}

int ArithDecoder::Decode(FrequencyModel *model) {
    // low <= value < high holds for any input bits, so the target lies in
    // 0..total-1 and the chosen slice keeps value inside the new interval.
    // The clamp only keeps the model's positions in range by construction.
    uint32_t range = high_ - low_, total = model->total();
    uint32_t target = std::min(((value_ - low_ + 1) * total - 1) / range, total - 1);
    uint32_t slice_low, slice_high;
    int position = model->Find(target, &slice_low, &slice_high);
    Narrow(range, slice_low, slice_high, total);
    int symbol = model->SymbolAt(position);
    model->Update(position);
    return symbol;
}

int ArithDecoder::DecodeHalf() {
    uint32_t mid = low_ + (high_ - low_) / 2;
    int bit = value_ < mid;
    if (bit) high_ = mid;
    else low_ = mid;
    Normalize();
    return bit;
}

}  // namespace velk
