// Rotation by any angle, quarter and half turns, flipping and mirroring.
// Quarter turns move rows into columns exactly; half turns, flips and
// mirrors swap and reverse rows in place (and put back what they did when
// stopped); other angles map every output pixel to the nearest source pixel
// in 1/16384 fixed point, adding a constant step per pixel and per row.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/guard.h"
#include "process/transform.h"
#include "tables/fixed_tables.h"

namespace velk::process {
namespace {

constexpr int kOne = 16384;  // 1.0 in the fixed point of the sine table

// sin(k / 100 degrees) * 16384 for k = 0..9000, built once.
const std::array<int32_t, 9001> &SineTable() {
    static const std::array<int32_t, 9001> table = [] {
        std::array<int32_t, 9001> t{};
        for (int k = 0; k <= 9000; ++k)
            t[size_t(k)] = int32_t(std::lround(std::sin(k / 100.0 * std::numbers::pi / 180.0) * kOne));
        return t;
    }();
    return table;
}

// A bit-reversed byte for every byte.
constexpr auto kReversedBits = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
        t[size_t(i)] = uint8_t(r);
    }
    return t;
}();
static_assert(kReversedBits[0x01] == 0x80 && kReversedBits[0xF0] == 0x0F);

// Shifts `count` bytes left by `bits` (1..7) as one bit string.
void ShiftLeft(uint8_t *bytes, int count, int bits) {
    for (int i = 0; i + 1 < count; ++i)
        bytes[i] = uint8_t((bytes[i] << bits) | (bytes[i + 1] >> (8 - bits)));
    bytes[count - 1] = uint8_t(bytes[count - 1] << bits);
}

// The nearest of the colors the bitmap uses (its palette object may hold
// more entries than ColorCount).
int NearestIndex(const BitmapDesc *desc, VELK_COLORREF color) {
    VELK_RGBQUAD colors[256];
    ColorsInForce(desc, colors);
    const int count = std::clamp(desc->ColorCount, 1, 1 << desc->BitsPerPixel);
    return std::max(0, FindNearestColor(colors, count, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
}

}  // namespace

int Sine(int a) {
    const auto &t = SineTable();
    if (a <= 9000) return t[size_t(a)];
    if (a <= 18000) return t[size_t(18000 - a)];
    if (a <= 27000) return -t[size_t(a - 18000)];
    return -t[size_t(36000 - a)];
}

int Cosine(int a) {
    const auto &t = SineTable();
    if (a <= 9000) return t[size_t(9000 - a)];
    if (a <= 18000) return -t[size_t(a - 9000)];
    if (a <= 27000) return -t[size_t(27000 - a)];
    return t[size_t(a - 27000)];
}

void FillRow(const BitmapDesc *desc, VELK_COLORREF color, uint8_t *row, int width) {
    const int red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    const bool bgr = desc->Order == ORDER_BGR;
    const int depth = desc->BitsPerPixel;
    if (depth <= 8) {
        const int index = NearestIndex(desc, color) & ((1 << depth) - 1);
        const uint8_t byte = depth == 1 ? (index ? 0xFF : 0) : depth == 4 ? uint8_t(index * 0x11) : uint8_t(index);
        std::memset(row, byte, size_t((int64_t{width} * depth + 7) / 8));
        return;
    }
    uint8_t pixel[4] = {uint8_t(bgr ? blue : red), uint8_t(green), uint8_t(bgr ? red : blue), 0};
    if (depth == 16) {
        const int first = bgr ? red : blue, last = bgr ? blue : red;
        const int word = ((first >> 3) << 10) | ((green >> 3) << 5) | (last >> 3);
        pixel[0] = uint8_t(word), pixel[1] = uint8_t(word >> 8);
    }
    const int bytes = depth / 8;
    for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * bytes, pixel, size_t(bytes));
}

