// The graphics layer's objects as the platform files share them: palette
// objects, the color hardware a device stands for, pixel surfaces, bitmap
// objects and device contexts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "velk_platform.h"

// A palette object. `holds` counts the owner and every device context the
// palette is selected into; the object is freed when the last hold ends, so
// deleting a palette that a device still uses never leaves it dangling.
struct velk_palette {
    int count = 0;
    VELK_PALETTEENTRY entries[256] = {};
    std::atomic<int> holds{1};
};

namespace velk::platform {

void RetainPalette(velk_palette *palette);
void ReleasePalette(velk_palette *palette);

// The color hardware behind a device: whether it is palette-based, its
// reserved colors and its system palette. A memory device or a bitmap made
// compatible with a device shares that device's hardware, as a memory
// context shares the display's palette.
struct DeviceColors {
    std::mutex mutex;  // guards the fields below across devices that share them
    bool palette_device = false;
    int reserved = 20;
    VELK_PALETTEENTRY system[256] = {};
    std::atomic<int> holds{1};
};

DeviceColors *NewDeviceColors();
void RetainColors(DeviceColors *colors);
void ReleaseColors(DeviceColors *colors);
// Restores the default reserved colors at both ends of a system palette.
void ResetSystemPalette(VELK_PALETTEENTRY system[256]);

// The colors a device of depth 1, 4 or 8 shows when it is not palette-based:
// black and white; the sixteen colors with index bit 0 red, bit 1 green,
// bit 2 blue (half intensity, 8 light gray, 9-15 full intensity); the
// 3-3-2 cube (red in bits 7-5, green 4-2, blue 1-0).
const VELK_RGBQUAD *StandardColors(int depth);

// The 20 colors of the default logical palette (the reserved colors).
extern const VELK_PALETTEENTRY kDefaultPalette[20];

// A pixel surface: rows top first, `stride` bytes apart. Depths 1 and 4
// pack pixels from the most significant bits; 16 is 5-5-5 with red in bits
// 10-14; 24 is blue, green, red; 32 is blue, green, red, unused.
struct Surface {
    uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int depth = 1;
    int64_t stride = 0;
};

constexpr int64_t SurfaceStride(int64_t width, int depth) { return (width * depth + 31) / 32 * 4; }
constexpr bool IsSurfaceDepth(int depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}
// Surfaces the layer allocates stay below 2 GB.
constexpr int64_t kMaxSurfaceBytes = int64_t{1} << 31;

// Allocates a cleared surface; false when the size is refused or there is
// no memory.
bool AllocateSurface(Surface *surface, int width, int height, int depth);

// Reads and writes one pixel value (an index for depths up to 8, else the
// packed color as stored).
inline uint32_t GetValue(const uint8_t *row, int x, int depth) {
    switch (depth) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        case 8: return row[x];
        case 16: return uint32_t(row[2 * x] | (row[2 * x + 1] << 8));
        case 24: return uint32_t(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
        default: return uint32_t(row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16));
    }
}
inline void PutValue(uint8_t *row, int x, int depth, uint32_t v) {
    switch (depth) {
        case 1: {
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = (v & 1) ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
            break;
        }
        case 4:
            row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F))
                                  : uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
            break;
        case 8: row[x] = uint8_t(v); break;
        case 16:
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
            break;
        case 24:
            row[3 * x] = uint8_t(v);
            row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
            break;
        default:
            row[4 * x] = uint8_t(v);
            row[4 * x + 1] = uint8_t(v >> 8);
            row[4 * x + 2] = uint8_t(v >> 16);
            row[4 * x + 3] = 0;
    }
}

// Packed color 0x00BBGGRR <-> stored value of a deep depth.
inline uint32_t PackDeep(VELK_COLORREF c, int depth) {
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    if (depth == 16) return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    return b | (g << 8) | (r << 16);
}
inline VELK_COLORREF UnpackDeep(uint32_t v, int depth) {
    if (depth == 16) {
        auto widen = [](uint32_t f) { return (f << 3) | (f >> 2); };
        return widen((v >> 10) & 31) | (widen((v >> 5) & 31) << 8) | (widen(v & 31) << 16);
    }
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}
// The bits a stored value holds: the 16-bit top bit and the 32-bit fourth
// byte carry no color.
inline uint32_t ValueMask(int depth) {
    return depth == 16 ? 0x7FFF : depth >= 24 ? 0xFFFFFF : (1u << depth) - 1;
}

