// Point operations: level tables, channels by depth and order, palettes,
// histograms, hue and saturation, refusals and stops.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "process_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace process_test;
using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// A 256 x 1 picture whose pixel x is the gray level x.
void MakeLevels(BitmapDesc *desc, int depth = 24, int order = ORDER_BGR) {
    // Gray puts the same value into the three color bytes, so the picture reads the same in both
    // color orders, and 256 columns let one row run through a whole level table.
    Make(desc, 256, 1, depth, order, TOP_LEFT, [](int x, int) { return Rgb(x, x, x); });
}

// The pixel calls take the row before the column, so x comes last. The low byte of a color is red,
// which stands for the level only while the pixel is gray.
int LevelAt(BitmapDesc *desc, int x) { return int(VELK_GetPixelColor(desc, 0, x) & 0xFF); }

}  // namespace

// These operations can be checked as a map from input level to output level. Many pairs sit at the
// ends of the range or on both sides of a rounding or clamping step, where a changed formula shows
// first.
TEST(PointOps, LevelTables) {
    using Op = std::function<StatusCode(BitmapDesc *)>;
    struct Case {
        const char *name;
        Op op;
        // Intensity +100 adds 100 * 255 / 1000 = 25.5, so 0 gives 26 and 230 is held at 255. Gamma
        // 2.00 takes a root: 255 * sqrt(64 / 255) = 127.75 gives 128. Posterize 4 has steps of 85,
        // so 42 falls to 0 and 43 rises to 85. Detect includes both ends of its range, and 100..50
        // is an empty range that selects no level.
        std::vector<std::pair<int, int>> levels;  // in -> out
    } cases[] = {
        {"intensity +1000", [](BitmapDesc *d) { return VELK_ChangeBitmapIntensity(d, 1000); },
         {{0, 255}, {128, 255}}},
        {"intensity -1000", [](BitmapDesc *d) { return VELK_ChangeBitmapIntensity(d, -1000); },
         {{0, 0}, {254, 0}, {255, 1}}},
        {"intensity +100", [](BitmapDesc *d) { return VELK_ChangeBitmapIntensity(d, 100); },
         {{0, 26}, {229, 255}, {230, 255}}},
        {"contrast +1000", [](BitmapDesc *d) { return VELK_ChangeBitmapContrast(d, 1000); },
         {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {"contrast -1000", [](BitmapDesc *d) { return VELK_ChangeBitmapContrast(d, -1000); },
         {{0, 127}, {1, 128}, {127, 128}, {128, 128}, {255, 128}}},
        {"gamma 1.00", [](BitmapDesc *d) { return VELK_GammaCorrectBitmap(d, 100); },
         {{0, 0}, {1, 1}, {77, 77}, {255, 255}}},
        {"gamma 2.00", [](BitmapDesc *d) { return VELK_GammaCorrectBitmap(d, 200); },
         {{0, 0}, {64, 128}, {255, 255}}},
        {"posterize 2", [](BitmapDesc *d) { return VELK_PosterizeBitmap(d, 2); },
         {{0, 0}, {126, 0}, {127, 255}, {255, 255}}},
        {"posterize 4", [](BitmapDesc *d) { return VELK_PosterizeBitmap(d, 4); },
         {{42, 0}, {43, 85}, {100, 85}, {128, 170}, {255, 255}}},
        {"invert", [](BitmapDesc *d) { return VELK_InvertBitmap(d); }, {{0, 255}, {200, 55}}},
        {"detect 100..150", [](BitmapDesc *d) { return VELK_IntensityDetectBitmap(d, 100, 150); },
         {{99, 0}, {100, 255}, {150, 255}, {151, 0}}},
        {"detect 100..50", [](BitmapDesc *d) { return VELK_IntensityDetectBitmap(d, 100, 50); },
         {{50, 0}, {75, 0}, {100, 0}}},
    };
    for (const Case &c : cases) {
        // The operations work in place, so a case needs its own fresh ramp; on a shared one the
        // second case would start from the levels the first left behind.
        Bitmap image;
        MakeLevels(image.get());
        ASSERT_EQ(c.op(image.get()), STATUS_OK) << c.name;
        for (auto [in, out] : c.levels) EXPECT_EQ(LevelAt(image.get(), in), out) << c.name << " at " << in;
    }
}

// Pillow inverts and applies a gamma table the same way; numpy computes the
// posterize levels. Both row orders and color orders.
TEST(PointOps, InvertGammaPosterizeAgreeWithPillowAndNumpy) {
    REQUIRE_PILLOW();
    velk_test::TempDirectory dir;
    struct Op {
        const char *name;
        std::function<StatusCode(BitmapDesc *)> run;
        // The snippet runs between loading `a` and loading `got`, and must leave its answer in
        // `want` as bytes. Posterizing to 5 levels has m = 4 steps: level 100 gives (400 + 128) /
        // 255 = 2, then (2 * 255 + 2) / 4 = 128.
        const char *python;  // computes `want` from `a`, the picture before
    } ops[] = {
        {"invert", [](BitmapDesc *d) { return VELK_InvertBitmap(d); },
         "want = np.asarray(ImageOps.invert(Image.fromarray(a)))"},
        {"gamma", [](BitmapDesc *d) { return VELK_GammaCorrectBitmap(d, 220); },
         "want = np.asarray(Image.fromarray(a).point(lambda v: int(255 * (v * (1.0 / 255)) ** (100 / 220) + 0.5)))"},
        {"posterize", [](BitmapDesc *d) { return VELK_PosterizeBitmap(d, 5); },
         "m = 4\nb = a.astype(np.int64)\nwant = ((((m * b + 128) // 255) * 255 + m // 2) // m).astype(np.uint8)"},
    };
    // Numbers the file pairs, so the 3 * 2 * 2 = 12 runs keep separate pictures in the one folder.
    int n = 0;
    for (const Op &op : ops)
        for (int order : {ORDER_BGR, ORDER_RGB})
            for (int view : {TOP_LEFT, BOTTOM_LEFT}) {
                Bitmap image;
                // A row holds 61 * 3 = 183 pixel bytes, not a multiple of four, so code that
                // ignores row padding would drift from row to row.
                Make(image.get(), 61, 23, 24, order, view, Mixed);
                const std::string before = dir.path() + "/b" + std::to_string(n) + ".ppm";
                const std::string after = dir.path() + "/a" + std::to_string(n) + ".ppm";
                // Written before the call, because the operation overwrites the pixels that Python
                // needs as its input.
                ASSERT_TRUE(WritePpm(image.get(), before));
                ASSERT_EQ(op.run(image.get()), STATUS_OK);
                ASSERT_TRUE(WritePpm(image.get(), after));
                // The exit status carries the verdict: 0 when both arrays agree in shape and
                // values, 1 when they differ. A script that ends in an exception also exits
                // nonzero, so it cannot pass as a match.
                EXPECT_EQ(RunPython(std::string("a = np.asarray(Image.open('") + before + "'))\n" +
                                    op.python + "\ngot = np.asarray(Image.open('" + after +
                                    "'))\nsys.exit(0 if np.array_equal(got, want) else 1)"),
                          0)
                    << op.name << " order " << order << " view " << view;
                ++n;
            }
}

// The byte or 5-bit field a channel selects, by depth and color order.
TEST(PointOps, ChannelsTouchOnlyTheirOwnComponent) {
    // Inversion leaves no level where it was, since 255 - i never equals a whole i. A component
    // touched by mistake is therefore bound to show.
    uint8_t invert[256];
    for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);
    struct Case {
        int depth, order;
        uint32_t channel;
        // Bytes stand in memory order, so red is the third byte in BGR (30 to 225) and the first
        // in RGB (10 to 245). A 16-bit pixel has its low byte first: 0x41, 0x8C is 0x8C41, whose
        // red 3 widens to 24, maps to 231 and narrows to 28, giving 0x7041 with bit 15 clear. The
        // fourth byte of 32-bit pixels stays 77 even for the master channel.
        std::vector<uint8_t> in, out;  // one pixel's bytes
    } cases[] = {
        {24, ORDER_BGR, CHAN_RED, {10, 20, 30}, {10, 20, 225}},
        {24, ORDER_RGB, CHAN_RED, {10, 20, 30}, {245, 20, 30}},
        {24, ORDER_BGR, CHAN_GREEN, {10, 20, 30}, {10, 235, 30}},
        {24, ORDER_BGR, CHAN_MASTER, {10, 20, 30}, {245, 235, 225}},
        {32, ORDER_BGR, CHAN_BLUE, {10, 20, 30, 77}, {245, 20, 30, 77}},
        {32, ORDER_RGB, CHAN_MASTER, {10, 20, 30, 77}, {245, 235, 225, 77}},
        // 5-5-5: fields 1, 2, 3 (widened 8, 16, 24) and bit 15 set; BGR
        // order keeps red in bits 10-14.
        {16, ORDER_BGR, CHAN_RED, {0x41, 0x8C}, {0x41, 0x70}},    // red 3 -> 231/8 = 28
        {16, ORDER_RGB, CHAN_RED, {0x5E, 0x8C}, {0x41, 0x0C}},    // red 30 -> 8/8 = 1
    };
    for (const Case &c : cases) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 3, 2, c.depth, c.order, nullptr,
                                    TOP_LEFT), STATUS_OK);
        // Rows are placed by BytesPerLine, not by pixel size, because three pixels of two or three
        // bytes take 6 or 9 bytes and the stored row is padded beyond that.
        std::vector<uint8_t> raw(size_t(image->BytesPerLine) * 2, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                std::copy(c.in.begin(), c.in.end(),
                          raw.begin() + y * image->BytesPerLine + x * int(c.in.size()));
        // Raw bytes are used because a color value has no place for bit 15 or for the fourth byte,
        // and both need known contents here.
        PutRaw(image.get(), raw);
        ASSERT_EQ(VELK_RemapBitmapIntensity(image.get(), invert, c.channel), STATUS_OK);
        const std::vector<uint8_t> got = Raw(image.get());
        // Cuts the first stored row into pixels. They were filled alike, so one expected value
        // serves for the three.
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(std::vector<uint8_t>(got.begin() + x * int(c.in.size()),
                                           got.begin() + (x + 1) * int(c.in.size())),
                      c.out)
                << c.depth << "-bit order " << c.order << " channel " << c.channel;
    }
}

