// Point operations: every pixel changed by a function of that pixel alone.
// Most are a 256-entry table applied to one or all channels; the histogram
// operations measure the image first; hue and saturation go through the
// integer hue-saturation-value form. Images of 8 bits or less change their
// palette, not their pixels; deeper images are rebuilt in a second
// descriptor that replaces the caller's only when every row is done.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/row_stretch.h"
#include "color/palettes.h"
#include "process/color_math.h"
#include "process/process.h"
#include "tables/fixed_tables.h"
#include "velk_platform.h"

using namespace velk;
using namespace velk::process;

namespace {

using Lut = uint8_t[256];

// Byte (or, for 16 bits, 5-bit field) that holds red, green and blue: the
// field order of a 5-5-5 word follows the byte order of deeper pixels.
struct Positions {
    int red, green, blue;
};
Positions PositionsFor(int order) {
    return order == ORDER_BGR ? Positions{2, 1, 0} : Positions{0, 1, 2};
}

// Which positions a channel selector changes.
void SelectedPositions(uint32_t channel, int order, bool selected[3]) {
    const Positions p = PositionsFor(order);
    selected[0] = selected[1] = selected[2] = channel == CHAN_MASTER;
    if (channel == CHAN_RED) selected[p.red] = true;
    if (channel == CHAN_GREEN) selected[p.green] = true;
    if (channel == CHAN_BLUE) selected[p.blue] = true;
}

// A 5-bit field widened to 8 bits: its top three bits repeated below.
constexpr int Widen(int v) { return v * 8 + v / 4; }

// ---- Row mappers, chosen once per image.

struct RowMap {
    uint8_t bytes[3][256];  // per position, for 24 and 32 bits
    uint8_t fields[3][32];  // per field, for 16 bits
};

template <int Stride>
void MapBytes(uint8_t *row, int width, const RowMap &map) {
    for (int x = 0; x < width; ++x, row += Stride) {
        row[0] = map.bytes[0][row[0]];
        row[1] = map.bytes[1][row[1]];
        row[2] = map.bytes[2][row[2]];
    }
}

// The three fields are looked up and packed again with bit 15 clear.
void MapWords(uint8_t *row, int width, const RowMap &map) {
    for (int x = 0; x < width; ++x, row += 2) {
        const int w = row[0] | (row[1] << 8);
        const int v = map.fields[0][w & 31] | (map.fields[1][(w >> 5) & 31] << 5) |
                      (map.fields[2][(w >> 10) & 31] << 10);
        row[0] = uint8_t(v);
        row[1] = uint8_t(v >> 8);
    }
}

using RowMapper = void (*)(uint8_t *, int, const RowMap &);

RowMapper MapperFor(int depth) {
    switch (depth) {
        case 16: return MapWords;
        case 24: return MapBytes<3>;
        default: return MapBytes<4>;
    }
}

// Applies `change` to every row of a deep bitmap, building the result in a
// second descriptor. change(row) answers STATUS_OK or a failure.
template <class Change>
StatusCode ChangeRows(BitmapDesc *desc, int from, int to, Change &&change) {
    Replacement result(desc);
    StatusCode status = result.Make(desc->Width, desc->Height);
    if (status != STATUS_OK) return status;
    ScratchBuffer row(size_t(desc->BytesPerLine) + 4);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    {
        ScopedAccess source_access(desc), result_access(result.result());
        Progress progress(desc->Height, from, to);
        int answer = progress.Begin();
        if (answer != 1) return answer;
        for (int y = 0; y < desc->Height; ++y) {
            status = ReadRow(desc, y, row.data());
            if (status == STATUS_OK) status = change(row.data());
            if (status == STATUS_OK) status = WriteRow(result.result(), y, row.data());
            if (status != STATUS_OK) return status;
            answer = progress.Step();
            if (answer != 1) return answer;
        }
    }
    result.Commit();
    return STATUS_OK;
}

// Writes new colors into the palette object in force and, unless Palette
// holds the identity index table, into Palette. A gray ramp that is no
// longer one loses GRAY_PALETTE, so that nothing downstream takes it for
// gray levels.
StatusCode StoreColors(BitmapDesc *desc, const VELK_RGBQUAD *colors, int count) {
    VELK_PALETTEENTRY entries[256];
    for (int i = 0; i < count; ++i)
        entries[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    if (velk_palette_set_entries(PaletteInForce(desc), 0, count, entries) < count)
        return STATUS_BITMAP_NOT_ALLOCATED;
    if (!(desc->Flags & PALETTE_INDICES))
        std::memcpy(desc->Palette, colors, sizeof(VELK_RGBQUAD) * size_t(count));
    if (IsGrayPalette(desc) == kRisingGray)
        desc->Flags |= GRAY_PALETTE;
    else
        desc->Flags &= ~GRAY_PALETTE;
    return STATUS_OK;
}

// Palette images: change(colors, count) rewrites the colors; progress
// reports the start, then the end before anything is stored, so that a
// stop leaves the palette as it was.
template <class Change>
StatusCode ChangePalette(BitmapDesc *desc, int from, int to, Change &&change) {
    VELK_RGBQUAD colors[256];
    int count = 0;
    if (!ReadColorsInForce(desc, colors, &count)) return STATUS_BITMAP_NOT_ALLOCATED;
    Progress progress(1, from, to);
    int answer = progress.Begin();
    if (answer != 1) return answer;
    change(colors, count);
    answer = progress.Step();
    if (answer != 1) return answer;
    return StoreColors(desc, colors, count);
}

StatusCode RemapBitmapChannels(BitmapDesc *desc, const uint8_t *lut, uint32_t channel, int from,
                               int to) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    if (!lut || channel > CHAN_BLUE) return STATUS_BAD_PARAMETER;
    bool selected[3];
    if (desc->BitsPerPixel <= 8) {
        // Palette entries are blue, green, red whatever the bitmap's order.
        SelectedPositions(channel, ORDER_BGR, selected);
        return ChangePalette(desc, from, to, [&](VELK_RGBQUAD *colors, int count) {
            for (int i = 0; i < count; ++i) {
                uint8_t *c = &colors[i].rgbBlue;
                for (int p = 0; p < 3; ++p)
                    if (selected[p]) c[p] = lut[c[p]];
            }
        });
    }
    SelectedPositions(channel, desc->Order, selected);
    RowMap map;
    for (int p = 0; p < 3; ++p) {
        for (int v = 0; v < 256; ++v) map.bytes[p][v] = selected[p] ? lut[v] : uint8_t(v);
        for (int v = 0; v < 32; ++v) map.fields[p][v] = uint8_t(selected[p] ? lut[Widen(v)] / 8 : v);
    }
    const RowMapper mapper = MapperFor(desc->BitsPerPixel);
    const int width = desc->Width;
    return ChangeRows(desc, from, to, [&](uint8_t *row) {
        mapper(row, width, map);
        return STATUS_OK;
    });
}

// ---- Histograms.

// Set bits of every byte value.
constexpr auto kBitCounts = [] {
    std::array<uint8_t, 256> counts{};
    for (int i = 0; i < 256; ++i)
        for (int b = i; b; b >>= 1) counts[size_t(i)] += b & 1;
    return counts;
}();

int ValueOf(int r, int g, int b, uint32_t channel) {
    switch (channel) {
        case CHAN_RED: return r;
        case CHAN_GREEN: return g;
        case CHAN_BLUE: return b;
        default: return Luminance(r, g, b);
    }
}

// Counts a row of palette indices into counts[index].
void CountIndices(const uint8_t *row, int width, int depth, uint64_t *counts) {
    if (depth == 8) {
        for (int x = 0; x < width; ++x) ++counts[row[x]];
    } else if (depth == 4) {
        for (int x = 0; x + 1 < width; x += 2) {
            ++counts[row[x / 2] >> 4];
            ++counts[row[x / 2] & 15];
        }
        if (width & 1) ++counts[row[width / 2] >> 4];
    } else {
        // Set bits a byte at a time; the last byte is masked to the width.
        uint64_t ones = 0;
        const int whole = width / 8, rest = width % 8;
        for (int i = 0; i < whole; ++i) ones += kBitCounts[row[i]];
        if (rest) ones += kBitCounts[row[whole] & uint8_t(0xFF00 >> rest)];
        counts[1] += ones;
        counts[0] += uint64_t(width) - ones;
    }
}

// The histogram of one channel (intensity for CHAN_MASTER) in 64-bit
// counters. Deep images count the channel asked for.
StatusCode ComputeHistogram(BitmapDesc *desc, uint64_t counts[256], uint32_t channel, int from,
                            int to) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    if (channel > CHAN_BLUE) return STATUS_BAD_PARAMETER;
    std::fill(counts, counts + 256, uint64_t{0});
    const int depth = desc->BitsPerPixel, width = desc->Width;
    VELK_RGBQUAD colors[256] = {};
    int count = 0;
    if (depth <= 8 && !ReadColorsInForce(desc, colors, &count)) return STATUS_BITMAP_NOT_ALLOCATED;
    ScratchBuffer row(size_t(desc->BytesPerLine) + 4);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    uint64_t indices[256] = {};
    const Positions p = PositionsFor(desc->Order);
    const int stride = depth / 8;
    {
        ScopedAccess access(desc);
        Progress progress(desc->Height, from, to);
        int answer = progress.Begin();
        if (answer != 1) return answer;
        for (int y = 0; y < desc->Height; ++y) {
            status = ReadRow(desc, y, row.data());
            if (status != STATUS_OK) return status;
            const uint8_t *px = row.data();
            if (depth <= 8) {
                CountIndices(px, width, depth, indices);
            } else if (depth == 16) {
                for (int x = 0; x < width; ++x, px += 2) {
                    const int w = px[0] | (px[1] << 8);
                    const int f[3] = {Widen(w & 31), Widen((w >> 5) & 31), Widen((w >> 10) & 31)};
                    ++counts[ValueOf(f[p.red], f[p.green], f[p.blue], channel)];
                }
            } else if (channel == CHAN_MASTER) {
                for (int x = 0; x < width; ++x, px += stride)
                    ++counts[Luminance(px[p.red], px[p.green], px[p.blue])];
            } else {
                const int at = channel == CHAN_RED ? p.red : channel == CHAN_GREEN ? p.green : p.blue;
                for (int x = 0; x < width; ++x, px += stride) ++counts[px[at]];
            }
            answer = progress.Step();
            if (answer != 1) return answer;
        }
    }
    if (depth <= 8)
        for (int i = 0; i < 256; ++i)
            if (indices[i]) {
                // Indices past the colors read count as the last color.
                const VELK_RGBQUAD &c = colors[std::min(i, count - 1)];
                counts[ValueOf(c.rgbRed, c.rgbGreen, c.rgbBlue, channel)] += indices[i];
            }
    return STATUS_OK;
}

