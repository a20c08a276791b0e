// CCITT row decoding: modified Huffman, T.4 Group 3 (1-D and 2-D, with
// uncompressed mode) and T.6 Group 4.
//
// Rows are decoded into lists of changing elements (positions where the
// color changes, the first one to black), which two-dimensional rows take
// as their reference and from which only the black runs are painted into a
// cleared row. Each list holds at most one entry per pixel followed by four
// copies of the width as sentinels, and one -1 before it, so the searches
// for b1 and b2 stop without bounds checks; every position a code produces
// is clamped to the row, so corrupt data gives a wrong but in-range row.
//
// Bits are read from a 64-bit window refilled eight bytes at a time; one
// lookup on the next bits yields a whole code. Past the end of the data the
// window is fed zero bits and the padding is counted, so a row that needed
// them is reported as cut short.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ccitt/ccitt.h"
#include "ccitt/ccitt_codes.h"
#include "core/limits.h"

namespace velk::ccitt {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kLead = 2;        // entries before a list: -1 sentinels
constexpr int kSentinels = 4;   // copies of the width after it
constexpr int kRunCap = 1 << 30;

enum : int { kRunZeros = -1, kRunInvalid = -2 };
// Inside the decoder only: an EOL before the first row, to be skipped.
constexpr StatusCode kLeadingEol = STATUS_OK + 1;

inline uint64_t LoadBE64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Reverses the bits of every byte of v.
inline uint64_t ReverseBytes(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}
inline uint8_t ReverseByte(uint8_t b) { return uint8_t(ReverseBytes(b)); }

// Paints a row from its changing elements, which the decoder marked with
// a 1 bit each in words (a change cancelled later flipped its bit back): a
// running XOR along the row turns each bit into the color in force there.
// words holds (width + 63) / 64 entries.
void Paint(int width, uint64_t *words, uint8_t *row) {
    const size_t count = (size_t(width) + 63) / 64;
    uint64_t carry = 0;  // all ones while the color in force is black
    for (size_t i = 0; i < count; ++i) {
        uint64_t y = words[i];
        y ^= y >> 1;
        y ^= y >> 2;
        y ^= y >> 4;
        y ^= y >> 8;
        y ^= y >> 16;
        y ^= y >> 32;
        y ^= carry;
        carry = 0 - (y & 1);
        words[i] = y;
    }
    if (width % 64) words[count - 1] &= ~0ull << (64 - width % 64);
    const size_t bytes = RowBytes(width);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t be = __builtin_bswap64(words[i]);
        std::memcpy(row + 8 * i, &be, std::min<size_t>(8, bytes - 8 * i));
    }
}

}  // namespace

// The decoding of one row, with the bit window held in locals.
struct Decoder::State {
    Decoder &d;
    const DecodeTables &t;
    const int width;
    uint64_t acc;
    int bits;
    int64_t pad;
    const uint8_t *p, *end;
    const bool lsb;
    int32_t *cur;
    uint64_t *words;  // the row being decoded: a 1 bit at every change
    int n = 0;  // changes recorded in cur

    explicit State(Decoder &decoder)
        : d(decoder), t(Tables()), width(decoder.params_.width), acc(decoder.acc_),
          bits(decoder.bits_), pad(decoder.pad_), p(decoder.p_), end(decoder.end_),
          lsb(decoder.params_.lsbFirst), cur(decoder.cur_), words(decoder.words_.data()) {}
    void Save() {
        d.acc_ = acc, d.bits_ = bits, d.pad_ = pad, d.p_ = p, d.end_ = end;
    }

    // ---- bits

