// Painting: surfaces compared pixel by pixel at every device depth and
// display mode, scaling, clipping, bands, row buffers, storage kinds and
// row orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::Device;

// The low byte is red, the next green and the third blue. That makes kRed 0x0000FF, and kYellow,
// red plus green, 0x00FFFF.
constexpr VELK_COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF,
                        kBlack = 0, kYellow = 0x00FFFF, kCyan = 0xFFFF00, kMagenta = 0xFF00FF;

// Restores the display mode word after a test changes it.
struct ModeScope {
    // This initializer runs before the constructor body, so it reads the mode that was in force
    // before the test's own mode is set.
    uint32_t saved = VELK_GetDisplayMode();
    // The first argument selects the bits that may change. With 0xFF both the constructor and the
    // destructor replace the whole word, so no bit of one test's mode is left for the next.
    explicit ModeScope(uint32_t mode) { VELK_SetDisplayMode(0xFF, mode); }
    ~ModeScope() { VELK_SetDisplayMode(0xFF, saved); }
};

// A bitmap of the given depth showing `picture` (rows top first). Palette
// depths get a palette holding the picture's colors (the fixed palette at 1
// bit).
void MakePicture(Bitmap &bitmap, int depth, const std::vector<std::vector<VELK_COLORREF>> &picture,
                 int memKind = MEMKIND_GLOBAL, int perspective = BOTTOM_LEFT, int order = ORDER_BGR) {
    // The picture must have at least one row, and its rows must be equally long, because the width
    // is taken from the first row alone.
    const int height = int(picture.size()), width = int(picture[0].size());
    std::vector<VELK_RGBQUAD> palette(256, VELK_RGBQUAD{0, 0, 0, 0});
    const VELK_COLORREF colors[] = {kBlack, kWhite, kRed, kGreen, kBlue, kYellow, kCyan, kMagenta,
                                    0x808080, 0x404040, 0xC0C0C0};
    // VELK_RGBQUAD is filled blue first, so bits 16 to 23 of a color go into the first byte. The
    // eleven colors fit the 16 entries of a 4-bit palette and the rest stay black. A 4- or 8-bit
    // picture should use only these colors, since no others are in its palette.
    for (size_t i = 0; i < std::size(colors) && depth >= 4; ++i)
        palette[i] = {uint8_t(colors[i] >> 16), uint8_t(colors[i] >> 8), uint8_t(colors[i]), 0};
    // At 1 bit the loop above adds nothing: entry 0 keeps its initial black and entry 1 becomes
    // white here.
    if (depth == 1) palette[1] = {255, 255, 255, 0};
    // A fatal assertion leaves only this helper, not the test that called it. Depths above 8 get a
    // null palette because their pixels hold the colors themselves.
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), memKind, width, height, depth, order,
                                depth <= 8 ? palette.data() : nullptr, perspective),
              STATUS_OK);
    VELK_AccessBitmap(bitmap.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixel rows are stored rows: row 0 is the bottom of a bottom-up picture.
            const int stored = perspective == BOTTOM_LEFT ? height - 1 - y : y;
            // The row argument comes before the column. In a bottom-up picture of 5 rows, picture
            // row 0 is written to stored row 4 and picture row 4 to stored row 0.
            ASSERT_EQ(VELK_PutPixelColor(bitmap.get(), stored, x, picture[y][x]), STATUS_OK);
        }
    VELK_ReleaseBitmap(bitmap.get());
}