// The levels of an image whose histogram holds a single non-zero count: a
// one-level image has no range to spread and is left as it is.
bool OneLevel(const uint64_t counts[256]) {
    return std::count_if(counts, counts + 256, [](uint64_t c) { return c != 0; }) <= 1;
}

void IdentityLut(Lut lut) {
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i);
}

// The table operations apply their table to all three channels.
StatusCode RemapAll(BitmapDesc *desc, const Lut lut) {
    return RemapBitmapChannels(desc, lut, CHAN_MASTER, 0, 100);
}

// ---- Hue and saturation.

// Runs change(r, g, b) over every palette entry or pixel; deep pixels are
// seen as 8-bit channels (16-bit fields widened as c * 8 + 7, 0 staying 0)
// and stored back in their own depth and order.
template <class Change>
StatusCode ChangeColors(BitmapDesc *desc, Change &&change) {
    StatusCode status = CheckBitmap(desc);
    if (status != STATUS_OK) return status;
    if (desc->BitsPerPixel <= 8)
        return ChangePalette(desc, 0, 100, [&](VELK_RGBQUAD *colors, int count) {
            for (int i = 0; i < count; ++i) {
                int r = colors[i].rgbRed, g = colors[i].rgbGreen, b = colors[i].rgbBlue;
                change(r, g, b);
                colors[i] = {uint8_t(b), uint8_t(g), uint8_t(r), 0};
            }
        });
    const int depth = desc->BitsPerPixel, width = desc->Width;
    const Positions p = PositionsFor(desc->Order);
    ScratchBuffer wide(3 * size_t(width) + 4);
    if (!wide.ok()) return STATUS_OUT_OF_MEMORY;
    auto pixels = [&](uint8_t *px, int stride) {
        for (int x = 0; x < width; ++x, px += stride) {
            int r = px[p.red], g = px[p.green], b = px[p.blue];
            change(r, g, b);
            px[p.red] = uint8_t(r), px[p.green] = uint8_t(g), px[p.blue] = uint8_t(b);
        }
    };
    return ChangeRows(desc, 0, 100, [&](uint8_t *row) {
        if (depth == 16) {
            std::memcpy(wide.data(), row, 2 * size_t(width));
            ConvertPixelWidth(wide.data(), width, 2, 3);
            pixels(wide.data(), 3);
            ConvertPixelWidth(wide.data(), width, 3, 2);
            std::memcpy(row, wide.data(), 2 * size_t(width));
        } else {
            // 32-bit pixels keep their fourth byte.
            pixels(row, depth / 8);
        }
        return STATUS_OK;
    });
}

