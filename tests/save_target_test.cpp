// Saves write a new file beside the target and rename it over the target
// only when it is whole: failures leave the old file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/hooks.h"
#include "io/save_target.h"
#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::ListDirectory;
using velk_test::ReadFile;
using velk_test::TempDirectory;
using velk_test::WriteFile;

namespace {

const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'};

struct OldFile {
    std::string path;
    ino_t inode = 0;
    explicit OldFile(const std::string &p, mode_t mode = 0640) : path(p) {
        EXPECT_TRUE(WriteFile(path, kOld));
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        inode = st.st_ino;
    }
    // The same file, untouched.
    void ExpectUntouched(const std::string &why) const {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << why;
        EXPECT_EQ(st.st_ino, inode) << why;
        EXPECT_EQ(ReadFile(path), kOld) << why;
    }
};

int StopAtThirdRow(BitmapDesc *, void *buffer, int row, int, void *) {
    std::memset(buffer, 0x55, 64 * 3);
    return row == 2 ? 0 : 1;
}

const char *g_opened = nullptr;
int RecordingOpen(const char *name, int flags, int permission) {
    g_opened = name;
    return velk::io::DefaultHooks().Open(name, flags, permission);
}

}  // namespace

// Each way a save can fail after its arguments pass leaves the old file
// whole and nothing beside it.
TEST(SafeSave, AFailedSaveLeavesTheOldFileAndNothingBeside) {
    TempDirectory tmp;
    const std::string path = tmp.path() + "/picture.bmp";
    Bitmap image, deep, cut;
    MakePatternBitmap(image.get(), 64, 16, 24, ORDER_BGR);
    MakePatternBitmap(deep.get(), 8, 4, 16, ORDER_BGR);
    ASSERT_EQ(VELK_CreateBitmap(cut.get(), MEMKIND_DISK, 64, 64, 24, ORDER_BGR, nullptr,
                                BOTTOM_LEFT), STATUS_OK);
    ASSERT_EQ(ftruncate(static_cast<int>(reinterpret_cast<intptr_t>(cut->Storage)),
                        cut->BytesPerLine * 10), 0);
    struct Case {
        const char *what;
        BitmapDesc *desc;
        SaveRowCallback callback;
        int format, bits, quality;
        int expected;
    } cases[] = {
        {"a depth the writer refuses", deep.get(), nullptr, FMT_BMP, 0, 0, STATUS_BAD_DEPTH},
        {"a quality the writer refuses", image.get(), nullptr, FMT_JFIF, 24, 0,
         STATUS_CODER_BAD_SCALE},
        {"a row callback that stops", image.get(), StopAtThirdRow, FMT_BMP, 0, 0, 0},
        {"a row callback that stops a JPEG", image.get(), StopAtThirdRow, FMT_JFIF, 24, 30, 0},
        {"rows that cannot be read", cut.get(), nullptr, FMT_BMP, 0, 0, STATUS_READ_FAILED},
    };
    for (const Case &c : cases) {
        OldFile old(path);
        EXPECT_EQ(VELK_SaveFile(path.c_str(), c.desc, c.format, c.bits, c.quality, 0, c.callback,
                                nullptr),
                  c.expected) << c.what;
        old.ExpectUntouched(c.what);
        EXPECT_EQ(ListDirectory(tmp.path()), std::vector<std::string>{"picture.bmp"}) << c.what;
    }
    // The entry points that write a file themselves keep the same rule.
    OldFile old(path);
    EXPECT_EQ(VELK_CompressBitmap(image.get(), path.c_str(), 1, 0, 0), STATUS_BAD_QUALITY);
    old.ExpectUntouched("a refused compression");
    EXPECT_EQ(ListDirectory(tmp.path()), std::vector<std::string>{"picture.bmp"});
}

