// Device contexts: pixel surfaces with a depth and color hardware (palette
// abilities, a system palette), selected palettes and their realization,
// bitmap objects, and the one display context of the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/gdi.h"
#include "velk_platform.h"

namespace velk::platform {
namespace {

// Creates and destroys drawing contexts and bitmaps and decides which device value stands for a
// color. Contexts can share a counted DeviceColors, whose system palette is guarded by a mutex. A
// context's map leads from logical palette index to device value; MapPaletteToDevice rebuilds it
// after a change of surface, palette or hardware colors, while realizing a palette writes map and
// system palette together. A ColorMapper gathers these tables for one drawing call. The mutex is
// not recursive, so a guard must end before the map is rebuilt.
std::atomic<int> g_live_devices{0};
std::atomic<int> g_live_bitmaps{0};

// The 20 reserved colors of a palette display: ten at the start of the
// system palette and ten at its end.
constexpr VELK_PALETTEENTRY kReservedLow[10] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0},
};
// Order matters: these land at 246 to 255 of the system palette and at 10 to 19 of the default
// palette.
constexpr VELK_PALETTEENTRY kReservedHigh[10] = {
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},
    {0, 255, 0, 0},     {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},
    {0, 255, 255, 0},   {255, 255, 255, 0},
};

struct StandardTables {
    VELK_RGBQUAD two[2];
    VELK_RGBQUAD sixteen[16];
    VELK_RGBQUAD cube[256];
    constexpr StandardTables() : two{}, sixteen{}, cube{} {
        two[1] = {255, 255, 255, 0};
        for (int i = 0; i < 16; ++i) {
            const uint8_t level = i >= 9 ? 255 : 128;
            // Bit 0 is red, bit 1 green, bit 2 blue. Entries 1 to 7 use 128 and 9 to 15 use 255
            // after subtracting 8: entry 12 gives 4, thus pure blue at 255.
            auto channel = [&](int bit) { return uint8_t(((i >= 9 ? i - 8 : i) >> bit & 1) ? level : 0); };
            sixteen[i] = {channel(2), channel(1), channel(0), 0};
        }
        // The rule above gives black for 8, as none of its low three bits is set, so light gray is
        // put there.
        sixteen[8] = {192, 192, 192, 0};
        constexpr uint8_t levels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
        constexpr uint8_t levels4[4] = {0, 85, 170, 255};
        // The index reads as three bits red, three green, two blue: 227 is 111 000 11, so red 255,
        // green 0, blue 255. The initializer lists blue first.
        for (int i = 0; i < 256; ++i) cube[i] = {levels4[i & 3], levels8[(i >> 2) & 7], levels8[i >> 5], 0};
    }
};
constexpr StandardTables kStandard;
static_assert(kStandard.sixteen[7].rgbRed == 128 && kStandard.sixteen[9].rgbRed == 255 &&
              kStandard.sixteen[9].rgbBlue == 0 && kStandard.sixteen[12].rgbBlue == 255);

// A context of no pixels: what a finished print job answers.
velk_dc *Placeholder() {
    // Built once on first use and kept until the process ends; velk_dc_delete ignores it and the
    // live count leaves it out.
    static velk_dc *placeholder = [] {
        static velk_dc instance;
        instance.kind = DcKind::kPlaceholder;
        static DeviceColors colors;
        ResetSystemPalette(colors.system);
        instance.colors = &colors;
        return &instance;
    }();
    return placeholder;
}

// The surface is allocated before the map is built, because the map depends on its depth.
// velk_dc_set_format can replace the starting 640 by 480 at 32 bits.
velk_dc *Screen() {
    static velk_dc *screen = [] {
        static velk_dc instance;
        instance.kind = DcKind::kScreen;
        static DeviceColors colors;
        ResetSystemPalette(colors.system);
        instance.colors = &colors;
        AllocateSurface(&instance.own, 640, 480, 32);
        MapPaletteToDevice(&instance);
        return &instance;
    }();
    return screen;
}

