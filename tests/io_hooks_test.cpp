// The I/O hooks: defaults, redirection, memory sources and sinks, windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/hooks.h"
#include "io/sources.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using namespace velk;
using velk_test::ReadFile;
using velk_test::TempDirectory;
using velk_test::WriteFile;

namespace {

// Steps of 7 modulo 256 give distinct values across any 256 neighbors, so a read that starts at a
// slightly wrong offset is caught.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// Behaves exactly like the default read and counts nothing. Its use is its own address, by which a
// test can tell whether the application's hook is in force.
int CountingRead(int handle, void *buffer, unsigned count) {
    return io::DefaultHooks().Read(handle, buffer, count);
}

// Restores the default hooks whatever a test left behind.
class Hooks : public ::testing::Test {
  protected:
    // Runs after the test body has returned, even on a failed ASSERT, so scopes local to the body
    // have already been undone.
    void TearDown() override { VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr); }
    TempDirectory tmp;
};

}  // namespace

TEST_F(Hooks, RedirectFillsNullSlotsWithDefaultsAndFiveNullsRestoreThem) {
    VELK_RedirectIO(nullptr, CountingRead, nullptr, nullptr, nullptr);
    EXPECT_EQ(io::Hooks().Read, CountingRead);
    EXPECT_EQ(io::Hooks().Open, io::DefaultHooks().Open);
    EXPECT_EQ(io::Hooks().Write, io::DefaultHooks().Write);
    EXPECT_EQ(io::Hooks().Seek, io::DefaultHooks().Seek);
    EXPECT_EQ(io::Hooks().Close, io::DefaultHooks().Close);
    // A single replaced slot is enough for the hooks to count as not default.
    EXPECT_FALSE(io::HooksAreDefault());
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(io::HooksAreDefault());
}

// Each flag combination the library uses, with what it must do to a file
// that already holds "old!".
TEST_F(Hooks, DefaultOpenTranslatesTheFlagCombinations) {
    struct Case {
        int flags, permission;
        bool readable, writable, truncates;
        off_t position;  // where the handle stands after opening
    };
    const Case cases[] = {
        {io::kOpenForReading, IO_PERMIT_READ, true, false, false, 0},
        {io::kOpenForRewriting, IO_PERMIT_WRITE, true, true, true, 0},
        {io::kOpenForWriting, IO_PERMIT_WRITE, false, true, true, 0},
        {io::kOpenForAppending, IO_PERMIT_WRITE, true, true, false, 4},
    };
    const IoHooks &d = io::DefaultHooks();
    for (const Case &c : cases) {
        std::string path = tmp.path() + "/f";
        // Written afresh for each case, since the previous one may have truncated or extended the
        // file.
        ASSERT_TRUE(WriteFile(path, {'o', 'l', 'd', '!'}));
        int h = d.Open(path.c_str(), c.flags, c.permission);
        ASSERT_GE(h, 0) << std::hex << c.flags;
        // Checked before the write below, which would move the position. Calling lseek works
        // because the default handles are plain file descriptors.
        EXPECT_EQ(lseek(h, 0, SEEK_CUR), c.position) << std::hex << c.flags;
        char byte = 'x';
        EXPECT_EQ(d.Write(h, &byte, 1) == 1, c.writable) << std::hex << c.flags;
        // Writers that append must still be able to go back and patch.
        EXPECT_EQ(d.Seek(h, 0, 0), 0);
        // After the rewind, the rewriting case reads back the byte it just wrote; the write-only
        // handle must fail here.
        EXPECT_EQ(d.Read(h, &byte, 1) == 1, c.readable)
            << std::hex << c.flags;
        EXPECT_EQ(d.Close(h), 0);
        // The one-byte write leaves 1 byte in a truncated file and 4 + 1 = 5 in an appended one;
        // the read-only case keeps its 4.
        size_t expected = c.truncates ? (c.writable ? 1 : 0) : (c.writable ? 5 : 4);
        EXPECT_EQ(ReadFile(path).size(), expected) << std::hex << c.flags;
    }
    EXPECT_LT(d.Open((tmp.path() + "/missing").c_str(), io::kOpenForReading, IO_PERMIT_READ), 0);
    EXPECT_LT(d.Open(nullptr, io::kOpenForReading, IO_PERMIT_READ), 0);
}

