// Destuffing of entropy-coded bytes and the Huffman decoding of blocks:
// sequential (T.81 F.2.2) and the four progressive procedures (G.2.2):
// DC first and refinement, AC first with end-of-band runs, AC refinement
// with correction bits.
#include "jpeg/jpeg_entropy.h"

#include <algorithm>
#include <cstring>

#include "jpeg/jpeg_tables.h"

namespace velk {

namespace {
// Destuffed bytes taken from the input at a time.
constexpr size_t kChunk = 32768;
}  // namespace

bool ScanBytes::Init(JpegInput *in, int marginBytes) {
    in_ = in;
    // The eight-byte reads of the bit reader may start at the last byte an
    // MCU takes.
    margin_ = marginBytes + 16;
    capacity_ = kChunk + 2 * size_t(margin_);
    if (!buffer_.Reset(capacity_)) return false;
    begin_ = end_ = buffer_.data();
    limit_ = begin_;
    return true;
}

void ScanBytes::Fill(size_t want) {
    uint8_t *out = end_;
    uint8_t *const stop = begin_ + want;
    bool ended = false;
    while (out < stop) {
        if (in_->ptr == in_->end && !in_->Refill()) {
            ended = true;
            break;
        }
        const size_t avail = std::min<size_t>(size_t(in_->end - in_->ptr), size_t(stop - out));
        const uint8_t *ff = static_cast<const uint8_t *>(std::memchr(in_->ptr, 0xFF, avail));
        const size_t n = ff ? size_t(ff - in_->ptr) : avail;
        std::memcpy(out, in_->ptr, n);
        out += n;
        in_->ptr += n;
        if (!ff) continue;
        // An FF byte: stuffed data (FF 00), a fill byte (FF FF) or a marker.
        if (in_->Ensure(2) < 2) {  // a lone FF at the very end is no data
            ended = true;
            break;
        }
        const uint8_t next = in_->ptr[1];
        if (next == 0x00) {
            *out++ = 0xFF;
            in_->ptr += 2;
        } else if (next == 0xFF) {
            in_->ptr += 1;
        } else {  // a marker ends the data; it is left unread
            ended = true;
            break;
        }
    }
    end_ = out;
    if (ended) {
        data_end_ = base_ + (end_ - begin_);
        std::memset(end_, 0, capacity_ - size_t(end_ - begin_));
        end_ = begin_ + capacity_;
    }
    limit_ = end_ - margin_;
}

const uint8_t *ScanBytes::Start() {
    begin_ = end_ = buffer_.data();
    base_ = 0;
    data_end_ = -1;
    Fill(kChunk + size_t(margin_));
    return begin_;
}

const uint8_t *ScanBytes::Refill(const uint8_t *p) {
    const size_t keep = size_t(end_ - p);
    std::memmove(begin_, p, keep);
    base_ += p - begin_;
    end_ = begin_ + keep;
    if (data_end_ < 0) {
        Fill(kChunk + size_t(margin_));
    } else {  // only zeros are left to give
        std::memset(end_, 0, capacity_ - keep);
        end_ = begin_ + capacity_;
        limit_ = end_ - margin_;
    }
    return begin_;
}

void ScanBytes::SkipToMarker() {
    for (;;) {
        if (in_->ptr == in_->end && !in_->Refill()) return;
        const uint8_t *ff =
            static_cast<const uint8_t *>(std::memchr(in_->ptr, 0xFF, size_t(in_->end - in_->ptr)));
        if (!ff) {
            in_->ptr = in_->end;
            continue;
        }
        in_->ptr = ff;
        if (in_->Ensure(2) < 2) return;
        const uint8_t next = in_->ptr[1];
        if (next == 0x00) in_->ptr += 2;
        else if (next == 0xFF) in_->ptr += 1;
        else return;
    }
}

void ScanBytes::Finish() {
    if (data_end_ < 0) SkipToMarker();
}

const uint8_t *ScanBytes::Restart() {
    Finish();
    if (in_->Ensure(2) >= 2 && in_->ptr[0] == 0xFF && in_->ptr[1] >= 0xD0 && in_->ptr[1] <= 0xD7)
        in_->ptr += 2;
    return Start();
}

namespace {

// The bit reader: `acc` holds the next bits of the data, most significant
// first, of which the top `n` are guaranteed (every one of its 64 bits is
// data or zero after a shift). The eight bytes at p are always readable.
struct Bits {
    const uint8_t *p;
    uint64_t acc;
    int n;
};

// Tops the reader up to 56 bits or more. The bytes already partly held
// are read again; their bits land where they already are.
inline void Refill(Bits &b) {
    uint64_t word;
    std::memcpy(&word, b.p, 8);
    b.acc |= __builtin_bswap64(word) >> b.n;
    b.p += (63 - b.n) >> 3;
    b.n |= 56;
}

inline void Drop(Bits &b, int count) {
    b.acc <<= count;
    b.n -= count;
}

// `count` (1..16) bits as an unsigned number.
inline int Take(Bits &b, int count) {
    const int v = int(b.acc >> (64 - count));
    Drop(b, count);
    return v;
}

// `size` (1..15) bits as a signed coefficient value (T.81 F.2.2.1 EXTEND).
inline int Extend(Bits &b, int size) {
    const int v = Take(b, size);
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

constexpr int kBadCode = -1;

// One Huffman symbol; kBadCode for a code that is not in the table.
inline int Symbol(Bits &b, const HuffmanTable &t) {
    const int e = t.fast[b.acc >> (64 - kHuffFastBits)];
    if (e) {
        Drop(b, e >> 8);
        return e & 0xFF;
    }
    const uint32_t code = uint32_t(b.acc >> 48);
    int l = kHuffFastBits + 1;
    while (code >= t.limit[l]) ++l;
    if (l > 16) return kBadCode;
    Drop(b, l);
    return t.values[((code >> (16 - l)) + uint32_t(t.offset[l])) & 0xFF];
}

// A sequential block: the DC difference, then the AC coefficients into a
// zeroed block. False for corrupt data (a code not in the tables, or a run
// past coefficient 63).
inline bool SequentialBlock(Bits &b, const HuffmanTable &dc, const HuffmanTable &ac, int &pred,
                            int16_t *block) {
    Refill(b);
    const int s = Symbol(b, dc);
    if (s < 0) return false;
    // Wrapping at 16 bits keeps a hostile stream of differences defined.
    pred = int16_t(uint16_t(pred + (s ? Extend(b, s) : 0)));
    block[0] = int16_t(pred);
    for (int k = 1; k < 64;) {
        if (b.n < 32) Refill(b);
        const int32_t fast = ac.fast_ac[b.acc >> (64 - kHuffFastBits)];
        if (fast) {
            k += (fast >> 8) & 15;
            if (k > 63) return false;
            Drop(b, fast & 0xFF);
            block[kZigzagToNatural[k]] = int16_t(fast >> 16);
            ++k;
            continue;
        }
        const int rs = Symbol(b, ac);
        if (rs < 0) return false;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            if (k > 64) return false;
            continue;
        }
        k += run;
        if (k > 63) return false;
        block[kZigzagToNatural[k]] = int16_t(Extend(b, size));
        ++k;
    }
    return true;
}

inline bool DcFirstBlock(Bits &b, const HuffmanTable &dc, int &pred, int al, int16_t *block) {
    Refill(b);
    const int s = Symbol(b, dc);
    if (s < 0) return false;
    pred = int16_t(uint16_t(pred + (s ? Extend(b, s) : 0)));
    block[0] = int16_t(uint16_t(pred) << al);
    return true;
}

inline void DcRefineBlock(Bits &b, int al, int16_t *block) {
    if (b.n < 1) Refill(b);
    if (Take(b, 1)) block[0] = int16_t(uint16_t(block[0]) | (1u << al));
}

// A band of AC coefficients, first pass (G.1.2.2): runs of zeros, values
// scaled by 2^al, and end-of-band runs that span blocks.
inline bool AcFirstBlock(Bits &b, const HuffmanTable &ac, int ss, int se, int al, int &eobrun,
                         int16_t *block) {
    if (eobrun > 0) {
        --eobrun;
        return true;
    }
    for (int k = ss; k <= se;) {
        if (b.n < 32) Refill(b);
        const int rs = Symbol(b, ac);
        if (rs < 0) return false;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run == 15) {  // sixteen zeros
                k += 16;
                continue;
            }
            // An end-of-band run of 2^run + extra bits blocks, this one included.
            eobrun = (1 << run) - 1;
            if (run) eobrun += Take(b, run);
            break;
        }
        k += run;
        if (k > se) return false;
        block[kZigzagToNatural[k]] = int16_t(uint16_t(Extend(b, size)) << al);
        ++k;
    }
    return true;
}

