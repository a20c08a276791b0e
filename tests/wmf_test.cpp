// Windows metafiles: the writer read back by the library and by libwmf
// (through ImageMagick), the player against libwmf's rendering and the
// geometry a sample file states, the output size rules, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "raster_test_util.h"
#include "velk_platform.h"

using namespace raster_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// Builds a metafile record by record: parameters are 16-bit words as the
// records store them.
class MetafileBuilder {
  public:
    MetafileBuilder &Record(uint16_t function, std::initializer_list<int> words,
                            const std::vector<uint8_t> &tail = {}) {
        std::vector<uint8_t> r;
        const uint32_t size = 3 + uint32_t(words.size()) + uint32_t(tail.size() + 1) / 2;
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(size >> (8 * i)));
        Put16LE(r, function);
        for (int w : words) Put16LE(r, unsigned(w) & 0xFFFF);
        r.insert(r.end(), tail.begin(), tail.end());
        if (tail.size() % 2) r.push_back(0);
        records_.insert(records_.end(), r.begin(), r.end());
        largest_ = std::max(largest_, size);
        return *this;
    }
    // The standard header and the records, ended; with a placeable header
    // for a bounding box when `box` is set.
    std::vector<uint8_t> Bytes(bool ended = true, const int *box = nullptr, int objects = 8) const {
        std::vector<uint8_t> body = records_;
        if (ended) Append(body, {3, 0, 0, 0, 0, 0});
        std::vector<uint8_t> b;
        if (box) {
            Append(b, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0});
            for (int i = 0; i < 4; ++i) Put16LE(b, unsigned(box[i]) & 0xFFFF);
            Put16LE(b, 96);
            Append(b, {0, 0, 0, 0});
            unsigned sum = 0;
            for (size_t i = 0; i < b.size(); i += 2) sum ^= unsigned(b[i] | b[i + 1] << 8);
            Put16LE(b, sum);
        }
        const uint32_t words = uint32_t(18 + body.size()) / 2;
        Put16LE(b, 1), Put16LE(b, 9), Put16LE(b, 0x0300);
        Put16LE(b, words & 0xFFFF), Put16LE(b, words >> 16);
        Put16LE(b, unsigned(objects));
        Put16LE(b, largest_ & 0xFFFF), Put16LE(b, largest_ >> 16);
        Put16LE(b, 0);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }

  private:
    std::vector<uint8_t> records_;
    uint32_t largest_ = 3;
};

int Lo(uint32_t v) { return int(v & 0xFFFF); }
int Hi(uint32_t v) { return int(v >> 16); }

// Pen: style, width, color. Brush: style, color, hatch.
MetafileBuilder &Pen(MetafileBuilder &m, int style, int width, uint32_t color) {
    return m.Record(0x02FA, {style, width, 0, Lo(color), Hi(color)});
}
MetafileBuilder &Brush(MetafileBuilder &m, int style, uint32_t color, int hatch = 0) {
    return m.Record(0x02FC, {style, Lo(color), Hi(color), hatch});
}

// Renders through VELK_LoadWMFBitmap into a box; the picture top row first.
StatusCode Render(const std::string &path, int w, int h, PnmImage *out) {
    Bitmap image;
    const StatusCode status = VELK_LoadWMFBitmap(path.c_str(), image.get(), w, h);
    if (status == STATUS_OK) *out = PictureOf(image.get());
    return status;
}

// The share of pixels whose channels differ by more than half the range.
double FarApart(const PnmImage &a, const PnmImage &b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    int far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int va = a.samples[(size_t(y) * a.width + x) * 3 + c];
                const int vb = b.samples[(size_t(y) * b.width + x) * 3 + c];
                if (std::abs(va - vb) > 128) {
                    ++far;
                    break;
                }
            }
    return double(far) / (double(w) * h);
}

