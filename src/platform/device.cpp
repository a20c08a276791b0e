// Device contexts: pixel surfaces with a depth, palette abilities and a
// system palette, and the one display context of the process.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "velk_platform.h"

struct velk_dc {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 32;
    int planes = 1;
    bool palette_device = false;
    int reserved_colors = 20;
    VELK_PALETTEENTRY system_palette[256] = {};
    uint8_t *surface = nullptr;  // made on first use
    bool is_screen = false;
};

namespace {

std::atomic<int> g_live_devices{0};

// The 20 reserved colors of a palette display: ten at the start of the
// system palette and ten at its end.
constexpr VELK_PALETTEENTRY kReservedLow[10] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0},
};
constexpr VELK_PALETTEENTRY kReservedHigh[10] = {
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},
    {0, 255, 0, 0},     {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},
    {0, 255, 255, 0},   {255, 255, 255, 0},
};

bool IsDeviceDepth(int depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

int64_t StrideOf(const velk_dc *dc) {
    return (int64_t{dc->width} * dc->bits_per_pixel * dc->planes + 31) / 32 * 4;
}

void ResetSystemPalette(velk_dc *dc) {
    std::memset(dc->system_palette, 0, sizeof dc->system_palette);
    std::memcpy(dc->system_palette, kReservedLow, sizeof kReservedLow);
    std::memcpy(dc->system_palette + 246, kReservedHigh, sizeof kReservedHigh);
}

velk_dc *Screen() {
    static velk_dc *screen = [] {
        static velk_dc instance;
        instance.width = 640;
        instance.height = 480;
        instance.is_screen = true;
        ResetSystemPalette(&instance);
        return &instance;
    }();
    return screen;
}

// Clamps [start, start+count) to the system palette of a palette device.
int SystemRange(const velk_dc *dc, int start, int count) {
    if (!dc || !dc->palette_device || start < 0 || count <= 0 || start >= 256) return 0;
    return count < 256 - start ? count : 256 - start;
}

}  // namespace

extern "C" {

VELK_HDC velk_dc_create(int width, int height, int bitsPerPixel) {
    if (!IsDeviceDepth(bitsPerPixel) || width < 0 || height < 0) return nullptr;
    auto *dc = new (std::nothrow) velk_dc;
    if (!dc) return nullptr;
    dc->width = width;
    dc->height = height;
    dc->bits_per_pixel = bitsPerPixel;
    ResetSystemPalette(dc);
    ++g_live_devices;
    return dc;
}

VELK_HDC velk_dc_screen(void) { return Screen(); }

void velk_dc_delete(VELK_HDC dc) {
    if (!dc || dc->is_screen) return;
    std::free(dc->surface);
    delete dc;
    --g_live_devices;
}

int velk_dc_set_format(VELK_HDC dc, int width, int height, int bitsPerPixel, int planes) {
    if (!dc || width < 0 || height < 0 || bitsPerPixel < 1 || planes < 1 ||
        !IsDeviceDepth(bitsPerPixel * planes))
        return 0;
    std::free(dc->surface);
    dc->surface = nullptr;
    dc->width = width;
    dc->height = height;
    dc->bits_per_pixel = bitsPerPixel;
    dc->planes = planes;
    return 1;
}

int velk_dc_set_palette_device(VELK_HDC dc, int paletteDevice, int reservedColors) {
    if (!dc || reservedColors < 0 || reservedColors > 256) return 0;
    dc->palette_device = paletteDevice != 0;
    dc->reserved_colors = reservedColors;
    return 1;
}

int velk_dc_get_caps(VELK_HDC dc, int index) {
    if (!dc) return 0;
    const int depth = dc->bits_per_pixel * dc->planes;
    switch (index) {
        case VELK_DC_HORZRES: return dc->width;
        case VELK_DC_VERTRES: return dc->height;
        case VELK_DC_BITSPIXEL: return dc->bits_per_pixel;
        case VELK_DC_PLANES: return dc->planes;
        case VELK_DC_NUMCOLORS: return depth <= 8 ? 1 << depth : -1;
        case VELK_DC_RASTERCAPS: return dc->palette_device ? VELK_RC_PALETTE : 0;
        case VELK_DC_SIZEPALETTE: return dc->palette_device ? 256 : 0;
        case VELK_DC_NUMRESERVED: return dc->reserved_colors;
        default: return 0;
    }
}

int velk_dc_set_system_palette(VELK_HDC dc, int start, int count,
                               const VELK_PALETTEENTRY *entries) {
    int moved = entries ? SystemRange(dc, start, count) : 0;
    if (moved) std::memcpy(dc->system_palette + start, entries, sizeof *entries * moved);
    return moved;
}

int velk_dc_get_system_palette_entries(VELK_HDC dc, int start, int count,
                                       VELK_PALETTEENTRY *out) {
    int moved = out ? SystemRange(dc, start, count) : 0;
    if (moved) std::memcpy(out, dc->system_palette + start, sizeof *out * moved);
    return moved;
}

void velk_dc_reset_system_palette(VELK_HDC dc) {
    if (dc) ResetSystemPalette(dc);
}

void *velk_dc_surface(VELK_HDC dc, int *bytesPerRow) {
    if (!dc) return nullptr;
    const int64_t stride = StrideOf(dc);
    if (bytesPerRow) *bytesPerRow = static_cast<int>(stride);
    const int64_t bytes = stride * dc->height;
    if (bytes <= 0 || bytes > (int64_t{1} << 31)) return nullptr;
    if (!dc->surface) dc->surface = static_cast<uint8_t *>(std::calloc(size_t(bytes), 1));
    return dc->surface;
}

int velk_dc_live_count(void) { return g_live_devices.load(); }

}  // extern "C"