    // At least 32 valid bits afterwards (zero bits past the data's end).
    inline void Fill() {
        if (bits >= 32) return;
        if (end - p >= 8) {
            uint64_t v = LoadBE64(p);
            if (lsb) v = ReverseBytes(v);
            acc |= v >> bits;
            p += (63 - bits) >> 3;
            bits |= 56;
            return;
        }
        SlowFill();
    }
    void SlowFill() {
        // Top the chunk up first so that the word load can serve.
        if (end - p < 8 && d.source_ && Pull() && end - p >= 8) return Fill();
        while (bits < 56) {
            if (p == end) {
                if (d.source_ && Pull()) continue;
                pad += 8;  // zero bits past the end, counted
            } else {
                const uint8_t b = lsb ? ReverseByte(*p) : *p;
                ++p;
                acc |= uint64_t(b) << (56 - bits);
            }
            bits += 8;
        }
    }
    // Moves the unread bytes to the front of the chunk and reads more.
    bool Pull() {
        uint8_t *chunk = d.chunk_.data();
        const size_t keep = size_t(end - p);
        if (keep && p != chunk) std::memmove(chunk, p, keep);
        const size_t got = d.source_->Read(chunk + keep, d.chunk_.size() - keep);
        p = chunk;
        end = chunk + keep + got;
        if (got == 0) d.source_ = nullptr;  // at its end: no more calls
        return got > 0;
    }
    inline void Skip(int count) {
        acc <<= count;
        bits -= count;
    }
    // Zero bits beyond the data have been taken as if they were coded.
    bool Overrun() const { return bits < pad; }

    static constexpr int64_t kDataEnded = -1;
    // Consumes zero bits up to the next 1 bit (not consumed); answers how
    // many, or kDataEnded when the data ends first.
    int64_t ReadZeros() {
        int64_t zeros = 0;
        for (;;) {
            Fill();
            if (Overrun()) return kDataEnded;
            const int lead = acc ? std::countl_zero(acc) : 64;
            if (lead < bits) {
                Skip(lead);
                return zeros + lead;
            }
            zeros += bits;
            acc = 0, bits = 0;
            if (pad > 0) return kDataEnded;  // only padding is left
        }
    }
    // Skips everything up to and including the next EOL (eleven or more
    // zeros and a 1). False when the data ends first.
    bool SkipToEol() {
        for (;;) {
            const int64_t zeros = ReadZeros();
            if (zeros < 0) return false;
            Skip(1);
            if (Overrun()) return false;
            if (zeros >= 11) return true;
        }
    }

    enum class Zeros { kEol, kUncompressed, kInvalid, kEnd };
    // Classifies a code that begins with eight zeros in a one-dimensional
    // row: an EOL (fill bits allowed before it), the entrance to
    // uncompressed mode (000000001111), or something else.
    Zeros ClassifyZeros1D() {
        const int64_t zeros = ReadZeros();
        if (zeros < 0) return Zeros::kEnd;
        if (zeros >= 11) {
            Skip(1);
            return Overrun() ? Zeros::kEnd : Zeros::kEol;
        }
        Fill();
        if (zeros == 8 && (acc >> 60) == 0xF) {
            Skip(4);
            return Overrun() ? Zeros::kEnd : Zeros::kUncompressed;
        }
        return Zeros::kInvalid;
    }

    // A white or black run: the make-up codes and the terminating code
    // summed, or kRunZeros (eight zeros ahead, not consumed) or kRunInvalid.
    inline int DecodeRun(int color) {
        const RunEntry *first = t.first[color];
        const RunEntry *second = t.second[color];
        int run = 0;
        for (;;) {
            Fill();
            RunEntry e = first[acc >> 56];
            if (e.kind == kLink) e = second[e.value + int((acc << 8) >> (64 - e.length))];
            if (e.kind == kTerminating) {
                Skip(e.length);
                return run + e.value;
            }
            if (e.kind != kMakeup) return e.kind == kZeros ? kRunZeros : kRunInvalid;
            Skip(e.length);
            run = std::min(run + e.value, kRunCap);
        }
    }

    // ---- changing elements

    // Records a change at pos (pos < width, never before the last one); a
    // change at the same place as the last cancels it.
    inline void AddChange(int pos) {
        words[pos >> 6] ^= (1ull << 63) >> (pos & 63);
        if (n > 0 && cur[n - 1] == pos)
            --n;
        else
            cur[n++] = pos;
    }
    // Ends the list at `stop`: pixels from there on are white.
    void EndList(int stop) {
        if ((n & 1) && stop < width) AddChange(stop);
        for (int i = 0; i < kSentinels; ++i) cur[n + i] = width;
    }
    // Uncompressed-mode pixels of one color from pos on.
    void PutPixels(int color, int count, int *pos) {
        if (count <= 0 || *pos >= width) return;
        if ((n & 1) != color) AddChange(*pos);
        *pos = std::min(*pos + count, width);
    }

