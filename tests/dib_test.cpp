// Packed device-independent bitmaps, bitmap objects, the clipboard and
// screen capture: round trips, the packed-bitmap checks, and BMP files made
// from packed bitmaps read by Pillow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "display_util.h"
#include "screen_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;
using velk_test::Device;

// Red is the low byte, so 0x0000FF is red and 0xFF0000 is blue. Eight colors fit even a 16-entry
// palette.
const VELK_COLORREF kColors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x000000, 0x808080, 0x00FFFF, 0x203040};

// The expected color of picture pixel (x, y), with y counted from the top. MakeBitmap writes it
// and ExpectPicture compares against it, so both must use the same depth, even when the bitmap has
// changed depth in between.
VELK_COLORREF ColorAt(int depth, int x, int y) {
    if (depth == 1) return (x + y) % 3 ? 0xFFFFFF : 0;
    if (depth == 4) return kColors[(x + 2 * y) % 8];
    if (depth == 8) return kColors[(x * 3 + y) % 8];
    const uint32_t v = uint32_t(x * 37 + y * 11);
    const VELK_COLORREF c = (v & 0xFF) | ((v * 3) & 0xFF) << 8 | ((v * 7) & 0xFF) << 16;
    // At 16 bits each channel keeps its top five bits and repeats the upper three of them below:
    // 0x25 becomes 0x20, then 0x20 | 0x01 = 0x21. The mask 0x070707 drops bits shifted in from the
    // neighboring channel.
    return depth == 16 ? (c & 0xF8F8F8) | ((c & 0xF8F8F8) >> 5 & 0x070707) : c;
}

// A bitmap whose colors every depth holds exactly (palettes of kColors).
void MakeBitmap(Bitmap &b, int depth, int width, int height, int perspective = BOTTOM_LEFT,
                int order = ORDER_BGR) {
    std::vector<VELK_RGBQUAD> palette(256, VELK_RGBQUAD{0, 0, 0, 0});
    // A quad starts with blue, which a VELK_COLORREF keeps in bits 16-23, hence the shifts 16, 8
    // and 0. The other 248 entries stay black.
    for (int i = 0; i < 8; ++i)
        palette[i] = {uint8_t(kColors[i] >> 16), uint8_t(kColors[i] >> 8), uint8_t(kColors[i]), 0};
    // ColorAt gives only black and white at one bit, while the first two kColors are red and
    // green, so both entries are replaced.
    if (depth == 1) palette[0] = {0, 0, 0, 0}, palette[1] = {255, 255, 255, 0};
    ASSERT_EQ(VELK_CreateBitmap(b.get(), MEMKIND_GLOBAL, width, height, depth, order,
                                depth <= 8 ? palette.data() : nullptr, perspective),
              STATUS_OK);
    VELK_AccessBitmap(b.get());
    // Pixels are addressed by stored row. A bottom-left bitmap stores the picture upside down:
    // with height 7, picture row 0 goes to stored row 6.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            VELK_PutPixelColor(b.get(), perspective == BOTTOM_LEFT ? height - 1 - y : y, x, ColorAt(depth, x, y));
    VELK_ReleaseBitmap(b.get());
}

// The color of picture pixel (x, y) of any bitmap.
VELK_COLORREF Picture(BitmapDesc *d, int x, int y) {
    // Undoes the row flip of MakeBitmap by looking at the bitmap's own perspective, so a
    // conversion may change the row order without changing the answer. Access is taken and
    // released per pixel, so callers need not hold it.
    VELK_AccessBitmap(d);
    const VELK_COLORREF c =
        VELK_GetPixelColor(d, d->ViewPerspective == TOP_LEFT ? y : d->Height - 1 - y, x);
    VELK_ReleaseBitmap(d);
    return c;
}

