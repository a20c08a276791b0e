// Neighbourhood filters: results against Pillow's median and numpy's
// window sums, palette images, row order, noise, refusals and stops.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "process_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace process_test;
using velk_test::Bitmap;
using velk_test::ProgressRecorder;

namespace {

// A kernel record with its weights.
struct OwnedFilter {
    // The record is one run of 32-bit integers: divisor, bias, side length n, then the weights row
    // by row. The same run serves the library through get() and the Python checker through Join,
    // so both work from identical numbers.
    std::vector<int32_t> storage;
    // The weight count is not compared with n * n, which lets the refusal test build records with
    // a zero or negative size and no weights at all.
    OwnedFilter(int divisor, int bias, int n, std::vector<int32_t> weights) {
        storage = {divisor, bias, n};
        storage.insert(storage.end(), weights.begin(), weights.end());
    }
    // The pointer looks into storage, so it holds only while this object lives and the vector is
    // left unchanged.
    const SpatialFilter *get() const { return reinterpret_cast<const SpatialFilter *>(storage.data()); }
};

// Checks every (operation, before, after) line of a manifest with Pillow
// (median) and numpy (window sums, edge rows and columns replicated).
constexpr char kChecker[] = R"(
def window(a, n):
    lo, hi = (n - 1) // 2, n // 2
    return np.pad(a.astype(np.int64), ((lo, hi), (lo, hi), (0, 0)), mode='edge'), lo, hi
def convolve(a, weights, divisor, bias):
    n = int(round(len(weights) ** 0.5))
    p, lo, hi = window(a, n)
    h, w = a.shape[:2]
    s = np.zeros(a.shape, np.int64)
    for r in range(n):
        for c in range(n):
            s += weights[r * n + c] * p[r:r + h, c:c + w]
    q = np.sign(s) * (np.abs(s) // abs(divisor)) * np.sign(divisor)
    return np.clip(q + bias, 0, 255).astype(np.uint8)
def average(a, n):
    p, lo, hi = window(a, n)
    h, w = a.shape[:2]
    s = np.zeros(a.shape, np.int64)
    for r in range(n):
        for c in range(n):
            s += p[r:r + h, c:c + w]
    return np.minimum(s // (n * n), 255).astype(np.uint8)
def mosaic(a, t):
    out = a.copy()
    for y in range(0, a.shape[0], t):
        for x in range(0, a.shape[1], t):
            tile = a[y:y + t, x:x + t].astype(np.int64)
            out[y:y + t, x:x + t] = (tile.sum(axis=(0, 1)) // (tile.shape[0] * tile.shape[1])).astype(np.uint8)
    return out
bad = 0
for line in open(sys.argv[1] if len(sys.argv) > 1 else MANIFEST):
    op, args, before, after = line.split()
    a = np.asarray(Image.open(before))
    got = np.asarray(Image.open(after))
    v = [int(x) for x in args.split(',')]
    if op == 'median':
        want = np.asarray(Image.open(before).filter(ImageFilter.MedianFilter(v[0])))
    elif op == 'convolve':
        want = convolve(a, v[3:], v[0], v[1])
    elif op == 'average':
        want = average(a, v[0])
    else:
        want = mosaic(a, v[0])
    if not np.array_equal(got, want):
        bad += 1
        d = np.argwhere(got != want)[0]
        print('MISMATCH', line.strip(), 'at', d, got[tuple(d[:2])], want[tuple(d[:2])])
sys.exit(1 if bad else 0)
)";

// Puts no spaces between the numbers, because the checker splits each manifest line on whitespace
// into exactly four fields. {1, 0, 3} becomes "1,0,3", and an empty vector gives an empty string.
std::string Join(const std::vector<int32_t> &values) {
    std::string out;
    for (int32_t v : values) {
        if (!out.empty()) out += ',';
        out += std::to_string(v);
    }
    return out;
}

}  // namespace

// Runs each operation on each shape and saves the picture before and after, 10 * 4 = 40 pairs. A
// single Python run then recomputes every result from its "before" file and compares it exactly,
// with no tolerance.
TEST(Filters, AgreeWithPillowMedianAndNumpyWindowSums) {
    REQUIRE_PILLOW();
    velk_test::TempDirectory dir;
    // An even size has no middle cell: the checker's 4 x 4 window starts one row and column before
    // the pixel and ends two after it. The negative divisor pins rounding toward zero: a sum of 10
    // gives -(10 / 3) = -3, and the bias makes it 4.
    const OwnedFilter even(-3, 7, 4, {1, 2, 0, -1, 3, -2, 5, 1, 0, 0, 4, -1, 2, 1, -3, 1});
    // The weights add up to 41 against a divisor of 7, so bright areas run into the upper clamp. A
    // flat 40 gives 1640 / 7 = 234, less 20 is 214; a flat 50 gives 292 - 20 = 272 and ends at
    // 255.
    const OwnedFilter wide(7, -20, 5, {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 9, 2, 1,
                                       1, 2, 2, 2, 1, 1, 1, 1, 1, 1});
    struct Op {
        // Plain pointers, so the joined strings behind them must outlive the table. The name picks
        // the checker's branch, and one it doesn't know is treated as mosaic.
        const char *name, *args;
        std::function<StatusCode(BitmapDesc *)> run;
    };
    // Records as the checker reads them: divisor, bias, n, weights.
    const std::string even_args = Join(even.storage), wide_args = Join(wide.storage);
    // For the built-in kernel, sharpen and emboss, the args spell out the kernel the call is
    // expected to apply. Sharpening at 500 must equal a centre of 44 with eight -1 neighbours over
    // 36; since 44 - 8 = 36, flat areas keep their value. The checker takes n from the square root
    // of the weight count, not from the third number.
    const Op ops[] = {
        {"median", "3", [](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); }},
        {"median", "5", [](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 5); }},
        {"convolve", "1,0,3,1,2,1,0,0,0,-1,-2,-1",
         [](BitmapDesc *d) { return VELK_SpatialFilterBitmap(d, VELK_BUILTIN_FILTER(22)); }},
        {"convolve", "36,0,3,-1,-1,-1,-1,44,-1,-1,-1,-1",
         [](BitmapDesc *d) { return VELK_SharpenBitmap(d, 500); }},
        {"convolve", "1,128,3,0,1,0,0,0,0,0,-1,0",
         [](BitmapDesc *d) { return VELK_EmbossBitmap(d, 0, 500); }},
        {"convolve", even_args.c_str(), [&](BitmapDesc *d) { return VELK_SpatialFilterBitmap(d, even.get()); }},
        {"convolve", wide_args.c_str(), [&](BitmapDesc *d) { return VELK_SpatialFilterBitmap(d, wide.get()); }},
        {"average", "4", [](BitmapDesc *d) { return VELK_AverageFilterBitmap(d, 4); }},
        {"average", "3", [](BitmapDesc *d) { return VELK_AverageFilterBitmap(d, 3); }},
        {"mosaic", "5", [](BitmapDesc *d) { return VELK_MosaicBitmap(d, 5); }},
    };
    const std::string manifest = dir.path() + "/manifest";
    std::ofstream list(manifest);
    int n = 0;
    // 23 x 17 leaves partial mosaic tiles at tile size 5, 3 columns and 2 rows, which are averaged
    // over their own pixel count. The one-row and one-column pictures are thinner than the
    // windows, so replicated edges supply much of each sum.
    struct Shape {
        int width, height, view;
    } shapes[] = {{23, 17, TOP_LEFT}, {23, 17, BOTTOM_LEFT}, {9, 1, TOP_LEFT}, {1, 6, BOTTOM_LEFT}};
    for (const Op &op : ops)
        for (const Shape &shape : shapes) {
            // A fresh bitmap for every pair, because the operations work in place and would
            // otherwise filter an earlier result.
            Bitmap image;
            Make(image.get(), shape.width, shape.height, 24, ORDER_BGR, shape.view, Mixed);
            const std::string before = dir.path() + "/b" + std::to_string(n) + ".ppm";
            const std::string after = dir.path() + "/a" + std::to_string(n) + ".ppm";
            // Raised only after both names are built, so the two files of a pair share a number
            // and no later pair overwrites them.
            ++n;
            ASSERT_TRUE(WritePpm(image.get(), before));
            ASSERT_EQ(op.run(image.get()), STATUS_OK) << op.name << " " << op.args;
            ASSERT_TRUE(WritePpm(image.get(), after));
            list << op.name << " " << op.args << " " << before << " " << after << "\n";
        }
    // Must come before the checker starts: lines still in the stream's buffer would be missing
    // from the manifest, and their pairs would go unchecked.
    list.close();
    // The script has no argument to read the path from, so a MANIFEST assignment is put in front
    // of it. It exits with 1 if any pair differs, after printing the first differing pixel of
    // each.
    EXPECT_EQ(RunPython(std::string("MANIFEST = '") + manifest + "'\n" + kChecker), 0);
}

