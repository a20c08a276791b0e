// TIFF LZW (TIFF 6.0 section 13): codes 256 Clear and 257 End, the first
// free code 258, widths from 9 bits up.
#include "formats/tiff_lzw.h"

#include "formats/tiff_codecs.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velk::tiff {

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;

// Copies n bytes from an earlier part of the same buffer in 16-byte steps;
// the source lies wholly before the destination, and both buffers have at
// least 16 bytes to spare past what is copied.
inline void CopyString(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, src + i, 16);
        std::memcpy(dst + i, chunk, 16);
    }
}

}  // namespace

bool ChunkInput::Begin(io::ByteReader data, bool reverse) {
    data_ = data;
    reverse_ = reverse;
    if (!buffer_.ok() && !buffer_.Reset(kBlockBytes)) return false;
    p = end = buffer_.data();
    return true;
}

size_t ChunkInput::Refill() {
    const size_t left = size_t(end - p);
    std::memmove(buffer_.data(), p, left);
    const size_t got = data_.read_some(buffer_.data() + left, kBlockBytes - left);
    if (reverse_) ReverseBits(buffer_.data() + left, got);
    p = buffer_.data();
    end = p + left + got;
    return left + got;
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
    acc_ = 0;
    bits_ = 0;
    width_ = 9;
    next_ = kFirstFree;
    have_previous_ = false;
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
// since the last Clear) to the front; grows the window when they fill more
// than half of it.
bool TiffLzwDecoder::MakeRoom() {
    const int64_t keep = std::min(read_, clear_at_);
    const size_t drop = size_t(keep - base_);
    const size_t kept = length_ - drop;
    if (kept + kMaxString + kSlack > capacity_ / 2) {
        const size_t grown = std::max(capacity_ * 2, kept + 2 * (kMaxString + kSlack));
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]());
        if (!bigger) return false;
        std::memcpy(bigger.get(), window_.get() + drop, kept);
        window_ = std::move(bigger);
        capacity_ = grown;
    } else {
        std::memmove(window_.get(), window_.get() + drop, kept);
    }
    base_ = keep;
    length_ = kept;
    return true;
}

void TiffLzwDecoder::Decode(int64_t until) {
    while (!ended_ && base_ + int64_t(length_) < until) {
        if (length_ + kMaxString + kSlack >= capacity_ && !MakeRoom()) {
            status_ = STATUS_OUT_OF_MEMORY;
            ended_ = true;
            return;
        }
        // Decode without checking room until the window is nearly full.
        const size_t stop = capacity_ - kMaxString - kSlack;
        uint8_t *w = window_.get();
        size_t at = length_;
        uint64_t acc = acc_;
        int bits = bits_, width = width_, next = next_;
        const int early = lsb_ ? 0 : 1;
        // Pre-6.0 streams keep 12-bit codes once the table passes 4095.
        const int widest = lsb_ ? 12 : 13;
        const int64_t limit = until - base_;
        while (at < stop && int64_t(at) < limit) {
            if (bits < width) {
                if (!lsb_ && in_.end - in_.p >= 8) {
                    uint64_t word;
                    std::memcpy(&word, in_.p, 8);
                    word = __builtin_bswap64(word);
                    const int take = (63 - bits) >> 3;
                    acc |= (word >> (64 - 8 * take)) << (64 - bits - 8 * take);
                    in_.p += take;
                    bits += 8 * take;
                } else {
                    while (bits <= 56 && in_.Ensure(1) > 0) {
                        const uint64_t byte = *in_.p++;
                        acc |= lsb_ ? byte << bits : byte << (56 - bits);
                        bits += 8;
                    }
                    if (bits < width) {
                        ended_ = true;
                        status_ = STATUS_READ_FAILED;  // the data ends without End
                        break;
                    }
                }
            }
            uint32_t code;
            if (lsb_) {
                code = uint32_t(acc & ((1u << width) - 1));
                acc >>= width;
            } else {
                code = uint32_t(acc >> (64 - width));
                acc <<= width;
            }
            bits -= width;

            if (code == kClear) {
                next = kFirstFree;
                width = 9;
                have_previous_ = false;
                clear_at_ = base_ + int64_t(at);
                continue;
            }
            if (code == kEnd) {
                ended_ = true;
                break;
            }
            const int64_t here = base_ + int64_t(at);
            uint32_t length;
            if (!have_previous_) {
                // The first code after Clear stands for a single byte.
                if (code > 255) {
                    ended_ = true;
                    status_ = STATUS_FORMAT_NOT_RECOGNISED;
                    break;
                }
                w[at] = uint8_t(code);
                have_previous_ = true;
                previous_at_ = here;
                previous_length_ = 1;
                ++at;
                continue;
            }
            if (code < 256) {
                w[at] = uint8_t(code);
                length = 1;
            } else if (int(code) < next) {
                length = entry_length_[code];
                CopyString(w + at, w + (entry_at_[code] - base_), length);
            } else if (int(code) == next && next < kMaxCodes) {
                // The string being defined: the last one and its first byte.
                const uint8_t *previous = w + (previous_at_ - base_);
                length = previous_length_ + 1;
                CopyString(w + at, previous, previous_length_);
                w[at + previous_length_] = previous[0];
            } else {
                ended_ = true;
                status_ = STATUS_FORMAT_NOT_RECOGNISED;
                break;
            }
            at += length;
            // The new entry is the last string followed by this one's first
            // byte, which stands right after it in the output.
            if (next < kMaxCodes) {
                entry_at_[next] = previous_at_;
                entry_length_[next] = uint16_t(previous_length_ + 1);
                ++next;
                if (next + early >= (1 << width) && width < widest) ++width;
            }
            previous_at_ = here;
            previous_length_ = length;
        }
        acc_ = acc;
        bits_ = bits;
        width_ = width;
        next_ = next;
        length_ = at;
    }
}

const uint8_t *TiffLzwDecoder::Next(size_t n) {
    const int64_t want = read_ + int64_t(n);
    if (base_ + int64_t(length_) < want) Decode(std::max(want, std::min(expected_, want + 65536)));
    if (base_ + int64_t(length_) < want) {
        if (status_ == STATUS_OK) status_ = STATUS_READ_FAILED;  // End came too soon
        return nullptr;
    }
    const uint8_t *out = window_.get() + (read_ - base_);
    read_ = want;
    return out;
}

StatusCode TiffLzwEncoder::Begin() {
    if (!table_.Reset(size_t(kSlots) * 4) || !buffer_.Reset(kOutBytes + 16))
        return STATUS_OUT_OF_MEMORY;
    out_ = buffer_.data();
    out_limit_ = out_ + kOutBytes - 8;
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
    std::memset(table_.data(), 0, size_t(kSlots) * 4);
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
    for (; i < count; ++i) {
        const uint32_t key = (prefix << 8) | bytes[i];
        uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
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
        // A new string: send its prefix, enter it, start over at this byte.
        Put(prefix, width_);
        out_bits_ += width_;
        table[slot] = (key << 12) | next_;
        prefix = bytes[i];
        ++next_;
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
        if (out_ >= out_limit_) {
            status_ = Flush();
            if (status_ != STATUS_OK) return status_;
        }
    }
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
    if (bits_ > 0) {
        // The last bits, padded with zeros to a whole byte.
        const uint64_t rest = acc_ << (64 - bits_);
        for (int b = 0; b < bits_; b += 8) *out_++ = uint8_t(rest >> (56 - b));
        bits_ = 0;
    }
    status_ = Flush();
    return status_;
}

}  // namespace velk::tiff