// The size is asserted first because the loop would otherwise read outside a smaller bitmap. A
// failed ASSERT leaves only this helper; the calling test goes on.
void ExpectPicture(BitmapDesc *d, int depth, int width, int height) {
    ASSERT_EQ(d->Width, width);
    ASSERT_EQ(d->Height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(Picture(d, x, y), ColorAt(depth, x, y)) << x << "," << y;
}

// Copies the whole block, so the bytes can still be read after the block has been freed or handed
// to a bitmap. The block stays with the caller.
std::vector<uint8_t> BlockBytes(VELK_HGLOBAL block) {
    const auto *p = static_cast<const uint8_t *>(velk_global_lock(block));
    std::vector<uint8_t> bytes(p, p + velk_global_size(block));
    velk_global_unlock(block);
    return bytes;
}

// The caller owns the new block until a conversion accepts it.
VELK_HGLOBAL BlockOf(const std::vector<uint8_t> &bytes) {
    VELK_HGLOBAL block = velk_global_alloc(0, bytes.size());
    std::memcpy(velk_global_lock(block), bytes.data(), bytes.size());
    velk_global_unlock(block);
    return block;
}

// memcpy allows unaligned offsets, such as the file size at offset 2 of a BMP header. Bytes go in
// host order, which matches the format on little-endian machines. The vector must already reach
// past the written value.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

}  // namespace

TEST(PackedDib, RoundTripsAtEveryDepthAndRowOrder) {
    for (int depth : {1, 4, 8, 16, 24, 32})
        for (int perspective : {BOTTOM_LEFT, TOP_LEFT})
            for (int order : {ORDER_BGR, ORDER_RGB}) {
                if (depth <= 8 && order == ORDER_RGB) continue;
                SCOPED_TRACE(std::to_string(depth) + " bits, perspective " + std::to_string(perspective) +
                             ", order " + std::to_string(order));
                Bitmap source;
                MakeBitmap(source, depth, 13, 7, perspective, order);
                // Only the horizontal resolution is changed; the vertical one keeps its default of
                // 150, which makes a swap of the two visible.
                source->XResolution = 300;
                VELK_HGLOBAL dib = VELK_ConvertToDIB(source.get());
                ASSERT_NE(dib, nullptr);
                // Taken before VELK_ChangeFromDIB gets the block, as the second conversion below
                // reads from this copy.
                const auto bytes = BlockBytes(dib);
                VELK_BITMAPINFOHEADER h;
                std::memcpy(&h, bytes.data(), 40);
                // Packed bitmaps are written with 1, 4, 8 or 24 bits, so 16- and 32-bit sources
                // both arrive as 24.
                EXPECT_EQ(h.biBitCount, depth > 8 ? 24 : depth);
                EXPECT_EQ(h.biHeight, 7) << "bottom-up";
                EXPECT_EQ(h.biXPelsPerMeter, 11811) << "300 dpi rounded to nearest";
                // 150 / 0.0254 is 5905.5, rounded up; reading it back must give 150 again.
                EXPECT_EQ(h.biYPelsPerMeter, 5906);
                Bitmap back;
                ASSERT_EQ(VELK_ChangeFromDIB(back.get(), dib), STATUS_OK);
                EXPECT_EQ(back->XResolution, 300);
                EXPECT_EQ(back->YResolution, 150);
                ExpectPicture(back.get(), depth, 13, 7);
                // The rows as passed to VELK_ConvertFromDIB.
                Bitmap again;
                // The rows start after the header and a table of four-byte entries; above 8 bits
                // there is no table, so they start at byte 40.
                const int colors = depth <= 8 ? int(h.biClrUsed) : 0;
                ASSERT_EQ(VELK_ConvertFromDIB(again.get(), reinterpret_cast<const VELK_BITMAPINFOHEADER *>(bytes.data()),
                                              bytes.data() + 40 + 4 * colors),
                          STATUS_OK);
                ExpectPicture(again.get(), depth, 13, 7);
            }
}

TEST(PackedDib, ChangeToDibGrowsTheBitmapsOwnBlock) {
    Bitmap bitmap;
    MakeBitmap(bitmap, 8, 5, 3);
    const void *storage = bitmap->Storage;
    VELK_HGLOBAL dib = VELK_ChangeToDIB(bitmap.get());
    // The same handle as the old storage shows that the block was resized in place rather than
    // replaced. The cleared ALLOCATED flag shows that the bitmap gave it up.
    ASSERT_EQ(static_cast<void *>(dib), storage);
    EXPECT_FALSE(bitmap->Flags & ALLOCATED);
    // Five one-byte pixels pad to 8 per row: 40 + 1024 + 24 = 1088 bytes.
    EXPECT_EQ(velk_global_size(dib), 40u + 4 * 256 + 8 * 3);
    Bitmap back;
    ASSERT_EQ(VELK_ChangeFromDIB(back.get(), dib), STATUS_OK);
    ExpectPicture(back.get(), 8, 5, 3);

    Bitmap locked;
    MakeBitmap(locked, 24, 2, 2);
    VELK_AccessBitmap(locked.get());
    EXPECT_EQ(VELK_ChangeToDIB(locked.get()), nullptr) << "locked storage stays";
    VELK_ReleaseBitmap(locked.get());
    // A refusal must leave the bitmap its storage, or the caller would lose the picture.
    EXPECT_TRUE(locked->Flags & ALLOCATED);
}

