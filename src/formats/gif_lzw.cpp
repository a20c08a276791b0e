// GIF LZW decoding and encoding (GIF89a appendix F).
#include "formats/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace velk::gif {
namespace {

constexpr int kMaxCodes = 4096;  // 12-bit codes
constexpr int kMaxWidth = 12;
// The window: decoding runs until kWindow values are held, then all but the
// last kKeep (which hold the strings recent codes refer to, and more than a
// row of the widest image) move to the front.
constexpr int64_t kWindow = int64_t{1} << 20;
constexpr int64_t kKeep = int64_t{1} << 18;
constexpr size_t kWindowSlack = kMaxCodes + 64;  // one string and a block copy's overrun
constexpr size_t kInputBytes = 65536;

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little-endian hosts: the first byte in the low bits
}

// Copies `length` values from an earlier place in the window. The source
// ends at or before the destination starts, so 16-byte blocks may overrun
// both ends into bytes that are rewritten later; each block is loaded whole
// before it is stored, as a block may reach into the one stored before it.
inline void CopyString(uint8_t *dst, const uint8_t *src, int length) {
    for (;;) {
        uint8_t block[16];
        std::memcpy(block, src, 16);
        std::memcpy(dst, block, 16);
        if (length <= 16) return;
        dst += 16, src += 16, length -= 16;
    }
}

// A table entry: where its string was last decoded, its length, its first value.
inline uint64_t Entry(int64_t pos, int length, uint8_t first) {
    return uint64_t(pos) << 24 | uint64_t(length) << 8 | first;
}

}  // namespace

// --- Sub-blocks --------------------------------------------------------

bool SubBlocks::Refill() {
    at_ = 0;
    length_ = in_.read_some(raw_, sizeof raw_);
    return length_ > 0;
}

size_t SubBlocks::Read(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n && !terminated_ && !cut_short_) {
        if (at_ == length_ && !Refill()) {
            cut_short_ = true;
            break;
        }
        if (left_in_block_ == 0) {
            left_in_block_ = raw_[at_++];
            if (left_in_block_ == 0) terminated_ = true;
            continue;
        }
        const size_t take = std::min({n - done, left_in_block_, length_ - at_});
        std::memcpy(out + done, raw_ + at_, take);
        at_ += take, done += take, left_in_block_ -= take;
    }
    return done;
}

// --- Decoder -----------------------------------------------------------

bool LzwDecoder::Start(SubBlocks *data, int rootBits, int64_t limit) {
    data_ = data;
    root_bits_ = rootBits;
    clear_ = 1 << rootBits;
    limit_ = limit;
    if (!window_.Reset(size_t(kWindow) + kWindowSlack) || !input_.Reset(kInputBytes + 8) ||
        !table_.Reset(sizeof(uint64_t) * kMaxCodes) || !prefix_.Reset(sizeof(uint16_t) * kMaxCodes) ||
        !suffix_.Reset(kMaxCodes))
        return false;
    Reset();
    return true;
}

void LzwDecoder::Reset() {
    width_ = root_bits_ + 1;
    width_limit_ = 1 << width_;
    next_ = clear_ + 2;
    prev_ = -1;
}

void LzwDecoder::Compact() {
    if (end_ <= kKeep) return;
    const int64_t shift = std::min(end_ - kKeep, taken_);
    std::memmove(window_.data(), window_.data() + shift, size_t(end_ - shift));
    base_ += shift, end_ -= shift, taken_ -= shift;
}

bool LzwDecoder::RefillInput() {
    uint8_t *in = input_.data();
    const size_t tail = in_end_ - in_at_;
    std::memmove(in, in + in_at_, tail);
    in_at_ = 0;
    in_end_ = tail + data_->Read(in + tail, kInputBytes - tail);
    return in_end_ > tail;
}

uint8_t *LzwDecoder::Rebuild(int code, uint8_t *out, int length) {
    const auto *prefix = reinterpret_cast<const uint16_t *>(prefix_.data());
    const uint8_t *suffix = suffix_.data();
    // The chain has exactly `length` links down to a root; counting them
    // keeps every write inside the string even for a table gone wrong.
    for (int i = length - 1; i > 0; --i) {
        out[i] = suffix[code];
        code = prefix[code];
    }
    out[0] = uint8_t(code);
    return out;
}

