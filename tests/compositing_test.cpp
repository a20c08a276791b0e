// Compositing and color planes: the combine flags, edge bytes, arithmetic,
// underlays, color spaces, and planes split and merged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "process_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace process_test;
using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// A bitmap of palette indices (or raw bytes for deep depths) given per
// stored row.
void MakeIndexed(BitmapDesc *desc, int width, int height, int depth,
                 const std::function<int(int, int)> &index) {
    // The ASSERT macros return only from this helper, so a failed creation or pixel write marks
    // the test as failed but the caller still runs on. PutPixelColor takes the row before the
    // column, the reverse of the index callback's (x, y). The value is ORed with VELK_NO_COLOR so
    // that it is stored as an index rather than matched as a color.
    ASSERT_EQ(VELK_CreateBitmap(desc, MEMKIND_GLOBAL, width, height, depth, 0, nullptr, TOP_LEFT),
              STATUS_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(VELK_PutPixelColor(desc, y, x, VELK_NO_COLOR | uint32_t(index(x, y))), STATUS_OK);
}

// Reads a packed pixel from a raw copy; y counts stored rows, with no flip for the view
// perspective. One-bit pixels start at the top bit, so x = 10 is bit 5 of byte 1. Four-bit pixels
// hold the even x in the high nibble, so x = 3 is the low nibble of byte 1. Any other depth is
// read as one byte per pixel.
int IndexAt(const std::vector<uint8_t> &raw, const BitmapDesc *d, int x, int y) {
    const uint8_t *row = raw.data() + size_t(y) * d->BytesPerLine;
    if (d->BitsPerPixel == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (d->BitsPerPixel == 4) return x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4;
    return row[x];
}

}  // namespace

TEST(Combine, FlagsThatChangeNothingOrAreRefused) {
    Bitmap bw, eight;
    MakeIndexed(bw.get(), 16, 3, 1, [](int x, int y) { return (x + y) & 1; });
    MakeIndexed(eight.get(), 5, 4, 8, [](int x, int y) { return x * 10 + y; });
    // Both snapshots are taken before the first call and compared after the refused and no-effect
    // calls. The clearing call further down has to stay behind those comparisons, because it
    // really changes the 8-bit image.
    const std::vector<uint8_t> bw_before = Raw(bw.get()), eight_before = Raw(eight.get());
    for (uint32_t flags : {0x0C00u, 0x0004u, 0x0040u, 0x4000u, 0x10000u})
        EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, 5, 4, eight.get(), 0, 0, flags),
                  STATUS_BAD_PARAMETER) << std::hex << flags;
    {
        // Decodes to "destination as it is": nothing runs, 0 and 100 seen.
        ProgressRecorder recorder;
        // The recorder lives only inside this block, so the calls after it run without it. The
        // values it saw are read through the class, not through the object.
        EXPECT_EQ(VELK_CombineBitmap(bw.get(), 0, 0, 16, 3, bw.get(), 0, 0,
                                     COMBINE_DEST_AS_IS | COMBINE_DIVIDE_SOURCE), STATUS_OK);
        EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 100}));
    }
    // No source needed: a null one is fine.
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, 5, 4, nullptr, 0, 0, COMBINE_SOURCE_ZERO | COMBINE_ADD), STATUS_OK);
    // One stands for a full channel, so multiplying by it gives d * 255 / 255 = d, just as adding
    // zero gives d in the call above.
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, 5, 4, nullptr, 0, 0, COMBINE_SOURCE_ONE | COMBINE_MULTIPLY), STATUS_OK);
    // A rectangle starting at (9, 9) misses the 5 by 4 image completely. Clipping leaves nothing
    // to do, and that counts as success, not as a bad parameter.
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 9, 9, 5, 4, eight.get(), 0, 0, COMBINE_XOR), STATUS_OK) << "outside";
    EXPECT_EQ(Raw(bw.get()), bw_before);
    EXPECT_EQ(Raw(eight.get()), eight_before);
    Bitmap other;
    // Same size as the 8-bit image, so the difference in depth is the only ground for refusing the
    // combination.
    MakeIndexed(other.get(), 5, 4, 4, [](int, int) { return 1; });
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, 5, 4, other.get(), 0, 0, COMBINE_OR), STATUS_BAD_PARAMETER);
    // Unlike the calls with a constant source above, OR has to read source pixels, so here a null
    // source is refused.
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, 5, 4, nullptr, 0, 0, COMBINE_OR), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 0, 0, -5, 4, eight.get(), 0, 0, COMBINE_OR), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_CombineBitmap(nullptr, 0, 0, 5, 4, eight.get(), 0, 0, COMBINE_OR), STATUS_BAD_PARAMETER);
    // Source zero times anything clears the rectangle to index 0.
    EXPECT_EQ(VELK_CombineBitmap(eight.get(), 1, 1, 2, 2, nullptr, 0, 0, COMBINE_SOURCE_ZERO | COMBINE_MULTIPLY), STATUS_OK);
    // The indices x * 10 + y differ for every pixel, so a rectangle that is shifted or too large
    // shows up: (1, 1) goes from 11 to 0, while (3, 2), just outside, must still be 32.
    const std::vector<uint8_t> cleared = Raw(eight.get());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(IndexAt(cleared, eight.get(), x, y), x >= 1 && x < 3 && y >= 1 && y < 3 ? 0 : x * 10 + y);
}

