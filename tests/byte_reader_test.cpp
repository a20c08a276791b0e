// The bounded byte reader over the hooks.
#include <gtest/gtest.h>

#include <vector>

#include "io/byte_reader.h"
#include "io/sources.h"
#include "test_util.h"
#include "velk.h"

using namespace velk;

namespace {

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i);
    return bytes;
}

// A hook set that answers at most 3 bytes a read, as a pipe-like source may.
std::vector<uint8_t> g_trickle;
int g_trickle_pos;
int TrickleOpen(const char *, int, int) { return g_trickle_pos = 0, 9; }
int TrickleRead(int, void *buffer, unsigned count) {
    int n = std::min<int>({int(count), 3, int(g_trickle.size()) - g_trickle_pos});
    std::memcpy(buffer, g_trickle.data() + g_trickle_pos, n);
    g_trickle_pos += n;
    return n;
}
int TrickleSeek(int, int offset, int origin) {
    int64_t target = origin == 0 ? offset : origin == 1 ? g_trickle_pos + offset
                                                        : int64_t(g_trickle.size()) + offset;
    if (target < 0) return -1;
    return g_trickle_pos = int(target);
}
int TrickleClose(int) { return 0; }

}  // namespace

TEST(ByteReader, NumbersInBothByteOrders) {
    std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04};
    io::MemoryReadScope memory(data.data(), int64_t(data.size()));
    io::InputFile file;
    ASSERT_EQ(file.Open("x"), STATUS_OK);
    io::ByteReader in = file.Reader();
    EXPECT_EQ(in.size(), 12);
    EXPECT_EQ(in.u16le(), 0x3412);
    EXPECT_EQ(in.u16be(), 0x5678);
    EXPECT_EQ(in.u32le(), 0xF0DEBC9Au);
    EXPECT_EQ(in.u32be(), 0x01020304u);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.u8(), 0) << "nothing left";
    EXPECT_FALSE(in.ok());
}

TEST(ByteReader, TheFirstShortReadIsStickyAndConsumesNothing) {
    std::vector<uint8_t> data = Bytes(10);
    io::MemoryReadScope memory(data.data(), 10);
    io::InputFile file;
    ASSERT_EQ(file.Open("x"), STATUS_OK);
    io::ByteReader in = file.Reader();
    uint8_t out[16] = {};
    ASSERT_TRUE(in.skip(4));
    EXPECT_FALSE(in.read_exact(out, 7)) << "6 bytes left";
    EXPECT_EQ(out[0], 0) << "a failed read copies nothing";
    EXPECT_FALSE(in.read_exact(out, 1)) << "and nothing is read after it";
    EXPECT_FALSE(in.skip(0));
    EXPECT_FALSE(in.seek(0));
    EXPECT_EQ(in.remaining(), 0);
    // Seeks and skips outside the view fail the same way.
    io::ByteReader again = file.Reader();
    EXPECT_TRUE(again.seek(10)) << "the end itself is a position";
    EXPECT_FALSE(again.seek(11));
    io::ByteReader back = file.Reader();
    EXPECT_FALSE(back.skip(-1));
    // read_some takes what is left without failing.
    io::ByteReader some = file.Reader();
    some.seek(7);
    EXPECT_EQ(some.read_some(out, 16), 3u);
    EXPECT_TRUE(some.ok());
    EXPECT_EQ(out[2], 9);
}

TEST(ByteReader, SubReadersCannotLeaveTheirSegment) {
    std::vector<uint8_t> data = Bytes(100);
    io::MemoryReadScope memory(data.data(), 100);
    io::InputFile file;
    ASSERT_EQ(file.Open("x"), STATUS_OK);
    io::ByteReader in = file.Reader();
    in.skip(10);
    io::ByteReader segment = in.sub(20);
    EXPECT_EQ(in.tell(), 30) << "the parent moves past the segment";
    EXPECT_EQ(segment.tell(), 0) << "offsets count from the segment's start";
    EXPECT_TRUE(segment.seek(5));
    EXPECT_EQ(segment.u8(), 15);
    uint8_t out[32];
    EXPECT_FALSE(segment.read_exact(out, 15)) << "14 bytes left in the segment";
    EXPECT_TRUE(in.ok()) << "the parent is unaffected";
    EXPECT_EQ(in.u8(), 30);
    // A segment longer than what is left fails both.
    io::ByteReader tooLong = in.sub(80);
    EXPECT_FALSE(tooLong.ok());
    EXPECT_FALSE(in.ok());
    // A window leaves the reader in place and is bounded too.
    io::ByteReader whole = file.Reader();
    io::ByteReader w = whole.window(90, 10);
    EXPECT_EQ(w.u8(), 90);
    EXPECT_EQ(whole.tell(), 0);
    EXPECT_FALSE(whole.window(95, 10).ok());
    EXPECT_FALSE(whole.window(-1, 1).ok());
}

// Reads larger than the buffer, reads across refills, and a source that
// answers a few bytes at a time all see the same bytes.
TEST(ByteReader, BufferedReadsMatchTheData) {
    g_trickle = Bytes(100000);
    for (int i = 0; i < 100000; ++i) g_trickle[i] = uint8_t(i * 13 ^ i >> 8);
    VELK_RedirectIO(TrickleOpen, TrickleRead, nullptr, TrickleSeek, TrickleClose);
    {
        io::InputFile file;
        ASSERT_EQ(file.Open("x", 4096), STATUS_OK);
        io::ByteReader in = file.Reader();
        EXPECT_EQ(in.size(), 100000);
        std::vector<uint8_t> out(100000);
        ASSERT_TRUE(in.read_exact(out.data(), 4000));
        ASSERT_TRUE(in.read_exact(out.data() + 4000, 200));  // across a refill
        ASSERT_TRUE(in.read_exact(out.data() + 4200, 50000));  // larger than the buffer
        for (size_t i = 54200; i < 100000; ++i) out[i] = in.u8();
        EXPECT_TRUE(in.ok());
        EXPECT_EQ(out, g_trickle);
        // Going back re-reads the same bytes.
        ASSERT_TRUE(in.seek(4100));
        EXPECT_EQ(in.u8(), g_trickle[4100]);
    }
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(ByteReader, OpeningReportsTheHooksAnswer) {
    io::InputFile file;
    EXPECT_EQ(file.Open("/nonexistent/velk"), STATUS_OPEN_FAILED);
    EXPECT_FALSE(file.Reader().ok());
    EXPECT_FALSE(io::ByteReader().ok());
}
