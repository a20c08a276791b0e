// Windows metafiles: made from bytes whose every record is checked first,
// then played record by record onto a device context. Shapes are turned
// into device-space polygons and filled by scan lines at pixel centres;
// pens wider than a pixel stroke as filled segments with round joins;
// bitmaps go through the device's own device-independent bitmap drawing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <functional>
#include <new>
#include <queue>
#include <vector>

#include "platform/gdi.h"
#include "velk_platform.h"

struct velk_metafile {
    std::vector<uint8_t> bytes;  // header and records, every record inside
    int objects = 0;             // object slots the header asks for
};

namespace velk::platform {
namespace {

std::atomic<int> g_live_metafiles{0};

constexpr size_t kHeaderBytes = 18;
constexpr int kMaxSavedStates = 1024;  // SaveDC nesting kept; deeper saves are ignored
constexpr int kMaxObjects = 65535;
constexpr double kCoordinateLimit = 1e7;  // device coordinates are clamped to this
// The drawing one play may cost: this many units (a pixel painted, an edge
// looked at) for each pixel of the surface, counting small ones as 256 x 256.
constexpr int64_t kWorkPerPixel = 64;
constexpr int64_t kSmallSurface = 65536;

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }

// The parameters of one record: 16-bit words, read only inside the record.
class Params {
  public:
    Params(const uint8_t *p, size_t words) : p_(p), words_(words) {}
    size_t words() const { return words_; }
    const uint8_t *bytes() const { return p_; }
    size_t byte_count() const { return words_ * 2; }
    uint16_t U(size_t i) const { return i < words_ ? U16(p_ + 2 * i) : 0; }
    int S(size_t i) const { return int16_t(U(i)); }
    uint32_t U32At(size_t i) const { return uint32_t(U(i)) | uint32_t(U(i + 1)) << 16; }

  private:
    const uint8_t *p_;
    size_t words_;
};

struct Pen {
    int style = 0;  // PS_SOLID; 5 is PS_NULL
    double width = 0;
    VELK_COLORREF color = 0;
};
constexpr int kPenNull = 5;

struct Tile {
    int width = 0, height = 0;
    std::vector<VELK_COLORREF> colors;
};

struct Brush {
    int style = 0;  // BS_SOLID; 1 BS_NULL, 2 BS_HATCHED, 3 and 5 patterns
    VELK_COLORREF color = 0xFFFFFF;
    int hatch = 0;
    std::shared_ptr<const Tile> tile;
};
constexpr int kBrushSolid = 0, kBrushNull = 1, kBrushHatched = 2;

// Hatch patterns on 8 x 8 cells of the device: bit 7 - x of row y.
constexpr uint8_t kHatches[6][8] = {
    {0, 0, 0, 0xFF, 0, 0, 0, 0},                             // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},        // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},        // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},        // backward diagonal
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},        // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},        // diagonal cross
};

struct Object {
    enum Kind { kFree, kPen, kBrush, kPalette, kOther } kind = kFree;
    Pen pen;
    Brush brush;
    std::vector<VELK_PALETTEENTRY> palette;
};

struct State {
    int map_mode = VELK_MM_TEXT;
    double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
    Pen pen;
    Brush brush;
    VELK_COLORREF text = 0, background = 0xFFFFFF;
    int background_mode = 2;  // OPAQUE
    int fill_mode = 1;        // ALTERNATE (even-odd); 2 WINDING
    int rop2 = 13;            // R2_COPYPEN
    double x = 0, y = 0;      // current position, logical
    bool clipped = false;
    int clip[4] = {0, 0, 0, 0};  // device left, top, right, bottom (exclusive)
    int palette = -1;            // object selected as palette
};

// Device units per logical unit of the fixed modes, at 96 pixels an inch.
struct FixedMode {
    int mode;
    double units_per_inch;
};
constexpr FixedMode kFixedModes[] = {{VELK_MM_LOMETRIC, 254},   {VELK_MM_HIMETRIC, 2540},
                                     {VELK_MM_LOENGLISH, 100},  {VELK_MM_HIENGLISH, 1000},
                                     {VELK_MM_TWIPS, 1440}};
constexpr double kDevicePixelsPerInch = 96;

struct Point {
    double x, y;
};

// A device-independent bitmap found in a record, with its header moved to
// aligned memory and its color table after it, as the device expects.
struct RecordDib {
    struct {
        VELK_BITMAPINFOHEADER header;
        uint8_t table[256 * 4];
    } info;
    const uint8_t *bits = nullptr;
    int width = 0, height = 0;  // height as stored: positive for bottom-up rows
};