// Builds a picture whose rows are shifted against each other, so that a flipped, shifted or
// mirrored paint shows up. In color, row 0 starts red, green, blue and row 1 starts at index 3
// with white, black, yellow. In black and white, row 0 runs white, black, black, white.
std::vector<std::vector<VELK_COLORREF>> PureColors(int width, int height, bool blackAndWhite) {
    const VELK_COLORREF colors[] = {kRed, kGreen, kBlue, kWhite, kBlack, kYellow, kCyan, kMagenta};
    std::vector<std::vector<VELK_COLORREF>> picture(size_t(height), std::vector<VELK_COLORREF>(size_t(width), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[y][x] = blackAndWhite ? ((x * 3 + y) % 4 < 2 ? kWhite : kBlack) : colors[(x + 3 * y) % 8];
    return picture;
}

// Right and bottom are exclusive: Rect(2, 1, 9, 6) covers 7 columns and 5 rows.
VELK_RECT Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

// Surfaces read back as colors, row by row.
std::vector<VELK_COLORREF> Pixels(VELK_HDC dc) {
    // The size comes from the device, and pixel (x, y) ends up at index y * w + x. Callers that
    // pick out single pixels have to use the device's width, not the picture's.
    const int w = velk_dc_get_caps(dc, VELK_DC_HORZRES), h = velk_dc_get_caps(dc, VELK_DC_VERTRES);
    std::vector<VELK_COLORREF> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(velk_dc_get_pixel(dc, x, y));
    return out;
}

}  // namespace

TEST(Paint, PureColorsArriveExactlyAtEveryDepthInEveryMode) {
    // Colors of full or no intensity are in every fixed palette, so every
    // conversion (true color, fixed palette, ordered or diffused) keeps them.
    const int depths[] = {1, 4, 8, 16, 24, 32};
    // Bit 0x01 selects ordered dithering, 0x02 fast paint, 0x04 indexed paint and 0x08 dithered
    // paint; 0x20 switches the ordered matrix to the clustered one. So 0x2B is fast, dithered and
    // ordered with the clustered matrix, and 0x0C is dithered and indexed.
    const uint32_t modes[] = {0x00, 0x01, 0x08, 0x09, 0x0C, 0x88, 0x89, 0x2B};
    for (int device : depths)
        for (int bitmap_depth : depths)
            for (uint32_t mode : modes) {
                SCOPED_TRACE("device " + std::to_string(device) + " bitmap " +
                             std::to_string(bitmap_depth) + " mode " + std::to_string(mode));
                // Declared inside the innermost loop, so the earlier mode is back before the next
                // combination saves and sets its own.
                ModeScope scope(mode);
                // One bit on either side leaves room for black and white only, so the colored
                // picture could not come through unchanged there.
                const bool gray_only = device == 1 || bitmap_depth == 1;
                const auto picture = PureColors(7, 5, gray_only);
                Bitmap bitmap;
                MakePicture(bitmap, bitmap_depth, picture);
                // The device is larger than the 7 x 5 picture on all four sides, so a paint that
                // spills over any edge of the area is caught below.
                Device dc(velk_dc_create(10, 8, device));
                // Indexed paint shows the palette selected in the device:
                // the one made for painting this bitmap there.
                VELK_HPALETTE palette = VELK_CreatePaintPalette(dc, bitmap.get());
                // The palette may be null here: VELK_CreatePaintPalette gives none for a deep
                // bitmap when the fixed palette does not apply.
                velk_dc_select_palette(dc, palette, 0);
                velk_dc_realize_palette(dc);
                const VELK_RECT dst = Rect(2, 1, 9, 6);
                ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY),
                          STATUS_OK);
                // The device lets go of the palette before it is deleted, so it is not left
                // holding a handle to a deleted object.
                velk_dc_select_palette(dc, nullptr, 0);
                velk_palette_delete(palette);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 10; ++x) {
                        // Outside the area the pixels must still be the black of a new device.
                        // Inside, device pixel (2, 1) is picture pixel (0, 0), hence the offsets
                        // in the lookup.
                        const bool inside = x >= 2 && x < 9 && y >= 1 && y < 6;
                        ASSERT_EQ(velk_dc_get_pixel(dc, x, y), inside ? picture[y - 1][x - 2] : kBlack)
                            << x << "," << y;
                    }
            }
}

