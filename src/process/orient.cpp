// Bringing a picture upright from the orientation a camera recorded (the
// TIFF 6.0 Orientation values an Exif segment carries), with the quarter
// turns, flips and mirrors of the transforms.
#include "core/guard.h"
#include "velk.h"

namespace {

constexpr int kQuarterTurn = 9000;  // hundredths of a degree, clockwise

// For each value, what the stored picture needs: a mirror first, then a
// turn. The value says where the stored first row and first column lie
// in the scene: 1 top and left, 2 top and right, 3 bottom and right, 4
// bottom and left, 5 left and top, 6 right and top, 7 right and bottom,
// 8 left and bottom.
struct Righting {
    bool mirror;  // left to right
    int turn;     // clockwise, hundredths of a degree
    bool flip;    // upside down, instead of a turn
};
constexpr Righting kRightings[9] = {
    {false, 0, false},              // 0: nothing recorded
    {false, 0, false},              // 1: upright
    {true, 0, false},               // 2: mirrored
    {false, 2 * kQuarterTurn, false},  // 3: upside down
    {false, 0, true},               // 4: mirrored upside down
    {true, -kQuarterTurn, false},   // 5: along the main diagonal
    {false, kQuarterTurn, false},   // 6: a quarter turn back
    {true, kQuarterTurn, false},    // 7: along the other diagonal
    {false, -kQuarterTurn, false},  // 8: a quarter turn on
};

}  // namespace

extern "C" VELK_API StatusCode velk_orient_bitmap(BitmapDesc *desc, int orientation) {
    return velk::Guarded([&]() -> StatusCode {
        if (!desc || orientation < 0 || orientation > 8) return STATUS_BAD_PARAMETER;
        const Righting &r = kRightings[orientation];
        StatusCode status = STATUS_OK;
        if (r.mirror) status = VELK_ReverseBitmap(desc);
        if (status != STATUS_OK) return status;
        if (r.flip) status = VELK_FlipBitmap(desc);
        if (r.turn) status = VELK_RotateBitmapFine(desc, r.turn, 1, 0);
        // A turn that fails leaves the bitmap as it was: so is the mirror.
        if (status != STATUS_OK && r.mirror) VELK_ReverseBitmap(desc);
        return status;
    });
}
