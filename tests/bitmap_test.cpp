// The bitmap descriptor: initialisation, storage, locking, height changes,
// copies, fills and the version record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::Bitmap;
using velk_test::ProgressRecorder;
using velk_test::TempDirectory;

namespace {

// Scans the raw bytes, padding between fields included, and stops at the first one that is not
// zero. A size of 0 answers true.
bool AllZero(const void *bytes, size_t size) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// Rows tagged with their index so that moves and losses show.
void WriteTaggedRows(BitmapDesc *desc) {
    // The row calls run inside one lock taken here, so a caller must not hold its own lock: locks
    // do not nest, and the release at the end would drop it.
    VELK_AccessBitmap(desc);
    std::vector<uint8_t> row(desc->BytesPerLine);
    for (int y = 0; y < desc->Height; ++y) {
        // The tag is the index plus one, so row 0 carries 1 and cannot be mistaken for storage
        // that is still zero. The tag is a byte, so it stays distinct for heights up to 255.
        std::fill(row.begin(), row.end(), uint8_t(y + 1));
        // A row call answers the number of bytes it moved, so a full row must answer BytesPerLine,
        // padding included.
        ASSERT_EQ(VELK_PutBitmapRow(desc, row.data(), y, desc->BytesPerLine), desc->BytesPerLine);
    }
    VELK_ReleaseBitmap(desc);
}

// Reads one byte under a lock of its own, so call it with the bitmap unlocked; the release would
// end a lock held by the caller. If the read fails the byte stays 0, which matches none of the
// tags written by WriteTaggedRows for small heights.
uint8_t FirstByteOfRow(BitmapDesc *desc, int y) {
    uint8_t byte = 0;
    VELK_AccessBitmap(desc);
    EXPECT_EQ(VELK_GetBitmapRow(desc, &byte, y, 1), 1);
    VELK_ReleaseBitmap(desc);
    return byte;
}

}  // namespace

// Rows are padded to a multiple of four bytes: 33 pixels of 1 bit need 33 bits, which round up to
// 64 bits or 8 bytes, and 5 pixels of 24 bits need 15 bytes, which become 16. A width of 0 is
// accepted here and gives rows of 0 bytes; AllocateBitmap is what refuses it.
TEST(InitBitmap, RowSizesFollowTheDepth) {
    struct Case {
        int width, depth, bytes_per_line;
    } cases[] = {{1, 1, 4},   {33, 1, 8},  {3, 4, 4},   {9, 4, 8},    {5, 8, 8},
                 {7, 16, 16}, {3, 24, 12}, {5, 24, 16}, {10, 32, 40}, {0, 8, 0}};
    for (const Case &c : cases) {
        BitmapDesc desc;
        ASSERT_EQ(VELK_InitBitmap(&desc, c.width, 3, c.depth), STATUS_OK);
        EXPECT_EQ(desc.BytesPerLine, c.bytes_per_line) << c.width << "x" << c.depth;
        // The height is 3 in each case, so Size is three padded rows, and the header's image size
        // has to agree with it.
        EXPECT_EQ(desc.Size, c.bytes_per_line * 3);
        EXPECT_EQ(desc.BitmapInfo.biSizeImage, uint32_t(desc.Size));
        EXPECT_EQ(desc.BitmapInfo.biSize, 40u);
        // Palette depths have two to the power of the depth colors, 256 at 8 bits. Deeper images
        // have no palette and count 0.
        EXPECT_EQ(desc.ColorCount, c.depth <= 8 ? 1 << c.depth : 0);
        EXPECT_EQ(desc.Order, c.depth <= 8 ? ORDER_RGB : ORDER_BGR);
        EXPECT_EQ(desc.ViewPerspective, BOTTOM_LEFT);
        EXPECT_EQ(desc.XResolution, 150);
        EXPECT_EQ(desc.DitheringMethod, 7);
    }
}

