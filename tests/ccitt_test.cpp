// The CCITT row coder: round trips in every scheme, the exact bits of the
// T.4/T.6 codes it writes, and damaged or hostile coded data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ccitt/ccitt.h"
#include "ccitt_fixtures.h"

namespace {

using namespace velk::ccitt;
using velk_test::ccitt::Bits;
using velk_test::ccitt::BitString;
using velk_test::ccitt::MakePicture;
using velk_test::ccitt::Padded;

struct Variant {
    const char *name;
    Scheme scheme;
    bool twoDimensional, alignEol, lsbFirst;
};

constexpr Variant kVariants[] = {
    {"MH", Scheme::kModifiedHuffman, false, false, false},
    {"MH lsb", Scheme::kModifiedHuffman, false, false, true},
    {"G3 1D", Scheme::kGroup3, false, false, false},
    {"G3 1D aligned lsb", Scheme::kGroup3, false, true, true},
    {"G3 2D", Scheme::kGroup3, true, false, false},
    {"G3 2D aligned", Scheme::kGroup3, true, true, false},
    {"G4", Scheme::kGroup4, false, false, false},
    {"G4 lsb", Scheme::kGroup4, false, false, true},
};

Params ParamsOf(const Variant &v, int width) {
    Params p;
    p.width = width;
    p.scheme = v.scheme;
    p.twoDimensional = v.twoDimensional;
    p.alignEol = v.alignEol;
    p.lsbFirst = v.lsbFirst;
    return p;
}

std::vector<uint8_t> Encode(const Params &p, const std::vector<uint8_t> &picture, int rows) {
    VectorSink sink;
    Encoder encoder(p, &sink);
    EXPECT_EQ(encoder.status(), STATUS_OK);
    const size_t stride = RowBytes(p.width);
    for (int y = 0; y < rows; ++y) EXPECT_EQ(encoder.EncodeRow(&picture[y * stride]), STATUS_OK);
    EXPECT_EQ(encoder.Finish(), STATUS_OK);
    EXPECT_EQ(encoder.bytes_written(), int64_t(sink.bytes.size()));
    return sink.bytes;
}

// Serves coded bytes a few at a time, as a filter joining records would.
class TrickleSource final : public ChunkSource {
  public:
    explicit TrickleSource(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    size_t Read(uint8_t *out, size_t n) override {
        const size_t take = std::min({n, bytes_.size() - at_, size_t(1 + at_ % 3)});
        std::memcpy(out, bytes_.data() + at_, take);
        at_ += take;
        return take;
    }

  private:
    const std::vector<uint8_t> &bytes_;
    size_t at_ = 0;
};

// Every scheme codes and decodes every kind of row at widths around byte
// and word boundaries and around the longest make-up code, read whole and
// read a few bytes at a time.
TEST(CcittRoundTrip, EverySchemeWidthAndPicture) {
    const int kWidths[] = {1, 2, 7, 8, 9, 63, 64, 65, 127, 1728, 2560, 2623, 2624, 2625, 5184};
    const int rows = 24;
    for (const Variant &v : kVariants) {
        for (int width : kWidths) {
            SCOPED_TRACE(std::string(v.name) + " width " + std::to_string(width));
            const Params p = ParamsOf(v, width);
            const std::vector<uint8_t> picture = MakePicture(width, rows, unsigned(width));
            const std::vector<uint8_t> coded = Encode(p, picture, rows);
            const size_t stride = RowBytes(width);
            std::vector<uint8_t> row(stride);

            Decoder whole(p, std::span<const uint8_t>(coded));
            TrickleSource trickle(coded);
            Decoder pieces(p, &trickle);
            ASSERT_EQ(whole.status(), STATUS_OK);
            ASSERT_EQ(pieces.status(), STATUS_OK);
            for (int y = 0; y < rows; ++y) {
                ASSERT_EQ(whole.DecodeRow(row.data()), STATUS_OK) << "row " << y;
                ASSERT_EQ(0, std::memcmp(row.data(), &picture[y * stride], stride)) << "row " << y;
                ASSERT_EQ(pieces.DecodeRow(row.data()), STATUS_OK) << "row " << y;
                ASSERT_EQ(0, std::memcmp(row.data(), &picture[y * stride], stride)) << "row " << y;
            }
        }
    }
}

// Pixels past the width are not coded, and inverted rows code 0 as black.
TEST(CcittRoundTrip, PaddingBitsIgnoredAndInversion) {
    const int width = 13;
    Params p;
    p.width = width;
    p.scheme = Scheme::kGroup4;
    const uint8_t row[2] = {0x5A, 0xA7};  // the last three bits lie past the width
    const uint8_t inverted[2] = {0xA5, 0x58};
    VectorSink sink, sink_inverted;
    Encoder plain(p, &sink), other(p, &sink_inverted);
    ASSERT_EQ(plain.EncodeRow(row), STATUS_OK);
    ASSERT_EQ(other.EncodeRow(inverted, true), STATUS_OK);
    plain.Finish();
    other.Finish();
    EXPECT_EQ(sink.bytes, sink_inverted.bytes);
    Decoder decoder(p, std::span<const uint8_t>(sink.bytes));
    uint8_t out[2];
    ASSERT_EQ(decoder.DecodeRow(out), STATUS_OK);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[1], 0xA0);  // written 0 past the width
}

// ---------------------------------------------------------------------
// The bits written

std::string Coded(const Params &p, const std::vector<std::vector<uint8_t>> &rows) {
    VectorSink sink;
    Encoder encoder(p, &sink);
    for (const auto &row : rows) EXPECT_EQ(encoder.EncodeRow(row.data()), STATUS_OK);
    EXPECT_EQ(encoder.Finish(), STATUS_OK);
    return BitString(sink.bytes);
}

std::vector<uint8_t> White(int width) { return std::vector<uint8_t>(RowBytes(width), 0); }

TEST(CcittCodes, RunsUseMakeupCodesAndTheLongestRepeats) {
    struct Case {
        int width;
        const char *bits;  // one all-white row in modified Huffman, byte-aligned
    } cases[] = {
        {8, "10011"},                                   // terminating 8
        {64, "11011" "00110101"},                       // make-up 64, terminating 0
        {1728, "010011011" "00110101"},                 // the longest color make-up
        {2623, "000000011111" "00110100"},              // 2560 + 63
        {2624, "000000011111" "11011" "00110101"},      // 2560 repeated only above 2623
        {5250, "000000011111" "000000011111" "10010" "0111"},  // 2560 + 2560 + 128 + 2
    };
    for (const Case &c : cases) {
        Params p;
        p.width = c.width;
        p.scheme = Scheme::kModifiedHuffman;
        EXPECT_EQ(Coded(p, {White(c.width)}), Padded(c.bits)) << "width " << c.width;
    }
    // A black row starts with a white run of 0.
    Params p;
    p.width = 8;
    p.scheme = Scheme::kModifiedHuffman;
    EXPECT_EQ(Coded(p, {{0xFF}}), Padded("00110101" "000101"));
}

TEST(CcittCodes, Group3RowsEolsTagsAndRtc) {
    Params p;
    p.width = 8;
    p.scheme = Scheme::kGroup3;
    const std::string eol = "000000000001";
    // One-dimensional: an EOL before each row, six EOLs after the last.
    std::string rtc;
    for (int i = 0; i < 6; ++i) rtc += eol;
    EXPECT_EQ(Coded(p, {White(8), {0xF0}}),
              Padded(eol + "10011" + eol + "00110101" "011" "1011" + rtc));

    // Two-dimensional with K = 4: rows 1, 5, 9 carry tag 1 and are coded
    // one-dimensionally, the others tag 0 and a vertical mode; every EOL of
    // the RTC is followed by a 1.
    p.twoDimensional = true;
    std::string expected;
    for (int y = 0; y < 9; ++y) expected += y % 4 == 0 ? eol + "1" + "10011" : eol + "0" + "1";
    for (int i = 0; i < 6; ++i) expected += eol + "1";
    EXPECT_EQ(Coded(p, std::vector<std::vector<uint8_t>>(9, White(8))), Padded(expected));
}

TEST(CcittCodes, AlignedEolsEndOnByteBoundaries) {
    for (bool two : {false, true}) {
        Params p;
        p.width = 37;
        p.scheme = Scheme::kGroup3;
        p.twoDimensional = two;
        p.alignEol = true;
        const std::vector<uint8_t> picture = MakePicture(p.width, 12, 3);
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < 12; ++y)
            rows.emplace_back(picture.begin() + y * 5, picture.begin() + y * 5 + 5);
        const std::string bits = Coded(p, rows);
        // Every run of eleven zeros and a one (only EOLs hold one) ends on a
        // byte boundary.
        int eols = 0;
        for (size_t at = bits.find("000000000001"); at != std::string::npos;
             at = bits.find("000000000001", at + 12)) {
            size_t end = at + 12;
            EXPECT_EQ(end % 8, 0u) << "EOL at bit " << at;
            ++eols;
        }
        EXPECT_EQ(eols, 12 + 6);
        // Without alignment some EOL ends inside a byte.
        p.alignEol = false;
        const std::string loose = Coded(p, rows);
        bool inside = false;
        for (size_t at = loose.find("000000000001"); at != std::string::npos;
             at = loose.find("000000000001", at + 12))
            inside |= (at + 12) % 8 != 0;
        EXPECT_TRUE(inside);
    }
}