    // Uncompressed mode (T.4 section 4.2.3 and table 6) from *pos until its
    // exit code; answers the color of the run after the exit (the tag bit),
    // or -75 when the data ends or holds a code outside the mode.
    int Uncompressed(int *pos) {
        for (;;) {
            Fill();
            if (Overrun()) return STATUS_CCITT_UNCOMPRESSED_END;
            const int lead = acc ? std::countl_zero(acc) : 64;
            if (lead <= 4) {  // 0..4 white pixels and a black one
                Skip(lead + 1);
                PutPixels(0, lead, pos);
                PutPixels(1, 1, pos);
            } else if (lead == 5) {  // five white pixels
                Skip(6);
                PutPixels(0, 5, pos);
            } else if (lead <= 10) {  // exit after 0..4 white pixels, then the tag
                Skip(lead + 1);
                PutPixels(0, lead - 6, pos);
                const int tag = int(acc >> 63);
                Skip(1);
                if (Overrun()) return STATUS_CCITT_UNCOMPRESSED_END;
                if (*pos < width && (n & 1) != tag) AddChange(*pos);
                return tag;
            } else {
                return STATUS_CCITT_UNCOMPRESSED_END;
            }
        }
    }

    // ---- rows
    //
    // The row loops keep the bit window, the input pointer and the change
    // count in locals (the State's fields can alias the int32 stores into
    // the change list) and hand them back before any slower step.

#define CCITT_SYNC_OUT() (acc = w, bits = nb, p = q, end = qe, n = count)
#define CCITT_SYNC_IN() (w = acc, nb = bits, q = p, qe = end, count = n)
#define CCITT_FILL()                                                  \
    do {                                                              \
        if (nb < 32) {                                                \
            if (qe - q >= 8) {                                        \
                uint64_t v_ = LoadBE64(q);                            \
                if (kLsb) v_ = ReverseBytes(v_);                      \
                w |= v_ >> nb;                                        \
                q += (63 - nb) >> 3;                                  \
                nb |= 56;                                             \
            } else {                                                  \
                CCITT_SYNC_OUT();                                     \
                SlowFill();                                           \
                CCITT_SYNC_IN();                                      \
            }                                                         \
        }                                                             \
    } while (0)
#define CCITT_SKIP(len) (w <<= (len), nb -= (len))
// A change at the same place as the last one cancels it (c[-1] is -1).
#define CCITT_ADD(pos)                        \
    do {                                      \
        const int at_ = (pos);                \
        words[at_ >> 6] ^= (1ull << 63) >> (at_ & 63); \
        if (c[count - 1] == at_)              \
            --count;                          \
        else                                  \
            c[count++] = at_;                 \
    } while (0)
// A run of one color: make-up codes and the terminating code summed, or
// kRunZeros / kRunInvalid.
#define CCITT_RUN(color_, out_)                                                        \
    do {                                                                               \
        const RunEntry *first_ = t.first[color_], *second_ = t.second[color_];         \
        int run_ = 0;                                                                  \
        for (;;) {                                                                     \
            CCITT_FILL();                                                              \
            RunEntry e_ = first_[w >> 56];                                             \
            if (e_.kind == kLink) e_ = second_[e_.value + int((w << 8) >> (64 - e_.length))]; \
            if (e_.kind == kTerminating) {                                             \
                CCITT_SKIP(e_.length);                                                 \
                out_ = run_ + e_.value;                                                \
                break;                                                                 \
            }                                                                          \
            if (e_.kind != kMakeup) {                                                  \
                out_ = e_.kind == kZeros ? kRunZeros : kRunInvalid;                    \
                break;                                                                 \
            }                                                                          \
            CCITT_SKIP(e_.length);                                                     \
            run_ = std::min(run_ + e_.value, kRunCap);                                 \
        }                                                                              \
    } while (0)

