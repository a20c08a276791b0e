// The platform layer: movable memory, palette objects, temporary files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "test_util.h"
#include "velk_platform.h"

// The handle and the address are separate things: sizes, locks and frees go through the handle,
// the contents through the pointer that a lock or reallocation returns.
TEST(GlobalMemory, LocksCountAndReallocationKeepsTheContents) {
    VELK_HGLOBAL block = velk_global_alloc(VELK_GMEM_ZEROINIT, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(velk_global_size(block), 64u);
    auto *bytes = static_cast<uint8_t *>(velk_global_lock(block));
    EXPECT_EQ(bytes[63], 0);
    std::memset(bytes, 7, 64);
    EXPECT_EQ(velk_global_lock(block), bytes);
    EXPECT_EQ(velk_global_lock_count(block), 2);
    // Unlocking returns the locks that remain, so two locks count down to 1 and then 0, and the
    // count does not go below zero.
    EXPECT_EQ(velk_global_unlock(block), 1);
    EXPECT_EQ(velk_global_unlock(block), 0);
    EXPECT_EQ(velk_global_unlock(block), 0) << "unlocking an unlocked block is harmless";
    // The contents may move when the block grows, so the old pointer must not be used from here
    // on; the handle stays valid.
    auto *grown = static_cast<uint8_t *>(velk_global_realloc(block, 1 << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[63], 7);
    EXPECT_EQ(velk_global_size(block), size_t{1} << 20);
    velk_global_free(block);
    velk_global_free(nullptr);
}

TEST(GlobalMemory, TheLimitRefusesBlocksAndGrowthBeyondIt) {
    // The limit covers all blocks in the process, so it is set relative to what is already in use,
    // leaving room for exactly 100 more bytes.
    size_t base = velk_global_bytes_in_use();
    size_t previous = velk_global_set_limit(base + 100);
    VELK_HGLOBAL block = velk_global_alloc(0, 60);
    ASSERT_NE(block, nullptr);
    // 60 + 60 = 120 is over the 100 bytes of room.
    EXPECT_EQ(velk_global_alloc(0, 60), nullptr);
    EXPECT_EQ(velk_global_realloc(block, 200), nullptr);
    EXPECT_EQ(velk_global_size(block), 60u) << "a failed reallocation leaves the block";
    // Growing to 90 fits only if the block's old 60 bytes are not counted on top, as 150 would be
    // over.
    EXPECT_NE(velk_global_realloc(block, 90), nullptr);
    velk_global_free(block);
    EXPECT_EQ(velk_global_bytes_in_use(), base);
    // The limit outlives the test, and later tests in the same process would otherwise run under
    // it.
    velk_global_set_limit(previous);
}

TEST(PaletteObjects, CreateReadWriteNearestDelete) {
    // Counted from the number already alive, so palettes held elsewhere in the process do not
    // matter.
    int live = velk_palette_live_count();
    const VELK_PALETTEENTRY entries[3] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}};
    VELK_HPALETTE palette = velk_palette_create(entries, 3);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(velk_palette_live_count(), live + 1);
    EXPECT_EQ(velk_palette_size(palette), 3);
    // Entries start with red, so 0x0000F0, a red of 240, is nearest to entry 1 with its 255.
    EXPECT_EQ(velk_palette_nearest_index(palette, 0x000000F0), 1);
    EXPECT_EQ(velk_palette_nearest_index(palette, 0x00F00000), 2);
    const VELK_PALETTEENTRY green = {0, 200, 0, 0};
    // Five entries are announced but green is a single one, so the count has to be clipped before
    // the source is read: from index 2 of 3, one is left.
    EXPECT_EQ(velk_palette_set_entries(palette, 2, 5, &green), 1) << "clipped to the palette";
    VELK_PALETTEENTRY out[4] = {};
    // Entries 1 and 2 are all that remain from index 1, so out[1] is entry 2, the green one just
    // written.
    EXPECT_EQ(velk_palette_get_entries(palette, 1, 4, out), 2);
    EXPECT_EQ(out[1].peGreen, 200);
    EXPECT_EQ(velk_palette_get_entries(palette, 3, 1, out), 0);
    velk_palette_delete(palette);
    EXPECT_EQ(velk_palette_live_count(), live);
    // A palette holds 1 to 256 entries, and the counts just outside that range give no object.
    EXPECT_EQ(velk_palette_create(entries, 0), nullptr);
    EXPECT_EQ(velk_palette_create(entries, 257), nullptr);
    EXPECT_EQ(velk_palette_nearest_index(nullptr, 0), -1);
}

TEST(TemporaryFiles, UniqueOwnerOnlyAndInTheNamedDirectory) {
    velk_test::TempDirectory tmp;
    char *first = nullptr, *second = nullptr;
    int a = velk::platform::CreateTempFile("vk", &first);
    int b = velk::platform::CreateTempFile("vk", &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STRNE(first, second);
    // rfind with position 0 finds a match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(first).rfind(tmp.path() + "/vk", 0), 0u);
    struct stat info;
    ASSERT_EQ(fstat(a, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Writing 3 bytes at offset 10 makes the file 13 bytes long, so the read at 12 below finds
    // only one.
    EXPECT_EQ(velk::platform::FileWriteAt(a, "abc", 3, 10), 3);
    char back[3];
    EXPECT_EQ(velk::platform::FileReadAt(a, back, 3, 10), 3);
    EXPECT_EQ(velk::platform::FileReadAt(a, back, 3, 12), 1) << "short at the end";
    for (auto [fd, name] : {std::pair{a, first}, {b, second}}) {
        // The caller owns both the descriptor and the name: closing, deleting the file and freeing
        // the string are separate steps.
        velk::platform::FileClose(fd);
        velk::platform::DeleteTempFile(name);
        std::free(name);
    }
}

// A program killed while it holds a disk-backed bitmap leaves no file
// behind in the temporary directory.
TEST(TemporaryFiles, NothingIsLeftWhenTheProcessIsKilled) {
    // Made before the fork, so parent and child use the same directory and the parent can list it
    // once the child is dead.
    velk_test::TempDirectory tmp;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BitmapDesc leaked;
        // A failure in the child leaves through _exit, which skips the exit handlers and buffered
        // output copied from the parent.
        if (VELK_CreateBitmap(&leaked, MEMKIND_DISK, 64, 64, 24, ORDER_BGR, nullptr,
                              BOTTOM_LEFT) != STATUS_OK)
            _exit(3);
        // SIGKILL cannot be caught, so no destructor or handler in the child gets a chance to
        // remove the file.
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit with code 3 is not a signal and fails here; without this check, a child that never
    // made its bitmap would leave an empty directory and pass.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make its bitmap";
    EXPECT_TRUE(velk_test::ListDirectory(tmp.path()).empty());
}
