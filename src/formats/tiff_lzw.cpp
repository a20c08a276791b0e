// TIFF LZW (TIFF 6.0 section 13): codes 256 Clear and 257 End, the first
// free code 258, widths from 9 bits up.
#include "formats/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/tiff_codecs.h"

namespace velk::tiff {

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;

// The strings of the single-byte codes, with room for 16-byte copies.
struct Alphabet {
    uint8_t bytes[256 + 16];
    constexpr Alphabet() : bytes() {
        for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    }
};
constexpr Alphabet kAlphabet;

// Copies n bytes in 16-byte steps from a string that lies wholly before
// the destination; both have 16 bytes to spare past what is copied.
inline void CopyString(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, src + i, 16);
        std::memcpy(dst + i, chunk, 16);
    }
}

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

bool ChunkInput::Begin(io::ByteReader data, bool reverse) {
    data_ = data;
    reverse_ = reverse;
    if (!buffer_.ok() && !buffer_.Reset(kBlockBytes + kSlack)) return false;
    p = end = buffer_.data();
    std::memset(buffer_.data(), 0, kSlack);
    return true;
}

size_t ChunkInput::Refill() {
    const size_t left = size_t(end - p);
    std::memmove(buffer_.data(), p, left);
    const size_t got = data_.read_some(buffer_.data() + left, kBlockBytes - left);
    if (reverse_) ReverseBits(buffer_.data() + left, got);
    p = buffer_.data();
    end = p + left + got;
    std::memset(buffer_.data() + left + got, 0, kSlack);
    return left + got;
}

TiffLzwDecoder::TiffLzwDecoder() {
    for (int c = 0; c < 256; ++c) entry_[c] = kAlphabet.bytes + c, entry_length_[c] = 1;
    entry_[kClear] = entry_[kEnd] = kAlphabet.bytes;
    entry_length_[kClear] = entry_length_[kEnd] = 0;
}

bool TiffLzwDecoder::Begin(io::ByteReader data, int64_t expected, bool reverse) {
    if (!in_.Begin(data, reverse)) return false;
    expected_ = expected;
    const size_t wanted = size_t(std::min<int64_t>(expected, 1 << 20)) + kMaxString + kSlack;
    if (capacity_ < wanted || capacity_ > 4 * wanted) {
        window_.reset(new (std::nothrow) uint8_t[wanted]());
        capacity_ = window_ ? wanted : 0;
        if (!window_) return false;
    }
    base_ = read_ = 0;
    length_ = 0;
    bit_ = 0;
    width_ = 9;
    next_ = kFirstFree;
    fresh_ = true;
    previous_ = nullptr;
    previous_length_ = 0;
    clear_at_ = 0;
    ended_ = false;
    status_ = STATUS_OK;
    // The pre-6.0 form: Clear's nine bits least significant first make a
    // first byte of 0 and a second byte with its low bit set.
    in_.Ensure(2);
    lsb_ = in_.end - in_.p >= 2 && in_.p[0] == 0 && (in_.p[1] & 1);
    return true;
}

// Moves the bytes still needed (those not handed out, and every string
// since the last Clear) to the front, and the entries that point at them;
// grows the window when they fill more than half of it.
bool TiffLzwDecoder::MakeRoom() {
    const int64_t keep = std::min(read_, clear_at_);
    const size_t drop = size_t(keep - base_);
    const size_t kept = length_ - drop;
    uint8_t *old = window_.get();
    std::unique_ptr<uint8_t[]> bigger;
    uint8_t *now = old;
    if (kept + kMaxString + kSlack > capacity_ / 2) {
        const size_t grown = std::max(capacity_ * 2, kept + 2 * (kMaxString + kSlack));
        bigger.reset(new (std::nothrow) uint8_t[grown]());
        if (!bigger) return false;
        std::memcpy(bigger.get(), old + drop, kept);
        now = bigger.get();
        capacity_ = grown;
    } else {
        std::memmove(old, old + drop, kept);
    }
    // Entries of this table point at strings since the last Clear, all kept.
    const auto moved = [&](const uint8_t *at) { return now + (size_t(at - old) - drop); };
    for (int c = int(kFirstFree); c < next_; ++c) entry_[c] = moved(entry_[c]);
    const uintptr_t from = uintptr_t(old + drop), to = uintptr_t(old + length_);
    if (!fresh_ && uintptr_t(previous_) >= from && uintptr_t(previous_) < to) previous_ = moved(previous_);
    if (bigger) window_ = std::move(bigger);
    base_ = keep;
    length_ = kept;
    return true;
}

