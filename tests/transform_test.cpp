// Rotate, shear, flip and reverse: exact turns and mirrors against Pillow at
// every depth and row order, the general rotation's sizes and direction,
// shears, disk storage, the dispatcher, refusals and stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "process_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace process_test;
using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

// A picture exact at every depth: black and white for 1 bit, the eight
// primaries otherwise (exact in 5-bit fields and in the fixed palettes).
VELK_COLORREF Pattern(int depth, int x, int y) {
    static const VELK_COLORREF primaries[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                               0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    // Along a row the index grows by 3 + y per pixel, and down a column by 5 + x, so rows and
    // columns run through the colors at different rates and a wrong turn shows. At x = 2, y = 1 it
    // is (6 + 5 + 2) % 8 = 5: the primary 0xFF00FF, or white at 1 bit because 5 is odd.
    const int i = (x * 3 + y * 5 + x * y) % 8;
    return depth == 1 ? ((i & 1) ? 0xFFFFFFu : 0u) : primaries[i];
}

// Draws Pattern so that x and y are meant as seen, with y = 0 at the top for either row order. An
// ASSERT that fails in here leaves this helper but not the calling test, which then goes on with
// an incomplete bitmap.
void MakePattern(BitmapDesc *desc, int w, int h, int depth, int view, int order = ORDER_BGR,
                 int memKind = MEMKIND_GLOBAL) {
    ASSERT_EQ(VELK_CreateBitmap(desc, memKind, w, h, depth, order, nullptr, view), STATUS_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(VELK_PutPixelColor(desc, view == BOTTOM_LEFT ? h - 1 - y : y, x, Pattern(depth, x, y)),
                      STATUS_OK);
}

}  // namespace

TEST(Transforms, TurnsAndMirrorsAgreeWithPillowAtEveryDepthAndRowOrder) {
    REQUIRE_PILLOW();
    velk_test::TempDirectory dir;
    // Pillow's ROTATE constants turn counter-clockwise and the library turns clockwise, so 90 is
    // paired with ROTATE_270. -90 and 270 are the same turn and share one expression. The half
    // turn passes no resize flag, since its size does not change.
    struct Op {
        const char *name, *pillow;
        std::function<StatusCode(BitmapDesc *)> run;
    } ops[] = {
        {"flip", "a.transpose(Image.FLIP_TOP_BOTTOM)", [](BitmapDesc *d) { return VELK_FlipBitmap(d); }},
        {"reverse", "a.transpose(Image.FLIP_LEFT_RIGHT)", [](BitmapDesc *d) { return VELK_ReverseBitmap(d); }},
        {"rotate 90", "a.transpose(Image.ROTATE_270)", [](BitmapDesc *d) { return VELK_RotateBitmap(d, 90, 1); }},
        {"rotate -90", "a.transpose(Image.ROTATE_90)", [](BitmapDesc *d) { return VELK_RotateBitmap(d, -90, 1); }},
        {"rotate 270", "a.transpose(Image.ROTATE_90)", [](BitmapDesc *d) { return VELK_RotateBitmap(d, 270, 1); }},
        {"rotate 180", "a.transpose(Image.ROTATE_180)", [](BitmapDesc *d) { return VELK_RotateBitmap(d, 180, 0); }},
    };
    const std::string manifest = dir.path() + "/manifest";
    std::ofstream list(manifest);
    int n = 0;
    for (const Op &op : ops)
        for (int depth : kDepths)
            for (int view : {TOP_LEFT, BOTTOM_LEFT})
                for (auto [w, h] : {std::pair{13, 7}, std::pair{9, 1}, std::pair{1, 5}}) {
                    Bitmap image;
                    MakePattern(image.get(), w, h, depth, view);
                    const std::string before = dir.path() + "/b" + std::to_string(n) + ".ppm";
                    // The counter moves on here, after the name of the "before" file was made, so
                    // both files of a pair carry the same number.
                    const std::string after = dir.path() + "/a" + std::to_string(n++) + ".ppm";
                    ASSERT_TRUE(WritePpm(image.get(), before));
                    ASSERT_EQ(op.run(image.get()), STATUS_OK) << op.name;
                    EXPECT_EQ(image->BitsPerPixel, depth);
                    EXPECT_EQ(image->ViewPerspective, view);
                    ASSERT_TRUE(WritePpm(image.get(), after));
                    // The script splits each line at '|', so neither an expression, a path nor a
                    // name may contain that character.
                    list << op.pillow << "|" << before << "|" << after << "|" << op.name << " " << depth
                         << "-bit view " << view << " " << w << "x" << h << "\n";
                }
    // Closing flushes the list; without it the script could read a manifest with its last lines
    // missing.
    list.close();
    // One Python run checks all 6 * 6 * 2 * 3 = 216 pairs, which saves starting an interpreter for
    // each. It evaluates the Pillow expression with the "before" picture as a, prints each
    // mismatch and fails at the end, so one run names all the broken cases. The script does not
    // import Image, np or sys, so RunPython has to supply them.
    EXPECT_EQ(RunPython("bad = 0\nfor line in open('" + manifest + "'):\n"
                        "    expr, before, after, what = line.rstrip('\\n').split('|')\n"
                        "    a = Image.open(before)\n"
                        "    want = np.asarray(eval(expr))\n"
                        "    got = np.asarray(Image.open(after))\n"
                        "    if want.shape != got.shape or not np.array_equal(want, got):\n"
                        "        bad += 1\n"
                        "        print('MISMATCH', what)\n"
                        "sys.exit(1 if bad else 0)"),
              0);
}

TEST(Transforms, QuarterTurnOfANonSquareImageAndWholeTurns) {
    // a b c / d e f turned clockwise: d a / e b / f c.
    const VELK_COLORREF a = Rgb(1, 0, 0), b = Rgb(2, 0, 0), c = Rgb(3, 0, 0), d = Rgb(4, 0, 0),
                        e = Rgb(5, 0, 0), f = Rgb(6, 0, 0);
    const VELK_COLORREF picture[2][3] = {{a, b, c}, {d, e, f}};
    Bitmap image;
    Make(image.get(), 3, 2, 24, ORDER_BGR, TOP_LEFT, [&](int x, int y) { return picture[y][x]; });
    ASSERT_EQ(VELK_RotateBitmap(image.get(), 90, 1), STATUS_OK);
    EXPECT_EQ(image->Width, 2);
    EXPECT_EQ(image->Height, 3);
    // Read lists the colors row by row from the top, so the three pairs are the three rows of the
    // turned picture.
    EXPECT_EQ(Read(image.get()), (Colors{d, a, e, b, f, c}));
    // Without resize a non-square image turns through the general rotation
    // and keeps its size.
    Bitmap kept;
    Make(kept.get(), 3, 2, 24, ORDER_BGR, TOP_LEFT, [&](int x, int y) { return picture[y][x]; });
    ASSERT_EQ(VELK_RotateBitmap(kept.get(), 90, 0), STATUS_OK);
    EXPECT_EQ(kept->Width, 3);
    EXPECT_EQ(kept->Height, 2);
    // Whole turns must leave the stored bytes untouched, which is why Raw and not Read is
    // compared. Progress is still reported, as a start and an end with nothing between.
    for (int angle : {0, 360, -720}) {
        Bitmap same;
        Make(same.get(), 5, 4, 8, 0, BOTTOM_LEFT, Mixed);
        const std::vector<uint8_t> before = Raw(same.get());
        ProgressRecorder recorder;
        ASSERT_EQ(VELK_RotateBitmap(same.get(), angle, 1), STATUS_OK);
        EXPECT_EQ(Raw(same.get()), before);
        EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 100}));
    }
}

