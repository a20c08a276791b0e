// Paint effects: a bitmap painted piece by piece (rows, columns, pairs
// opening from the middle, concentric frames, spirals, random dissolves),
// each piece an ordinary paint clipped to a strip or block of the area.
#include <algorithm>
#include <cstdint>

#include "core/guard.h"
#include "core/progress.h"
#include "display/effects.h"
#include "display/paint.h"
#include "display/paint_palette.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

namespace velk {
namespace {

// Splits the visible part of a target rectangle into an ordered run of strips or blocks and paints
// the bitmap through each in turn, so the picture builds up gradually. PaintEffect checks the
// arguments, clips the target, dithers a copy where needed, then walks ForEachPiece twice with the
// same code and area: first to count the pieces for the progress total, then to paint them. An
// answer of 1 keeps the walk going; another value ends it and becomes the result. Both exported
// functions end in PaintEffect.
constexpr int kLastEffect = 20;
constexpr int kRing = 16;  // spiral ring thickness

// Taps of a Galois shift register that runs through every value from 1 to
// 2^k - 1 (k bits) before it returns to 1; entry k serves k bits, entry 0
// a single cell. Each is a primitive polynomial; 23 bits use x^23 + x^18 + 1.
constexpr uint32_t kDissolveTaps[33] = {
    0x1,       0x1,       0x3,        0x6,        0xC,        0x14,       0x30,
    0x60,      0xB8,      0x110,      0x240,      0x500,      0xCA0,      0x1B00,
    0x3500,    0x6000,    0xB400,     0x12000,    0x20400,    0x72000,    0x90000,
    0x140000,  0x300000,  0x420000,   0xD80000,   0x1200000,  0x3880000,  0x7200000,
    0x9000000, 0x14000000, 0x32800000, 0x48000000, 0xA3000000,
};

// Half-open rectangle in 64 bits, so the difference of two extreme 32-bit coordinates cannot
// overflow.
struct Area {
    int64_t left, top, right, bottom;
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
};

// Calls piece(left, top, right, bottom) for every piece of the effect in
// order, stopping at the first answer other than 1.
template <class Piece>
int ForEachPiece(int code, const Area &a, Piece &&piece) {
    int status = 1;
    auto paint = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
        // An empty piece is skipped yet counts as success, so the cases below may compute
        // degenerate strips freely. Once status leaves 1, nothing more is painted.
        if (status == 1 && r > l && b > t) status = piece(l, t, r, b);
        return status == 1;
    };
    switch (code) {
        case 0: paint(a.left, a.top, a.right, a.bottom); break;
        case 1:
            for (int64_t y = a.top; y < a.bottom && paint(a.left, y, a.right, y + 1); ++y) {}
            break;
        case 2:
            for (int64_t y = a.bottom - 1; y >= a.top && paint(a.left, y, a.right, y + 1); --y) {}
            break;
        case 3:
            for (int64_t x = a.left; x < a.right && paint(x, a.top, x + 1, a.bottom); ++x) {}
            break;
        case 4:
            for (int64_t x = a.right - 1; x >= a.left && paint(x, a.top, x + 1, a.bottom); --x) {}
            break;
        case 5: case 6: case 7: case 8: case 9: case 10: {
            // Codes 5 to 8 give square blocks of 2, 4, 8 and 16 pixels; 9 dissolves by full-width
            // rows and 10 by full-height columns.
            const int64_t bw = code == 9 ? a.width() : code == 10 ? 1 : int64_t{2} << (code - 5);
            const int64_t bh = code == 9 ? 1 : code == 10 ? a.height() : bw;
            // Rounded up so that a partial block at the right or bottom edge counts: width 100
            // with 16-pixel blocks gives 7 columns, the last cut by std::min to 4 pixels.
            const int64_t columns = (a.width() + bw - 1) / bw, rows = (a.height() + bh - 1) / bh;
            const uint64_t count = uint64_t(columns * rows);
            // Finds the fewest bits that hold every block number. For 12 blocks, 8 <= 11 but 16 >
            // 11, so k is 4 and the register runs 1, 12, 6, 3, 13 and so on through 15 values; 12
            // to 15 name no block and are passed over. A single block gives k = 0, and the loop
            // ends after one turn.
            int k = 0;
            while (k < 32 && (uint64_t{1} << k) <= count - 1) ++k;
            auto block = [&](uint64_t v) {
                const int64_t x = a.left + int64_t(v % uint64_t(columns)) * bw;
                const int64_t y = a.top + int64_t(v / uint64_t(columns)) * bh;
                return paint(x, y, std::min(x + bw, a.right), std::min(y + bh, a.bottom));
            };
            uint64_t v = 1;
            do {
                // The break leaves only the do loop; block(0) then paints nothing, because status
                // is no longer 1.
                if (v < count && !block(v)) break;
                const bool odd = v & 1;
                v >>= 1;
                if (odd) v ^= kDissolveTaps[k];
            } while (v != 1);
            block(0);  // the register never produces 0
            break;
        }
        case 11: case 12: case 13: case 14: {
            const bool columns = code == 11 || code == 14;
            const int64_t step = code <= 12 ? 1 : 8;
            const int64_t n = ((columns ? a.width() : a.height()) + 1) / 2;
            // With a step of 8 the lines are interleaved: pass 0 takes k = 0, 8, 16 and so on,
            // pass 1 takes 1, 9, 17, until eight passes have covered them all.
            for (int64_t pass = 0; pass < step; ++pass)
                for (int64_t k = pass; k < n; k += step) {
                    // k counts outward from the middle. Width 4 gives n = 2 and the column pairs 1
                    // and 2, then 0 and 3. Width 5 gives n = 3, and its first pair is column 2
                    // twice, which the far != near test paints once.
                    const int64_t near = (columns ? a.left : a.top) + (n - k - 1);
                    const int64_t far = (columns ? a.right : a.bottom) - (n - k - 1) - 1;
                    if (columns ? !paint(near, a.top, near + 1, a.bottom) : !paint(a.left, near, a.right, near + 1))
                        return status;
                    if (far != near &&
                        (columns ? !paint(far, a.top, far + 1, a.bottom) : !paint(a.left, far, a.right, far + 1)))
                        return status;
                }
            break;
        }
        case 15: case 16: case 17: case 18: {
            const bool inward = code == 15 || code == 17;
            const int64_t step = code <= 16 ? 1 : 8;
            const int64_t n = (std::min(a.width(), a.height()) + 1) / 2;
            for (int64_t pass = 0; pass < step; ++pass)
                for (int64_t j = pass; j < n; j += step) {
                    // k is the frame's distance from the area's edge; counting it down from n - 1
                    // makes the frames grow outward.
                    const int64_t k = inward ? j : n - 1 - j;
                    const int64_t l = a.left + k, t = a.top + k, r = a.right - k, b = a.bottom - k;
                    // The side columns take the corners and the rows run between them, so no pixel
                    // is painted twice, which matters for raster operations that combine with the
                    // destination. The r - 1 > l and b - 1 > t tests keep this true for a frame
                    // one pixel wide or high.
                    if (!paint(l, t, l + 1, b)) return status;
                    if (r - 1 > l && !paint(r - 1, t, r, b)) return status;
                    if (!paint(l + 1, t, r - 1, t + 1)) return status;
                    if (b - 1 > t && !paint(l + 1, b - 1, r - 1, b)) return status;
                }
            break;
        }
        case 19: {
            const int64_t d = std::min((a.height() + 1) / 2, (a.width() + 1) / 2);
            for (int64_t o = 0; o < d; o += kRing) {
                const int64_t l = a.left + o, t = a.top + o, r = a.right - o, b = a.bottom - o;
                // Each ring runs clockwise from its top left corner in one-pixel slices. Every
                // strip is clamped against those before it, so a small core is not painted twice:
                // a 40 by 40 area leaves an 8 by 8 core that the top strip fills alone.
                const int64_t top_end = std::min(t + kRing, b);
                for (int64_t x = l; x < r; ++x)
                    if (!paint(x, t, x + 1, top_end)) return status;
                const int64_t right_start = std::max(r - kRing, l);
                for (int64_t y = top_end; y < b; ++y)
                    if (!paint(right_start, y, r, y + 1)) return status;
                const int64_t bottom_start = std::max(b - kRing, top_end);
                for (int64_t x = right_start - 1; x >= l; --x)
                    if (!paint(x, bottom_start, x + 1, b)) return status;
                const int64_t left_end = std::min(l + kRing, right_start);
                for (int64_t y = bottom_start - 1; y >= top_end; --y)
                    if (!paint(l, y, left_end, y + 1)) return status;
            }
            break;
        }
        case 20: {
            const int64_t d = std::min((a.height() + 1) / 2, (a.width() + 1) / 2);
            // Rings are measured from the centre, so any ring thinner than kRing falls at the
            // outer edge. With d = 40, o is 24, 8 and -8; the last is moved to 0 with a thickness
            // of 8. Each ring runs counterclockwise, starting down its left side.
            for (int64_t o = d - kRing; o > -kRing; o -= kRing) {
                const int64_t at = std::max<int64_t>(o, 0), thick = o + kRing - at;
                const int64_t l = a.left + at, t = a.top + at, r = a.right - at, b = a.bottom - at;
                const int64_t left_end = std::min(l + thick, r);
                for (int64_t y = t; y < b; ++y)
                    if (!paint(l, y, left_end, y + 1)) return status;
                const int64_t bottom_start = std::max(b - thick, t);
                for (int64_t x = left_end; x < r; ++x)
                    if (!paint(x, bottom_start, x + 1, b)) return status;
                const int64_t right_start = std::max(r - thick, left_end);
                for (int64_t y = bottom_start - 1; y >= t; --y)
                    if (!paint(right_start, y, r, y + 1)) return status;
                const int64_t top_end = std::min(t + thick, bottom_start);
                for (int64_t x = right_start - 1; x >= left_end; --x)
                    if (!paint(x, t, x + 1, top_end)) return status;
            }
            break;
        }
    }
    return status;
}

StatusCode PaintEffect(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src, const VELK_RECT *srcClip,
                       const VELK_RECT *dst, const VELK_RECT *dstClip, uint32_t rop, int code) {
    if (!desc || !dc || !dst || !(desc->Flags & ALLOCATED) || code < 0 || code > kLastEffect)
        return STATUS_BAD_PARAMETER;
    Area area{dst->left, dst->top, dst->right, dst->bottom};
    if (dstClip) {
        area.left = std::max<int64_t>(area.left, dstClip->left);
        area.top = std::max<int64_t>(area.top, dstClip->top);
        area.right = std::min<int64_t>(area.right, dstClip->right);
        area.bottom = std::min<int64_t>(area.bottom, dstClip->bottom);
    }
    // Nothing visible counts as success, before any dithering or progress begins.
    if (area.width() <= 0 || area.height() <= 0) return STATUS_OK;

    uint32_t mode = CurrentDisplayMode();
    int device_depth = 0;
    BitmapDesc dithered{};
    BitmapDesc *painted = desc;
    struct Free {
        BitmapDesc *desc;
        // Runs on every return from here on, including when the copy or the dithering fails, so
        // the descriptor starts zeroed.
        ~Free() { VELK_FreeBitmap(desc); }
    } free_dithered{&dithered};
    // Error diffusion painted piece by piece would start afresh in every
    // piece; the bitmap is dithered whole first so that the pieces match.
    if (ChoosePaintPaletteFor(dc, desc, mode, &device_depth) == kPaintFixed &&
        !(mode & DISPLAY_ORDERED_DITHER)) {
        StatusCode status = VELK_CopyBitmap(&dithered, desc);
        if (status == STATUS_OK) status = VELK_DitherBitmap(&dithered, DITHER_FLOYD_STEINBERG, device_depth);
        if (status != STATUS_OK) return status;
        painted = &dithered;
    }
    // Only this local copy of the mode changes. The flag lets Paint hand over the stored rows in
    // place with one platform call per piece, instead of building bands.
    if (painted->BytesPerLine <= 16384) mode |= DISPLAY_FAST_PAINT;
    else mode &= ~uint32_t(DISPLAY_FAST_PAINT);

    // For these codes the source rectangles are dropped, and Paint then takes the whole bitmap as
    // its source.
    const bool whole = (code >= 1 && code <= 4) || (code >= 11 && code <= 18);
    const VELK_RECT *piece_src = whole ? nullptr : src, *piece_clip = whole ? nullptr : srcClip;
    int64_t pieces = 0;
    // A dry run that answers 1 to every piece, so the total matches the painting walk exactly.
    ForEachPiece(code, area, [&](int64_t, int64_t, int64_t, int64_t) { return ++pieces, 1; });
    Progress progress(int(std::min<int64_t>(pieces, INT32_MAX)));
    int answer = progress.Start();
    if (answer != 1) return answer;
    return ForEachPiece(code, area, [&](int64_t l, int64_t t, int64_t r, int64_t b) {
        const VELK_RECT clip = {int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
        // dst stays whole and only the clip changes. Paint derives source positions from dst, so
        // scaled pieces join without a seam: at double width, target column 50 reads source column
        // 25 whichever piece holds it.
        const StatusCode status = Paint(dc, painted, piece_src, piece_clip, dst, &clip, rop, mode);
        return status != STATUS_OK ? status : progress.Step();
    });
}

}  // namespace

// Counts outside 0 to 32 are clamped to the nearest table entry.
uint32_t DissolveTaps(int bits) { return kDissolveTaps[bits < 0 ? 0 : bits > 32 ? 32 : bits]; }

}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_PaintDCEffect(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *src,
                                       const VELK_RECT *srcClip, const VELK_RECT *dst,
                                       const VELK_RECT *dstClip, uint32_t rop, int effect) {
    return Guarded([&] { return PaintEffect(dc, desc, src, srcClip, dst, dstClip, rop, effect); });
}

VELK_API StatusCode VELK_PaintEffect(VELK_HDC dc, BitmapDesc *desc, const VELK_RECT *clip, int effect) {
    return Guarded([&]() -> StatusCode {
        // Must come first, since DevicePosition reads the descriptor before PaintEffect can check
        // it.
        if (!desc) return STATUS_BAD_PARAMETER;
        const VELK_RECT position = DevicePosition(desc);
        return PaintEffect(dc, desc, nullptr, nullptr, &position, clip, VELK_SRCCOPY, effect);
    });
}

}  // extern "C"
