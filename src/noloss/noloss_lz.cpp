// LZ77 match finding and symbol coding of the lossless coder's second stage.
#include "noloss/noloss_lz.h"

#include <bit>
#include <cstring>

namespace velk {

namespace {
// Replaces repeated strings by length and distance pairs and decodes them again. Push first fills
// the look-ahead; from then on each new byte takes the oldest position out of the trees, moves the
// window on by one and inserts the next position, which also finds its longest match. A step is
// coded whenever the previous one's bytes have passed, and Finish drains the look-ahead. The
// decoder must start with the same zero ring, position and model sizes, since matches may reach
// back before the first byte.
constexpr int kSymbols = 256 + kLookAhead - kLiteralLimit;  // 510
constexpr int kDistanceBitLengths = 14;                       // 0..13
// Length 3 becomes symbol 256 and length 256 becomes 509, the last of the 510.
constexpr int kLengthBase = 256 - kLiteralLimit - 1;          // length L is L + 253

// The first i in 1..kLookAhead-1 at which the two strings differ, or
// kLookAhead when they agree throughout (byte 0 is equal by construction).
int CommonLength(const uint8_t *a, const uint8_t *b) {
    int i = 1;
    // Words starting at 1, 9 up to 241 cover bytes 1..248; the tail loop compares 249..255.
    for (; i + 8 <= kLookAhead; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (uint64_t diff = x ^ y) {
            // The first differing byte in memory is the lowest of a little-endian word: a lowest
            // set bit of 19 gives 19 / 8 = 2, so i + 2.
            if constexpr (std::endian::native == std::endian::little)
                return i + std::countr_zero(diff) / 8;
            else
                return i + std::countl_zero(diff) / 8;
        }
    }
    while (i < kLookAhead && a[i] == b[i]) ++i;
    return i;
}
}  // namespace

LzSymbolEncoder::LzSymbolEncoder(ByteSink *sink) : coder_(sink) {
    symbols_.Reset(kSymbols);
    distance_bits_.Reset(kDistanceBitLengths);
}

void LzSymbolEncoder::Match(int length, int distance) {
    coder_.Encode(&symbols_, length + kLengthBase);
    uint32_t offset = static_cast<uint32_t>(distance - 1);
    // Distance 10 gives offset 9, whose 4 bits go out as 1, 0, 0, 1; distance 1 gives offset 0 and
    // no bits.
    int bits = std::bit_width(offset);
    coder_.Encode(&distance_bits_, bits);
    for (int b = 0; b < bits; ++b) coder_.EncodeHalf((offset >> b) & 1);
}

LzEncoder::LzEncoder(ByteSink *sink) : symbols_(sink) {
    for (uint16_t &p : parent_) p = kNil;
    for (uint16_t &p : right_) p = kNil;
    for (uint16_t &p : left_) p = kNil;
}

void LzEncoder::InsertNode(int r) {
    const uint8_t *key = &text_[r];
    int p = kRingSize + 1 + key[0];
    // Makes the walk leave the root by its right link, the one that holds the tree.
    int cmp = 1;
    left_[r] = right_[r] = kNil;
    match_length_ = 0;
    for (;;) {
        uint16_t *link = cmp >= 0 ? &right_[p] : &left_[p];
        if (*link == kNil) {
            *link = static_cast<uint16_t>(r);
            parent_[r] = static_cast<uint16_t>(p);
            return;
        }
        p = *link;
        int i = CommonLength(key, &text_[p]);
        cmp = i < kLookAhead ? int(key[i]) - int(text_[p + i]) : 0;
        if (i > kLiteralLimit) {
            int distance = (r - p) & kMask;
            if (i > match_length_) {
                match_distance_ = distance;
                match_length_ = i;
                // Equal strings are not kept twice: the newer position replaces the older, as it
                // stays in the ring longer.
                if (i >= kLookAhead) break;
            } else if (i == match_length_ && distance < match_distance_) {
                match_distance_ = distance;
            }
        }
    }
    // p holds the same string: r takes its place in the tree.
    parent_[r] = parent_[p];
    left_[r] = left_[p];
    right_[r] = right_[p];
    // A missing child is kNil, a valid index of parent_, so this write lands in a spare entry and
    // needs no test.
    parent_[left_[p]] = static_cast<uint16_t>(r);
    parent_[right_[p]] = static_cast<uint16_t>(r);
    if (right_[parent_[p]] == p) right_[parent_[p]] = static_cast<uint16_t>(r);
    else left_[parent_[p]] = static_cast<uint16_t>(r);
    // Marks p as outside the trees, so its later DeleteNode does nothing.
    parent_[p] = kNil;
}

void LzEncoder::DeleteNode(int p) {
    if (parent_[p] == kNil) return;
    int q;
    if (right_[p] == kNil) {
        q = left_[p];
    } else if (left_[p] == kNil) {
        q = right_[p];
    } else {
        // Replace p by the greatest node of its left subtree.
        q = left_[p];
        if (right_[q] != kNil) {
            do q = right_[q];
            while (right_[q] != kNil);
            // q has no right child, so its left child can take its place before q moves up.
            right_[parent_[q]] = left_[q];
            parent_[left_[q]] = parent_[q];
            left_[q] = left_[p];
            parent_[left_[p]] = static_cast<uint16_t>(q);
        }
        right_[q] = right_[p];
        parent_[right_[p]] = static_cast<uint16_t>(q);
    }
    parent_[q] = parent_[p];
    if (right_[parent_[p]] == p) right_[parent_[p]] = static_cast<uint16_t>(q);
    else left_[parent_[p]] = static_cast<uint16_t>(q);
    parent_[p] = kNil;
}

void LzEncoder::CodeStep() {
    // Near the end of the input a match may run on into bytes that are not input; with 2 bytes
    // left, a match of 5 becomes a literal.
    if (match_length_ > len_) match_length_ = len_;
    if (match_length_ <= kLiteralLimit) {
        match_length_ = 1;
        symbols_.Literal(text_[r_]);
    } else {
        symbols_.Match(match_length_, match_distance_);
    }
    reads_ = match_length_;
}

void LzEncoder::Prime() {
    primed_ = true;
    // The strings just before the first position may match too: the ring
    // starts out zero.
    for (int i = 1; i <= kLookAhead; ++i) InsertNode(r_ - i);
    // Comes last because every insertion overwrites the match fields, and CodeStep needs those of
    // r_.
    InsertNode(r_);
    CodeStep();
}

void LzEncoder::Push(const uint8_t *data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = data[i];
        if (!primed_) {
            text_[r_ + len_++] = c;
            if (len_ == kLookAhead) Prime();
            continue;
        }
        // Must precede the overwrite, as the tree is ordered by the string that starts here.
        DeleteNode(s_);
        text_[s_] = c;
        if (s_ < kLookAhead - 1) text_[s_ + kRingSize] = c;
        s_ = (s_ + 1) & kMask;
        r_ = (r_ + 1) & kMask;
        InsertNode(r_);
        if (--reads_ == 0) CodeStep();
    }
}