template <bool kLsb>
void TiffLzwDecoder::Decode(int64_t until) {
    const int early = kLsb ? 0 : 1;
    const int widest = kLsb ? 12 : 13;  // pre-6.0 streams keep 12-bit codes
    while (!ended_ && base_ + int64_t(length_) < until) {
        if (length_ + kMaxString + kSlack >= capacity_ && !MakeRoom()) {
            status_ = STATUS_OUT_OF_MEMORY;
            ended_ = true;
            return;
        }
        // Decode without checking room until the window is nearly full.
        const size_t stop = std::min<size_t>(capacity_ - kMaxString - kSlack, size_t(until - base_));
        uint8_t *w = window_.get();
        size_t at = length_;
        const uint8_t *p = in_.p;
        uint64_t bit = bit_, avail = uint64_t(in_.end - p) * 8;
        int width = width_, next = next_;
        const uint8_t *previous = previous_;
        uint32_t previous_length = previous_length_;
        // The next code, or false when the data holds none.
        auto take = [&](uint32_t *code) {
            if (bit + uint64_t(width) > avail) {
                in_.p = p + (bit >> 3);
                bit &= 7;
                in_.Refill();
                p = in_.p;
                avail = uint64_t(in_.end - p) * 8;
                if (bit + uint64_t(width) > avail) return false;
            }
            const uint64_t v = Load64(p + (bit >> 3));
            if (kLsb)
                *code = uint32_t(v >> (bit & 7)) & ((1u << width) - 1);
            else
                *code = uint32_t((__builtin_bswap64(v) << (bit & 7)) >> (64 - width));
            bit += uint64_t(width);
            return true;
        };
        while (at < stop) {
            uint32_t code;
            if (fresh_) {
                // The first code after Clear stands for a single byte.
                if (!take(&code)) {
                    ended_ = true, status_ = STATUS_READ_FAILED;  // the data ends without End
                    break;
                }
                if (code == kClear) continue;
                if (code == kEnd) {
                    ended_ = true;
                    break;
                }
                if (code > 255) {
                    ended_ = true, status_ = STATUS_FORMAT_NOT_RECOGNISED;
                    break;
                }
                fresh_ = false;
                w[at] = uint8_t(code);
                previous = w + at;
                previous_length = 1;
                ++at;
                continue;
            }
            if (!take(&code)) {
                ended_ = true, status_ = STATUS_READ_FAILED;
                break;
            }
            uint32_t length = entry_length_[code];
            if (__builtin_expect((int(code) >= next) | (length == 0), 0)) {
                if (code == kClear) {
                    next = kFirstFree;
                    width = 9;
                    fresh_ = true;
                    clear_at_ = base_ + int64_t(at);
                    continue;
                }
                if (code == kEnd) {
                    ended_ = true;
                    break;
                }
                if (int(code) != next || next >= kMaxCodes) {
                    ended_ = true, status_ = STATUS_FORMAT_NOT_RECOGNISED;
                    break;
                }
                // The string being defined: the last one and its first byte.
                length = previous_length + 1;
                CopyString(w + at, previous, previous_length);
                w[at + previous_length] = previous[0];
            } else {
                CopyString(w + at, entry_[code], length);
            }
            // The new entry is the last string followed by this one's first
            // byte, which stands right after it in the output.
            if (next < kMaxCodes) {
                entry_[next] = previous;
                entry_length_[next] = uint16_t(previous_length + 1);
                ++next;
                if (next + early >= (1 << width) && width < widest) ++width;
            }
            previous = w + at;
            previous_length = length;
            at += length;
        }
        in_.p = p + (bit >> 3);
        bit_ = bit & 7;
        width_ = width;
        next_ = next;
        previous_ = previous;
        previous_length_ = previous_length;
        length_ = at;
    }
}

