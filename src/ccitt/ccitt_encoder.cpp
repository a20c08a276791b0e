// CCITT row encoding: modified Huffman, T.4 Group 3 (1-D and 2-D with the
// parameter K) and T.6 Group 4.
//
// Each row is first turned into its list of changing elements, found a
// 64-bit word at a time; one- and two-dimensional coding then work on the
// lists of the row and of the row above only. Codes gather in a 64-bit
// window that is emptied four bytes at a time into an output buffer, which
// goes to the sink whenever it fills.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "ccitt/ccitt.h"
#include "ccitt/ccitt_codes.h"
#include "io/byte_writer.h"
#include "io/hooks.h"

namespace velk::ccitt {
namespace {

constexpr size_t kOutBytes = 64 * 1024;
constexpr int kLead = 2;
constexpr int kSentinels = 4;
constexpr int kRtcEols = 6;  // T.4 section 4.1.4: six EOLs end a page

inline uint64_t LoadBE64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline uint32_t ReverseBytes32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    return ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
}

size_t ScratchBytes(int width) { return (RowBytes(width) + 7) / 8 * 8 + 8; }

}  // namespace

int FindChanges(const uint8_t *row, int width, bool invert, uint8_t *scratch, int32_t *out) {
    const size_t bytes = RowBytes(width);
    const size_t words = (bytes + 7) / 8;
    std::memcpy(scratch, row, bytes);
    std::memset(scratch + bytes, 0, words * 8 - bytes);
    if (invert)
        for (size_t i = 0; i < bytes; ++i) scratch[i] = uint8_t(~scratch[i]);
    int n = 0;
    uint64_t previous = 0;  // the pixel before the first is white
    for (size_t w = 0; w < words; ++w) {
        const uint64_t v = LoadBE64(scratch + 8 * w);
        uint64_t changes = v ^ (v >> 1 | previous << 63);
        previous = v & 1;
        const int base = int(w * 64);
        if (width - base < 64) changes &= ~0ull << (64 - (width - base));  // pixels past the row
        while (changes) {
            const int lead = std::countl_zero(changes);
            out[n++] = base + lead;
            changes ^= (1ull << 63) >> lead;
        }
    }
    for (int i = 0; i < kSentinels; ++i) out[n + i] = width;
    return n;
}

bool HookSink::Write(const uint8_t *data, size_t n) { return io::WriteAll(handle_, data, n); }

// The coding of one row, with the bit window held in locals.
struct Encoder::State {
    Encoder &e;
    const int width;
    const bool lsb;
    uint64_t acc;
    int bits;
    uint8_t *out;
    size_t used;
    bool failed = false;

    explicit State(Encoder &encoder)
        : e(encoder), width(encoder.params_.width), lsb(encoder.params_.lsbFirst),
          acc(encoder.acc_), bits(encoder.bits_), out(encoder.out_.data()), used(encoder.used_) {}
    void Save() { e.acc_ = acc, e.bits_ = bits, e.used_ = used; }

    inline void Drain() {
        uint32_t word = uint32_t(acc >> 32);
        if (lsb) word = ReverseBytes32(word);
        word = __builtin_bswap32(word);
        std::memcpy(out + used, &word, 4);
        used += 4;
        acc <<= 32;
        bits -= 32;
        if (used > e.out_.size() - 8) Spill();
    }
    void Spill() {
        if (!e.sink_->Write(out, used)) failed = true;
        e.written_ += int64_t(used);
        used = 0;
    }
    inline void Put(Code c) {
        if (bits >= 32) Drain();
        acc |= uint64_t(c.bits) << (64 - bits - c.length);
        bits += c.length;
    }
    void PutZeros(int count) {
        if (count > 0) Put({0, uint8_t(count)});
    }
    // T.4 section 4.1: make-up codes, the largest 2560 repeated as needed,
    // then the terminating code.
    inline void PutRun(int color, int run) {
        while (run > 2623) {
            Put(kExtendedMakeup[12]);
            run -= 2560;
        }
        if (run > 63) {
            Put(Makeup(color != 0, run));
            run &= 63;
        }
        Put(color ? kBlackTerminating[run] : kWhiteTerminating[run]);
    }
    // An EOL, after fill bits that make it end on a byte boundary when
    // asked (bytes already handed on are whole, so bits gives the position
    // in the current byte).
    void PutEol(bool align) {
        if (align) PutZeros((12 - bits % 8) % 8);
        Put(kEol);
    }
    void AlignByte() { PutZeros((8 - bits % 8) % 8); }

    void Encode1D(const int32_t *c) {
        int pos = 0, color = 0;
        for (int i = 0; c[i] < width; ++i) {
            PutRun(color, c[i] - pos);
            pos = c[i];
            color ^= 1;
        }
        PutRun(color, width - pos);
    }

