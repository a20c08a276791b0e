// The save pipeline: dispatch, the row source, locks, palettes and the
// memory and offset sinks, shown through the BMP writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// Saves small patterned bitmaps and then checks the bytes written, the picture loaded back or the
// status returned. Most tests use BMP, whose fixed header offsets let them read sizes, palette
// entries and pixels straight from the file; U32At reads the little-endian numbers there. Rows
// come from the bitmap itself or from RowSupplier, and output goes to a path, a memory block or a
// place inside an open file. The last test puts a failing write hook under several formats,
// through a global count of bytes still allowed.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

}  // namespace

TEST(SaveFile, FormatsWithoutAWriterAndDepthsTheWriterRefuses) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/out";
    Bitmap image;
    MakePatternBitmap(image.get(), 8, 4, 24, ORDER_BGR);
    for (int format : {0, 7, int(FMT_PCD), 200})
        EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), format, 0, 0, 0, nullptr, nullptr),
                  STATUS_NOT_SUPPORTED) << format;
    Bitmap deep;
    // With a depth argument of 0 the bitmap's own 16 bits decide, and the writer has no such form;
    // the 5 passed further down is refused as a depth in itself.
    MakePatternBitmap(deep.get(), 8, 4, 16, ORDER_BGR);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), deep.get(), FMT_BMP, 0, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH) << "BMP is written at 1, 4, 8 or 24 bits";
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, 5, 0, 0, nullptr, nullptr),
              STATUS_BAD_DEPTH);
    EXPECT_EQ(VELK_SaveFile((tmp.path() + "/no/such/dir.bmp").c_str(), image.get(), FMT_BMP, 0,
                            0, 0, nullptr, nullptr),
              STATUS_CREATE_FAILED);
}

// A lock the caller holds survives the save, and the caller's Palette
// (here the index table) comes back when the row source closes.
TEST(SaveFile, LeavesTheCallersLockAndPaletteAlone) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/locked.bmp";
    Bitmap image;
    MakePatternBitmap(image.get(), 9, 5, 8, ORDER_BGR);
    ASSERT_TRUE(image->Flags & PALETTE_INDICES);
    // A copy, because the save may swap the palette while it runs and the test compares the
    // contents afterwards.
    VELK_RGBQUAD before[256];
    std::memcpy(before, image->Palette, sizeof before);
    // The caller's own lock, taken before the save and released after it, so the save runs on a
    // bitmap that is already locked.
    VELK_AccessBitmap(image.get());
    void *address = image->Data;
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, 8, 0, SAVE_OPTIMIZED_PALETTE,
                            nullptr, nullptr),
              STATUS_OK);
    EXPECT_TRUE(image->Flags & LOCKED);
    EXPECT_EQ(image->Data, address);
    // A count of 1 is the caller's lock alone: whatever locks the save took, it has given back.
    EXPECT_EQ(velk_global_lock_count(static_cast<VELK_HGLOBAL>(image->Storage)), 1);
    VELK_ReleaseBitmap(image.get());
    EXPECT_EQ(std::memcmp(before, image->Palette, sizeof before), 0);
    EXPECT_TRUE(image->Flags & PALETTE_INDICES);
    // The file holds the real colors, not the index table.
    const std::vector<uint8_t> file = velk_test::ReadFile(path);
    // The color table starts after 14 + 40 = 54 bytes of headers. Its entries are 4 bytes in the
    // order blue, green, red, unused, so + 2 is the red of entry 1.
    EXPECT_EQ(file[54 + 4 * 1 + 2], 0xFF) << "entry 1 is red";
    EXPECT_EQ(file[54 + 4 * 1 + 0], 0x00);
}

// Rows that cannot be read whole (a disk bitmap whose file was cut) end the
// save with -7 instead of a file of zero rows reported as written.
TEST(SaveFile, AShortRowReadIsAFailure) {
    TempDirectory tmp;
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_DISK, 64, 64, 24, ORDER_BGR, nullptr,
                                BOTTOM_LEFT), STATUS_OK);
    // A disk bitmap keeps its file descriptor in Storage, which lets the test cut the file behind
    // the library's back.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(image->Storage));
    // Leaves 10 of the 64 rows, so reading fails part way through the save and not at its start.
    ASSERT_EQ(ftruncate(fd, image->BytesPerLine * 10), 0);
    EXPECT_EQ(VELK_SaveFile((tmp.path() + "/short.bmp").c_str(), image.get(), FMT_BMP, 0, 0, 0,
                            nullptr, nullptr),
              STATUS_READ_FAILED);
}