TEST(PackedDib, EveryFieldIsCheckedAgainstTheBlock) {
    // A 4 x 2 8-bit DIB with two colors used.
    std::vector<uint8_t> good(40 + 8 + 8, 0);
    // Header offsets used here and by the cases: 0 header size, 4 width, 8 height, 12 planes, 14
    // bits per pixel, 16 compression, 32 colors used. The block is 56 bytes: 40 of header, 8 of
    // table, 8 of rows.
    Put32(good, 0, 40);
    Put32(good, 4, 4);
    Put32(good, 8, 2);
    Put16(good, 12, 1);
    Put16(good, 14, 8);
    Put32(good, 32, 2);
    good[40] = 10, good[41] = 20, good[42] = 30;  // entry 0
    good[44] = 40, good[45] = 50, good[46] = 60;  // entry 1
    good[48 + 1] = 1;                             // bottom row: 0 1 0 0
    struct Case {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
        StatusCode expected;
    };
    // Each case spoils one property of the good block. 200 colors would need 40 + 800 bytes and
    // three rows 48 + 12 = 60, both more than the 56 there are; 50 bytes hold the table but only
    // half of the first row. A negative height is no error: it marks rows stored from the top.
    const Case cases[] = {
        {"as made", [](std::vector<uint8_t> &) {}, STATUS_OK},
        {"header size 20", [](std::vector<uint8_t> &b) { Put32(b, 0, 20); }, STATUS_BAD_PARAMETER},
        {"zero width", [](std::vector<uint8_t> &b) { Put32(b, 4, 0); }, STATUS_BAD_PARAMETER},
        {"negative width", [](std::vector<uint8_t> &b) { Put32(b, 4, uint32_t(-4)); }, STATUS_BAD_PARAMETER},
        {"two planes", [](std::vector<uint8_t> &b) { Put16(b, 12, 2); }, STATUS_NOT_SUPPORTED},
        {"compressed", [](std::vector<uint8_t> &b) { Put32(b, 16, 1); }, STATUS_NOT_SUPPORTED},
        {"16 bits", [](std::vector<uint8_t> &b) { Put16(b, 14, 16); }, STATUS_NOT_SUPPORTED},
        {"300 colors", [](std::vector<uint8_t> &b) { Put32(b, 32, 300); }, STATUS_BAD_PARAMETER},
        {"colors past the block", [](std::vector<uint8_t> &b) { Put32(b, 32, 200); }, STATUS_BAD_PARAMETER},
        {"rows past the block", [](std::vector<uint8_t> &b) { Put32(b, 8, 3); }, STATUS_BAD_PARAMETER},
        {"a huge size", [](std::vector<uint8_t> &b) { Put32(b, 4, 1 << 30), Put32(b, 8, 1 << 30); }, STATUS_LIMIT_EXCEEDED},
        {"cut short", [](std::vector<uint8_t> &b) { b.resize(50); }, STATUS_BAD_PARAMETER},
        {"top-down", [](std::vector<uint8_t> &b) { Put32(b, 8, uint32_t(-2)); }, STATUS_OK},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        VELK_HGLOBAL block = BlockOf(bytes);
        Bitmap bitmap;
        EXPECT_EQ(VELK_ChangeFromDIB(bitmap.get(), block), c.expected) << c.what;
        // A refused block still belongs to the test and is freed here; an accepted one has passed
        // to the bitmap, so freeing it too would be a double free.
        if (c.expected != STATUS_OK) {
            velk_global_free(block);
            continue;
        }
        EXPECT_EQ(bitmap->ColorCount, 2) << c.what;
        // The bytes are the same, but the first stored row is now the top one, so the pixel with
        // entry 1 moves from y = 1 to y = 0.
        const bool top_down = std::string(c.what) == "top-down";
        EXPECT_EQ(Picture(bitmap.get(), 1, top_down ? 0 : 1), 0x28323Cu) << c.what << ": entry 1 (blue 40, green 50, red 60)";
        EXPECT_EQ(Picture(bitmap.get(), 0, 0), 0x0A141Eu) << c.what << ": entry 0";
    }
    EXPECT_EQ(VELK_ChangeFromDIB(nullptr, nullptr), STATUS_BAD_PARAMETER);
}