TEST(Transforms, GeneralRotationSizeCornersAndDirection) {
    for (int view : {TOP_LEFT, BOTTOM_LEFT}) {
        Bitmap image;
        Make(image.get(), 100, 100, 24, ORDER_BGR, view, [](int, int) { return Rgb(200, 200, 200); });
        // The fine rotation counts in hundredths of a degree, so 4500 is 45 degrees.
        ASSERT_EQ(VELK_RotateBitmapFine(image.get(), 4500, 1, Rgb(0, 0, 255)), STATUS_OK);
        // The diagonal of a 100 x 100 square is about 141.4. One side comes out as 141 and the
        // other as 140, and the row order decides which of them is the longer.
        EXPECT_EQ(image->Width, view == TOP_LEFT ? 141 : 140);
        EXPECT_EQ(image->Height, view == TOP_LEFT ? 140 : 141);
        const int w = image->Width, h = image->Height;
        // The corners of the enlarged bitmap lie outside the turned square and must show the fill
        // color. The four of them are the same set for either row order, so stored rows need no
        // conversion here.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}})
            EXPECT_EQ(VELK_GetPixelColor(image.get(), y, x), Rgb(0, 0, 255)) << x << "," << y;
        EXPECT_EQ(VELK_GetPixelColor(image.get(), h / 2, w / 2), Rgb(200, 200, 200));
    }
    // Clockwise as seen, whatever the row order: a mark above and left of
    // the centre (20, 20), around (16, 8), moves right to about (22, 8).
    for (int view : {TOP_LEFT, BOTTOM_LEFT}) {
        Bitmap image;
        Make(image.get(), 40, 40, 8, 0, view, [](int x, int y) { return x >= 12 && x < 20 && y >= 4 && y < 12 ? 0xFFFFFFu : 0u; });
        ASSERT_EQ(VELK_RotateBitmapFine(image.get(), 3000, 0, 0), STATUS_OK);
        const Colors got = Read(image.get());
        int sum_x = 0, sum_y = 0, count = 0;
        // Averages the position of the white pixels, with i % 40 as the column and i / 40 as the
        // row. Turned the other way, the mark would land near column 10 and fail the first check.
        for (int i = 0; i < 1600; ++i)
            if (got[size_t(i)] == 0xFFFFFFu) sum_x += i % 40, sum_y += i / 40, ++count;
        // The mark has 8 * 8 = 64 pixels, and resampling may lose some at its edges. The check
        // also keeps the divisions below from dividing by zero.
        ASSERT_GT(count, 50) << view;
        EXPECT_GE(sum_x / count, 21) << "moved right";
        EXPECT_LE(sum_y / count, 9) << "stayed at the top";
    }
    // The same picture stored either way turns alike.
    Bitmap top, bottom;
    Make(top.get(), 31, 17, 24, ORDER_RGB, TOP_LEFT, Mixed);
    Make(bottom.get(), 31, 17, 24, ORDER_RGB, BOTTOM_LEFT, Mixed);
    ASSERT_EQ(VELK_RotateBitmapFine(top.get(), 9000, 0, 0), STATUS_OK);
    ASSERT_EQ(VELK_RotateBitmapFine(bottom.get(), 9000, 0, 0), STATUS_OK);
    // Read gives rows as seen, so bitmaps stored in opposite row orders can be compared directly.
    EXPECT_EQ(Read(top.get()), Read(bottom.get()));
}