TEST(SaveFile, WritesTheBottomRowFirstWhateverTheStoredOrder) {
    TempDirectory tmp;
    for (int view : {BOTTOM_LEFT, TOP_LEFT}) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 1, 3, 24, ORDER_BGR, nullptr,
                                    view), STATUS_OK);
        for (int row = 0; row < 3; ++row)
            VELK_PutPixelColor(image.get(), row, 0, 0x000001u * uint32_t(row + 1));  // red 1, 2, 3
        const std::string path = tmp.path() + "/order.bmp";
        ASSERT_EQ(VELK_SaveBitmap(path.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
        const std::vector<uint8_t> file = velk_test::ReadFile(path);
        // One 24-bit pixel takes 3 bytes and its row is padded to 4, so the three rows begin at
        // 54, 58 and 62.
        ASSERT_EQ(file.size(), 54u + 3 * 4);
        // Stored row 0 is the bottom for BOTTOM_LEFT, the top for TOP_LEFT.
        EXPECT_EQ(file[54 + 2], view == BOTTOM_LEFT ? 1 : 3);
        EXPECT_EQ(file[54 + 8 + 2], view == BOTTOM_LEFT ? 3 : 1);
    }
}

TEST(SaveFile, HeadersCarrySizesResolutionAndTheTable) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 10, 7, 8, ORDER_BGR);
    const std::string win = tmp.path() + "/w.bmp", os2 = tmp.path() + "/o.bmp";
    // The last argument picks the header: 1 writes the 40-byte Windows form and 2 the 12-byte OS/2
    // form.
    ASSERT_EQ(VELK_SaveBMPBitmap(win.c_str(), image.get(), 8, 1), STATUS_OK);
    ASSERT_EQ(VELK_SaveBMPBitmap(os2.c_str(), image.get(), 8, 2), STATUS_OK);
    const std::vector<uint8_t> w = velk_test::ReadFile(win), o = velk_test::ReadFile(os2);
    EXPECT_EQ(U32At(w, 2), w.size());
    // Offset 10 holds where the pixels start: 14 + 40 + 256 entries of 4 bytes here, and 14 + 12 +
    // 256 entries of 3 bytes in the OS/2 file.
    EXPECT_EQ(U32At(w, 10), 54u + 1024);
    // The header counts pixels per metre: 150 / 0.0254 = 5905.5, cut to 5905.
    EXPECT_EQ(U32At(w, 38), 5905u) << "150 dots per inch";
    EXPECT_EQ(U32At(o, 10), 26u + 768);
    EXPECT_EQ(U32At(o, 14), 12u);
    // Ten 8-bit pixels pad to 12 bytes per row, for 7 rows.
    EXPECT_EQ(o.size(), 26u + 768 + 12 * 7);
    for (const std::string &path : {win, os2}) {
        Bitmap back;
        ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
        // 5905 per metre is 149.99 dots per inch, so it must be rounded on loading. The OS/2
        // header has no resolution field, and its 150 does not come from the file.
        EXPECT_EQ(back->XResolution, 150);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(PictureColor(back.get(), x, y), PatternColor(x, y, 8)) << path;
    }
}

namespace {

// Hands out rows of `image` through the save callback and counts the calls. The save passes its
// address back as `self`, so it must outlive the save. With stop_at at -1 it does not stop, since
// `calls` counts up from 1.
struct RowSupplier {
    BitmapDesc *image;
    int calls = 0, stop_at = -1;
    static int Supply(BitmapDesc *, void *buffer, int row, int count, void *self) {
        auto *s = static_cast<RowSupplier *>(self);
        // Counts first, so the call numbered stop_at is itself the one refused, with the buffer
        // left unfilled.
        if (++s->calls == s->stop_at) return 5;
        VELK_AccessBitmap(s->image);
        VELK_GetBitmapRow(s->image, buffer, row, s->image->BytesPerLine * count);
        VELK_ReleaseBitmap(s->image);
        return 1;
    }
};

}  // namespace