TEST_F(Hooks, NewFilesAreCreatedWith0666LessTheUmask) {
    // The umask belongs to the whole process, so it is put back right after the open, before an
    // assertion can leave the test. 0666 without the 022 bits is 0644.
    mode_t old = umask(022);
    std::string path = tmp.path() + "/new";
    int h = io::DefaultHooks().Open(path.c_str(), io::kOpenForWriting, IO_PERMIT_WRITE);
    umask(old);
    ASSERT_GE(h, 0);
    io::DefaultHooks().Close(h);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Hooks, MemoryReadsStopAtTheEndAndSeeksStayInside) {
    std::vector<uint8_t> data = Bytes(100);
    io::MemoryReadScope memory(data.data(), int64_t(data.size()));
    // Fetched after the scope is open, because the hooks in force depend on it.
    const IoHooks &m = io::Hooks();
    int h = m.Open("ignored", io::kOpenForReading, IO_PERMIT_READ);
    EXPECT_EQ(h, io::kSourceHandle);
    uint8_t buffer[64];
    EXPECT_EQ(m.Seek(h, 90, 0), 90);
    // From position 90 only 100 - 90 = 10 bytes remain of the 64 asked for.
    EXPECT_EQ(m.Read(h, buffer, 64), 10) << "fewer bytes at the end";
    EXPECT_EQ(buffer[9], data[99]);
    EXPECT_EQ(m.Read(h, buffer, 64), 0) << "then none";
    EXPECT_EQ(m.Seek(h, 10, 2), 100) << "forward from the end lands on the end";
    EXPECT_EQ(m.Seek(h, -30, 2), 70);
    // Origin 1 counts from the current position: 70 - 5 = 65.
    EXPECT_EQ(m.Seek(h, -5, 1), 65);
    // Positions before the start are refused and change nothing.
    EXPECT_EQ(m.Seek(h, -1, 0), -1);
    // 65 - 66 and, on the next line, 100 - 101 both come to -1, one byte before the start; origin
    // 3 is not a known origin. The final relative seek by 0 shows the position is still 65.
    EXPECT_EQ(m.Seek(h, -66, 1), -1);
    EXPECT_EQ(m.Seek(h, -101, 2), -1);
    EXPECT_EQ(m.Seek(h, 0, 3), -1);
    EXPECT_EQ(m.Seek(h, 0, 1), 65);
    // A count that does not fit an int is refused instead of read.
    EXPECT_EQ(m.Read(h, buffer, 0x80000000u), -1);
    EXPECT_EQ(m.Write(h, buffer, 8), 8) << "a read source drops writes";
    EXPECT_EQ(m.Close(h), 0);
    EXPECT_EQ(m.Read(h, buffer, 1), 1) << "closing rewinds";
    EXPECT_EQ(buffer[0], data[0]);
}

TEST_F(Hooks, ScopesRestoreTheHooksAndStateTheyReplaced) {
    VELK_RedirectIO(nullptr, CountingRead, nullptr, nullptr, nullptr);
    std::vector<uint8_t> outer = Bytes(10), inner = Bytes(20);
    {
        // The sink nested inside replaces this scope's thread state, and closing it must bring
        // back the same base pointer and length. Closing this one must then return to the
        // application's hooks, not to the defaults.
        io::MemoryReadScope a(outer.data(), 10);
        {
            io::MemorySinkScope b;
            EXPECT_EQ(io::ThreadMemory().Writing, 1);
        }
        EXPECT_EQ(io::ThreadMemory().Base, outer.data());
        EXPECT_EQ(io::ThreadMemory().Length, 10);
    }
    EXPECT_EQ(io::Hooks().Read, CountingRead) << "the application's hooks come back";
    EXPECT_EQ(io::ThreadMemory().Base, nullptr);
}

