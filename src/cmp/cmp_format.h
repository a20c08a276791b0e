// Layout constants of the CMP container shared by its writer and reader.
#pragma once

#include <cstdint>

namespace velk {

constexpr int kCmpHeaderBytes = 24;
// Added (mod 256) to every byte of a CMP file between the end of its
// header block (header and stamp) and its trailer; readers subtract it.
constexpr uint8_t kCmpByteOffset = 0xA5;
constexpr int kCmpTrailerBytes = 12;
// Byte 5: what follows the header.
constexpr uint8_t kCmpBlockStamp = 0x10;
constexpr uint8_t kCmpBlockPalette = 0x01;  // 768 palette bytes (read only)
// Byte 6: coding flags.
constexpr uint8_t kCmpRowsHalved = 0x80;
constexpr uint8_t kCmpGray = 0x40;
constexpr uint8_t kCmpLuma1x1 = 0x20;
constexpr uint8_t kCmpLuma2x2 = 0x10;
// Byte 21: the first coded row is the top row.
constexpr uint8_t kCmpTopRowFirst = 0x20;

}  // namespace velk