void LzEncoder::Drop() {
    DeleteNode(s_);
    s_ = (s_ + 1) & kMask;
    r_ = (r_ + 1) & kMask;
    if (--len_) InsertNode(r_);
}

void LzEncoder::Finish() {
    if (!primed_ && len_ > 0) Prime();
    if (primed_) {
        for (;;) {
            for (; reads_ > 0; --reads_) Drop();
            if (len_ <= 0) break;
            CodeStep();
        }
    }
    symbols_.Finish();
}

LzDecoder::LzDecoder(ByteSource *source) : coder_(source) {
    symbols_.Reset(kSymbols);
    distance_bits_.Reset(kDistanceBitLengths);
}

int LzDecoder::Next(uint8_t out[kLookAhead]) {
    int symbol = coder_.Decode(&symbols_);
    if (symbol < 256) {
        out[0] = static_cast<uint8_t>(symbol);
        ring_[r_] = out[0];
        r_ = (r_ + 1) & kMask;
        return 1;
    }
    int length = symbol - kLengthBase;
    int bits = coder_.Decode(&distance_bits_);
    uint32_t offset = 0;
    for (int b = 0; b < bits; ++b) offset |= static_cast<uint32_t>(coder_.DecodeHalf()) << b;
    // Distances run 1..8191; 13 bits could also spell 8192.
    if (offset >= kRingSize - 1) return 0;
    int from = (r_ - static_cast<int>(offset) - 1) & kMask;
    // Goes byte by byte because source and output may overlap: distance 1 with length 5 repeats
    // the last byte five times.
    for (int k = 0; k < length; ++k) {
        uint8_t c = ring_[(from + k) & kMask];
        out[k] = c;
        ring_[r_] = c;
        r_ = (r_ + 1) & kMask;
    }
    return length;
}

}  // namespace velk
