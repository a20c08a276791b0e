// TIFF LZW: the encoder and decoder against each other, the decoder against
// the streams other writers make (pre-6.0 bit order, 13-bit codes), and
// damaged streams.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "formats/tiff_lzw.h"
#include "io/byte_reader.h"
#include "io/sources.h"

using namespace velk;

namespace {

// Decodes a whole strip of `expected` bytes, taken `piece` bytes at a
// time; the status of the first piece that did not come.
StatusCode Decode(const std::vector<uint8_t> &coded, size_t expected, size_t piece,
                  std::vector<uint8_t> *out) {
    io::MemoryReadScope memory(coded.data(), int64_t(coded.size()));
    io::InputFile file;
    EXPECT_EQ(file.Open(reinterpret_cast<const char *>(coded.data())), STATUS_OK);
    tiff::TiffLzwDecoder decoder;
    EXPECT_TRUE(decoder.Begin(file.Reader(), int64_t(expected)));
    out->clear();
    while (out->size() < expected) {
        const size_t n = std::min(piece, expected - out->size());
        const uint8_t *bytes = decoder.Next(n);
        if (!bytes) return decoder.status();
        out->insert(out->end(), bytes, bytes + n);
    }
    return STATUS_OK;
}

StatusCode Collect(void *context, const uint8_t *bytes, size_t count) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), bytes, bytes + count);
    return STATUS_OK;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t> &input, size_t piece) {
    std::vector<uint8_t> coded;
    tiff::TiffLzwEncoder encoder(Collect, &coded);
    EXPECT_EQ(encoder.Begin(), STATUS_OK);
    for (size_t at = 0; at < input.size(); at += piece)
        EXPECT_EQ(encoder.Encode(input.data() + at, std::min(piece, input.size() - at)), STATUS_OK);
    EXPECT_EQ(encoder.Finish(), STATUS_OK);
    EXPECT_EQ(encoder.written(), int64_t(coded.size()));
    return coded;
}

// Codes packed most or least significant bit first.
class CodeWriter {
  public:
    explicit CodeWriter(bool lsb) : lsb_(lsb) {}
    void Put(uint32_t code, int width) {
        if (lsb_) {
            acc_ |= uint64_t(code) << bits_;
            bits_ += width;
            while (bits_ >= 8) bytes.push_back(uint8_t(acc_)), acc_ >>= 8, bits_ -= 8;
        } else {
            acc_ = (acc_ << width) | code;
            bits_ += width;
            while (bits_ >= 8) bytes.push_back(uint8_t(acc_ >> (bits_ - 8))), bits_ -= 8;
        }
    }
    std::vector<uint8_t> Finish() {
        if (bits_ > 0) bytes.push_back(lsb_ ? uint8_t(acc_) : uint8_t(acc_ << (8 - bits_)));
        bits_ = 0;
        return bytes;
    }
    std::vector<uint8_t> bytes;

  private:
    bool lsb_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// A plain LZW encoder with the choices writers have made: bit order (the
// pre-6.0 streams are least significant first and widen one code later),
// the next free code at which the table is cleared, and the widest code.
std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t> &input, bool lsb, int clearAt, int widest) {
    CodeWriter out(lsb);
    std::map<std::pair<int, int>, int> table;
    int next = 258, width = 9, prefix = -1;
    const int late = lsb ? 1 : 0;
    auto grow = [&] {
        if (next == clearAt) {
            out.Put(256, width);
            table.clear();
            next = 258, width = 9;
        } else if (next > (1 << width) - 1 + late && width < widest) {
            ++width;
        }
    };
    out.Put(256, 9);
    for (uint8_t b : input) {
        if (prefix < 0) {
            prefix = b;
            continue;
        }
        auto it = table.find({prefix, b});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        out.Put(uint32_t(prefix), width);
        table[{prefix, b}] = next++;
        grow();
        prefix = b;
    }
    if (prefix >= 0) {
        out.Put(uint32_t(prefix), width);
        ++next;
        grow();
    }
    out.Put(257, width);
    return out.Finish();
}

std::vector<uint8_t> Random(size_t n, uint32_t seed, int spread) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng() % unsigned(spread));
    return v;
}

