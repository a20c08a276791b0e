// The fixed tables of the JPEG-style coder: zigzag order, the ITU-T T.81
// Annex K quantization and Huffman tables, the compression kinds and
// quality factors, and the process-wide custom quantization table.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Zigzag position -> natural (row-major) index of an 8x8 block (T.81
// figure A.6). Sixteen extra entries of 63 let a decoder that runs past
// position 63 on a corrupt stream land on a harmless index.
inline constexpr uint8_t kZigzagToNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Natural index -> zigzag position (the inverse of the first 64 entries).
struct ZigzagInverse {
    uint8_t index[64];
};
constexpr ZigzagInverse MakeNaturalToZigzag() {
    ZigzagInverse inverse{};
    for (int i = 0; i < 64; ++i) inverse.index[kZigzagToNatural[i]] = uint8_t(i);
    return inverse;
}
inline constexpr ZigzagInverse kNaturalToZigzag = MakeNaturalToZigzag();

// T.81 Annex K tables K.1 (luminance) and K.2 (chrominance), natural order.
inline constexpr uint8_t kLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr uint8_t kChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A Huffman table as stored in a DHT segment: the number of codes of each
// length 1..16, then the symbols in order of increasing code length.
struct HuffmanSpec {
    uint8_t counts[16];
    uint8_t values[256];
    int value_count;
};

// T.81 Annex K.3 typical tables (K.3 to K.6).
extern const HuffmanSpec kDcLuminanceHuffman;
extern const HuffmanSpec kDcChrominanceHuffman;
extern const HuffmanSpec kAcLuminanceHuffman;
extern const HuffmanSpec kAcChrominanceHuffman;

// Which table family a component uses: component 1 luminance, the others
// chrominance.
enum TableClass : int { TABLE_LUMINANCE = 0, TABLE_CHROMINANCE = 1 };

// The container a compression kind writes.
enum Container : int { CONTAINER_CMP = 0, CONTAINER_JFIF = 1, CONTAINER_TIFF = 2 };

struct CompressionKind {
    Container container;
    uint8_t h, v;          // luminance sampling of color images (0 = from the quality)
    int save_format;       // format code that saves this kind
    int probe_format;      // format code the information probe reports
};
inline constexpr int kCompressionKindCount = 7;
inline constexpr CompressionKind kCompressionKinds[kCompressionKindCount] = {
    {CONTAINER_CMP, 0, 0, 20, 5},  {CONTAINER_JFIF, 1, 1, 10, 10}, {CONTAINER_TIFF, 1, 1, 11, 11},
    {CONTAINER_JFIF, 2, 2, 21, 10}, {CONTAINER_TIFF, 2, 2, 22, 11}, {CONTAINER_JFIF, 2, 1, 23, 10},
    {CONTAINER_TIFF, 2, 1, 24, 11}};

// What a kind and a quality factor select.
struct QualitySetting {
    Container container;
    int scale;        // quantization scale; 0 is refused later, when tables are built
    uint8_t h, v;     // luminance sampling of color images
    bool halve_rows;   // code only every second row (color CMP files)
};

// Maps a kind (0..6, else STATUS_FORMAT_NOT_RECOGNISED) and a quality
// factor (-9..255; negative only with kind 0; else STATUS_BAD_QUALITY) to
// its setting. Returns STATUS_OK or the failure.
StatusCode MapKindAndQuality(int kind, int quality, QualitySetting *out);

// One quantization table in zigzag order: the custom table while it is on,
// else the Annex K table of the class scaled by scale / 50 and clamped to
// 2..255. STATUS_CODER_BAD_SCALE for a scale of 0 or above 255, else
// STATUS_OK.
StatusCode BuildQuantTable(TableClass tableClass, int scale, uint8_t out[64]);

// The process-wide custom quantization table: 64 entries in zigzag order,
// the low byte of each given value, clamped to 1..255; null turns it off.
void SetCustomQuantTable(const int32_t *values);
bool CustomQuantTableOn();

}  // namespace velk