TEST_F(Hooks, TheSinkGrowsInStepsAndHandsOverAnExactBlock) {
    std::vector<uint8_t> data = Bytes(70000);
    VELK_HGLOBAL block = nullptr;
    int32_t size = -1;
    {
        io::MemorySinkScope sink;
        const IoHooks &m = io::Hooks();
        int h = m.Open("DUMMY", io::kOpenForRewriting, IO_PERMIT_WRITE);
        EXPECT_EQ(m.Write(h, data.data(), 10), 10);
        EXPECT_EQ(io::ThreadMemory().Capacity, 32768) << "first block of 32 KB";
        // Brings the total to 40000, more than the first 32768 bytes can hold.
        EXPECT_EQ(m.Write(h, data.data() + 10, 40000 - 10), 40000 - 10);
        EXPECT_EQ(io::ThreadMemory().Capacity, 65536) << "doubled";
        // A seek past the end leaves a gap that reads back as zeros.
        EXPECT_EQ(m.Seek(h, 40010, 0), 40010);
        EXPECT_EQ(m.Write(h, data.data(), 5), 5);
        EXPECT_EQ(io::ThreadMemory().Length, 40015);
        // Read back what was written, then patch an early byte.
        uint8_t check[12];
        // The 12 bytes straddle the end of the data: check[0] and check[1] are data, check[2] to
        // check[11] are the gap.
        EXPECT_EQ(m.Seek(h, 39998, 0), 39998);
        EXPECT_EQ(m.Read(h, check, 12), 12);
        EXPECT_EQ(check[1], data[39999]);
        EXPECT_EQ(check[2], 0);
        EXPECT_EQ(check[11], 0);
        // Patching byte 0 must not cut the length, which is still 40015 when the block is closed.
        EXPECT_EQ(m.Seek(h, 0, 0), 0);
        EXPECT_EQ(m.Write(h, "P", 1), 1);
        EXPECT_EQ(m.Close(h), 0);
        EXPECT_EQ(io::ThreadMemory().Capacity, 40015) << "shrunk to the data on close";
        // Comes after Close, which trimmed the block to its data. The block then belongs to the
        // test, which frees it below.
        sink.Take(&block, &size);
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 40015);
    EXPECT_EQ(velk_global_size(block), 40015u);
    EXPECT_EQ(velk_global_lock_count(block), 0) << "handed over unlocked";
    auto *bytes = static_cast<uint8_t *>(velk_global_lock(block));
    EXPECT_EQ(bytes[0], 'P');
    // Starts at byte 1 because byte 0 was patched, and runs through byte 39999, the last one
    // before the gap.
    EXPECT_EQ(std::memcmp(bytes + 1, data.data() + 1, 39999), 0);
    velk_global_unlock(block);
    velk_global_free(block);
    // A write larger than the doubled block grows it to what it needs.
    io::MemorySinkScope sink;
    const IoHooks &m = io::Hooks();
    int h = m.Open("DUMMY", io::kOpenForWriting, IO_PERMIT_WRITE);
    // Together the two writes need 40000 + 70000 = 110000 bytes, and the capacity ends at exactly
    // that figure.
    EXPECT_EQ(m.Write(h, data.data(), 40000), 40000);
    EXPECT_EQ(m.Write(h, data.data(), 70000), 70000);
    EXPECT_EQ(io::ThreadMemory().Capacity, 110000);
}

TEST_F(Hooks, ASinkThatCannotGrowAnswersMinusOneAndFreesItsBlock) {
    size_t before = velk_global_bytes_in_use();
    // Leaves room for the first 32768-byte block but not for the 50000 bytes the second write
    // needs. The previous limit is kept so that it can be restored for later tests.
    size_t old = velk_global_set_limit(before + 40000);
    {
        io::MemorySinkScope sink;
        std::vector<uint8_t> data = Bytes(50000);
        int h = io::Hooks().Open("DUMMY", io::kOpenForWriting, IO_PERMIT_WRITE);
        EXPECT_EQ(io::Hooks().Write(h, data.data(), 30000), 30000);
        EXPECT_EQ(io::Hooks().Write(h, data.data(), 20000), -1);
        EXPECT_EQ(io::ThreadMemory().Length, 30000) << "the failed write stored nothing";
    }
    velk_global_set_limit(old);
    EXPECT_EQ(velk_global_bytes_in_use(), before) << "a block not taken is freed";
    // Left unset on purpose of the check: Take must fill in both, with null and 0, even when
    // nothing was written.
    VELK_HGLOBAL block;
    int32_t size;
    io::MemorySinkScope empty;
    empty.Take(&block, &size);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(Hooks, AFileWindowShowsOnlyItsStretchAndLeavesTheHandleOpen) {
    std::string path = tmp.path() + "/w";
    std::vector<uint8_t> data = Bytes(3000);
    ASSERT_TRUE(WriteFile(path, data));
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
        // The last two arguments are start and end offsets in the file, so the window holds 500
        // bytes. Positions inside it count from its start: window position 0 is file offset 1000.
        io::FileWindowScope window(fd, 1000, 1500);
        const IoHooks &w = io::Hooks();
        int h = w.Open("DUMMY", io::kOpenForReading, IO_PERMIT_READ);
        uint8_t buffer[600];
        EXPECT_EQ(w.Read(h, buffer, 600), 500) << "reads stop at the window's end";
        EXPECT_EQ(buffer[0], data[1000]);
        EXPECT_EQ(w.Read(h, buffer, 10), 0);
        EXPECT_EQ(w.Seek(h, 0, 1), 500);
        EXPECT_EQ(w.Seek(h, -100, 2), 400);
        EXPECT_EQ(w.Seek(h, 25, 2), 500) << "forward from the end lands on the end";
        // The position is 500 here, so this would land at -1; the seeks that follow show that a
        // refusal leaves it at 500.
        EXPECT_EQ(w.Seek(h, -501, 1), -1) << "never before the window's start";
        EXPECT_EQ(w.Seek(h, -1, 0), -1);
        EXPECT_EQ(w.Seek(h, 0, 1), 500);
        EXPECT_EQ(w.Read(h, buffer, 0x80000000u), -1);
        // Writing past the end moves it.
        EXPECT_EQ(w.Write(h, "xyz", 3), 3);
        EXPECT_EQ(window.Extent(), 503);
        // The window's close answers 1, where the memory hooks answer 0, and the descriptor stays
        // usable for the lseek below.
        EXPECT_EQ(w.Close(h), 1);
    }
    EXPECT_TRUE(io::HooksAreDefault());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the caller's handle is left as it was";
    close(fd);
    std::vector<uint8_t> after = ReadFile(path);
    EXPECT_EQ(after[1500], 'x');
    EXPECT_EQ(after[1499], data[1499]);
}