TEST(CcittCodes, Group4ModesAndEofb) {
    Params p;
    p.width = 8;
    p.scheme = Scheme::kGroup4;
    const std::string eofb = "000000000001" "000000000001";
    // An all-white row against the white reference: V0 at the row end.
    EXPECT_EQ(Coded(p, {White(8)}), Padded("1" + eofb));
    // 0011 0000 against white: horizontal (white 2, black 2), then V0 at
    // the row end. Then 0001 1000 against it: VR1 (a1 3, b1 2), VR1 (a1 5,
    // b1 4) and V0 at the row end.
    EXPECT_EQ(Coded(p, {{0x30}, {0x18}}),
              Padded("001" "0111" "11" "1" "011" "011" "1" + eofb));
    // 1100 0000 starts with a white run of 0. Below it 0000 0011: the black
    // run above lies wholly left of a1 and is passed, then VL2 (a1 6, b1
    // 8) and V0.
    EXPECT_EQ(Coded(p, {{0xC0}, {0x03}}),
              Padded("001" "00110101" "11" "1" "0001" "000010" "1" + eofb));
}

// ---------------------------------------------------------------------
// Decoding damaged and hostile data

struct RowExpect {
    StatusCode status;
    std::vector<uint8_t> row;
};

struct HostileCase {
    const char *name;
    Scheme scheme;
    bool twoDimensional;
    int width;
    std::string bits;
    std::vector<RowExpect> rows;
};