TEST(PackedDib, OlderHeadersAndGrayTablesAreRead) {
    // 12-byte header, 3-byte entries, a 2 x 1 1-bit image of gray colors.
    std::vector<uint8_t> bytes(12 + 6 + 4, 0);
    // This header has 16-bit fields: width at 4, height at 6, planes at 8, bits at 10. It has no
    // color count, so the table length follows from the depth: one bit means two entries.
    Put32(bytes, 0, 12);
    Put16(bytes, 4, 2);
    Put16(bytes, 6, 1);
    Put16(bytes, 8, 1);
    Put16(bytes, 10, 1);
    bytes[12] = bytes[13] = bytes[14] = 0x20;
    bytes[15] = bytes[16] = bytes[17] = 0xE0;
    // 0x40 is 0100 0000: the leftmost pixel is the high bit, 0, and the next is 1.
    bytes[18] = 0x40;  // pixels 0, 1
    VELK_HGLOBAL block = BlockOf(bytes);
    Bitmap bitmap;
    ASSERT_EQ(VELK_ChangeFromDIB(bitmap.get(), block), STATUS_OK);
    // Nothing in the header says gray; both entries simply have equal red, green and blue.
    EXPECT_TRUE(bitmap->Flags & GRAY_PALETTE);
    EXPECT_EQ(bitmap->XResolution, 150) << "none stored";
    EXPECT_EQ(Picture(bitmap.get(), 0, 0), 0x202020u);
    EXPECT_EQ(Picture(bitmap.get(), 1, 0), 0xE0E0E0u);
}

TEST(PackedDib, ConvertFromDibReadsOnlyTheColorsItsHeaderHolds) {
    // A header with two colors used and exactly two table entries behind it
    // (the block ends there): the table is not read past them.
    std::vector<uint8_t> info(40 + 8, 0);
    Put32(info, 0, 40);
    Put32(info, 4, 3);
    Put32(info, 8, 1);
    Put16(info, 12, 1);
    Put16(info, 14, 8);
    Put32(info, 32, 2);
    info[40 + 2] = 255;          // entry 0 red
    info[44 + 1] = 255;          // entry 1 green
    // Three pixels padded to four bytes, kept apart from the header and table. Pixel 0 uses entry
    // 1 (green) and pixel 1 entry 0 (red).
    const uint8_t rows[4] = {1, 0, 1, 0};
    Bitmap bitmap;
    ASSERT_EQ(VELK_ConvertFromDIB(bitmap.get(), reinterpret_cast<const VELK_BITMAPINFOHEADER *>(info.data()), rows),
              STATUS_OK);
    EXPECT_EQ(bitmap->ColorCount, 2);
    EXPECT_EQ(Picture(bitmap.get(), 0, 0), 0x00FF00u);
    EXPECT_EQ(Picture(bitmap.get(), 1, 0), 0x0000FFu);
}

TEST(PackedDib, BmpFilesMadeFromThemReadInPillow) {
    VELK_REQUIRE_PILLOW();
    // The process id keeps test processes running at the same time out of each other's files.
    const std::string dir = ::testing::TempDir() + "dib_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    for (int depth : {1, 4, 8, 24, 32}) {
        Bitmap source;
        MakeBitmap(source, depth, 11, 5, TOP_LEFT);
        VELK_HGLOBAL dib = VELK_ConvertToDIB(source.get());
        ASSERT_NE(dib, nullptr);
        // The 14-byte file header that a packed bitmap lacks: the letters BM, the file size at
        // offset 2 and the offset of the rows at 10.
        std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const auto bytes = BlockBytes(dib);
        velk_global_free(dib);
        uint32_t colors;
        std::memcpy(&colors, bytes.data() + 32, 4);
        Put32(file, 2, uint32_t(14 + bytes.size()));
        // The rows follow both headers and the table: 14 + 40 = 54 without colors, 1078 with 256
        // of them.
        Put32(file, 10, 14 + 40 + 4 * colors);
        file.insert(file.end(), bytes.begin(), bytes.end());
        const std::string bmp = dir + "/d" + std::to_string(depth) + ".bmp";
        ASSERT_TRUE(velk_test::WriteFile(bmp, file));
        // Rows from the top, each color as a decimal number with red lowest, which is the same
        // text the Python program prints.
        std::string expected;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) expected += std::to_string(ColorAt(depth, x, y)) + ",";
        const std::string program = std::string(velk_test::kSystemPython) +
            " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]).convert('RGB'); "
            "print(''.join(str(r | g << 8 | b << 16) + ',' for r, g, b in im.getdata()))\" " + bmp + " > " + bmp + ".txt";
        ASSERT_EQ(velk_test::RunCommand(program), 0);
        const auto got = velk_test::ReadFile(bmp + ".txt");
        EXPECT_EQ(std::string(got.begin(), got.end()), expected + "\n") << depth << " bits";
    }
    velk_test::RunCommand("rm -rf '" + dir + "'");
}

