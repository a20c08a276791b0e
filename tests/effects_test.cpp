// Paint effects: every effect ends with the surface a plain paint gives,
// pieces come in the promised order, dissolves paint every block once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "display/effects.h"
#include "display_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::Device;

struct ModeScope {
    uint32_t saved = VELK_GetDisplayMode();
    explicit ModeScope(uint32_t mode) { VELK_SetDisplayMode(0xFF, mode); }
    ~ModeScope() { VELK_SetDisplayMode(0xFF, saved); }
};

void MakeGradient(Bitmap &bitmap, int width, int height) {
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, width, height, 24, ORDER_BGR, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    VELK_AccessBitmap(bitmap.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            VELK_PutPixelColor(bitmap.get(), y, x, uint32_t((x * 7) & 0xFF) | uint32_t((y * 11) & 0xFF) << 8 |
                                                       uint32_t(((x + y) * 5) & 0xFF) << 16);
    VELK_ReleaseBitmap(bitmap.get());
}

std::vector<VELK_COLORREF> Pixels(VELK_HDC dc) {
    std::vector<VELK_COLORREF> out;
    for (int y = 0; y < velk_dc_get_caps(dc, VELK_DC_VERTRES); ++y)
        for (int x = 0; x < velk_dc_get_caps(dc, VELK_DC_HORZRES); ++x) out.push_back(velk_dc_get_pixel(dc, x, y));
    return out;
}

// Records the pieces an effect paints: every paint reports one percent
// step, and the device shows what each piece painted.
struct PieceLog {
    static inline std::vector<int> percents;
    static int Callback(int percent) {
        percents.push_back(percent);
        return 1;
    }
};

}  // namespace

TEST(PaintEffects, EveryEffectEndsWithThePlainPaint) {
    // Scaled and unscaled, true color, ordered and diffused fixed palettes.
    struct Case {
        int device_depth;
        uint32_t mode;
        VELK_RECT dst;
    };
    const Case cases[] = {
        {24, 0x0C, {3, 2, 44, 35}},  // unscaled
        {24, 0x08, {0, 0, 70, 50}},  // scaled up
        {8, 0x09, {5, 1, 30, 21}},   // scaled down, ordered
        {4, 0x08, {3, 2, 44, 35}},   // error diffusion: dithered first
        {1, 0x28, {1, 1, 60, 40}},
    };
    Bitmap bitmap;
    MakeGradient(bitmap, 41, 33);
    const VELK_RECT clip = {2, 1, 66, 38};
    for (const Case &c : cases) {
        ModeScope scope(c.mode);
        Device plain(velk_dc_create(70, 50, c.device_depth));
        ASSERT_EQ(VELK_PaintDCEffect(plain, bitmap.get(), nullptr, nullptr, &c.dst, &clip, VELK_SRCCOPY, 0), STATUS_OK);
        const auto want = Pixels(plain);
        for (int effect = 1; effect <= 20; ++effect) {
            Device dc(velk_dc_create(70, 50, c.device_depth));
            ASSERT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, &c.dst, &clip, VELK_SRCCOPY, effect),
                      STATUS_OK);
            EXPECT_EQ(Pixels(dc), want) << "effect " << effect << " on " << c.device_depth << " bits";
        }
        EXPECT_EQ(VELK_GetDisplayMode(), c.mode) << "the mode word is left as it was";
    }
}

TEST(PaintEffects, PiecesComeInTheirOrder) {
    // After k pieces of an effect over a 5 x 3 area, what is painted shows
    // the order: a white bitmap on a black device, stopped by the callback.
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 5, 3, 24, ORDER_BGR, nullptr, BOTTOM_LEFT), STATUS_OK);
    VELK_FillBitmap(bitmap.get(), 0xFFFFFF);
    struct Case {
        int effect, pieces;
        std::vector<std::string> rows;  // '#' painted after that many pieces
    };
    const Case cases[] = {
        {1, 1, {"#####", ".....", "....."}},
        {2, 2, {".....", "#####", "#####"}},
        {4, 2, {"...##", "...##", "...##"}},
        {11, 1, {"..#..", "..#..", "..#.."}},  // the middle column alone
        {11, 3, {".###.", ".###.", ".###."}},
        {12, 1, {".....", "#####", "....."}},
        {15, 4, {"#####", "#...#", "#####"}},  // the outer frame
        {16, 1, {".....", ".#...", "....."}},  // the inner frame, a single row
        {16, 3, {".....", ".###.", "....."}},
    };
    for (const Case &c : cases) {
        Device dc(velk_dc_create(5, 3, 24));
        velk_test::ProgressRecorder stop(c.pieces, 7);  // answer 7 after that many pieces
        const VELK_RECT dst = {0, 0, 5, 3};
        EXPECT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, c.effect), 7);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(velk_dc_get_pixel(dc, x, y) != 0, c.rows[y][x] == '#')
                    << "effect " << c.effect << " after " << c.pieces << " at " << x << "," << y;
    }
}