TEST(CcittDecode, DamagedAndHostileStreams) {
    const std::string eol = "000000000001";
    std::string old_ending;
    for (int i = 0; i < 8; ++i) old_ending += eol + "1";
    const HostileCase cases[] = {
        {"G3: fill zeros before the first EOL", Scheme::kGroup3, false, 8,
         "0000000000000000000000" + eol + "0111" "10" "1000", {{STATUS_OK, {0x38}}}},
        {"G3: an extra EOL before the first row", Scheme::kGroup3, true, 8,
         eol + "1" + eol + "1" "0111" "10" "1000" + eol + "0" "111", {{STATUS_OK, {0x38}}, {STATUS_OK, {0x38}}}},
        {"G4: the ending of older files, EOL and 1 eight times", Scheme::kGroup4, false, 8,
         "1" + old_ending, {{STATUS_OK, {0}}}},
        {"G3: a run past the row is cut at its end", Scheme::kGroup3, false, 4,
         eol + "0111" "0011", {{STATUS_OK, {0x30}}}},
        {"MH: a run past the row is cut at its end", Scheme::kModifiedHuffman, false, 4,
         "10011" "000" "0111" "11" "0000", {{STATUS_OK, {0x00}}, {STATUS_OK, {0x30}}}},
        {"no data at all", Scheme::kGroup4, false, 8, "", {{STATUS_CCITT_BAD_CODE, {0}}}},
        {"G3: no EOL anywhere", Scheme::kGroup3, false, 8, "10011000",
         {{STATUS_CCITT_BAD_CODE, {0}}}},
        {"G3 1D: an invalid code ends the row, the next EOL resynchronises",
         Scheme::kGroup3, false, 16,
         eol + "1011" "10" "000000001000" "10101" + eol + "10011" "000101",
         {{STATUS_OK, {0x0E, 0x00}}, {STATUS_OK, {0x00, 0xFF}}}},
        {"G3 1D: an EOL cuts a row short", Scheme::kGroup3, false, 16,
         eol + "1011" "10" + eol + "0111" "010" "000011",
         {{STATUS_OK, {0x0E, 0x00}}, {STATUS_OK, {0x20, 0x00}}}},
        {"G3: RTC before the last row ends the page", Scheme::kGroup3, false, 8,
         eol + "10011" + eol + eol + eol,
         {{STATUS_OK, {0}}, {STATUS_CCITT_BAD_CODE, {0}}, {STATUS_CCITT_BAD_CODE, {0}}}},
        {"G3 2D: an EOL inside a two-dimensional row", Scheme::kGroup3, true, 8,
         eol + "1" "1000" "010" "1011" + eol + "0" "1" "1" + eol + "1" "1000" "010" "1011",
         {{STATUS_OK, {0x10}}, {STATUS_CCITT_EOL_IN_ROW, {0x10}}, {STATUS_OK, {0x10}}}},
        {"G4: an invalid extension", Scheme::kGroup4, false, 8, "0000001000" "1111",
         {{STATUS_CCITT_BAD_MODE, {0}}}},
        {"G4: a vertical mode that moves back", Scheme::kGroup4, false, 8,
         "001" "0111" "11" "1" + std::string("1" "0000010"),
         {{STATUS_OK, {0x30}}, {STATUS_CCITT_BAD_MODE, {0}}}},
        {"G4: EOFB before the last row", Scheme::kGroup4, false, 8,
         "001" "0111" "11" "1" + eol + eol,
         {{STATUS_OK, {0x30}}, {STATUS_CCITT_BAD_CODE, {0}}, {STATUS_CCITT_BAD_CODE, {0}}}},
        {"G4: EOFB inside a row leaves its rest white", Scheme::kGroup4, false, 8,
         "001" "0111" "11" + eol + eol, {{STATUS_OK, {0x30}}, {STATUS_CCITT_BAD_CODE, {0}}}},
        {"G4: data ending inside a row", Scheme::kGroup4, false, 8, "001" "0111",
         {{STATUS_CCITT_BAD_CODE, {0}}}},
        {"G4: uncompressed mode", Scheme::kGroup4, false, 12,
         "0000001111" "1" "01" "000001" "00000011" "1", {{STATUS_OK, {0xA0, 0xF0}}}},
        {"G4: uncompressed mode cut short", Scheme::kGroup4, false, 12, "0000001111" "1" "01",
         {{STATUS_CCITT_UNCOMPRESSED_END, {0xA0, 0x00}}}},
        {"G3 1D: uncompressed mode, exit to a black run", Scheme::kGroup3, false, 12,
         eol + "000000001111" "01" "0000000011" "10" "1100", {{STATUS_OK, {0x4E, 0x00}}}},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        Params p;
        p.width = c.width;
        p.scheme = c.scheme;
        p.twoDimensional = c.twoDimensional;
        const std::vector<uint8_t> data = Bits(c.bits);
        Decoder decoder(p, std::span<const uint8_t>(data));
        ASSERT_EQ(decoder.status(), STATUS_OK);
        for (size_t y = 0; y < c.rows.size(); ++y) {
            std::vector<uint8_t> row(RowBytes(c.width), 0xEE);
            EXPECT_EQ(decoder.DecodeRow(row.data()), c.rows[y].status) << "row " << y;
            EXPECT_EQ(row, c.rows[y].row) << "row " << y;
        }
    }
}