bool IsStatic(const velk_dc *dc) { return dc->kind == DcKind::kScreen || dc->kind == DcKind::kPlaceholder; }

int DepthOf(velk_dc *dc) { return SurfaceOf(dc).depth; }

// Clamps [start, start+count) to the system palette of a palette device.
int SystemRange(const DeviceColors *colors, int start, int count) {
    // Start 250 with count 10 gives 6. Comparing count with 256 - start avoids a sum that could
    // overflow. Without palette hardware the answer is 0.
    if (!colors->palette_device || start < 0 || count <= 0 || start >= 256) return 0;
    return count < 256 - start ? count : 256 - start;
}

inline VELK_COLORREF EntryColor(const VELK_PALETTEENTRY &e) {
    return e.peRed | (e.peGreen << 8) | (e.peBlue << 16);
}
inline VELK_COLORREF QuadColor(const VELK_RGBQUAD &q) {
    return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
}

// The logical palette in force: the selected one or the default one.
int LogicalColors(const velk_dc *dc, VELK_COLORREF out[256]) {
    if (!dc->palette) {
        for (int i = 0; i < 20; ++i) out[i] = EntryColor(kDefaultPalette[i]);
        return 20;
    }
    for (int i = 0; i < dc->palette->count; ++i) out[i] = EntryColor(dc->palette->entries[i]);
    return dc->palette->count;
}

// Takes over a hold on colors without adding one: a caller that shares another context's colors
// must call RetainColors after success.
velk_dc *NewContext(DcKind kind, DeviceColors *colors) {
    auto *dc = new (std::nothrow) velk_dc;
    if (!dc) return nullptr;
    dc->kind = kind;
    dc->colors = colors;
    ++g_live_devices;
    return dc;
}

// The depth is the total over all planes. Colors are retained and the bitmap is counted only once
// the surface exists, so the failure path has just the object to delete.
velk_bitmap *NewBitmap(int width, int height, int depth, int planes, DeviceColors *colors) {
    auto *bitmap = new (std::nothrow) velk_bitmap;
    if (!bitmap) return nullptr;
    if (!AllocateSurface(&bitmap->surface, width, height, depth)) {
        delete bitmap;
        return nullptr;
    }
    bitmap->planes = planes;
    bitmap->colors = colors;
    RetainColors(colors);
    ++g_live_bitmaps;
    return bitmap;
}

void ReleaseBitmap(velk_bitmap *bitmap) {
    // fetch_sub answers the count before the subtraction, so 1 marks the last hold.
    if (!bitmap || bitmap->holds.fetch_sub(1) != 1) return;
    std::free(bitmap->surface.pixels);
    ReleaseColors(bitmap->colors);
    delete bitmap;
    --g_live_bitmaps;
}

}  // namespace

const VELK_PALETTEENTRY kDefaultPalette[20] = {
    kReservedLow[0],  kReservedLow[1],  kReservedLow[2],  kReservedLow[3],  kReservedLow[4],
    kReservedLow[5],  kReservedLow[6],  kReservedLow[7],  kReservedLow[8],  kReservedLow[9],
    kReservedHigh[0], kReservedHigh[1], kReservedHigh[2], kReservedHigh[3], kReservedHigh[4],
    kReservedHigh[5], kReservedHigh[6], kReservedHigh[7], kReservedHigh[8], kReservedHigh[9],
};

const VELK_RGBQUAD *StandardColors(int depth) {
    return depth == 1 ? kStandard.two : depth == 4 ? kStandard.sixteen : kStandard.cube;
}

// Entries 10 to 245 become black; the high ten start at 246 = 256 - 10.
void ResetSystemPalette(VELK_PALETTEENTRY system[256]) {
    std::memset(system, 0, sizeof(VELK_PALETTEENTRY) * 256);
    std::memcpy(system, kReservedLow, sizeof kReservedLow);
    std::memcpy(system + 246, kReservedHigh, sizeof kReservedHigh);
}

DeviceColors *NewDeviceColors() {
    auto *colors = new (std::nothrow) DeviceColors;
    if (colors) ResetSystemPalette(colors->system);
    return colors;
}