PnmImage Crop(const PnmImage &image, int w, int h) {
    PnmImage out;
    out.width = w, out.height = h, out.channels = 3;
    for (int y = 0; y < h; ++y)
        out.samples.insert(out.samples.end(), image.samples.begin() + (size_t(y) * image.width) * 3,
                           image.samples.begin() + (size_t(y) * image.width + w) * 3);
    return out;
}

// ---------------------------------------------------------------------------
// The writer.

struct WriteCase {
    int depth, width, height;
};
void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.depth << "-bit " << c.width << "x" << c.height;
}

class WmfWriter : public testing::TestWithParam<WriteCase> {};

TEST_P(WmfWriter, TheLibraryAndLibwmfReadThePicture) {
    const WriteCase c = GetParam();
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), c.width, c.height, c.depth, ORDER_BGR);
    const std::string path = tmp.path() + "/p.wmf";
    ASSERT_EQ(VELK_SaveWMFBitmap(path.c_str(), image.get(), c.depth), STATUS_OK);
    const PnmImage expected = PatternPicture(c.width, c.height, c.depth);

    // Drawn at its own size, the width rounded up to a multiple of four
    // (the columns past the picture stay white).
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_WMF);
    EXPECT_EQ(info.Width, (c.width + 3) / 4 * 4);
    EXPECT_EQ(info.Height, c.height);
    PnmImage ours;
    ASSERT_EQ(Render(path, 100, 100, &ours), STATUS_OK);
    ASSERT_EQ(ours.width, info.Width);
    EXPECT_EQ(Difference(Crop(ours, c.width, c.height), expected), 0);
    for (int y = 0; y < ours.height; ++y)
        for (int x = c.width; x < ours.width; ++x)
            EXPECT_EQ(ours.samples[(size_t(y) * ours.width + x) * 3], 255);

    if (!velk_test::HaveProgram(kMagick)) GTEST_SKIP() << "ImageMagick is not installed";
    PnmImage theirs;
    const std::string out = tmp.path() + "/p.ppm";
    ASSERT_TRUE(Decode(std::string(kMagick) + " " + path + " -depth 8 PPM:" + out, out, &theirs));
    EXPECT_EQ(Difference(theirs, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, WmfWriter,
                         testing::Values(WriteCase{24, 37, 23}, WriteCase{8, 37, 23},
                                         WriteCase{24, 1, 1}, WriteCase{8, 64, 5}));

TEST(WmfWriter, RecordsAndHeader) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 10, 6, 8, ORDER_BGR);
    const std::string path = tmp.path() + "/p.wmf";
    ASSERT_EQ(VELK_SaveWMFBitmap(path.c_str(), image.get(), 8), STATUS_OK);
    const std::vector<uint8_t> b = velk_test::ReadFile(path);
    ASSERT_GE(b.size(), 18u);
    auto u16 = [&](size_t at) { return unsigned(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(0), 1u);
    EXPECT_EQ(u16(2), 9u);
    EXPECT_EQ(u16(4), 0x300u);
    EXPECT_EQ(u32(6) * 2, b.size());  // the size in words
    EXPECT_EQ(u16(10), 1u);           // one object: the palette
    // The functions in order, and the largest record.
    std::vector<unsigned> functions;
    unsigned largest = 0;
    for (size_t at = 18; at + 6 <= b.size(); at += 2 * size_t(u32(at))) {
        functions.push_back(u16(at + 4));
        largest = std::max(largest, u32(at));
        if (u16(at + 4) == 0) break;
    }
    EXPECT_EQ(functions, (std::vector<unsigned>{0x0103, 0x020E, 0x020C, 0x020B, 0x00F7, 0x0234,
                                                0x0035, 0x0D33, 0x0000}));
    EXPECT_EQ(u32(12), largest);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_WMF, 4, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
}

// ---------------------------------------------------------------------------
// The player.

