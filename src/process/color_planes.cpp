// Color spaces and color planes: runs of pixels converted between seven
// color spaces through blue, green, red; bitmaps split into 8-bit planes of
// one space and built back from them.
#include <algorithm>
#include <cstring>

#include "color/convert.h"
#include "core/guard.h"
#include "process/color_math.h"
#include "process/process.h"

using namespace velk;
using namespace velk::process;

namespace {

// The index is the COLORSPACE_ value itself, so the entries must stay in the constants' order. YUV
// and YIQ take 6 bytes because their components are three signed 16-bit words; CMYK takes four
// single bytes.
constexpr int kSpaceBytes[7] = {3, 6, 4, 3, 3, 6, 3};
constexpr int SpaceBytes(int space) { return kSpaceBytes[space]; }

inline uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }
// Copying through memcpy lets p have any alignment; a run of pixels may start at an odd address.
inline int16_t Word(const uint8_t *p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void PutWord(uint8_t *p, int v) {
    const int16_t w = int16_t(v);
    std::memcpy(p, &w, 2);
}

// Full intensity 16384 back to 0..255; a value just outside the range is
// held at its end instead of wrapping to the other one.
inline uint8_t FromScale(int v) { return Clamp255(v * 255 / 16384); }
// Both directions truncate, so a trip there and back can lose a step: 128 becomes 8224, and
// FromScale gives 127.
inline int ToScale(int v) { return v * 16384 / 255; }

// One pixel of `space` at p to blue, green, red.
void ToBgr(int space, const uint8_t *p, uint8_t *bgr) {
    switch (space) {
        case COLORSPACE_BGR: std::memcpy(bgr, p, 3); break;
        case COLORSPACE_YUV: {
            const int y = Word(p), u = Word(p + 2), v = Word(p + 4);
            // Red and blue come back by adding the luma to the two differences; green is what
            // remains of the luma once their weighted shares are taken out, divided by its own
            // weight of 587. For y 4898, u -4898, v 11486 this gives r 16384, b 0 and g -1, which
            // FromScale brings to 0.
            const int r = y + v, b = y + u, g = (1000 * y - 299 * r - 114 * b) / 587;
            bgr[0] = FromScale(b), bgr[1] = FromScale(g), bgr[2] = FromScale(r);
            break;
        }
        case COLORSPACE_CMYK:
            // Black is added to each ink, and a caller's pixel may sum past 255, so the result is
            // held at 0. Pixels made by FromBgr do not exceed 255 here.
            bgr[0] = Clamp255(255 - p[2] - p[3]);
            bgr[1] = Clamp255(255 - p[1] - p[3]);
            bgr[2] = Clamp255(255 - p[0] - p[3]);
            break;
        case COLORSPACE_HSV: {
            const Rgb8 c = FromHsv(p[0], p[1], p[2]);
            // FromHsv keeps each channel between its lo and V, both within a byte, so the casts
            // drop nothing.
            bgr[0] = uint8_t(c.b), bgr[1] = uint8_t(c.g), bgr[2] = uint8_t(c.r);
            break;
        }
        case COLORSPACE_HLS: {
            // The bytes are hue, lightness, saturation: the last two stand the other way round
            // from HSV, where saturation comes second.
            const Rgb8 c = FromHls(p[0], p[1], p[2]);
            bgr[0] = uint8_t(c.b), bgr[1] = uint8_t(c.g), bgr[2] = uint8_t(c.r);
            break;
        }
        case COLORSPACE_YIQ: {
            const int y = Word(p), i = Word(p + 2), q = Word(p + 4);
            // The weights are in thousandths and may overshoot full intensity: y 16384 with i and
            // q at 0 makes blue 16515, or 257 after scaling, which FromScale holds at 255.
            bgr[0] = FromScale((1008 * y - 1110 * i + 1700 * q) / 1000);
            bgr[1] = FromScale((997 * y - 271 * i - 645 * q) / 1000);
            bgr[2] = FromScale((1003 * y + 955 * i + 618 * q) / 1000);
            break;
        }
        default:  // COLORSPACE_CMY
            bgr[0] = uint8_t(255 - p[2]), bgr[1] = uint8_t(255 - p[1]), bgr[2] = uint8_t(255 - p[0]);
            break;
    }
}

// The reverse of ToBgr, writing SpaceBytes(space) bytes at p. An unlisted space falls to the CMY
// case, so callers check the space first.
void FromBgr(int space, const uint8_t *bgr, uint8_t *p) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    switch (space) {
        case COLORSPACE_BGR: std::memcpy(p, bgr, 3); break;
        case COLORSPACE_YUV: {
            const int bs = ToScale(b), gs = ToScale(g), rs = ToScale(r);
            // The weights sum to 1000, so any gray has a luma equal to its scaled components and
            // both differences are 0. The differences can be negative but stay within 16384 either
            // way, which fits a signed word.
            const int y = (587 * gs + 299 * rs + 114 * bs) / 1000;
            PutWord(p, y), PutWord(p + 2, bs - y), PutWord(p + 4, rs - y);
            break;
        }
        case COLORSPACE_CMYK: {
            // The part common to all three inks moves to black, leaving at least one ink at 0. Red
            // 200, green 100, blue 50 gives inks 55, 155, 205, stored as 0, 100, 150 with black
            // 55.
            const int c = 255 - r, m = 255 - g, ye = 255 - b, k = std::min({c, m, ye});
            p[0] = uint8_t(c - k), p[1] = uint8_t(m - k), p[2] = uint8_t(ye - k), p[3] = uint8_t(k);
            break;
        }
        case COLORSPACE_HSV: {
            const Hsv c = ToHsv(r, g, b);
            p[0] = uint8_t(c.h), p[1] = uint8_t(c.s), p[2] = uint8_t(c.v);
            break;
        }
        case COLORSPACE_HLS: {
            const Hls c = ToHls(r, g, b);
            p[0] = uint8_t(c.h), p[1] = uint8_t(c.l), p[2] = uint8_t(c.s);
            break;
        }
        case COLORSPACE_YIQ: {
            const int bs = ToScale(b), gs = ToScale(g), rs = ToScale(r);
            PutWord(p, (587 * gs + 114 * bs + 299 * rs) / 1000);
            PutWord(p + 2, (596 * rs - 321 * bs - 275 * gs) / 1000);
            PutWord(p + 4, (311 * bs + 212 * rs - 528 * gs) / 1000);
            break;
        }
        default:  // COLORSPACE_CMY
            p[0] = uint8_t(255 - r), p[1] = uint8_t(255 - g), p[2] = uint8_t(255 - b);
            break;
    }
}