void LzwDecoder::Fill(size_t want) {
    while (available() < want && !stopped()) {
        if (end_ >= kWindow) Compact();
        uint8_t *const window = window_.data();
        uint8_t *out = window + end_;
        uint8_t *const stop = window + std::min(kWindow, end_ + (limit_ - produced_));
        auto *const table = reinterpret_cast<uint64_t *>(table_.data());
        auto *const prefix = reinterpret_cast<uint16_t *>(prefix_.data());
        uint8_t *const suffix = suffix_.data();
        const uint8_t *in = input_.data();
        size_t at = in_at_, in_end = in_end_;
        uint64_t bits = bits_;
        int count = bit_count_;
        int width = width_, next = next_, width_limit = width_limit_;
        uint32_t mask = uint32_t(width_limit) - 1;
        const int clear = clear_, end_code = clear_ + 1;
        int prev = prev_;
        int64_t prev_pos = prev_pos_;
        int prev_length = prev_length_;
        uint8_t prev_first = prev_first_;
        const int64_t base = base_;

        while (out < stop) {
            if (count < width) {
                if (in_end - at >= 8) {
                    bits |= Load64(in + at) << count;
                    at += size_t(63 - count) >> 3;
                    count |= 56;
                } else {
                    while (count <= 56) {
                        if (at == in_end) {
                            in_at_ = at, in_end_ = in_end;
                            const bool more = RefillInput();
                            in = input_.data(), at = in_at_, in_end = in_end_;
                            if (!more) break;
                        }
                        bits |= uint64_t(in[at++]) << count;
                        count += 8;
                    }
                    if (count < width) {  // the data ran out between codes
                        state_ = State::kEnded;
                        break;
                    }
                }
            }
            const int code = int(uint32_t(bits) & mask);
            bits >>= width;
            count -= width;

            int length;
            uint8_t first;
            if (code < clear) {
                *out = uint8_t(code);
                length = 1;
                first = uint8_t(code);
            } else if (code > end_code && code < next) {
                const uint64_t e = table[code];
                length = int(e >> 8) & 0xFFFF;
                first = uint8_t(e);
                const int64_t pos = int64_t(e >> 24);
                if (pos >= base)
                    CopyString(out, window + (pos - base), length);
                else
                    Rebuild(code, out, length);
            } else if (code == clear) {
                width = root_bits_ + 1;
                width_limit = 1 << width;
                mask = uint32_t(width_limit) - 1;
                next = clear + 2;
                prev = -1;
                continue;
            } else if (code == end_code) {
                state_ = State::kEnded;
                break;
            } else if (code == next && prev >= 0) {
                // The string being defined: the previous one and its own first value.
                length = prev_length + 1;
                first = prev_first;
                if (prev_pos >= base)
                    CopyString(out, window + (prev_pos - base), prev_length);
                else
                    Rebuild(prev, out, prev_length);
                out[prev_length] = prev_first;
            } else {
                // Beyond the next free code (or a string before any root):
                // no encoder writes that; the data ends here.
                state_ = State::kDamaged;
                break;
            }
            if (prev >= 0 && next < kMaxCodes) {
                table[next] = Entry(prev_pos, prev_length + 1, prev_first);
                prefix[next] = uint16_t(prev);
                suffix[next] = first;
                if (++next >= width_limit && width < kMaxWidth) {
                    ++width;
                    width_limit <<= 1;
                    mask = uint32_t(width_limit) - 1;
                }
            }
            prev = code;
            prev_pos = base + (out - window);
            prev_length = length;
            prev_first = first;
            out += length;
        }

        produced_ += (out - window) - end_;
        end_ = out - window;
        in_at_ = at, in_end_ = in_end;
        bits_ = bits, bit_count_ = count;
        width_ = width, next_ = next, width_limit_ = width_limit;
        prev_ = prev, prev_pos_ = prev_pos, prev_length_ = prev_length, prev_first_ = prev_first;
    }
}

// --- Encoder -----------------------------------------------------------

namespace {
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;

// The first slot of a key (Fibonacci hashing: the top bits of key × 2^32/φ).
inline uint32_t HashSlot(uint32_t key, int bits) { return (key * 0x9E3779B1u) >> (32 - bits); }
}  // namespace

bool LzwEncoder::Start() {
    if (!hash_.Reset(sizeof(uint32_t) << kHashBits) || !data_.Reset(kDataBytes + 16)) return false;
    out_.clear();
    out_.reserve(kOutputFlush + 2 * kDataBytes);
    data_size_ = 0;
    acc_ = 0, acc_bits_ = 0;
    width_ = 9, max_code_ = 511, next_ = kFirstFree;
    clear_pending_ = false;
    prefix_ = -1;
    Emit(kClear);
    return true;
}

void LzwEncoder::ResetTable() { std::memset(hash_.data(), 0, hash_.size()); }