// Shapes, pens and brushes over a frame that fills the bounding box, as
// libwmf renders them.
TEST(WmfPlayer, ShapesAsLibwmfDrawsThem) {
    VELK_REQUIRE_PROGRAM(kMagick);
    TempDirectory tmp;
    MetafileBuilder m;
    m.Record(0x0103, {VELK_MM_ANISOTROPIC}).Record(0x020B, {0, 0}).Record(0x020C, {300, 400});
    Brush(m, 0, 0xFF0000);       // 0: blue
    Pen(m, 5, 1, 0);             // 1: none
    Pen(m, 0, 5, 0x00FF00);      // 2: green, 5 units wide
    Brush(m, 0, 0x0000FF);       // 3: red
    Brush(m, 0, 0xC0C0C0);       // 4: gray
    m.Record(0x012D, {1}).Record(0x012D, {4}).Record(0x041B, {300, 400, 0, 0});
    m.Record(0x012D, {0}).Record(0x041B, {150, 200, 20, 20});
    m.Record(0x012D, {3}).Record(0x012D, {2}).Record(0x0418, {280, 380, 120, 220});
    m.Record(0x0324, {3, 50, 200, 150, 280, 30, 290});
    m.Record(0x0214, {250, 10}).Record(0x0213, {10, 390});
    const int box[4] = {0, 0, 400, 300};
    const std::string path = tmp.path() + "/shapes.wmf";
    ASSERT_TRUE(velk_test::WriteFile(path, m.Bytes(true, box)));
    PnmImage ours, theirs;
    ASSERT_EQ(Render(path, 400, 300, &ours), STATUS_OK);
    const std::string out = tmp.path() + "/shapes.ppm";
    ASSERT_TRUE(Decode(std::string(kMagick) + " -density 96 " + path + " -depth 8 PPM:" + out, out,
                       &theirs));
    ASSERT_EQ(theirs.width, 400);
    // Edges differ by a pixel here and there (libwmf smooths them).
    EXPECT_LT(FarApart(ours, theirs), 0.04);
}

// A sample file of another program: a polygon of 69 points on a circle of
// centre (925, 925) and radius 662 in a window of 1369 units, which maps to
// 82 pixels.
TEST(WmfPlayer, SampleCircleLandsWhereItsCoordinatesSay) {
    VELK_REQUIRE_SHARED("corpus/wmf/pillow/drawing.wmf");
    const std::string path = velk_test::SharedDir() + "/corpus/wmf/pillow/drawing.wmf";
    PnmImage ours;
    ASSERT_EQ(Render(path, 82, 82, &ours), STATUS_OK);
    ASSERT_EQ(ours.width, 82);
    ASSERT_EQ(ours.height, 82);
    const double scale = 82.0 / 1369, cx = 925 * scale, cy = 925 * scale, r = 662 * scale;
    int checked = 0;
    for (int y = 0; y < 82; ++y)
        for (int x = 0; x < 82; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const uint8_t *p = &ours.samples[(size_t(y) * 82 + x) * 3];
            if (d < r - 2) {  // inside: red
                ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << x << "," << y;
                ++checked;
            } else if (d > r + 2) {  // outside: the white ground
                ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
            }
        }
    EXPECT_GT(checked, 2000);
    // Without a box the picture is fitted into the screen (640 x 480).
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 480);
    EXPECT_EQ(info.Height, 480);
    EXPECT_EQ(info.ViewPerspective, BOTTOM_LEFT);
}