    // Runs alternating white and black from the row start. MH rows have no
    // EOLs: eight zeros are an invalid code there.
    template <bool kLsb>
    StatusCode Decode1D(bool mh, int *stop) {
        const int width = this->width;  // a local: the change stores cannot alias it
        uint64_t w;
        int nb, count;
        const uint8_t *q, *qe;
        CCITT_SYNC_IN();
        int32_t *const c = cur;
        int pos = 0, color = 0;
        while (pos < width) {
            int run;
            CCITT_RUN(color, run);
            if (run < 0) {
                CCITT_SYNC_OUT();
                *stop = pos;
                return RunFailed1D(mh, run, pos);
            }
            pos = int(std::min<int64_t>(int64_t{pos} + run, width));
            if (pos < width) CCITT_ADD(pos);
            color ^= 1;
        }
        CCITT_SYNC_OUT();
        *stop = width;
        return Overrun() ? STATUS_CCITT_BAD_CODE : STATUS_OK;
    }

    // What follows a code that is not a run in a one-dimensional row; the
    // window is in the State's fields.
    StatusCode RunFailed1D(bool mh, int run, int pos) {
        if (Overrun() || mh) return STATUS_CCITT_BAD_CODE;
        const Zeros z = run == kRunZeros ? ClassifyZeros1D() : Zeros::kInvalid;
        if (z == Zeros::kEnd) return STATUS_CCITT_BAD_CODE;
        if (z == Zeros::kUncompressed) {
            const int tag = Uncompressed(&pos);
            if (tag < 0) return tag;
            // The row goes on from the exit with a run of the tag's color.
            return Continue1D(pos, tag);
        }
        if (z == Zeros::kEol) {
            // An EOL at the start of a row is the end of the page (RTC);
            // later it cuts the row short.
            if (pos == 0 && n == 0) return EndOfPage();
            d.eol_found_ = true;
        }
        // An invalid code ends the row here; the next row is looked for at
        // the next EOL.
        return STATUS_OK;
    }

    // The rest of a one-dimensional row after uncompressed mode (rare, so
    // it goes through the State's fields).
    StatusCode Continue1D(int pos, int color) {
        while (pos < width) {
            const int run = DecodeRun(color);
            if (run < 0) return RunFailed1D(false, run, pos);
            pos = int(std::min<int64_t>(int64_t{pos} + run, width));
            if (pos < width) AddChange(pos);
            color ^= 1;
        }
        return Overrun() ? STATUS_CCITT_BAD_CODE : STATUS_OK;
    }

    // An EOL where a row's first code belongs: the end of the page (RTC),
    // or before the first row one more EOL than needed, which some writers
    // put at the start of a page.
    StatusCode EndOfPage() {
        if (d.rows_ == 0) {
            d.eol_found_ = true;
            return kLeadingEol;
        }
        d.ended_ = true;
        return STATUS_CCITT_BAD_CODE;
    }

