// Scaling maps, fixed-palette reduction and batching of delivered rows.
#include "cmp/jpeg_delivery.h"

#include <algorithm>
#include <cstring>

#include "core/limits.h"
#include "tables/fixed_tables.h"

namespace velk {

std::vector<int> BuildScalingMap(int n, int m) {
    std::vector<int> counts(size_t(n > 0 ? n : 0), 0);
    if (n <= 0 || m <= 0) return counts;
    // m' is m rounded down to a multiple of n / 256; its quotient by n is the
    // base count and its remainder, in 256ths of n, the fraction to spread.
    int64_t mp = int64_t(n) * ((int64_t(m) * 256) / n) / 256;
    int base = int(mp / n);
    int k = int(((mp % n) * 256 + n / 2) / n);
    uint8_t pattern[256] = {};
    if (k > 0) {
        int s = 65280 / k;
        for (int i = 0, a = 0; i < k; ++i, a += s) {
            int at = a / 256 + ((a >> 7) & 1);
            if (at < 256) pattern[at] = 1;
        }
    }
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        counts[size_t(i)] = base + pattern[i % 255];
        sum += counts[size_t(i)];
    }
    // Rounding leaves the total a little off: settle it at the end.
    for (int i = n - 1; sum > m && i >= 0; --i) {
        int take = int(counts[size_t(i)] < sum - m ? counts[size_t(i)] : sum - m);
        counts[size_t(i)] -= take;
        sum -= take;
    }
    if (sum < m) counts[size_t(n - 1)] += int(m - sum);
    return counts;
}

namespace {
// Pixel x of a BGR row with the ordered threshold of (x, y) added to each
// channel (-16..15), clamped to 0..255.
struct Ordered {
    int r, g, b;
    Ordered(const uint8_t *bgr, int x, const uint8_t *thresholds) {
        const int o = thresholds[x & 7] / 8 - 16;
        const uint8_t *p = bgr + 3 * x;
        b = Clamp(p[0] + o), g = Clamp(p[1] + o), r = Clamp(p[2] + o);
    }
    static int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
};
}  // namespace

void ReduceRowToFixed(const uint8_t *bgr, uint8_t *out, int width, int y) {
    const uint8_t *thresholds = OrderedMatrix[y & 7];
    for (int x = 0; x < width; ++x) {
        Ordered c(bgr, x, thresholds);
        out[x] = uint8_t((c.r & 0xE0) | ((c.g & 0xE0) >> 3) | (c.b >> 6));
    }
}

namespace {
// Nearest fixed 16-color entry of each color quantized to 4 bits a channel.
struct Nearest16 {
    uint8_t index[16][16][16];
    Nearest16() {
        for (int r = 0; r < 16; ++r)
            for (int g = 0; g < 16; ++g)
                for (int b = 0; b < 16; ++b)
                    index[r][g][b] = uint8_t(FindNearestColor(FixedPalette16, 16, r * 17, g * 17, b * 17));
    }
};
}  // namespace

void ReduceRowToFixed16(const uint8_t *bgr, uint8_t *out, int width, int y) {
    static const Nearest16 nearest;
    const uint8_t *thresholds = OrderedMatrix[y & 7];
    for (int x = 0; x < width; ++x) {
        Ordered c(bgr, x, thresholds);
        uint8_t v = nearest.index[c.r >> 4][c.g >> 4][c.b >> 4];
        if (x & 1) out[x / 2] = uint8_t(out[x / 2] | v);
        else out[x / 2] = uint8_t(v << 4);
    }
}

StatusCode JpegDelivery::Init(const DeliveryPlan &plan) {
    plan_ = plan;
    if (plan.target_width != plan.source_width) {
        std::vector<int> counts = BuildScalingMap(plan.source_width, plan.target_width);
        columns_.reserve(size_t(plan.target_width));
        for (int i = 0; i < plan.source_width; ++i)
            for (int j = 0; j < counts[size_t(i)]; ++j) columns_.push_back(i);
    }
    int band = 16;
    if (plan.target_height != plan.source_height) {
        rowCounts_ = BuildScalingMap(plan.source_height, plan.target_height);
        // The most rows one band of 16 decoded rows can become.
        int most = 0;
        for (size_t i = 0; i < rowCounts_.size(); i += 16) {
            int sum = 0;
            for (size_t j = i; j < i + 16 && j < rowCounts_.size(); ++j) sum += rowCounts_[j];
            if (sum > most) most = sum;
        }
        band = most > 0 ? most : 1;
    }
    // No call delivers more rows than the image has, however many rows per
    // call were asked for: the last call holds the rest either way.
    capacity_ = plan.rows_per_call > 0 ? std::min(plan.rows_per_call, std::max(plan.target_height, 1))
                                       : band;
    // One more row after the delivered ones holds a scaled row of decoded
    // pixels while it is reduced to palette indices.
    size_t work = size_t(plan.target_width) * size_t(plan.pixel_bytes);
    const size_t bytes = size_t(plan.stride) * size_t(capacity_) + work + 16;
    if (CheckMemoryLimit(int64_t(bytes)) != STATUS_OK) return STATUS_LIMIT_EXCEEDED;
    if (!buffer_.Reset(bytes)) return STATUS_OUT_OF_MEMORY;
    return STATUS_OK;
}

int JpegDelivery::Append(const uint8_t *sourceRow) {
    uint8_t *row = buffer_.data() + size_t(held_) * size_t(plan_.stride);
    uint8_t *out = plan_.reduce_to ? buffer_.data() + size_t(capacity_) * size_t(plan_.stride) : row;
    const int bytes = plan_.pixel_bytes;
    if (columns_.empty()) {
        std::memcpy(out, sourceRow, size_t(plan_.target_width) * size_t(bytes));
    } else {
        for (int x = 0; x < plan_.target_width; ++x)
            std::memcpy(out + size_t(x) * size_t(bytes), sourceRow + size_t(columns_[size_t(x)]) * size_t(bytes),
                        size_t(bytes));
    }
    if (plan_.reduce_to == 8) ReduceRowToFixed(out, row, plan_.target_width, delivered_ + held_);
    if (plan_.reduce_to == 4) ReduceRowToFixed16(out, row, plan_.target_width, delivered_ + held_);
    ++held_;
    return held_ == capacity_ ? Flush() : 1;
}

int JpegDelivery::Flush() {
    if (held_ == 0 || stopped_) return 1;
    int count = held_;
    held_ = 0;
    int answer = plan_.deliver(plan_.context, buffer_.data(), count);
    delivered_ += count;
    if (answer != 1) stopped_ = true;
    return answer;
}

int JpegDelivery::Rows(const uint8_t *rows, int count, int stride) {
    for (int r = 0; r < count; ++r, ++sourceRow_) {
        int repeat = rowCounts_.empty()                      ? 1
                     : size_t(sourceRow_) < rowCounts_.size() ? rowCounts_[size_t(sourceRow_)]
                                                              : 0;
        for (int i = 0; i < repeat; ++i) {
            int answer = Append(rows + size_t(r) * size_t(stride));
            if (answer != 1) return answer;
        }
    }
    // Without a rows-per-call count every decoded band is one call.
    return plan_.rows_per_call > 0 ? 1 : Flush();
}

int JpegDelivery::Finish() { return Flush(); }

}  // namespace velk