TEST(DeviceDependentBitmaps, RoundTripThroughDevicesOfEveryKind) {
    struct Case {
        int device_depth;
        bool palette_device;
        int bitmap_depth;
    };
    // Pictures whose colors the device shows exactly: the palette devices
    // realize the bitmap's colors; fixed-color devices get black and white.
    const Case cases[] = {{24, false, 24}, {32, false, 8}, {16, false, 16}, {8, true, 8}, {8, true, 4},
                          {8, false, 1}, {4, false, 1}, {1, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bitmap_depth) + " bits on " + std::to_string(c.device_depth));
        // One pixel is enough, as only the depth and palette ability of the device matter for the
        // conversion.
        Device dc(velk_dc_create(1, 1, c.device_depth));
        velk_dc_set_palette_device(dc, c.palette_device, 20);
        Bitmap source;
        MakeBitmap(source, c.bitmap_depth, 9, 4);
        VELK_HBITMAP ddb = VELK_ConvertToDDB(dc, source.get());
        ASSERT_NE(ddb, nullptr);
        int w = 0, h = 0, bits = 0;
        velk_bitmap_get_format(ddb, &w, &h, &bits, nullptr);
        EXPECT_EQ(bits, c.device_depth);
        VELK_PALETTEENTRY system[256];
        // Devices without a palette return 0 entries, and the conversion back then gets a null
        // palette.
        const int entries = velk_dc_get_system_palette_entries(dc, 0, 256, system);
        VELK_HPALETTE palette = entries ? velk_palette_create(system, entries) : nullptr;
        // Counted while the device bitmap exists, so one less afterwards means that
        // VELK_ChangeFromDDB deleted it.
        const int bitmaps = velk_bitmap_live_count();
        Bitmap back;
        ASSERT_EQ(VELK_ChangeFromDDB(dc, back.get(), ddb, palette), STATUS_OK);
        EXPECT_EQ(velk_bitmap_live_count(), bitmaps - 1) << "the object is deleted";
        ExpectPicture(back.get(), c.bitmap_depth, 9, 4);
    }
}

TEST(Clipboard, CopyAndPasteInEveryForm) {
    // Bit 2 offers the packed bitmap and bit 4 the bitmap object. Starting with 15 puts both
    // there, so the following pass with 2 also proves that the old CF_BITMAP is gone. With 4
    // alone, pasting has to work from the bitmap object.
    for (int options : {15, 2, 4, 6}) {
        SCOPED_TRACE(options);
        Bitmap source;
        MakeBitmap(source, 16, 6, 3);
        ASSERT_EQ(VELK_CopyToClipboardExt(nullptr, source.get(), 1 | options), STATUS_OK);
        EXPECT_EQ(VELK_ClipboardReady(), 1);
        EXPECT_EQ(velk_clipboard_format_available(CF_DIB), (options & 2) ? 1 : 0);
        EXPECT_EQ(velk_clipboard_format_available(CF_BITMAP), (options & 4) ? 1 : 0);
        Bitmap pasted;
        ASSERT_EQ(VELK_CopyFromClipboard(nullptr, pasted.get()), 1);
        EXPECT_EQ(pasted->BitsPerPixel, 24) << "a 16-bit bitmap arrives as 24 bits";
        ExpectPicture(pasted.get(), 16, 6, 3);
    }
    // The clipboard is emptied between open and close, so that the checks below start with nothing
    // to paste.
    ASSERT_EQ(velk_clipboard_open(nullptr), 1);
    velk_clipboard_empty();
    velk_clipboard_close();
    EXPECT_EQ(VELK_ClipboardReady(), 0);
    Bitmap nothing;
    EXPECT_EQ(VELK_CopyFromClipboard(nullptr, nothing.get()), 0);
    BitmapDesc unallocated{};
    EXPECT_EQ(VELK_CopyToClipboardExt(nullptr, &unallocated, 15), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_CopyToClipboard(nullptr, &unallocated), 0) << "1 or 0, not a status";
}