TEST(Paint, OrderedDitheringFollowsTheMatrixAtThePicturesCoordinates) {
    // Mid gray (luminance 128) on a 1-bit device: white where the threshold
    // is below 128, with the matrix indexed by picture row and column.
    constexpr uint8_t kOrdered[8][8] = {
        {0, 128, 32, 160, 8, 136, 40, 168},   {192, 64, 224, 96, 200, 72, 232, 104},
        {48, 176, 16, 144, 56, 184, 24, 152}, {236, 112, 208, 80, 244, 120, 216, 88},
        {12, 140, 44, 172, 4, 132, 36, 164},  {204, 76, 232, 108, 196, 68, 228, 100},
        {60, 188, 28, 156, 52, 180, 20, 148}, {248, 124, 220, 92, 240, 116, 212, 84}};
    constexpr uint8_t kClustered[8][8] = {
        {112, 40, 72, 104, 144, 176, 208, 136}, {88, 8, 16, 48, 192, 232, 240, 168},
        {56, 24, 0, 80, 160, 224, 248, 200},    {96, 64, 32, 120, 128, 216, 184, 152},
        {148, 180, 212, 140, 116, 44, 76, 108}, {196, 236, 244, 172, 92, 12, 20, 52},
        {164, 228, 252, 204, 60, 28, 4, 84},    {132, 220, 188, 156, 100, 68, 36, 124}};
    for (bool clustered : {false, true}) {
        // The two modes differ only in 0x20, so the matrix is the only thing that changes between
        // the passes.
        ModeScope scope(clustered ? 0x29 : 0x09);
        Bitmap bitmap;
        MakePicture(bitmap, 24, std::vector<std::vector<VELK_COLORREF>>(11, std::vector<VELK_COLORREF>(11, 0x808080)));
        Device dc(velk_dc_create(16, 16, 1));
        // Source and destination are both 8 x 8, so nothing is scaled and each cell of the matrix
        // is used once. Their corners differ, (3, 2) against (5, 4), to tell picture coordinates
        // from device coordinates.
        const VELK_RECT src = Rect(3, 2, 11, 10), dst = Rect(5, 4, 13, 12);
        ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), &src, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
        const auto &m = clustered ? kClustered : kOrdered;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // For x = 0, y = 0 this reads kOrdered[2][3], which is 144 and not below 128, so
                // the pixel is black. A matrix started at the corner of the painted area would
                // read kOrdered[0][0], which is 0, and give white.
                const int row = (y + 2) % 8, column = (x + 3) % 8;  // picture coordinates
                EXPECT_EQ(velk_dc_get_pixel(dc, x + 5, y + 4), m[row][column] < 128 ? kWhite : kBlack)
                    << clustered << " at " << x << "," << y;
            }
    }
}

TEST(Paint, ErrorDiffusionRunsUpwardFromTheBottomOfTheArea) {
    ModeScope scope(0x08);
    const int w = 6, h = 5;
    Bitmap bitmap;
    std::vector<std::vector<VELK_COLORREF>> picture(h, std::vector<VELK_COLORREF>(w));
    // Multiplying by 0x010101 copies the gray level into all three channels. The largest level is
    // 40 + 150 + 28 = 218, so no channel carries into the next.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture[y][x] = 0x010101u * uint32_t(40 + 30 * x + 7 * y);
    MakePicture(bitmap, 24, picture);
    Device dc(velk_dc_create(w, h, 1));
    const VELK_RECT dst = Rect(0, 0, w, h);
    ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
    // Floyd-Steinberg on gray levels, bottom row first, left to right: 7 to
    // the right, 3, 5, 1 to the row above, numerators divided by 16.
    std::vector<int> here(w + 2, 0), above(w + 2, 0);
    // Slot x + 1 of each vector belongs to column x. The spare slot at either end takes the error
    // that would fall left of column 0 or right of the last column, so the additions below need no
    // edge checks.
    for (int y = h - 1; y >= 0; --y) {
        // After the swap this vector still holds the errors of the row just finished; without
        // clearing they would be spread a second time.
        std::fill(above.begin(), above.end(), 0);
        for (int x = 0; x < w; ++x) {
            // The numerators are summed first and divided once, truncating toward zero. In the
            // bottom row column 0 has level 68 and turns black, which passes 7 * 68 = 476 to
            // column 1. That column becomes 98 + 476 / 16 = 127.
            int v = int(picture[y][x] & 0xFF) + here[x + 1] / 16;
            // The level is clamped before the error is taken, so whatever exceeds 0..255 is
            // dropped rather than passed on.
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            // The test is true from v = 128 on: 127 gives 1020 and stays black, 128 gives 1028 and
            // turns white.
            const int bit = 8 * v + 4 >= 1024 ? 1 : 0;
            const int e = v - (bit ? 255 : 0);
            here[x + 2] += 7 * e;
            above[x] += 3 * e;
            above[x + 1] += 5 * e;
            above[x + 2] += e;
            EXPECT_EQ(velk_dc_get_pixel(dc, x, y), bit ? kWhite : kBlack) << x << "," << y;
        }
        // The errors gathered for the row above become those of the next row handled, as y counts
        // down.
        std::swap(here, above);
    }
}