const uint8_t *TiffLzwDecoder::Next(size_t n) {
    const int64_t want = read_ + int64_t(n);
    if (base_ + int64_t(length_) < want) {
        const int64_t until = std::max(want, std::min(expected_, want + 65536));
        if (lsb_) Decode<true>(until);
        else Decode<false>(until);
    }
    if (base_ + int64_t(length_) < want) {
        if (status_ == STATUS_OK) status_ = STATUS_READ_FAILED;  // End came too soon
        return nullptr;
    }
    const uint8_t *out = window_.get() + (read_ - base_);
    read_ = want;
    return out;
}

StatusCode TiffLzwEncoder::Begin() {
    if (!table_.Reset(size_t(kSlots) * 4) || !roots_.Reset(65536 * 2) || !buffer_.Reset(kOutBytes + 16))
        return STATUS_OUT_OF_MEMORY;
    taken_count_ = taken_root_count_ = 0;
    out_ = buffer_.data();
    out_limit_ = out_ + kOutBytes - 16;
    acc_ = 0;
    bits_ = 0;
    width_ = 9;
    next_ = kFirstFree;
    prefix_ = -1;
    consumed_ = cleared_at_ = out_bits_ = ratio_ = 0;
    checkpoint_ = 10000;
    written_ = 0;
    status_ = STATUS_OK;
    Put(kClear, 9);
    return STATUS_OK;
}

// Empties the table and starts again at 9 bits after a Clear code, which
// is sent at the width in force.
void TiffLzwEncoder::Clear() {
    // Only the slots taken since the last Clear are emptied.
    uint32_t *table = reinterpret_cast<uint32_t *>(table_.data());
    for (uint32_t i = 0; i < taken_count_; ++i) table[taken_[i]] = 0;
    uint16_t *roots = reinterpret_cast<uint16_t *>(roots_.data());
    for (uint32_t i = 0; i < taken_root_count_; ++i) roots[taken_roots_[i]] = 0;
    taken_count_ = taken_root_count_ = 0;
    Put(kClear, width_);
    next_ = kFirstFree;
    width_ = 9;
    ratio_ = 0;
    out_bits_ = 0;
    checkpoint_ = 10000;
}

StatusCode TiffLzwEncoder::Flush() {
    const size_t n = size_t(out_ - buffer_.data());
    if (n == 0) return STATUS_OK;
    const StatusCode s = sink_(context_, buffer_.data(), n);
    written_ += int64_t(n);
    // The partial byte still in the accumulator was stored past the
    // flushed bytes; it is stored again when more bits come.
    out_ = buffer_.data();
    return s;
}