// A file converted onto itself is read as it was while its replacement is
// written beside it.
TEST(SafeSave, AFileConvertedOntoItselfIsReadWhole) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 40, 24, 24, ORDER_BGR);
    const std::string path = tmp.path() + "/self";
    ASSERT_EQ(VELK_SaveBitmap(path.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
    ASSERT_EQ(VELK_CompressBMP(path.c_str(), path.c_str(), 1, 30, 0, 0), STATUS_OK);
    ImageFileInfo info;
    ASSERT_EQ(VELK_FileInfo(path.c_str(), &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_JFIF);
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.Height, 24);
    EXPECT_EQ(ListDirectory(tmp.path()).size(), 1u);
}

// Renames of several saves on one thread may end in any order; the hooks
// come back when the last one ends.
TEST(SafeSave, RenamesEndInAnyOrder) {
    {
        auto *first = new velk::io::ScopedRename("a", "a.new");
        velk::io::ScopedRename second("b", "b.new");
        EXPECT_TRUE(velk::io::IsRenamed("a"));
        delete first;
        EXPECT_FALSE(velk::io::IsRenamed("a"));
        EXPECT_TRUE(velk::io::IsRenamed("b"));
        EXPECT_NE(velk::io::Hooks().Open, velk::io::DefaultHooks().Open);
    }
    EXPECT_FALSE(velk::io::IsRenamed("b"));
    EXPECT_EQ(velk::io::Hooks().Open, velk::io::DefaultHooks().Open);
}

// A disk that fills up during the save (here a file size limit) answers
// -5, and the old file is still there, whole.
TEST(SafeSave, AFullDiskLeavesTheOldFile) {
    TempDirectory tmp;
    OldFile old(tmp.path() + "/full.bmp");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        BitmapDesc image;
        if (VELK_CreateBitmap(&image, MEMKIND_GLOBAL, 64, 64, 24, ORDER_BGR, nullptr,
                              BOTTOM_LEFT) != STATUS_OK)
            _exit(2);
        _exit(VELK_SaveBitmap(old.path.c_str(), &image, FMT_BMP, 24, 0) == STATUS_WRITE_FAILED
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not answer -5";
    old.ExpectUntouched("after a full disk");
    EXPECT_EQ(ListDirectory(tmp.path()).size(), 1u);
}

TEST(SafeSave, ASaveReplacesTheFileKeepingItsModeAndFollowsLinks) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 5, 3, 24, ORDER_BGR);
    const size_t bmp_size = 54 + 16 * 3;

    OldFile old(tmp.path() + "/kept.bmp", 0604);
    ASSERT_EQ(VELK_SaveBitmap(old.path.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
    struct stat st;
    ASSERT_EQ(stat(old.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << "the replaced file's permissions";
    EXPECT_NE(st.st_ino, old.inode) << "a new file took its place";
    EXPECT_EQ(size_t(st.st_size), bmp_size);

    OldFile pointed(tmp.path() + "/real.bmp");
    const std::string link = tmp.path() + "/link.bmp";
    ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);
    ASSERT_EQ(VELK_SaveBitmap(link.c_str(), image.get(), FMT_BMP, 24, 0), STATUS_OK);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFile(pointed.path).size(), bmp_size) << "the file it names is replaced";

    const mode_t previous = umask(027);
    const std::string fresh = tmp.path() + "/new.bmp";
    const StatusCode saved = VELK_SaveBitmap(fresh.c_str(), image.get(), FMT_BMP, 24, 0);
    umask(previous);
    ASSERT_EQ(saved, STATUS_OK);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a new file gets 0666 less the umask";
    EXPECT_EQ(ListDirectory(tmp.path()).size(), 4u) << "nothing left beside the targets";
}

// Devices cannot be renamed over and an application's hooks decide what a
// name means: both get the caller's own name and are written in place.
TEST(SafeSave, DevicesAndApplicationHooksAreWrittenInPlace) {
    TempDirectory tmp;
    Bitmap image;
    MakePatternBitmap(image.get(), 5, 3, 24, ORDER_BGR);
    EXPECT_EQ(VELK_SaveBitmap("/dev/null", image.get(), FMT_BMP, 24, 0), STATUS_OK);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const std::string path = tmp.path() + "/hooked.bmp";
    VELK_RedirectIO(RecordingOpen, nullptr, nullptr, nullptr, nullptr);
    const StatusCode saved = VELK_SaveBitmap(path.c_str(), image.get(), FMT_BMP, 24, 0);
    VELK_RedirectIO(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(saved, STATUS_OK);
    ASSERT_NE(g_opened, nullptr);
    EXPECT_EQ(std::string(g_opened), path);
}

// While a save runs its writer opens the caller's name and gets the new
// file; a page added to a file goes to a copy of it, which replaces the
// file only when the page is written.
TEST(SafeSave, AnAppendWorksOnACopyOfTheTarget) {
    TempDirectory tmp;
    OldFile old(tmp.path() + "/pages");
    auto append = [&](StatusCode writerAnswer) {
        velk::io::SaveTarget target;
        EXPECT_EQ(target.Begin(old.path.c_str(), true), STATUS_OK);
        EXPECT_FALSE(target.temp_path().empty());
        EXPECT_EQ(ReadFile(target.temp_path()), kOld) << "the copy starts as the target";
        velk::io::HookFile file(old.path.c_str(), velk::io::kOpenForAppending, IO_PERMIT_WRITE);
        EXPECT_EQ(velk::io::Hooks().Write(file.handle(), "+page", 5), 5);
        file.Close();
        old.ExpectUntouched("while the writer runs");
        return target.Finish(writerAnswer);
    };
    EXPECT_EQ(append(STATUS_WRITE_FAILED), STATUS_WRITE_FAILED);
    old.ExpectUntouched("a failed append");
    EXPECT_EQ(append(STATUS_OK), STATUS_OK);
    std::vector<uint8_t> expected = kOld;
    for (char c : std::string("+page")) expected.push_back(uint8_t(c));
    EXPECT_EQ(ReadFile(old.path), expected);
    EXPECT_EQ(ListDirectory(tmp.path()).size(), 1u);
    EXPECT_TRUE(velk::io::HooksAreDefault());
    EXPECT_EQ(velk::io::Hooks().Open, velk::io::DefaultHooks().Open) << "the rename ended";
}