void LzwEncoder::Frame(bool all) {
    const uint8_t *data = data_.data();
    size_t at = 0;
    const size_t blocks = data_size_ / 255 + (all ? 1 : 0);
    const size_t start = out_.size();
    out_.resize(start + blocks * 256);
    uint8_t *out = out_.data() + start;
    while (data_size_ - at >= 255) {
        *out++ = 255;
        std::memcpy(out, data + at, 255);
        out += 255, at += 255;
    }
    if (all && data_size_ > at) {
        const size_t rest = data_size_ - at;
        *out++ = uint8_t(rest);
        std::memcpy(out, data + at, rest);
        out += rest, at += rest;
    }
    out_.resize(size_t(out - out_.data()));
    std::memmove(data_.data(), data + at, data_size_ - at);
    data_size_ -= at;
}

inline void LzwEncoder::Emit(uint32_t code) {
    acc_ |= uint64_t(code) << acc_bits_;
    acc_bits_ += width_;
    if (acc_bits_ >= 32) {
        const uint32_t word = uint32_t(acc_);
        std::memcpy(data_.data() + data_size_, &word, 4);
        data_size_ += 4;
        acc_ >>= 32;
        acc_bits_ -= 32;
        if (data_size_ >= kDataBytes) Frame(false);
    }
    if (clear_pending_) {
        width_ = 9, max_code_ = 511;
        clear_pending_ = false;
    } else if (next_ > max_code_) {
        ++width_;
        max_code_ = width_ == kMaxWidth ? uint32_t(kMaxCodes) : (1u << width_) - 1;
    }
}

void LzwEncoder::Add(const uint8_t *values, size_t count) {
    if (count == 0) return;
    auto *const hash = reinterpret_cast<uint32_t *>(hash_.data());
    constexpr uint32_t kSlotMask = (1u << kHashBits) - 1;
    size_t i = 0;
    uint32_t prefix;
    if (prefix_ < 0) {
        prefix = values[0];
        i = 1;
    } else {
        prefix = uint32_t(prefix_);
    }
    // The coder's state in locals for the loop; Emit() takes the members.
    uint64_t acc = acc_;
    int acc_bits = acc_bits_, width = width_;
    uint32_t next = next_, max_code = max_code_;
    uint8_t *data = data_.data();
    size_t data_size = data_size_;
    for (; i < count; ++i) {
        const uint32_t v = values[i];
        const uint32_t key = prefix << 8 | v;
        uint32_t slot = HashSlot(key, kHashBits);
        uint32_t e;
        bool found = false;
        while ((e = hash[slot]) != 0) {
            if ((e >> 12) == key) {
                found = true;
                break;
            }
            slot = (slot + 1) & kSlotMask;
        }
        if (found) {
            prefix = e & 0xFFF;
            continue;
        }
        // The string ends: its code goes out at the current width.
        acc |= uint64_t(prefix) << acc_bits;
        acc_bits += width;
        if (acc_bits >= 32) {
            const uint32_t word = uint32_t(acc);
            std::memcpy(data + data_size, &word, 4);
            data_size += 4;
            acc >>= 32;
            acc_bits -= 32;
            if (data_size >= kDataBytes) {
                data_size_ = data_size;
                Frame(false);
                data_size = data_size_;
            }
        }
        if (next > max_code) {
            ++width;
            max_code = width == kMaxWidth ? uint32_t(kMaxCodes) : (1u << width) - 1;
        }
        if (next < uint32_t(kMaxCodes)) {
            hash[slot] = key << 12 | next;
            ++next;
        } else {
            // The table is full: start over after a Clear.
            acc_ = acc, acc_bits_ = acc_bits, width_ = width, max_code_ = max_code;
            data_size_ = data_size;
            ResetTable();
            next_ = next = kFirstFree;
            clear_pending_ = true;
            Emit(kClear);
            acc = acc_, acc_bits = acc_bits_, width = width_, max_code = max_code_;
            data_size = data_size_;
        }
        prefix = v;
    }
    acc_ = acc, acc_bits_ = acc_bits, width_ = width, max_code_ = max_code, next_ = next;
    data_size_ = data_size;
    prefix_ = int(prefix);
}

void LzwEncoder::Finish() {
    if (prefix_ >= 0) Emit(uint32_t(prefix_));
    Emit(kEnd);
    while (acc_bits_ > 0) {
        data_.data()[data_size_++] = uint8_t(acc_);
        acc_ >>= 8;
        acc_bits_ -= 8;
    }
    acc_bits_ = 0;
    Frame(true);
}

}  // namespace velk::gif