// Reports 0 and 100 for an operation with nothing to change.
StatusCode NothingToChange() {
    Progress progress(1);
    int answer = progress.Start();
    return answer != 1 ? answer : progress.Step();
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_RemapBitmapIntensity(BitmapDesc *desc, const uint8_t *table,
                                              uint32_t channel) {
    return Guarded([&]() -> StatusCode { return RemapBitmapChannels(desc, table, channel, 0, 100); });
}

VELK_API StatusCode VELK_ChangeBitmapIntensity(BitmapDesc *desc, int change) {
    return Guarded([&]() -> StatusCode {
        if (change < -1000 || change > 1000) return STATUS_BAD_PARAMETER;
        const int d = (change * 255 + 500) / 1000;
        Lut lut;
        for (int i = 0; i < 256; ++i) lut[i] = uint8_t(std::clamp(i + d, 0, 255));
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_ChangeBitmapContrast(BitmapDesc *desc, int change) {
    return Guarded([&]() -> StatusCode {
        if (change < -1000 || change > 1000) return STATUS_BAD_PARAMETER;
        const int d = (change * 128 + 500) / 1000;
        Lut lut;
        for (int i = 0; i < 256; ++i)
            lut[i] = uint8_t(i < 128 ? std::clamp(i - d, 0, 128) : std::clamp(i + d, 128, 255));
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_GammaCorrectBitmap(BitmapDesc *desc, uint32_t gamma) {
    return Guarded([&]() -> StatusCode {
        if (gamma == 0) return STATUS_BAD_PARAMETER;
        const double exponent = 100.0 / double(gamma);
        Lut lut;
        for (int i = 0; i < 256; ++i)
            lut[i] = uint8_t(std::min(255.0, 255.0 * std::pow(i * (1.0 / 255.0), exponent) + 0.5));
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_PosterizeBitmap(BitmapDesc *desc, int levels) {
    return Guarded([&]() -> StatusCode {
        if (levels < 2) return STATUS_BAD_PARAMETER;
        const int64_t m = int64_t{levels} - 1;
        Lut lut;
        for (int i = 0; i < 256; ++i) lut[i] = uint8_t((((m * i + 128) / 255) * 255 + m / 2) / m);
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_InvertBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        Lut lut;
        for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_IntensityDetectBitmap(BitmapDesc *desc, int low, int high) {
    return Guarded([&]() -> StatusCode {
        if (low > 255 || high > 255) return STATUS_BAD_PARAMETER;
        Lut lut;
        for (int i = 0; i < 256; ++i) lut[i] = low <= i && i <= high ? 255 : 0;
        return RemapAll(desc, lut);
    });
}

VELK_API StatusCode VELK_GetBitmapHistogram(BitmapDesc *desc, uint32_t *histogram,
                                            uint32_t channel) {
    return Guarded([&]() -> StatusCode {
        if (!histogram) return STATUS_BAD_PARAMETER;
        uint64_t counts[256];
        StatusCode status = ComputeHistogram(desc, counts, channel, 0, 100);
        if (status != STATUS_OK) return status;
        // The counters are 32 bits wide: a count beyond them stays at the top.
        for (int i = 0; i < 256; ++i)
            histogram[i] = uint32_t(std::min<uint64_t>(counts[i], UINT32_MAX));
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_HistoEqualizeBitmap(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        uint64_t counts[256];
        StatusCode status = ComputeHistogram(desc, counts, CHAN_MASTER, 0, 50);
        if (status != STATUS_OK) return status;
        Lut lut;
        if (OneLevel(counts)) {
            IdentityLut(lut);
        } else {
            const uint64_t pixels = uint64_t(desc->Width) * uint64_t(desc->Height);
            uint64_t sum = 0;
            for (int i = 0; i < 256; ++i) {
                sum += counts[i];
                lut[i] = uint8_t(sum * 255 / pixels);
            }
        }
        return RemapBitmapChannels(desc, lut, CHAN_MASTER, 51, 100);
    });
}

VELK_API StatusCode VELK_StretchBitmapIntensity(BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        uint64_t counts[256];
        StatusCode status = ComputeHistogram(desc, counts, CHAN_MASTER, 0, 50);
        if (status != STATUS_OK) return status;
        int low = 0, high = 255;
        while (low < 255 && !counts[low]) ++low;
        while (high > 0 && !counts[high]) --high;
        const int mid = (low + high) / 2;
        Lut lut;
        if (high <= mid) {
            IdentityLut(lut);  // one level: no range to stretch
        } else {
            for (int j = 0; j < 256; ++j) {
                const int v = 128 * (j - mid) / (high - mid) + 127;
                lut[j] = v > 254 ? 255 : v <= 0 ? 0 : uint8_t(v);
            }
        }
        return RemapBitmapChannels(desc, lut, CHAN_MASTER, 51, 100);
    });
}

VELK_API StatusCode VELK_ChangeBitmapHue(BitmapDesc *desc, int angle) {
    return Guarded([&]() -> StatusCode {
        const int shift = int((int64_t{angle} * 256 / 360) & 0xFF);
        StatusCode status = CheckBitmap(desc);
        if (status != STATUS_OK) return status;
        // A whole turn changes no hue; the round trip through the integer
        // hue form is not exact, so it is not made at all.
        if (shift == 0) return NothingToChange();
        return ChangeColors(desc, [shift](int &r, int &g, int &b) {
            Hsv c = ToHsv(r, g, b);
            if (c.s == 0) return;  // grays have no hue to turn
            const Rgb8 out = FromHsv((c.h + shift) & 0xFF, c.s, c.v);
            r = out.r, g = out.g, b = out.b;
        });
    });
}

VELK_API StatusCode VELK_ChangeBitmapSaturation(BitmapDesc *desc, int change) {
    return Guarded([&]() -> StatusCode {
        if (change < -1000 || change > 1000) return STATUS_BAD_PARAMETER;
        StatusCode status = CheckBitmap(desc);
        if (status != STATUS_OK) return status;
        const int d = (change * 255 + 500) / 1000;
        if (d == 0) return NothingToChange();
        return ChangeColors(desc, [d](int &r, int &g, int &b) {
            Hsv c = ToHsv(r, g, b);
            // A gray has no hue: raising its saturation would tint it red.
            if (c.s == 0) return;
            const Rgb8 out = FromHsv(c.h, std::clamp(c.s + d, 0, 255), c.v);
            r = out.r, g = out.g, b = out.b;
        });
    });
}

}  // extern "C"
