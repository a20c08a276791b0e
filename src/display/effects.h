// Paint effects: the shift register behind the random dissolves.
#pragma once

#include <cstdint>

namespace velk {

// Taps of the Galois shift register of k bits (0..32) that the dissolves
// walk: v = (v >> 1) ^ (v odd ? taps : 0) visits every value from 1 to
// 2^k - 1 before it returns to 1.
uint32_t DissolveTaps(int bits);

}  // namespace velk