TEST_F(Hooks, WindowHooksAreRefusedUnlessTheDefaultsAreInForce) {
    std::string path = tmp.path() + "/e";
    std::vector<uint8_t> data = Bytes(64);
    ASSERT_TRUE(WriteFile(path, data));
    int fd = open(path.c_str(), O_RDONLY);
    {
        // The arguments are length, descriptor and file offset: a 32-byte read returns 16 bytes,
        // beginning with data[8].
        io::WindowHooksScope window(16, fd, 8);
        ASSERT_EQ(window.status(), STATUS_OK);
        uint8_t buffer[32];
        int h = io::Hooks().Open("DUMMY", io::kOpenForReading, IO_PERMIT_READ);
        EXPECT_EQ(io::Hooks().Read(h, buffer, 32), 16);
        EXPECT_EQ(buffer[0], data[8]);
    }
    EXPECT_TRUE(io::HooksAreDefault());
    // Under a memory source (or a window, or an application's hooks) the
    // handle would name some unrelated descriptor.
    std::vector<uint8_t> memory = Bytes(64);
    // Stays open until the test ends, so the refused window has hooks to leave in place, and they
    // are checked both inside and after its scope.
    io::MemoryReadScope source(memory.data(), 64);
    {
        io::WindowHooksScope window(16, fd, 8);
        EXPECT_EQ(window.status(), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(io::Hooks().Read, io::MemoryReadHooks().Read) << "nothing installed";
    }
    EXPECT_EQ(io::Hooks().Read, io::MemoryReadHooks().Read);
    close(fd);
}

// A memory source installed on one thread is that thread's alone: another
// thread keeps reading real files through the application's hooks at the
// same moment, and the application's hooks stay in force for both.
TEST_F(Hooks, AScopeOnOneThreadLeavesTheOtherThreadsHooksAlone) {
    VELK_RedirectIO(nullptr, CountingRead, nullptr, nullptr, nullptr);
    const std::string path = tmp.path() + "/real";
    std::vector<uint8_t> real = Bytes(40), memory(40, 0xEE);
    ASSERT_TRUE(WriteFile(path, real));
    std::mutex m;
    std::condition_variable changed;
    // Guarded by m. Step 1 means the main thread's scope is open, step 2 that the other thread has
    // finished reading.
    int step = 0;
    auto wait_for = [&](int s) {
        std::unique_lock<std::mutex> hold(m);
        // The predicate is tested before sleeping, so an advance that came before the wait is not
        // missed.
        changed.wait(hold, [&] { return step >= s; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> hold(m);
        ++step;
        changed.notify_all();
    };
    std::thread other([&] {
        wait_for(1);  // the main thread's memory scope is open
        EXPECT_EQ(io::Hooks().Read, CountingRead);
        io::HookFile file(path.c_str(), io::kOpenForReading, IO_PERMIT_READ);
        ASSERT_TRUE(file.ok());
        uint8_t got[40] = {};
        // Reads 40 bytes of the real file; had the main thread's source leaked over here, they
        // would all be 0xEE.
        EXPECT_EQ(io::Hooks().Read(file.handle(), got, 40), 40);
        EXPECT_EQ(std::memcmp(got, real.data(), 40), 0);
        advance();
    });
    {
        io::MemoryReadScope scope(memory.data(), 40);
        advance();
        // Holds the memory scope open until the other thread has read, so the two kinds of hooks
        // really are in force at once.
        wait_for(2);
        EXPECT_EQ(io::Hooks().Read, io::MemoryReadHooks().Read) << "still this thread's source";
        EXPECT_EQ(io::ThreadMemory().Base, memory.data());
    }
    // The thread captured the mutex, the path and the data by reference, so it must end before
    // they go out of scope.
    other.join();
    EXPECT_EQ(io::Hooks().Read, CountingRead);
}