// The output size: a plain metafile of window extents up to 2000 renders
// at them whatever box is given; larger ones are fitted into the box.
TEST(WmfPlayer, OutputSizeRules) {
    TempDirectory tmp;
    struct {
        int ext_x, ext_y, box_w, box_h, width, height;
    } cases[] = {{640, 480, 100, 100, 640, 480}, {641, 480, 100, 100, 644, 480},
                 {4000, 2000, 400, 400, 400, 200}, {2001, 3000, 300, 300, 200, 300}};
    for (const auto &c : cases) {
        MetafileBuilder m;
        m.Record(0x020C, {c.ext_y, c.ext_x});
        const std::string path = tmp.path() + "/s.wmf";
        ASSERT_TRUE(velk_test::WriteFile(path, m.Bytes()));
        Bitmap image;
        ASSERT_EQ(VELK_LoadWMFBitmap(path.c_str(), image.get(), c.box_w, c.box_h), STATUS_OK);
        EXPECT_EQ(image->Width, c.width) << c.ext_x << "x" << c.ext_y;
        EXPECT_EQ(image->Height, c.height) << c.ext_x << "x" << c.ext_y;
        EXPECT_EQ(image->BitsPerPixel, 24);
    }
}

// Metafiles whose records do not hold together are not metafiles; records
// with extents of 0 are ignored.
TEST(WmfPlayer, DamagedRecordsAreRefused) {
    TempDirectory tmp;
    auto status_of = [&](const std::vector<uint8_t> &bytes) {
        const std::string path = tmp.path() + "/d.wmf";
        EXPECT_TRUE(velk_test::WriteFile(path, bytes));
        Bitmap image;
        return VELK_LoadWMFBitmap(path.c_str(), image.get(), 50, 50);
    };
    MetafileBuilder good;
    good.Record(0x020C, {40, 40});
    std::vector<uint8_t> tiny = good.Bytes();
    tiny[18] = 2;  // the first record claims 2 words
    std::vector<uint8_t> past = good.Bytes();
    past[18] = 200;  // and past the end of the file
    EXPECT_EQ(status_of(good.Bytes()), STATUS_OK);
    EXPECT_EQ(status_of(tiny), STATUS_FORMAT_NOT_RECOGNISED);
    EXPECT_EQ(status_of(past), STATUS_FORMAT_NOT_RECOGNISED);
    EXPECT_EQ(status_of(good.Bytes(false)), STATUS_FORMAT_NOT_RECOGNISED);  // no end record

    // Extents of 0 and a polygon counting more points than its record holds.
    MetafileBuilder odd;
    odd.Record(0x020C, {0, 0}).Record(0x020C, {20, 24}).Record(0x0103, {VELK_MM_ANISOTROPIC});
    odd.Record(0x020C, {0, 5}).Record(0x020E, {0, 0}).Record(0x0324, {30000, 1, 1, 5, 5});
    odd.Record(0x0418, {20, 24, 0, 0});
    const std::string path = tmp.path() + "/odd.wmf";
    ASSERT_TRUE(velk_test::WriteFile(path, odd.Bytes()));
    PnmImage picture;
    ASSERT_EQ(Render(path, 100, 100, &picture), STATUS_OK);
    EXPECT_EQ(picture.width, 24);
    EXPECT_EQ(picture.height, 20);
    // The ellipse filled the picture with the white brush and outlined it
    // in black: its middle is white, a point on its outline black.
    EXPECT_EQ(picture.samples[(size_t(10) * 24 + 12) * 3], 255);
    EXPECT_EQ(picture.samples[(size_t(10) * 24 + 0) * 3], 0);
}