void ReverseRow(uint8_t *row, int width, int depth) {
    if (width <= 0) return;
    if (depth == 1) {
        const int n = (width + 7) / 8;
        std::reverse(row, row + n);
        for (int i = 0; i < n; ++i) row[i] = kReversedBits[row[i]];
        if (const int p = 7 - (width - 1) % 8) ShiftLeft(row, n, p);
    } else if (depth == 4) {
        const int n = (width + 1) / 2;
        std::reverse(row, row + n);
        for (int i = 0; i < n; ++i) row[i] = uint8_t((row[i] << 4) | (row[i] >> 4));
        if (width & 1) ShiftLeft(row, n, 4);
    } else {
        const int bytes = depth / 8;
        for (int i = 0, j = width - 1; i < j; ++i, --j)
            std::swap_ranges(row + size_t(i) * bytes, row + size_t(i + 1) * bytes, row + size_t(j) * bytes);
    }
}

StatusCode QuarterTurn(BitmapDesc *src, BitmapDesc *out, bool clockwise, int from, int to) {
    const int W = src->Width, H = src->Height, depth = src->BitsPerPixel;
    StatusCode status = MakeResult(src, out, H, W, depth);
    if (status != STATUS_OK) return status;
    // In stored coordinates a clockwise turn of the picture is clockwise for
    // top-first rows and counter-clockwise for bottom-first rows. Clockwise:
    // output (row r, column c) takes source (x = r, y = H - 1 - c); counter-
    // clockwise: source (x = W - 1 - r, y = c).
    const bool cw = clockwise != (src->ViewPerspective == BOTTOM_LEFT);
    // Output rows are built in bands; each source row is read once per band.
    const size_t out_bytes = size_t(out->BytesPerLine);
    const bool memory = !(src->Flags & DISK);
    const int band = int(std::clamp<int64_t>(int64_t(memory ? 32 : (4 << 20) / int64_t(out_bytes)), 8, W));
    ScratchBuffer rows(out_bytes * size_t(band)), source(size_t(src->BytesPerLine) + 4);
    if (!rows.ok() || !source.ok()) return STATUS_OUT_OF_MEMORY;
    ScopedAccess src_access(src), out_access(out);
    Progress progress(W, from, to);
    int answer = progress.Begin();
    if (answer != 1) return answer;
    return WithDepth(depth, [&](auto bits) -> StatusCode {
        using P = Pixel<decltype(bits)::value>;
        for (int r0 = 0; r0 < W; r0 += band) {
            const int r1 = std::min(W, r0 + band);
            std::memset(rows.data(), 0, out_bytes * size_t(r1 - r0));
            for (int y = 0; y < H; ++y) {
                StatusCode got = ReadRow(src, y, source.data());
                if (got != STATUS_OK) return got;
                const int c = cw ? H - 1 - y : y;
                for (int r = r0; r < r1; ++r)
                    P::Copy(source.data(), cw ? r : W - 1 - r, rows.data() + out_bytes * size_t(r - r0), c);
            }
            for (int r = r0; r < r1; ++r) {
                StatusCode put = WriteRow(out, r, rows.data() + out_bytes * size_t(r - r0));
                if (put != STATUS_OK) return put;
                int step = progress.Step();
                if (step != 1) return step;
            }
        }
        return STATUS_OK;
    });
}

namespace {

// Rows swapped or mirrored in place: visit(i) does unit i of `units`. When
// the callback stops the work, the units done are visited again, which
// undoes them (each is its own inverse), so that the bitmap is as it was.
template <class Visit>
StatusCode InPlace(BitmapDesc *desc, int units, int from, int to, Visit &&visit) {
    ScopedAccess access(desc);
    Progress progress(std::max(units, 1), from, to);
    int answer = progress.Begin();
    if (answer != 1) return answer;
    if (units == 0) return progress.Step();
    for (int i = 0; i < units; ++i) {
        StatusCode status = visit(i);
        if (status != STATUS_OK) {
            for (int j = i - 1; j >= 0; --j) visit(j);
            return status;
        }
        answer = progress.Step();
        if (answer != 1) {
            for (int j = i; j >= 0; --j) visit(j);
            return answer;
        }
    }
    return STATUS_OK;
}

// Stored rows i and j exchanged, each mirrored when `mirror` is set (i may
// equal j: the row is mirrored alone).
class RowSwap {
  public:
    explicit RowSwap(BitmapDesc *desc) : desc_(desc) {}
    bool Ready() { return a_.Reset(size_t(desc_->BytesPerLine) + 4) && b_.Reset(size_t(desc_->BytesPerLine) + 4); }
    StatusCode operator()(int i, int j, bool mirror) {
        StatusCode status = ReadRow(desc_, i, a_.data());
        if (status == STATUS_OK && i != j) status = ReadRow(desc_, j, b_.data());
        if (status != STATUS_OK) return status;
        if (mirror) {
            ReverseRow(a_.data(), desc_->Width, desc_->BitsPerPixel);
            if (i != j) ReverseRow(b_.data(), desc_->Width, desc_->BitsPerPixel);
        }
        if (i == j) return WriteRow(desc_, i, a_.data());
        status = WriteRow(desc_, j, a_.data());
        return status == STATUS_OK ? WriteRow(desc_, i, b_.data()) : status;
    }