// Cut at every length, a stream decodes the rows it holds in full exactly
// and reports the rest as cut short; nothing is read past the data.
TEST(CcittDecode, EveryPrefixOfAStream) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        const int width = 45, rows = 6;
        const Params p = ParamsOf(v, width);
        const std::vector<uint8_t> picture = MakePicture(width, rows, 11);
        const std::vector<uint8_t> coded = Encode(p, picture, rows);
        const size_t stride = RowBytes(width);
        int previous_good = 0;
        for (size_t cut = 0; cut <= coded.size(); ++cut) {
            // A copy of exactly `cut` bytes, so the address sanitizer sees
            // any read past it.
            std::vector<uint8_t> prefix(coded.begin(), coded.begin() + cut);
            std::vector<uint8_t> out(stride * rows);
            int good = 0;
            DecodeStrip(p, prefix, rows, out.data(), stride, &good);
            ASSERT_GE(good, previous_good) << "cut " << cut;
            previous_good = good;
            for (int y = 0; y < good; ++y)
                ASSERT_EQ(0, std::memcmp(&out[y * stride], &picture[y * stride], stride))
                    << "cut " << cut << " row " << y;
            for (int y = good; y < rows; ++y)
                ASSERT_TRUE(std::all_of(&out[y * stride], &out[y * stride] + stride,
                                        [](uint8_t b) { return b == 0; }))
                    << "cut " << cut << " row " << y;
        }
        EXPECT_EQ(previous_good, rows);
    }
}