// Reads the bitmap at `bytes` (a header of 12 or 40 and more bytes, its
// color table, the rows); false unless all of it lies inside `count` bytes
// and the device can draw it.
bool ReadDib(const uint8_t *bytes, size_t count, int usage, RecordDib *dib) {
    if (count < 12) return false;
    const uint32_t size = U32(bytes);
    int64_t width, height;
    int depth;
    uint32_t compression = 0, used = 0;
    size_t entry_bytes = usage == VELK_DIB_PAL_COLORS ? 2 : 4;
    if (size == 12) {  // core header: 16-bit size, colors of three bytes
        width = U16(bytes + 4);
        height = int16_t(U16(bytes + 6));
        depth = U16(bytes + 10);
        if (usage != VELK_DIB_PAL_COLORS) entry_bytes = 3;
    } else {
        if (size < 40 || size > count) return false;
        width = int32_t(U32(bytes + 4));
        height = int32_t(U32(bytes + 8));
        depth = U16(bytes + 14);
        compression = U32(bytes + 16);
        used = U32(bytes + 32);
    }
    if (compression != 0 || !IsSurfaceDepth(depth) || width <= 0 || height == 0 ||
        width > 0x7FFFFFF || height > 0x7FFFFFF || height < -0x7FFFFFF)
        return false;
    const int64_t colors = depth <= 8 ? (used == 0 || used > (1u << depth) ? 1 << depth : used) : 0;
    const size_t table_bytes = size_t(depth <= 8 && used > colors ? used : colors) * entry_bytes;
    const int64_t stride = SurfaceStride(width, depth);
    const int64_t rows = height < 0 ? -height : height;
    if (size + table_bytes > count || stride * rows > int64_t(count - size - table_bytes))
        return false;
    dib->info.header = {};
    dib->info.header.biSize = 40;
    dib->info.header.biWidth = int32_t(width);
    dib->info.header.biHeight = int32_t(height);
    dib->info.header.biPlanes = 1;
    dib->info.header.biBitCount = uint16_t(depth);
    dib->info.header.biClrUsed = uint32_t(colors);
    const uint8_t *table = bytes + size;
    for (int64_t i = 0; i < colors; ++i) {
        uint8_t *e = dib->info.table + 4 * i;
        if (entry_bytes == 3) {
            e[0] = table[3 * i], e[1] = table[3 * i + 1], e[2] = table[3 * i + 2], e[3] = 0;
        } else if (entry_bytes == 2) {
            e[0] = table[2 * i], e[1] = table[2 * i + 1];
        } else {
            std::memcpy(e, table + 4 * i, 4);
        }
    }
    dib->bits = bytes + size + table_bytes;
    dib->width = int(width);
    dib->height = int(height);
    return true;
}

class Player;
using Handler = void (Player::*)(const Params &);

struct RecordKind {
    uint16_t function;
    uint16_t words;  // parameters it needs at least
    Handler handler;
};

class Player {
  public:
    Player(velk_dc *dc, const velk_metafile &mf, const VELK_METAFILE_VIEW &view)
        : dc_(dc), surface_(SurfaceOf(dc)), mapper_(dc), objects_(size_t(mf.objects)) {
        for (size_t i = 0; i < objects_.size(); ++i) free_slots_.push(i);
        st_.map_mode = view.MapMode;
        st_.wox = view.WindowOrgX, st_.woy = view.WindowOrgY;
        st_.wex = view.WindowExtX, st_.wey = view.WindowExtY;
        st_.vox = view.ViewportOrgX, st_.voy = view.ViewportOrgY;
        st_.vex = view.ViewportExtX, st_.vey = view.ViewportExtY;
        entry_clip_ = dc->has_clip;
        entry_clip_rect_ = dc->clip;
        if (dc->has_clip) {
            st_.clipped = true;
            st_.clip[0] = dc->clip.left, st_.clip[1] = dc->clip.top;
            st_.clip[2] = dc->clip.right, st_.clip[3] = dc->clip.bottom;
        }
        entry_palette_ = dc->palette;
        if (entry_palette_) RetainPalette(entry_palette_);
        budget_ = kWorkPerPixel * std::max<int64_t>(int64_t(surface_.width) * surface_.height, kSmallSurface);
    }
    ~Player() {
        velk_dc_set_clip_rect(dc_, entry_clip_ ? &entry_clip_rect_ : nullptr);
        velk_dc_select_palette(dc_, entry_palette_, 0);
        if (entry_palette_) ReleasePalette(entry_palette_);
        if (selected_palette_) velk_palette_delete(selected_palette_);
    }

    void Play(const velk_metafile &mf);

    // ---- records --------------------------------------------------------
    void SaveDc(const Params &) {
        if (saved_.size() < size_t(kMaxSavedStates)) saved_.push_back(st_);
    }
    void RestoreDc(const Params &p) {
        const int n = p.S(0);
        size_t keep;
        if (n < 0) {
            if (size_t(-n) > saved_.size()) return;
            keep = saved_.size() + n;
        } else {
            if (n == 0 || size_t(n) > saved_.size()) return;
            keep = size_t(n) - 1;
        }
        st_ = saved_[keep];
        saved_.resize(keep);
        ApplyClip();
    }
    void SetBkMode(const Params &p) { st_.background_mode = p.U(0); }
    void SetMapMode(const Params &p) {
        const int mode = p.U(0);
        if (mode >= VELK_MM_TEXT && mode <= VELK_MM_ANISOTROPIC) st_.map_mode = mode;
    }
    void SetRop2(const Params &p) {
        const int rop = p.U(0);
        if (rop >= 1 && rop <= 16) st_.rop2 = rop;
    }
    void SetPolyFillMode(const Params &p) { st_.fill_mode = p.U(0) == 2 ? 2 : 1; }
    void SetBkColor(const Params &p) { st_.background = p.U32At(0) & 0xFFFFFF; }
    void SetTextColor(const Params &p) { st_.text = p.U32At(0) & 0xFFFFFF; }
    void SetWindowOrg(const Params &p) { st_.woy = p.S(0), st_.wox = p.S(1); }
    void SetViewportOrg(const Params &p) { st_.voy = p.S(0), st_.vox = p.S(1); }
    void OffsetWindowOrg(const Params &p) { st_.woy += p.S(0), st_.wox += p.S(1); }
    void OffsetViewportOrg(const Params &p) { st_.voy += p.S(0), st_.vox += p.S(1); }
    // Extents of 0 would map everything to nothing: they are refused.
    void SetWindowExt(const Params &p) {
        if (p.S(0) != 0 && p.S(1) != 0) st_.wey = p.S(0), st_.wex = p.S(1);
    }
    void SetViewportExt(const Params &p) {
        if (p.S(0) != 0 && p.S(1) != 0) st_.vey = p.S(0), st_.vex = p.S(1);
    }
    // Parameters: y denominator, y numerator, x denominator, x numerator.
    void ScaleWindowExt(const Params &p) { Scale(p, &st_.wex, &st_.wey); }
    void ScaleViewportExt(const Params &p) { Scale(p, &st_.vex, &st_.vey); }