    // Modes against the reference row (T.4 section 4.2, T.6 section 2.2).
    template <bool kLsb>
    StatusCode Decode2D(bool group4, int *stop) {
        const int width = this->width;
        uint64_t w;
        int nb, count;
        const uint8_t *q, *qe;
        CCITT_SYNC_IN();
        int32_t *const c = cur;
        const int32_t *r = d.ref_;
        const ModeEntry *modes = t.modes;
        int a0 = -1, color = 0, k = 0;
        while (a0 < width) {
            // Rarely taken: the modes below leave k at b1 nearly always,
            // and a predictable branch keeps the loads off the critical path.
            k += r[k] <= a0 ? 2 : 0;
            while (r[k] <= a0) k += 2;
            CCITT_FILL();
            const ModeEntry m = modes[w >> 56];
            if (m.mode >= kModeVL3 && m.mode <= kModeVR3) {
                CCITT_SKIP(m.length);
                const int delta = int(m.mode) - kModeV0;
                const int a1 = r[k] + delta;
                if (a1 < a0 || a1 < 0) {
                    CCITT_SYNC_OUT();
                    *stop = std::max(a0, 0);
                    return STATUS_CCITT_BAD_MODE;
                }
                if (a1 >= width) {
                    a0 = width;
                    break;
                }
                CCITT_ADD(a1);
                a0 = a1;
                color ^= 1;
                // On to the other color: from b2 after V0 and VR, from the
                // change before b1 after VL (the search above moves on).
                k += delta >= 0 ? 1 : -1;
                continue;
            }
            if (m.mode == kModePass) {
                CCITT_SKIP(m.length);
                a0 = r[k + 1];
                k += 2;
                continue;
            }
            if (m.mode == kModeHorizontal) {
                CCITT_SKIP(m.length);
                const int start = std::max(a0, 0);
                int run1, run2;
                CCITT_RUN(color, run1);
                if (run1 >= 0) CCITT_RUN(color ^ 1, run2);
                else run2 = run1;
                if (run2 < 0) {
                    CCITT_SYNC_OUT();
                    *stop = start;
                    return run2 == kRunZeros ? ZerosIn2D(group4, start) : BadCode();
                }
                const int a1 = int(std::min<int64_t>(int64_t{start} + run1, width));
                const int a2 = int(std::min<int64_t>(int64_t{a1} + run2, width));
                if (a1 < width) CCITT_ADD(a1);
                if (a2 < width) CCITT_ADD(a2);
                a0 = a2;
                continue;
            }
            CCITT_SYNC_OUT();
            if (m.mode == kModeExtension) {
                if ((acc >> 54) != kUncompressed2D.bits) {
                    *stop = std::max(a0, 0);
                    return BadCode();
                }
                Skip(kUncompressed2D.length);
                int pos = std::max(a0, 0);
                const int tag = Uncompressed(&pos);
                if (tag < 0) {
                    *stop = pos;
                    return tag;
                }
                CCITT_SYNC_IN();
                a0 = pos;
                color = tag;
                k = color;  // search b1 again from the row start
                continue;
            }
            // Seven zeros.
            *stop = std::max(a0, 0);
            return ZerosIn2D(group4, a0);
        }
        CCITT_SYNC_OUT();
        *stop = width;
        return Overrun() ? STATUS_CCITT_BAD_CODE : STATUS_OK;
    }
#undef CCITT_SYNC_OUT
#undef CCITT_SYNC_IN
#undef CCITT_FILL
#undef CCITT_SKIP
#undef CCITT_ADD
#undef CCITT_RUN

    StatusCode BadCode() { return Overrun() ? STATUS_CCITT_BAD_CODE : STATUS_CCITT_BAD_MODE; }

    // Seven zeros where a code of a two-dimensional row was expected.
    StatusCode ZerosIn2D(bool group4, int a0) {
        if (Overrun()) return STATUS_CCITT_BAD_CODE;
        const bool at_start = a0 < 0 && n == 0;
        if (group4) {
            // EOFB (T.6 section 2.4): the image ends here.
            const int64_t zeros = ReadZeros();
            if (zeros < 11) return zeros < 0 ? STATUS_CCITT_BAD_CODE : STATUS_CCITT_BAD_MODE;
            d.ended_ = true;
            return at_start ? STATUS_CCITT_BAD_CODE : STATUS_OK;
        }
        const int64_t zeros = ReadZeros();
        if (zeros < 0) return STATUS_CCITT_BAD_CODE;
        Skip(1);
        if (Overrun()) return STATUS_CCITT_BAD_CODE;
        if (zeros >= 11 && at_start) return EndOfPage();
        // The row is cut short by the next row's EOL, which is now consumed.
        if (zeros >= 11 || SkipToEol()) {
            d.eol_found_ = true;
            return STATUS_CCITT_EOL_IN_ROW;
        }
        return STATUS_CCITT_BAD_CODE;
    }
};

