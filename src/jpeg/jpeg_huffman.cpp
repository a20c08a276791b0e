// Canonical Huffman code assignment (T.81 C.2) with the checks that make a
// hostile DHT segment harmless.
#include "jpeg/jpeg_huffman.h"

#include <cstring>

namespace velk {

bool BuildHuffmanTable(HuffmanTable *table, const uint8_t counts[16], const uint8_t *symbols,
                       bool isDc) {
    int total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    if (total > 256) return false;
    if (isDc) {
        for (int i = 0; i < total; ++i)
            if (symbols[i] > 15) return false;
    }
    std::memset(table, 0, sizeof *table);
    std::memcpy(table->values, symbols, size_t(total));

    uint16_t codes[256];
    uint8_t lengths[256];
    uint32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        table->offset[l] = k - int(code);
        for (int i = 0; i < counts[l - 1]; ++i) {
            codes[k] = uint16_t(code);
            lengths[k] = uint8_t(l);
            ++code;
            ++k;
        }
        // More codes of this length than the code space left holds.
        if (code > (1u << l)) return false;
        table->limit[l] = code << (16 - l);
        code <<= 1;
    }
    table->limit[17] = 0xFFFFFFFFu;

    for (int i = 0; i < total; ++i) {
        int l = lengths[i];
        if (l > kHuffFastBits) continue;
        int first = codes[i] << (kHuffFastBits - l);
        int span = 1 << (kHuffFastBits - l);
        for (int j = 0; j < span; ++j) {
            int index = first + j;
            table->fast[index] = uint16_t((l << 8) | table->values[i]);
            int run = table->values[i] >> 4, size = table->values[i] & 15;
            if (isDc || size == 0 || l + size > kHuffFastBits) continue;
            // The extra bits follow the code inside the lookahead window.
            int extra = (index >> (kHuffFastBits - l - size)) & ((1 << size) - 1);
            int value = extra < (1 << (size - 1)) ? extra - (1 << size) + 1 : extra;
            table->fast_ac[index] = int32_t(uint32_t(value) << 16) | (run << 8) | (l + size);
        }
    }
    return true;
}

}  // namespace velk