// Through a buffer of blue-green-red triples, so that source and target may
// overlap whatever their pixel sizes.
StatusCode ConvertSpace(const uint8_t *source, uint8_t *target, int count, int from, int to) {
    // The size is computed in size_t so that three times a large count does not overflow int.
    ScratchBuffer bgr(3 * size_t(count));
    if (!bgr.ok()) return STATUS_OUT_OF_MEMORY;
    const int in = SpaceBytes(from), out = SpaceBytes(to);
    for (int i = 0; i < count; ++i) ToBgr(from, source + size_t(i) * in, bgr.data() + 3 * size_t(i));
    // This must remain a second loop: converting BGR to YUV in place, the 6 bytes written for
    // pixel 0 would cover pixel 1 before it was read.
    for (int i = 0; i < count; ++i) FromBgr(to, bgr.data() + 3 * size_t(i), target + size_t(i) * out);
    return STATUS_OK;
}

// Indexed by plane type. Only spaces with one-byte components belong here, at most four of them,
// since Separate and Merge treat the byte count as the number of planes.
constexpr int kPlaneSpaces[5] = {COLORSPACE_BGR, COLORSPACE_CMYK, COLORSPACE_HSV, COLORSPACE_HLS,
                                 COLORSPACE_CMY};

bool ValidSpace(int space) { return space >= 0 && space <= COLORSPACE_CMY; }
bool ValidPlanes(int type) { return type >= 0 && type <= PLANES_CMY; }

