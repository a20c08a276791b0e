// The graphics layer: device-independent bitmaps drawn on surfaces of every
// depth, scaling, clipping, raster operations, palette realization, copies
// between devices, bitmap objects read back, and surfaces saved as files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_util.h"
#include "test_util.h"
#include "velk_platform.h"

namespace {

// Red is in the low byte and blue in the high one, the reverse of the order in which a DIB stores
// its bytes. Deep and MakeDib do the conversion.
constexpr VELK_COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF,
                        kBlack = 0;

// A device-independent bitmap built from pixel values, with its header and
// color table in one block as the drawing call expects them.
struct Dib {
    std::vector<uint8_t> info;  // header + color table
    std::vector<uint8_t> bits;
    // Points into info, so it is valid only while the Dib exists and its vector is not resized.
    const VELK_BITMAPINFOHEADER *header() const {
        return reinterpret_cast<const VELK_BITMAPINFOHEADER *>(info.data());
    }
};

// Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32
// * 4 gives 12 bytes.
int Stride(int width, int depth) { return (width * depth + 31) / 32 * 4; }

// The 1-bit and 4-bit cases OR the value in, so the row has to start zeroed and each pixel may be
// written once. MakeDib provides the zeroed rows.
void PutValue(uint8_t *row, int x, int depth, uint32_t v) {
    switch (depth) {
        case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = uint8_t(v); break;
        case 16: row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8); break;
        default:
            // Stores the value low byte first. With the values Deep makes, that puts blue first,
            // then green, then red, and a zero fourth byte at 32 bits.
            for (int i = 0; i < depth / 8; ++i) row[depth / 8 * x + i] = uint8_t(v >> (8 * i));
    }
}

// rows[] are listed top first whatever the storage order.
Dib MakeDib(int depth, int width, const std::vector<std::vector<uint32_t>> &rows, bool topDown,
            const std::vector<VELK_COLORREF> &colors = {}, bool paletteIndices = false) {
    const int height = int(rows.size());
    Dib dib;
    // A table entry is either a 16-bit index into the logical palette or a four-byte color, and
    // the drawing call has to be told which by VELK_DIB_PAL_COLORS or VELK_DIB_RGB_COLORS.
    const size_t entry = paletteIndices ? 2 : 4;
    dib.info.assign(40 + entry * colors.size(), 0);
    VELK_BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    // The sign of the height carries the storage order: negative means the top row comes first.
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(depth);
    h.biClrUsed = uint32_t(colors.size());
    std::memcpy(dib.info.data(), &h, 40);
    for (size_t i = 0; i < colors.size(); ++i) {
        uint8_t *e = dib.info.data() + 40 + entry * i;
        if (paletteIndices) {
            e[0] = uint8_t(colors[i]);
            e[1] = uint8_t(colors[i] >> 8);
        } else {
            // Color table entries hold blue first, so kRed, 0x0000FF, becomes the bytes 0, 0, 255.
            // The fourth byte stays zero.
            e[0] = uint8_t(colors[i] >> 16), e[1] = uint8_t(colors[i] >> 8), e[2] = uint8_t(colors[i]);
        }
    }
    const int stride = Stride(width, depth);
    dib.bits.assign(size_t(stride * height), 0);
    for (int y = 0; y < height; ++y) {
        // In a bottom-up bitmap the top row is stored last: with two rows, row 0 goes to position
        // 1.
        const int stored = topDown ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) PutValue(dib.bits.data() + stored * stride, x, depth, rows[y][x]);
    }
    return dib;
}

// The stored value of a color in a deep DIB.
uint32_t Deep(VELK_COLORREF c, int depth) {
    // At 16 bits each component keeps its upper five bits, with red on top: pure red is 31 << 10 =
    // 0x7C00. At 24 and 32 bits pure red is 0xFF0000.
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = c >> 16;
    return depth == 16 ? ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3) : b | (g << 8) | (r << 16);
}

