// Buffer compression: the start rules, row grouping and halving, the CMP
// header, offset and trailer, and the containers' scan data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmp/cmp_format.h"
#include "jpeg/coder_state.h"
#include "test_util.h"

namespace {

// Drives buffer compression from start, through the row calls, to end, and checks status codes and
// output bytes. Source describes an image, Pixels makes its rows, and Compress runs the whole
// sequence with Output::Callback as the receiver. The callback appends each block to one byte
// vector and records its size, so tests can look at both the finished file and how it was
// delivered. The coder is shared state: a start during a run is answered with STATUS_CODER_BUSY,
// so a test that starts a run must also end it.
struct Output {
    std::vector<uint8_t> bytes;
    std::vector<int> blockSizes;
    // The default of -1 matches no call number, so nothing is refused unless a test sets this.
    int refuseAtCall = -1;
    int refusal = 0;
    static int Callback(BitmapDesc *, void *buffer, int count, void *user) {
        auto *o = static_cast<Output *>(user);
        // The number of blocks accepted so far is the zero-based number of this call. A refused
        // block is not recorded, so the count stays put and a further call would be refused too.
        if (int(o->blockSizes.size()) == o->refuseAtCall) return o->refusal;
        o->blockSizes.push_back(count);
        auto *p = static_cast<uint8_t *>(buffer);
        // The bytes are copied out here because the same caller buffer is filled again for later
        // blocks.
        o->bytes.insert(o->bytes.end(), p, p + count);
        return 1;
    }
};

BitmapDesc Source(int w, int h, int bpp, bool gray = false) {
    BitmapDesc d{};
    d.Width = w;
    d.Height = h;
    d.BitsPerPixel = bpp;
    d.Flags = gray ? GRAY_PALETTE : 0;
    d.Order = ORDER_BGR;
    d.ViewPerspective = TOP_LEFT;
    // The two resolutions differ, so swapped fields would show in the trailer check, and 300 does
    // not fit one byte, so its high byte is tested as well.
    d.XResolution = 300;
    d.YResolution = 200;
    return d;
}

std::vector<uint8_t> Pixels(int w, int h, int bytesPerPixel) {
    std::vector<uint8_t> p(size_t(w) * h * bytesPerPixel);
    // The i / 97 term keeps the pattern from simply repeating every 256 bytes. For example, byte
    // 97 is 679 ^ 1 = 678, stored as 166. The values depend on the index alone, so two runs get
    // identical input.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 7) ^ (i / 97));
    return p;
}

// Compresses all rows; answers the first failure or End's result.
StatusCode Compress(BitmapDesc src, int kind, int quality, int rowsPerCall,
                    const std::vector<uint8_t> &pixels, Output *out, size_t bufferSize = 300) {
    // Rows of an 8-bit source without the gray flag are passed as 3 bytes per pixel; other depths
    // use their own byte count, so 16 bits gives 2.
    int bpp = src.BitsPerPixel == 8 && !(src.Flags & GRAY_PALETTE) ? 3 : src.BitsPerPixel / 8;
    int rowBytes = src.Width * bpp;
    std::vector<uint8_t> buffer(bufferSize);
    StatusCode s = VELK_StartCompressBuffer(&src, Output::Callback, rowsPerCall * rowBytes,
                                            int(buffer.size()), buffer.data(), kind, quality, out);
    if (s != 1) return s;
    std::vector<uint8_t> call(size_t(rowsPerCall) * rowBytes);
    for (int y = 0; y < src.Height && s == 1; y += rowsPerCall) {
        // The last group may be short: 33 rows at 16 per call are copied as 16, 16 and 1. The call
        // buffer still has its full size, and the rows after the copied ones keep what the
        // previous call left there.
        size_t n = size_t(std::min(rowsPerCall, src.Height - y)) * rowBytes;
        std::memcpy(call.data(), &pixels[size_t(y) * rowBytes], n);
        s = VELK_CompressBuffer(call.data());
    }
    // End is called even when a row call failed, so that no run is left open for the next test.
    // The earlier failure still takes precedence in the result.
    StatusCode e = VELK_EndCompressBuffer();
    return s == 1 ? e : s;
}

TEST(BufferCompression, StartRules) {
    uint8_t buffer[512];
    struct Case {
        const char *what;
        BitmapDesc src;
        int rows, kind, quality;
        void *buffer;
        StatusCode status;
    };
    BitmapDesc rgbOrder = Source(16, 16, 24);
    rgbOrder.Order = 5;
    const Case cases[] = {
        {"kind 7", Source(16, 16, 24), 16, 7, 50, buffer, STATUS_FORMAT_NOT_RECOGNISED},
        {"kind -1", Source(16, 16, 24), 16, -1, 50, buffer, STATUS_FORMAT_NOT_RECOGNISED},
        {"quality 256", Source(16, 16, 24), 16, 0, 256, buffer, STATUS_BAD_QUALITY},
        {"quality -10", Source(16, 16, 24), 16, 0, -10, buffer, STATUS_BAD_QUALITY},
        {"negative quality, kind 1", Source(16, 16, 24), 16, 1, -1, buffer, STATUS_BAD_QUALITY},
        {"4-bit source", Source(16, 16, 4), 16, 1, 50, buffer, STATUS_BAD_DEPTH},
        {"bad order", rgbOrder, 16, 1, 50, buffer, STATUS_BAD_PARAMETER},
        {"12 rows", Source(16, 16, 24), 12, 1, 50, buffer, STATUS_EMPTY_SIZE},
        {"no rows", Source(16, 16, 24), 0, 1, 50, buffer, STATUS_EMPTY_SIZE},
        {"halved rows need 16", Source(16, 32, 24), 8, 0, 120, buffer, STATUS_EMPTY_SIZE},
        {"CMP 2x2 needs 16", Source(16, 32, 24), 8, 0, 60, buffer, STATUS_EMPTY_SIZE},
        {"null buffer", Source(16, 16, 24), 16, 1, 50, nullptr, STATUS_OUT_OF_MEMORY},
        {"width 0", Source(0, 16, 24), 16, 1, 50, buffer, STATUS_EMPTY_SIZE},
        {"width over 65535", Source(65536, 8, 8, true), 8, 1, 50, buffer, STATUS_CODER_CANNOT_OPEN},
        {"height over 65535", Source(8, 65536, 8, true), 8, 1, 50, buffer, STATUS_CODER_CANNOT_OPEN},
        {"row over 65535 bytes", Source(30000, 8, 24), 8, 1, 50, buffer, STATUS_CODER_CANNOT_OPEN},
        {"scale 0", Source(16, 16, 24), 16, 1, 0, buffer, STATUS_CODER_BAD_SCALE},
    };
    for (const Case &c : cases) {
        BitmapDesc src = c.src;
        // The lower bounds of 1 here and for the width keep the byte count from becoming zero for
        // the 4-bit and zero-width cases, so only a case with no rows passes zero.
        int bpp = src.BitsPerPixel >= 8 ? std::max(1, src.BitsPerPixel / 8) : 1;
        int64_t perCall = int64_t(c.rows) * std::max(1, src.Width) * bpp;
        Output out;
        EXPECT_EQ(VELK_StartCompressBuffer(&src, Output::Callback, int(std::min<int64_t>(perCall, 1 << 30)),
                                           sizeof buffer, c.buffer, c.kind, c.quality, &out),
                  c.status)
            << c.what;
        // A rejected start must leave no run behind, otherwise the next case would meet a busy
        // coder instead of its own error.
        EXPECT_FALSE(velk::CoderRunning()) << c.what;
    }
    // Halved rows are not halved for gray sources, so 8 rows do.
    BitmapDesc gray = Source(16, 16, 8, true);
    Output out;
    EXPECT_EQ(VELK_StartCompressBuffer(&gray, Output::Callback, 8 * 16, sizeof buffer, buffer, 0, 120, &out), 1);
    // No rows were given, so the end reports an incomplete run. The call is also needed to close
    // the run that the successful start opened.
    EXPECT_EQ(VELK_EndCompressBuffer(), STATUS_CODER_INCOMPLETE);
}

TEST(BufferCompression, NestedStartLeavesTheRunningOneAlone) {
    BitmapDesc src = Source(16, 16, 24);
    auto pixels = Pixels(16, 16, 3);
    uint8_t buffer[256], other[256];
    Output out, intruder;
    // One call carries 16 rows of 48 bytes, which is the whole image, so a single row call
    // completes it.
    ASSERT_EQ(VELK_StartCompressBuffer(&src, Output::Callback, 16 * 48, sizeof buffer, buffer, 1, 50, &out), 1);
    BitmapDesc src2 = Source(32, 32, 8, true);
    EXPECT_EQ(VELK_StartCompressBuffer(&src2, Output::Callback, 16 * 32, sizeof other, other, 0, 50, &intruder),
              STATUS_CODER_BUSY);
    EXPECT_EQ(VELK_CompressBuffer(pixels.data()), 1);
    EXPECT_EQ(VELK_EndCompressBuffer(), 1);
    EXPECT_TRUE(intruder.bytes.empty());
    Output again;
    ASSERT_EQ(Compress(src, 1, 50, 16, pixels, &again, 256), 1);
    // The interrupted run must match an undisturbed one byte for byte, which shows that the
    // refused start changed none of its state.
    EXPECT_EQ(out.bytes, again.bytes);
}

TEST(BufferCompression, NotStartedAndNullRows) {
    // The null check comes before the check for a running coder: no run is open here, yet the
    // answer is not STATUS_CODER_NOT_RUNNING.
    EXPECT_EQ(VELK_CompressBuffer(nullptr), STATUS_OUT_OF_MEMORY);
    uint8_t row[8] = {};
    EXPECT_EQ(VELK_CompressBuffer(row), STATUS_CODER_NOT_RUNNING);
    EXPECT_EQ(VELK_EndCompressBuffer(), STATUS_CODER_INCOMPLETE);
}

TEST(BufferCompression, CmpHeaderRowHalvingAndTrailer) {
    struct Case {
        int bpp;
        bool gray;
        int quality;
        uint8_t flags;
        // Height 33 becomes 16 where rows are halved, so the odd last row is dropped. Quality 120
        // then gives scale 60 for the 24-bit source, but stays 120 for the gray one, which keeps
        // all 33 rows. The palette source is stored as 24 bits.
        int codedHeight, scale, storedBpp;
    };
    const Case cases[] = {
        {24, false, 120, 0x80, 16, 60, 24}, {8, true, 120, 0x40 | 0x20, 33, 120, 8},
        {32, false, 60, 0x10, 33, 66, 32},  {16, false, 5, 0x20, 33, 11, 16},
        {8, false, 30, 0x00, 33, 36, 24},   {24, false, -9, 0x80, 16, 93, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits, quality " << c.quality);
        BitmapDesc src = Source(21, 33, c.bpp, c.gray);
        int bytes = c.gray ? 1 : c.bpp == 8 ? 3 : c.bpp / 8;
        Output out;
        ASSERT_EQ(Compress(src, 0, c.quality, 16, Pixels(21, 33, bytes), &out), 1);
        const auto &f = out.bytes;
        // The header takes 24 bytes and the trailer 12, so a file with any scan data is longer
        // than 36.
        ASSERT_GT(f.size(), 36u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "VELK");
        EXPECT_EQ(f[4], 0);
        EXPECT_EQ(f[5], 0);
        EXPECT_EQ(f[6], c.flags);
        for (int i = 7; i < 16; ++i) EXPECT_EQ(f[size_t(i)], 0);
        // Header numbers are stored low byte first. The width stays 21 even when the height is
        // halved.
        EXPECT_EQ(f[16] | f[17] << 8, 21);
        EXPECT_EQ(f[18] | f[19] << 8, c.codedHeight);
        EXPECT_EQ(f[20], c.storedBpp);
        EXPECT_EQ(f[21], 0x20);
        EXPECT_EQ(f[22] | f[23] << 8, c.scale);
        // The trailer arrives one byte per call.
        ASSERT_GE(out.blockSizes.size(), 12u);
        for (size_t i = out.blockSizes.size() - 12; i < out.blockSizes.size(); ++i)
            EXPECT_EQ(out.blockSizes[i], 1);
        const uint8_t *t = &f[f.size() - 12];
        EXPECT_EQ(std::string(t, t + 4), "VELK");
        EXPECT_EQ(t[4] | t[5] << 8, 300);
        EXPECT_EQ(t[6] | t[7] << 8, 200);
        for (int i = 8; i < 12; ++i) EXPECT_EQ(t[i], 0);
    }
}

// The scan data of a JFIF file between SOS and EOI.
std::vector<uint8_t> ScanOf(const std::vector<uint8_t> &jfif) {
    // Skips the two-byte SOI marker, which has no length field.
    size_t pos = 2;
    while (pos + 4 <= jfif.size() && jfif[pos] == 0xFF) {
        int marker = jfif[pos + 1];
        size_t len = size_t(jfif[pos + 2]) << 8 | jfif[pos + 3];
        // The big-endian length counts its own two bytes but not the marker, so the next segment
        // starts 2 + len further on. This step comes before the SOS test, so that pos ends on the
        // first scan byte, past the SOS header.
        pos += 2 + len;
        if (marker == 0xDA) break;
    }
    // Without room for the two EOI bytes, the end of the range below would lie before its start.
    if (jfif.size() < pos + 2) return {};
    return std::vector<uint8_t>(jfif.begin() + long(pos), jfif.end() - 2);
}

// A CMP file holds exactly the scan of the JFIF file with the same scale
// and sampling, every byte offset; the halved CMP file codes every second
// row.
TEST(BufferCompression, CmpDataIsTheJfifScanOffset) {
    struct Case {
        int cmpQuality, jfifKind, jfifQuality;
        bool halve;
    };
    const Case cases[] = {{50, 3, 56, false}, {20, 5, 26, false}, {3, 1, 9, false}, {-7, 5, 55, true}};
    auto pixels = Pixels(40, 48, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmpQuality);
        Output cmp, jfif;
        ASSERT_EQ(Compress(Source(40, 48, 24), 0, c.cmpQuality, 16, pixels, &cmp), 1);
        std::vector<uint8_t> source = pixels;
        int height = 48;
        if (c.halve) {
            source.clear();
            // Keeps rows 0, 2, up to 46, each 40 * 3 = 120 bytes, giving the 24 rows that the
            // halved CMP run is expected to code.
            for (int y = 0; y < 48; y += 2)
                source.insert(source.end(), pixels.begin() + y * 120, pixels.begin() + (y + 1) * 120);
            height = 24;
        }
        ASSERT_EQ(Compress(Source(40, height, 24), c.jfifKind, c.jfifQuality, 8, source, &jfif), 1);
        std::vector<uint8_t> scan = ScanOf(jfif.bytes);
        ASSERT_EQ(cmp.bytes.size(), 24 + scan.size() + 12);
        // The cast brings the difference back into 0 to 255, so bytes that wrapped when the offset
        // was added compare correctly.
        for (size_t i = 0; i < scan.size(); ++i)
            ASSERT_EQ(uint8_t(cmp.bytes[24 + i] - velk::kCmpByteOffset), scan[i]) << i;
    }
}

TEST(BufferCompression, RgbAndBgrRowsGiveTheSameFile) {
    auto bgr = Pixels(19, 16, 3);
    auto rgb = bgr;
    // Swapping the first and third byte of each pixel gives the same colours in the other order.
    for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    BitmapDesc a = Source(19, 16, 24), b = Source(19, 16, 24);
    b.Order = ORDER_RGB;
    Output oa, ob;
    ASSERT_EQ(Compress(a, 1, 30, 8, bgr, &oa), 1);
    ASSERT_EQ(Compress(b, 1, 30, 8, rgb, &ob), 1);
    EXPECT_EQ(oa.bytes, ob.bytes);
}

TEST(BufferCompression, CallbackRefusalIsTheResult) {
    auto pixels = Pixels(64, 64, 3);
    for (int kind : {0, 1, 2}) {
        Output out;
        // Calls 0 and 1 are accepted and the third is refused. The 64-byte buffer makes the output
        // long enough in blocks to get there.
        out.refuseAtCall = 2;
        out.refusal = 7;
        EXPECT_EQ(Compress(Source(64, 64, 24), kind, 40, 16, pixels, &out, 64), 7) << kind;
        EXPECT_FALSE(velk::CoderRunning());
    }
    // A refused trailer byte gives -5.
    Output small;
    ASSERT_EQ(Compress(Source(8, 8, 24), 0, 40, 8, Pixels(8, 8, 3), &small, 4096), 1);
    Output trailer;
    // The first run supplies the block count. Five from the end falls within the twelve
    // single-byte trailer calls, on the eighth trailer byte.
    trailer.refuseAtCall = int(small.blockSizes.size()) - 5;
    EXPECT_EQ(Compress(Source(8, 8, 24), 0, 40, 8, Pixels(8, 8, 3), &trailer, 4096), STATUS_WRITE_FAILED);
}

// The tile arrays of a TIFF file are patched in the caller's buffer while
// the whole file is still in it.
TEST(BufferCompression, TiffTileArraysPatchedInTheBuffer) {
    Output out;
    ASSERT_EQ(Compress(Source(24, 16, 24), 2, 40, 16, Pixels(24, 16, 3), &out, 1 << 16), 1);
    ASSERT_EQ(out.blockSizes.size(), 1u);
    const auto &f = out.bytes;
    auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
    // Directory entries are 12 bytes long and start at 10, after an 8-byte file header and a
    // 2-byte entry count. The value field is 8 bytes into an entry, so entries 13 and 14 are read
    // at 174 and 186.
    uint32_t offsets = u32(10 + 13 * 12 + 8), counts = u32(10 + 14 * 12 + 8);
    // The values read are used as file positions. The first tile must start 4 bytes past the
    // counts position, and its size must reach exactly to the end of the file.
    EXPECT_EQ(u32(offsets), counts + 4);
    EXPECT_EQ(u32(counts), f.size() - u32(offsets));
    // Once the directory has left the buffer the arrays cannot be written:
    // the run fails instead of delivering a file without them.
    Output small;
    EXPECT_EQ(Compress(Source(64, 64, 24), 2, 40, 16, Pixels(64, 64, 3), &small, 512), STATUS_WRITE_FAILED);
}

TEST(BufferCompression, EndBeforeAllRowsGives57) {
    BitmapDesc src = Source(16, 32, 24);
    auto pixels = Pixels(16, 32, 3);
    uint8_t buffer[256];
    Output out;
    ASSERT_EQ(VELK_StartCompressBuffer(&src, Output::Callback, 16 * 48, sizeof buffer, buffer, 1, 50, &out), 1);
    // Delivers 16 of the 32 rows, so one more call would be due before the end.
    ASSERT_EQ(VELK_CompressBuffer(pixels.data()), 1);
    EXPECT_EQ(VELK_EndCompressBuffer(), STATUS_CODER_INCOMPLETE);
    EXPECT_FALSE(velk::CoderRunning());
}

}  // namespace