StatusCode TiffLzwEncoder::Encode(const uint8_t *bytes, size_t count) {
    if (status_ != STATUS_OK) return status_;
    if (count == 0) return STATUS_OK;
    size_t i = 0;
    if (prefix_ < 0) prefix_ = bytes[i++];
    uint32_t *table = reinterpret_cast<uint32_t *>(table_.data());
    uint32_t prefix = uint32_t(prefix_);
    // The coder's state in locals, which the byte stores of the output
    // cannot alias, written back around the calls that need it.
    uint64_t acc = acc_;
    int bits = bits_, width = width_;
    uint8_t *out = out_;
    uint32_t next = next_;
    int64_t out_bits = out_bits_;
    uint32_t taken = taken_count_, taken_root = taken_root_count_;
    uint16_t *taken_slots = taken_, *taken_roots = taken_roots_;
    uint16_t *roots = reinterpret_cast<uint16_t *>(roots_.data());
    uint8_t *const out_limit = out_limit_;
    auto put = [&](uint32_t code, int w) {
        acc |= (uint64_t(code) << (64 - w)) >> bits;
        bits += w;
        const uint64_t be = __builtin_bswap64(acc);
        std::memcpy(out, &be, 8);
        out += bits >> 3;
        acc <<= bits & ~7;
        bits &= 7;
    };
    auto save = [&] {
        acc_ = acc, bits_ = bits, width_ = width, out_ = out, next_ = next, out_bits_ = out_bits;
        taken_count_ = taken, taken_root_count_ = taken_root;
    };
    auto load = [&] {
        acc = acc_, bits = bits_, width = width_, out = out_, next = next_, out_bits = out_bits_;
        taken = taken_count_, taken_root = taken_root_count_;
    };
    // The next code at which the width grows or the table is full, and the
    // input position of the next ratio checkpoint.
    uint32_t limit = std::min(1u << width, 4094u);
    int64_t check = cleared_at_ + checkpoint_ - consumed_;
    for (; i < count; ++i) {
        const uint32_t byte = bytes[i];
        const uint32_t key = (prefix << 8) | byte;
        uint32_t slot;
        if (prefix < 256) {
            // Strings of two bytes: one slot each in a direct table.
            const uint32_t code = roots[key];
            if (code) {
                prefix = code;
                continue;
            }
            put(prefix, width);
            out_bits += width;
            roots[key] = uint16_t(next);
            taken_roots[taken_root++] = uint16_t(key);
        } else {
            // Longer ones: a multiplicative hash of the pair, then the next
            // slots in turn.
            slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
            uint32_t entry;
            bool hit = false;
            while ((entry = table[slot]) != 0) {
                if ((entry >> 12) == key) {
                    hit = true;
                    break;
                }
                slot = (slot + 1) & (kSlots - 1);
            }
            if (hit) {
                prefix = entry & 0xFFF;
                continue;
            }
            put(prefix, width);
            out_bits += width;
            table[slot] = (key << 12) | next;
            taken_slots[taken++] = uint16_t(slot);
        }
        // A new string: its prefix was sent and it was entered; start over
        // at this byte.
        prefix = byte;
        ++next;
        if (next >= limit || int64_t(i) >= check) {
            save();
            if (next_ == 4094) {
                Clear();
                cleared_at_ = consumed_ + int64_t(i);
            } else if (next_ > (1u << width_) - 1) {
                ++width_;
            } else if (const int64_t in = consumed_ + int64_t(i) - cleared_at_; in >= checkpoint_) {
                // Every 10000 input bytes: a table whose ratio no longer
                // improves is started afresh.
                checkpoint_ = in + 10000;
                const int64_t ratio = (in << 8) / (out_bits_ ? out_bits_ : 1);
                if (ratio <= ratio_) {
                    Clear();
                    cleared_at_ = consumed_ + int64_t(i);
                } else {
                    ratio_ = ratio;
                }
            }
            load();
            limit = std::min(1u << width, 4094u);
            check = cleared_at_ + checkpoint_ - consumed_;
        }
        if (out >= out_limit) {
            save();
            status_ = Flush();
            if (status_ != STATUS_OK) return status_;
            load();
        }
    }
    save();
    prefix_ = int32_t(prefix);
    consumed_ += int64_t(count);
    return STATUS_OK;
}

StatusCode TiffLzwEncoder::Finish() {
    if (status_ != STATUS_OK) return status_;
    if (prefix_ >= 0) {
        Put(uint32_t(prefix_), width_);
        // The decoder enters one more string after this code, and may widen
        // its codes before it reads End.
        ++next_;
        if (next_ == 4094) {
            Put(kClear, width_);
            width_ = 9;
        } else if (next_ > (1u << width_) - 1) {
            ++width_;
        }
    }
    Put(kEnd, width_);
    // The last bits, padded with zeros to a whole byte (already stored).
    if (bits_ > 0) ++out_, bits_ = 0;
    status_ = Flush();
    return status_;
}

}  // namespace velk::tiff