// One correction bit for a coefficient already nonzero: the bit at al is
// added away from zero when it is set and the coefficient lacks it.
inline void Correct(Bits &b, int16_t *coef, int p1) {
    if (b.n < 1) Refill(b);
    if (Take(b, 1) && (*coef & p1) == 0) *coef = int16_t(*coef >= 0 ? *coef + p1 : *coef - p1);
}

// A band of AC coefficients, refinement pass (G.1.2.3): new coefficients of
// magnitude 2^al placed after runs of coefficients that are still zero,
// with a correction bit for every nonzero coefficient passed on the way.
inline bool AcRefineBlock(Bits &b, const HuffmanTable &ac, int ss, int se, int al, int &eobrun,
                          int16_t *block) {
    const int p1 = 1 << al;
    int k = ss;
    if (eobrun == 0) {
        for (; k <= se; ++k) {
            if (b.n < 32) Refill(b);
            const int rs = Symbol(b, ac);
            if (rs < 0) return false;
            int run = rs >> 4;
            const int size = rs & 15;
            int value = 0;
            if (size) {
                if (size != 1) return false;
                value = Take(b, 1) ? p1 : -p1;
            } else if (run != 15) {
                eobrun = 1 << run;
                if (run) {
                    if (b.n < 32) Refill(b);
                    eobrun += Take(b, run);
                }
                break;  // the rest of the band as in an end-of-band run
            }
            // Past `run` zero coefficients, correcting the nonzero ones.
            for (; k <= se; ++k) {
                int16_t *coef = &block[kZigzagToNatural[k]];
                if (*coef != 0) {
                    Correct(b, coef, p1);
                } else {
                    if (run == 0) break;
                    --run;
                }
            }
            if (value) {
                if (k > se) return false;
                block[kZigzagToNatural[k]] = int16_t(value);
            }
        }
    }
    if (eobrun > 0) {
        for (; k <= se; ++k) {
            int16_t *coef = &block[kZigzagToNatural[k]];
            if (*coef != 0) Correct(b, coef, p1);
        }
        --eobrun;
    }
    return true;
}

}  // namespace

