// Smoothing resample: box averages when shrinking, linear steps when
// enlarging, one axis after the other, in integer arithmetic.
#include <algorithm>
#include <cstring>

#include "color/dither.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/progress.h"
#include "core/scratch.h"

using namespace velk;

namespace {

// x / n without a division: exact while x * n < 2^32, which holds for sums
// of n bytes whenever n <= 4103 (larger n divide plainly).
class Divider {
  public:
    explicit Divider(uint32_t n) : n_(n), m_(n <= 4103 ? ((uint64_t{1} << 32) + n - 1) / n : 0) {}
    uint32_t operator()(uint32_t x) const { return m_ ? uint32_t((x * m_) >> 32) : x / n_; }

  private:
    uint32_t n_;
    uint64_t m_;
};

// The step per output sample from a to b over n samples, truncated toward
// zero, for the two run lengths an axis uses.
class StepTable {
  public:
    explicit StepTable(int whole) {
        for (int k = 0; k < 2; ++k) {
            const int n = std::max(whole + k, 1);
            for (int d = -255; d <= 255; ++d) step_[k][d + 255] = int16_t(d / n);
        }
    }
    int Step(int longer, int difference) const { return step_[longer][difference + 255]; }

  private:
    int16_t step_[2][511];
};

// Run lengths along an axis: W / w, plus one whenever the running remainder
// reaches w. The counts of w runs add up to W.
class Runs {
  public:
    Runs(int total, int parts) : whole_(total / parts), rest_(total % parts), parts_(parts) {}
    int whole() const { return whole_; }
    // 0 for a run of whole(), 1 for whole() + 1.
    int Next() {
        accumulator_ += rest_;
        if (accumulator_ >= parts_) {
            accumulator_ -= parts_;
            return 1;
        }
        return 0;
    }

  private:
    int whole_, rest_, parts_, accumulator_ = 0;
};

template <int C>
void ShrinkRow(const uint8_t *src, uint8_t *dst, int W, int w) {
    Runs runs(W, w);
    const Divider dividers[2] = {Divider(uint32_t(runs.whole())), Divider(uint32_t(runs.whole() + 1))};
    for (int k = 0; k < w; ++k) {
        const int longer = runs.Next();
        const int n = runs.whole() + longer;
        uint32_t sums[C] = {};
        for (int i = 0; i < n; ++i, src += C)
            for (int c = 0; c < C; ++c) sums[c] += src[c];
        for (int c = 0; c < C; ++c) dst[c] = uint8_t(dividers[longer](sums[c]));
        dst += C;
    }
}

template <int C>
void EnlargeRow(const uint8_t *src, uint8_t *dst, int W, int w) {
    Runs runs(w, W);
    const StepTable steps(runs.whole());
    for (int i = 0; i < W; ++i, src += C) {
        const int longer = runs.Next();
        const int n = runs.whole() + longer;
        const uint8_t *next = i + 1 < W ? src + C : src;
        int step[C], value[C];
        for (int c = 0; c < C; ++c) {
            value[c] = src[c];
            step[c] = steps.Step(longer, next[c] - src[c]);
        }
        for (int k = 0; k < n; ++k, dst += C)
            for (int c = 0; c < C; ++c) {
                dst[c] = uint8_t(value[c]);
                value[c] += step[c];
            }
    }
}

template <int C>
void HorizontalPass(const uint8_t *src, uint8_t *dst, int W, int w) {
    if (w < W)
        ShrinkRow<C>(src, dst, W, w);
    else if (w > W)
        EnlargeRow<C>(src, dst, W, w);
    else
        std::memcpy(dst, src, size_t(W) * C);
}

// How rows go into and out of the working form: 1 channel for gray images,
// 3 (blue, green, red) for the rest.
struct WorkingForm {
    int channels = 3;
    bool convert = false;  // source rows pass through VELK_ConvertBuffer to 24 bits
    bool dither = false;   // results are dithered back to the image's colors
    VELK_RGBQUAD colors[256] = {};
};

bool IsGrayRamp(const VELK_RGBQUAD *colors, int count) {
    if (count != 256) return false;
    for (int i = 0; i < 256; ++i)
        if (colors[i].rgbRed != i || colors[i].rgbGreen != i || colors[i].rgbBlue != i) return false;
    return true;
}

WorkingForm ChooseForm(const BitmapDesc *desc) {
    WorkingForm form;
    const int depth = desc->BitsPerPixel;
    if (depth <= 8) {
        ColorsInForce(desc, form.colors);
        if (depth == 8 && IsGrayRamp(form.colors, desc->ColorCount)) {
            form.channels = 1;
            return form;
        }
        form.convert = form.dither = true;
        return form;
    }
    form.convert = depth != 24;  // 24-bit rows are worked on as they are
    return form;
}

class Resampler {
  public:
    Resampler(BitmapDesc *src, BitmapDesc *dst) : src_(src), dst_(dst), form_(ChooseForm(src)) {}
    ~Resampler() {
        if (dithering_) VELK_StopDithering(&work_);
    }