void RetainColors(DeviceColors *colors) {
    if (colors) colors->holds.fetch_add(1);
}

void ReleaseColors(DeviceColors *colors) {
    // The screen's and the placeholder's hardware are static: their count
    // never reaches zero because the contexts themselves hold them forever.
    if (colors && colors->holds.fetch_sub(1) == 1) delete colors;
}

// On failure the old surface stays as it was; on success its pixels are freed, so they must be
// null or come from malloc or calloc, which rules out a caller's buffer.
bool AllocateSurface(Surface *surface, int width, int height, int depth) {
    if (width < 0 || height < 0 || !IsSurfaceDepth(depth)) return false;
    const int64_t stride = SurfaceStride(width, depth);
    const int64_t bytes = stride * height;
    if (bytes > kMaxSurfaceBytes) return false;
    // calloc gives a zeroed picture, and one byte for an empty surface keeps pixels non-null.
    auto *pixels = static_cast<uint8_t *>(std::calloc(size_t(bytes ? bytes : 1), 1));
    if (!pixels) return false;
    std::free(surface->pixels);
    *surface = {pixels, width, height, depth, stride};
    return true;
}

// Locks the colors' mutex for palette devices, so it must not be called with that mutex held. On
// other devices the meaning of a value is fixed by the standard table.
void ValueColors(DeviceColors *colors, int depth, VELK_COLORREF out[256]) {
    const int count = 1 << std::min(depth, 8);
    if (colors && colors->palette_device) {
        std::lock_guard<std::mutex> hold(colors->mutex);
        for (int i = 0; i < count; ++i) out[i] = EntryColor(colors->system[i]);
    } else {
        const VELK_RGBQUAD *table = StandardColors(depth);
        for (int i = 0; i < count; ++i) out[i] = QuadColor(table[i]);
    }
}