bool EntropyDecoder::Init(JpegInput *in, int mostBlocksPerMcu) {
    // A block takes at most 64 codes of 16 bits with 16 extra bits each, and
    // refinement scans a correction bit per coefficient besides.
    return bytes_.Init(in, mostBlocksPerMcu * 64 * 5 + 64);
}

void EntropyDecoder::Start(const ScanSetup &setup) {
    scan_ = setup;
    p_ = bytes_.Start();
    acc_ = 0;
    bits_ = 0;
    pred_[0] = pred_[1] = pred_[2] = 0;
    eobrun_ = 0;
    interval_left_ = setup.restart_interval;
    truncated_ = false;
}

void EntropyDecoder::RestartInterval() {
    if (bytes_.PastData(p_, bits_)) truncated_ = true;
    p_ = bytes_.Restart();
    acc_ = 0;
    bits_ = 0;
    pred_[0] = pred_[1] = pred_[2] = 0;
    eobrun_ = 0;
}

template <ScanKind K>
EntropyDecoder::Result EntropyDecoder::Row(int16_t *const rows[3], bool stopAtEnd) {
    // The reader lives in locals for the loop, which the compiler keeps in
    // registers; it goes back into the members around the calls out.
    Bits b{p_, acc_, bits_};
    const uint8_t *limit = bytes_.limit();
    const int count = scan_.count, restart = scan_.restart_interval;
    const int ss = scan_.ss, se = scan_.se, al = scan_.al;
    int pred[3] = {pred_[0], pred_[1], pred_[2]};
    int eobrun = eobrun_;
    Result result = kOk;
    auto save = [&] {
        p_ = b.p;
        acc_ = b.acc;
        bits_ = b.n;
        pred_[0] = pred[0], pred_[1] = pred[1], pred_[2] = pred[2];
        eobrun_ = eobrun;
    };
    for (int mx = 0; mx < scan_.mcus_x; ++mx) {
        // Every `restart` MCUs a new interval begins.
        if (restart && interval_left_-- == 0) {
            interval_left_ = restart - 1;
            save();
            RestartInterval();
            b = Bits{p_, acc_, bits_};
            pred[0] = pred[1] = pred[2] = 0;
            eobrun = 0;
            limit = bytes_.limit();
        }
        if (b.p > limit) {
            b.p = bytes_.Refill(b.p);
            limit = bytes_.limit();
        }
        if (stopAtEnd && bytes_.PastData(b.p, b.n)) {
            result = kOutOfData;
            break;
        }
        for (int i = 0; i < count && result == kOk; ++i) {
            const ScanComponent &c = scan_.comp[i];
            int16_t *first = rows[i] + size_t(mx) * size_t(c.h) * 64;
            for (int by = 0; by < c.v && result == kOk; ++by) {
                for (int bx = 0; bx < c.h; ++bx) {
                    int16_t *block = first + (size_t(by) * size_t(c.blocks_x) + size_t(bx)) * 64;
                    bool ok = true;
                    if constexpr (K == ScanKind::kSequential) ok = SequentialBlock(b, *c.dc, *c.ac, pred[i], block);
                    else if constexpr (K == ScanKind::kDcFirst) ok = DcFirstBlock(b, *c.dc, pred[i], al, block);
                    else if constexpr (K == ScanKind::kDcRefine) DcRefineBlock(b, al, block);
                    else if constexpr (K == ScanKind::kAcFirst) ok = AcFirstBlock(b, *c.ac, ss, se, al, eobrun, block);
                    else ok = AcRefineBlock(b, *c.ac, ss, se, al, eobrun, block);
                    if (!ok) {
                        result = kCorrupt;
                        break;
                    }
                }
            }
        }
        if (result != kOk) break;
    }
    save();
    return result;
}

EntropyDecoder::Result EntropyDecoder::DecodeRow(int16_t *const rows[3], bool stopAtEnd) {
    switch (scan_.kind) {
        case ScanKind::kSequential: return Row<ScanKind::kSequential>(rows, stopAtEnd);
        case ScanKind::kDcFirst: return Row<ScanKind::kDcFirst>(rows, stopAtEnd);
        case ScanKind::kDcRefine: return Row<ScanKind::kDcRefine>(rows, stopAtEnd);
        case ScanKind::kAcFirst: return Row<ScanKind::kAcFirst>(rows, stopAtEnd);
        case ScanKind::kAcRefine: return Row<ScanKind::kAcRefine>(rows, stopAtEnd);
    }
    return kCorrupt;
}

}  // namespace velk