// Bitwise combinations of 1- and 4-bit images at every alignment against a
// pixel-by-pixel reference: only the clipped rectangle changes.
TEST(Combine, BitwiseModesAtEveryAlignment) {
    // Each entry pairs the flags with the same operation on plain ints. The functions may set bits
    // above the pixel depth, since ~(5 | 3) is -8; the mask applied later cuts that to 8 for a
    // 4-bit pixel. AND with the destination taken as all ones leaves just the source, which makes
    // it a plain copy.
    struct Mode {
        uint32_t flags;
        int (*f)(int d, int s);
    } modes[] = {
        {COMBINE_OR, [](int d, int s) { return d | s; }},
        {COMBINE_XOR, [](int d, int s) { return d ^ s; }},
        {COMBINE_AND | COMBINE_SOURCE_INVERTED, [](int d, int s) { return d & ~s; }},
        {COMBINE_AND | COMBINE_DEST_ONE, [](int, int s) { return s; }},
        {COMBINE_OR | COMBINE_RESULT_INVERTED, [](int d, int s) { return ~(d | s); }},
    };
    for (int depth : {1, 4})
        for (const Mode &mode : modes)
            for (int dst_left : {-3, 0, 1, 3, 6})
                for (int src_left : {-2, 0, 1, 5}) {
                    const int mask = (1 << depth) - 1;
                    Bitmap dst, src;
                    // Widths of 21 and 17 pixels end in the middle of a byte at 1 and at 4 bits,
                    // so the last partly used byte of a row is covered as well as the first.
                    MakeIndexed(dst.get(), 21, 3, depth, [&](int x, int y) { return (x * 7 + y * 3) & mask; });
                    MakeIndexed(src.get(), 17, 4, depth, [&](int x, int y) { return (x * 5 + y + 1) & mask; });
                    const std::vector<uint8_t> before = Raw(dst.get()), source = Raw(src.get());
                    // The 13 columns always end inside the destination, at 19 at the latest, but
                    // with src_left = 5 they would reach source column 17, one past the last. Only
                    // 12 columns are combined then.
                    const int width = 13, height = 2, dst_top = 1, src_top = 0;
                    ASSERT_EQ(VELK_CombineBitmap(dst.get(), dst_left, dst_top, width, height, src.get(),
                                                 src_left, src_top, mode.flags), STATUS_OK);
                    const std::vector<uint8_t> after = Raw(dst.get());
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < 21; ++x) {
                            // Maps a destination pixel back to its source pixel. Clipping on one
                            // side must not shift the pairing: with dst_left = 3 and src_left =
                            // -2, columns 3 and 4 map to source columns -2 and -1 and stay
                            // untouched, and column 5 is the first to change, taking source column
                            // 0. The last is column 15, from source column 10.
                            const int sx = src_left + x - dst_left, sy = src_top + y - dst_top;
                            const bool inside = x >= dst_left && x < dst_left + width && y >= dst_top &&
                                                y < dst_top + height && sx >= 0 && sx < 17 &&
                                                sx >= src_left && sx < src_left + width && sy < 4;
                            const int d = IndexAt(before, dst.get(), x, y);
                            // The source is read only when the pixel is inside, because sx and sy
                            // can be negative or past the end otherwise. Outside pixels must keep
                            // their old value, including those that share a byte with changed
                            // ones.
                            const int want = inside ? mode.f(d, IndexAt(source, src.get(), sx, sy)) & mask : d;
                            ASSERT_EQ(IndexAt(after, dst.get(), x, y), want)
                                << depth << "-bit flags " << std::hex << mode.flags << std::dec << " dst "
                                << dst_left << " src " << src_left << " at " << x << "," << y;
                        }
                }
}