// Palette images change their colors, never their indices; with the
// identity index table in Palette the palette object holds the colors.
TEST(PointOps, PaletteImagesChangeTheirColorsOnly) {
    Bitmap bw;
    Make(bw.get(), 13, 3, 1, 0, TOP_LEFT, [](int x, int y) { return (x + y) % 3 ? 0xFFFFFFu : 0u; });
    const std::vector<uint8_t> pixels = Raw(bw.get());
    ASSERT_EQ(VELK_InvertBitmap(bw.get()), STATUS_OK);
    EXPECT_EQ(Raw(bw.get()), pixels);
    VELK_RGBQUAD colors[2];
    ASSERT_EQ(VELK_GetBitmapColors(bw.get(), 0, 2, colors), STATUS_OK);
    // Entry 0 was black and entry 1 white, and they have traded places. The index 0 stored at the
    // first pixel therefore reads as white below, although its bit is the same.
    EXPECT_EQ(colors[0].rgbRed, 255);
    EXPECT_EQ(colors[1].rgbRed, 0);
    EXPECT_EQ(VELK_GetPixelColor(bw.get(), 0, 0), 0xFFFFFFu) << "black pixel is white now";

    // A gray ramp that is inverted is no longer described as gray.
    Bitmap gray;
    ASSERT_EQ(VELK_CreateBitmap(gray.get(), MEMKIND_GLOBAL, 4, 4, 0, 0, nullptr, TOP_LEFT), STATUS_OK);
    // The checks below depend on both flags: while PALETTE_INDICES is set, the Palette field holds
    // index numbers, and the real colors have to be read with VELK_GetBitmapColors.
    ASSERT_TRUE(gray->Flags & GRAY_PALETTE);
    ASSERT_TRUE(gray->Flags & PALETTE_INDICES);
    ASSERT_EQ(VELK_InvertBitmap(gray.get()), STATUS_OK);
    EXPECT_FALSE(gray->Flags & GRAY_PALETTE);
    EXPECT_EQ(gray->Palette[7].rgbBlue, 7) << "identity index table kept";
    // Entry 7 of the palette object has gone from gray 7 to 255 - 7 = 248, while the field checked
    // above still says 7.
    ASSERT_EQ(VELK_GetBitmapColors(gray.get(), 7, 1, colors), STATUS_OK);
    EXPECT_EQ(colors[0].rgbGreen, 248);
    // A second inversion gives 255 - (255 - i) = i, the ramp again. The flag has to come back with
    // it, so it must follow the colors and not merely be cleared on a change.
    ASSERT_EQ(VELK_InvertBitmap(gray.get()), STATUS_OK);
    EXPECT_TRUE(gray->Flags & GRAY_PALETTE);
}

