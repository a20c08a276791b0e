// Frequency models and the 17-bit interval coder of the lossless coder.
#include "cmp/noloss_arith.h"

namespace velk {

namespace {
constexpr uint32_t kQuarter = 0x8000;
constexpr uint32_t kHalf = 0x10000;
constexpr uint32_t kThreeQuarters = 0x18000;
constexpr uint32_t kWhole = 0x20000;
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
    uint32_t rest = total_ - 1 - target;
    int position = 0;
    for (int step = kSize; step > 0; step >>= 1) {
        int next = position + step;
        if (next <= kSize && tree_[next] <= rest) {
            position = next;
            rest -= tree_[next];
        }
    }
    ++position;
    *low = total_ - Prefix(position);
    *high = *low + freq_[position];
    return position;
}

void FrequencyModel::Update(int position) {
    if (total_ >= kMaxTotal) {
        for (int i = 1; i <= count_; ++i) freq_[i] = (freq_[i] + 1) >> 1;
        Rebuild();
    }
    // Frequencies never rise with the position, so the front of the run
    // holding `position` is the first position not above its frequency.
    uint32_t f = freq_[position];
    int lo = 1, hi = position;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (freq_[mid] <= f) hi = mid;
        else lo = mid + 1;
    }
    if (lo < position) {
        uint16_t moved = symbol_at_[position], displaced = symbol_at_[lo];
        symbol_at_[lo] = moved;
        symbol_at_[position] = displaced;
        position_of_[moved] = static_cast<uint16_t>(lo);
        position_of_[displaced] = static_cast<uint16_t>(position);
    }
    ++freq_[lo];
    Add(lo, 1);
    ++total_;
}

void ArithEncoder::PutBit(int bit) {
    byte_ = (byte_ << 1) | static_cast<uint32_t>(bit);
    if (++bits_ == 8) {
        sink_->Put(static_cast<uint8_t>(byte_));
        byte_ = 0;
        bits_ = 0;
    }
}

void ArithEncoder::PutBitAndPending(int bit) {
    PutBit(bit);
    for (; pending_ > 0; --pending_) PutBit(!bit);
}

void ArithEncoder::Normalize() {
    for (;;) {
        if (high_ <= kHalf) {
            PutBitAndPending(0);
        } else if (low_ >= kHalf) {
            PutBitAndPending(1);
            low_ -= kHalf;
            high_ -= kHalf;
        } else if (low_ >= kQuarter && high_ <= kThreeQuarters) {
            ++pending_;
            low_ -= kQuarter;
            high_ -= kQuarter;
        } else {
            break;
        }
        low_ <<= 1;
        high_ <<= 1;
    }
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
    if (bits_ > 0) {
        sink_->Put(static_cast<uint8_t>(byte_ << (8 - bits_)));
        byte_ = 0;
        bits_ = 0;
    }
}

uint32_t ArithDecoder::GetBit() {
    if (bits_ == 0) {
        byte_ = source_->Get();
        bits_ = 8;
    }
    --bits_;
    return (byte_ >> bits_) & 1;
}

void ArithDecoder::Start() {
    low_ = 0;
    high_ = kWhole;
    value_ = 0;
    for (int i = 0; i < 17; ++i) value_ = (value_ << 1) | GetBit();
}

void ArithDecoder::Normalize() {
    for (;;) {
        uint32_t offset;
        if (high_ <= kHalf) offset = 0;
        else if (low_ >= kHalf) offset = kHalf;
        else if (low_ >= kQuarter && high_ <= kThreeQuarters) offset = kQuarter;
        else break;
        low_ = (low_ - offset) << 1;
        high_ = (high_ - offset) << 1;
        value_ = ((value_ - offset) << 1) | GetBit();
    }
}

void ArithDecoder::Narrow(uint32_t range, uint32_t low, uint32_t high, uint32_t total) {
    high_ = low_ + range * high / total;
    low_ += range * low / total;
    Normalize();
}

int ArithDecoder::Decode(FrequencyModel *model) {
    // low <= value < high holds for any input bits, so the target lies in
    // 0..total-1 and the chosen slice keeps value inside the new interval.
    uint32_t range = high_ - low_, total = model->total();
    uint32_t target = ((value_ - low_ + 1) * total - 1) / range;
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