TEST(Combine, ArithmeticOnChannelValues) {
    // Sums and differences are held to the channel range: 200 + 100 gives 255 and 0 - 100 gives 0.
    // Products are divided by 255 and quotients scaled by it, both rounded down: 10 * 200 / 255 is
    // 7 and 100 * 255 / 200 is 127. Dividing by zero gives the full channel. SUBTRACT_SOURCE is d
    // - s and SUBTRACT_DEST is s - d, and the two divide flags differ in the same way. At 32 bits
    // the fourth byte is added like the other three.
    struct Case {
        int depth;
        uint32_t flags;
        std::vector<uint8_t> d, s, want;  // the first pixel's bytes
    } cases[] = {
        {24, COMBINE_ADD, {0, 100, 200}, {100, 100, 100}, {100, 200, 255}},
        {24, COMBINE_SUBTRACT_SOURCE, {0, 100, 200}, {100, 50, 100}, {0, 50, 100}},
        {24, COMBINE_SUBTRACT_DEST, {0, 100, 200}, {100, 50, 100}, {100, 0, 0}},
        {24, COMBINE_MULTIPLY, {255, 128, 10}, {128, 128, 200}, {128, 64, 7}},
        {24, COMBINE_DIVIDE_SOURCE, {10, 100, 0}, {0, 200, 50}, {255, 127, 0}},
        {24, COMBINE_DIVIDE_DEST, {0, 200, 50}, {10, 100, 0}, {255, 127, 0}},
        {24, COMBINE_MINIMUM, {5, 200, 7}, {9, 100, 7}, {5, 100, 7}},
        {24, COMBINE_MAXIMUM | COMBINE_RESULT_INVERTED, {5, 200, 7}, {9, 100, 7}, {246, 55, 248}},
        {24, COMBINE_ADD | COMBINE_SOURCE_INVERTED, {10, 0, 0}, {250, 255, 0}, {15, 0, 255}},
        {8, COMBINE_AVERAGE, {3}, {4}, {3}},
        {32, COMBINE_ADD, {1, 2, 3, 200}, {1, 1, 1, 100}, {2, 3, 4, 255}},
        // 16 bits: fields saturate at 31 and bit 15 is cleared.
        {16, COMBINE_ADD, {0x1F, 0x80}, {0x01, 0x00}, {0x1F, 0x00}},
        {16, COMBINE_DIVIDE_SOURCE, {0x21, 0x04}, {0x00, 0x00}, {0xFF, 0x7F}},
        // 4 bits: nibbles 9 and 3 plus 9 and 14.
        {4, COMBINE_ADD, {0x93}, {0x9E}, {0xFF}},
        {4, COMBINE_DIVIDE_SOURCE, {0x93}, {0x00}, {0xFF}},
    };
    for (const Case &c : cases) {
        Bitmap dst, src;
        // px counts the bytes to compare, not pixels. A 4-bit case needs two pixels to fill its
        // single byte, so both nibbles are tested.
        const int px = int(c.d.size()), width = c.depth == 4 ? 2 : 1;
        ASSERT_EQ(VELK_CreateBitmap(dst.get(), MEMKIND_GLOBAL, width, 1, c.depth, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
        ASSERT_EQ(VELK_CreateBitmap(src.get(), MEMKIND_GLOBAL, width, 1, c.depth, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
        // Raw rows are written whole, so the few bytes of a case are padded with zeros to the full
        // line length. Source and destination share width and depth, which lets one length serve
        // both.
        std::vector<uint8_t> d(size_t(dst->BytesPerLine), 0), s = d;
        std::copy(c.d.begin(), c.d.end(), d.begin());
        std::copy(c.s.begin(), c.s.end(), s.begin());
        PutRaw(dst.get(), d);
        PutRaw(src.get(), s);
        ASSERT_EQ(VELK_CombineBitmap(dst.get(), 0, 0, width, 1, src.get(), 0, 0, c.flags), STATUS_OK);
        const std::vector<uint8_t> got = Raw(dst.get());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + px), c.want)
            << c.depth << "-bit flags " << std::hex << c.flags;
    }
}

// A bitmap combined onto itself with the rectangle moved down reads every
// source row as it was.
TEST(Combine, OntoItselfMovedDown) {
    Bitmap image;
    // The largest index is 19 * 4 + 3 = 79, so all pixels differ and a row copied from the wrong
    // place is noticed.
    MakeIndexed(image.get(), 4, 20, 8, [](int x, int y) { return y * 4 + x; });
    ASSERT_EQ(VELK_CombineBitmap(image.get(), 0, 10, 4, 10, image.get(), 0, 0,
                                 COMBINE_AND | COMBINE_DEST_ONE), STATUS_OK);
    // Rows 0 to 9 keep their values and rows 10 to 19 repeat them: column 1 of row 12 goes from 49
    // to 2 * 4 + 1 = 9.
    const std::vector<uint8_t> raw = Raw(image.get());
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(IndexAt(raw, image.get(), 1, y), (y < 10 ? y : y - 10) * 4 + 1) << y;
    // The second argument is the value the stopped call must return. After the copy above both
    // halves are equal, so a XOR that got through to any row would have turned it to zeros, and
    // the comparison below would show it.
    ProgressRecorder recorder(3, 5);
    EXPECT_EQ(VELK_CombineBitmap(image.get(), 0, 0, 4, 10, image.get(), 0, 10, COMBINE_XOR), 5);
    EXPECT_EQ(Raw(image.get()), raw) << "a stop changes nothing";
}

TEST(ColorSpace, ConversionsOfKnownColors) {
    // BGR triples start with blue, so {0, 0, 255} is red. Hue runs in 256 steps around the circle:
    // green lies at 256 / 3, stored as 85, and that small loss is why the way back yields 2 in
    // red. For CMYK {0, 100, 200, 100}, ink and black are both taken from 255: red is 155, green
    // 55, and blue would be -45 and is held at 0.
    struct Case {
        int from, to;
        std::vector<int> in, out;  // bytes, or words for YUV and YIQ
    } cases[] = {
        {COLORSPACE_BGR, COLORSPACE_CMYK, {0, 0, 255}, {0, 255, 255, 0}},
        {COLORSPACE_BGR, COLORSPACE_CMY, {10, 20, 30}, {225, 235, 245}},
        {COLORSPACE_BGR, COLORSPACE_HSV, {0, 255, 0}, {85, 255, 255}},
        {COLORSPACE_HSV, COLORSPACE_BGR, {85, 255, 255}, {0, 255, 2}},
        {COLORSPACE_BGR, COLORSPACE_HLS, {128, 128, 128}, {0, 128, 0}},
        {COLORSPACE_HLS, COLORSPACE_BGR, {0, 128, 0}, {128, 128, 128}},
        {COLORSPACE_CMYK, COLORSPACE_BGR, {0, 100, 200, 100}, {0, 55, 155}},
        {COLORSPACE_BGR, COLORSPACE_YUV, {255, 255, 255}, {16384, 0, 0}},
        {COLORSPACE_YUV, COLORSPACE_BGR, {16384, 0, 0}, {255, 255, 255}},
        {COLORSPACE_BGR, COLORSPACE_YIQ, {0, 0, 0}, {0, 0, 0}},
        // Ramps that overshoot by a step are held at 255 and 0, not wrapped.
        {COLORSPACE_HLS, COLORSPACE_BGR, {127, 127, 255}, {254, 255, 0}},
        {COLORSPACE_YIQ, COLORSPACE_BGR, {0, 0, -100}, {0, 0, 0}},
        {COLORSPACE_YUV, COLORSPACE_BGR, {16500, 0, 0}, {255, 255, 255}},
    };
    // These two spaces use signed 16-bit words for each component, the others one byte. The loops
    // below use this to pack the input and unpack the output.
    auto words = [](int space) { return space == COLORSPACE_YUV || space == COLORSPACE_YIQ; };
    for (const Case &c : cases) {
        uint8_t in[16] = {}, out[16] = {};
        for (size_t i = 0; i < c.in.size() && i < 4; ++i) {
            if (words(c.from)) {
                const int16_t w = int16_t(c.in[i]);
                std::memcpy(in + 2 * i, &w, 2);
            } else {
                in[i] = uint8_t(c.in[i]);
            }
        }
        ASSERT_EQ(VELK_ConvertColorSpace(in, out, 1, c.from, c.to), STATUS_OK);
        std::vector<int> got;
        for (size_t i = 0; i < c.out.size() && i < 4; ++i) {
            // The word is copied out for byte spaces too but then ignored. Even i = 3 ends at byte
            // 8, well within the 16-byte buffer, and memcpy avoids reading a word through a byte
            // pointer.
            int16_t w;
            std::memcpy(&w, out + 2 * i, 2);
            got.push_back(words(c.to) ? w : out[i]);
        }
        EXPECT_EQ(got, c.out) << c.from << " -> " << c.to;
    }
    uint8_t buffer[16] = {};
    EXPECT_EQ(VELK_ConvertColorSpace(buffer, buffer, 1, 7, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ConvertColorSpace(buffer, buffer, 1, 0, -1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ConvertColorSpace(buffer, buffer, -1, 0, 2), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ConvertColorSpace(nullptr, buffer, 1, 0, 2), STATUS_BAD_PARAMETER);
    // In place from 3 to 4 bytes per pixel: every pixel is read first.
    uint8_t run[8] = {0, 0, 255, 255, 0, 0};
    // Two pixels grow from 6 to 8 bytes, so writing the first result would overwrite byte 3, where
    // the second pixel begins. Red becomes {0, 255, 255, 0} and blue {255, 255, 0, 0}; a wrong
    // second group means the input was overwritten too early.
    ASSERT_EQ(VELK_ConvertColorSpace(run, run, 2, COLORSPACE_BGR, COLORSPACE_CMYK), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(run, run + 8), (std::vector<uint8_t>{0, 255, 255, 0, 255, 255, 0, 0}));
}

// Round trips of a picture through every color space:
// CMYK and CMY are exact, YUV and YIQ within 2; the 256-step hue of HSV and
// HLS moves a saturated color by up to about 3 degrees.
TEST(ColorSpace, RoundTripsOfAPicture) {
    std::vector<uint8_t> bgr;
    for (int i = 0; i < 4096; ++i) {
        // A VELK_COLORREF has red in its low byte and blue in the third, so the bytes are taken
        // from the top down to get blue, green, red.
        const VELK_COLORREF c = Mixed(i % 64, i / 64);
        bgr.insert(bgr.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    const int count = 4096;
    for (int space : {COLORSPACE_YUV, COLORSPACE_CMYK, COLORSPACE_HSV, COLORSPACE_HLS, COLORSPACE_YIQ, COLORSPACE_CMY}) {
        // Six bytes per pixel fit the largest format, three 16-bit words; the byte formats need
        // only three or four.
        std::vector<uint8_t> there(size_t(count) * 6), back(size_t(count) * 3);
        ASSERT_EQ(VELK_ConvertColorSpace(bgr.data(), there.data(), count, COLORSPACE_BGR, space), STATUS_OK);
        ASSERT_EQ(VELK_ConvertColorSpace(there.data(), back.data(), count, space, COLORSPACE_BGR), STATUS_OK);
        int worst = 0;
        for (size_t i = 0; i < bgr.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(bgr[i])));
        // Between pure hues a channel covers 255 levels in 60 degrees, about 4.25 per degree, so
        // an error of 3 degrees comes to roughly 12 levels.
        const int allowed = space == COLORSPACE_CMYK || space == COLORSPACE_CMY ? 0 : space == COLORSPACE_HSV || space == COLORSPACE_HLS ? 12 : 2;
        EXPECT_LE(worst, allowed) << "space " << space;
    }
}

TEST(ColorPlanes, SeparateAndMergeBack) {
    // The merged picture is compared for exact equality, which works because none of these types
    // loses anything on the way there and back.
    for (int type : {PLANES_BGR, PLANES_CMYK, PLANES_CMY}) {
        Bitmap image;
        Make(image.get(), 13, 7, 24, ORDER_RGB, TOP_LEFT, Mixed);
        Bitmap planes[4];
        // CMYK fills all four entries; the other two types have three components. The merge must
        // get the list in the same order and with the same type as the separation.
        BitmapDesc *list[4] = {planes[0].get(), planes[1].get(), planes[2].get(), planes[3].get()};
        ASSERT_EQ(VELK_ColorSeparateBitmap(image.get(), list, type), STATUS_OK);
        EXPECT_EQ(planes[0]->BitsPerPixel, 8);
        EXPECT_EQ(planes[0]->ViewPerspective, TOP_LEFT);
        if (type == PLANES_BGR) {
            // Plane 0 holds blue: picture pixel (2, 1) of the plane.
            EXPECT_EQ(VELK_GetPixelColor(planes[0].get(), 1, 2), Rgb(Mixed(2, 1) >> 16, Mixed(2, 1) >> 16, Mixed(2, 1) >> 16));
        }
        Bitmap merged;
        ASSERT_EQ(VELK_ColorMergeBitmap(merged.get(), list, type), STATUS_OK);
        EXPECT_EQ(merged->BitsPerPixel, 24);
        // The merged bitmap is stored bottom up although image and planes are top down, so the
        // pictures are compared through Read and not as raw bytes.
        EXPECT_EQ(merged->ViewPerspective, BOTTOM_LEFT);
        EXPECT_EQ(Read(merged.get()), Read(image.get())) << "type " << type;
    }
}

// Planes of other sizes and depths: the smallest width and height, each
// plane read at its own depth (1- and 4-bit planes too).
TEST(ColorPlanes, MergeOfUnequalPlanes) {
    // The merged size is taken from different planes: width 80 from b and height 40 from c. In BGR
    // order a supplies blue, b green and c red.
    Bitmap a, b, c;
    Make(a.get(), 100, 50, 1, 0, TOP_LEFT, [](int x, int) { return x & 1 ? 0xFFFFFFu : 0u; });
    Make(b.get(), 80, 60, 4, 0, BOTTOM_LEFT, [](int, int y) { return y & 1 ? 0xFFFFFFu : 0u; });
    ASSERT_EQ(VELK_CreateBitmap(c.get(), MEMKIND_GLOBAL, 90, 40, 0, 0, nullptr, TOP_LEFT), STATUS_OK);
    PutRaw(c.get(), std::vector<uint8_t>(size_t(c->BytesPerLine) * 40, 77));
    BitmapDesc *list[3] = {a.get(), b.get(), c.get()};
    Bitmap merged;
    ASSERT_EQ(VELK_ColorMergeBitmap(merged.get(), list, PLANES_BGR), STATUS_OK);
    EXPECT_EQ(merged->Width, 80);
    EXPECT_EQ(merged->Height, 40);
    // The result is stored bottom up, so stored row 39 of 40 is picture row 0. There column 1 is
    // odd, giving blue 255 from a, while row 0 is even, giving green 0 from b; red is 77
    // everywhere.
    EXPECT_EQ(VELK_GetPixelColor(merged.get(), 39, 1), Rgb(77, 0, 255)) << "picture row 0, column 1";
    EXPECT_EQ(VELK_GetPixelColor(merged.get(), 38, 0), Rgb(77, 255, 0)) << "picture row 1, column 0";

    BitmapDesc *missing[3] = {a.get(), nullptr, c.get()};
    EXPECT_EQ(VELK_ColorMergeBitmap(merged.get(), missing, PLANES_BGR), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_ColorMergeBitmap(merged.get(), list, 5), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ColorMergeBitmap(nullptr, list, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(merged->Width, 80) << "failures leave the destination alone";

    // A separation that fails leaves no plane allocated.
    Bitmap p0, p1;
    // HSV needs three planes, so the null third entry must make the call fail even though the
    // first two are usable.
    BitmapDesc *holes[3] = {p0.get(), p1.get(), nullptr};
    EXPECT_EQ(VELK_ColorSeparateBitmap(merged.get(), holes, PLANES_HSV), STATUS_BAD_PARAMETER);
    BitmapDesc *three[3] = {p0.get(), p1.get(), p1.get()};
    {
        // The stopped call returns the recorder's second argument, here 0. The check on p0 after
        // this block covers both this stop and the refused list before it.
        ProgressRecorder recorder(5, 0);
        EXPECT_EQ(VELK_ColorSeparateBitmap(merged.get(), three, PLANES_HLS), 0);
    }
    EXPECT_FALSE(p0->Flags & ALLOCATED);
    EXPECT_EQ(VELK_ColorSeparateBitmap(merged.get(), three, 9), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ColorSeparateBitmap(nullptr, three, 0), STATUS_BITMAP_NOT_ALLOCATED);
}

TEST(Underlay, BrightensAndDarkensAroundTheMiddle) {
    // The inner lambda must capture level by value, because it is still called after the outer one
    // has returned.
    auto gray = [](int level) {
        return [level](int, int) { return Rgb(level, level, level); };
    };
    // A channel moves by the underlay's level minus 128 and is held to 0 to 255. A value of 200
    // stays 200 over gray 128, drops to 72 over black, and would be 327 over white, so it ends at
    // 255.
    struct Case {
        int level;
        std::function<int(int)> want;  // channel value after, from before
    } cases[] = {
        {128, [](int c) { return c; }},
        {0, [](int c) { return std::max(0, c - 128); }},
        {255, [](int c) { return std::min(255, c + 127); }},
    };
    for (const Case &c : cases)
        for (int mode : {0, 1}) {
            Bitmap image, under;
            Make(image.get(), 11, 6, 24, ORDER_BGR, BOTTOM_LEFT, Mixed);
            // The underlay is smaller than the image and has a single color, so both modes must
            // give the same result.
            Make(under.get(), 3, 2, 24, ORDER_RGB, TOP_LEFT, gray(c.level));
            ASSERT_EQ(VELK_UnderlayBitmap(image.get(), under.get(), mode), STATUS_OK);
            const Colors got = Read(image.get());
            for (int i = 0; i < 66; ++i) {
                // Read lists the pixels by picture row from the top, even for this bottom-up
                // image, so i splits into column i % 11 and row i / 11 over 11 * 6 = 66 pixels.
                const VELK_COLORREF m = Mixed(i % 11, i / 11);
                EXPECT_EQ(got[size_t(i)], Rgb(c.want(m & 0xFF), c.want((m >> 8) & 0xFF), c.want(m >> 16)))
                    << c.level << " mode " << mode << " pixel " << i;
            }
        }
    // A tiled pattern: the underlay's picture rows and columns repeat.
    Bitmap image, under;
    Make(image.get(), 5, 4, 24, ORDER_BGR, TOP_LEFT, [](int, int) { return Rgb(100, 100, 100); });
    // Gray levels by stored row: picture row 0 is stored last.
    ASSERT_EQ(VELK_CreateBitmap(under.get(), MEMKIND_GLOBAL, 2, 3, 0, 0, nullptr, BOTTOM_LEFT), STATUS_OK);
    // Each stored row is two pixels plus two padding bytes. The only level other than the neutral
    // 128 is the 255 in the last stored row, which is column 1 of picture row 0.
    PutRaw(under.get(), {128, 128, 0, 0, 128, 128, 0, 0, 128, 255, 0, 0});
    ASSERT_EQ(VELK_UnderlayBitmap(image.get(), under.get(), 0), STATUS_OK);
    const Colors got = Read(image.get());
    // The 2 by 3 pattern repeats, so the bright pixel falls on columns 1 and 3 of rows 0 and 3,
    // where 100 + 127 gives 227. Reading the underlay upside down would put it on row 2 instead.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(got[size_t(y * 5 + x)] & 0xFF, (x % 2 == 1 && y % 3 == 0) ? 227u : 100u) << x << "," << y;
    EXPECT_EQ(VELK_UnderlayBitmap(image.get(), under.get(), 2), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_UnderlayBitmap(image.get(), nullptr, 0), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_UnderlayBitmap(nullptr, under.get(), 0), STATUS_BITMAP_NOT_ALLOCATED);
    // A palette image keeps its depth and its own colors.
    Bitmap four;
    Make(four.get(), 9, 5, 4, 0, TOP_LEFT, Mixed);
    ASSERT_EQ(VELK_UnderlayBitmap(four.get(), under.get(), 1), STATUS_OK);
    EXPECT_EQ(four->BitsPerPixel, 4);
}
