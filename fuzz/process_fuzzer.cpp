// Fuzz target: random sequences of processing and transform operations, with
// arguments taken from the input (also out-of-range ones), on small random
// bitmaps of every depth and row order. After every call the bitmap must
// be well formed (a known depth, a positive size, rows that hold the width,
// palette indices inside the colors), have the size the operation implies,
// and be exactly as it was when the call failed or a progress callback
// stopped it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velk.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Bytes from the front of the input; zeros once it runs out.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    int Pick(int n) { return Byte() % n; }
    int Signed(int range) { return int((Byte() << 8 | Byte()) % (2 * range + 1)) - range; }
    bool empty() const { return size == 0; }
};

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

// The progress callback stops at a chosen call with a chosen answer.
int g_calls = 0, g_stop_at = -1;
int Stopper(int) { return g_calls++ == g_stop_at ? 77 : 1; }

int IndexAt(const uint8_t *row, int x, int depth) {
    if (depth == 8) return row[x];
    if (depth == 4) return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

std::vector<uint8_t> Pixels(BitmapDesc *desc) {
    std::vector<uint8_t> bytes(size_t(desc->Size));
    VELK_AccessBitmap(desc);
    const int used = int((int64_t{desc->Width} * desc->BitsPerPixel + 7) / 8);
    for (int y = 0; y < desc->Height; ++y) {
        uint8_t *row = bytes.data() + size_t(y) * desc->BytesPerLine;
        Require(VELK_GetBitmapRow(desc, row, y, desc->BytesPerLine) == desc->BytesPerLine);
        // Only the pixels count: clear the padding bits of the last byte.
        const int bits = int((int64_t{desc->Width} * desc->BitsPerPixel) % 8);
        if (bits) row[used - 1] &= uint8_t(0xFF << (8 - bits));
        std::memset(row + used, 0, size_t(desc->BytesPerLine - used));
    }
    VELK_ReleaseBitmap(desc);
    return bytes;
}

void CheckWellFormed(BitmapDesc *desc, int colors) {
    Require(desc->Flags & ALLOCATED);
    const int depth = desc->BitsPerPixel;
    bool known = false;
    for (int d : kDepths) known = known || d == depth;
    Require(known && desc->Width > 0 && desc->Height > 0);
    Require(desc->BytesPerLine == ((int64_t{desc->Width} * depth + 31) / 32) * 4);
    Require(desc->Size == desc->BytesPerLine * desc->Height);
    if (depth > 8) return;
    const std::vector<uint8_t> bytes = Pixels(desc);
    for (int y = 0; y < desc->Height; ++y)
        for (int x = 0; x < desc->Width; ++x)
            Require(IndexAt(bytes.data() + size_t(y) * desc->BytesPerLine, x, depth) < colors);
}

// Operations: each runs on desc with arguments from the input and tells the
// size it leaves when it succeeds (-1: any).
struct Outcome {
    StatusCode status;
    int width, height;
};

Outcome Run(int op, Input &in, BitmapDesc *desc, BitmapDesc *other) {
    const int w = desc->Width, h = desc->Height;
    switch (op) {
        case 0: return {VELK_InvertBitmap(desc), w, h};
        case 1: return {VELK_ChangeBitmapIntensity(desc, in.Signed(1100)), w, h};
        case 2: return {VELK_ChangeBitmapContrast(desc, in.Signed(1100)), w, h};
        case 3: return {VELK_GammaCorrectBitmap(desc, uint32_t(in.Signed(400))), w, h};
        case 4: return {VELK_PosterizeBitmap(desc, in.Signed(10)), w, h};
        case 5: return {VELK_ChangeBitmapHue(desc, in.Signed(30000)), w, h};
        case 6: return {VELK_ChangeBitmapSaturation(desc, in.Signed(1100)), w, h};
        case 7: return {VELK_HistoEqualizeBitmap(desc), w, h};
        case 8: return {VELK_StretchBitmapIntensity(desc), w, h};
        case 9: {
            uint8_t table[256];
            for (uint8_t &t : table) t = in.Byte();
            return {VELK_RemapBitmapIntensity(desc, table, uint32_t(in.Pick(6))), w, h};
        }
        case 10: {
            uint32_t histogram[256];
            const StatusCode status = VELK_GetBitmapHistogram(desc, histogram, uint32_t(in.Pick(6)));
            if (status == STATUS_OK) {
                uint64_t total = 0;
                for (uint32_t c : histogram) total += c;
                Require(total == uint64_t(w) * uint64_t(h));
            }
            return {status, w, h};
        }
        case 11: return {VELK_SpatialFilterBitmap(desc, VELK_BUILTIN_FILTER(in.Pick(36))), w, h};
        case 12: {
            const int n = in.Pick(6) - 1;  // -1..4, 0 and -1 refused
            std::vector<int32_t> record = {in.Signed(5), in.Signed(300), n};
            for (int i = 0; i < (n > 0 ? n * n : 0); ++i) record.push_back(in.Signed(40));
            return {VELK_SpatialFilterBitmap(desc, reinterpret_cast<const SpatialFilter *>(record.data())), w, h};
        }
        case 13: return {VELK_SharpenBitmap(desc, in.Signed(1100)), w, h};
        case 14: return {VELK_EmbossBitmap(desc, in.Pick(9), in.Signed(1100)), w, h};
        case 15: return {VELK_AverageFilterBitmap(desc, in.Pick(8) - 1), w, h};
        case 16: return {VELK_MedianFilterBitmap(desc, in.Pick(8) - 1), w, h};
        case 17: return {VELK_MosaicBitmap(desc, in.Pick(60) - 1), w, h};
        case 18: return {VELK_AddBitmapNoise(desc, in.Signed(1100), uint32_t(in.Pick(5))), w, h};
        case 19: return {VELK_FlipBitmap(desc), w, h};
        case 20: return {VELK_ReverseBitmap(desc), w, h};
        case 21: {
            const int turns = in.Pick(8) - 4, resize = in.Pick(2);
            const bool swaps = (turns & 1) && (resize || w == h);
            return {VELK_RotateBitmap(desc, turns * 90, resize), swaps ? h : w, swaps ? w : h};
        }
        case 22: {
            const int angle = in.Signed(40000), resize = in.Pick(2);
            const VELK_COLORREF fill = uint32_t(in.Byte()) * 0x010203u;
            return {VELK_RotateBitmapFine(desc, angle, resize, fill), resize ? -1 : w, resize ? -1 : h};
        }
        case 23: {
            const int angle = in.Signed(5000), horizontal = in.Pick(2);
            return {VELK_ShearBitmap(desc, angle, horizontal, 0x808080), horizontal ? -1 : w, horizontal ? h : -1};
        }
        case 24: {
            const uint32_t flags = uint32_t(in.Byte()) | uint32_t(in.Pick(16)) << 8 | uint32_t(in.Pick(5)) << 12;
            const int dl = in.Signed(20), dt = in.Signed(20), cw = in.Signed(45), ch = in.Signed(45);
            const int sl = in.Signed(20), st = in.Signed(20);
            BitmapDesc *src = in.Pick(3) == 0 ? desc : in.Pick(2) ? other : nullptr;
            return {VELK_CombineBitmap(desc, dl, dt, cw, ch, src, sl, st, flags), w, h};
        }
        case 25: return {VELK_UnderlayBitmap(desc, other, in.Pick(3)), w, h};
        default: {
            ProcessParams params{in.Signed(400), in.Signed(50), in.Signed(50), in.Signed(1100), in.Pick(2),
                                 kDepths[in.Pick(6)]};
            // Only the kinds that keep the depth and a known size.
            const int kinds[] = {PROCESS_FLIP, PROCESS_REVERSE, PROCESS_INTENSITY, 9, -1};
            return {VELK_ProcessBitmap(desc, kinds[in.Pick(5)], &params), w, h};
        }
    }
}
constexpr int kOperations = 27;

void MakeBitmap(Input &in, BitmapDesc *desc, int *colors) {
    const int depth = kDepths[in.Pick(6)];
    const int width = 1 + in.Pick(40), height = 1 + in.Pick(24);
    VELK_RGBQUAD palette[256];
    for (VELK_RGBQUAD &entry : palette) entry = {in.Byte(), in.Byte(), in.Byte(), 0};
    Require(VELK_CreateBitmap(desc, MEMKIND_ANY, width, height, depth, in.Pick(2), palette,
                              in.Pick(2) ? BOTTOM_LEFT : TOP_LEFT) == STATUS_OK);
    *colors = depth <= 8 ? 1 << depth : 0;
    if (depth == 8 && in.Pick(2)) *colors = desc->ColorCount = 1 + in.Pick(256);
    // Pixels: random bytes for deep images, indices below the colors for
    // palette images.
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < height; ++y) {
        for (uint8_t &b : row) b = in.Byte();
        if (depth == 8)
            for (int x = 0; x < width; ++x) row[size_t(x)] = uint8_t(row[size_t(x)] % *colors);
        VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    BitmapDesc image, other;
    int colors = 0, other_colors = 0;
    MakeBitmap(in, &image, &colors);
    MakeBitmap(in, &other, &other_colors);
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        int op = in.Pick(kOperations);
        // Combining works on palette indices, which may then lie past the
        // colors of an 8-bit image that uses fewer than 256.
        if (op == 24 && image.BitsPerPixel == 8 && colors < 256) op = 0;
        // Now and then a callback that stops the work part way.
        const bool stopping = in.Pick(4) == 0;
        g_calls = 0;
        g_stop_at = stopping ? in.Pick(6) : -1;
        StatusCallback previous = VELK_SetStatusCallBack(stopping ? Stopper : nullptr);
        const BitmapDesc before_record = image;
        const std::vector<uint8_t> before = Pixels(&image);
        const Outcome outcome = Run(op, in, &image, &other);
        VELK_SetStatusCallBack(previous);
        if (outcome.status == STATUS_OK) {
            if (outcome.width >= 0) Require(image.Width == outcome.width);
            if (outcome.height >= 0) Require(image.Height == outcome.height);
            Require(image.BitsPerPixel == before_record.BitsPerPixel);
        } else {
            // Refused, failed or stopped: the bitmap is as it was.
            Require(outcome.status < 0 || outcome.status == 77);
            Require(image.Width == before_record.Width && image.Height == before_record.Height &&
                    image.BitsPerPixel == before_record.BitsPerPixel);
            Require(Pixels(&image) == before);
        }
        CheckWellFormed(&image, colors);
    }
    VELK_FreeBitmap(&image);
    VELK_FreeBitmap(&other);
    return 0;
}