// The color of every value of a surface of depth up to 8 shown through
// `colors`: the system palette of a palette device, else the standard
// colors of the depth.
void ValueColors(DeviceColors *colors, int depth, VELK_COLORREF out[256]);

// Index of the entry nearest to a color among `count` colors (squared
// distance, earliest on ties).
int NearestOf(const VELK_COLORREF *table, int count, VELK_COLORREF color);

// Result of a ternary raster operation on values: bit k of the operation's
// code (bits 16-23 of the raster operation) is the result for pattern,
// source, destination bits (k >> 2 & 1, k >> 1 & 1, k & 1).
inline uint32_t Rop3(uint32_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
        if ((code >> k) & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    return r;
}

}  // namespace velk::platform

struct velk_bitmap {
    velk::platform::Surface surface;
    int planes = 1;
    velk::platform::DeviceColors *colors = nullptr;  // the hardware it was made for
    std::atomic<int> holds{1};  // the owner and the context it is selected into
};

namespace velk::platform {
struct PrinterJob;
}

enum class DcKind { kMemory, kBuffer, kScreen, kCompatible, kPrinter, kPlaceholder, kWindow };

struct velk_dc {
    DcKind kind = DcKind::kMemory;
    velk::platform::Surface own;     // memory, buffer, screen and printer surfaces
    int planes = 1;
    velk_bitmap *bitmap = nullptr;    // compatible contexts draw into their selected bitmap
    velk_bitmap *stock = nullptr;     // the 1 x 1 monochrome bitmap they start with
    velk::platform::DeviceColors *colors = nullptr;
    velk_palette *palette = nullptr;  // selected logical palette; null: the default palette
    uint8_t map[256] = {};            // logical index -> device value (depths up to 8)
    bool has_clip = false;
    VELK_RECT clip = {0, 0, 0, 0};
    VELK_COLORREF brush = 0xFFFFFF;
    velk::platform::PrinterJob *printer = nullptr;
};

namespace velk::platform {

// The surface a context draws on (its selected bitmap's for compatible ones).
inline Surface &SurfaceOf(velk_dc *dc) { return dc->bitmap ? dc->bitmap->surface : dc->own; }
inline int PlanesOf(const velk_dc *dc) { return dc->bitmap ? dc->bitmap->planes : dc->planes; }

// Recomputes the context's logical-to-device map without changing the
// system palette (the state after selection, or a background palette).
void MapPaletteToDevice(velk_dc *dc);

// Turns colors into the context's device values: packs them on deep
// surfaces; on shallower ones picks the nearest color the context can show
// (through its selected logical palette on palette devices).
class ColorMapper {
  public:
    explicit ColorMapper(velk_dc *dc);
    uint32_t Value(VELK_COLORREF color);
    // The device value of entry `index` of the selected (or default) palette.
    uint32_t LogicalValue(int index) const;
    VELK_COLORREF LogicalColor(int index) const;

  private:
    int depth_;
    int count_ = 0;
    VELK_COLORREF colors_[256] = {};
    uint8_t values_[256] = {};
    int logical_count_ = 0;
    VELK_COLORREF logical_[256] = {};
    const uint8_t *map_ = nullptr;
    // Last answers, so that runs of one color cost one search.
    static constexpr int kCache = 1024;
    uint32_t cache_key_[kCache];
    uint8_t cache_value_[kCache];
};

// The client device of a window: a surface of the screen's depth that
// shares the screen's color hardware, so that realizing a palette in a
// window changes the display's system palette.
velk_dc *NewWindowDevice(int width, int height);
// Gives a device's own surface a new size (the depth of the screen for
// window devices, else its own), keeping the pixels old and new share at
// the top left; false, the device unchanged, when it cannot.
bool ResizeOwnSurface(velk_dc *dc, int width, int height);

// Printer contexts (printer.cpp).
void EndPrinterJob(velk_dc *dc);
int PrinterResolution(const velk_dc *dc, bool horizontal);
int PrinterEscape(velk_dc *dc, int request, int inputSize, const void *input);

}  // namespace velk::platform