TEST(Paint, ScalingMapsByNearestPixelFromTheBottomEdges) {
    ModeScope scope(0x08);
    // 3 x 2 picture into 7 x 5: column X takes X * 3 / 7, row b from the
    // bottom takes b * 2 / 5 from the bottom.
    const std::vector<std::vector<VELK_COLORREF>> picture = {{kRed, kGreen, kBlue}, {kWhite, kYellow, kCyan}};
    for (int depth : {1, 4, 8, 24, 32}) {
        Bitmap bitmap;
        // A 1-bit bitmap cannot hold the colored picture, so it gets a black and white one of the
        // same 3 x 2 size and the mapping below serves both.
        const auto shown = depth == 1 ? std::vector<std::vector<VELK_COLORREF>>{{kBlack, kWhite, kBlack}, {kWhite, kWhite, kBlack}} : picture;
        MakePicture(bitmap, depth, shown);
        Device dc(velk_dc_create(9, 7, 24));
        const VELK_RECT dst = Rect(1, 1, 8, 6);
        ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
        for (int y = 1; y < 6; ++y)
            for (int x = 1; x < 8; ++x) {
                // Device rows 5, 4 and 3 give 0 and rows 2 and 1 give 1, so the bottom picture row
                // fills three rows and the top one two. Counting from the top would reverse that
                // split. Columns go 0, 0, 0, 1, 1, 2, 2.
                const int column = (x - 1) * 3 / 7, from_bottom = (5 - y) * 2 / 5;
                // The picture is stored top row first, so the row counted from the bottom is
                // turned round: 0 becomes index 1.
                EXPECT_EQ(velk_dc_get_pixel(dc, x, y), shown[1 - from_bottom][column])
                    << depth << " at " << x << "," << y;
            }
        EXPECT_EQ(velk_dc_get_pixel(dc, 0, 0), kBlack);
        EXPECT_EQ(velk_dc_get_pixel(dc, 8, 6), kBlack);
    }
}

