// velk testcard: paints a test card (color bars, ramps, a circle) and saves it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "usage: velk testcard OUT [--size WxH] [--depth N] [--format NAME]\n"
    "\n"
    "Paints a test card - eight color bars, a gray ramp, a hue sweep, red, green\n"
    "and blue ramps and a circle - and saves it as OUT (format from the\n"
    "extension or --format; default size 640x480, 24 bits).\n";

struct Rgb {
    int r, g, b;
};

// Goes once round the color circle over the width, with one channel rising or falling in each
// sector. For x = 160 of 640, h is 384, which is sector 1 with f = 128 and gives (127, 255, 0). As
// x stays below the width, h is at most 1535 and the default case is sector 5.
Rgb Hue(int x, int width) {
    const int h = int(int64_t{x} * 1536 / width);  // six sectors of 256
    const int f = h % 256;
    switch (h / 256) {
        case 0: return {255, f, 0};
        case 1: return {255 - f, 255, 0};
        case 2: return {0, 255, f};
        case 3: return {0, 255 - f, 255};
        case 4: return {f, 0, 255};
        default: return {255, 0, 255 - f};
    }
}

// The color of picture pixel (x, y), y counted from the top.
Rgb CardPixel(int x, int y, int width, int height) {
    static constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    // On a 640x480 card the centre is (320, 240) and the radius 160. The thickness is 5, so the
    // ring covers distances 155 to 160. Comparing squares avoids a root, and 64 bits hold them for
    // large cards.
    const int64_t cx = width / 2, cy = height / 2, radius = std::min(width, height) / 3;
    const int64_t dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
    const int64_t thickness = std::max<int64_t>(1, radius / 30);
    // Tested before the bands so that the circle lies on top of them.
    if (d2 >= (radius - thickness) * (radius - thickness) && d2 <= radius * radius)
        return {255, 255, 255};
    // The height is divided into tenths. At 480 rows the bars fill rows 0-191, the gray ramp
    // 192-287, the hue sweep 288-383 and the color ramps the rest.
    const int band = int(int64_t{y} * 10 / height);
    // Dividing by width - 1 lets the last column reach 255; the max prevents a division by zero on
    // a card one pixel wide.
    const int ramp = int(int64_t{x} * 255 / std::max(1, width - 1));
    if (band < 4) return kBars[int64_t{x} * 8 / width];
    if (band < 6) return {ramp, ramp, ramp};
    if (band < 8) return Hue(x, width);
    // Thirtieths of the height split the last two tenths into six strips, so red, green and blue
    // appear twice, each 16 rows high at 480.
    const int strip = int((int64_t{y} * 30 / height) % 3);
    return strip == 0 ? Rgb{ramp, 0, 0} : strip == 1 ? Rgb{0, ramp, 0} : Rgb{0, 0, ramp};
}

}  // namespace

int RunTestCard(int argc, char **argv) {
    const char *out = nullptr;
    const FormatName *format = nullptr;
    // The depth applies to the saved file alone; the card itself is painted with 24 bits.
    int width = 640, height = 480, depth = 24;
    Arguments args(argc, argv);
    while (const char *next = args.Next()) {
        const std::string arg = next;
        if (!args.IsOption()) {
            if (out) return Usage("testcard", "unexpected '" + arg + "'");
            out = next;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (arg != "--size" && arg != "--depth" && arg != "--format")
            return Usage("testcard", "unknown option '" + arg + "'");
        const char *value = args.Value();
        if (!value) return Usage("testcard", arg + " needs a value");
        if (arg == "--size") {
            if (!ParseSize(value, &width, &height)) return Usage("testcard", "--size takes WxH");
        } else if (arg == "--depth") {
            if (!ParseDepth(value, &depth))
                return Usage("testcard", "--depth takes 1, 4, 8, 16, 24 or 32");
        } else if (!(format = FormatByName(value))) {
            return Usage("testcard", "unknown format");
        }
    }
    if (!out) return Usage("testcard", "name the output file");
    if (!format && !(format = FormatByExtension(out)))
        return Usage("testcard", std::string("cannot tell the format from '") + out + "'");

    BitmapDesc card{};
    // TOP_LEFT makes row 0 the top one, matching the y that CardPixel expects, and ORDER_BGR fixes
    // the byte order used in the loop below.
    StatusCode status =
        VELK_CreateBitmap(&card, MEMKIND_ANY, width, height, 24, ORDER_BGR, nullptr, TOP_LEFT);
    if (status != STATUS_OK) return Fail("testcard", "creating the image", status);
    // Sized by the bitmap's own line length, which may include padding beyond three bytes per
    // pixel. The vector starts zeroed, so such bytes are defined.
    std::vector<uint8_t> row(size_t(card.BytesPerLine));
    VELK_AccessBitmap(&card);
    for (int y = 0; y < height && status == STATUS_OK; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = CardPixel(x, y, width, height);
            row[3 * size_t(x)] = uint8_t(c.b);
            row[3 * size_t(x) + 1] = uint8_t(c.g);
            row[3 * size_t(x) + 2] = uint8_t(c.r);
        }
        const int put = VELK_PutBitmapRow(&card, row.data(), y, card.BytesPerLine);
        // A negative result is an error code; storing it in status ends the loop through its
        // condition.
        if (put < 0) status = put;
    }
    // Pairs with VELK_AccessBitmap and runs after a failed row as well. The card is then saved
    // just when the whole loop succeeded, and freed either way.
    VELK_ReleaseBitmap(&card);
    if (status == STATUS_OK) status = VELK_SaveBitmap(out, &card, format->code, depth, 0);
    VELK_FreeBitmap(&card);
    if (status != STATUS_OK) return Fail("testcard", out, status);
    std::printf("%s: %dx%d, %d-bit %s test card\n", out, width, height, depth, format->name);
    return kOk;
}

}  // namespace cli