// Pixels on disk take the same way as pixels in memory.
TEST(Transforms, DiskStorageTurnsLikeMemory) {
    for (int depth : {1, 4, 24}) {
        // The unary plus turns each lambda into a plain function pointer. Without it the elements
        // would have different types and the list could not be deduced.
        for (auto op : {+[](BitmapDesc *d) { return VELK_RotateBitmapFine(d, 1700, 1, 0xFFFFFF); },
                        +[](BitmapDesc *d) { return VELK_RotateBitmap(d, 90, 1); },
                        +[](BitmapDesc *d) { return VELK_RotateBitmap(d, 180, 1); },
                        +[](BitmapDesc *d) { return VELK_ShearBitmap(d, -2000, 0, 0); }}) {
            Bitmap memory, disk;
            MakePattern(memory.get(), 21, 11, depth, BOTTOM_LEFT);
            MakePattern(disk.get(), 21, 11, depth, BOTTOM_LEFT, ORDER_BGR, MEMKIND_DISK);
            // Proves that the pixels really went to disk; otherwise the test would compare memory
            // with memory.
            ASSERT_TRUE(disk->Flags & DISK);
            ASSERT_EQ(op(memory.get()), STATUS_OK);
            ASSERT_EQ(op(disk.get()), STATUS_OK);
            EXPECT_EQ(disk->Width, memory->Width);
            EXPECT_EQ(Read(disk.get()), Read(memory.get())) << depth;
        }
    }
}