// The byte count must fit a signed 32-bit Size. 600000000 pixels of 4 bytes make 2400000000, and
// 40000 rows of 120000 bytes make 4800000000, both above 2147483647. The last case is the opposite
// check: 2147483647 pixels of 1 bit need just 268435456 bytes, so it must pass, although rounding
// the width up in 32-bit arithmetic would overflow.
TEST(InitBitmap, RefusesBadDepthsAndSizesThatOverflow) {
    struct Case {
        int width, height, depth;
        StatusCode expected;
    } cases[] = {{10, 10, 2, STATUS_BAD_DEPTH},        {10, 10, 0, STATUS_BAD_DEPTH},
                 {10, 10, 12, STATUS_BAD_DEPTH},       {-1, 10, 8, STATUS_EMPTY_SIZE},
                 {10, -1, 8, STATUS_EMPTY_SIZE},       {600000000, 1, 32, STATUS_EMPTY_SIZE},
                 {40000, 40000, 24, STATUS_EMPTY_SIZE}, {2147483647, 1, 1, STATUS_OK}};
    for (const Case &c : cases) {
        BitmapDesc desc;
        // Filling the record with a non-zero byte first makes the zero check below meaningful: the
        // zeros can come from nowhere but the refused call.
        std::memset(&desc, 0xAB, sizeof desc);
        EXPECT_EQ(VELK_InitBitmap(&desc, c.width, c.height, c.depth), c.expected)
            << c.width << "x" << c.height << "x" << c.depth;
        if (c.expected != STATUS_OK) {
            // A refused descriptor is cleared whole, so its Flags do not claim storage that was
            // not allocated.
            EXPECT_TRUE(AllZero(&desc, sizeof desc));
        }
    }
    EXPECT_EQ(VELK_InitBitmap(nullptr, 1, 1, 8), STATUS_BAD_PARAMETER);
}

// Initialisation and allocation divide the checks: a width of 0 passes the first and is refused by
// the second. A kind of 2 is refused as a parameter, and neither refusal may leave the ALLOCATED
// flag set.
TEST(AllocateBitmap, RefusesEmptySizesAndUnknownKinds) {
    Bitmap image;
    ASSERT_EQ(VELK_InitBitmap(image.get(), 0, 5, 8), STATUS_OK);
    EXPECT_EQ(VELK_AllocateBitmap(image.get(), MEMKIND_GLOBAL), STATUS_EMPTY_SIZE);
    ASSERT_EQ(VELK_InitBitmap(image.get(), 5, 5, 8), STATUS_OK);
    EXPECT_EQ(VELK_AllocateBitmap(image.get(), 2), STATUS_BAD_PARAMETER);
    EXPECT_EQ(image->Flags & ALLOCATED, 0u);
}

// Disk storage is a file without a name in the temporary directory, owner
// only, with all of its Size + 1 bytes reserved on disk.
TEST(AllocateBitmap, DiskStorageIsAReservedFileWithoutAName) {
    // Locals are destroyed in reverse order, so the directory declared first outlives the image
    // whose storage lies in it.
    TempDirectory tmp;
    Bitmap image;
    // 3000 pixels of 3 bytes make rows of 9000 bytes without padding, so Size is 63000 and the
    // file must be 63001 bytes long.
    ASSERT_EQ(VELK_InitBitmap(image.get(), 3000, 7, 24), STATUS_OK);
    ASSERT_EQ(VELK_AllocateBitmap(image.get(), MEMKIND_DISK), STATUS_OK);
    EXPECT_EQ(image->Flags & (ALLOCATED | DISK | GLOBAL), unsigned(ALLOCATED | DISK));
    // For disk storage the Storage pointer is no address: it carries the file descriptor number
    // itself, so it goes through intptr_t before it is narrowed to int.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(image->Storage));
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, image->Size + 1);
    // st_blocks counts units of 512 bytes. A file that was merely extended would have the right
    // st_size with fewer blocks behind it.
    EXPECT_GE(info.st_blocks * 512, image->Size + 1) << "the space is reserved, not sparse";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A file with no links disappears when its last descriptor is closed, so even a process that
    // dies leaves nothing in the directory.
    EXPECT_EQ(info.st_nlink, 0u) << "no name to leave behind";
    EXPECT_TRUE(velk_test::ListDirectory(tmp.path()).empty());
    VELK_FreeBitmap(image.get());
    // fcntl fails on a closed descriptor. The check holds because nothing between the free and
    // this line opens a file that could take the same number.
    EXPECT_NE(fcntl(fd, F_GETFD), 0) << "freeing closes the file";
}