TEST(Paint, ClippedPaintsShowThePixelsOfTheWholePaint) {
    // With the ordered matrix every pixel depends only on where it is, so a
    // paint cut by clips shows exactly the pixels of the uncut paint there,
    // also for 1- and 4-bit rows starting inside a byte.
    struct Case {
        // The destination is the whole, uncut area and sets the scale. The source clip is in
        // picture coordinates with row 0 at the top, the destination clip in device coordinates.
        int bitmap_depth, device_depth;
        VELK_RECT dst, src_clip, dst_clip;
        uint32_t mode;
    };
    // Every mode here has the ordered bit 0x01 set. The first visible source column is 3 in the
    // 1-bit case and 3 and 5 in the 4-bit cases, all inside a byte. Three of the cases also scale,
    // two up and one down to 9 x 5.
    const Case cases[] = {
        {1, 8, Rect(2, 1, 19, 12), Rect(3, 1, 13, 9), Rect(0, 0, 30, 30), 0x0D},
        {4, 24, Rect(2, 1, 19, 12), Rect(1, 2, 16, 11), Rect(5, 3, 14, 9), 0x0D},
        {4, 4, Rect(2, 1, 19, 12), Rect(5, 0, 16, 11), Rect(7, 3, 30, 9), 0x09},
        {8, 8, Rect(3, 2, 40, 30), Rect(2, 3, 15, 10), Rect(7, 3, 31, 25), 0x89},
        {8, 1, Rect(2, 1, 19, 12), Rect(1, 1, 11, 9), Rect(4, 2, 14, 12), 0x09},
        {16, 8, Rect(1, 1, 30, 17), Rect(3, 3, 13, 7), Rect(0, 5, 30, 30), 0x09},
        {24, 4, Rect(0, 0, 9, 5), Rect(1, 0, 17, 9), Rect(2, 1, 5, 4), 0x09},
        {32, 16, Rect(4, 4, 21, 15), Rect(0, 0, 17, 11), Rect(4, 4, 12, 8), 0x0D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bitmap_depth) + " on " + std::to_string(c.device_depth));
        ModeScope scope(c.mode);
        std::vector<std::vector<VELK_COLORREF>> picture(11, std::vector<VELK_COLORREF>(17));
        // Up to 8 bits the colors come from the palette MakePicture builds. Above that the factor
        // stays below 80, so the largest channel is 3 * 79 = 237 and none carries into its
        // neighbor.
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 17; ++x)
                picture[y][x] = c.bitmap_depth == 1 ? ((x + y) % 3 ? kWhite : kBlack)
                                : c.bitmap_depth <= 8 ? std::vector<VELK_COLORREF>{kRed, kGreen, 0x808080, kWhite, kBlue, 0x404040}[(x * 2 + y) % 6]
                                                      : 0x010203u * uint32_t((x * 13 + y * 29) % 80);
        Bitmap bitmap;
        MakePicture(bitmap, c.bitmap_depth, picture);
        Device whole(velk_dc_create(40, 30, c.device_depth)), cut(velk_dc_create(40, 30, c.device_depth));
        ASSERT_EQ(VELK_PaintDC(whole, bitmap.get(), nullptr, nullptr, &c.dst, nullptr, VELK_SRCCOPY), STATUS_OK);
        velk_dc_set_brush_color(cut, 0x123456);
        velk_dc_patblt(cut, 0, 0, 40, 30, VELK_PATCOPY);
        // Read back rather than taken as 0x123456, because a shallow device may show the brush as
        // a different color.
        const VELK_COLORREF background = velk_dc_get_pixel(cut, 0, 0);
        ASSERT_EQ(VELK_PaintDC(cut, bitmap.get(), nullptr, &c.src_clip, &c.dst, &c.dst_clip, VELK_SRCCOPY), STATUS_OK);
        // The destination pixels whose source lies in the source clip.
        const int64_t sw = 17, sh = 11, dw = c.dst.right - c.dst.left, dh = c.dst.bottom - c.dst.top;
        // Counts the pixels expected to show, so that a case whose clips leave nothing cannot pass
        // merely by finding background everywhere.
        int painted = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in_dst = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom &&
                                    x >= c.dst_clip.left && x < c.dst_clip.right && y >= c.dst_clip.top &&
                                    y < c.dst_clip.bottom;
                // Left of the area the quotient can truncate to 0 and look like a valid column;
                // in_dst rules those pixels out. With a 37 pixel wide area starting at 3, device
                // column 10 gives 7 * 17 / 37 = 3.
                const int64_t sx = (x - c.dst.left) * sw / dw;
                // Rows scale from the bottom edge and are then turned into rows from the top. In
                // the area from 2 to 30, device row 20 is 9 above the last one: 9 * 11 / 28 = 3,
                // so the source row is 10 - 3 = 7.
                const int64_t sy = sh - 1 - (c.dst.bottom - 1 - y) * sh / dh;
                const bool in_src = sx >= c.src_clip.left && sx < c.src_clip.right && sy >= c.src_clip.top &&
                                    sy < c.src_clip.bottom;
                const bool shown = in_dst && in_src;
                painted += shown;
                ASSERT_EQ(velk_dc_get_pixel(cut, x, y), shown ? velk_dc_get_pixel(whole, x, y) : background)
                    << x << "," << y;
            }
        EXPECT_GT(painted, 0);
    }
}