TEST(Transforms, Shears) {
    for (int depth : {1, 4, 24}) {
        Bitmap image;
        MakePattern(image.get(), 10, 6, depth, TOP_LEFT);
        const Colors before = Read(image.get());
        // The third argument selects the direction: 1 slides rows sideways and adds the 6 rows to
        // the width, 10 + 6 = 16. With 0, further down, columns slide and the height grows from 6
        // to 16.
        ASSERT_EQ(VELK_ShearBitmap(image.get(), 4500, 1, 0x000000), STATUS_OK);
        ASSERT_EQ(image->Width, 16);
        ASSERT_EQ(image->Height, 6);
        // At 45 degrees picture row y moves right by 5 - y: the bottom row
        // stays at the left, every pixel keeps its color.
        const Colors got = Read(image.get());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 16; ++x) {
                // Finds the source column for each result pixel. At x = 4, y = 2 the row has moved
                // by 3, so the color comes from column 1. Columns outside 0 to 9 show the fill,
                // which is black here. The largest shift is 5, so the last source pixel reaches
                // column 14, and column 15 is fill in all rows.
                const int sx = x - (5 - y);
                const VELK_COLORREF want = sx >= 0 && sx < 10 ? before[size_t(y * 10 + sx)] : 0u;
                ASSERT_EQ(got[size_t(y * 16 + x)], want) << depth << "-bit at " << x << "," << y;
            }
    }
    Bitmap image;
    MakePattern(image.get(), 10, 6, 8, BOTTOM_LEFT);
    ASSERT_EQ(VELK_ShearBitmap(image.get(), -4500, 0, 0xFFFFFF), STATUS_OK);
    EXPECT_EQ(image->Width, 10);
    EXPECT_EQ(image->Height, 16);
    // Shears reach as far as 45 degrees; one hundredth more is refused.
    EXPECT_EQ(VELK_ShearBitmap(image.get(), 4501, 1, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ShearBitmap(nullptr, 100, 1, 0), STATUS_BITMAP_NOT_ALLOCATED);
    // Rows past 32768 bytes are refused and the bitmap stays as it was.
    Bitmap wide;
    // The rows start below the limit, at 10900 * 3 = 32700 bytes. Shearing 40 rows by 45 degrees
    // would widen them to about 10940 * 3 = 32820, so the refusal depends on the size of the
    // result and not on that of the source.
    ASSERT_EQ(VELK_CreateBitmap(wide.get(), MEMKIND_GLOBAL, 10900, 40, 24, ORDER_BGR, nullptr, TOP_LEFT), STATUS_OK);
    EXPECT_EQ(VELK_ShearBitmap(wide.get(), 4500, 1, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(wide->Width, 10900);
}

TEST(Transforms, FlipKeepsTheMiddleRowAndTheDispatcherRunsEachKind) {
    Bitmap image;
    MakePattern(image.get(), 6, 5, 24, TOP_LEFT);
    const Colors before = Read(image.get());
    ASSERT_EQ(VELK_FlipBitmap(image.get()), STATUS_OK);
    const Colors flipped = Read(image.get());
    // Row 2 of 5 is the middle one and starts at index 2 * 6 = 12.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(flipped[size_t(12 + x)], before[size_t(12 + x)]);

    Bitmap a, b;
    MakePattern(a.get(), 7, 3, 4, BOTTOM_LEFT);
    MakePattern(b.get(), 7, 3, 4, BOTTOM_LEFT);
    // One zeroed set of parameters serves the calls that follow. Fields set for one kind stay set
    // for the next, so a step added here has to fill in the fields it relies on.
    ProcessParams params{};
    ASSERT_EQ(VELK_ProcessBitmap(a.get(), PROCESS_REVERSE, &params), STATUS_OK);
    ASSERT_EQ(VELK_ReverseBitmap(b.get()), STATUS_OK);
    EXPECT_EQ(Raw(a.get()), Raw(b.get()));
    params.Width = 14, params.Height = 6;
    ASSERT_EQ(VELK_ProcessBitmap(a.get(), PROCESS_SIZE, &params), STATUS_OK);
    EXPECT_EQ(a->Width, 14);
    // The bitmap is 14 x 6 by now, so a quarter turn with resize makes it 6 wide. The steps build
    // on each other: the gray conversion gives 8 bits and the halftone takes those down to 1.
    params.Angle = 90, params.Resize = 1;
    ASSERT_EQ(VELK_ProcessBitmap(a.get(), PROCESS_ROTATE, &params), STATUS_OK);
    EXPECT_EQ(a->Width, 6);
    ASSERT_EQ(VELK_ProcessBitmap(a.get(), PROCESS_GRAY, &params), STATUS_OK);
    EXPECT_EQ(a->BitsPerPixel, 8);
    ASSERT_EQ(VELK_ProcessBitmap(a.get(), PROCESS_HALFTONE, &params), STATUS_OK);
    EXPECT_EQ(a->BitsPerPixel, 1);
    Bitmap deep;
    MakePattern(deep.get(), 7, 3, 24, TOP_LEFT);
    params.BitsPerPixel = 4;
    ASSERT_EQ(VELK_ProcessBitmap(deep.get(), PROCESS_FIXED_COLORS, &params), STATUS_OK);
    EXPECT_EQ(deep->BitsPerPixel, 4);
    EXPECT_EQ(VELK_ProcessBitmap(deep.get(), 9, &params), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ProcessBitmap(deep.get(), -1, &params), STATUS_BAD_PARAMETER);
    // Null parameters are refused even for a flip, which has no settings of its own.
    EXPECT_EQ(VELK_ProcessBitmap(deep.get(), PROCESS_FLIP, nullptr), STATUS_BAD_PARAMETER);
    params.Width = -4;
    // Any negative status will do; what matters is that the bitmap keeps its width of 7.
    EXPECT_LT(VELK_ProcessBitmap(deep.get(), PROCESS_SIZE, &params), 0);
    EXPECT_EQ(deep->Width, 7);
}

// A stop or a refusal leaves the bitmap as it was: results built aside are
// dropped, and the work done in place (half turns, flips, mirrors) is put
// back.
TEST(Transforms, StopsAndRefusalsLeaveTheBitmapAsItWas) {
    for (int depth : {1, 24}) {
        Bitmap image;
        MakePattern(image.get(), 11, 8, depth, BOTTOM_LEFT);
        // Taken once per depth and shared by all the operations below. Since each must restore the
        // bitmap, one that fails to do so also makes the later comparisons fail.
        const Colors before = Read(image.get());
        for (auto op : {+[](BitmapDesc *d) { return VELK_FlipBitmap(d); },
                        +[](BitmapDesc *d) { return VELK_ReverseBitmap(d); },
                        +[](BitmapDesc *d) { return VELK_RotateBitmap(d, 180, 0); },
                        +[](BitmapDesc *d) { return VELK_RotateBitmap(d, 90, 1); },
                        +[](BitmapDesc *d) { return VELK_RotateBitmapFine(d, 1234, 1, 0); },
                        +[](BitmapDesc *d) { return VELK_ShearBitmap(d, 3000, 0, 0); }}) {
            for (int stop : {0, 2}) {
                // The recorder answers 42 when it stops the work, and the operation must hand that
                // same value back to its caller and not a status of its own.
                ProgressRecorder recorder(stop, 42);
                EXPECT_EQ(op(image.get()), 42);
                EXPECT_EQ(image->Width, 11);
                EXPECT_EQ(Read(image.get()), before) << depth << " stop " << stop;
            }
        }
        EXPECT_EQ(VELK_FlipBitmap(nullptr), STATUS_BITMAP_NOT_ALLOCATED);
        BitmapDesc unallocated;
        // Fills in the descriptor without giving it pixels, so the size and depth look valid but
        // there is nothing to turn.
        VELK_InitBitmap(&unallocated, 4, 4, 8);
        EXPECT_EQ(VELK_RotateBitmap(&unallocated, 30, 1), STATUS_BITMAP_NOT_ALLOCATED);
    }
    // Progress of a half turn: one step per pair of rows.
    Bitmap image;
    MakePattern(image.get(), 3, 5, 8, TOP_LEFT);
    ProgressRecorder recorder;
    ASSERT_EQ(VELK_RotateBitmap(image.get(), 180, 0), STATUS_OK);
    // Five rows make three steps: rows 0 and 4, rows 1 and 3, and the middle row by itself, which
    // has to be mirrored too. Reports are rounded down, 100 / 3 = 33 and 200 / 3 = 66.
    EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 33, 66, 100}));
}