// A disk that cannot hold the storage (here a file size limit) answers at
// creation, or when the height grows, instead of in a later save.
TEST(AllocateBitmap, DiskStorageThatDoesNotFitIsRefusedAtOnce) {
    TempDirectory tmp;
    // The limit is set in a child process because it applies to the whole process and would
    // otherwise hamper the tests that follow.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends a process that writes past the limit. Ignored, the write
        // fails with an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // The limit lies between the sizes used below: 1000 by 1000 at 8 bits needs 1000001 bytes
        // and does not fit, 100 by 100 needs 10001 and does, and growing that one to 2000 rows
        // needs 200001 and does not.
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        BitmapDesc big, small;
        // Assertions made in the child would be lost to the parent's test result, so failed checks
        // are counted and handed over as the exit status.
        int failures = 0;
        failures += VELK_InitBitmap(&big, 1000, 1000, 8) != STATUS_OK;
        failures += VELK_AllocateBitmap(&big, MEMKIND_DISK) != STATUS_WRITE_FAILED;
        failures += (big.Flags & ALLOCATED) != 0;
        failures += VELK_CreateBitmap(&small, MEMKIND_DISK, 100, 100, 8, 0, nullptr,
                                      BOTTOM_LEFT) != STATUS_OK;
        // Growth that does not fit answers STATUS_OUT_OF_MEMORY, while the allocation above
        // answers STATUS_WRITE_FAILED. The image must survive the refusal: the height is still 100
        // and its last row, 99, can still be written.
        failures += VELK_ChangeBitmapHeight(&small, 2000) != STATUS_OUT_OF_MEMORY;
        failures += small.Height != 100;
        failures += VELK_PutPixelColor(&small, 99, 0, 0) != STATUS_OK;
        VELK_FreeBitmap(&small);
        // _exit runs no destructors, so the child does not remove the temporary directory that the
        // parent still uses.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";
    EXPECT_TRUE(velk_test::ListDirectory(tmp.path()).empty());
}

TEST(AllocateBitmap, AnyKindFallsBackToDiskWhenMemoryIsShort) {
    TempDirectory tmp;
    // The limit sits 1000 bytes above what is in use now, so the outcome does not depend on blocks
    // that other tests hold. The small image needs 10 rows of 12 bytes, 120 in all, and fits; the
    // large one needs 100 rows of 300 bytes and does not.
    size_t previous = velk_global_set_limit(velk_global_bytes_in_use() + 1000);
    Bitmap small, large, global_only;
    ASSERT_EQ(VELK_InitBitmap(small.get(), 10, 10, 8), STATUS_OK);
    ASSERT_EQ(VELK_InitBitmap(large.get(), 100, 100, 24), STATUS_OK);
    ASSERT_EQ(VELK_InitBitmap(global_only.get(), 100, 100, 24), STATUS_OK);
    EXPECT_EQ(VELK_AllocateBitmap(small.get(), MEMKIND_ANY), STATUS_OK);
    EXPECT_TRUE(small->Flags & GLOBAL);
    EXPECT_EQ(VELK_AllocateBitmap(large.get(), MEMKIND_ANY), STATUS_OK);
    EXPECT_TRUE(large->Flags & DISK);
    // The same size that MEMKIND_ANY moved to disk is refused when memory is asked for by name: an
    // explicit kind has no fallback.
    EXPECT_EQ(VELK_AllocateBitmap(global_only.get(), MEMKIND_GLOBAL), STATUS_OUT_OF_MEMORY);
    // The limit belongs to the process, so the earlier value is put back for the tests that
    // follow.
    velk_global_set_limit(previous);
}

