// Whole-bitmap conversions to 8-bit gray and to 1-bit halftones, upright or
// with the screen turned by an angle.
#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/palettes.h"
#include "color/unpack.h"
#include "core/core.h"
#include "core/progress.h"
#include "core/scratch.h"

namespace velk {
namespace {

constexpr int kOne = 16384;  // 1.0 in the sine table's scale

// sin(a / 100 degrees) * 16384 rounded, for a = 0 .. 9000.
const int16_t *QuarterSines() {
    // Filled once, on first use. The 9001 entries include both 0 and 9000, so the mirrored lookups
    // in Sine need no special case at 90 degrees; the largest value, 16384, fits int16_t.
    static const auto *table = [] {
        static int16_t values[9001];
        for (int a = 0; a <= 9000; ++a)
            values[a] = int16_t(std::lround(std::sin(a * M_PI / 18000.0) * kOne));
        return values;
    }();
    return table;
}

// Sine of any angle in hundredths of a degree, from the first quadrant.
int Sine(int angle) {
    // The remainder keeps the sign of the angle, so negatives are lifted by a full turn. For
    // -4500, t becomes 31500 and the last branch gives -s[4500], which is -11585.
    int t = angle % 36000;
    if (t < 0) t += 36000;
    const int16_t *s = QuarterSines();
    if (t <= 9000) return s[t];
    if (t <= 18000) return s[18000 - t];
    if (t <= 27000) return -s[t - 18000];
    return -s[36000 - t];
}
// Uses cos(a) = sin(90 degrees - a): 3000 reads Sine(6000), 14189. Reducing the angle first keeps
// the subtraction from overflowing.
int Cosine(int angle) { return Sine(9000 - angle % 36000); }

// A matrix coordinate with a fraction in 1/16384 steps, kept between
// -16383 and 16383 by carrying at most one step at a time.
struct Coordinate {
    int whole = 0, fraction = 0;
    void Advance(int by) {
        // A step must lie within -16384 to 16384, as sines and cosines do; then one carry is
        // enough. From fraction 16000, a step of 11585 gives 27585, which becomes whole + 1 and
        // fraction 11201.
        fraction += by;
        if (fraction >= kOne) {
            fraction -= kOne;
            ++whole;
        } else if (fraction < -(kOne - 1)) {
            fraction += kOne;
            --whole;
        }
    }
};

enum class Target { kGray, kHalftone, kAngled };

struct Job {
    // The matrix may stay null for kGray, whose branch in ConvertRows never reads it.
    explicit Job(Target t, const uint8_t (*m)[8] = nullptr) : target(t), matrix(m) {}
    Target target;
    const uint8_t (*matrix)[8];
    int cv = kOne, sv = 0;            // cosine and sine of the screen angle
    // AngledRow moves these on after each row, so rows must be converted in order from 0 and a Job
    // serves a single conversion.
    Coordinate row_j, row_i;            // matrix column and row at the row start
    RowReader reader;
    uint8_t *rgb = nullptr;
};

void LuminanceRow(const uint8_t *rgb, int width, uint8_t *out) {
    for (int x = 0; x < width; ++x, rgb += 3) out[x] = uint8_t(Luminance(rgb[0], rgb[1], rgb[2]));
}

// Bits most significant first, 1 (white) where the threshold is below the
// luminance.
void HalftoneRow(const uint8_t *rgb, int width, const uint8_t *thresholds, uint8_t *out) {
    // Bits are only ever set, so out must arrive zeroed. Pixel 10 uses threshold 2 and sets mask
    // 0x20 in byte 1. The comparison is strict, so luminance 0 stays black under every threshold.
    for (int x = 0; x < width; ++x, rgb += 3)
        if (thresholds[x & 7] < Luminance(rgb[0], rgb[1], rgb[2])) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Walks the matrix along turned axes: a pixel to the right moves (column, row) by (cv, sv), and a
// row down moves the start by (-sv, cv). The walk uses copies, so the row start is not disturbed
// by the width.
void AngledRow(Job &job, const uint8_t *rgb, int width, uint8_t *out) {
    Coordinate j = job.row_j, i = job.row_i;
    for (int x = 0; x < width; ++x, rgb += 3) {
        // Masking also wraps negative coordinates: -1 & 7 is 7, so the matrix tiles in both
        // directions.
        if (job.matrix[i.whole & 7][j.whole & 7] < Luminance(rgb[0], rgb[1], rgb[2]))
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        j.Advance(job.cv);
        i.Advance(job.sv);
    }
    job.row_j.Advance(-job.sv);
    job.row_i.Advance(job.cv);
}

StatusCode ConvertRows(BitmapDesc *source, BitmapDesc *target, Job &job, uint8_t *in,
                       uint8_t *out) {
    ScopedAccess source_access(source), target_access(target);
    Progress progress(source->Height);
    int answer = progress.Start();
    if (answer != 1) return answer;
    const int width = source->Width;
    for (int y = 0; y < source->Height; ++y) {
        int got = VELK_GetBitmapRow(source, in, y, source->BytesPerLine);
        if (got < 0) return got;
        UnpackRow(job.reader, in, width, job.rgb);
        // The halftone branches only OR bits in, so without this the previous row's white pixels
        // would show through.
        std::memset(out, 0, size_t(target->BytesPerLine));
        switch (job.target) {
            case Target::kGray: LuminanceRow(job.rgb, width, out); break;
            case Target::kHalftone: HalftoneRow(job.rgb, width, job.matrix[y & 7], out); break;
            case Target::kAngled: AngledRow(job, job.rgb, width, out); break;
        }
        got = VELK_PutBitmapRow(target, out, y, target->BytesPerLine);
        if (got < 0) return got;
        answer = progress.Step();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Converts into a new bitmap and swaps it into *desc only on success; on failure the caller's
// bitmap is kept. Job supplies the kind of conversion and receives the reader and the pixel
// buffer.
StatusCode Replace(BitmapDesc *desc, Job &job) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    // A palette image needs every one of its colors.
    if (desc->BitsPerPixel <= 8) {
        // The colors read here are discarded; only the number obtained matters.
        VELK_RGBQUAD colors[256];
        VELK_HPALETTE palette = PaletteInForce(desc);
        if (!palette || desc->ColorCount > 256 ||
            ReadPaletteToTable(palette, colors, desc->ColorCount) < desc->ColorCount)
            return STATUS_BITMAP_NOT_ALLOCATED;
    }
    ReaderFor(desc, &job.reader);
    const bool gray = job.target == Target::kGray;
    BitmapDesc result;
    StatusCode status = VELK_InitBitmap(&result, desc->Width, desc->Height, gray ? 8 : 1);
    if (status != STATUS_OK) return status;
    ScratchBuffer in(size_t(desc->BytesPerLine)), out(size_t(result.BytesPerLine)),
        rgb(size_t(desc->Width) * 3 + 3);
    // The pixel memory is requested last, so a failed scratch buffer returns before there is any
    // to release.
    if (!in.ok() || !out.ok() || !rgb.ok() || VELK_AllocateBitmap(&result, MEMKIND_ANY) != STATUS_OK)
        return STATUS_OUT_OF_MEMORY;
    // The result keeps what describes the picture, not only its row order.
    TakeDisplayFields(&result, *desc, true);
    if (gray) {
        result.PaletteHandle = CreateGrayPaletteObject();
        result.Flags |= GRAY_PALETTE;
    } else {
        result.FixedPaletteHandle = CreateFixedPaletteObject(1);
        result.Flags |= FIXED_PALETTE;
    }
    SetIdentityIndexTable(&result);
    // One test covers a failed palette creation in either branch above.
    if (!PaletteInForce(&result)) {
        VELK_FreeBitmap(&result);
        return STATUS_OUT_OF_MEMORY;
    }
    // The buffer belongs to this call, so job.rgb must not be used after Replace returns.
    job.rgb = rgb.data();
    status = ConvertRows(desc, &result, job, in.data(), out.data());
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&result);
        return status;
    }
    // Free before assigning, since the assignment overwrites the old handles; result's storage
    // then belongs to desc.
    VELK_FreeBitmap(desc);
    *desc = result;
    return STATUS_OK;
}

// Anything but 0 selects OrderedMatrix, so callers check the type first.
const uint8_t (*MatrixOf(int type))[8] {
    return type == 0 ? ClusteredMatrix : OrderedMatrix;
}

}  // namespace
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_GrayScaleBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        Job job(Target::kGray);
        return Replace(desc, job);
    });
}

VELK_API StatusCode VELK_HalfToneBitmap(BitmapDesc *desc, int type) {
    return Guarded([&]() -> StatusCode {
        // Replace tests this too; testing it here reports an unallocated bitmap ahead of a bad
        // type.
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (type != 0 && type != 1) return STATUS_BAD_PARAMETER;
        Job job(Target::kHalftone, MatrixOf(type));
        return Replace(desc, job);
    });
}

VELK_API StatusCode VELK_HalfToneBitmapExt(BitmapDesc *desc, int type, int angle) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (type != 0 && type != 1) return STATUS_BAD_PARAMETER;
        Job job(Target::kAngled, MatrixOf(type));
        // The matrix coordinates turn by the negated angle: 4500 gives 31500, so cv is 11585 and
        // sv is -11585. At angle 0 they are 16384 and 0, each pixel advances exactly one column,
        // and the result equals the upright halftone. Taking the remainder before negating avoids
        // overflow for the lowest int.
        int t = -(angle % 36000);
        if (t < 0) t += 36000;
        job.cv = Cosine(t);
        job.sv = Sine(t);
        return Replace(desc, job);
    });
}

}  // extern "C"