// Directional kernels see the picture as displayed: the same picture
// stored top first or bottom first embosses alike.
TEST(Filters, KernelsFollowThePictureWhateverTheRowOrder) {
    auto picture = [](int x, int y) { return y < 3 ? Rgb(200, 200, 200) : Rgb(40, 90, 10 * x); };
    // Size 4 matters here because its window is lopsided: a row flip that is off by one still
    // works for 3 and 5 but shows up with an even size.
    for (int size : {3, 4, 5}) {
        Bitmap top, bottom;
        Make(top.get(), 7, 6, 24, ORDER_BGR, TOP_LEFT, picture);
        Make(bottom.get(), 7, 6, 24, ORDER_BGR, BOTTOM_LEFT, picture);
        std::vector<int32_t> weights(size_t(size * size), 0);
        weights[size_t(size / 2)] = 1;                              // above the centre
        weights[size_t(size * (size - 1) + size / 2)] = -1;         // below it
        const OwnedFilter filter(1, 128, size, weights);
        ASSERT_EQ(VELK_SpatialFilterBitmap(top.get(), filter.get()), STATUS_OK);
        ASSERT_EQ(VELK_SpatialFilterBitmap(bottom.get(), filter.get()), STATUS_OK);
        // Equality alone would also hold if both images were filtered upside down. The check below
        // settles the direction: 200 - 40 + 128 = 288 is clamped to 255, while a flipped kernel
        // would give 40 - 200 + 128 = -32, clamped to 0.
        EXPECT_EQ(Read(top.get()), Read(bottom.get())) << size;
        // Picture row 3 lies just below the bright band: 200 - 40 + 128.
        EXPECT_EQ(VELK_GetPixelColor(top.get(), 3, 0) & 0xFF, 255u) << size;
    }
}