// Rows supplied by the application are converted by the row source: here
// 24-bit rows written as an 8-bit file dither to the fixed palette.
TEST(SaveFile, RowsFromTheApplication) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 12, 6, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/rows.bmp";
    RowSupplier supplier{image.get()};
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, 24, 0, 0, RowSupplier::Supply,
                            &supplier),
              STATUS_OK);
    // One call for each of the 6 rows, so the save asks for them singly.
    EXPECT_EQ(supplier.calls, 6);
    Bitmap back;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), back.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(PictureColor(back.get(), 3, 4), PatternColor(3, 4, 24));

    RowSupplier to_eight{image.get()};
    ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, 8, 0, 0, RowSupplier::Supply,
                            &to_eight),
              STATUS_OK);
    Bitmap eight;
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), eight.get(), 0, -1), STATUS_OK);
    EXPECT_EQ(eight->BitsPerPixel, 8);
    // Dithering can change other colors, but black is in the palette, so the first pixel must come
    // back exactly.
    EXPECT_EQ(PictureColor(eight.get(), 0, 0), 0u) << "black stays black";

    RowSupplier stopper{image.get()};
    stopper.stop_at = 3;
    // The 5 returned by the third call ends the save and reaches the caller unchanged.
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, 24, 0, 0, RowSupplier::Supply,
                            &stopper),
              5);
}