// Compares squared distances in red, green and blue, at most 3 * 255 * 255 = 195075. Ties go to
// the lowest index, and an exact match ends the loop because best_distance is then 0. An empty
// table answers 0.
int NearestOf(const VELK_COLORREF *table, int count, VELK_COLORREF color) {
    const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    int best = 0;
    unsigned best_distance = ~0u;
    for (int i = 0; i < count && best_distance; ++i) {
        const int dr = int(table[i] & 0xFF) - r, dg = int((table[i] >> 8) & 0xFF) - g,
                  db = int((table[i] >> 16) & 0xFF) - b;
        const unsigned distance = unsigned(dr * dr + dg * dg + db * db);
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

void MapPaletteToDevice(velk_dc *dc) {
    const int depth = DepthOf(dc);
    // Deep surfaces compute values from colors and do not use the map. Otherwise only the first
    // count entries are set: 20 with the default palette.
    if (depth > 8) return;
    VELK_COLORREF logical[256], shown[256];
    const int count = LogicalColors(dc, logical);
    ValueColors(dc->colors, depth, shown);
    const int values = 1 << depth;
    for (int i = 0; i < count; ++i) dc->map[i] = uint8_t(NearestOf(shown, values, logical[i]));
}

ColorMapper::ColorMapper(velk_dc *dc) : depth_(DepthOf(dc)) {
    // Marks the cache slots as empty with 0xFFFFFFFF, which no color made of three bytes equals.
    std::memset(cache_key_, 0xFF, sizeof cache_key_);
    logical_count_ = LogicalColors(dc, logical_);
    // Points into the context, so the mapper must not outlive it.
    map_ = dc->map;
    if (depth_ > 8) return;
    if (dc->colors->palette_device) {
        // Colors go to the nearest entry of the logical palette, shown
        // through its realization.
        count_ = logical_count_;
        std::memcpy(colors_, logical_, sizeof(VELK_COLORREF) * count_);
        std::memcpy(values_, dc->map, count_);
    } else {
        count_ = 1 << depth_;
        ValueColors(dc->colors, depth_, colors_);
        for (int i = 0; i < count_; ++i) values_[i] = uint8_t(i);
    }
}

uint32_t ColorMapper::Value(VELK_COLORREF color) {
    if (depth_ > 8) return PackDeep(color, depth_);
    // Multiplicative hash: the top ten bits of the 32-bit product pick the slot, 632 for color 1
    // before masking. The mask works only if kCache is a power of two. Colors that share a slot
    // evict each other, which costs a search but not a wrong answer, since the key is the full
    // color.
    const uint32_t slot = ((color * 2654435761u) >> 22) & (kCache - 1);
    if (cache_key_[slot] == color) return cache_value_[slot];
    const uint8_t value = values_[NearestOf(colors_, count_, color)];
    cache_key_[slot] = color;
    cache_value_[slot] = value;
    return value;
}

uint32_t ColorMapper::LogicalValue(int index) const {
    if (index < 0 || index >= logical_count_) index = 0;
    return depth_ > 8 ? PackDeep(logical_[index], depth_) : map_[index];
}

VELK_COLORREF ColorMapper::LogicalColor(int index) const {
    return logical_[index < 0 || index >= logical_count_ ? 0 : index];
}

velk_dc *NewWindowDevice(int width, int height) {
    velk_dc *screen = Screen();
    velk_dc *dc = NewContext(DcKind::kWindow, screen->colors);
    if (!dc) return nullptr;
    // Must precede a possible velk_dc_delete below, which releases one hold on the colors.
    RetainColors(screen->colors);
    if (!AllocateSurface(&dc->own, std::max(width, 0), std::max(height, 0), DepthOf(screen))) {
        velk_dc_delete(dc);
        return nullptr;
    }
    MapPaletteToDevice(dc);
    return dc;
}

bool ResizeOwnSurface(velk_dc *dc, int width, int height) {
    if (dc->kind != DcKind::kWindow && dc->kind != DcKind::kMemory) return false;
    // A window follows the screen's present depth, a memory context keeps its own. When the depth
    // changes the old pixels are not carried over, as their values would mean something else.
    const int depth = dc->kind == DcKind::kWindow ? DepthOf(Screen()) : dc->own.depth;
    Surface fresh;
    if (!AllocateSurface(&fresh, std::max(width, 0), std::max(height, 0), depth)) return false;
    const Surface &old = dc->own;
    if (old.depth == depth && old.pixels) {
        const int rows = std::min(old.height, fresh.height);
        const int64_t bytes = std::min(old.stride, fresh.stride);
        for (int y = 0; y < rows; ++y)
            std::memcpy(fresh.pixels + y * fresh.stride, old.pixels + y * old.stride, size_t(bytes));
    }
    std::free(dc->own.pixels);
    dc->own = fresh;
    MapPaletteToDevice(dc);
    return true;
}

}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

VELK_HDC velk_dc_create(int width, int height, int bitsPerPixel) {
    if (!IsSurfaceDepth(bitsPerPixel) || width < 0 || height < 0) return nullptr;
    DeviceColors *colors = NewDeviceColors();
    if (!colors) return nullptr;
    velk_dc *dc = NewContext(DcKind::kMemory, colors);
    // No context took the colors over, so they are released here. Once NewContext has succeeded,
    // velk_dc_delete releases them along with the rest.
    if (!dc) {
        ReleaseColors(colors);
        return nullptr;
    }
    if (!AllocateSurface(&dc->own, width, height, bitsPerPixel)) {
        velk_dc_delete(dc);
        return nullptr;
    }
    MapPaletteToDevice(dc);
    return dc;
}

VELK_HDC velk_dc_create_on_buffer(int width, int height, int bitsPerPixel, void *pixels,
                                  int bytesPerRow) {
    // A row must hold the pixels rounded up to bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2.
    // The memory stays the caller's and must outlive the context.
    if (!IsSurfaceDepth(bitsPerPixel) || width <= 0 || height <= 0 || !pixels ||
        bytesPerRow < (int64_t{width} * bitsPerPixel + 7) / 8)
        return nullptr;
    DeviceColors *colors = NewDeviceColors();
    if (!colors) return nullptr;
    velk_dc *dc = NewContext(DcKind::kBuffer, colors);
    if (!dc) {
        ReleaseColors(colors);
        return nullptr;
    }
    dc->own = {static_cast<uint8_t *>(pixels), width, height, bitsPerPixel, bytesPerRow};
    MapPaletteToDevice(dc);
    return dc;
}

VELK_HDC velk_dc_create_compatible(VELK_HDC of) {
    velk_dc *base = of ? of : Screen();
    if (base->kind == DcKind::kPlaceholder) return nullptr;
    velk_dc *dc = NewContext(DcKind::kCompatible, base->colors);
    if (!dc) return nullptr;
    RetainColors(base->colors);
    // Until a bitmap is selected the context draws on this one-pixel monochrome bitmap, which it
    // owns.
    dc->stock = NewBitmap(1, 1, 1, 1, base->colors);
    if (!dc->stock) {
        velk_dc_delete(dc);
        return nullptr;
    }
    dc->bitmap = dc->stock;
    MapPaletteToDevice(dc);
    return dc;
}

VELK_HDC velk_dc_screen(void) { return Screen(); }

VELK_HDC velk_dc_placeholder(void) { return Placeholder(); }

void velk_dc_delete(VELK_HDC dc) {
    if (!dc || IsStatic(dc)) return;
    // The print job ends while the context's surface and colors still exist.
    if (dc->printer) EndPrinterJob(dc);
    if (dc->kind != DcKind::kBuffer) std::free(dc->own.pixels);
    // The selected bitmap and the stock one are separate holds; when they are the same object only
    // the next line releases it.
    if (dc->bitmap && dc->bitmap != dc->stock) ReleaseBitmap(dc->bitmap);
    ReleaseBitmap(dc->stock);
    ReleasePalette(dc->palette);
    ReleaseColors(dc->colors);
    delete dc;
    --g_live_devices;
}

int velk_dc_set_format(VELK_HDC dc, int width, int height, int bitsPerPixel, int planes) {
    if (!dc || width < 0 || height < 0 || bitsPerPixel < 1 || planes < 1 ||
        !IsSurfaceDepth(bitsPerPixel * planes))
        return 0;
    if (dc->kind != DcKind::kMemory && dc->kind != DcKind::kScreen) return 0;
    // The surface depth is bits times planes: 1 bit on 4 planes makes a 4-bit surface. The new
    // surface starts zeroed and the old picture is gone.
    if (!AllocateSurface(&dc->own, width, height, bitsPerPixel * planes)) return 0;
    dc->planes = planes;
    MapPaletteToDevice(dc);
    return 1;
}

int velk_dc_set_palette_device(VELK_HDC dc, int paletteDevice, int reservedColors) {
    if (!dc || reservedColors < 0 || reservedColors > 256) return 0;
    {
        // The block ends the guard before MapPaletteToDevice, which may lock the same mutex again.
        // The setting is shared by the contexts on these colors, but only this context's map is
        // rebuilt.
        std::lock_guard<std::mutex> hold(dc->colors->mutex);
        dc->colors->palette_device = paletteDevice != 0;
        dc->colors->reserved = reservedColors;
    }
    MapPaletteToDevice(dc);
    return 1;
}

int velk_dc_get_caps(VELK_HDC dc, int index) {
    if (!dc) return 0;
    const Surface &surface = SurfaceOf(dc);
    const int planes = PlanesOf(dc);
    const int depth = surface.depth;
    const bool palette_device = dc->colors->palette_device;
    switch (index) {
        case VELK_DC_HORZRES: return surface.width;
        case VELK_DC_VERTRES: return surface.height;
        case VELK_DC_BITSPIXEL: return depth / planes;
        case VELK_DC_PLANES: return planes;
        case VELK_DC_NUMCOLORS: return depth <= 8 ? 1 << depth : -1;
        case VELK_DC_RASTERCAPS: return palette_device ? VELK_RC_PALETTE : 0;
        case VELK_DC_SIZEPALETTE: return palette_device ? 256 : 0;
        case VELK_DC_NUMRESERVED: return dc->colors->reserved;
        case VELK_DC_LOGPIXELSX:
        case VELK_DC_LOGPIXELSY:
            return dc->printer ? PrinterResolution(dc, index == VELK_DC_LOGPIXELSX) : 96;
        case VELK_DC_TECHNOLOGY:
            return dc->kind == DcKind::kPrinter       ? VELK_DT_RASPRINTER
                   : dc->kind == DcKind::kCompatible ? VELK_DT_MEMORY
                                                      : VELK_DT_RASDISPLAY;
        default: return 0;
    }
}

int velk_dc_set_system_palette(VELK_HDC dc, int start, int count,
                               const VELK_PALETTEENTRY *entries) {
    if (!dc || !entries) return 0;
    int moved;
    {
        std::lock_guard<std::mutex> hold(dc->colors->mutex);
        // Clamped under the lock: 0 on hardware without a palette, and then nothing is copied.
        moved = SystemRange(dc->colors, start, count);
        if (moved) std::memcpy(dc->colors->system + start, entries, sizeof *entries * moved);
    }
    MapPaletteToDevice(dc);
    return moved;
}

int velk_dc_get_system_palette_entries(VELK_HDC dc, int start, int count,
                                       VELK_PALETTEENTRY *out) {
    if (!dc || !out) return 0;
    std::lock_guard<std::mutex> hold(dc->colors->mutex);
    const int moved = SystemRange(dc->colors, start, count);
    if (moved) std::memcpy(out, dc->colors->system + start, sizeof *out * moved);
    return moved;
}

void velk_dc_reset_system_palette(VELK_HDC dc) {
    if (!dc) return;
    {
        std::lock_guard<std::mutex> hold(dc->colors->mutex);
        ResetSystemPalette(dc->colors->system);
    }
    MapPaletteToDevice(dc);
}

void *velk_dc_surface(VELK_HDC dc, int *bytesPerRow) {
    if (!dc) return nullptr;
    const Surface &surface = SurfaceOf(dc);
    if (bytesPerRow) *bytesPerRow = static_cast<int>(surface.stride);
    // An empty surface has a one-byte block behind it, which must not be passed off as pixels.
    return surface.width && surface.height ? surface.pixels : nullptr;
}

int velk_dc_live_count(void) { return g_live_devices.load(); }

int velk_dc_get_pixel_value(VELK_HDC dc, int x, int y, uint32_t *value) {
    if (!dc) return 0;
    const Surface &s = SurfaceOf(dc);
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
    if (value) *value = GetValue(s.pixels + y * s.stride, x, s.depth) & ValueMask(s.depth);
    return 1;
}

VELK_COLORREF velk_dc_get_pixel(VELK_HDC dc, int x, int y) {
    uint32_t value = 0;
    if (!velk_dc_get_pixel_value(dc, x, y, &value)) return VELK_CLR_INVALID;
    const int depth = SurfaceOf(dc).depth;
    if (depth > 8) return UnpackDeep(value, depth);
    VELK_COLORREF colors[256];
    ValueColors(dc->colors, depth, colors);
    return colors[value];
}

int velk_dc_set_clip_rect(VELK_HDC dc, const VELK_RECT *rect) {
    if (!dc) return 0;
    dc->has_clip = rect != nullptr;
    if (rect) dc->clip = *rect;
    return 1;
}

VELK_COLORREF velk_dc_set_brush_color(VELK_HDC dc, VELK_COLORREF color) {
    if (!dc) return VELK_CLR_INVALID;
    const VELK_COLORREF previous = dc->brush;
    dc->brush = color & 0xFFFFFF;
    return previous;
}

VELK_HPALETTE velk_dc_select_palette(VELK_HDC dc, VELK_HPALETTE palette, int background) {
    if (!dc) return nullptr;
    velk_palette *previous = dc->palette;
    // The new hold comes before the old one is dropped, so selecting the palette already selected
    // cannot bring its count to zero.
    RetainPalette(palette);
    dc->palette = palette;
    MapPaletteToDevice(dc);
    // The caller's handle stays valid while the caller owns it; the hold
    // this context had on the previous one ends here.
    ReleasePalette(previous);
    (void)background;
    return previous;
}

int velk_dc_realize_palette(VELK_HDC dc) {
    if (!dc || !dc->palette || DepthOf(dc) > 8) return 0;
    DeviceColors *colors = dc->colors;
    if (!colors->palette_device) {
        MapPaletteToDevice(dc);
        return 0;
    }
    int placed = 0;
    {
        std::lock_guard<std::mutex> hold(colors->mutex);
        // With 20 reserved, low and high are 10 and the free range is 10 to 245. An odd count
        // gives the extra entry to the high end.
        const int low = colors->reserved / 2, high = colors->reserved - low;
        const int first_free = low, end_free = 256 - high;
        int next = first_free;
        constexpr int kAbsent = -1;
        auto exact = [&](VELK_COLORREF c, int from, int to) {
            for (int i = from; i < to; ++i)
                if (EntryColor(colors->system[i]) == c) return i;
            return kAbsent;
        };
        VELK_COLORREF shown[256];
        for (int i = 0; i < dc->palette->count; ++i) {
            const VELK_COLORREF c = EntryColor(dc->palette->entries[i]);
            // Exact matches are sought in the reserved ends first, then among the entries placed
            // by this call, so duplicates share a place. Entries from next on hold older contents
            // and may be overwritten.
            int at = exact(c, 0, low);
            if (at < 0) at = exact(c, end_free, 256);
            if (at < 0) at = exact(c, first_free, next);
            if (at < 0 && next < end_free) {
                colors->system[next] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
                at = next++;
                ++placed;
            }
            // The free range is used up: the nearest of all 256 entries must do. Colors are read
            // directly because the mutex is already held and ValueColors would lock it again.
            if (at < 0) {
                for (int k = 0; k < 256; ++k) shown[k] = EntryColor(colors->system[k]);
                at = NearestOf(shown, 256, c);
            }
            dc->map[i] = uint8_t(at);
        }
    }
    return placed;
}

VELK_HBITMAP velk_bitmap_create_compatible(VELK_HDC dc, int width, int height) {
    velk_dc *base = dc ? dc : Screen();
    if (width <= 0 || height <= 0 || base->kind == DcKind::kPlaceholder) return nullptr;
    return NewBitmap(width, height, DepthOf(base), PlanesOf(base), base->colors);
}

int velk_bitmap_get_format(VELK_HBITMAP bitmap, int *width, int *height, int *bitsPerPixel,
                           int *planes) {
    if (!bitmap) return 0;
    if (width) *width = bitmap->surface.width;
    if (height) *height = bitmap->surface.height;
    if (bitsPerPixel) *bitsPerPixel = bitmap->surface.depth / bitmap->planes;
    if (planes) *planes = bitmap->planes;
    return 1;
}

// Drops the creator's hold only; a bitmap still selected in a context lives until it is
// deselected.
void velk_bitmap_delete(VELK_HBITMAP bitmap) { ReleaseBitmap(bitmap); }

int velk_bitmap_live_count(void) { return g_live_bitmaps.load(); }

// Only compatible contexts take bitmaps, and only ones sharing their DeviceColors object, because
// the pixel values are read through it.
VELK_HBITMAP velk_dc_select_bitmap(VELK_HDC dc, VELK_HBITMAP bitmap) {
    if (!dc || !bitmap || dc->kind != DcKind::kCompatible || bitmap->colors != dc->colors)
        return nullptr;
    velk_bitmap *previous = dc->bitmap;
    // The stock bitmap is held by the context from creation and is not counted again, here or on
    // release. Adding the hold before dropping the old one lets the same bitmap be selected twice
    // in a row.
    if (bitmap != dc->stock) bitmap->holds.fetch_add(1);
    dc->bitmap = bitmap;
    MapPaletteToDevice(dc);
    if (previous != dc->stock) ReleaseBitmap(previous);
    return previous;
}

}  // extern "C"
