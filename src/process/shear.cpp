// Shearing by up to 45 degrees: every row slides along by its height times
// the tangent (columns slide for a vertical shear, made as a quarter turn,
// a row shear and a turn back), stepped with an integer remainder.
#include <algorithm>

#include "core/guard.h"
#include "process/transform.h"

namespace velk::process {
namespace {

// Rows longer than this are refused.
constexpr int64_t kLongestShearedRow = 32768;

StatusCode ShearRows(BitmapDesc *src, BitmapDesc *out, int angle, VELK_COLORREF fill, int from, int to) {
    const int64_t s = Sine(std::abs(angle)), c = Cosine(std::abs(angle));
    const int64_t W = src->Width, H = src->Height, depth = src->BitsPerPixel;
    const int64_t wide = W + s * H / c;
    if (wide * depth / 8 > kLongestShearedRow) return STATUS_NOT_SUPPORTED;
    StatusCode status = MakeResult(src, out, int(wide), int(H), int(depth));
    if (status != STATUS_OK) return status;
    ScratchBuffer filled(size_t(out->BytesPerLine) + 4), row(size_t(out->BytesPerLine) + 4),
        source(size_t(src->BytesPerLine) + 4);
    if (!filled.ok() || !row.ok() || !source.ok()) return STATUS_OUT_OF_MEMORY;
    FillRow(out, fill, filled.data(), int(wide));
    ScopedAccess src_access(src), out_access(out);
    Progress progress(int(H), from, to);
    int answer = progress.Begin();
    if (answer != 1) return answer;
    return WithDepth(int(depth), [&](auto bits) -> StatusCode {
        using P = Pixel<decltype(bits)::value>;
        // The bottom row of the picture stays at the left; each row above it
        // moves s / c further, one more pixel whenever the remainder passes c.
        // A negative angle moves the rows the other way, from the right.
        int64_t offset = 0, rest = 0;
        for (int64_t k = 0; k < H; ++k) {
            const int stored = StoredRow(src, int(H - 1 - k));
            StatusCode got = ReadRow(src, stored, source.data());
            if (got != STATUS_OK) return got;
            std::memcpy(row.data(), filled.data(), size_t(out->BytesPerLine));
            const int64_t at = std::clamp(angle >= 0 ? offset : wide - W - offset, int64_t{0}, wide - W);
            if constexpr (decltype(bits)::value >= 8) {
                const size_t bytes = size_t(decltype(bits)::value / 8);
                std::memcpy(row.data() + size_t(at) * bytes, source.data(), size_t(W) * bytes);
            } else {
                for (int64_t x = 0; x < W; ++x) P::Copy(source.data(), x, row.data(), at + x);
            }
            got = WriteRow(out, stored, row.data());
            if (got != STATUS_OK) return got;
            answer = progress.Step();
            if (answer != 1) return answer;
            offset += s / c;
            rest += s % c;
            if (rest > c) ++offset, rest -= c;
        }
        return STATUS_OK;
    });
}

// Descriptors of the steps, discarded unless handed over.
struct Steps {
    BitmapDesc turned{}, sheared{}, back{};
    ~Steps() {
        DiscardBitmap(&turned, false);
        DiscardBitmap(&sheared, false);
        DiscardBitmap(&back, false);
    }
};

StatusCode Shear(BitmapDesc *desc, int angle, bool horizontal, VELK_COLORREF fill) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    if (angle < -4500 || angle > 4500) return STATUS_BAD_PARAMETER;
    Steps steps;
    if (horizontal) {
        status = ShearRows(desc, &steps.sheared, angle, fill, 0, 100);
        if (status != STATUS_OK) return status;
        Adopt(desc, &steps.sheared);
        steps.sheared = {};
        return STATUS_OK;
    }
    status = QuarterTurn(desc, &steps.turned, true, 0, 20);
    if (status == STATUS_OK) status = ShearRows(&steps.turned, &steps.sheared, angle, fill, 20, 60);
    if (status == STATUS_OK) status = QuarterTurn(&steps.sheared, &steps.back, false, 60, 100);
    if (status != STATUS_OK) return status;
    Adopt(desc, &steps.back);
    steps.back = {};
    return STATUS_OK;
}

}  // namespace
}  // namespace velk::process

extern "C" VELK_API StatusCode VELK_ShearBitmap(BitmapDesc *desc, int angle, int horizontal,
                                                VELK_COLORREF fillColor) {
    return velk::Guarded([&]() -> StatusCode {
        return velk::process::Shear(desc, angle, horizontal != 0, fillColor);
    });
}