TEST(Filters, PaletteImagesKeepTheirDepthAndColors) {
    struct Case {
        int depth, colors;
    } cases[] = {{1, 2}, {4, 16}, {8, 16}, {8, 256}};
    for (const Case &c : cases) {
        // Entries from c.colors onward stay zero. They are not part of the image's palette, and no
        // filtered pixel may refer to them.
        VELK_RGBQUAD palette[256] = {};
        for (int i = 0; i < c.colors; ++i)
            palette[i] = {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 90), 0};
        Bitmap image;
        Make(image.get(), 19, 11, c.depth, 0, BOTTOM_LEFT, Mixed, palette);
        // Limits the 8-bit case with 16 colors to a partly used palette, where a byte could hold
        // an index past the last color.
        image->ColorCount = c.colors;
        // The unary plus turns each lambda into a plain function pointer; without it the list
        // would hold three unrelated types and not compile. The operations run in turn on the same
        // image, each on the previous one's output.
        for (auto op : {+[](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); },
                        +[](BitmapDesc *d) { return VELK_SharpenBitmap(d, 800); },
                        +[](BitmapDesc *d) { return VELK_MosaicBitmap(d, 4); }}) {
            ASSERT_EQ(op(image.get()), STATUS_OK) << c.depth;
            EXPECT_EQ(image->BitsPerPixel, c.depth);
            EXPECT_EQ(image->ColorCount, c.colors);
            const std::vector<uint8_t> raw = Raw(image.get());
            for (int y = 0; y < image->Height; ++y)
                for (int x = 0; x < image->Width; ++x) {
                    const uint8_t *row = raw.data() + size_t(y) * image->BytesPerLine;
                    // Leftmost pixels sit in the high bits. At 4 bits, x = 5 is the low half of
                    // byte 2; at 1 bit, x = 10 is byte 1 shifted right by 5.
                    const int index = c.depth == 8 ? row[x]
                                      : c.depth == 4 ? (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                     : (row[x / 8] >> (7 - x % 8)) & 1;
                    // Only the 8-bit image with 16 colors can fail this, as in the other cases
                    // every value the bits can hold is below c.colors.
                    ASSERT_LT(index, c.colors) << c.depth << "-bit at " << x << "," << y;
                }
        }
    }
    // An 8-bit gray image is filtered as gray levels: a flat gray stays.
    Bitmap gray;
    ASSERT_EQ(VELK_CreateBitmap(gray.get(), MEMKIND_GLOBAL, 5, 5, 0, 0, nullptr, TOP_LEFT), STATUS_OK);
    PutRaw(gray.get(), std::vector<uint8_t>(size_t(gray->BytesPerLine) * 5, 77));
    ASSERT_EQ(VELK_AverageFilterBitmap(gray.get(), 3), STATUS_OK);
    EXPECT_EQ(Read(gray.get()), Colors(25, Rgb(77, 77, 77)));
}