TEST(Paint, EveryPathGivesTheSamePicture) {
    // Memory or disk storage, either row order, the fast path or bands, red
    // first or blue first: one picture, one result.
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        std::vector<std::vector<VELK_COLORREF>> picture(9, std::vector<VELK_COLORREF>(13));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                picture[y][x] = depth == 1 ? ((x * y) % 3 ? kWhite : kBlack)
                                : depth <= 8 ? std::vector<VELK_COLORREF>{kRed, kGreen, kBlue, kWhite, kYellow}[(x + y) % 5]
                                             : 0x0F0B07u * uint32_t((x + 2 * y) % 17);
        // Holds the surface of the first combination at this depth. It is checked against the
        // picture itself, and later combinations only have to equal it.
        std::vector<VELK_COLORREF> first;
        for (uint32_t mode : {0x04u | 0x02u, 0x00u}) {
            for (int mem : {MEMKIND_GLOBAL, MEMKIND_DISK})
                for (int perspective : {BOTTOM_LEFT, TOP_LEFT})
                    for (int order : {ORDER_BGR, ORDER_RGB}) {
                        // Palette depths store indices, which have no red-first or blue-first byte
                        // order to vary.
                        if (depth <= 8 && order == ORDER_RGB) continue;
                        // With 0x04 masked off, the two passes run as 0x02 and 0x00, that is with
                        // the fast path on and off.
                        ModeScope scope(mode & ~0x04u);  // indexed paint needs a palette selected
                        Bitmap bitmap;
                        MakePicture(bitmap, depth, picture, mem, perspective, order);
                        Device dc(velk_dc_create(15, 11, 24));
                        const VELK_RECT dst = Rect(1, 1, 14, 10);
                        ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY),
                                  STATUS_OK);
                        const auto got = Pixels(dc);
                        if (first.empty()) {
                            first = got;
                            for (int y = 0; y < 9; ++y)
                                for (int x = 0; x < 13; ++x) {
                                    VELK_COLORREF want = picture[y][x];
                                    // A 16-bit pixel is expected to keep five bits of each
                                    // channel, with the top three repeated below them: 0xF0
                                    // becomes 0xF7. The 0x070707 mask removes bits shifted in from
                                    // the neighboring channel.
                                    if (depth == 16) want &= 0xF8F8F8, want |= (want >> 5) & 0x070707;
                                    // The surface is 15 pixels wide and the picture starts at (1,
                                    // 1), so picture pixel (0, 0) is at index 16.
                                    ASSERT_EQ(first[size_t((y + 1) * 15 + x + 1)], want) << x << "," << y;
                                }
                        }
                        EXPECT_EQ(got, first) << "mode " << mode << " memory " << mem << " perspective "
                                              << perspective << " order " << order;
                    }
        }
    }
}

TEST(Paint, RowsWiderThanABandStillPaint) {
    // 30000 pixels of 24 bits is 90000 bytes a row: more than a band holds,
    // so every band carries one row.
    ModeScope scope(0x0C);
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 30000, 3, 24, ORDER_BGR, nullptr, BOTTOM_LEFT), STATUS_OK);
    ASSERT_EQ(VELK_FillBitmap(bitmap.get(), kRed), STATUS_OK);
    VELK_AccessBitmap(bitmap.get());
    // Stored row 0 is the bottom of this bitmap. Column 29998 has to be blue for the scaled paint
    // below: at half width, device column 14999 takes source column 14999 * 30000 / 15000 = 29998.
    VELK_PutPixelColor(bitmap.get(), 0, 29998, kBlue);  // bottom right
    VELK_PutPixelColor(bitmap.get(), 0, 29999, kBlue);
    VELK_ReleaseBitmap(bitmap.get());
    Device dc(velk_dc_create(30000, 3, 24));
    const VELK_RECT dst = Rect(0, 0, 30000, 3);
    ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
    EXPECT_EQ(velk_dc_get_pixel(dc, 0, 0), kRed);
    EXPECT_EQ(velk_dc_get_pixel(dc, 29999, 2), kBlue);
    // The row above must stay red, which shows that the single-row bands land on their own rows.
    EXPECT_EQ(velk_dc_get_pixel(dc, 29999, 1), kRed);
    const VELK_RECT half = Rect(0, 0, 15000, 3);
    // Clears the first paint away, so the check after the scaled one cannot be met by leftovers.
    velk_dc_patblt(dc, 0, 0, 30000, 3, VELK_BLACKNESS);
    ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &half, nullptr, VELK_SRCCOPY), STATUS_OK);
    EXPECT_EQ(velk_dc_get_pixel(dc, 14999, 2), kBlue) << "scaled";
}