TEST(SaveFile, ToMemoryAndIntoAnOpenFile) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 11, 5, 4, ORDER_BGR);
    VELK_HGLOBAL block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(VELK_SaveBitmapMemory(&block, image.get(), FMT_BMP, 4, 0, &size), STATUS_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size_t(size), velk_global_size(block));
    // 14 + 40 bytes of headers, 16 palette entries of 4 bytes, and 5 rows of 11 nibbles, which
    // take 6 bytes padded to 8: 158 in all.
    EXPECT_EQ(size, 14 + 40 + 64 + 8 * 5);
    const auto *bytes = static_cast<const uint8_t *>(velk_global_lock(block));
    Bitmap back;
    ASSERT_EQ(VELK_LoadBitmapMemory(bytes, back.get(), 0, -1, size), STATUS_OK);
    EXPECT_EQ(PictureColor(back.get(), 6, 3), PatternColor(6, 3, 4));
    velk_global_unlock(block);
    // The block belongs to the caller, who unlocks it after loading and then frees it.
    velk_global_free(block);
    // `block` still holds the freed handle and `size` the old length, so the checks below prove
    // that a failed save resets both.
    EXPECT_EQ(VELK_SaveBitmapMemory(&block, image.get(), 200, 4, 0, &size), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);

    const std::string path = tmp.path() + "/container";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Puts 300 other bytes in front, so the picture does not start at the beginning of the file.
    ASSERT_EQ(write(fd, std::string(300, 'x').data(), 300), 300);
    int32_t written = 0;
    ASSERT_EQ(VELK_SaveFileOffset(fd, 300, &written, image.get(), FMT_BMP, 4, 0,
                                  SAVE_OPTIMIZED_PALETTE, nullptr, nullptr),
              STATUS_OK);
    // Counts the picture's bytes alone, without the 300 before it: the same 158 as in memory.
    EXPECT_EQ(written, 14 + 40 + 64 + 8 * 5);
    Bitmap inside;
    // Reads through the descriptor the save has just used, so the save must leave it open; closing
    // it is up to the test.
    ASSERT_EQ(VELK_LoadFileOffset(fd, 300, written, inside.get(), 0, -1,
                                  LOAD_ALLOCATE | LOAD_STORE, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(PictureColor(inside.get(), 10, 4), PatternColor(10, 4, 4));
    close(fd);
}

TEST(ConvertFiles, DecompressAllTakesTheKindTable) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 8, 8, 24, ORDER_BGR);
    const std::string source = tmp.path() + "/in.bmp", target = tmp.path() + "/out.bmp";
    ASSERT_EQ(VELK_SaveBitmap(source.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
    // The last argument is looked up in a table of kinds: 999 is not there, while 124 gives a
    // 24-bit BMP with the OS/2 header.
    EXPECT_EQ(VELK_DecompressALL(source.c_str(), target.c_str(), 999), STATUS_BAD_PARAMETER);
    ASSERT_EQ(VELK_DecompressALL(source.c_str(), target.c_str(), 124), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(target.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.BitsPerPixel, 24);
    // Byte 14 is the low byte of the header's own size, 12 here and 40 in the Windows form.
    EXPECT_EQ(velk_test::ReadFile(target)[14], 12) << "an OS/2 header";
    // The 4 and 2 after the format are the target's width and height, so this conversion also
    // shrinks the 8x8 picture.
    ASSERT_EQ(VELK_FileConvert(source.c_str(), target.c_str(), FMT_BMP, 4, 2, 24, 0), STATUS_OK);
    ASSERT_EQ(VELK_FileInfo(target.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 4);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(VELK_ConvertFile(source.c_str(), target.c_str(), 200, 24, 0, 0, 0), STATUS_NOT_SUPPORTED);
}

// A format whose row names a page size stores a picture of another size
// resized to it (MacPaint: one 576 x 720 page); the caller's bitmap keeps
// its own size.
TEST(SaveBitmap, FormatsOfOnePageSizeResizeToIt) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/page.mac";
    Bitmap image;
    MakePatternBitmap(image.get(), 40, 30, 1, ORDER_BGR);
    ASSERT_EQ(VELK_SaveBitmap(path.c_str(), image.get(), FMT_MAC, 1, 0), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_MAC);
    EXPECT_EQ(info.Width, 576);
    EXPECT_EQ(info.Height, 720);
    // The resize must work on a copy, as the caller's descriptor still shows 40 x 30.
    EXPECT_EQ(image->Width, 40);
    EXPECT_EQ(image->Height, 30);
}

// A write that fails anywhere in a file, the last byte or a length patched
// in at the end included, is the save's failure, never a success.
namespace {
// Shared with the hook as a global, because the hook's signature has no place for a context
// pointer. It must be set again before each save.
int64_t g_bytes_left = 0;  // what the failing write hook still writes
// Acts like a disk that fills up: it writes what still fits, returns that shorter count and then
// answers -1. With 100 bytes left, two writes of 64 return 64 and 36, and the next one fails.
int WriteUntilFull(int handle, const void *buffer, unsigned count) {
    if (g_bytes_left <= 0) return -1;
    const unsigned n = unsigned(std::min<int64_t>(count, g_bytes_left));
    g_bytes_left -= n;
    return int(::write(handle, buffer, n));
}
}  // namespace

TEST(SaveFile, AWriteThatFailsPartWayIsReported) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 64, 48, 24, ORDER_BGR);
    const struct {
        int format, depth;
    } cases[] = {{FMT_MSP, 1}, {FMT_IMG, 1}, {FMT_MAC, 1}, {FMT_CALS, 1}, {FMT_RAS, 24},
                 {FMT_WPG, 8}, {FMT_EPS, 8}, {FMT_WMF, 24}, {FMT_PCX, 8}, {FMT_TGA, 24},
                 {FMT_PCT, 24}};
    for (const auto &c : cases) {
        const std::string path = tmp.path() + "/out" + std::to_string(c.format);
        // The first save runs without the hook; it proves that the format can be written and gives
        // the full file size for the limits below.
        ASSERT_EQ(VELK_SaveBitmap(path.c_str(), image.get(), c.format, c.depth, 0), STATUS_OK) << c.format;
        const int64_t size = int64_t(velk_test::ReadFile(path).size());
        // Fails at the very first write, halfway, and with only the last byte missing, where the
        // sole sign may be a count one short of the request.
        for (int64_t allowed : {int64_t{0}, size / 2, size - 1}) {
            g_bytes_left = allowed;
            VELK_RedirectIO(nullptr, nullptr, WriteUntilFull, nullptr, nullptr);
            const StatusCode status = VELK_SaveBitmap(path.c_str(), image.get(), c.format, c.depth, 0);
            // Nulls bring the normal I/O back before anything is checked; otherwise the next
            // format's first save would fail too.
            VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(status, STATUS_WRITE_FAILED) << c.format << " after " << allowed << " of " << size;
        }
    }
}
