// Huffman decoding tables of baseline JPEG (ITU-T T.81 Annex C), built from
// untrusted code counts and checked before use.
#pragma once

#include <cstdint>

namespace velk {

// Codes up to this many bits are resolved by one table lookup.
constexpr int kHuffFastBits = 10;

struct HuffmanTable {
    // Lookahead: (code length << 8) | symbol for every prefix of kHuffFastBits
    // bits whose code is that short; 0 when the code is longer.
    uint16_t fast[1 << kHuffFastBits];
    // AC lookahead that also takes the coefficient's extra bits when code and
    // extra bits together fit: (value << 16) | (run << 8) | total length; 0
    // otherwise.
    int32_t fast_ac[1 << kHuffFastBits];
    // Slow path, codes left-aligned to 16 bits: a code of length l is below
    // limit[l]; its symbol is values[(code >> (16 - l)) + offset[l]].
    uint32_t limit[18];
    int32_t offset[17];
    uint8_t values[256];
};

// Builds a table from the 16 code counts and the symbols of a DHT entry.
// False when the counts add up to more than 256 or more codes are declared
// than fit their lengths (an over-subscribed code), or when a DC symbol
// (isDc) names a magnitude category above 15.
bool BuildHuffmanTable(HuffmanTable *table, const uint8_t counts[16], const uint8_t *symbols,
                       bool isDc);

}  // namespace velk