// Works row by row: the stored row becomes 24-bit BGR, then the plane space, and each component is
// picked out into its own plane.
StatusCode Separate(BitmapDesc *bitmap, BitmapDesc **planes, int type) {
    StatusCode status = CheckBitmap(bitmap);
    if (status != STATUS_OK) return status;
    if (!ValidPlanes(type) || !planes) return STATUS_BAD_PARAMETER;
    const int space = kPlaneSpaces[type], count = SpaceBytes(space);
    // Only the entries the type uses are examined, four for CMYK and three otherwise, so a shorter
    // array is enough for the other types.
    for (int k = 0; k < count; ++k)
        if (!planes[k]) return STATUS_BAD_PARAMETER;
    const int width = bitmap->Width, height = bitmap->Height;
    // The row is converted in place, so its buffer must hold the larger of the stored form and
    // three bytes per pixel: 80 pixels at 1 bit are 10 bytes of data but 240 after conversion.
    ScratchBuffer row(std::max<size_t>(size_t(bitmap->BytesPerLine), 3 * size_t(width)) + 4),
        converted(4 * size_t(width) + 4), plane_row(size_t(width) + 4);
    if (!row.ok() || !converted.ok() || !plane_row.ok()) return STATUS_OUT_OF_MEMORY;
    VELK_RGBQUAD colors[256] = {};
    if (bitmap->BitsPerPixel <= 8) ColorsInForce(bitmap, colors);

    // The planes are made aside and handed over only when all are done, so
    // that a failure leaves none allocated and a plane entry may even name
    // the bitmap itself.
    BitmapDesc made[4] = {};
    // Frees all four records, including those not yet created; these are still zeroed from their
    // initialization.
    auto discard = [&] {
        for (BitmapDesc &plane : made) VELK_FreeBitmap(&plane);
    };
    for (int k = 0; k < count; ++k) {
        // The planes take the bitmap's own view perspective, which lets the copying below use the
        // same row index for both.
        status = VELK_CreateBitmap(&made[k], MEMKIND_ANY, width, height, 0, 0, nullptr,
                                   bitmap->ViewPerspective);
        if (status != STATUS_OK) {
            discard();
            return status;
        }
    }
    {
        // The inner block destroys these accesses before the planes are freed or handed to the
        // caller.
        ScopedAccess bitmap_access(bitmap);
        ScopedAccess a0(&made[0]), a1(&made[1]), a2(&made[2]), a3(&made[3]);
        Progress progress(height);
        // An answer of 1 keeps the loop going. A failed row or any other value from the progress
        // ends it, and the last answer becomes the status.
        int answer = progress.Start();
        for (int y = 0; answer == 1 && y < height; ++y) {
            status = ReadRow(bitmap, y, row.data());
            if (status == STATUS_OK)
                status = ConvertBuffer(row.data(), width, bitmap->BitsPerPixel, 24, bitmap->Order,
                                       ORDER_BGR, colors, nullptr);
            if (status == STATUS_OK) status = ConvertSpace(row.data(), converted.data(), width, 0, space);
            for (int k = 0; status == STATUS_OK && k < count; ++k) {
                // Takes component k of each pixel: with four components and k 3, bytes 3, 7, 11
                // and so on form the black plane.
                for (int x = 0; x < width; ++x) plane_row.data()[x] = converted.data()[size_t(x) * count + k];
                status = WriteBytes(&made[k], y, 0, plane_row.data(), width);
            }
            answer = status != STATUS_OK ? status : progress.Step();
        }
        status = answer;
    }
    if (status != STATUS_OK) {
        discard();
        return status;
    }
    // Copying the records passes the pixel storage to the caller, so made must not be freed after
    // this point.
    for (int k = 0; k < count; ++k) *planes[k] = made[k];
    return STATUS_OK;
}