void Decoder::Init(const Params &params) {
    params_ = params;
    if (params.width < 1 || params.k < 1) {
        status_ = STATUS_BAD_PARAMETER;
        return;
    }
    status_ = CheckImageLimits(params.width, 1, 1);
    if (status_ != STATUS_OK) return;
    const size_t line = size_t(params.width) + kLead + kSentinels + 2;
    lines_.assign(2 * line, 0);
    words_.assign((size_t(params.width) + 63) / 64, 0);
    ref_ = lines_.data() + kLead;
    cur_ = lines_.data() + line + kLead;
    for (int i = 0; i < kLead; ++i) ref_[-1 - i] = cur_[-1 - i] = -1;
}

Decoder::Decoder(const Params &params, std::span<const uint8_t> data) {
    Init(params);
    Restart(data);
}

Decoder::Decoder(const Params &params, ChunkSource *source) {
    Init(params);
    if (status_ == STATUS_OK && !chunk_.Reset(kChunkBytes)) status_ = STATUS_OUT_OF_MEMORY;
    Restart(source);
}

void Decoder::Restart(std::span<const uint8_t> data) {
    source_ = nullptr;
    p_ = data.data();
    end_ = data.data() + data.size();
    acc_ = 0, bits_ = 0, pad_ = 0;
    eol_found_ = ended_ = false;
    rows_ = 0;
    if (status_ == STATUS_OK)
        for (int i = 0; i < kSentinels; ++i) ref_[i] = params_.width;
}

void Decoder::Restart(ChunkSource *source) {
    Restart(std::span<const uint8_t>());
    if (!chunk_.ok() && status_ == STATUS_OK && !chunk_.Reset(kChunkBytes))
        status_ = STATUS_OUT_OF_MEMORY;
    source_ = source;
    p_ = end_ = chunk_.data();
}

StatusCode Decoder::DecodeRow(uint8_t *row) {
    if (status_ != STATUS_OK) return status_;
    const int width = params_.width;
    if (ended_) {
        std::memset(row, 0, RowBytes(width));
        return STATUS_CCITT_BAD_CODE;
    }

    std::memset(words_.data(), 0, words_.size() * sizeof(uint64_t));
    State s(*this);
    const bool lsb = params_.lsbFirst;
    StatusCode status = STATUS_OK;
    int stop = 0;
    switch (params_.scheme) {
        case Scheme::kModifiedHuffman:
            status = lsb ? s.Decode1D<true>(true, &stop) : s.Decode1D<false>(true, &stop);
            s.Skip(s.bits & 7);  // the next row starts on a byte boundary
            break;
        case Scheme::kGroup3:
            do {
                if (!eol_found_ && !s.SkipToEol()) {
                    status = STATUS_CCITT_BAD_CODE;
                    break;
                }
                eol_found_ = false;
                bool one_dimensional = true;
                if (params_.twoDimensional) {
                    s.Fill();
                    one_dimensional = (s.acc >> 63) != 0;
                    s.Skip(1);
                }
                if (one_dimensional)
                    status = lsb ? s.Decode1D<true>(false, &stop) : s.Decode1D<false>(false, &stop);
                else
                    status = lsb ? s.Decode2D<true>(false, &stop) : s.Decode2D<false>(false, &stop);
            } while (status == kLeadingEol);
            break;
        case Scheme::kGroup4:
            status = lsb ? s.Decode2D<true>(true, &stop) : s.Decode2D<false>(true, &stop);
            break;
    }
    s.EndList(stop);
    s.Save();

    // A row cut short is white from where it stopped.
    Paint(width, words_.data(), row);
    std::swap(ref_, cur_);
    ++rows_;
    return status;
}

StatusCode DecodeStrip(const Params &params, std::span<const uint8_t> strip, int rows,
                       uint8_t *out, size_t stride, int *good) {
    if (good) *good = 0;
    Decoder decoder(params, strip);
    StatusCode status = decoder.status();
    const size_t row_bytes = RowBytes(params.width);
    int y = 0;
    if (status == STATUS_OK) {
        for (; y < rows; ++y) {
            status = decoder.DecodeRow(out + size_t(y) * stride);
            if (status != STATUS_OK) break;
        }
    }
    if (good) *good = y;
    for (; y < rows; ++y) std::memset(out + size_t(y) * stride, 0, row_bytes);
    return status;
}

}  // namespace velk::ccitt