TEST(AllocateBitmap, UnwritableTemporaryDirectoryFails) {
    const char *old = std::getenv("TMPDIR");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/velk", 1);
    Bitmap image;
    ASSERT_EQ(VELK_InitBitmap(image.get(), 10, 10, 8), STATUS_OK);
    // A file that cannot be created answers STATUS_OUT_OF_MEMORY, unlike one that is created but
    // cannot hold its size, which answers STATUS_WRITE_FAILED.
    EXPECT_EQ(VELK_AllocateBitmap(image.get(), MEMKIND_DISK), STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(image->Flags & ALLOCATED, 0u);
    // A variable that was not set before is removed again, since an empty value is not the same as
    // no value.
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

// Two accesses followed by one release must leave the bitmap unlocked, with Data null and the lock
// count of the global block at 0. Callers therefore cannot rely on counting: the first release
// ends the lock, however many accesses came before it.
TEST(AccessBitmap, LocksDoNotNestButTheInternalPairKeepsTheCallersLock) {
    Bitmap image;
    ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 4, 4, 24, ORDER_BGR, nullptr,
                                BOTTOM_LEFT), STATUS_OK);
    VELK_AccessBitmap(image.get());
    VELK_AccessBitmap(image.get());
    EXPECT_TRUE(image->Flags & LOCKED);
    EXPECT_NE(image->Data, nullptr);
    // A pixel call brackets itself and must leave the caller's lock alone.
    EXPECT_EQ(VELK_PutPixelColor(image.get(), 0, 0, 0x123456), STATUS_OK);
    EXPECT_TRUE(image->Flags & LOCKED);
    VELK_ReleaseBitmap(image.get());
    EXPECT_FALSE(image->Flags & LOCKED);
    EXPECT_EQ(image->Data, nullptr);
    EXPECT_EQ(velk_global_lock_count(static_cast<VELK_HGLOBAL>(image->Storage)), 0);
}

TEST(CreateBitmap, PalettesForEachKindOfImage) {
    // The count is taken as a baseline, so palettes alive elsewhere do not disturb the differences
    // checked below.
    int live = velk_palette_live_count();
    {
        Bitmap gray;
        // A depth of 0 asks for an 8-bit gray image. Its palette entries hold index numbers
        // instead of colors, which is why entry 200 reads as the number 200 below.
        ASSERT_EQ(VELK_CreateBitmap(gray.get(), MEMKIND_GLOBAL, 3, 3, 0, 0, nullptr, TOP_LEFT),
                  STATUS_OK);
        EXPECT_EQ(gray->BitsPerPixel, 8);
        EXPECT_TRUE(gray->Flags & GRAY_PALETTE);
        EXPECT_TRUE(gray->Flags & PALETTE_INDICES);
        EXPECT_EQ(gray->ViewPerspective, TOP_LEFT);
        uint32_t entry;
        std::memcpy(&entry, &gray->Palette[200], 4);
        EXPECT_EQ(entry, 200u);
        // The high byte 0x01 marks the low bits as a palette index instead of a color. Index 77 is
        // 0x4D, and in a gray image it reads back as 0x4D in all three channels.
        EXPECT_EQ(VELK_PutPixelColor(gray.get(), 1, 1, 0x01000000 | 77), STATUS_OK);
        EXPECT_EQ(VELK_GetPixelColor(gray.get(), 1, 1), 0x004D4D4Du);

        // A palette entry lists blue, green, red, while a color value has red in its lowest byte.
        // So 0x000000F0 is a dark red and lands on entry 1, which reads back as 0x000000FF.
        const VELK_RGBQUAD two[2] = {{255, 0, 0, 0}, {0, 0, 255, 0}};  // blue, red
        Bitmap custom;
        ASSERT_EQ(VELK_CreateBitmap(custom.get(), MEMKIND_GLOBAL, 8, 1, 1, 0, two, BOTTOM_LEFT),
                  STATUS_OK);
        EXPECT_EQ(custom->Flags & FIXED_PALETTE, 0u);
        EXPECT_EQ(VELK_PutPixelColor(custom.get(), 0, 3, 0x000000F0), STATUS_OK);
        EXPECT_EQ(VELK_GetPixelColor(custom.get(), 0, 3), 0x000000FFu);
        EXPECT_EQ(VELK_PutPixelColor(custom.get(), 0, 4, 0x00F00000), STATUS_OK);
        EXPECT_EQ(VELK_GetPixelColor(custom.get(), 0, 4), 0x00FF0000u);

        Bitmap fixed;
        ASSERT_EQ(VELK_CreateBitmap(fixed.get(), MEMKIND_GLOBAL, 2, 2, 4, 0, nullptr, BOTTOM_LEFT),
                  STATUS_OK);
        EXPECT_TRUE(fixed->Flags & FIXED_PALETTE);
        EXPECT_NE(fixed->FixedPaletteHandle, nullptr);
        EXPECT_EQ(velk_palette_size(fixed->FixedPaletteHandle), 16);

        Bitmap deep;
        ASSERT_EQ(VELK_CreateBitmap(deep.get(), MEMKIND_GLOBAL, 2, 2, 24, ORDER_RGB, nullptr,
                                    BOTTOM_LEFT), STATUS_OK);
        EXPECT_EQ(deep->Order, ORDER_RGB);
        EXPECT_EQ(deep->PaletteHandle, nullptr);
        // The gray, custom and fixed images own one palette apiece and the 24-bit image none,
        // hence three.
        EXPECT_EQ(velk_palette_live_count(), live + 3);
    }
    EXPECT_EQ(velk_palette_live_count(), live) << "freeing deletes the palettes";
    EXPECT_EQ(VELK_CreateBitmap(nullptr, MEMKIND_GLOBAL, 2, 2, 8, 0, nullptr, 0),
              STATUS_BAD_PARAMETER);
    // An orientation or a deep pixel order that nothing reads is refused
    // before anything is allocated; palette images ignore the order.
    struct Refused {
        int bits, order, view;
    } refused[] = {{24, 99, BOTTOM_LEFT}, {16, -1, TOP_LEFT}, {8, 0, 99}, {24, ORDER_RGB, 1}};
    for (const Refused &r : refused) {
        Bitmap image;
        EXPECT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 2, 2, r.bits, r.order, nullptr,
                                    r.view), STATUS_BAD_PARAMETER) << r.bits << " " << r.order;
        EXPECT_EQ(image->Flags & ALLOCATED, 0u);
    }
    Bitmap palette_image;
    // The order 99 is refused for a 24-bit image above, but here it is ignored and replaced by
    // ORDER_RGB.
    EXPECT_EQ(VELK_CreateBitmap(palette_image.get(), MEMKIND_GLOBAL, 2, 2, 8, 99, nullptr,
                                TOP_LEFT), STATUS_OK);
    EXPECT_EQ(palette_image->Order, ORDER_RGB);
}