    StatusCode Run() {
        const int W = src_->Width, w = dst_->Width, H = src_->Height, h = dst_->Height;
        const size_t C = size_t(form_.channels);
        const size_t raw_bytes = std::max<size_t>(size_t(src_->BytesPerLine), 3 * size_t(W) + 4);
        const size_t out_bytes = std::max<size_t>(size_t(dst_->BytesPerLine), 3 * size_t(w) + 4);
        if (!raw_.Reset(raw_bytes) || !current_.Reset(C * w) || !next_.Reset(C * w) ||
            !out_.Reset(out_bytes) || !sums_.Reset(sizeof(uint32_t) * C * w))
            return STATUS_OUT_OF_MEMORY;
        if (form_.dither) {
            // The context dithers one row at a time: it needs the width only.
            StatusCode status = VELK_InitBitmap(&work_, w, 1, 24);
            if (status != STATUS_OK) return status;
            work_.Order = ORDER_BGR;
            work_.DitheringMethod = 1;
            // Indices of the image's own depth, whatever number of colors
            // it uses (an 8-bit image of 16 colors keeps whole bytes).
            const int colors = std::clamp(src_->ColorCount, 1, 1 << src_->BitsPerPixel);
            status = StartDitheringContext(&work_, form_.colors, colors, src_->BitsPerPixel, nullptr);
            if (status != STATUS_OK) return status;
            dithering_ = true;
        }
        ScopedAccess src_access(src_), dst_access(dst_);
        Progress progress(h);
        int answer = progress.Start();
        if (answer != 1) return answer;
        return h < H ? Shrink(progress) : Enlarge(progress);
    }

  private:
    // Reads source row j in working form, resized horizontally, into row.
    StatusCode ReadRow(int j, uint8_t *row) {
        int got = VELK_GetBitmapRow(src_, raw_.data(), j, src_->BytesPerLine);
        if (got < 0) return got;
        if (form_.convert) {
            StatusCode status = VELK_ConvertBuffer(raw_.data(), src_->Width, src_->BitsPerPixel, 24,
                                                   src_->Order, ORDER_BGR, form_.colors, nullptr);
            if (status != STATUS_OK) return status;
        }
        if (form_.channels == 1)
            HorizontalPass<1>(raw_.data(), row, src_->Width, dst_->Width);
        else
            HorizontalPass<3>(raw_.data(), row, src_->Width, dst_->Width);
        return STATUS_OK;
    }

    // Converts or dithers a finished working row back and stores it.
    StatusCode WriteRow(int r, const uint8_t *row, Progress &progress) {
        const size_t bytes = size_t(form_.channels) * dst_->Width;
        std::memcpy(out_.data(), row, bytes);
        if (form_.dither) {
            VELK_DitherLine(&work_, out_.data(), out_.data());
        } else if (form_.convert) {
            StatusCode status = VELK_ConvertBuffer(out_.data(), dst_->Width, 24, dst_->BitsPerPixel,
                                                   ORDER_BGR, dst_->Order, nullptr, nullptr);
            if (status != STATUS_OK) return status;
        }
        int put = VELK_PutBitmapRow(dst_, out_.data(), r, dst_->BytesPerLine);
        if (put < 0) return put;
        return progress.Step();
    }