// Mapping modes, raster operations, hatches, clipping and saved states on
// a small device, pixel by pixel.
TEST(WmfPlayer, MappingClippingAndRasterOperations) {
    VELK_HDC dc = velk_dc_create(20, 10, 24);
    ASSERT_NE(dc, nullptr);
    auto play = [&](MetafileBuilder &m, const VELK_METAFILE_VIEW *view) {
        velk_dc_patblt(dc, 0, 0, 20, 10, VELK_WHITENESS);
        const std::vector<uint8_t> bytes = m.Bytes();
        VELK_HMETAFILE mf = velk_metafile_create(bytes.data(), bytes.size());
        EXPECT_NE(mf, nullptr);
        EXPECT_EQ(velk_metafile_play(dc, mf, view), 1);
        velk_metafile_delete(mf);
    };
    const int live = velk_metafile_live_count();
    {
        // Metric mode: y grows upward, 0.1 mm a unit at 96 pixels an inch.
        MetafileBuilder m;
        Pen(m, 5, 0, 0);
        Brush(m, 0, 0x000000);
        m.Record(0x012D, {0}).Record(0x012D, {1}).Record(0x0103, {VELK_MM_LOMETRIC});
        m.Record(0x041B, {-26, 26, 0, 0});  // 2.6 mm square: about 10 pixels
        const VELK_METAFILE_VIEW view = {VELK_MM_TEXT, 0, 0, 1, 1, 0, 0, 1, 1};
        play(m, &view);
        EXPECT_EQ(velk_dc_get_pixel(dc, 5, 5), 0u);
        EXPECT_EQ(velk_dc_get_pixel(dc, 15, 5), 0xFFFFFFu);
    }
    {
        // Clipped to the left half, saved and restored; XOR inverts what
        // is there.
        MetafileBuilder m;
        Pen(m, 5, 0, 0);
        Brush(m, 0, 0xFFFFFF);
        m.Record(0x012D, {0}).Record(0x012D, {1});
        m.Record(0x001E, {}).Record(0x0416, {10, 10, 0, 0});  // SaveDC, IntersectClipRect
        m.Record(0x0104, {7}).Record(0x041B, {10, 20, 0, 0});  // R2_XORPEN: white inverts
        m.Record(0x0127, {-1}).Record(0x0104, {13});           // RestoreDC
        Brush(m, 2, 0x0000FF, 1);                              // red vertical hatch
        m.Record(0x012D, {2}).Record(0x0102, {1});             // transparent background
        m.Record(0x041B, {10, 20, 5, 10});
        play(m, nullptr);
        EXPECT_EQ(velk_dc_get_pixel(dc, 3, 3), 0u);          // inverted inside the clip
        EXPECT_EQ(velk_dc_get_pixel(dc, 15, 3), 0xFFFFFFu);  // untouched outside it
        EXPECT_EQ(velk_dc_get_pixel(dc, 12, 7), 0x0000FFu);  // a hatch line (x & 7 == 4)
        EXPECT_EQ(velk_dc_get_pixel(dc, 13, 7), 0xFFFFFFu);  // between lines: transparent
    }
    {
        // The view a caller gives: a window of 40 x 20 units onto the device.
        MetafileBuilder m;
        Pen(m, 5, 0, 0);
        Brush(m, 0, 0x00FF00);
        m.Record(0x012D, {0}).Record(0x012D, {1}).Record(0x041B, {20, 20, 0, 0});
        const VELK_METAFILE_VIEW view = {VELK_MM_ANISOTROPIC, 0, 0, 40, 20, 0, 0, 20, 10};
        play(m, &view);
        EXPECT_EQ(velk_dc_get_pixel(dc, 9, 9), 0x00FF00u);
        EXPECT_EQ(velk_dc_get_pixel(dc, 10, 0), 0xFFFFFFu);
        const VELK_METAFILE_VIEW flat = {VELK_MM_ANISOTROPIC, 0, 0, 0, 20, 0, 0, 20, 10};
        const std::vector<uint8_t> bytes = m.Bytes();
        VELK_HMETAFILE mf = velk_metafile_create(bytes.data(), bytes.size());
        EXPECT_EQ(velk_metafile_play(dc, mf, &flat), 0);
        velk_metafile_delete(mf);
    }
    EXPECT_EQ(velk_metafile_live_count(), live);
    velk_dc_delete(dc);
}