// A disk-backed bitmap whose file has lost its rows: every operation that
// reads them answers a failure, never success with rows it did not get.
TEST(Transforms, RowsThatCannotBeReadAreFailures) {
    using Op = StatusCode (*)(BitmapDesc *);
    // The array's element type converts the lambdas to function pointers, so no unary plus is
    // needed. The combine call has no source bitmap and works on the destination's own rows, which
    // makes it depend on reading them.
    const Op ops[] = {
        [](BitmapDesc *d) { return VELK_InvertBitmap(d); },
        [](BitmapDesc *d) { uint32_t h[256]; return VELK_GetBitmapHistogram(d, h, CHAN_RED); },
        [](BitmapDesc *d) { return VELK_ChangeBitmapHue(d, 30); },
        [](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); },
        [](BitmapDesc *d) { return VELK_MosaicBitmap(d, 2); },
        [](BitmapDesc *d) { return VELK_CombineBitmap(d, 0, 0, 4, 4, nullptr, 0, 0, COMBINE_DEST_INVERTED | COMBINE_OR); },
        [](BitmapDesc *d) { return VELK_FlipBitmap(d); },
        [](BitmapDesc *d) { return VELK_ReverseBitmap(d); },
        [](BitmapDesc *d) { return VELK_RotateBitmap(d, 90, 1); },
        [](BitmapDesc *d) { return VELK_RotateBitmapFine(d, 1000, 0, 0); },
        [](BitmapDesc *d) { return VELK_ShearBitmap(d, 1000, 1, 0); },
    };
    Bitmap gray;
    ASSERT_EQ(VELK_CreateBitmap(gray.get(), MEMKIND_GLOBAL, 3, 3, 0, 0, nullptr, TOP_LEFT), STATUS_OK);
    // Runs one step past the table: the last index stands for the underlay, which needs a second
    // bitmap and does not fit the Op signature.
    for (size_t i = 0; i <= std::size(ops); ++i) {
        // Made anew for each operation, since emptying the file destroys the pixels for good.
        Bitmap image;
        MakePattern(image.get(), 9, 6, 24, BOTTOM_LEFT, ORDER_BGR, MEMKIND_DISK);
        ASSERT_TRUE(image->Flags & DISK);
        // For disk storage the handle field carries the file descriptor. Cutting the file to zero
        // bytes leaves the descriptor open and valid, so opening and seeking still work and the
        // reads themselves come up empty.
        ASSERT_EQ(ftruncate(int(reinterpret_cast<intptr_t>(image->Storage)), 0), 0);
        const StatusCode status = i < std::size(ops) ? ops[i](image.get()) : VELK_UnderlayBitmap(image.get(), gray.get(), 0);
        EXPECT_LT(status, 0) << "operation " << i;
        // The quarter turn would have made the bitmap 6 wide, so an unchanged width also shows
        // that no half-built result was put in place.
        EXPECT_EQ(image->Width, 9);
    }
}