struct Input {
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs() {
    std::vector<uint8_t> gradient(200000);
    for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = uint8_t((i / 7) ^ (i >> 9));
    return {
        {"one byte", {42}},
        {"random", Random(150000, 1, 256)},
        {"few symbols", Random(150000, 2, 3)},
        {"zeros", std::vector<uint8_t>(2000000, 0)},  // long strings, many full tables
        {"gradient", gradient},
        // Short strings over more than the decoder's first window, so that
        // one ends exactly where the window is full.
        {"a strip of many megabytes", Random(5000000, 3, 4)},
    };
}

TEST(TiffLzw, EncoderAndDecoderAgreeInAnyPieces) {
    for (const Input &in : Inputs()) {
        const std::vector<uint8_t> coded = Encode(in.bytes, 4099);
        EXPECT_EQ(Encode(in.bytes, in.bytes.size()), coded) << in.name << ": pieces change nothing";
        std::vector<uint8_t> whole;
        ASSERT_EQ(Decode(coded, in.bytes.size(), in.bytes.size(), &whole), STATUS_OK) << in.name;
        EXPECT_EQ(whole, in.bytes) << in.name << " in one piece";
        for (size_t piece : {size_t(1), size_t(13), size_t(70000)}) {
            if (piece < 100 && in.bytes.size() > 200000) continue;
            std::vector<uint8_t> out;
            ASSERT_EQ(Decode(coded, in.bytes.size(), piece, &out), STATUS_OK) << in.name << " " << piece;
            EXPECT_EQ(out, in.bytes) << in.name << " " << piece;
        }
    }
    // No input at all: Clear and End.
    std::vector<uint8_t> none;
    EXPECT_EQ(Encode(none, 1), (std::vector<uint8_t>{0x80, 0x40, 0x40}));
}

// What other writers make: libtiff's form (clear at 4094), the pre-6.0
// form (bits least significant first, widening one code later), and the
// older 13-bit streams that clear only at 8190.
TEST(TiffLzw, DecodesTheStreamsOfOtherWriters) {
    struct Form {
        const char *name;
        bool lsb;
        int clearAt, widest;
    };
    const Form forms[] = {{"12-bit", false, 4094, 12}, {"pre-6.0", true, 4094, 12}, {"13-bit", false, 8190, 13}};
    for (const Form &f : forms) {
        for (const Input &in : Inputs()) {
            if (in.bytes.size() > 3000000) continue;  // the reference encoder is slow
            const std::vector<uint8_t> coded = ReferenceEncode(in.bytes, f.lsb, f.clearAt, f.widest);
            std::vector<uint8_t> out;
            ASSERT_EQ(Decode(coded, in.bytes.size(), 5000, &out), STATUS_OK) << f.name << " " << in.name;
            EXPECT_EQ(out, in.bytes) << f.name << " " << in.name;
        }
    }
    // The encoder's own streams are libtiff's form exactly.
    for (const Input &in : Inputs()) {
        if (in.bytes.size() >= 300000) continue;
        EXPECT_EQ(Encode(in.bytes, 1000), ReferenceEncode(in.bytes, false, 4094, 12)) << in.name;
    }
}

TEST(TiffLzw, DamagedStreams) {
    struct Case {
        const char *name;
        std::vector<uint32_t> codes;  // 9-bit codes, most significant bit first
        size_t expected, good;        // bytes asked, bytes that come
        StatusCode status;
    };
    const Case cases[] = {
        {"a code above the next free code", {256, 65, 66, 262}, 10, 2, STATUS_FORMAT_NOT_RECOGNISED},
        {"the next free code itself", {256, 65, 258, 257}, 3, 3, STATUS_OK},  // "A" then "AA"
        {"a first code that is no single byte", {256, 300, 257}, 4, 0, STATUS_FORMAT_NOT_RECOGNISED},
        {"End before the strip is full", {256, 65, 66, 257}, 4, 2, STATUS_READ_FAILED},
        {"data that ends without End", {256, 65, 66, 67}, 8, 3, STATUS_READ_FAILED},
    };
    for (const Case &c : cases) {
        CodeWriter w(false);
        for (uint32_t code : c.codes) w.Put(code, 9);
        std::vector<uint8_t> out;
        EXPECT_EQ(Decode(w.Finish(), c.expected, 1, &out), c.status) << c.name;
        EXPECT_EQ(out.size(), c.good) << c.name;
    }
}

}  // namespace