// A 4 x 2 picture of red, green, blue, white over white, black, red, blue,
// in a DIB of any depth (palette depths index a table of those colors;
// 1-bit pictures use black and white only).
Dib Picture(int depth, bool topDown) {
    if (depth == 1)
        return MakeDib(1, 4, {{1, 0, 1, 0}, {0, 0, 1, 1}}, topDown, {kBlack, kWhite});
    // The indices follow the order of the table, so the rows 0, 1, 2, 3 and 3, 4, 0, 2 give the
    // same colors as the deep pictures.
    if (depth <= 8)
        return MakeDib(depth, 4, {{0, 1, 2, 3}, {3, 4, 0, 2}}, topDown,
                       {kRed, kGreen, kBlue, kWhite, kBlack});
    const std::vector<VELK_COLORREF> top = {kRed, kGreen, kBlue, kWhite}, bottom = {kWhite, kBlack, kRed, kBlue};
    std::vector<std::vector<uint32_t>> rows(2);
    for (int x = 0; x < 4; ++x) rows[0].push_back(Deep(top[x], depth)), rows[1].push_back(Deep(bottom[x], depth));
    return MakeDib(depth, 4, rows, topDown);
}
// The colors expected from Picture, top row first. Keep it in step with Picture, since the tests
// compare one with the other.
std::vector<std::vector<VELK_COLORREF>> PictureColors(int depth) {
    if (depth == 1) return {{kWhite, kBlack, kWhite, kBlack}, {kBlack, kBlack, kWhite, kWhite}};
    return {{kRed, kGreen, kBlue, kWhite}, {kWhite, kBlack, kRed, kBlue}};
}

// The color a device of `depth` shows for one of the picture's colors: all
// of them exist in every standard table except on 1-bit devices, which show
// the nearer of black and white (black for the pure primaries).
VELK_COLORREF Shown(VELK_COLORREF c, int deviceDepth) {
    if (deviceDepth != 1) return c;
    return c == kWhite ? kWhite : kBlack;
}

using velk_test::Device;

}  // namespace

TEST(GraphicsLayer, DrawsEveryDibDepthOnEveryDeviceDepth) {
    const int depths[] = {1, 4, 8, 16, 24, 32};
    for (int device : depths)
        for (int source : depths)
            for (bool top_down : {false, true}) {
                SCOPED_TRACE("device " + std::to_string(device) + " source " + std::to_string(source) +
                             (top_down ? " top-down" : " bottom-up"));
                // The surface is one pixel larger than the picture on every side, so drawing at 1,
                // 1 leaves a border in which any stray pixel would show.
                Device dc(velk_dc_create(6, 4, device));
                ASSERT_NE(dc.dc, nullptr);
                const Dib dib = Picture(source, top_down);
                // The result of 2 is the number of rows drawn, not a plain success flag.
                ASSERT_EQ(velk_dc_stretch_dib(dc, 1, 1, 4, 2, 0, 0, 4, 2, dib.bits.data(), dib.header(),
                                              VELK_DIB_RGB_COLORS, VELK_SRCCOPY),
                          2);
                const auto want = PictureColors(source);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 4; ++x)
                        EXPECT_EQ(velk_dc_get_pixel(dc, x + 1, y + 1), Shown(want[y][x], device))
                            << x << "," << y;
                EXPECT_EQ(velk_dc_get_pixel(dc, 0, 0), kBlack) << "outside the rectangle";
                EXPECT_EQ(velk_dc_get_pixel(dc, 5, 3), kBlack);
            }
}