  private:
    BitmapDesc *desc_;
    ScratchBuffer a_, b_;
};

StatusCode Rotate180(BitmapDesc *desc, int from, int to) {
    RowSwap swap(desc);
    if (!swap.Ready()) return STATUS_OUT_OF_MEMORY;
    const int H = desc->Height;
    return InPlace(desc, (H + 1) / 2, from, to, [&](int i) { return swap(i, H - 1 - i, true); });
}

StatusCode Flip(BitmapDesc *desc, int from, int to) {
    RowSwap swap(desc);
    if (!swap.Ready()) return STATUS_OUT_OF_MEMORY;
    const int H = desc->Height;
    return InPlace(desc, H / 2, from, to, [&](int i) { return swap(i, H - 1 - i, false); });
}

StatusCode Reverse(BitmapDesc *desc, int from, int to) {
    RowSwap swap(desc);
    if (!swap.Ready()) return STATUS_OUT_OF_MEMORY;
    return InPlace(desc, desc->Height, from, to, [&](int i) { return swap(i, i, true); });
}

// Source pixels of the general rotation: straight from memory storage, or
// one cell at a time from a disk file.
struct MemorySource {
    const uint8_t *base;
    size_t stride;
    const uint8_t *Row(int y) { return base + stride * size_t(y); }
};

StatusCode RotateAny(BitmapDesc *desc, int m, bool resize, VELK_COLORREF fill, int from, int to) {
    // Stored rows run down the picture for top-first bitmaps and up it for
    // bottom-first ones, which turns the angle the other way.
    if (desc->ViewPerspective == BOTTOM_LEFT) m = (36000 - m) % 36000;
    const int64_t s = Sine(m), c = Cosine(m);
    const int64_t W = desc->Width, H = desc->Height;
    int64_t w = W, h = H;
    if (resize) {
        // Where the four corners land, relative to the centre.
        const int64_t t = (W + 1) / 2, v = (H + 1) / 2;
        int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;
        for (int64_t x0 : {-t, W - t - 1})
            for (int64_t y0 : {v, v - H + 1}) {
                const int64_t X = t + (c * x0 - s * y0) / kOne, Y = v - (s * x0 + c * y0) / kOne;
                min_x = std::min(min_x, X), max_x = std::max(max_x, X);
                min_y = std::min(min_y, Y), max_y = std::max(max_y, Y);
            }
        w = max_x - min_x + 1, h = max_y - min_y + 1;
    }
    Replacement result(desc);
    if (w > INT32_MAX || h > INT32_MAX) return STATUS_EMPTY_SIZE;
    StatusCode status = result.Make(int(w), int(h));
    if (status != STATUS_OK) return status;
    BitmapDesc *out = result.result();
    ScratchBuffer row(size_t(out->BytesPerLine) + 4), filled(size_t(out->BytesPerLine) + 4),
        cell(8);
    if (!row.ok() || !filled.ok() || !cell.ok()) return STATUS_OUT_OF_MEMORY;
    FillRow(out, fill, filled.data(), int(w));
    {
        ScopedAccess src_access(desc), out_access(out);
        const bool memory = (desc->Flags & (GLOBAL | LOCKED)) == (GLOBAL | LOCKED) && desc->Data;
        MemorySource source{static_cast<const uint8_t *>(desc->Data), size_t(desc->BytesPerLine)};
        Progress progress(int(h), from, to);
        int answer = progress.Begin();
        if (answer != 1) return answer;
        // Source position of output (0, 0), as a whole part and a remainder
        // in 1/16384 that keeps the sign of truncating division.
        const int64_t u = w / 2, q = h / 2;
        const int64_t ax = s * q - c * u, ay = -(c * q + s * u);
        int64_t row_x = W / 2 + ax / kOne, row_xr = ax % kOne;
        int64_t row_y = H / 2 + ay / kOne, row_yr = ay % kOne;
        auto carry = [](int64_t &whole, int64_t &rest) {
            if (rest >= kOne) ++whole, rest -= kOne;
            else if (rest < -(kOne - 1)) --whole, rest += kOne;
        };
        status = WithDepth(out->BitsPerPixel, [&](auto bits) -> StatusCode {
            using P = Pixel<decltype(bits)::value>;
            constexpr int kCell = decltype(bits)::value <= 8 ? 1 : decltype(bits)::value / 8;
            for (int64_t y = 0; y < h; ++y) {
                std::memcpy(row.data(), filled.data(), size_t(out->BytesPerLine));
                int64_t sx = row_x, sxr = row_xr, sy = row_y, syr = row_yr;
                for (int64_t x = 0; x < w; ++x) {
                    if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
                        if (memory) {
                            P::Copy(source.Row(int(sy)), sx, row.data(), x);
                        } else {
                            // One cell of the file: the byte holding the
                            // pixel, or the pixel's bytes.
                            StatusCode got = ReadBytes(desc, int(sy), int(sx), cell.data(), kCell);
                            if (got != STATUS_OK) return got;
                            const int64_t within = decltype(bits)::value == 1 ? sx & 7
                                                   : decltype(bits)::value == 4 ? sx & 1 : 0;
                            P::Copy(cell.data(), within, row.data(), x);
                        }
                    }
                    sxr += c, syr += s;
                    carry(sx, sxr), carry(sy, syr);
                }
                StatusCode put = WriteRow(out, int(y), row.data());
                if (put != STATUS_OK) return put;
                int step = progress.Step();
                if (step != 1) return step;
                row_xr -= s, row_yr += c;
                carry(row_x, row_xr), carry(row_y, row_yr);
            }
            return STATUS_OK;
        });
        if (status != STATUS_OK) return status;
    }
    result.Commit();
    return STATUS_OK;
}