    // Output row r averages n source rows.
    StatusCode Shrink(Progress &progress) {
        const int H = src_->Height, h = dst_->Height;
        const size_t samples = size_t(form_.channels) * dst_->Width;
        auto *sums = reinterpret_cast<uint32_t *>(sums_.data());
        Runs runs(H, h);
        int j = 0;
        for (int r = 0; r < h; ++r) {
            const int n = runs.whole() + runs.Next();
            const Divider divide{uint32_t(n)};
            std::memset(sums, 0, samples * sizeof *sums);
            for (int i = 0; i < n; ++i, ++j) {
                StatusCode status = ReadRow(j, current_.data());
                if (status != STATUS_OK) return status;
                const uint8_t *row = current_.data();
                for (size_t k = 0; k < samples; ++k) sums[k] += row[k];
            }
            uint8_t *row = next_.data();
            for (size_t k = 0; k < samples; ++k) row[k] = uint8_t(divide(sums[k]));
            int answer = WriteRow(r, row, progress);
            if (answer != 1) return answer;
        }
        return STATUS_OK;
    }

    // Source row j spans n output rows stepping linearly towards row j + 1
    // (the last source row repeats itself). Equal heights give n = 1.
    StatusCode Enlarge(Progress &progress) {
        const int H = src_->Height, h = dst_->Height;
        const size_t samples = size_t(form_.channels) * dst_->Width;
        Runs runs(h, H);
        const StepTable steps(runs.whole());
        if (!steps_.Reset(samples * sizeof(int16_t))) return STATUS_OUT_OF_MEMORY;
        auto *step = reinterpret_cast<int16_t *>(steps_.data());
        uint8_t *row = current_.data(), *below = next_.data();
        StatusCode status = ReadRow(0, row);
        if (status != STATUS_OK) return status;
        int r = 0;
        for (int j = 0; j < H; ++j) {
            const int longer = runs.Next();
            const int n = runs.whole() + longer;
            if (j + 1 < H) {
                status = ReadRow(j + 1, below);
                if (status != STATUS_OK) return status;
            } else {
                std::memcpy(below, row, samples);
            }
            for (size_t k = 0; k < samples; ++k) step[k] = int16_t(steps.Step(longer, below[k] - row[k]));
            for (int i = 0; i < n; ++i, ++r) {
                if (i > 0)
                    for (size_t k = 0; k < samples; ++k) row[k] = uint8_t(row[k] + step[k]);
                int answer = WriteRow(r, row, progress);
                if (answer != 1) return answer;
            }
            std::swap(row, below);
        }
        return STATUS_OK;
    }

    BitmapDesc *src_, *dst_;
    WorkingForm form_;
    BitmapDesc work_{};  // describes 24-bit rows of the new size for dithering back
    bool dithering_ = false;
    ScratchBuffer raw_, current_, next_, out_, sums_, steps_;
};

}  // namespace

extern "C" VELK_API StatusCode VELK_ResampleBitmap(BitmapDesc *desc, int width, int height) {
    return Guarded([&]() -> StatusCode {
        if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
        if (width == desc->Width && height == desc->Height) return STATUS_OK;
        if (desc->Width <= 0 || desc->Height <= 0) return STATUS_EMPTY_SIZE;
        BitmapDesc resampled{};
        StatusCode status =
            DeriveBitmap(&resampled, desc, width, height, desc->BitsPerPixel, DERIVE_ALLOCATE);
        if (status == STATUS_OK) status = Resampler(desc, &resampled).Run();
        if (status != STATUS_OK) {
            DiscardBitmap(&resampled, false);
            return status;
        }
        DiscardBitmap(desc, false);
        *desc = resampled;
        return STATUS_OK;
    });
}