    void CreatePen(const Params &p) {
        Object o;
        o.kind = Object::kPen;
        o.pen.style = p.U(0) & 0x0F;
        o.pen.width = std::abs(p.S(1));
        o.pen.color = p.U32At(3) & 0xFFFFFF;
        Add(std::move(o));
    }
    void CreateBrush(const Params &p) {
        Object o;
        o.kind = Object::kBrush;
        o.brush.style = p.U(0);
        o.brush.color = p.U32At(1) & 0xFFFFFF;
        o.brush.hatch = p.U(3);
        if (o.brush.style == kBrushHatched && o.brush.hatch > 5) o.brush.style = kBrushSolid;
        if (o.brush.style != kBrushSolid && o.brush.style != kBrushNull &&
            o.brush.style != kBrushHatched)
            o.brush.style = kBrushSolid;  // pattern brushes come as their own records
        Add(std::move(o));
    }
    void CreateDibPatternBrush(const Params &p) {
        Object o;
        o.kind = Object::kBrush;
        o.brush.style = kBrushSolid;
        o.brush.color = 0x808080;
        RecordDib dib;
        const int usage = p.U(1) == VELK_DIB_PAL_COLORS ? VELK_DIB_PAL_COLORS : VELK_DIB_RGB_COLORS;
        if (ReadDib(p.bytes() + 4, p.byte_count() - 4, usage, &dib)) {
            if (auto tile = MakeTile(dib, usage)) {
                o.brush.style = 3;
                o.brush.tile = std::move(tile);
            }
        }
        Add(std::move(o));
    }
    void CreatePlaceholder(const Params &) {
        Object o;
        o.kind = Object::kOther;
        Add(std::move(o));
    }
    void CreatePalette(const Params &p) {
        Object o;
        o.kind = Object::kPalette;
        const size_t count = std::min<size_t>(p.U(1), std::min<size_t>(256, (p.words() - 2) / 2));
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *e = p.bytes() + 4 + 4 * i;
            o.palette.push_back({e[0], e[1], e[2], e[3]});
        }
        Add(std::move(o));
    }
    void SelectObject(const Params &p) {
        const size_t i = p.U(0);
        if (i >= objects_.size()) return;
        const Object &o = objects_[i];
        if (o.kind == Object::kPen) st_.pen = o.pen;
        if (o.kind == Object::kBrush) st_.brush = o.brush;
    }
    void DeleteObject(const Params &p) {
        const size_t i = p.U(0);
        if (i >= objects_.size() || objects_[i].kind == Object::kFree) return;
        objects_[i] = Object{};
        free_slots_.push(i);
    }
    void SelectPalette(const Params &p) {
        const size_t i = p.U(0);
        if (i >= objects_.size() || objects_[i].kind != Object::kPalette) return;
        const auto &entries = objects_[i].palette;
        VELK_HPALETTE made = velk_palette_create(entries.data(), int(entries.size()));
        if (!made) return;
        velk_dc_select_palette(dc_, made, 0);
        if (selected_palette_) velk_palette_delete(selected_palette_);
        selected_palette_ = made;
        mapper_ = ColorMapper(dc_);
    }
    void RealizePalette(const Params &) {
        velk_dc_realize_palette(dc_);
        mapper_ = ColorMapper(dc_);
    }

    void MoveTo(const Params &p) { st_.y = p.S(0), st_.x = p.S(1); }
    void LineTo(const Params &p) {
        const Point line[2] = {Device(st_.x, st_.y), Device(p.S(1), p.S(0))};
        st_.y = p.S(0), st_.x = p.S(1);
        Stroke(line, 2, false);
    }
    void Rectangle(const Params &p) {
        Point a = Device(p.S(3), p.S(2)), b = Device(p.S(1), p.S(0));
        const Point box[4] = {a, {b.x, a.y}, b, {a.x, b.y}};
        FillPolygons(box, {4});
        // The outline runs along the rectangle's inside.
        const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x) - 1;
        const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y) - 1;
        const Point edge[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        Stroke(edge, 4, true);
    }
    // Parameters: corner height, corner width, then the box.
    void RoundRect(const Params &p) {
        double x0, y0, x1, y1;
        DeviceBox(p, 2, &x0, &y0, &x1, &y1);
        const double cw = std::min(DeviceSize(std::abs(p.S(1)) / 2.0, true), (x1 - x0) / 2);
        const double ch = std::min(DeviceSize(std::abs(p.S(0)) / 2.0, false), (y1 - y0) / 2);
        std::vector<Point> path;
        ArcPoints({x1 - cw, y0 + ch}, cw, ch, 0, 90, &path);
        ArcPoints({x0 + cw, y0 + ch}, cw, ch, 90, 90, &path);
        ArcPoints({x0 + cw, y1 - ch}, cw, ch, 180, 90, &path);
        ArcPoints({x1 - cw, y1 - ch}, cw, ch, 270, 90, &path);
        FillAndStroke(path);
    }
    void Ellipse(const Params &p) {
        double x0, y0, x1, y1;
        DeviceBox(p, 0, &x0, &y0, &x1, &y1);
        std::vector<Point> path;
        ArcPoints({(x0 + x1) / 2, (y0 + y1) / 2}, (x1 - x0) / 2, (y1 - y0) / 2, 0, 360, &path);
        FillAndStroke(path);
    }
    void Arc(const Params &p) { Curve(p, 0); }
    void Pie(const Params &p) { Curve(p, 1); }
    void Chord(const Params &p) { Curve(p, 2); }
    void Polygon(const Params &p) {
        std::vector<Point> points;
        if (!ReadPoints(p, 1, p.U(0), &points)) return;
        FillAndStroke(points);
    }
    void Polyline(const Params &p) {
        std::vector<Point> points;
        if (!ReadPoints(p, 1, p.U(0), &points)) return;
        Stroke(points.data(), points.size(), false);
    }
    void PolyPolygon(const Params &p) {
        const size_t polygons = p.U(0);
        if (1 + polygons > p.words()) return;
        std::vector<size_t> counts;
        size_t total = 0;
        for (size_t i = 0; i < polygons; ++i) total += counts.emplace_back(p.U(1 + i));
        std::vector<Point> points;
        if (!ReadPoints(p, 1 + polygons, total, &points)) return;
        FillPolygons(points.data(), counts);
        size_t at = 0;
        for (size_t n : counts) {
            Stroke(points.data() + at, n, true);
            at += n;
        }
    }
    void SetPixel(const Params &p) {
        const Point d = Device(p.S(3), p.S(2));
        Plot(int(std::floor(d.x)), int(std::floor(d.y)), p.U32At(0) & 0xFFFFFF);
    }
    void IntersectClipRect(const Params &p) {
        const Point a = Device(p.S(3), p.S(2)), b = Device(p.S(1), p.S(0));
        int r[4] = {int(std::lround(std::min(a.x, b.x))), int(std::lround(std::min(a.y, b.y))),
                    int(std::lround(std::max(a.x, b.x))), int(std::lround(std::max(a.y, b.y)))};
        if (st_.clipped) {
            r[0] = std::max(r[0], st_.clip[0]), r[1] = std::max(r[1], st_.clip[1]);
            r[2] = std::min(r[2], st_.clip[2]), r[3] = std::min(r[3], st_.clip[3]);
        }
        std::memcpy(st_.clip, r, sizeof r);
        st_.clipped = true;
        ApplyClip();
    }
    void PatBlt(const Params &p) {
        const uint32_t rop = p.U32At(0);
        Blit(nullptr, rop, 0, 0, 0, 0, p.S(5), p.S(4), p.S(3), p.S(2));
    }
    // Parameters: rop, [usage,] source h, w, y, x, destination h, w, y, x.
    void StretchDib(const Params &p) { BlitRecord(p, true, true); }
    void DibStretchBlt(const Params &p) { BlitRecord(p, false, true); }
    // Parameters: rop, source y, x, h, w, destination y, x.
    void DibBitBlt(const Params &p) { BlitRecord(p, false, false); }
    // Parameters: usage, scan count, start scan, source y, x, h, w,
    // destination y, x, then the bitmap.
    void SetDibToDevice(const Params &p) {
        RecordDib dib;
        const int usage = p.U(0) == VELK_DIB_PAL_COLORS ? VELK_DIB_PAL_COLORS : VELK_DIB_RGB_COLORS;
        if (p.words() < 9 || !ReadDib(p.bytes() + 18, p.byte_count() - 18, usage, &dib)) return;
        const int w = p.S(6), h = p.S(5);
        Blit(&dib, VELK_SRCCOPY, p.S(4), p.S(3), w, h, p.S(8), p.S(7), w, h, usage);
    }
    void Skip(const Params &) {}

  private:
    void Scale(const Params &p, double *ex, double *ey) {
        const int yd = p.S(0), yn = p.S(1), xd = p.S(2), xn = p.S(3);
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return;
        *ex = *ex * xn / xd;
        *ey = *ey * yn / yd;
    }

    // A new object takes the lowest free slot, the number later records
    // select it by; with no slot free the table grows, up to its limit.
    void Add(Object &&o) {
        if (!free_slots_.empty()) {
            objects_[free_slots_.top()] = std::move(o);
            free_slots_.pop();
            return;
        }
        if (objects_.size() < size_t(kMaxObjects)) objects_.push_back(std::move(o));
    }

    // The scale from logical to device units on each axis.
    void Factors(double *sx, double *sy) const {
        switch (st_.map_mode) {
            case VELK_MM_TEXT: *sx = *sy = 1; return;
            case VELK_MM_ANISOTROPIC:
                *sx = st_.vex / st_.wex;
                *sy = st_.vey / st_.wey;
                return;
            case VELK_MM_ISOTROPIC: {
                const double fx = st_.vex / st_.wex, fy = st_.vey / st_.wey;
                const double s = std::min(std::abs(fx), std::abs(fy));
                *sx = std::copysign(s, fx);
                *sy = std::copysign(s, fy);
                return;
            }
            default:
                for (const FixedMode &m : kFixedModes)
                    if (m.mode == st_.map_mode) {
                        *sx = kDevicePixelsPerInch / m.units_per_inch;
                        *sy = -*sx;
                    }
                return;
        }
    }
    Point Device(double x, double y) const {
        double sx = 1, sy = 1;
        Factors(&sx, &sy);
        auto clamp = [](double v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); };
        return {clamp((x - st_.wox) * sx + st_.vox), clamp((y - st_.woy) * sy + st_.voy)};
    }
    double DeviceLength(double length) const {
        double sx = 1, sy = 1;
        Factors(&sx, &sy);
        return std::min(length * std::abs(sx), 4096.0);
    }

    bool ReadPoints(const Params &p, size_t first, size_t count, std::vector<Point> *out) const {
        if (first + 2 * count > p.words()) return false;
        out->reserve(count);
        for (size_t i = 0; i < count; ++i)
            out->push_back(Device(p.S(first + 2 * i), p.S(first + 2 * i + 1)));
        return true;
    }

    // A box given as bottom, right, top, left from parameter `first` on,
    // in device coordinates with x0 <= x1 and y0 <= y1.
    void DeviceBox(const Params &p, size_t first, double *x0, double *y0, double *x1,
                   double *y1) const {
        const Point a = Device(p.S(first + 3), p.S(first + 2)), b = Device(p.S(first + 1), p.S(first));
        *x0 = std::min(a.x, b.x), *x1 = std::max(a.x, b.x);
        *y0 = std::min(a.y, b.y), *y1 = std::max(a.y, b.y);
    }
    double DeviceSize(double length, bool horizontal) const {
        double sx = 1, sy = 1;
        Factors(&sx, &sy);
        return std::min(length * std::abs(horizontal ? sx : sy), kCoordinateLimit);
    }

    // Points along an ellipse arc of device centre and radii, from an angle
    // counterclockwise as displayed by a sweep, both in degrees.
    void ArcPoints(Point c, double rx, double ry, double from, double sweep,
                   std::vector<Point> *out) const {
        rx = std::min(rx, kCoordinateLimit), ry = std::min(ry, kCoordinateLimit);
        // Chords stay within a twentieth of a pixel of the curve.
        const int steps = std::clamp(int(std::sqrt(rx + ry) * std::abs(sweep) / 45), 4, 512);
        for (int i = 0; i <= steps; ++i) {
            const double a = (from + sweep * i / steps) * M_PI / 180;
            out->push_back({c.x + rx * std::cos(a), c.y - ry * std::sin(a)});
        }
    }

    // Arc (0), pie (1) or chord (2): the box, then the points on the radials
    // where the curve starts and ends; it runs counterclockwise.
    void Curve(const Params &p, int kind) {
        double x0, y0, x1, y1;
        DeviceBox(p, 4, &x0, &y0, &x1, &y1);
        const Point c = {(x0 + x1) / 2, (y0 + y1) / 2};
        auto angle = [&](int x, int y) {
            const Point d = Device(x, y);
            return std::atan2(-(d.y - c.y), d.x - c.x) * 180 / M_PI;
        };
        const double start = angle(p.S(3), p.S(2)), end = angle(p.S(1), p.S(0));
        double sweep = end - start;
        if (sweep <= 0) sweep += 360;
        std::vector<Point> path;
        ArcPoints(c, (x1 - x0) / 2, (y1 - y0) / 2, start, sweep, &path);
        if (kind == 0) {
            Stroke(path.data(), path.size(), false);
            return;
        }
        if (kind == 1) path.push_back(c);
        FillAndStroke(path);
    }

    void FillAndStroke(const std::vector<Point> &path) {
        if (path.empty()) return;
        FillPolygons(path.data(), {path.size()});
        Stroke(path.data(), path.size(), true);
    }

    // ---- pixels ---------------------------------------------------------
    bool Inside(int x, int y) const {
        if (x < 0 || y < 0 || x >= surface_.width || y >= surface_.height) return false;
        return !st_.clipped ||
               (x >= st_.clip[0] && y >= st_.clip[1] && x < st_.clip[2] && y < st_.clip[3]);
    }
    void Plot(int x, int y, VELK_COLORREF color) {
        if (!Inside(x, y)) return;
        PutPixel(surface_.pixels + int64_t(y) * surface_.stride, x, mapper_.Value(color));
    }
    // The pen's value combined with the pixel there by the binary raster
    // operation: bit (pen bit * 2 + destination bit) of rop2 - 1 is the
    // result.
    void PutPixel(uint8_t *row, int x, uint32_t value) {
        const int depth = surface_.depth;
        if (st_.rop2 == 13) {
            PutValue(row, x, depth, value);
            return;
        }
        const uint32_t d = GetValue(row, x, depth), code = uint32_t(st_.rop2 - 1);
        uint32_t r = 0;
        for (int k = 0; k < 4; ++k)
            if ((code >> k) & 1) r |= ((k & 2) ? value : ~value) & ((k & 1) ? d : ~d);
        PutValue(row, x, depth, r & ValueMask(depth));
    }

    // Fills [x0, x1) of row y with a brush.
    void FillSpan(int y, int x0, int x1, const Brush &brush) {
        if (y < 0 || y >= surface_.height) return;
        int lo = std::max(x0, 0), hi = std::min(x1, surface_.width);
        if (st_.clipped) {
            if (y < st_.clip[1] || y >= st_.clip[3]) return;
            lo = std::max(lo, st_.clip[0]), hi = std::min(hi, st_.clip[2]);
        }
        if (hi <= lo || !Spend(hi - lo)) return;
        uint8_t *row = surface_.pixels + int64_t(y) * surface_.stride;
        if (brush.style == kBrushSolid) {
            const uint32_t v = mapper_.Value(brush.color);
            for (int x = lo; x < hi; ++x) PutPixel(row, x, v);
        } else if (brush.style == kBrushHatched) {
            const uint8_t bits = kHatches[brush.hatch][y & 7];
            const uint32_t on = mapper_.Value(brush.color), off = mapper_.Value(st_.background);
            const bool opaque = st_.background_mode == 2;
            for (int x = lo; x < hi; ++x) {
                if ((bits >> (7 - (x & 7))) & 1)
                    PutPixel(row, x, on);
                else if (opaque)
                    PutPixel(row, x, off);
            }
        } else if (brush.tile) {
            const Tile &t = *brush.tile;
            const VELK_COLORREF *colors = t.colors.data() + size_t(y % t.height) * t.width;
            for (int x = lo; x < hi; ++x) PutPixel(row, x, mapper_.Value(colors[x % t.width]));
        }
    }

    // Scan-converts polygons (each closed) at pixel centres with the fill
    // mode in force and fills them with the brush.
    void FillPolygons(const Point *points, const std::vector<size_t> &counts) {
        FillPolygonsWith(points, counts, st_.brush, st_.fill_mode == 2);
    }
    void FillPolygonsWith(const Point *points, const std::vector<size_t> &counts, const Brush &brush,
                          bool winding) {
        if (brush.style == kBrushNull || stopped_) return;
        struct Edge {
            double x0, y0, x1, y1;
            int dir;
        };
        std::vector<Edge> edges;
        size_t at = 0;
        for (size_t n : counts) {
            for (size_t i = 0; i < n; ++i) {
                const Point a = points[at + i], b = points[at + (i + 1) % n];
                if (a.y == b.y) continue;
                edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1});
            }
            at += n;
        }
        // Setting an edge up (and sorting it) costs more than looking at it.
        if (edges.empty() || !Spend(16 * int64_t(edges.size()))) return;
        // Edges enter the active list by their top and leave past their
        // bottom, so each row looks only at the edges that cross it.
        std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
        double bottom = edges[0].y1;
        for (const Edge &e : edges) bottom = std::max(bottom, e.y1);
        const int y0 = std::max(0, int(std::ceil(edges[0].y0 - 0.5)));
        const int y1 = std::min(surface_.height, int(std::ceil(bottom - 0.5)));
        std::vector<const Edge *> active;
        std::vector<std::pair<double, int>> crossings;
        size_t next = 0;
        for (int y = y0; y < y1 && !stopped_; ++y) {
            const double cy = y + 0.5;
            while (next < edges.size() && edges[next].y0 <= cy) active.push_back(&edges[next++]);
            active.erase(std::remove_if(active.begin(), active.end(),
                                        [cy](const Edge *e) { return e->y1 <= cy; }),
                         active.end());
            if (!Spend(int64_t(active.size()) + 1)) return;
            crossings.clear();
            for (const Edge *e : active)
                if (cy >= e->y0)
                    crossings.emplace_back(e->x0 + (cy - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0),
                                           e->dir);
            std::sort(crossings.begin(), crossings.end());
            int inside = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                inside += winding ? crossings[i].second : 1;
                const bool filled = winding ? inside != 0 : (inside & 1) != 0;
                if (!filled) continue;
                const int xa = int(std::ceil(crossings[i].first - 0.5));
                const int xb = int(std::ceil(crossings[i + 1].first - 0.5));
                if (xb > xa) FillSpan(y, xa, xb, brush);
            }
        }
    }

    // Strokes a path with the pen: one-pixel lines, or wider segments as
    // filled quadrilaterals with round joins and ends.
    void Stroke(const Point *points, size_t n, bool closed) {
        if (st_.pen.style == kPenNull || n == 0) return;
        const size_t segments = closed ? n : n - 1;
        const double width = DeviceLength(st_.pen.width);
        if (width <= 1.5) {
            for (size_t i = 0; i < segments; ++i) Line(points[i], points[(i + 1) % n]);
            if (n == 1) Plot(int(std::floor(points[0].x)), int(std::floor(points[0].y)), st_.pen.color);
            return;
        }
        Brush ink;
        ink.color = st_.pen.color;
        const double r = width / 2;
        for (size_t i = 0; i < segments; ++i) {
            const Point a = points[i], b = points[(i + 1) % n];
            const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
            if (length > 0) {
                const double nx = -dy / length * r, ny = dx / length * r;
                const Point quad[4] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny},
                                       {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
                FillPolygonsWith(quad, {4}, ink, true);
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const Point c = points[i];
            if (c.x + r < 0 || c.y + r < 0 || c.x - r > surface_.width || c.y - r > surface_.height)
                continue;  // a join no pixel of the surface can show
            std::vector<Point> disc;
            ArcPoints(c, r, r, 0, 360, &disc);
            FillPolygonsWith(disc.data(), {disc.size()}, ink, true);
        }
    }

    // A one-pixel line, its last pixel left out; only the part that crosses
    // the surface is walked.
    void Line(Point a, Point b) {
        if (stopped_) return;
        const bool whole = Clip(&a, &b);
        if (!whole && a.x == b.x && a.y == b.y) return;
        int x0 = int(std::floor(a.x)), y0 = int(std::floor(a.y));
        const int x1 = int(std::floor(b.x)), y1 = int(std::floor(b.y));
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        if (!Spend(int64_t(std::max(dx, -dy)) + 1)) return;
        int err = dx + dy;
        const uint32_t value = mapper_.Value(st_.pen.color);
        while (x0 != x1 || y0 != y1) {
            if (Inside(x0, y0)) PutPixel(surface_.pixels + int64_t(y0) * surface_.stride, x0, value);
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }

    // Cuts a segment to the surface and a pixel around it (Liang-Barsky);
    // false when nothing of it was left, with both ends made equal.
    bool Clip(Point *a, Point *b) const {
        const double lo_x = -1, lo_y = -1, hi_x = surface_.width + 1.0, hi_y = surface_.height + 1.0;
        const double dx = b->x - a->x, dy = b->y - a->y;
        double t0 = 0, t1 = 1;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {a->x - lo_x, hi_x - a->x, a->y - lo_y, hi_y - a->y};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0) return *b = *a, false;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0) t0 = std::max(t0, t);
            else t1 = std::min(t1, t);
        }
        if (t0 > t1) return *b = *a, false;
        const Point start = *a;
        *a = {start.x + t0 * dx, start.y + t0 * dy};
        *b = {start.x + t1 * dx, start.y + t1 * dy};
        return true;
    }

    // Drawing work left: spans, edges and pixels cost one unit each. A
    // metafile that spends it all stops being played there.
    bool Spend(int64_t units) {
        budget_ -= units;
        if (budget_ < 0) stopped_ = true;
        return !stopped_;
    }

    // ---- bitmaps --------------------------------------------------------
    std::shared_ptr<const Tile> MakeTile(const RecordDib &dib, int usage) {
        const int w = dib.width, h = std::abs(dib.height);
        if (w > 256 || h > 256) return nullptr;
        VELK_HDC scratch = velk_dc_create(w, h, 24);
        if (!scratch) return nullptr;
        velk_dc_stretch_dib(scratch, 0, 0, w, h, 0, 0, w, h, dib.bits, &dib.info.header,
                            usage == VELK_DIB_PAL_COLORS ? VELK_DIB_RGB_COLORS : usage, VELK_SRCCOPY);
        auto tile = std::make_shared<Tile>();
        tile->width = w, tile->height = h;
        tile->colors.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) tile->colors[size_t(y) * w + x] = velk_dc_get_pixel(scratch, x, y);
        velk_dc_delete(scratch);
        return tile;
    }

    void BlitRecord(const Params &p, bool withUsage, bool stretched) {
        const uint32_t rop = p.U32At(0);
        // The forms without a bitmap carry one reserved word before the
        // destination and nothing after it; they fill with the brush.
        if (!withUsage && p.words() == (stretched ? 11u : 9u)) {
            const size_t d = stretched ? 7 : 5;  // destination height, width, y, x
            Blit(nullptr, rop, 0, 0, 0, 0, p.S(d + 3), p.S(d + 2), p.S(d + 1), p.S(d));
            return;
        }
        size_t i = 2;
        int usage = VELK_DIB_RGB_COLORS;
        if (withUsage) usage = p.U(i++) == VELK_DIB_PAL_COLORS ? VELK_DIB_PAL_COLORS : VELK_DIB_RGB_COLORS;
        int sh, sw, sy, sx, dh, dw, dy, dx;
        if (stretched) {
            sh = p.S(i), sw = p.S(i + 1), sy = p.S(i + 2), sx = p.S(i + 3);
            dh = p.S(i + 4), dw = p.S(i + 5), dy = p.S(i + 6), dx = p.S(i + 7);
            i += 8;
        } else {
            sy = p.S(i), sx = p.S(i + 1), sh = dh = p.S(i + 2), sw = dw = p.S(i + 3);
            dy = p.S(i + 4), dx = p.S(i + 5);
            i += 6;
        }
        RecordDib dib;
        if (p.words() > i && ReadDib(p.bytes() + 2 * i, p.byte_count() - 2 * i, usage, &dib))
            Blit(&dib, rop, sx, sy, sw, sh, dx, dy, dw, dh, usage);
    }

    // Draws a bitmap (or, without one, the brush) from a source rectangle
    // into a logical destination rectangle.
    void Blit(const RecordDib *dib, uint32_t rop, int sx, int sy, int sw, int sh, int dx, int dy,
              int dw, int dh, int usage = VELK_DIB_RGB_COLORS) {
        const Point a = Device(dx, dy), b = Device(double(dx) + dw, double(dy) + dh);
        const int x0 = int(std::lround(std::min(a.x, b.x))), x1 = int(std::lround(std::max(a.x, b.x)));
        const int y0 = int(std::lround(std::min(a.y, b.y))), y1 = int(std::lround(std::max(a.y, b.y)));
        if (x1 <= x0 || y1 <= y0) return;
        const int64_t area = (int64_t(std::min(x1, surface_.width)) - std::max(x0, 0)) *
                             (int64_t(std::min(y1, surface_.height)) - std::max(y0, 0));
        if (area > 0 && !Spend(area)) return;
        if (!dib) {
            const VELK_COLORREF previous = velk_dc_set_brush_color(dc_, st_.brush.color);
            velk_dc_patblt(dc_, x0, y0, x1 - x0, y1 - y0, rop);
            velk_dc_set_brush_color(dc_, previous);
            return;
        }
        if (sw < 0) sx += sw, sw = -sw;
        if (sh < 0) sy += sh, sh = -sh;
        if (sw == 0 || sh == 0) return;
        velk_dc_stretch_dib(dc_, x0, y0, x1 - x0, y1 - y0, sx, sy, sw, sh, dib->bits,
                            &dib->info.header, usage, rop);
    }

    void ApplyClip() {
        if (!st_.clipped) {
            velk_dc_set_clip_rect(dc_, nullptr);
            return;
        }
        const VELK_RECT r = {st_.clip[0], st_.clip[1], std::max(st_.clip[0], st_.clip[2]),
                             std::max(st_.clip[1], st_.clip[3])};
        velk_dc_set_clip_rect(dc_, &r);
    }

    velk_dc *dc_;
    Surface &surface_;
    ColorMapper mapper_;
    std::vector<Object> objects_;
    // The free slots of objects_, lowest on top, so that a metafile of many
    // objects costs no walk along the table for each one it makes.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> free_slots_;
    State st_;
    std::vector<State> saved_;
    bool entry_clip_ = false;
    VELK_RECT entry_clip_rect_ = {};
    velk_palette *entry_palette_ = nullptr;
    VELK_HPALETTE selected_palette_ = nullptr;
    int64_t budget_ = 0;
    bool stopped_ = false;
};

