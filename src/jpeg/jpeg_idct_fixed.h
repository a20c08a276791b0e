// The fixed-point constants of the 8-point inverse DCT that every form of
// the decoder's transform shares: 13 fraction bits, and 2 bits of precision
// kept between the column and the row pass.
#pragma once

namespace velk::idct {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int Fix(double x) { return int(x * (1 << kConstBits) + 0.5); }

constexpr int c0298 = Fix(0.298631336), c0390 = Fix(0.390180644), c0541 = Fix(0.541196100),
              c0765 = Fix(0.765366865), c0899 = Fix(0.899976223), c1175 = Fix(1.175875602),
              c1501 = Fix(1.501321110), c1847 = Fix(1.847759065), c1961 = Fix(1.961570560),
              c2053 = Fix(2.053119869), c2562 = Fix(2.562915447), c3072 = Fix(3.072711026);

// Shifts that descale the column pass and the row pass.
constexpr int kShift1 = kConstBits - kPass1Bits;
constexpr int kShift2 = kConstBits + kPass1Bits + 3;

}  // namespace velk::idct