    // T.4 section 4.2.1.3 (figure 7), T.6 section 2.2: pass when b2 lies
    // before a1, vertical when a1 is within 3 of b1, horizontal otherwise.
    void Encode2D(const int32_t *r, const int32_t *c) {
        int a0 = -1, color = 0, kb = 0, ia = 0;
        for (;;) {
            const int a1 = c[ia];
            while (r[kb] <= a0) kb += 2;
            const int b1 = r[kb], b2 = r[kb + 1];
            if (b2 < a1) {
                Put(kPass);
                a0 = b2;
                kb += 2;
                continue;
            }
            const int d = a1 - b1;
            if (d >= -3 && d <= 3) {
                Put(kVertical[d + 3]);
                if (a1 >= width) return;
                a0 = a1;
                color ^= 1;
                ++ia;
                kb += d >= 0 ? 1 : -1;
                continue;
            }
            const int a2 = c[ia + 1];
            Put(kHorizontal);
            PutRun(color, a1 - std::max(a0, 0));
            PutRun(color ^ 1, a2 - a1);
            if (a2 >= width) return;
            a0 = a2;
            ia += 2;
        }
    }
};

Encoder::Encoder(const Params &params, ByteSink *sink) : params_(params), sink_(sink) {
    if (params.width < 1 || params.k < 1 || !sink) {
        status_ = STATUS_BAD_PARAMETER;
        return;
    }
    const size_t line = size_t(params.width) + kLead + kSentinels + 2;
    try {
        lines_.assign(2 * line, 0);
        row_.assign(ScratchBytes(params.width), 0);
        out_.assign(kOutBytes, 0);
    } catch (...) {
        status_ = STATUS_OUT_OF_MEMORY;
        return;
    }
    ref_ = lines_.data() + kLead;
    cur_ = lines_.data() + line + kLead;
    for (int i = 0; i < kLead; ++i) ref_[-1 - i] = cur_[-1 - i] = -1;
    for (int i = 0; i < kSentinels; ++i) ref_[i] = params.width;
}

StatusCode Encoder::EncodeRow(const uint8_t *row, bool invert) {
    if (status_ != STATUS_OK) return status_;
    FindChanges(row, params_.width, invert, row_.data(), cur_);
    State s(*this);
    switch (params_.scheme) {
        case Scheme::kModifiedHuffman:
            s.Encode1D(cur_);
            s.AlignByte();
            break;
        case Scheme::kGroup3: {
            s.PutEol(params_.alignEol);
            bool one_dimensional = true;
            if (params_.twoDimensional) {
                one_dimensional = k_left_ == 0;
                k_left_ = one_dimensional ? params_.k - 1 : k_left_ - 1;
                s.Put({uint16_t(one_dimensional), 1});
            }
            if (one_dimensional)
                s.Encode1D(cur_);
            else
                s.Encode2D(ref_, cur_);
            break;
        }
        case Scheme::kGroup4: s.Encode2D(ref_, cur_); break;
    }
    s.Save();
    std::swap(ref_, cur_);
    ++rows_;
    if (s.failed) status_ = STATUS_WRITE_FAILED;
    return status_;
}

StatusCode Encoder::Finish() {
    if (status_ != STATUS_OK) return status_;
    State s(*this);
    if (params_.endCodes) {
        if (params_.scheme == Scheme::kGroup3) {
            for (int i = 0; i < kRtcEols; ++i) {
                s.PutEol(params_.alignEol);
                if (params_.twoDimensional) s.Put({1, 1});
            }
        } else if (params_.scheme == Scheme::kGroup4) {
            s.Put(kEol);  // EOFB, T.6 section 2.4
            s.Put(kEol);
        }
    }
    s.AlignByte();
    while (s.bits >= 32) s.Drain();
    while (s.bits > 0) {
        uint8_t byte = uint8_t(s.acc >> 56);
        if (params_.lsbFirst) byte = uint8_t(ReverseBytes32(byte));
        s.out[s.used++] = byte;
        s.acc <<= 8;
        s.bits -= 8;
    }
    s.Spill();
    s.Save();
    if (s.failed) status_ = STATUS_WRITE_FAILED;
    return status_;
}

StatusCode Encoder::Flush() {
    if (status_ != STATUS_OK) return status_;
    State s(*this);
    while (s.bits >= 32) s.Drain();
    while (s.bits >= 8) {
        uint8_t byte = uint8_t(s.acc >> 56);
        if (params_.lsbFirst) byte = uint8_t(ReverseBytes32(byte));
        s.out[s.used++] = byte;
        s.acc <<= 8;
        s.bits -= 8;
    }
    s.Spill();
    s.Save();
    if (s.failed) status_ = STATUS_WRITE_FAILED;
    return status_;
}

}  // namespace velk::ccitt