TEST(GraphicsLayer, SourceRowsCountFromTheBottomOfBottomUpBitmaps) {
    // Rows top first: 0, 1, 2, 3 as gray levels.
    const std::vector<VELK_COLORREF> grays = {0x000000, 0x404040, 0x808080, 0xC0C0C0};
    for (bool top_down : {false, true}) {
        // Every row is a single pixel with its own gray, so the color on the surface tells which
        // row was read.
        const Dib dib = MakeDib(8, 1, {{0}, {1}, {2}, {3}}, top_down, grays);
        Device dc(velk_dc_create(1, 2, 24));
        // Two rows from ySrc 1: counted from the top of a top-down bitmap
        // those are picture rows 1 and 2; counted from the bottom of a
        // bottom-up one, rows 1 and 2 from the bottom are picture rows 2 and
        // 1, drawn with the upper one on top.
        velk_dc_stretch_dib(dc, 0, 0, 1, 2, 0, 1, 1, 2, dib.bits.data(), dib.header(),
                            VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
        EXPECT_EQ(velk_dc_get_pixel(dc, 0, 0), grays[1]);
        EXPECT_EQ(velk_dc_get_pixel(dc, 0, 1), grays[2]);
        // One row is drawn here, so the two storage orders give different answers, unlike the two
        // rows from the middle above.
        Device one(velk_dc_create(1, 1, 24));
        velk_dc_stretch_dib(one, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.header(),
                            VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
        EXPECT_EQ(velk_dc_get_pixel(one, 0, 0), top_down ? grays[0] : grays[3])
            << "source row 0 is the top of a top-down bitmap and the bottom of a bottom-up one";
    }
}

TEST(GraphicsLayer, StretchesByNearestPixelAndClips) {
    const Dib dib = MakeDib(24, 2, {{Deep(kRed, 24), Deep(kBlue, 24)}}, true);
    Device dc(velk_dc_create(8, 3, 24));
    // Two source columns over eight pixels give four pixels each, with a hard edge and no blending
    // between 3 and 4.
    ASSERT_GT(velk_dc_stretch_dib(dc, 0, 0, 8, 3, 0, 0, 2, 1, dib.bits.data(), dib.header(),
                                  VELK_DIB_RGB_COLORS, VELK_SRCCOPY), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(velk_dc_get_pixel(dc, x, y), x < 4 ? kRed : kBlue);

    // Shrinking picks every other source column.
    const Dib wide = MakeDib(8, 4, {{0, 1, 2, 3}}, true, {kRed, kGreen, kBlue, kWhite});
    // Four columns become two, taken from source columns 0 and 2, hence red and blue.
    Device small(velk_dc_create(2, 1, 32));
    velk_dc_stretch_dib(small, 0, 0, 2, 1, 0, 0, 4, 1, wide.bits.data(), wide.header(),
                        VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    EXPECT_EQ(velk_dc_get_pixel(small, 0, 0), kRed);
    EXPECT_EQ(velk_dc_get_pixel(small, 1, 0), kBlue);

    // The clip rectangle, the surface's edges and the bitmap's edges all cut.
    Device clipped(velk_dc_create(6, 2, 24));
    // Right and bottom are exclusive, so only columns 2 and 3 can change. The draw below covers -2
    // to 7 at five pixels per source column: red reaches column 2 and blue begins at column 3, so
    // both colors appear inside the clip.
    const VELK_RECT clip = {2, 0, 4, 2};
    velk_dc_set_clip_rect(clipped, &clip);
    velk_dc_stretch_dib(clipped, -2, 0, 10, 2, 0, 0, 2, 1, dib.bits.data(), dib.header(),
                        VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(velk_dc_get_pixel(clipped, x, 1), x == 2 ? kRed : x == 3 ? kBlue : kBlack) << x;
    // A null rectangle lifts the clip. The fill after it has to reach the whole surface, or old
    // pixels would be mistaken for drawn ones.
    velk_dc_set_clip_rect(clipped, nullptr);
    velk_dc_patblt(clipped, 0, 0, 6, 2, VELK_BLACKNESS);
    // A source rectangle reaching past the bitmap draws only what exists.
    velk_dc_stretch_dib(clipped, 0, 0, 4, 1, -1, 0, 4, 1, dib.bits.data(), dib.header(),
                        VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    // Source columns -1, 0, 1 and 2 fall on pixels 0 to 3. Only 0 and 1 exist, so pixels 1 and 2
    // are drawn and the outer two keep the black of the fill.
    EXPECT_EQ(velk_dc_get_pixel(clipped, 0, 0), kBlack);
    EXPECT_EQ(velk_dc_get_pixel(clipped, 1, 0), kRed);
    EXPECT_EQ(velk_dc_get_pixel(clipped, 2, 0), kBlue);
    EXPECT_EQ(velk_dc_get_pixel(clipped, 3, 0), kBlack);
}

TEST(GraphicsLayer, RefusesBadBitmapsAndSizes) {
    Dib dib = Picture(8, false);
    Device dc(velk_dc_create(4, 4, 8));
    // Returns the number of rows drawn; 0 means the call refused. The width parameter is there for
    // the empty destination.
    auto draw = [&](const Dib &d, int w = 4) {
        return velk_dc_stretch_dib(dc, 0, 0, w, 2, 0, 0, 4, 2, d.bits.data(), d.header(),
                                   VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    };
    EXPECT_EQ(draw(dib, 0), 0) << "empty destination";
    struct Case {
        const char *what;
        void (*spoil)(VELK_BITMAPINFOHEADER *);
    };
    // Each entry spoils one thing in a header that is otherwise good. The most negative height has
    // no positive counterpart in 32 bits, and 1 << 20 by 1 << 12 pixels of 8 bits would take 4 GB.
    // The pixel data does not grow to match, so the call has to refuse before reading it.
    const Case cases[] = {
        {"small header", [](VELK_BITMAPINFOHEADER *h) { h->biSize = 12; }},
        {"two planes", [](VELK_BITMAPINFOHEADER *h) { h->biPlanes = 2; }},
        {"compressed", [](VELK_BITMAPINFOHEADER *h) { h->biCompression = 1; }},
        {"depth 2", [](VELK_BITMAPINFOHEADER *h) { h->biBitCount = 2; }},
        {"zero height", [](VELK_BITMAPINFOHEADER *h) { h->biHeight = 0; }},
        {"most negative height", [](VELK_BITMAPINFOHEADER *h) { h->biHeight = INT32_MIN; }},
        {"300 colors", [](VELK_BITMAPINFOHEADER *h) { h->biClrUsed = 300; }},
        {"rows past 2 GB", [](VELK_BITMAPINFOHEADER *h) { h->biWidth = 1 << 20, h->biHeight = 1 << 12; }},
    };
    for (const Case &c : cases) {
        // Works on a fresh copy, so that faults do not add up from one case to the next.
        Dib bad = dib;
        c.spoil(reinterpret_cast<VELK_BITMAPINFOHEADER *>(bad.info.data()));
        EXPECT_EQ(draw(bad), 0) << c.what;
    }
}

TEST(GraphicsLayer, RasterOperationsCombinePatternSourceAndDestination) {
    Device dc(velk_dc_create(1, 1, 24));
    const Dib dib = MakeDib(24, 1, {{Deep(0x0F0F0F, 24)}}, true);
    // Draws the single source pixel with the given operation and returns what the surface then
    // holds, so the pixel's earlier color has to be set first.
    auto draw = [&](uint32_t rop) {
        velk_dc_stretch_dib(dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.header(),
                            VELK_DIB_RGB_COLORS, rop);
        return velk_dc_get_pixel(dc, 0, 0);
    };
    velk_dc_set_brush_color(dc, 0x3C3C3C);
    struct Case {
        uint32_t rop;
        VELK_COLORREF before, after;
    };
    // The source is 0x0F in each byte and the brush 0x3C. SRCINVERT turns FF 00 FF into F0 0F F0,
    // MERGECOPY gives 0F & 3C = 0C, and PATINVERT on FF gives C3.
    const Case cases[] = {
        {VELK_SRCCOPY, 0xFFFFFF, 0x0F0F0F},   {VELK_SRCINVERT, 0xFF00FF, 0xF00FF0},
        {VELK_SRCAND, 0x030303, 0x030303},    {VELK_SRCPAINT, 0x300030, 0x3F0F3F},
        {VELK_NOTSRCCOPY, 0, 0xF0F0F0},       {VELK_MERGECOPY, 0, 0x0C0C0C},
        {VELK_PATCOPY, 0, 0x3C3C3C},          {VELK_PATINVERT, 0xFFFFFF, 0xC3C3C3},
        {VELK_DSTINVERT, 0x123456, 0xEDCBA9}, {VELK_BLACKNESS, 0x123456, 0},
        {VELK_WHITENESS, 0x123456, 0xFFFFFF},
    };
    for (const Case &c : cases) {
        // Sets the destination pixel by filling it with a brush of the wanted color, then puts the
        // old brush back, because the pattern operations need 0x3C3C3C.
        VELK_COLORREF brush = velk_dc_set_brush_color(dc, c.before);
        velk_dc_patblt(dc, 0, 0, 1, 1, VELK_PATCOPY);
        velk_dc_set_brush_color(dc, brush);
        EXPECT_EQ(draw(c.rop), c.after) << std::hex << c.rop;
    }
    EXPECT_EQ(velk_dc_patblt(dc, 0, 0, 1, 1, VELK_SRCCOPY), 0) << "a pattern fill has no source";
}

TEST(GraphicsLayer, PaletteDevicesKeepIndicesOfTheRealizedPalette) {
    Device dc(velk_dc_create(4, 1, 8));
    // Reserves 20 system colors, ten at each end of the table. New colors therefore start at index
    // 10, and white, the last reserved one, is index 255.
    ASSERT_EQ(velk_dc_set_palette_device(dc, 1, 20), 1);
    // Two new colors and one that is a reserved color already.
    const VELK_PALETTEENTRY entries[3] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {255, 255, 255, 0}};
    VELK_HPALETTE palette = velk_palette_create(entries, 3);
    EXPECT_EQ(velk_dc_select_palette(dc, palette, 0), nullptr) << "the default palette before";
    // The result counts the entries that had to be added to the device's palette; the color it
    // already has is mapped, not added.
    EXPECT_EQ(velk_dc_realize_palette(dc), 2) << "white is a reserved color";
    VELK_PALETTEENTRY system[256];
    ASSERT_EQ(velk_dc_get_system_palette_entries(dc, 0, 256, system), 256);
    EXPECT_EQ(system[10].peRed, 10);
    EXPECT_EQ(system[11].peRed, 200);

    // Indices into the logical palette, and colors mapped to its nearest entry.
    const Dib by_index = MakeDib(8, 3, {{0, 1, 2}}, true, {2, 1, 0}, true);
    // An index passes through two tables. Pixel value 0 selects table entry 2, which is logical
    // color 2, white, at system index 255; value 1 leads to logical 1 at 11, and value 2 to
    // logical 0 at 10.
    velk_dc_stretch_dib(dc, 0, 0, 3, 1, 0, 0, 3, 1, by_index.bits.data(), by_index.header(),
                        VELK_DIB_PAL_COLORS, VELK_SRCCOPY);
    const Dib by_color = MakeDib(24, 1, {{Deep(0x3C6EC0, 24)}}, true);
    velk_dc_stretch_dib(dc, 3, 0, 1, 1, 0, 0, 1, 1, by_color.bits.data(), by_color.header(),
                        VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    uint32_t v[4];
    // Reads raw indices, because two different indices could show the same color and a color check
    // would miss that.
    for (int x = 0; x < 4; ++x) ASSERT_EQ(velk_dc_get_pixel_value(dc, x, 0, &v[x]), 1);
    EXPECT_EQ(v[0], 255u) << "logical 2 is white, the last reserved color";
    EXPECT_EQ(v[1], 11u);
    EXPECT_EQ(v[2], 10u);
    EXPECT_EQ(velk_dc_get_pixel(dc, 1, 0), 0x3264C8u);
    EXPECT_EQ(v[3], 11u) << "(192, 110, 60) is nearest to (200, 100, 50)";

    // The device holds the palette while it is selected.
    const int live = velk_palette_live_count();
    // Deleting a selected palette must not free it yet. The count stays the same here and drops by
    // one only after the device lets go of it. The counts are relative, so other palettes may
    // exist.
    velk_palette_delete(palette);
    EXPECT_EQ(velk_palette_live_count(), live);
    velk_dc_select_palette(dc, nullptr, 0);
    EXPECT_EQ(velk_palette_live_count(), live - 1);
}

TEST(GraphicsLayer, CopiesBetweenDevicesThroughColors) {
    Device color(velk_dc_create(3, 2, 24));
    const Dib dib = MakeDib(24, 3, {{Deep(kRed, 24), Deep(kWhite, 24), Deep(kBlue, 24)},
                                    {Deep(kGreen, 24), Deep(kBlack, 24), Deep(kWhite, 24)}}, true);
    velk_dc_stretch_dib(color, 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.data(), dib.header(),
                        VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
    for (int depth : {1, 4, 8, 16, 32}) {
        Device other(velk_dc_create(3, 2, depth));
        // Copying goes by color, not by stored value. A 1-bit target thus shows white for white
        // and black for the other colors, as Shown computes.
        ASSERT_EQ(velk_dc_bitblt(other, 0, 0, 3, 2, color, 0, 0, VELK_SRCCOPY), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(velk_dc_get_pixel(other, x, y), Shown(velk_dc_get_pixel(color, x, y), depth))
                    << depth << " at " << x << "," << y;
    }
    // Overlapping copies on one surface read each row before writing it.
    velk_dc_bitblt(color, 1, 0, 2, 2, color, 0, 0, VELK_SRCCOPY);
    // Row 0 held red, white, blue and its first two pixels were copied one to the right. Column 2
    // has to be white; a copy in place from left to right would have spread the red into it.
    EXPECT_EQ(velk_dc_get_pixel(color, 1, 0), kRed);
    EXPECT_EQ(velk_dc_get_pixel(color, 2, 0), kWhite);
    velk_dc_bitblt(color, 0, 1, 3, 1, color, 0, 0, VELK_SRCCOPY);
    // The row copied down is the one the previous step changed: red, red, white. The order of the
    // two copies matters for these values.
    EXPECT_EQ(velk_dc_get_pixel(color, 2, 1), kWhite);
    EXPECT_EQ(velk_dc_get_pixel(color, 0, 1), kRed);
}

TEST(GraphicsLayer, BitmapObjectsReadBackAsDibs) {
    // Taken before any bitmap is made and compared at the end, so a bitmap left behind at any
    // depth shows up.
    const int live = velk_bitmap_live_count();
    for (int depth : {1, 4, 8, 24}) {
        Device screenish(velk_dc_create(1, 1, depth));
        // A memory device starts with a one-pixel stock bitmap, so nothing useful can be drawn
        // until a bitmap of the right size is selected.
        Device memory(velk_dc_create_compatible(screenish));
        ASSERT_NE(memory.dc, nullptr);
        EXPECT_EQ(velk_dc_get_caps(memory, VELK_DC_HORZRES), 1) << "the stock bitmap";
        VELK_HBITMAP bitmap = velk_bitmap_create_compatible(screenish, 4, 2);
        ASSERT_NE(bitmap, nullptr);
        // Keep the bitmap returned here: it has to be selected again before the new one is read
        // back and deleted.
        VELK_HBITMAP stock = velk_dc_select_bitmap(memory, bitmap);
        ASSERT_NE(stock, nullptr);
        EXPECT_EQ(velk_dc_get_caps(memory, VELK_DC_BITSPIXEL), depth);
        const Dib dib = Picture(24, true);
        velk_dc_stretch_dib(memory, 0, 0, 4, 2, 0, 0, 4, 2, dib.bits.data(), dib.header(),
                            VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
        velk_dc_select_bitmap(memory, stock);

        // Leaves room after the 40-byte header for a full table of 256 colors. It starts zeroed,
        // and the zero depth makes the first call below a query.
        std::vector<uint8_t> info(40 + 4 * 256);
        auto *h = reinterpret_cast<VELK_BITMAPINFOHEADER *>(info.data());
        h->biSize = 40;
        // With no buffer the call fills in the header to describe the bitmap and returns 1. With a
        // buffer, as below, it returns the number of rows copied.
        ASSERT_EQ(velk_dc_get_dib_bits(memory, bitmap, 0, 2, nullptr, h, VELK_DIB_RGB_COLORS), 1);
        EXPECT_EQ(h->biBitCount, depth);
        EXPECT_EQ(h->biHeight, 2);
        // Asks for 24 bits whatever the bitmap's own depth, so one comparison serves all depths.
        // The height left by the query is positive, so the rows come bottom first.
        h->biBitCount = 24;
        std::vector<uint8_t> bits(size_t(Stride(4, 24) * 2));
        ASSERT_EQ(velk_dc_get_dib_bits(memory, bitmap, 0, 2, bits.data(), h, VELK_DIB_RGB_COLORS), 2);
        const auto want = PictureColors(24);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t *p = bits.data() + (1 - y) * Stride(4, 24) + 3 * x;  // bottom row first
                EXPECT_EQ(VELK_COLORREF(p[2] | (p[1] << 8) | (p[0] << 16)), Shown(want[y][x], depth))
                    << depth << " at " << x << "," << y;
            }
        velk_bitmap_delete(bitmap);
    }
    EXPECT_EQ(velk_bitmap_live_count(), live);
}

TEST(GraphicsLayer, ADeviceOnTheCallersBufferDrawsThere) {
    // The filler 0xEE marks bytes no draw should touch. A row needs 3 bytes for its pixel and
    // takes 5, so row 1 starts at byte 5 and bytes 8 and 9 have to stay as they were.
    std::vector<uint8_t> pixels(3 * 2 * 5, 0xEE);  // 5 bytes a row: no padding required
    Device dc(velk_dc_create_on_buffer(1, 3, 24, pixels.data(), 5));
    ASSERT_NE(dc.dc, nullptr);
    // Three different components show the byte order: blue 3, green 2 and red 1 land at bytes 5, 6
    // and 7.
    velk_dc_set_brush_color(dc, 0x030201);
    velk_dc_patblt(dc, 0, 1, 1, 1, VELK_PATCOPY);
    EXPECT_EQ(pixels[5], 3) << "blue first";
    EXPECT_EQ(pixels[6], 2);
    EXPECT_EQ(pixels[7], 1);
    EXPECT_EQ(pixels[8], 0xEE) << "past the row";
    EXPECT_EQ(pixels[0], 0xEE);
    // Two pixels of 24 bits need 6 bytes, one more than the given row length, so no device is
    // created.
    EXPECT_EQ(velk_dc_create_on_buffer(2, 1, 24, pixels.data(), 5), nullptr) << "rows too short";
}

// A surface of mixed colors on an 8-bit device, saved in a fresh folder.
struct SavedSurface {
    Device dc{velk_dc_create(4, 2, 8)};
    // The process number in the name keeps test programs that run at the same time out of each
    // other's folders.
    std::string dir = ::testing::TempDir() + "surface_" + std::to_string(getpid());
    SavedSurface() {
        const Dib dib = Picture(24, true);
        velk_dc_stretch_dib(dc, 0, 0, 4, 2, 0, 0, 4, 2, dib.bits.data(), dib.header(),
                            VELK_DIB_RGB_COLORS, VELK_SRCCOPY);
        mkdir(dir.c_str(), 0700);
    }
    // Removes the folder and all that was saved in it, also when an ASSERT leaves the test early.
    ~SavedSurface() { velk_test::RunCommand("rm -rf '" + dir + "'"); }
};

TEST(GraphicsLayer, SurfacesSaveAsPnm) {
    SavedSurface s;
    const std::string pnm = s.dir + "/s.ppm";
    ASSERT_EQ(velk_dc_save(s.dc, pnm.c_str(), VELK_SURFACE_PNM), 1);
    // A save into a folder that does not exist has to report 0. The count after it shows that the
    // folder holds the one good file and no temporary one.
    EXPECT_EQ(velk_dc_save(s.dc, (s.dir + "/no/such.ppm").c_str(), VELK_SURFACE_PNM), 0);
    EXPECT_EQ(velk_test::ListDirectory(s.dir).size(), 1u) << "nothing left beside the file";
    velk_test::PnmImage image;
    ASSERT_TRUE(velk_test::ReadPnm(pnm, &image));
    ASSERT_EQ(image.width, 4);
    const auto want = PictureColors(24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // PNM samples run red, green, blue from the top row, so they are packed with red in
            // the low byte to match the expected colors.
            const uint8_t *p = &image.samples[size_t(3 * (y * 4 + x))];
            EXPECT_EQ(VELK_COLORREF(p[0] | (p[1] << 8) | (p[2] << 16)), want[y][x]);
        }
}

TEST(GraphicsLayer, SurfacesSaveAsBmpThatPillowReads) {
    VELK_REQUIRE_PILLOW();
    SavedSurface s;
    const std::string bmp = s.dir + "/s.bmp", pnm = s.dir + "/s.ppm";
    ASSERT_EQ(velk_dc_save(s.dc, bmp.c_str(), VELK_SURFACE_BMP), 1);
    ASSERT_EQ(velk_dc_save(s.dc, pnm.c_str(), VELK_SURFACE_PNM), 1);
    // The script exits with 0 only if the BMP opens as a palette image and its colors equal those
    // of the PNM pixel by pixel. The PNM serves as the reference, and the test before this one
    // checks that format against known colors.
    const std::string check =
        std::string(velk_test::kSystemPython) +
        " -c \"import sys; from PIL import Image; a=Image.open(sys.argv[1]); "
        "b=Image.open(sys.argv[2]); sys.exit(0 if a.mode=='P' and "
        "list(a.convert('RGB').getdata())==list(b.getdata()) else 1)\" " + bmp + " " + pnm;
    EXPECT_EQ(velk_test::RunCommand(check), 0) << "Pillow reads the 8-bit BMP with its colors";
}