TEST(PaintEffects, DissolvesPaintEveryBlockOnceAndBlockZeroLast) {
    // A progress callback sees every piece; the device shows which block
    // each piece painted (a white bitmap over black, checked piece by piece).
    struct Case {
        int effect, width, height, blocks;
    };
    ModeScope scope(0x08);
    const Case cases[] = {
        {5, 1, 1, 1}, {5, 2, 2, 1}, {6, 9, 3, 3}, {8, 33, 17, 6}, {9, 1, 40, 40},
        {10, 1000, 1, 1000}, {7, 8 * 25, 8 * 40, 1000},
    };
    for (const Case &c : cases) {
        Bitmap bitmap;
        ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, c.width, c.height, 8, 0, nullptr, BOTTOM_LEFT), STATUS_OK);
        VELK_FillBitmap(bitmap.get(), 0xFFFFFF);
        Device dc(velk_dc_create(c.width, c.height, 8));
        PieceLog::percents.clear();
        const StatusCallback previous = VELK_SetStatusCallBack(PieceLog::Callback);
        const VELK_RECT dst = {0, 0, c.width, c.height};
        EXPECT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, c.effect), STATUS_OK);
        VELK_SetStatusCallBack(previous);
        ASSERT_FALSE(PieceLog::percents.empty());
        EXPECT_EQ(PieceLog::percents.front(), 0);
        EXPECT_EQ(PieceLog::percents.back(), 100);
        for (size_t i = 1; i < PieceLog::percents.size(); ++i) EXPECT_GE(PieceLog::percents[i], PieceLog::percents[i - 1]);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(velk_dc_get_pixel(dc, x, y), 0xFFFFFFu) << x << "," << y;
        if (c.blocks < 2 || c.blocks > 100) continue;
        // Stopped after all pieces but the last, only block 0 (the top-left
        // block) is left.
        Device partial(velk_dc_create(c.width, c.height, 8));
        {
            velk_test::ProgressRecorder stop(c.blocks - 1, 5);
            EXPECT_EQ(VELK_PaintDCEffect(partial, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY,
                                         c.effect), 5);
        }
        const int bw = c.effect == 9 ? c.width : c.effect == 10 ? 1 : 2 << (c.effect - 5);
        const int bh = c.effect == 9 ? 1 : c.effect == 10 ? c.height : bw;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(velk_dc_get_pixel(partial, x, y), x < bw && y < bh ? 0u : 0xFFFFFFu)
                    << "effect " << c.effect << " at " << x << "," << y;
    }
}

TEST(PaintEffects, ShiftRegistersRunThroughEveryValue) {
    // Every register size up to 24 bits (23 among them, whose taps once ran
    // a cycle of 23) has the full period 2^k - 1.
    for (int k = 1; k <= 24; ++k) {
        const uint32_t taps = velk::DissolveTaps(k);
        uint64_t v = 1, steps = 0;
        do {
            const bool odd = v & 1;
            v >>= 1;
            if (odd) v ^= taps;
            ++steps;
        } while (v != 1 && steps <= (uint64_t{1} << k));
        EXPECT_EQ(steps, (uint64_t{1} << k) - 1) << k << " bits";
    }
}

TEST(PaintEffects, RefusesBadArgumentsAndReportsPreDitheringFailures) {
    Bitmap bitmap;
    ASSERT_EQ(VELK_CreateBitmap(bitmap.get(), MEMKIND_GLOBAL, 4, 4, 4, 0, nullptr, BOTTOM_LEFT), STATUS_OK);
    Device dc(velk_dc_create(4, 4, 24));
    const VELK_RECT dst = {0, 0, 4, 4}, nowhere = {10, 10, 20, 20};
    BitmapDesc unallocated{};
    EXPECT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, 21), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_PaintDCEffect(dc, &unallocated, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, 1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_PaintDCEffect(nullptr, bitmap.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, 1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, nullptr, nullptr, VELK_SRCCOPY, 1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_PaintDCEffect(dc, bitmap.get(), nullptr, nullptr, &dst, &nowhere, VELK_SRCCOPY, 1), STATUS_OK);
    // A 4-bit bitmap of its own colors on an 8-bit device with the fixed
    // palette and error diffusion would need dithering up from 4 bits.
    ModeScope scope(0x88);
    Device eight(velk_dc_create(4, 4, 8));
    std::vector<VELK_RGBQUAD> own(16, VELK_RGBQUAD{1, 2, 3, 0});
    Bitmap custom;
    ASSERT_EQ(VELK_CreateBitmap(custom.get(), MEMKIND_GLOBAL, 4, 4, 4, 0, own.data(), BOTTOM_LEFT), STATUS_OK);
    EXPECT_EQ(VELK_PaintDCEffect(eight, custom.get(), nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, 3),
              STATUS_NOT_SUPPORTED);
}
