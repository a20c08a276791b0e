// Fuzz target: the CCITT row decoder on arbitrary coded bytes, in a scheme,
// width and bit order picked from the first bytes, read whole and a few
// bytes at a time (which must agree), with every row checked for bits past
// the width; rows that decode are coded again and must decode the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ccitt/ccitt.h"
#include "fuzz_rows.h"

namespace {

using namespace velk::ccitt;

class Trickle final : public ChunkSource {
  public:
    Trickle(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t *out, size_t n) override {
        size_t take = std::min(n, std::min(size_ - at_, size_t(1 + at_ % 7)));
        std::memcpy(out, data_ + at_, take);
        at_ += take;
        return take;
    }

  private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1 << 16)) return 0;
    Params p;
    p.scheme = Scheme(data[0] % 3);
    p.twoDimensional = data[0] & 4;
    p.lsbFirst = data[0] & 8;
    p.width = 1 + ((data[1] | data[2] << 8) % 3000);
    const int rows = 1 + data[3] % 64;
    const uint8_t *coded = data + 4;
    const size_t length = size - 4;
    const size_t stride = RowBytes(p.width);

    Decoder whole(p, std::span<const uint8_t>(coded, length));
    Trickle trickle(coded, length);
    Decoder pieces(p, &trickle);
    fuzz::Require(whole.status() == STATUS_OK && pieces.status() == STATUS_OK);
    std::vector<uint8_t> picture(stride * rows), row(stride);
    int good = 0;
    for (int y = 0; y < rows; ++y) {
        uint8_t *out = &picture[y * stride];
        const StatusCode status = whole.DecodeRow(out);
        fuzz::Require(pieces.DecodeRow(row.data()) == status);
        fuzz::Require(std::memcmp(row.data(), out, stride) == 0);
        if (p.width % 8) fuzz::Require((out[stride - 1] & (0xFF >> (p.width % 8))) == 0);
        if (status != STATUS_OK) break;
        ++good;
    }
    // What decoded codes again to the same rows.
    if (good > 0) {
        VectorSink sink;
        Encoder encoder(p, &sink);
        for (int y = 0; y < good; ++y) fuzz::Require(encoder.EncodeRow(&picture[y * stride]) == STATUS_OK);
        fuzz::Require(encoder.Finish() == STATUS_OK);
        Decoder again(p, std::span<const uint8_t>(sink.bytes));
        for (int y = 0; y < good; ++y) {
            fuzz::Require(again.DecodeRow(row.data()) == STATUS_OK);
            fuzz::Require(std::memcmp(row.data(), &picture[y * stride], stride) == 0);
        }
    }
    return 0;
}