StatusCode Rotate(BitmapDesc *desc, int64_t angle, bool resize, VELK_COLORREF fill, int from, int to) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    const int m = NormalizeAngle(-angle);
    if (m == 0) {
        Progress progress(1, from, to);
        int answer = progress.Begin();
        return answer != 1 ? answer : progress.Report(to);
    }
    if (m == 18000) return Rotate180(desc, from, to);
    if ((m == 27000 || m == 9000) && (resize || desc->Width == desc->Height)) {
        BitmapDesc turned{};
        status = QuarterTurn(desc, &turned, m == 27000, from, to);
        if (status != STATUS_OK) {
            DiscardBitmap(&turned, false);
            return status;
        }
        Adopt(desc, &turned);
        return STATUS_OK;
    }
    return RotateAny(desc, m, resize, fill, from, to);
}

}  // namespace
}  // namespace velk::process

using namespace velk;
using namespace velk::process;

extern "C" {

VELK_API StatusCode VELK_RotateBitmap(BitmapDesc *desc, int angle, int resize) {
    return Guarded([&]() -> StatusCode { return Rotate(desc, int64_t{angle} * 100, resize != 0, 0, 0, 100); });
}

VELK_API StatusCode VELK_RotateBitmapFine(BitmapDesc *desc, int angle, int resize, VELK_COLORREF fillColor) {
    return Guarded([&]() -> StatusCode { return Rotate(desc, angle, resize != 0, fillColor, 0, 100); });
}

VELK_API StatusCode VELK_FlipBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        StatusCode status = CheckBitmap(desc);
        return status != STATUS_OK ? status : Flip(desc, 0, 100);
    });
}

VELK_API StatusCode VELK_ReverseBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        StatusCode status = CheckBitmap(desc);
        return status != STATUS_OK ? status : Reverse(desc, 0, 100);
    });
}

}  // extern "C"