TEST(Filters, SmallWindowsAndTilesLeaveFlatOrUnchangedImages) {
    for (int depth : {16, 24, 32}) {
        Bitmap image;
        Make(image.get(), 6, 4, depth, ORDER_RGB, TOP_LEFT, Mixed);
        // Taken from the bitmap rather than from the drawing function, so color precision lost on
        // storing at 16 bits is already in the baseline.
        const Colors before = Read(image.get());
        ASSERT_EQ(VELK_SharpenBitmap(image.get(), 0), STATUS_OK);
        ASSERT_EQ(VELK_AverageFilterBitmap(image.get(), 1), STATUS_OK);
        ASSERT_EQ(VELK_MedianFilterBitmap(image.get(), 1), STATUS_OK);
        ASSERT_EQ(VELK_AddBitmapNoise(image.get(), 0, CHAN_MASTER), STATUS_OK);
        EXPECT_EQ(Read(image.get()), before) << depth;
        // A tile larger than the image gives the whole image its average.
        Bitmap two;
        // Half black and half 248 averages to 124, or 0x7C. The check masks off the low three
        // bits, giving 0x78, so that the coarser 16-bit levels pass too.
        Make(two.get(), 4, 2, depth, ORDER_BGR, BOTTOM_LEFT,
             [](int x, int) { return x < 2 ? Rgb(0, 0, 0) : Rgb(248, 248, 248); });
        ASSERT_EQ(VELK_MosaicBitmap(two.get(), 1000), STATUS_OK);
        EXPECT_EQ(two->BitsPerPixel, depth);
        for (VELK_COLORREF c : Read(two.get())) EXPECT_EQ(c & 0xF8, 0x78u) << depth;  // 124
    }
}

TEST(Filters, NoiseRunsOnAndEachThreadStartsAlike) {
    auto noisy = [](uint32_t channel) {
        Bitmap image;
        Make(image.get(), 8, 8, 24, ORDER_BGR, TOP_LEFT, [](int, int) { return Rgb(128, 128, 128); });
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda has to
        // return the colors.
        EXPECT_EQ(VELK_AddBitmapNoise(image.get(), 200, channel), STATUS_OK);
        return Read(image.get());
    };
    Colors first_in_thread, again_in_thread, other_thread;
    // New threads give a known starting point, as earlier calls on the test's own thread may have
    // advanced its generator. Each join comes before the captured results are read.
    std::thread([&] {
        first_in_thread = noisy(CHAN_MASTER);
        again_in_thread = noisy(CHAN_MASTER);
    }).join();
    std::thread([&] { other_thread = noisy(CHAN_MASTER); }).join();
    EXPECT_NE(first_in_thread, again_in_thread) << "the generator runs on";
    EXPECT_EQ(first_in_thread, other_thread) << "every thread starts from the same state";
    // e = 51: values stay within 128 +- 51, gray noise moves all channels.
    for (VELK_COLORREF c : first_in_thread) {
        const int r = int(c & 0xFF);
        EXPECT_LE(std::abs(r - 128), 51);
        EXPECT_EQ(c, Rgb(r, r, r));
    }
    // Green and blue must both remain at 128, which is 0x80 in each of the upper two bytes.
    for (VELK_COLORREF c : noisy(CHAN_RED)) EXPECT_EQ(c & 0xFFFF00, 0x808000u) << "red only";
}

