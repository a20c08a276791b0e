// The frame decoder: MCU geometry for any sampling factors, the scans
// decoded into coefficient rows (one MCU row at a time for a sequential
// scan of every component, the whole image for several scans), and the
// output stage: inverse DCT into per-component planes of one MCU row, then
// upsampling and color conversion of the finished rows.
#include "jpeg/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/checked.h"
#include "core/limits.h"
#include "core/scratch.h"
#include "jpeg/jpeg_entropy.h"
#include "jpeg/jpeg_idct.h"
#include "jpeg/jpeg_tables.h"

namespace velk {

namespace {

// Plane rows are padded so that row functions may read a little past the
// samples they use.
constexpr int kPlanePad = 64;
constexpr size_t kBlockBytes = 64 * sizeof(int16_t);

int Gcd(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// How one component's samples reach the output grid.
struct ComponentLayout {
    int h = 1, v = 1;                    // sampling factors (1 x 1 in a gray frame)
    int blocks_x = 0, blocks_y = 0;      // the padded grid of whole MCUs
    int scan_blocks_x = 0, scan_blocks_y = 0;  // the grid a scan of it alone covers (T.81 A.2.2)
    int nh = 8, nv = 8;                   // samples a block gives across and down
    // Output pixels per plane sample, horizontally and vertically, as
    // fractions out / in in lowest terms.
    int fx_out = 1, fx_in = 1, fy_out = 1, fy_in = 1;
    int plane_stride = 0;
};

class FrameDecoder {
  public:
    FrameDecoder(JpegFrame &frame, JpegInput &in, int scale) : frame_(frame), in_(in), scale_(scale) {}

    StatusCode Run(JpegLayout layout, JpegRowSink &sink) {
        StatusCode status = Plan(layout);
        if (status != STATUS_OK) return status;
        if (!entropy_.Init(&in_, blocks_per_mcu_)) return STATUS_OUT_OF_MEMORY;
        const bool streaming = !frame_.progressive && frame_.scan_count == frame_.components;
        return streaming ? RunStreaming(sink) : RunWhole(sink);
    }

  private:
    // Geometry, planes, the row converters.
    StatusCode Plan(JpegLayout layout) {
        gray_ = frame_.components == 1;
        hmax_ = vmax_ = 1;
        blocks_per_mcu_ = 0;
        for (int c = 0; c < frame_.components; ++c) {
            ComponentLayout &k = comp_[c];
            k.h = gray_ ? 1 : frame_.comp[c].h;
            k.v = gray_ ? 1 : frame_.comp[c].v;
            hmax_ = std::max(hmax_, k.h);
            vmax_ = std::max(vmax_, k.v);
            blocks_per_mcu_ += k.h * k.v;
        }
        mcus_x_ = (frame_.width + 8 * hmax_ - 1) / (8 * hmax_);
        mcus_y_ = (frame_.height + 8 * vmax_ - 1) / (8 * vmax_);
        const int n = 8 / scale_;
        out_width_ = JpegScaledSize(frame_.width, scale_);
        out_height_ = JpegScaledSize(frame_.height, scale_);
        rows_per_mcu_row_ = vmax_ * n;
        for (int c = 0; c < frame_.components; ++c) {
            ComponentLayout &k = comp_[c];
            k.blocks_x = mcus_x_ * k.h;
            k.blocks_y = mcus_y_ * k.v;
            const int width = (frame_.width * k.h + hmax_ - 1) / hmax_;
            const int height = (frame_.height * k.v + vmax_ - 1) / vmax_;
            k.scan_blocks_x = (width + 7) / 8;
            k.scan_blocks_y = (height + 7) / 8;
            // A subsampled component of a reduced image gives more samples a
            // block than the luminance in each direction it is subsampled
            // in, as many as the output grid takes (a whole power of two
            // more), and needs that much less upsampling.
            auto samples = [n](int most, int factor) {
                int s = n;
                while (s < 8 && most % factor == 0 && (most / factor) % (2 * s / n) == 0) s *= 2;
                return s;
            };
            k.nh = samples(hmax_, k.h);
            k.nv = samples(vmax_, k.v);
            int g = Gcd(hmax_ * n, k.h * k.nh);
            k.fx_out = hmax_ * n / g;
            k.fx_in = k.h * k.nh / g;
            g = Gcd(vmax_ * n, k.v * k.nv);
            k.fy_out = vmax_ * n / g;
            k.fy_in = k.v * k.nv / g;
            k.plane_stride = k.blocks_x * k.nh + kPlanePad;
            if (!planes_[c].Reset(size_t(k.plane_stride) * size_t(k.v * k.nv))) return STATUS_OUT_OF_MEMORY;
            idct_[c] = ChooseIdctRow(k.nh, k.nv);
        }
        return PlanConversion(layout);
    }

    // The row converter, chosen once: color conversion with the common
    // horizontal factors folded in, after a separate upsampling of each
    // component row for any other layout.
    StatusCode PlanConversion(JpegLayout layout) {
        const int64_t rowBytes = CheckedMul32(out_width_, LayoutBytes(layout));
        if (rowBytes < 0) return STATUS_OUT_OF_MEMORY;
        out_stride_ = int((rowBytes + 3) & ~int64_t{3});
        if (!band_.Reset(size_t(out_stride_) * size_t(rows_per_mcu_row_))) return STATUS_OUT_OF_MEMORY;
        if (gray_) {
            convert_ = ChooseColorRow(true, 1, layout);
            return convert_ ? STATUS_OK : STATUS_CODER_BAD_ROW_LAYOUT;
        }
        const ComponentLayout &y = comp_[0], &cb = comp_[1], &cr = comp_[2];
        const bool sameChroma = cb.fx_out == cr.fx_out && cb.fx_in == cr.fx_in && cb.fy_out == cr.fy_out &&
                                cb.fy_in == cr.fy_in;
        fused_h_ = 0;
        if (y.fx_out == 1 && y.fx_in == 1 && sameChroma && cb.fx_in == 1 &&
            (cb.fx_out == 1 || cb.fx_out == 2 || cb.fx_out == 4))
            fused_h_ = cb.fx_out;
        const int h = fused_h_ ? fused_h_ : 1;
        convert_ = frame_.rgb ? ChooseRgbRow(h, layout) : ChooseColorRow(false, h, layout);
        if (!convert_) return STATUS_CODER_BAD_ROW_LAYOUT;
        // Two rows that share a chrominance row are converted together.
        if (fused_h_ && !frame_.rgb && y.fy_out == 1 && y.fy_in == 1 && cb.fy_out == 2 && cb.fy_in == 1)
            pair_ = ChooseColorRowPair(h, layout);
        if (!fused_h_) {
            // Every component row stretched to the output width first.
            for (int c = 0; c < 3; ++c) {
                const ComponentLayout &k = comp_[c];
                if (k.fx_out == 1 && k.fx_in == 1) continue;
                if (!stretch_[c].Reset(size_t(out_width_) + kPlanePad)) return STATUS_OUT_OF_MEMORY;
                columns_[c].resize(size_t(out_width_));
                for (int x = 0; x < out_width_; ++x)
                    columns_[c][size_t(x)] = int((int64_t(2 * x + 1) * k.fx_in) / (2 * int64_t(k.fx_out)));
            }
        }
        return STATUS_OK;
    }

    void LoadQuant(int c) {
        for (int k = 0; k < 64; ++k) quant_[c][kZigzagToNatural[k]] = frame_.quant[frame_.comp[c].quant][k];
    }

    // The plane row of component c that output row y of an MCU row uses:
    // the sample under the pixel's centre.
    int PlaneRow(int c, int y) const {
        const ComponentLayout &k = comp_[c];
        if (k.fy_in == 1) return y / k.fy_out;
        return int((int64_t(2 * y + 1) * k.fy_in) / (2 * int64_t(k.fy_out)));
    }

    const uint8_t *ComponentRow(int c, int y) {
        const uint8_t *row = planes_[c].data() + size_t(PlaneRow(c, y)) * size_t(comp_[c].plane_stride);
        if (fused_h_ || columns_[c].empty()) return row;
        uint8_t *out = stretch_[c].data();
        const int *map = columns_[c].data();
        for (int x = 0; x < out_width_; ++x) out[x] = row[map[x]];
        return out;
    }

    // Transforms the coefficients of MCU row `my` (rows[c]: the MCU row's
    // first block of component c) and hands its rows to the sink.
    int Emit(int my, int16_t *const rows[3], bool clear, JpegRowSink &sink) {
        for (int c = 0; c < frame_.components; ++c) {
            const ComponentLayout &k = comp_[c];
            for (int by = 0; by < k.v; ++by)
                idct_[c](rows[c] + size_t(by) * size_t(k.blocks_x) * 64, k.blocks_x, quant_[c],
                         planes_[c].data() + size_t(by * k.nv) * size_t(k.plane_stride), k.plane_stride, clear);
        }
        const int count = std::min(rows_per_mcu_row_, out_height_ - my * rows_per_mcu_row_);
        int stride = out_stride_;
        uint8_t *out = sink.Destination(count, &stride);
        if (!out) {
            out = band_.data();
            stride = out_stride_;
        }
        int r = 0;
        if (pair_) {
            for (; r + 1 < count; r += 2) {
                const uint8_t *luma = ComponentRow(0, r);
                pair_(luma, luma + comp_[0].plane_stride, ComponentRow(1, r), ComponentRow(2, r),
                      out + size_t(r) * size_t(stride), out + size_t(r + 1) * size_t(stride), out_width_);
            }
        }
        for (; r < count; ++r) {
            const uint8_t *y = ComponentRow(0, r);
            const uint8_t *cb = gray_ ? y : ComponentRow(1, r);
            const uint8_t *cr = gray_ ? y : ComponentRow(2, r);
            convert_(y, cb, cr, out + size_t(r) * size_t(stride), out_width_);
        }
        return sink.Rows(out, count, stride);
    }

    ScanSetup Setup() const {
        ScanSetup s;
        s.ss = frame_.scan_ss;
        s.se = frame_.scan_se;
        s.ah = frame_.scan_ah;
        s.al = frame_.scan_al;
        if (!frame_.progressive) s.kind = ScanKind::kSequential;
        else if (s.ss == 0) s.kind = s.ah == 0 ? ScanKind::kDcFirst : ScanKind::kDcRefine;
        else s.kind = s.ah == 0 ? ScanKind::kAcFirst : ScanKind::kAcRefine;
        s.restart_interval = frame_.restart_interval;
        s.count = frame_.scan_count;
        const bool alone = s.count == 1;
        s.mcus_x = alone ? comp_[frame_.scan_comp[0]].scan_blocks_x : mcus_x_;
        for (int i = 0; i < s.count; ++i) {
            const int c = frame_.scan_comp[i];
            ScanComponent &sc = s.comp[i];
            sc.dc = &frame_.dc[frame_.comp[c].dc];
            sc.ac = &frame_.ac[frame_.comp[c].ac];
            sc.h = alone ? 1 : comp_[c].h;
            sc.v = alone ? 1 : comp_[c].v;
            sc.blocks_x = comp_[c].blocks_x;
        }
        return s;
    }

    // Every component in one sequential scan: each MCU row goes out as it
    // is decoded, its coefficient rows cleared for the next one.
    StatusCode RunStreaming(JpegRowSink &sink) {
        int16_t *rows[3] = {};
        for (int c = 0; c < frame_.components; ++c) {
            const ComponentLayout &k = comp_[c];
            if (!coef_[c].Reset(size_t(k.blocks_x) * size_t(k.v) * kBlockBytes)) return STATUS_OUT_OF_MEMORY;
            rows[c] = reinterpret_cast<int16_t *>(coef_[c].data());
            LoadQuant(c);
        }
        entropy_.Start(Setup());
        for (int my = 0; my < mcus_y_; ++my) {
            // A bad code met in the zero bits after the data is the data's end.
            const bool corrupt = entropy_.DecodeRow(rows, false) != EntropyDecoder::kOk;
            if (entropy_.PastData()) return STATUS_READ_FAILED;
            if (corrupt) return STATUS_FORMAT_NOT_RECOGNISED;
            if (in_.status() < 0) return in_.status();
            const int answer = Emit(my, rows, true, sink);
            if (answer != 1) return answer;
        }
        return STATUS_OK;
    }

    // The coefficient rows of MCU row (or, for a scan of one component,
    // block row) `row` of the scan read last.
    void ScanRows(int row, int16_t *rows[3]) {
        const bool alone = frame_.scan_count == 1;
        for (int i = 0; i < frame_.scan_count; ++i) {
            const int c = frame_.scan_comp[i];
            const size_t blockRow = alone ? size_t(row) : size_t(row) * size_t(comp_[c].v);
            rows[i] = Whole(c) + blockRow * size_t(comp_[c].blocks_x) * 64;
        }
    }
    int16_t *Whole(int c) { return reinterpret_cast<int16_t *>(coef_[c].data()); }

    // What decoding one scan of a frame held whole came to.
    enum class ScanEnd { kDone, kOutOfData, kCorrupt };

    ScanEnd DecodeWholeScan() {
        const bool alone = frame_.scan_count == 1;
        const int scanRows = alone ? comp_[frame_.scan_comp[0]].scan_blocks_y : mcus_y_;
        entropy_.Start(Setup());
        int16_t *rows[3] = {};
        for (int row = 0; row < scanRows; ++row) {
            ScanRows(row, rows);
            // A progressive scan stops where its data does, leaving the
            // blocks after it as the earlier scans made them.
            const EntropyDecoder::Result r = entropy_.DecodeRow(rows, frame_.progressive);
            // A bad code met in the zero bits after the data is the data's end.
            if (r == EntropyDecoder::kCorrupt) return entropy_.PastData() ? ScanEnd::kOutOfData : ScanEnd::kCorrupt;
            if (r == EntropyDecoder::kOutOfData) return ScanEnd::kOutOfData;
            // Data that has run out ends a sequential scan at the row it ran
            // out in.
            if (!frame_.progressive && entropy_.PastData()) return ScanEnd::kOutOfData;
        }
        if (entropy_.PastData()) return ScanEnd::kOutOfData;
        entropy_.Finish();
        return ScanEnd::kDone;
    }

    // Several scans: each is decoded into coefficients of the whole image,
    // the segments between them read, and the rows go out at the end. A
    // progressive frame cut short or damaged still goes out from what its
    // scans gave; a sequential one delivers nothing then.
    StatusCode RunWhole(JpegRowSink &sink) {
        int64_t total = 0;
        for (int c = 0; c < frame_.components; ++c)
            total += int64_t(comp_[c].blocks_x) * comp_[c].blocks_y * int64_t(kBlockBytes);
        // A frame coded in several scans is held whole, within the memory
        // one call may take.
        StatusCode status = CheckMemoryLimit(total);
        if (status != STATUS_OK) return status;
        for (int c = 0; c < frame_.components; ++c)
            if (!coef_[c].Reset(size_t(comp_[c].blocks_x) * size_t(comp_[c].blocks_y) * kBlockBytes))
                return STATUS_OUT_OF_MEMORY;
        // Bit positions each coefficient of each component has been sent
        // down to (-1: not at all); the image is complete at 0 everywhere.
        int coefBits[3][64];
        std::memset(coefBits, 0xFF, sizeof coefBits);
        int scanned = 0;  // components that have had a scan
        const int all = (1 << frame_.components) - 1;
        StatusCode failure = STATUS_OK;
        for (;;) {
            for (int i = 0; i < frame_.scan_count; ++i) {
                const int c = frame_.scan_comp[i];
                // Tables are taken at a component's first scan.
                if (!(scanned & (1 << c))) LoadQuant(c);
                // A sequential scan sets the blocks anew.
                else if (!frame_.progressive) std::memset(coef_[c].data(), 0, coef_[c].size());
            }
            const ScanEnd end = DecodeWholeScan();
            if (end != ScanEnd::kDone) {
                failure = end == ScanEnd::kCorrupt ? STATUS_FORMAT_NOT_RECOGNISED : STATUS_READ_FAILED;
                break;
            }
            if (in_.status() < 0) {
                failure = in_.status();
                break;
            }
            for (int i = 0; i < frame_.scan_count; ++i) {
                const int c = frame_.scan_comp[i];
                scanned |= 1 << c;
                for (int k = frame_.scan_ss; k <= frame_.scan_se && frame_.progressive; ++k)
                    coefBits[c][k] = frame_.scan_al;
            }
            if (!frame_.progressive && scanned == all) break;
            frame_.saw_scan = false;
            status = ReadJpegMarkers(in_, &frame_, 100);
            if (status == STATUS_OK && !frame_.saw_scan) {  // the end of the image
                if (!frame_.progressive) failure = STATUS_READ_FAILED;  // before every component came
                break;
            }
            if (status == STATUS_OK) status = CheckJpegScan(frame_);
            if (status != STATUS_OK) {
                // A progressive stream that ends after its last scan is whole.
                bool complete = frame_.progressive && status == STATUS_READ_FAILED;
                for (int c = 0; c < frame_.components && complete; ++c)
                    for (int k = 0; k < 64; ++k)
                        if (coefBits[c][k] != 0) complete = false;
                if (!complete) failure = status;
                break;
            }
        }
        if (failure != STATUS_OK && !frame_.progressive) return failure;
        for (int my = 0; my < mcus_y_; ++my) {
            int16_t *rows[3] = {};
            for (int c = 0; c < frame_.components; ++c)
                rows[c] = Whole(c) + size_t(my) * size_t(comp_[c].v) * size_t(comp_[c].blocks_x) * 64;
            const int answer = Emit(my, rows, false, sink);
            if (answer != 1) return answer;
        }
        return failure;
    }

    JpegFrame &frame_;
    JpegInput &in_;
    const int scale_;
    EntropyDecoder entropy_;
    bool gray_ = false;
    int hmax_ = 1, vmax_ = 1, mcus_x_ = 0, mcus_y_ = 0, blocks_per_mcu_ = 1;
    int out_width_ = 0, out_height_ = 0, rows_per_mcu_row_ = 8, out_stride_ = 0;
    ComponentLayout comp_[3];
    ScratchBuffer coef_[3];
    ScratchBuffer planes_[3];
    IdctRowFunction idct_[3] = {};
    uint16_t quant_[3][64] = {};
    int fused_h_ = 0;  // the chrominance factor folded into the converter; 0: none
    ColorRowFunction convert_ = nullptr;
    ColorRowPairFunction pair_ = nullptr;
    ScratchBuffer stretch_[3];
    std::vector<int> columns_[3];  // output column -> plane column, for stretched components
    ScratchBuffer band_;
};

}  // namespace

StatusCode DecodeJpegScan(JpegFrame &frame, JpegInput &in, JpegLayout layout, JpegRowSink &sink) {
    return DecodeJpegScaled(frame, in, layout, 1, sink);
}

StatusCode DecodeJpegScaled(JpegFrame &frame, JpegInput &in, JpegLayout layout, int scale, JpegRowSink &sink) {
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return STATUS_BAD_PARAMETER;
    FrameDecoder decoder(frame, in, scale);
    return decoder.Run(layout, sink);
}

}  // namespace velk