StatusCode Merge(BitmapDesc *dst, BitmapDesc **planes, int type) {
    if (!dst || !planes || !ValidPlanes(type)) return STATUS_BAD_PARAMETER;
    const int space = kPlaneSpaces[type], count = SpaceBytes(space);
    int width = 0, height = 0;
    size_t widest = 0;
    for (int k = 0; k < count; ++k) {
        StatusCode status = CheckBitmap(planes[k]);
        if (status != STATUS_OK) return status;
        // Planes may differ in size, and the result covers only what they share: 100x80, 90x85 and
        // 100x90 merge to 90x80.
        width = k ? std::min(width, planes[k]->Width) : planes[k]->Width;
        height = k ? std::min(height, planes[k]->Height) : planes[k]->Height;
        widest = std::max(widest, size_t(planes[k]->BytesPerLine));
    }
    // A plane row of the merged width at the plane's own depth, widened in
    // place to one gray byte per pixel.
    ScratchBuffer plane_row(std::max(widest, size_t(width)) + 4),
        interleaved(size_t(count) * size_t(width) + 4), out(3 * size_t(width) + 4);
    if (!plane_row.ok() || !interleaved.ok() || !out.ok()) return STATUS_OUT_OF_MEMORY;
    // One palette for each plane, because their depths and colors may differ.
    VELK_RGBQUAD colors[4][256] = {};
    for (int k = 0; k < count; ++k)
        if (planes[k]->BitsPerPixel <= 8) ColorsInForce(planes[k], colors[k]);
    BitmapDesc merged{};
    if (VELK_CreateBitmap(&merged, MEMKIND_ANY, width, height, 24, ORDER_BGR, nullptr, BOTTOM_LEFT) !=
        STATUS_OK) {
        VELK_FreeBitmap(&merged);
        return STATUS_OUT_OF_MEMORY;
    }
    StatusCode status;
    {
        ScopedAccess merged_access(&merged);
        // With three planes there is no planes[3] to read, so the last access opens planes[2] a
        // second time.
        ScopedAccess a0(planes[0]), a1(planes[1]), a2(planes[2]), a3(planes[count > 3 ? 3 : 2]);
        Progress progress(height);
        int answer = progress.Start();
        for (int y = 0; answer == 1 && y < height; ++y) {
            status = STATUS_OK;
            for (int k = 0; status == STATUS_OK && k < count; ++k) {
                BitmapDesc *plane = planes[k];
                // Bits are rounded up to whole bytes, so 10 pixels at 1 bit need 2. The 64-bit
                // product keeps a wide row from overflowing.
                const int bytes = int((int64_t{width} * plane->BitsPerPixel + 7) / 8);
                status = ReadBytes(plane, StoredRow(plane, y), 0, plane_row.data(), bytes);
                if (status == STATUS_OK)
                    status = ConvertBuffer(plane_row.data(), width, plane->BitsPerPixel, CONVERT_GRAY,
                                           plane->Order, plane->Order, colors[k], nullptr);
                for (int x = 0; status == STATUS_OK && x < width; ++x)
                    interleaved.data()[size_t(x) * count + k] = plane_row.data()[x];
            }
            if (status == STATUS_OK) status = ConvertSpace(interleaved.data(), out.data(), width, space, 0);
            // The merged bitmap is made BOTTOM_LEFT, so its rows are filled from the last stored
            // one back: of 10 rows, y 0 goes to row 9.
            if (status == STATUS_OK) status = WriteBytes(&merged, height - 1 - y, 0, out.data(), 3 * width);
            answer = status != STATUS_OK ? status : progress.Step();
        }
        status = answer;
    }
    // The target record is written only on success; until then dst keeps what it held.
    if (status != STATUS_OK) {
        VELK_FreeBitmap(&merged);
        return status;
    }
    *dst = merged;
    return STATUS_OK;
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_ConvertColorSpace(const void *source, void *target, int count,
                                           int fromSpace, int toSpace) {
    return Guarded([&]() -> StatusCode {
        if (!ValidSpace(fromSpace) || !ValidSpace(toSpace) || count < 0) return STATUS_BAD_PARAMETER;
        // An empty run succeeds even with null pointers, but an invalid space is refused before
        // this whatever the count.
        if (count == 0) return STATUS_OK;
        if (!source || !target) return STATUS_BAD_PARAMETER;
        return ConvertSpace(static_cast<const uint8_t *>(source), static_cast<uint8_t *>(target),
                            count, fromSpace, toSpace);
    });
}

VELK_API StatusCode VELK_ColorSeparateBitmap(BitmapDesc *bitmap, BitmapDesc **planes, int type) {
    return Guarded([&]() -> StatusCode { return Separate(bitmap, planes, type); });
}

// The planes are only read and remain the caller's; on success dst receives a newly created 24-bit
// bitmap.
VELK_API StatusCode VELK_ColorMergeBitmap(BitmapDesc *dst, BitmapDesc **planes, int type) {
    return Guarded([&]() -> StatusCode { return Merge(dst, planes, type); });
}

}  // extern "C"