TEST(PointOps, HistogramsCountTheChannelAskedFor) {
    uint32_t histogram[256];
    // Returns the single level in use, -1 if nothing was counted or 999 for several; neither can
    // equal a real level. The total also catches skipped rows and padding counted as pixels.
    auto peak = [&](BitmapDesc *d, uint32_t channel) {
        EXPECT_EQ(VELK_GetBitmapHistogram(d, histogram, channel), STATUS_OK);
        int level = -1;
        uint32_t total = 0;
        for (int i = 0; i < 256; ++i) {
            total += histogram[i];
            if (histogram[i]) level = level < 0 ? i : 999;  // 999: more than one level
        }
        EXPECT_EQ(total, uint32_t(d->Width * d->Height));
        return level;
    };
    for (int depth : {16, 24, 32})
        for (int order : {ORDER_BGR, ORDER_RGB}) {
            Bitmap image;
            // In 16 bits, 80 is stored as 80 / 8 = 10 and widened by repeating its top bits: 10 *
            // 8 + 10 / 4 = 82. In the same way 160 comes back as 165 and 240 as 247.
            Make(image.get(), 5, 3, depth, order, BOTTOM_LEFT, [](int, int) { return Rgb(80, 160, 240); });
            EXPECT_EQ(peak(image.get(), CHAN_RED), depth == 16 ? 82 : 80) << depth << " " << order;
            EXPECT_EQ(peak(image.get(), CHAN_GREEN), depth == 16 ? 165 : 160);
            EXPECT_EQ(peak(image.get(), CHAN_BLUE), depth == 16 ? 247 : 240);
            // (5 * 160 + 2 * 80 + 240 + 4) / 8 = 150; widened 16-bit fields
            // 82, 165, 247: (825 + 164 + 247 + 4) / 8 = 155.
            EXPECT_EQ(peak(image.get(), CHAN_MASTER), depth == 16 ? 155 : 150);
        }
    // 1-bit rows are counted by set bits, the padding of the last byte left
    // out; 4-bit rows of odd width by nibble.
    const VELK_RGBQUAD two[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Bitmap bw;
    // Four white pixels in each of two rows make 8, which leaves 26 - 8 = 18 black ones.
    Make(bw.get(), 13, 2, 1, 0, TOP_LEFT, [](int x, int) { return x < 4 ? 0xFFFFFFu : 0u; }, two);
    std::vector<uint8_t> raw = Raw(bw.get());
    // Thirteen pixels use one byte and the upper five bits of the next, so 0x07 lies past the last
    // column. Counting those bits would raise level 255 from 8 to 14.
    raw[1] |= 0x07, raw[size_t(bw->BytesPerLine) + 1] |= 0x07;  // set padding bits
    PutRaw(bw.get(), raw);
    ASSERT_EQ(VELK_GetBitmapHistogram(bw.get(), histogram, CHAN_MASTER), STATUS_OK);
    EXPECT_EQ(histogram[255], 8u);
    EXPECT_EQ(histogram[0], 18u);
    Bitmap nibbles;
    // The seventh pixel is the high nibble of the fourth byte. The low nibble belongs to no pixel,
    // and the counts 6 + 1 = 7 show that it is left out.
    Make(nibbles.get(), 7, 1, 4, 0, TOP_LEFT, [](int x, int) { return x == 6 ? 0x0000FFu : 0u; });
    ASSERT_EQ(VELK_GetBitmapHistogram(nibbles.get(), histogram, CHAN_RED), STATUS_OK);
    EXPECT_EQ(histogram[0], 6u);
    EXPECT_EQ(histogram[255], 1u);
}

TEST(PointOps, EqualizeAndStretch) {
    // Half the pixels at 10, half at 200: equalized to 127 and 255.
    Bitmap image;
    // Equalizing follows the running count: after level 10 it is 8 of 16, 8 * 255 / 16 = 127.5,
    // cut to 127; after level 200 it is 16 of 16, which gives 255.
    Make(image.get(), 8, 2, 24, ORDER_BGR, TOP_LEFT, [](int x, int) { return x < 4 ? Rgb(10, 10, 10) : Rgb(200, 200, 200); });
    ASSERT_EQ(VELK_HistoEqualizeBitmap(image.get()), STATUS_OK);
    EXPECT_EQ(LevelAt(image.get(), 0), 127);
    EXPECT_EQ(LevelAt(image.get(), 7), 255);
    // Levels 50..150 stretched: the ends go to 0 and 255, the middle stays.
    Bitmap range;
    ASSERT_EQ(VELK_CreateBitmap(range.get(), MEMKIND_GLOBAL, 3, 1, 0, 0, nullptr, TOP_LEFT), STATUS_OK);
    // The fourth byte pads the row. Counted as a pixel, it would make 0 the lowest level, and 50
    // would no longer become 0. Level 100 goes to (100 - 50) * 255 / (150 - 50) = 127.5, cut to
    // 127.
    PutRaw(range.get(), {50, 100, 150, 0});
    ASSERT_EQ(VELK_StretchBitmapIntensity(range.get()), STATUS_OK);
    EXPECT_EQ(Read(range.get()), (Colors{0, Rgb(127, 127, 127), 0xFFFFFF}));
    // An image of one level has nothing to spread: both leave it as it is.
    for (auto op : {VELK_HistoEqualizeBitmap, VELK_StretchBitmapIntensity}) {
        Bitmap flat;
        // With lowest and highest level both 90, the stretch would divide by 90 - 90 = 0, so such
        // an image needs an answer of its own: success without a change.
        Make(flat.get(), 4, 4, 24, ORDER_BGR, TOP_LEFT, [](int, int) { return Rgb(90, 90, 90); });
        ASSERT_EQ(op(flat.get()), STATUS_OK);
        EXPECT_EQ(Read(flat.get()), Colors(16, Rgb(90, 90, 90)));
    }
}

TEST(PointOps, HueAndSaturation) {
    struct Case {
        const char *name;
        std::function<StatusCode(BitmapDesc *)> op;
        // Saturation keeps the largest component and moves the others: (200, 100, 100) goes to
        // (200, 0, 0) at the top and to (200, 200, 200) at the bottom. Gray has no hue to turn and
        // no saturation to scale. A full turn must return the exact color in spite of rounding on
        // the way.
        VELK_COLORREF in, out;
    } cases[] = {
        {"hue 120 of red", [](BitmapDesc *d) { return VELK_ChangeBitmapHue(d, 120); }, Rgb(255, 0, 0), Rgb(2, 255, 0)},
        {"hue 360", [](BitmapDesc *d) { return VELK_ChangeBitmapHue(d, 360); }, Rgb(200, 31, 77), Rgb(200, 31, 77)},
        {"hue -360", [](BitmapDesc *d) { return VELK_ChangeBitmapHue(d, -360); }, Rgb(13, 200, 77), Rgb(13, 200, 77)},
        {"hue of gray", [](BitmapDesc *d) { return VELK_ChangeBitmapHue(d, 75); }, Rgb(99, 99, 99), Rgb(99, 99, 99)},
        {"saturation up", [](BitmapDesc *d) { return VELK_ChangeBitmapSaturation(d, 1000); }, Rgb(200, 100, 100), Rgb(200, 0, 0)},
        {"saturation down", [](BitmapDesc *d) { return VELK_ChangeBitmapSaturation(d, -1000); }, Rgb(200, 100, 100), Rgb(200, 200, 200)},
        {"saturation of gray", [](BitmapDesc *d) { return VELK_ChangeBitmapSaturation(d, 800); }, Rgb(99, 99, 99), Rgb(99, 99, 99)},
    };
    for (const Case &c : cases)
        for (int depth : {8, 24, 32}) {
            // 8 bits: a one-color palette image whose palette entry changes.
            const VELK_RGBQUAD entry[256] = {{uint8_t(c.in >> 16), uint8_t(c.in >> 8), uint8_t(c.in), 0}};
            Bitmap image;
            Make(image.get(), 3, 2, depth, ORDER_RGB, TOP_LEFT, [&](int, int) { return c.in; },
                 depth == 8 ? entry : nullptr);
            ASSERT_EQ(c.op(image.get()), STATUS_OK) << c.name;
            EXPECT_EQ(Read(image.get()), Colors(6, c.out)) << c.name << " at " << depth << " bits";
        }
    // 5-5-5 pixels are widened to whole bytes and narrowed back: red turned
    // by 120 degrees is (2, 255, 0), stored as (0, 31, 0).
    for (int order : {ORDER_BGR, ORDER_RGB}) {
        Bitmap image;
        Make(image.get(), 5, 3, 16, order, BOTTOM_LEFT, [](int, int) { return Rgb(255, 0, 0); });
        ASSERT_EQ(VELK_ChangeBitmapHue(image.get(), 120), STATUS_OK);
        // Narrowing drops the low three bits, so 2 / 8 = 0 and the trace of red seen at the other
        // depths is gone; 255 / 8 = 31 widens back to 255.
        EXPECT_EQ(Read(image.get()), Colors(15, Rgb(0, 255, 0))) << order;
    }
}

TEST(PointOps, RefusalsAndStopsLeaveTheImageAsItWas) {
    Bitmap image;
    Make(image.get(), 6, 5, 24, ORDER_BGR, BOTTOM_LEFT, Mixed);
    const std::vector<uint8_t> before = Raw(image.get());
    // A table of zeros turns whatever it is applied to black, so a remap that ran in spite of a
    // bad argument would show in the byte comparison.
    uint8_t table[256] = {};
    uint32_t histogram[256];
    struct Refusal {
        // The calls run while the array is being built, in the order written, so `got` already
        // holds the answers when the loop starts. Several arguments lie just past a limit:
        // LevelTables has 1000 accepted, here 1001 is not. Posterizing to one level would leave 1
        // - 1 = 0 steps to divide by.
        StatusCode got, want;
    } refusals[] = {
        {VELK_ChangeBitmapIntensity(image.get(), 1001), STATUS_BAD_PARAMETER},
        {VELK_ChangeBitmapContrast(image.get(), -1001), STATUS_BAD_PARAMETER},
        {VELK_ChangeBitmapSaturation(image.get(), 2000), STATUS_BAD_PARAMETER},
        {VELK_GammaCorrectBitmap(image.get(), 0), STATUS_BAD_PARAMETER},
        {VELK_PosterizeBitmap(image.get(), 1), STATUS_BAD_PARAMETER},
        {VELK_IntensityDetectBitmap(image.get(), 0, 256), STATUS_BAD_PARAMETER},
        {VELK_RemapBitmapIntensity(image.get(), table, 4), STATUS_BAD_PARAMETER},
        {VELK_RemapBitmapIntensity(image.get(), nullptr, 0), STATUS_BAD_PARAMETER},
        {VELK_GetBitmapHistogram(image.get(), nullptr, 0), STATUS_BAD_PARAMETER},
        {VELK_GetBitmapHistogram(image.get(), histogram, 9), STATUS_BAD_PARAMETER},
        {VELK_InvertBitmap(nullptr), STATUS_BITMAP_NOT_ALLOCATED},
        {VELK_ChangeBitmapHue(nullptr, 10), STATUS_BITMAP_NOT_ALLOCATED},
        {VELK_HistoEqualizeBitmap(nullptr), STATUS_BITMAP_NOT_ALLOCATED},
    };
    for (size_t i = 0; i < std::size(refusals); ++i) EXPECT_EQ(refusals[i].got, refusals[i].want) << i;
    EXPECT_EQ(Raw(image.get()), before);

    // A stop after some rows answers the callback's value; nothing changed.
    for (int stop : {0, 2, 5}) {
        ProgressRecorder recorder(stop, 7);
        EXPECT_EQ(VELK_InvertBitmap(image.get()), 7);
        // Unchanged bytes after a stop at 2 mean that rows already worked on do not reach the
        // picture unless the whole operation finishes.
        EXPECT_EQ(Raw(image.get()), before);
    }
    // Equalizing reports 0 to 50 while counting, 51 to 100 while remapping.
    {
        ProgressRecorder recorder;
        // This is the first call here that is meant to change the picture, so comparisons with
        // `before` have to stay above it.
        ASSERT_EQ(VELK_HistoEqualizeBitmap(image.get()), STATUS_OK);
        const std::vector<int> &seen = ProgressRecorder::seen;
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        // 50 and 51 mark the seam between the two passes. Together with the sorted order they show
        // that the second pass goes on from the first instead of starting again at 0.
        EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), 51), seen.end());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    // A palette image stopped at its last report keeps its colors; one
    // without a palette object is refused.
    Bitmap bw;
    Make(bw.get(), 4, 4, 1, 0, TOP_LEFT, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
    {
        // The recorder's life ends with this block, so that the later inversion is answered by its
        // own refusal and not by the callback's 3.
        ProgressRecorder recorder(1, 3);
        EXPECT_EQ(VELK_InvertBitmap(bw.get()), 3);
    }
    // Column 1 was drawn white; an inversion that got through would have made it black.
    EXPECT_EQ(VELK_GetPixelColor(bw.get(), 0, 1), 0xFFFFFFu);
    // Holds the palette object while the field is null, as the bitmap no longer leads to it. The
    // check in between is an EXPECT, so the handle is put back even if it fails.
    VELK_HPALETTE kept = bw->FixedPaletteHandle;
    bw->FixedPaletteHandle = nullptr;
    EXPECT_EQ(VELK_InvertBitmap(bw.get()), STATUS_BITMAP_NOT_ALLOCATED);
    bw->FixedPaletteHandle = kept;
}