// Drawing is bounded: a metafile that keeps painting the whole device
// stops being played once it has spent 64 units a pixel (a small device
// counting as 256 x 256), so the red rectangle at its end is never drawn.
TEST(WmfPlayer, DrawingStopsWhenItsBudgetIsSpent) {
    VELK_HDC dc = velk_dc_create(20, 10, 24);
    ASSERT_NE(dc, nullptr);
    MetafileBuilder m;
    Pen(m, 5, 0, 0);
    Brush(m, 0, 0x000000);
    Brush(m, 0, 0x0000FF);
    m.Record(0x012D, {0}).Record(0x012D, {1});
    for (int i = 0; i < 64 * 65536 / 200 + 10; ++i) m.Record(0x041B, {10, 20, 0, 0});
    m.Record(0x012D, {2}).Record(0x041B, {10, 20, 0, 0});
    const std::vector<uint8_t> bytes = m.Bytes();
    VELK_HMETAFILE mf = velk_metafile_create(bytes.data(), bytes.size());
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(velk_metafile_play(dc, mf, nullptr), 1);
    EXPECT_EQ(velk_dc_get_pixel(dc, 5, 5), 0u);
    velk_metafile_delete(mf);
    velk_dc_delete(dc);
}

// Objects take the lowest free slot, the table grows up to 65535 slots and
// objects made beyond that are dropped; a metafile that fills the table
// costs no walk along it for each object.
TEST(WmfPlayer, ObjectsTakeTheLowestFreeSlot) {
    VELK_HDC dc = velk_dc_create(20, 10, 24);
    ASSERT_NE(dc, nullptr);
    velk_dc_patblt(dc, 0, 0, 20, 10, VELK_WHITENESS);
    MetafileBuilder m;
    Pen(m, 5, 0, 0);                                               // slot 0
    Brush(m, 0, 0x000000);                                         // 1
    Brush(m, 0, 0x0000FF);                                         // 2: the table grows
    for (int i = 3; i < 65535; ++i) m.Record(0x01F9, {});          // the rest of it
    Brush(m, 0, 0x00FF00);                                         // no slot: dropped
    m.Record(0x01F0, {1});
    Brush(m, 0, 0xFF0000);                                         // 1 again
    m.Record(0x01F0, {40000});
    Brush(m, 0, 0x00FF00);                                         // 40000
    m.Record(0x012D, {0}).Record(0x012D, {1}).Record(0x041B, {10, 10, 0, 0});
    m.Record(0x012D, {40000}).Record(0x041B, {10, 20, 0, 10});
    m.Record(0x012D, {2}).Record(0x041B, {2, 20, 0, 0});
    const std::vector<uint8_t> bytes = m.Bytes(true, nullptr, 2);
    VELK_HMETAFILE mf = velk_metafile_create(bytes.data(), bytes.size());
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(velk_metafile_play(dc, mf, nullptr), 1);
    EXPECT_EQ(velk_dc_get_pixel(dc, 5, 5), 0xFF0000u);
    EXPECT_EQ(velk_dc_get_pixel(dc, 15, 5), 0x00FF00u);
    EXPECT_EQ(velk_dc_get_pixel(dc, 5, 1), 0x0000FFu);
    EXPECT_EQ(velk_dc_get_pixel(dc, 15, 1), 0x0000FFu);
    velk_metafile_delete(mf);
    velk_dc_delete(dc);
}

// The load pipeline renders a metafile whole and converts its rows.
TEST(WmfPlayer, LoadsThroughThePipelineAtOtherDepths) {
    TempDirectory tmp;
    Bitmap image;
    pipeline_test::MakePatternBitmap(image.get(), 16, 8, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/p.wmf";
    ASSERT_EQ(VELK_SaveWMFBitmap(path.c_str(), image.get(), 24), STATUS_OK);
    Bitmap eight;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), eight.get(), 8, -1), STATUS_OK);
    EXPECT_EQ(eight->BitsPerPixel, 8);
    EXPECT_EQ(eight->Width, 16);
    EXPECT_EQ(eight->OriginalFormat, FMT_WMF);
    // The pattern's primaries are in the fixed palette: exact.
    EXPECT_EQ(Difference(PictureOf(eight.get()), PatternPicture(16, 8, 24)), 0);
}

}  // namespace