TEST(Filters, RefusalsAndStopsLeaveTheImageAsItWas) {
    Bitmap image;
    Make(image.get(), 9, 7, 24, ORDER_BGR, BOTTOM_LEFT, Mixed);
    const std::vector<uint8_t> before = Raw(image.get());
    const OwnedFilter no_divisor(0, 0, 1, {1});
    const OwnedFilter no_size(1, 0, 0, {});
    // Squaring -3 gives a plausible 9 weights, though the record holds none, so the sign itself
    // has to be refused before any weight is read.
    const OwnedFilter negative(1, 0, -3, {});
    // The calls run while the array is being filled, all on the same image, so one comparison
    // afterwards covers every refusal.
    struct Refusal {
        StatusCode got, want;
    } refusals[] = {
        {VELK_SpatialFilterBitmap(image.get(), VELK_BUILTIN_FILTER(33)), STATUS_BAD_PARAMETER},
        {VELK_SpatialFilterBitmap(image.get(), no_divisor.get()), STATUS_BAD_PARAMETER},
        {VELK_SpatialFilterBitmap(image.get(), no_size.get()), STATUS_BAD_PARAMETER},
        {VELK_SpatialFilterBitmap(image.get(), negative.get()), STATUS_BAD_PARAMETER},
        {VELK_SharpenBitmap(image.get(), 1001), STATUS_BAD_PARAMETER},
        {VELK_EmbossBitmap(image.get(), 8, 100), STATUS_BAD_PARAMETER},
        {VELK_EmbossBitmap(image.get(), 0, 1001), STATUS_BAD_PARAMETER},
        {VELK_AverageFilterBitmap(image.get(), 0), STATUS_BAD_PARAMETER},
        {VELK_MedianFilterBitmap(image.get(), -3), STATUS_BAD_PARAMETER},
        {VELK_MosaicBitmap(image.get(), 0), STATUS_BAD_PARAMETER},
        {VELK_AddBitmapNoise(image.get(), 1001, 0), STATUS_BAD_PARAMETER},
        {VELK_AddBitmapNoise(image.get(), 10, 4), STATUS_BAD_PARAMETER},
        {VELK_MedianFilterBitmap(nullptr, 3), STATUS_BITMAP_NOT_ALLOCATED},
        {VELK_SpatialFilterBitmap(nullptr, VELK_BUILTIN_FILTER(1)), STATUS_BITMAP_NOT_ALLOCATED},
    };
    for (size_t i = 0; i < std::size(refusals); ++i) EXPECT_EQ(refusals[i].got, refusals[i].want) << i;
    EXPECT_EQ(Raw(image.get()), before);
    for (auto op : {+[](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 3); },
                    +[](BitmapDesc *d) { return VELK_MedianFilterBitmap(d, 4); },
                    +[](BitmapDesc *d) { return VELK_AverageFilterBitmap(d, 2); },
                    +[](BitmapDesc *d) { return VELK_SpatialFilterBitmap(d, VELK_BUILTIN_FILTER(17)); },
                    +[](BitmapDesc *d) { return VELK_MosaicBitmap(d, 3); }}) {
        // A new recorder for each operation, as the list of seen calls is static and the count is
        // expected to be 5 every time.
        ProgressRecorder recorder(4, -99);
        EXPECT_EQ(op(image.get()), -99);
        // The stopped operation may not leave half-filtered rows behind; the next one in the list
        // also relies on the untouched image.
        EXPECT_EQ(Raw(image.get()), before);
        EXPECT_EQ(ProgressRecorder::seen.size(), 5u);
    }
}