// A strip of modified Huffman rows with a bad code: the rows before it
// stand, it and the rest of the strip are white.
TEST(CcittDecode, StripWithABadModifiedHuffmanRowIsWhiteFromThere) {
    Params p;
    p.width = 8;
    p.scheme = Scheme::kModifiedHuffman;
    const std::vector<uint8_t> data = Bits(std::string("0111" "11" "1011" "000000") +  // 0011 0000
                                           "00000000" "11111111" +                 // no such code
                                           "10011" "000");
    std::vector<uint8_t> out(3, 0xEE);
    int good = -1;
    EXPECT_EQ(DecodeStrip(p, data, 3, out.data(), 1, &good), STATUS_CCITT_BAD_CODE);
    EXPECT_EQ(good, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x30, 0x00, 0x00}));
}

TEST(CcittDecode, Group3MissingRtcStillEndsWell) {
    // The last row needs no EOL after it.
    Params p;
    p.width = 8;
    p.scheme = Scheme::kGroup3;
    const std::vector<uint8_t> data = Bits("000000000001" "10011");
    Decoder decoder(p, std::span<const uint8_t>(data));
    uint8_t row = 0xEE;
    EXPECT_EQ(decoder.DecodeRow(&row), STATUS_OK);
    EXPECT_EQ(row, 0);
}

TEST(CcittDecode, BadParameters) {
    Params p;
    p.width = 0;
    const uint8_t byte = 0;
    EXPECT_EQ(Decoder(p, std::span<const uint8_t>(&byte, 1)).status(), STATUS_BAD_PARAMETER);
    VectorSink sink;
    EXPECT_EQ(Encoder(p, &sink).status(), STATUS_BAD_PARAMETER);
    p.width = 8;
    p.k = 0;
    EXPECT_EQ(Encoder(p, &sink).status(), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_Create1BitTable(), STATUS_OK);
    VELK_Free1BitTable();
    EXPECT_EQ(VELK_Create1BitTable(), STATUS_OK);
}

class FailingSink final : public ByteSink {
  public:
    bool Write(const uint8_t *, size_t) override { return false; }
};

TEST(CcittEncode, SinkFailureIsReported) {
    Params p;
    p.width = 1728;
    p.scheme = Scheme::kGroup3;
    FailingSink sink;
    Encoder encoder(p, &sink);
    const std::vector<uint8_t> picture = MakePicture(p.width, 400, 5);
    StatusCode status = STATUS_OK;
    for (int y = 0; y < 400 && status == STATUS_OK; ++y)
        status = encoder.EncodeRow(&picture[y * RowBytes(p.width)]);
    if (status == STATUS_OK) status = encoder.Finish();
    EXPECT_EQ(status, STATUS_WRITE_FAILED);
}

// Coders share nothing but the immutable tables: many threads coding at
// once, in different schemes, each get what one thread alone gets (the
// first ones also race to build the tables).
TEST(CcittThreads, CodersOnManyThreadsAgree) {
    struct Job {
        Params p;
        std::vector<uint8_t> picture, coded, decoded;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < 8; ++i) {
        Job job;
        job.p = ParamsOf(kVariants[i % std::size(kVariants)], int(300 + 17 * i));
        job.picture = MakePicture(job.p.width, 40, unsigned(i));
        jobs.push_back(std::move(job));
    }
    std::vector<std::thread> threads;
    for (Job &job : jobs) {
        threads.emplace_back([&job] {
            for (int round = 0; round < 20; ++round) {
                VectorSink sink;
                Encoder encoder(job.p, &sink);
                const size_t stride = RowBytes(job.p.width);
                for (int y = 0; y < 40; ++y) encoder.EncodeRow(&job.picture[y * stride]);
                encoder.Finish();
                std::vector<uint8_t> out(stride * 40);
                Decoder decoder(job.p, std::span<const uint8_t>(sink.bytes));
                for (int y = 0; y < 40; ++y) decoder.DecodeRow(&out[y * stride]);
                if (round == 0) job.coded = sink.bytes, job.decoded = out;
                if (sink.bytes != job.coded || out != job.decoded) job.decoded.clear();
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (const Job &job : jobs) {
        EXPECT_EQ(job.decoded, job.picture);
        EXPECT_EQ(job.coded, Encode(job.p, job.picture, 40));
    }
}

}  // namespace