TEST(Paint, IndexedPaintShowsThePaletteSelectedInTheDevice) {
    // Indexed paint alone, without the dithered bit, so the colors have to arrive through the
    // palette and not through dithering.
    ModeScope scope(0x04);
    // The two grays are neither full nor no intensity, unlike the colors the first test can count
    // on in every fixed palette.
    const std::vector<std::vector<VELK_COLORREF>> picture = {{kRed, 0x808080, kBlue}, {0x404040, kWhite, kGreen}};
    Bitmap bitmap;
    MakePicture(bitmap, 8, picture);
    Device dc(velk_dc_create(3, 2, 8));
    velk_dc_set_palette_device(dc, 1, 20);
    VELK_HPALETTE palette = VELK_CreatePaintPalette(dc, bitmap.get());
    ASSERT_NE(palette, nullptr);
    // Selecting and realizing come before the paint, since the pixels are shown through the
    // palette the device holds at that time.
    velk_dc_select_palette(dc, palette, 0);
    velk_dc_realize_palette(dc);
    const VELK_RECT dst = Rect(0, 0, 3, 2);
    ASSERT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(velk_dc_get_pixel(dc, x, y), picture[y][x]) << x << "," << y;
    velk_dc_select_palette(dc, nullptr, 0);
    velk_palette_delete(palette);
}

TEST(Paint, BuffersOfRowsPaintLikeTheBitmap) {
    // Ordered dithering makes no pixel depend on its neighbors, so painting in pieces can equal
    // painting at once.
    ModeScope scope(0x0D);
    for (int depth : {4, 8, 24}) {
        for (int perspective : {BOTTOM_LEFT, TOP_LEFT}) {
            std::vector<std::vector<VELK_COLORREF>> picture(10, std::vector<VELK_COLORREF>(9));
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 9; ++x)
                    picture[y][x] = std::vector<VELK_COLORREF>{kRed, kGreen, kBlue, kWhite, kYellow}[(x + 2 * y) % 5];
            Bitmap bitmap;
            MakePicture(bitmap, depth, picture, MEMKIND_GLOBAL, perspective);
            // The first area has the picture's own 9 x 10 size. The second stretches it to 14 x
            // 16, where the strips of neighboring buffers have to meet without a gap or a wrong
            // overlap.
            for (const VELK_RECT dst : {Rect(2, 1, 11, 11), Rect(0, 0, 14, 16)}) {
                Device whole(velk_dc_create(14, 16, 8)), banded(velk_dc_create(14, 16, 8));
                ASSERT_EQ(VELK_PaintDC(whole, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
                // Three rows at a time in stored order, as a decoder delivers them.
                VELK_AccessBitmap(bitmap.get());
                const auto *rows = static_cast<const uint8_t *>(bitmap->Data);
                // Starts at rows 0, 3, 6 and 9, so the last buffer holds a single row.
                for (int first = 0; first < 10; first += 3) {
                    const int count = std::min(3, 10 - first);
                    // The destination stays the whole area on each call; the first row and the
                    // count tell which part of it the buffer fills. The row number counts stored
                    // rows, so 0 is the bottom of a bottom-up picture.
                    ASSERT_EQ(VELK_PaintDCBuffer(banded, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY,
                                                 rows + first * bitmap->BytesPerLine, first, count),
                              STATUS_OK);
                }
                VELK_ReleaseBitmap(bitmap.get());
                EXPECT_EQ(Pixels(banded), Pixels(whole)) << depth << " " << perspective << " " << dst.right;
            }
        }
    }
}

TEST(Paint, PaintBufferPlacesBottomUpRowsAtTheDevicePosition) {
    ModeScope scope(0x0C);
    std::vector<std::vector<VELK_COLORREF>> picture(6, std::vector<VELK_COLORREF>(5));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) picture[y][x] = std::vector<VELK_COLORREF>{kRed, kGreen, kBlue, kWhite}[(x + y) % 4];
    Bitmap bitmap;
    MakePicture(bitmap, 24, picture);
    // The offset is subtracted from the left and top of the rectangle: 4 - 1 = 3 and 3 - 1 = 2.
    bitmap->DisplayRect = Rect(4, 3, 0, 0);
    bitmap->DisplayOffsetX = 1;
    bitmap->DisplayOffsetY = 1;  // shown at (3, 2)
    Device dc(velk_dc_create(10, 10, 24)), reference(velk_dc_create(10, 10, 24));
    ASSERT_EQ(VELK_PaintDevice(0, reference, bitmap.get(), nullptr, 0, 0), STATUS_OK);
    EXPECT_EQ(velk_dc_get_pixel(reference, 3, 2), picture[0][0]);
    // The rows covering device rows 4..6 (picture rows 2..4), bottom first.
    VELK_AccessBitmap(bitmap.get());
    const auto *stored = static_cast<const uint8_t *>(bitmap->Data);
    // The band is given in device coordinates. It spans all 5 columns of the picture but only 3 of
    // its 6 rows, so a paint that ignores the band would show outside it.
    const VELK_RECT band = Rect(3, 4, 8, 7);
    // Device row 6, the last in the band, is picture row 6 - 2 = 4. In a bottom-up picture of 6
    // rows that is stored row 5 - 4 = 1, so the pointer skips one row.
    ASSERT_EQ(VELK_PaintBuffer(0, dc, bitmap.get(), stored + 1 * bitmap->BytesPerLine, &band, 0, 0), STATUS_OK);
    VELK_ReleaseBitmap(bitmap.get());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = y >= 4 && y < 7 && x >= 3 && x < 8;
            EXPECT_EQ(velk_dc_get_pixel(dc, x, y), inside ? velk_dc_get_pixel(reference, x, y) : kBlack) << x << "," << y;
        }
}