// The records played; any other function is skipped.
constexpr RecordKind kRecords[] = {
    {0x001E, 0, &Player::SaveDc},
    {0x0035, 0, &Player::RealizePalette},
    {0x00F7, 2, &Player::CreatePalette},
    {0x0102, 1, &Player::SetBkMode},
    {0x0103, 1, &Player::SetMapMode},
    {0x0104, 1, &Player::SetRop2},
    {0x0106, 1, &Player::SetPolyFillMode},
    {0x0127, 1, &Player::RestoreDc},
    {0x012D, 1, &Player::SelectObject},
    {0x0142, 2, &Player::CreateDibPatternBrush},
    {0x01F0, 1, &Player::DeleteObject},
    {0x01F9, 0, &Player::CreatePlaceholder},  // pattern brush of a device bitmap
    {0x0201, 2, &Player::SetBkColor},
    {0x0209, 2, &Player::SetTextColor},
    {0x020B, 2, &Player::SetWindowOrg},
    {0x020C, 2, &Player::SetWindowExt},
    {0x020D, 2, &Player::SetViewportOrg},
    {0x020E, 2, &Player::SetViewportExt},
    {0x020F, 2, &Player::OffsetWindowOrg},
    {0x0211, 2, &Player::OffsetViewportOrg},
    {0x0213, 2, &Player::LineTo},
    {0x0214, 2, &Player::MoveTo},
    {0x0234, 1, &Player::SelectPalette},
    {0x02FA, 5, &Player::CreatePen},
    {0x02FB, 0, &Player::CreatePlaceholder},  // font
    {0x02FC, 4, &Player::CreateBrush},
    {0x0324, 1, &Player::Polygon},
    {0x0325, 1, &Player::Polyline},
    {0x0410, 4, &Player::ScaleWindowExt},
    {0x0412, 4, &Player::ScaleViewportExt},
    {0x0416, 4, &Player::IntersectClipRect},
    {0x0418, 4, &Player::Ellipse},
    {0x041B, 4, &Player::Rectangle},
    {0x041D, 6, &Player::PatBlt},
    {0x041F, 4, &Player::SetPixel},
    {0x0538, 1, &Player::PolyPolygon},
    {0x061C, 6, &Player::RoundRect},
    {0x06FF, 0, &Player::CreatePlaceholder},  // region
    {0x0817, 8, &Player::Arc},
    {0x081A, 8, &Player::Pie},
    {0x0830, 8, &Player::Chord},
    {0x0940, 8, &Player::DibBitBlt},
    {0x0B41, 10, &Player::DibStretchBlt},
    {0x0D33, 9, &Player::SetDibToDevice},
    {0x0F43, 11, &Player::StretchDib},
};

