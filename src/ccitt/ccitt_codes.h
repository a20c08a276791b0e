// The code tables of ITU-T T.4 (tables 2 and 3: terminating and make-up
// codes, table 4: two-dimensional mode codes, the extension and
// uncompressed-mode codes) and the decode tables built from them.
#pragma once

#include <cstdint>

namespace velk::ccitt {

struct Code {
    uint16_t bits;   // the code, right-aligned
    uint8_t length;  // in bits
};

// Parses a code written as its bits ("0111").
constexpr Code C(const char *s) {
    Code c{0, 0};
    for (; *s; ++s) c.bits = uint16_t(c.bits << 1 | (*s == '1')), ++c.length;
    return c;
}

// T.4 table 2: terminating codes for runs 0 to 63.
inline constexpr Code kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

inline constexpr Code kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),
    C("011"),          C("0011"),         C("0010"),         C("00011"),
    C("000101"),       C("000100"),       C("0000100"),      C("0000101"),
    C("0000111"),      C("00000100"),     C("00000111"),     C("000011000"),
    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),
    C("00000010111"),  C("00000011000"),  C("000011001010"), C("000011001011"),
    C("000011001100"), C("000011001101"), C("000001101000"), C("000001101001"),
    C("000001101010"), C("000001101011"), C("000011010010"), C("000011010011"),
    C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"),
    C("000001010100"), C("000001010101"), C("000001010110"), C("000001010111"),
    C("000001100100"), C("000001100101"), C("000001010010"), C("000001010011"),
    C("000000100100"), C("000000110111"), C("000000111000"), C("000000100111"),
    C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// T.4 table 3: make-up codes for 64 to 1728 (index run / 64 - 1) ...
inline constexpr Code kWhiteMakeup[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),
    C("00110111"),  C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),
    C("011001100"), C("011001101"), C("011010010"), C("011010011"), C("011010100"),
    C("011010101"), C("011010110"), C("011010111"), C("011011000"), C("011011001"),
    C("011011010"), C("011011011"), C("010011000"), C("010011001"), C("010011010"),
    C("011000"),    C("010011011"),
};

inline constexpr Code kBlackMakeup[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"),
};

// ... and the extended make-up codes for 1792 to 2560 shared by both colors
// (index run / 64 - 28).
inline constexpr Code kExtendedMakeup[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"),
    C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"),
    C("000000011111"),
};

inline constexpr Code kEol = C("000000000001");

// T.4 table 4: two-dimensional mode codes.
inline constexpr Code kPass = C("0001");
inline constexpr Code kHorizontal = C("001");
// Vertical modes by a1 - b1 + 3 (left 3 ... 0 ... right 3).
inline constexpr Code kVertical[7] = {
    C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011"),
};
// Entrance to uncompressed mode from a two-dimensional row and from a
// one-dimensional one.
inline constexpr Code kUncompressed2D = C("0000001111");
inline constexpr Code kUncompressed1D = C("000000001111");

// The make-up code for a multiple of 64 from 64 to 2560.
constexpr Code Makeup(bool black, int run) {
    const int i = run / 64;
    return i >= 28 ? kExtendedMakeup[i - 28] : black ? kBlackMakeup[i - 1] : kWhiteMakeup[i - 1];
}

// ---------------------------------------------------------------------
// Decode tables: a first lookup on the next 8 bits, and for longer codes
// a second one on as many bits as the longest code under that prefix needs.

enum Kind : uint8_t {
    kTerminating,  // value: the run, below 64
    kMakeup,       // value: the run, a multiple of 64
    kLink,         // value: offset of the second table, length: bits it takes
    kZeros,        // eight zero bits: fill, an EOL, or a one-dimensional extension
    kInvalid,      // no code starts with these bits
};

struct RunEntry {
    uint16_t value;
    uint8_t length;  // bits of the code (kLink: index bits of the second table)
    uint8_t kind;
};

// Symbols of two-dimensional rows: pass, horizontal, the seven vertical
// modes in the order of a1 - b1 (kModeV0 + d for an offset d of -3 to 3),
// an extension (0000001 and three more bits) and seven zeros (an EOL or
// EOFB starts).
enum Mode : uint8_t {
    kModePass,
    kModeHorizontal,
    kModeVL3,
    kModeVL2,
    kModeVL1,
    kModeV0,
    kModeVR1,
    kModeVR2,
    kModeVR3,
    kModeExtension,
    kModeZeros,
};

struct ModeEntry {
    uint8_t mode;
    uint8_t length;
};

struct DecodeTables {
    RunEntry first[2][256];  // by color: 0 white, 1 black
    RunEntry second[2][256];
    ModeEntry modes[256];
};

// The tables, built on first use (thread-safely) and immutable after.
const DecodeTables &Tables();

}  // namespace velk::ccitt