TEST(Paint, RefusesWhatItCannotPaint) {
    Bitmap bitmap;
    MakePicture(bitmap, 8, PureColors(4, 4, false));
    Device dc(velk_dc_create(4, 4, 24));
    // One rectangle has no width; the other lies wholly outside both the 4 x 4 picture and the
    // device.
    const VELK_RECT dst = Rect(0, 0, 4, 4), empty = Rect(2, 2, 2, 4), far = Rect(10, 10, 20, 20);
    BitmapDesc unallocated{};
    EXPECT_EQ(VELK_PaintDC(dc, nullptr, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_PaintDC(dc, &unallocated, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_PaintDC(nullptr, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, nullptr, nullptr, VELK_SRCCOPY), STATUS_BAD_PARAMETER);
    // A null row buffer is answered like a bitmap without pixels, even though the bitmap itself is
    // allocated.
    EXPECT_EQ(VELK_PaintDCBuffer(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, nullptr, 0, 1),
              STATUS_BITMAP_NOT_ALLOCATED);
    // Nothing to paint is success, and nothing is drawn.
    EXPECT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, nullptr, &empty, nullptr, VELK_SRCCOPY), STATUS_OK);
    EXPECT_EQ(VELK_PaintDC(dc, bitmap.get(), nullptr, &far, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
    EXPECT_EQ(VELK_PaintDC(dc, bitmap.get(), &far, nullptr, &dst, nullptr, VELK_SRCCOPY), STATUS_OK);
    EXPECT_EQ(velk_dc_get_pixel(dc, 1, 1), kBlack);
    // The platform refusing the paint (a device without pixels) is reported.
    EXPECT_EQ(VELK_PaintDC(velk_dc_placeholder(), bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY),
              STATUS_BAD_PARAMETER);
}

TEST(Paint, DisplayModeCallsSetTheirBitsOnly) {
    ModeScope scope(0x0C);
    // The return value is the word before the change, here the 0x0C set by the scope.
    EXPECT_EQ(VELK_SetDisplayMode(0xFF, 0xFF), 0x0Cu);
    EXPECT_EQ(VELK_GetDisplayMode(), 0xEFu) << "0x10 is never set";
    // Each of the four calls clears its own bit and answers 1 because that bit was set. Together
    // they remove 0x0F from 0xEF and leave 0xE0.
    EXPECT_EQ(VELK_EnableOrderedDither(0), 1);
    EXPECT_EQ(VELK_EnableFastPaint(0), 1);
    EXPECT_EQ(VELK_EnableIndexedPaint(0), 1);
    EXPECT_EQ(VELK_EnableDitheredPaint(0), 1);
    EXPECT_EQ(VELK_GetDisplayMode(), 0xE0u);
    EXPECT_EQ(VELK_EnableFastPaint(1), 0);
    // The answer is again the old word, and it shows that turning fast paint on added only 0x02 to
    // 0xE0.
    EXPECT_EQ(VELK_SetDisplayMode(0x01, 0xFF), 0xE2u);
}