void Player::Play(const velk_metafile &mf) {
    const uint8_t *p = mf.bytes.data() + kHeaderBytes, *end = mf.bytes.data() + mf.bytes.size();
    // The records were checked when the metafile was made.
    while (end - p >= 6) {
        const uint32_t words = U32(p);
        const uint16_t function = U16(p + 4);
        if (function == 0) break;
        if (stopped_) break;
        const Params params(p + 6, words - 3);
        for (const RecordKind &k : kRecords)
            if (k.function == function) {
                if (params.words() >= k.words) (this->*k.handler)(params);
                break;
            }
        p += size_t(words) * 2;
    }
}

}  // namespace
}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

VELK_HMETAFILE velk_metafile_create(const void *bits, size_t size) {
    const uint8_t *b = static_cast<const uint8_t *>(bits);
    if (!b || size < kHeaderBytes) return nullptr;
    const uint16_t type = U16(b), header_words = U16(b + 2), version = U16(b + 4);
    if ((type != 1 && type != 2) || header_words != 9 || (version != 0x0300 && version != 0x0100))
        return nullptr;
    // Every record inside the bytes, at least its own 3 words, up to an end record.
    size_t at = kHeaderBytes;
    for (;;) {
        if (size - at < 6) return nullptr;
        const uint32_t words = U32(b + at);
        if (words < 3 || words > (size - at) / 2) return nullptr;
        const uint16_t function = U16(b + at + 4);
        at += size_t(words) * 2;
        if (function == 0) break;
    }
    try {
        auto *mf = new velk_metafile;
        mf->bytes.assign(b, b + at);
        mf->objects = U16(b + 10);
        ++g_live_metafiles;
        return mf;
    } catch (...) {
        return nullptr;
    }
}

void velk_metafile_delete(VELK_HMETAFILE metafile) {
    if (!metafile) return;
    delete metafile;
    --g_live_metafiles;
}

int velk_metafile_live_count(void) { return g_live_metafiles.load(); }

int velk_metafile_play(VELK_HDC dc, VELK_HMETAFILE metafile, const VELK_METAFILE_VIEW *view) {
    if (!dc || !metafile || dc->kind == DcKind::kPlaceholder) return 0;
    VELK_METAFILE_VIEW start = {VELK_MM_TEXT, 0, 0, 1, 1, 0, 0, 1, 1};
    if (view) start = *view;
    if (start.WindowExtX == 0 || start.WindowExtY == 0 || start.ViewportExtX == 0 ||
        start.ViewportExtY == 0)
        return 0;
    if (!SurfaceOf(dc).pixels) return 1;  // nothing to draw on
    try {
        Player player(dc, *metafile, start);
        player.Play(*metafile);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