// The parameter is the kind of storage, so memory and disk must give the same results.
class ChangeHeight : public ::testing::TestWithParam<int> {};

TEST_P(ChangeHeight, GrowsAndShrinksKeepingCommonRows) {
    TempDirectory tmp;
    Bitmap image;
    // 13 pixels of 8 bits pad to rows of 16 bytes, so ten rows make the Size of 160 expected
    // below.
    ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 13, 6, 8, 0, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    WriteTaggedRows(image.get());
    ASSERT_EQ(VELK_ChangeBitmapHeight(image.get(), 10), STATUS_OK);
    EXPECT_EQ(image->Height, 10);
    EXPECT_EQ(image->Size, 16 * 10);
    EXPECT_EQ(image->BitmapInfo.biHeight, 10);
    EXPECT_EQ(image->CurrentRow, 0);
    // Rows keep their index when the height changes, so the six tagged rows are still 0 to 5 after
    // growing, and 0 to 2 after shrinking to three.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(FirstByteOfRow(image.get(), y), y + 1);
    ASSERT_EQ(VELK_ChangeBitmapHeight(image.get(), 3), STATUS_OK);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(FirstByteOfRow(image.get(), y), y + 1);
    uint8_t byte;
    VELK_AccessBitmap(image.get());
    // With three rows left, row 3 is the first index out of range.
    EXPECT_EQ(VELK_GetBitmapRow(image.get(), &byte, 3, 1), STATUS_BAD_PARAMETER);
    if (image->Flags & GLOBAL) {
        // Resizing memory could move the block that Data points into, so it is refused while
        // locked. The check is limited to memory storage.
        EXPECT_EQ(VELK_ChangeBitmapHeight(image.get(), 9), STATUS_BAD_PARAMETER) << "locked";
    }
    VELK_ReleaseBitmap(image.get());
    EXPECT_EQ(image->Height, 3);
    // Asking for the present height succeeds. The refusals that follow must leave the height at 3,
    // and the last one fails because 2147483647 rows of 16 bytes exceed what Size can hold.
    EXPECT_EQ(VELK_ChangeBitmapHeight(image.get(), 3), STATUS_OK);
    EXPECT_EQ(VELK_ChangeBitmapHeight(image.get(), -1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_ChangeBitmapHeight(image.get(), 0), STATUS_EMPTY_SIZE) << "as at creation";
    EXPECT_EQ(image->Height, 3);
    EXPECT_EQ(VELK_ChangeBitmapHeight(image.get(), 2147483647), STATUS_EMPTY_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Storage, ChangeHeight, ::testing::Values(MEMKIND_GLOBAL, MEMKIND_DISK));

// A null descriptor and one that was initialised but not allocated answer the same status.
TEST(ChangeBitmapHeightErrors, UnallocatedIsRefused) {
    BitmapDesc desc;
    VELK_InitBitmap(&desc, 4, 4, 8);
    EXPECT_EQ(VELK_ChangeBitmapHeight(&desc, 8), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_ChangeBitmapHeight(nullptr, 8), STATUS_BITMAP_NOT_ALLOCATED);
}

TEST(CopyBitmap, CopiesPixelsOrderAndOwnPalettes) {
    int live = velk_palette_live_count();
    Bitmap src, copy;
    ASSERT_EQ(VELK_CreateBitmap(src.get(), MEMKIND_GLOBAL, 5, 4, 24, ORDER_RGB, nullptr, TOP_LEFT),
              STATUS_OK);
    ASSERT_EQ(VELK_FillBitmap(src.get(), 0x00336699), STATUS_OK);
    // 300 differs from the 150 that initialisation sets, so finding it in the copy proves that the
    // field was carried over.
    src->XResolution = 300;
    ASSERT_EQ(VELK_CopyBitmap(copy.get(), src.get()), STATUS_OK);
    EXPECT_NE(copy->Storage, src->Storage);
    EXPECT_EQ(copy->ViewPerspective, TOP_LEFT);
    EXPECT_EQ(copy->Order, ORDER_RGB);
    EXPECT_EQ(copy->XResolution, 300);
    EXPECT_EQ(VELK_GetPixelColor(copy.get(), 3, 4), 0x00336699u);

    Bitmap indexed, indexed_copy;
    ASSERT_EQ(VELK_CreateBitmap(indexed.get(), MEMKIND_GLOBAL, 5, 4, 8, 0, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    ASSERT_EQ(VELK_CopyBitmap(indexed_copy.get(), indexed.get()), STATUS_OK);
    EXPECT_NE(indexed_copy->FixedPaletteHandle, indexed->FixedPaletteHandle);
    // The two 24-bit images own no palette. The indexed image and its copy own one apiece, so
    // sharing a handle would show up as one instead of two.
    EXPECT_EQ(velk_palette_live_count(), live + 2);

    BitmapDesc empty;
    VELK_InitBitmap(&empty, 5, 4, 8);
    EXPECT_EQ(VELK_CopyBitmap(copy.get(), &empty), STATUS_BITMAP_NOT_ALLOCATED);
    EXPECT_EQ(VELK_CopyBitmapData(copy.get(), &empty), STATUS_BITMAP_NOT_ALLOCATED);
}

// The rows differ in length, 40 bytes against 8, and the counts differ, 9 against 3. The copy must
// take three rows, stepping through the source by its own row length; a step of 8 would find the
// tag 1 in the second row as well.
TEST(CopyBitmapData, MismatchedSizesCopyOnlyWhatBothHold) {
    Bitmap wide, narrow;
    ASSERT_EQ(VELK_CreateBitmap(wide.get(), MEMKIND_GLOBAL, 40, 9, 8, 0, nullptr, 0), STATUS_OK);
    ASSERT_EQ(VELK_CreateBitmap(narrow.get(), MEMKIND_GLOBAL, 8, 3, 8, 0, nullptr, 0), STATUS_OK);
    WriteTaggedRows(wide.get());
    ASSERT_EQ(VELK_CopyBitmapData(narrow.get(), wide.get()), STATUS_OK);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(FirstByteOfRow(narrow.get(), y), y + 1);
}

// The parameter is the depth in bits. Both depths used pack several pixels into a byte.
class CopyRect : public ::testing::TestWithParam<int> {};

// A rectangle starting at an odd column: every destination pixel is the
// source pixel at the same offset from the rectangle's corner.
TEST_P(CopyRect, ShallowDepthsFromOddColumns) {
    const int depth = GetParam();
    TempDirectory tmp;
    Bitmap src;
    ASSERT_EQ(VELK_CreateBitmap(src.get(), MEMKIND_DISK, 37, 5, depth, 0, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    // Neighbouring columns differ by 7 modulo the number of colors, so at 1 bit the pixels
    // alternate and at 4 bits they step through the 16 indices. A copy that is off by one column
    // cannot match.
    const int colors = 1 << depth;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(VELK_PutPixelColor(src.get(), y, x, 0x01000000 | ((x * 7 + y * 3) % colors)),
                      STATUS_OK);
    // From an odd column the source pixels do not start on a byte boundary, so the bits have to be
    // shifted into place. The rightmost rectangle ends at column 9 + 19 = 28, within the 37.
    for (int left : {1, 3, 5, 7, 9}) {
        Bitmap rect;
        ASSERT_EQ(VELK_CopyBitmapRect(rect.get(), src.get(), left, 1, 19, 3), STATUS_OK);
        EXPECT_EQ(rect->Width, 19);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 19; ++x)
                ASSERT_EQ(VELK_GetPixelColor(rect.get(), y, x),
                          VELK_GetPixelColor(src.get(), y + 1, x + left))
                    << "left " << left << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CopyRect, ::testing::Values(1, 4));

// The cases are a negative corner, a rectangle that ends past the edge (6 + 5 = 11 of 10) and an
// empty side, in both directions.
TEST(CopyBitmapRect, RectangleOutsideTheSourceIsRefused) {
    Bitmap src, dst;
    ASSERT_EQ(VELK_CreateBitmap(src.get(), MEMKIND_GLOBAL, 10, 10, 24, 1, nullptr, 0), STATUS_OK);
    struct { int left, top, width, height; } cases[] = {
        {-1, 0, 5, 5}, {0, -1, 5, 5}, {6, 0, 5, 5}, {0, 6, 5, 5}, {0, 0, 0, 5}, {0, 0, 5, 0}};
    for (auto c : cases)
        EXPECT_EQ(VELK_CopyBitmapRect(dst.get(), src.get(), c.left, c.top, c.width, c.height),
                  STATUS_BAD_PARAMETER);
}

// The expected bytes are given as stored, so palette indices, packing and channel order are all
// visible in them.
struct FillCase {
    int depth, order;
    VELK_COLORREF color;
    std::vector<uint8_t> first_bytes;  // the start of every row
};

// The parameter is the kind of storage to fill.
class Fill : public ::testing::TestWithParam<int> {};

TEST_P(Fill, EveryDepthAndOrder) {
    TempDirectory tmp;
    // In a color value red is the lowest byte, so 0x00112233 has red 0x33 and blue 0x11. At 16
    // bits a channel has five bits: full red is 0x7C00 in ORDER_BGR and 0x001F in ORDER_RGB, and
    // the low byte is stored first. At 4 bits the index 9 fills both halves of a byte, giving
    // 0x99.
    const FillCase cases[] = {
        {1, 0, 0x00F0F0F0, {0xFF, 0xFF, 0xFF, 0xFF}},  // nearest to entry 1: whole row set
        {1, 0, 0x00101010, {0x00, 0x00}},
        {4, 0, 0x000000FF, {0x99, 0x99, 0x99}},  // fixed entry 9 is pure red
        {8, 0, 0x00FF0000, {0x03, 0x03}},        // pure blue is entry 3
        {16, ORDER_BGR, 0x000000FF, {0x00, 0x7C, 0x00, 0x7C}},
        {16, ORDER_RGB, 0x000000FF, {0x1F, 0x00, 0x1F, 0x00}},
        {24, ORDER_BGR, 0x00112233, {0x11, 0x22, 0x33, 0x11}},  // blue 0x11 first
        {24, ORDER_RGB, 0x00112233, {0x33, 0x22, 0x11, 0x33}},
        {32, ORDER_BGR, 0x00112233, {0x11, 0x22, 0x33, 0x00, 0x11}},
        {32, ORDER_RGB, 0x00112233, {0x33, 0x22, 0x11, 0x00, 0x33}},
    };
    for (const FillCase &c : cases) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), GetParam(), 9, 3, c.depth, c.order, nullptr, 0),
                  STATUS_OK);
        ASSERT_EQ(VELK_FillBitmap(image.get(), c.color), STATUS_OK);
        VELK_AccessBitmap(image.get());
        for (int y = 0; y < 3; ++y) {
            std::vector<uint8_t> row(image->BytesPerLine);
            ASSERT_EQ(VELK_GetBitmapRow(image.get(), row.data(), y, image->BytesPerLine),
                      image->BytesPerLine);
            // The row is cut to the length of the expected list. The shortest row, 9 pixels at 1
            // bit padded to 4 bytes, is as long as the longest list for that depth, so nothing is
            // ever added here.
            row.resize(c.first_bytes.size());
            EXPECT_EQ(row, c.first_bytes) << c.depth << "-bit order " << c.order;
        }
        VELK_ReleaseBitmap(image.get());
        ASSERT_EQ(VELK_ClearBitmap(image.get()), STATUS_OK);
        // Row 2, column 8 is the last pixel of the 9 by 3 image, so a clear that stops early is
        // noticed.
        EXPECT_EQ(VELK_GetPixelColor(image.get(), 2, 8), c.depth <= 8 ? 0x000000u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, Fill, ::testing::Values(MEMKIND_GLOBAL, MEMKIND_DISK));

// Memory is filled in one go and reports 0 and 100. Disk reports after each of its three rows, in
// whole percents: 100 / 3 gives 33 and 200 / 3 gives 66.
TEST(FillProgress, MemoryReportsOnceDiskPerRowAndAStopIsReturned) {
    TempDirectory tmp;
    Bitmap memory, disk;
    ASSERT_EQ(VELK_CreateBitmap(memory.get(), MEMKIND_GLOBAL, 4, 3, 8, 0, nullptr, 0), STATUS_OK);
    ASSERT_EQ(VELK_CreateBitmap(disk.get(), MEMKIND_DISK, 4, 3, 8, 0, nullptr, 0), STATUS_OK);
    {
        ProgressRecorder recorder;
        ASSERT_EQ(VELK_FillBitmap(memory.get(), 0), STATUS_OK);
        EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 100}));
    }
    {
        ProgressRecorder recorder;
        ASSERT_EQ(VELK_ClearBitmap(disk.get()), STATUS_OK);
        EXPECT_EQ(ProgressRecorder::seen, (std::vector<int>{0, 33, 66, 100}));
    }
    {
        // The third report, number 2 counted from 0, answers -1. The fill must stop there, with
        // three reports seen, and return that answer as its status.
        ProgressRecorder recorder(/*stopAt=*/2, /*answer=*/-1);
        EXPECT_EQ(VELK_FillBitmap(disk.get(), 0x00FFFFFF), STATUS_OUT_OF_MEMORY);
        EXPECT_EQ(ProgressRecorder::seen.size(), 3u);
    }
    {
        // A positive answer stops the fill too and comes back unchanged, so a result other than
        // STATUS_OK need not be an error code of the library.
        ProgressRecorder recorder(0, 2);
        EXPECT_EQ(VELK_FillBitmap(memory.get(), 0), 2);
    }
}

TEST(FreeBitmap, UnallocatedDescriptorLosesOnlyItsPalettes) {
    int live = velk_palette_live_count();
    BitmapDesc desc;
    VELK_InitBitmap(&desc, 4, 4, 8);
    const VELK_PALETTEENTRY entry = {1, 2, 3, 0};
    // The palette is attached by hand to a descriptor without storage: freeing must delete it even
    // though the ALLOCATED flag is clear.
    desc.PaletteHandle = velk_palette_create(&entry, 1);
    EXPECT_EQ(velk_palette_live_count(), live + 1);
    VELK_FreeBitmap(&desc);
    EXPECT_EQ(desc.PaletteHandle, nullptr);
    EXPECT_EQ(velk_palette_live_count(), live);
    // Freeing null must simply return.
    VELK_FreeBitmap(nullptr);
}

TEST(VersionInfoRecord, FixedContents) {
    VersionInfo info;
    ASSERT_EQ(VELK_VersionInfo(&info), STATUS_OK);
    EXPECT_STREQ(info.Product, "KORVANTIX DLL for Win32");
    EXPECT_EQ(info.Level, 1);
    EXPECT_EQ(info.MajorNumber, 5);
    EXPECT_EQ(info.MinorNumber, 0);
    // This call answers 0 for a nonsense argument, so callers cannot expect a device context from
    // it.
    EXPECT_EQ(VELK_CreateVelkDC(42), 0);
}
