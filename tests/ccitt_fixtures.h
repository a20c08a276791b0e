// Pictures and bit strings for the CCITT coder tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velk_test::ccitt {

// Bytes from a string of '0' and '1' (first bit most significant), the
// last byte completed with zeros.
inline std::vector<uint8_t> Bits(const std::string &bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

inline std::string BitString(const std::vector<uint8_t> &bytes) {
    std::string bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) bits += (b >> i) & 1 ? '1' : '0';
    return bits;
}

// A bit string completed with zeros to whole bytes.
inline std::string Padded(std::string bits) {
    bits.append((8 - bits.size() % 8) % 8, '0');
    return bits;
}

// Packed 1-bit rows (1 = black, bits past the width 0) that exercise every
// coding mode: noise, sparse dots, rows that repeat the one above with a few
// changes, all white, all black, a half-black row, and a lone pixel at
// either end.
inline std::vector<uint8_t> MakePicture(int width, int rows, unsigned seed) {
    const size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> picture(stride * rows);
    std::mt19937 rng(seed);
    for (int y = 0; y < rows; ++y) {
        uint8_t *row = &picture[y * stride];
        const uint8_t *above = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            switch (y % 8) {
                case 0: row[i] = uint8_t(rng()); break;
                case 1: row[i] = uint8_t(rng() & rng() & rng()); break;
                case 2:
                case 3: row[i] = rng() % 9 == 0 ? uint8_t(rng()) : above[i]; break;
                case 4: row[i] = 0; break;
                case 5: row[i] = 0xFF; break;
                case 6: row[i] = i < stride / 2 ? 0xFF : 0; break;
                default: row[i] = 0;
            }
        }
        if (y % 8 == 7) {
            row[0] |= 0x80;
            row[(width - 1) / 8] |= uint8_t(0x80 >> ((width - 1) % 8));
        }
        if (width % 8) row[stride - 1] &= uint8_t(0xFF << (8 - width % 8));
    }
    return picture;
}

}  // namespace velk_test::ccitt