TEST(Clipboard, HeldByAnotherThreadIsNotAvailable) {
    Bitmap source;
    MakeBitmap(source, 8, 4, 4);
    const int bitmaps = velk_bitmap_live_count(), palettes = velk_palette_live_count();
    // Stage 1 means that the holder has the clipboard open, stage 2 that the checks here are done.
    // The holder closes it itself, since a close from this thread is refused.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        EXPECT_EQ(velk_clipboard_open(nullptr), 1);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        EXPECT_EQ(velk_clipboard_close(), 1);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(VELK_CopyToClipboardExt(nullptr, source.get(), 15), STATUS_BAD_PARAMETER);
    EXPECT_EQ(velk_bitmap_live_count(), bitmaps) << "what was made for it is freed";
    EXPECT_EQ(velk_palette_live_count(), palettes);
    EXPECT_EQ(velk_clipboard_close(), 0) << "only the holder closes it";
    stage = 2;
    holder.join();
    // After the join the clipboard is surely closed, so the call that failed before now succeeds.
    EXPECT_EQ(VELK_CopyToClipboardExt(nullptr, source.get(), 15), STATUS_OK);
}

TEST(ScreenCapture, TakesARectangleOfTheScreen) {
    velk_test::ScreenScope scope(24, false);
    Bitmap picture;
    MakeBitmap(picture, 24, 20, 10);
    // The rectangle is 20 by 10, the size of the picture, so nothing is scaled and screen pixels
    // match picture pixels one to one.
    const VELK_RECT at = {30, 40, 50, 50};
    ASSERT_EQ(VELK_PaintDC(velk_dc_screen(), picture.get(), nullptr, nullptr, &at, nullptr, VELK_SRCCOPY), STATUS_OK);
    Bitmap captured;
    // Starts 35 - 30 = 5 columns and 42 - 40 = 2 rows into the painted picture, hence the x + 5
    // and y + 2 below.
    const VELK_RECT part = {35, 42, 45, 47};
    ASSERT_EQ(VELK_ScreenCaptureBitmap(nullptr, captured.get(), &part), STATUS_OK);
    ASSERT_EQ(captured->Width, 10);
    ASSERT_EQ(captured->Height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(Picture(captured.get(), x, y), ColorAt(24, x + 5, y + 2)) << x << "," << y;
    // Left equals right, so the width is 0 although the height is 6.
    const VELK_RECT empty = {3, 3, 3, 9};
    EXPECT_EQ(VELK_ScreenCaptureBitmap(nullptr, captured.get(), &empty), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ScreenCaptureBitmap(nullptr, nullptr, &part), STATUS_BAD_PARAMETER);
}

TEST(Clipboard, DesktopHandOverThroughXclip) {
    // An empty DISPLAY counts as none. Even then the hand-over is called, to see that it reports
    // 0.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        EXPECT_EQ(velk_clipboard_to_desktop(), 0) << "no display";
        GTEST_SKIP() << "no display";
    }
    VELK_REQUIRE_PROGRAM("xclip");
    Bitmap source;
    MakeBitmap(source, 24, 7, 3);
    // Options 3 include bit 2 but not bit 4, so only the packed bitmap is offered to the desktop.
    ASSERT_EQ(VELK_CopyToClipboardExt(nullptr, source.get(), 3), STATUS_OK);
    ASSERT_EQ(velk_clipboard_to_desktop(), 1);
    ASSERT_EQ(velk_clipboard_from_desktop(), 1);
    Bitmap pasted;
    ASSERT_EQ(VELK_CopyFromClipboard(nullptr, pasted.get()), 1);
    ExpectPicture(pasted.get(), 24, 7, 3);
}
