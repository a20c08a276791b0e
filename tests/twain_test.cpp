// Scanner acquisition: the exports against the scripted source (steps that
// fail, users that cancel, several images), the source manager's state
// machine driven out of order, and real acquisitions from SANE's virtual
// test device compared pixel for pixel with what scanimage writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/modules.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"
#include "velk_twain.h"

namespace {

// Absolute path with no trailing slash: the other tests append "/twain_32/..." to it, and
// PlatformModules compares it character for character with what the platform reports back.
const std::string kSystemDir = VELK_TWAIN_DIR;

// The process id at the end keeps test processes running side by side apart, so the stem
// "velk_scan_" in process 1234 gives "/tmp/velk_scan_1234". An empty TMPDIR counts as unset. The
// same stem gives the same path again within one process, so whoever creates the file has to
// remove it.
std::string TempPath(const char *stem) {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + std::to_string(getpid());
}

// Base of the acquisition tests. The script, the log path, the system directory and the kept
// scanner properties are state of the whole process, not of the fixture object, so SetUp and
// TearDown both put them back to a known start.
class TwainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Never the system's SANE configuration: only the virtual device.
        setenv("VELK_SANE_TEST", "1", 1);
        // Without a script the scripted source uses its defaults, which
        // NoticesGoToTheParentWindowsThreadAndOtherMessagesAreDispatched relies on when it expects
        // a 16 by 8 image of 24 bits.
        unsetenv("VELK_SCRIPTED_SOURCE");
        log_ = TempPath("velk_twain_log_");
        // The path is the same for every test of this process, so an old log has to go before this
        // test writes its own.
        std::remove(log_.c_str());
        setenv("VELK_TWAIN_LOG", log_.c_str(), 1);
        ASSERT_EQ(velk_set_system_directory(kSystemDir.c_str()), 1);
        // Null properties drop a source name kept by an earlier test.
        // SelectPicksTheSetOrDefaultSource depends on starting with none set.
        VELK_TwainSetProps(nullptr, nullptr);
    }
    void TearDown() override {
        VELK_TwainSetProps(nullptr, nullptr);
        // Null goes back to the platform's default directory, so tests outside this fixture don't
        // inherit the TWAIN one.
        velk_set_system_directory(nullptr);
        unsetenv("VELK_TWAIN_LOG");
        unsetenv("VELK_SCRIPTED_SOURCE");
        std::remove(log_.c_str());
    }

    // A script is a list of key=value steps separated by semicolons. The new one replaces the old
    // one whole, and it stays in force for every later call of the test until it is replaced or
    // unset.
    static void Script(const std::string &script) { setenv("VELK_SCRIPTED_SOURCE", script.c_str(), 1); }

    // The triplets the application sent, one line each, and clears them.
    std::vector<std::string> Log() {
        // A missing log gives an empty list. Lines with a prefix other than "APP " are left out,
        // and substr(4) cuts that prefix off. Because the file is removed at the end, the next
        // call returns what was sent since this one; tests call Log() without using the result to
        // discard the triplets of their setup.
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("APP ", 0) == 0) lines.push_back(line.substr(4));
        std::remove(log_.c_str());
        return lines;
    }

    // Properties naming the scripted source, every number kept.
    static TwainProperties Scripted() {
        // The braces zero the whole structure, so the strings that aren't set here are empty and
        // terminated.
        TwainProperties p{};
        std::strcpy(p.SourceName, "scripted");  // names compare ignoring case
        p.TransferCount = p.PixelType = p.BitDepth = p.Resolution = -1;
        p.FrameLeft = p.FrameTop = p.FrameWidth = p.FrameHeight = -1;
        return p;
    }
    // An ASSERT in a helper returns from the helper alone: on failure the test is marked failed
    // but its body goes on.
    static void UseScripted() {
        TwainProperties p = Scripted();
        ASSERT_EQ(VELK_TwainSetProps(nullptr, &p), STATUS_OK);
    }

    std::string log_;
};

// Every call ends with the manager closed, and no triplet it sent on the
// way was refused as out of sequence.
void ExpectClosedCleanly(const std::vector<std::string> &log) {
    // Has to be an ASSERT, because back() on an empty vector is undefined. An empty log would also
    // mean that the manager was never reached.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "DG_CONTROL DAT_PARENT MSG_CLOSEDSM TWRC_SUCCESS");
    for (const std::string &line : log) EXPECT_EQ(line.find("TWCC_SEQERROR"), std::string::npos) << line;
}

// The scripted source's pattern: channel c of pixel (x, y) of image k.
uint8_t Pattern(int x, int y, int c, int k) { return uint8_t(7 * x + 13 * y + 50 * c + 40 * k); }

// Rows of a descriptor, read while it is accessed.
struct Access {
    BitmapDesc *desc;
    explicit Access(BitmapDesc *d) : desc(d) { VELK_AccessBitmap(d); }
    // Releasing in the destructor keeps access and release paired even when an ASSERT leaves the
    // checking function in the middle of a row.
    ~Access() { VELK_ReleaseBitmap(desc); }
};

// Checks a descriptor against the scripted pattern of image k.
void ExpectPattern(BitmapDesc *desc, int width, int height, int depth, int k) {
    Access access(desc);
    // The sizes are checked before any pixel, since the loops below index the row by the expected
    // width and depth, not by the descriptor's own.
    ASSERT_EQ(desc->Width, width);
    ASSERT_EQ(desc->Height, height);
    ASSERT_EQ(desc->BitsPerPixel, depth);
    // BytesPerLine is the length of a stored row with its padding, so it can be more than the
    // pixels need.
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    for (int y = 0; y < height; ++y) {
        // Stored row 0 is the bottom of the picture in a bottom-up bitmap.
        const int stored = desc->ViewPerspective == BOTTOM_LEFT ? height - 1 - y : y;
        ASSERT_GT(VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine), 0);
        for (int x = 0; x < width; ++x) {
            // With 24 bits the bytes are compared in stored order: channel 0 of the pattern is the
            // first byte of the pixel, which is blue in ORDER_BGR.
            if (depth == 24) {
                ASSERT_EQ(desc->Order, ORDER_BGR);
                for (int c = 0; c < 3; ++c) ASSERT_EQ(row[3 * x + c], Pattern(x, y, c, k)) << x << "," << y;
            } else {
                // Takes one packed pixel out of its byte, the leftmost pixel being in the highest
                // bits. With depth 4 and x = 3 the pixel starts at bit 12: byte 1, shift 8 - 4 - 4
                // = 0, mask 15, so the low half. With depth 1 and x = 10 it is byte 1, shift 5,
                // mask 1. With depth 8 the shift is 0 and the mask 255.
                const int index = (row[x * depth / 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1);
                // Below 24 bits the expected index is the pattern's value reduced to the depth:
                // pixel (3, 1) of image 0 gives 21 + 13 = 34, which is index 2 at depth 4.
                ASSERT_EQ(index, Pattern(x, y, 0, k) % (1 << depth)) << x << "," << y;
            }
        }
    }
}

// Passed to CollectImage through the callback's data pointer. A test sets stop_at and answer
// before the acquisition and reads calls and first_pixels after it.
struct Collected {
    int calls = 0;
    int stop_at = 0;  // the call that answers `answer` (0: never)
    int answer = 1;
    std::vector<uint8_t> first_pixels;  // channel 0 of pixel (0, 0) of each image
};

int CollectImage(BitmapDesc *desc, void *data) {
    auto *c = static_cast<Collected *>(data);
    // Counted before the comparison at the end, so calls start at 1 and a stop_at of 0 matches
    // none of them.
    ++c->calls;
    Access access(desc);
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    // The top row of the picture is the last stored one in a bottom-up bitmap; reading row 0 there
    // would give the bottom left pixel instead.
    const int top = desc->ViewPerspective == BOTTOM_LEFT ? desc->Height - 1 : 0;
    VELK_GetBitmapRow(desc, row.data(), top, desc->BytesPerLine);
    c->first_pixels.push_back(row[0]);
    // The answer 1 asks for the next image. Another value ends the acquisition and comes back as
    // its result, which is how FailuresAndCancelsCloseInSequence gets its 7.
    return c->calls == c->stop_at ? c->answer : 1;
}

// Callback for VELK_TwainEnumSources that gathers the names in a vector. The length it is given
// counts the terminating zero, so "Scripted" comes with 9. Returning 1 goes on to the next source.
int CountSource(const char *name, int length, void *data) {
    auto *names = static_cast<std::vector<std::string> *>(data);
    EXPECT_EQ(int(std::strlen(name)) + 1, length);
    names->push_back(name);
    return 1;
}

// ---- Exports without a manager, and with an unknown source. ----

TEST_F(TwainTest, MissingManagerOrEntryAnswersNotAvailableFromEveryExport) {
    // An empty directory, and one whose manager is a library without DSM_Entry.
    const std::string empty = TempPath("velk_twain_empty_");
    const std::string wrong = TempPath("velk_twain_wrong_");
    // The scripted source is itself a loadable library, so its copy under the manager's name gets
    // past loading and fails at the lookup of the entry point.
    ASSERT_EQ(system(("mkdir -p " + empty + " " + wrong + " && cp " + kSystemDir +
                      "/twain_32/scripted/scripted.ds " + wrong + "/TWAIN32.DLL")
                         .c_str()),
              0);
    // SetUp has already selected a directory with a working manager and called an export. Each
    // export must therefore look in the directory set now and not go on with a manager found
    // before.
    for (const std::string &dir : {empty, wrong}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(velk_set_system_directory(dir.c_str()), 1);
        TwainProperties props = Scripted();
        velk_test::Bitmap bitmap;
        std::vector<std::string> names;
        EXPECT_EQ(VELK_TwainSelect(nullptr), STATUS_TWAIN_NOT_AVAILABLE);
        EXPECT_EQ(VELK_TwainEnumSources(nullptr, CountSource, &names), STATUS_TWAIN_NOT_AVAILABLE);
        EXPECT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_TWAIN_NOT_AVAILABLE);
        EXPECT_EQ(VELK_TwainAcquire(nullptr, bitmap.get()), STATUS_TWAIN_NOT_AVAILABLE);
        EXPECT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, nullptr, nullptr), STATUS_TWAIN_NOT_AVAILABLE);
        // Enumeration has to fail before it calls the callback.
        EXPECT_TRUE(names.empty());
    }
    system(("rm -rf " + empty + " " + wrong).c_str());
}

// The name is looked up among the listed sources, so the manager is opened before the failure is
// known and must be closed again on that path.
TEST_F(TwainTest, UnknownSourceNameAnswersNoSource) {
    TwainProperties props = Scripted();
    std::strcpy(props.SourceName, "No such scanner");
    EXPECT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_TWAIN_NO_SOURCE);
    // The name is kept all the same, and the other calls look for it too.
    EXPECT_EQ(VELK_TwainSelect(nullptr), STATUS_TWAIN_NO_SOURCE);
    velk_test::Bitmap bitmap;
    EXPECT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, nullptr, nullptr), STATUS_TWAIN_NO_SOURCE);
    // An acquisition that fails this early must not allocate the caller's bitmap.
    EXPECT_FALSE(bitmap->Flags & ALLOCATED);
    ExpectClosedCleanly(Log());
}

TEST_F(TwainTest, ListsSourcesAndStopsWhenTheCallbackSaysSo) {
    std::vector<std::string> names;
    EXPECT_EQ(VELK_TwainEnumSources(nullptr, CountSource, &names), STATUS_OK);
    // Looks for the source's own spelling; the properties use "scripted" in lower case and still
    // find it.
    EXPECT_NE(std::find(names.begin(), names.end(), "Scripted"), names.end());
    struct Stop {
        // Answers 5 to the first name and would answer 1 to later ones. The call must return that
        // 5, and a count of 1 shows that no second name was offered after it.
        static int First(const char *, int, void *count) { return ++*static_cast<int *>(count) == 1 ? 5 : 1; }
    };
    int count = 0;
    EXPECT_EQ(VELK_TwainEnumSources(nullptr, Stop::First, &count), 5);
    EXPECT_EQ(count, 1);
    ExpectClosedCleanly(Log());
}

// ---- Properties. ----

TEST_F(TwainTest, SetPropsChecksPixelTypeAndDepth) {
    // The table pins down which pairs are accepted. Type 0 takes depth 1 but not 8, type 1 takes 4
    // and 8 but not 1, type 2 takes 8 but not 4. With -1 in either field the pair isn't checked,
    // so {-1, 5} and {2, -1} pass, while other values outside the types, such as -2 and 4, are
    // refused.
    struct Case {
        int type, depth;
        StatusCode expected;
    };
    const Case cases[] = {
        {2, 4, STATUS_BAD_PARAMETER}, {0, 1, STATUS_OK}, {0, 8, STATUS_BAD_PARAMETER},
        {2, 8, STATUS_OK},            {1, 4, STATUS_OK}, {1, 8, STATUS_OK},
        {3, 4, STATUS_OK},            {1, 1, STATUS_BAD_PARAMETER}, {4, 8, STATUS_BAD_PARAMETER},
        {-2, -1, STATUS_BAD_PARAMETER}, {-1, 5, STATUS_OK}, {2, -1, STATUS_OK},
    };
    for (const Case &c : cases) {
        // SetProps writes the source's values back into the structure, so every case starts from a
        // fresh one.
        TwainProperties props = Scripted();
        props.PixelType = c.type;
        props.BitDepth = c.depth;
        EXPECT_EQ(VELK_TwainSetProps(nullptr, &props), c.expected) << c.type << "/" << c.depth;
    }
}

// With no name given and none set before, the default is expected to be the first source the
// manager lists, which is why the names are gathered first.
TEST_F(TwainTest, SetPropsWithoutSourceNameTakesTheDefaultSource) {
    std::vector<std::string> names;
    ASSERT_EQ(VELK_TwainEnumSources(nullptr, CountSource, &names), STATUS_OK);
    ASSERT_FALSE(names.empty());
    TwainProperties props = Scripted();
    props.SourceName[0] = '\0';
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    // The structure is also output: the empty name has been replaced by the name of the source
    // that was used.
    EXPECT_EQ(std::string(props.SourceName), names.front());
    // The name is kept for the next calls too.
    EXPECT_EQ(VELK_TwainSelect(nullptr), STATUS_OK);
    EXPECT_EQ(Log().back(), "DG_CONTROL DAT_PARENT MSG_CLOSEDSM TWRC_SUCCESS");
}

TEST_F(TwainTest, SetPropsSendsEachCapabilityAndReadsBackWhatTheSourceHolds) {
    TwainProperties props = Scripted();
    props.Resolution = 300;
    // Values that are not whole inches survive the trip through TW_FIX32.
    props.FrameLeft = 1000;
    // Frames are in 1/1440 inch, and TW_FIX32 has 16 bits of fraction. 333 / 1440 is 0.23125 inch,
    // or 15155.2 steps of 1/65536, stored as 15155. Turned back that is about 332.996, so the
    // conversion has to round to nearest; cutting off would give 332.
    props.FrameTop = 333;
    props.FrameWidth = 2880;
    props.FrameHeight = 7;
    props.PixelType = 1;
    props.TransferCount = 0;  // read from the source first
    std::strcpy(props.ProductName, "velk tests");
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    EXPECT_EQ(props.Resolution, 300);
    EXPECT_EQ(props.FrameLeft, 1000);
    EXPECT_EQ(props.FrameTop, 333);
    EXPECT_EQ(props.FrameWidth, 2880);
    EXPECT_EQ(props.FrameHeight, 7);
    EXPECT_EQ(props.PixelType, 1);
    EXPECT_EQ(props.BitDepth, 8);        // the source's own, read because it was -1
    EXPECT_EQ(props.TransferCount, -1);  // the source's own count
    const std::vector<std::string> expected = {
        "DG_CONTROL DAT_PARENT MSG_OPENDSM TWRC_SUCCESS",
        "DG_CONTROL DAT_IDENTITY MSG_GETFIRST TWRC_SUCCESS",
    };
    std::vector<std::string> log = Log();
    // The listing runs until the scripted source; then the source is opened.
    auto open = std::find(log.begin(), log.end(), "DG_CONTROL DAT_IDENTITY MSG_OPENDS TWRC_SUCCESS");
    ASSERT_NE(open, log.end());
    EXPECT_EQ(log[0], expected[0]);
    EXPECT_EQ(log[1], expected[1]);
    // The part before MSG_OPENDS depends on how many sources are installed ahead of the scripted
    // one, so the exact comparison starts at the opening.
    const std::vector<std::string> rest(open, log.end());
    // The comparison is exact, so an added, dropped or moved triplet fails the test. A value that
    // was given is set and then read back, a value of -1 such as the bit depth is just read, and
    // the count of 0 is read, set and read again. The resolution is set for both axes but read
    // back from the horizontal one.
    const std::vector<std::string> sequence = {
        "DG_CONTROL DAT_IDENTITY MSG_OPENDS TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET CAP_INDICATORS TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_XRESOLUTION TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_YRESOLUTION TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET ICAP_XRESOLUTION TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_FRAMES TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET ICAP_FRAMES TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET ICAP_BITDEPTH TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_PIXELTYPE TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET ICAP_PIXELTYPE TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET CAP_XFERCOUNT TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET CAP_XFERCOUNT TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_GET CAP_XFERCOUNT TWRC_SUCCESS",
        "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS TWRC_SUCCESS",
        "DG_CONTROL DAT_PARENT MSG_CLOSEDSM TWRC_SUCCESS",
    };
    EXPECT_EQ(rest, sequence);
}

TEST_F(TwainTest, RefusedCapabilityIsQueriedAndLeavesTheSourcesValue) {
    // Makes the source refuse capability settings with condition code 10, which the log shows as
    // TWCC_BADVALUE.
    Script("fail=capset:10");
    TwainProperties props = Scripted();
    props.Resolution = 600;
    // A refused setting isn't an error of the call: it succeeds, and the caller learns of the
    // refusal from the value written back.
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    EXPECT_EQ(props.Resolution, 100);  // what the source holds
    const std::vector<std::string> log = Log();
    // The reason for a refusal comes from a separate status query, so this line proves that the
    // query was sent.
    EXPECT_NE(std::find(log.begin(), log.end(), "DG_CONTROL DAT_STATUS MSG_GET TWRC_SUCCESS TWCC_BADVALUE"), log.end());
}

// ---- Acquisitions from the scripted source. ----

TEST_F(TwainTest, AcquiresOneImageOfEachDepth) {
    struct Case {
        int width, height, depth;
    };
    // The widths of the packed depths don't fill whole bytes: 9 pixels of 4 bits are 36 bits and
    // 21 pixels of 1 bit end inside the third byte. An error in row length or bit order then shows
    // up in ExpectPattern.
    for (const Case &c : {Case{16, 8, 24}, Case{13, 5, 8}, Case{9, 3, 4}, Case{21, 4, 1}}) {
        SCOPED_TRACE(c.depth);
        UseScripted();
        Script("width=" + std::to_string(c.width) + ";height=" + std::to_string(c.height) +
               ";depth=" + std::to_string(c.depth));
        velk_test::Bitmap bitmap;
        ASSERT_EQ(VELK_TwainAcquire(nullptr, bitmap.get()), STATUS_OK);
        ExpectPattern(bitmap.get(), c.width, c.height, c.depth, 0);
        EXPECT_EQ(bitmap->XResolution, 100);
        // Images of up to 8 bits hold palette indices, and the descriptor must say that the
        // palette is gray.
        if (c.depth <= 8) {
            EXPECT_TRUE(bitmap->Flags & GRAY_PALETTE);
        }
        ExpectClosedCleanly(Log());
    }
}

TEST_F(TwainTest, AcquisitionSendsTheTripletsInOrder) {
    TwainProperties props = Scripted();
    props.Resolution = 200;
    props.PixelType = 2;
    props.BitDepth = 8;
    props.TransferCount = 1;
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    // Discards the triplets of VELK_TwainSetProps, which opens and closes the source too.
    Log();
    velk_test::Bitmap bitmap;
    ASSERT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), TWAIN_INDICATORS, nullptr, nullptr), STATUS_OK);
    std::vector<std::string> log = Log();
    auto open = std::find(log.begin(), log.end(), "DG_CONTROL DAT_IDENTITY MSG_OPENDS TWRC_SUCCESS");
    ASSERT_NE(open, log.end());
    const std::vector<std::string> rest(open, log.end());
    // The source was closed at the end of SetProps, so the kept properties are set again after
    // each opening, this time without reading them back. Frames are missing because they were left
    // at -1. The transfer starts after the source's notice has arrived as an event, and the count
    // and image information are asked for before the image itself.
    const std::vector<std::string> sequence = {
        "DG_CONTROL DAT_IDENTITY MSG_OPENDS TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET CAP_INDICATORS TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_XRESOLUTION TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_YRESOLUTION TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_PIXELTYPE TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_BITDEPTH TWRC_SUCCESS",
        "DG_CONTROL DAT_CAPABILITY MSG_SET CAP_XFERCOUNT TWRC_SUCCESS",
        "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS TWRC_SUCCESS",
        "DG_CONTROL DAT_EVENT MSG_PROCESSEVENT TWRC_DSEVENT MSG_XFERREADY",
        "DG_CONTROL DAT_CAPABILITY MSG_GET CAP_XFERCOUNT TWRC_SUCCESS",
        "DG_IMAGE DAT_IMAGEINFO MSG_GET TWRC_SUCCESS",
        "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET TWRC_XFERDONE",
        "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER TWRC_SUCCESS",
        "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS TWRC_SUCCESS",
        "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS TWRC_SUCCESS",
        "DG_CONTROL DAT_PARENT MSG_CLOSEDSM TWRC_SUCCESS",
    };
    EXPECT_EQ(rest, sequence);
}

TEST_F(TwainTest, CallbackSeesEveryImageInTurnAndWithoutOneOnlyTheFirstIsTaken) {
    UseScripted();
    Script("images=3;width=4;height=2");
    velk_test::Bitmap bitmap;
    Collected collected;
    ASSERT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, CollectImage, &collected), STATUS_OK);
    EXPECT_EQ(collected.calls, 3);
    // At pixel (0, 0) channel 0 of the pattern is 40 * k, so the three images give 0, 40 and 80.
    // Different values show that each call saw its own image and that none came twice.
    EXPECT_EQ(collected.first_pixels, (std::vector<uint8_t>{Pattern(0, 0, 0, 0), Pattern(0, 0, 0, 1), Pattern(0, 0, 0, 2)}));
    ExpectPattern(bitmap.get(), 4, 2, 24, 2);  // the last image stays
    std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET TWRC_XFERDONE"), 3);
    ExpectClosedCleanly(log);

    // The script is still in force and the source starts over with three images when it is opened
    // again, so this second acquisition should bring image 0.
    velk_test::Bitmap one;
    ASSERT_EQ(VELK_TwainAcquireExt(nullptr, one.get(), 0, nullptr, nullptr), STATUS_OK);
    ExpectPattern(one.get(), 4, 2, 24, 0);
    log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET TWRC_XFERDONE"), 1);
    ExpectClosedCleanly(log);  // the two images left pending were dropped first
}

TEST_F(TwainTest, TransferCountLimitsTheImages) {
    TwainProperties props = Scripted();
    // The source offers five images but is asked for two, so the acquisition must stop by itself
    // although the callback keeps answering 1.
    props.TransferCount = 2;
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    Script("images=5;width=3;height=3");
    velk_test::Bitmap bitmap;
    Collected collected;
    ASSERT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, CollectImage, &collected), STATUS_OK);
    EXPECT_EQ(collected.calls, 2);
    ExpectClosedCleanly(Log());
}

// Each failure or cancel gives its status, and the source and the manager
// still close in sequence: a transfer under way is ended and the pending
// ones dropped before the source is disabled.
TEST_F(TwainTest, FailuresAndCancelsCloseInSequence) {
    struct Case {
        const char *script;
        bool callback;
        int stop_at;  // the callback's call that answers 7
        StatusCode expected;
        int images;  // images the callback saw
    };
    // In a script, fail=step:code makes that step fail with that condition code, and once= does so
    // a single time. A known code maps to its own status: 5 to OPERATION_ERROR, 2 to LOW_MEMORY, 9
    // to BAD_PROTOCOL, 4 to MAX_CONNECTIONS. An unknown code such as 77, or a status query that
    // fails itself, gives the general STATUS_TWAIN_FAILED. Images delivered before the failure
    // still count as seen.
    const Case cases[] = {
        {"close=ui", false, 0, STATUS_TWAIN_CANCELLED, 0},
        {"cancel=1", false, 0, STATUS_TWAIN_CANCELLED, 0},
        {"images=3;cancel=2", true, 0, STATUS_TWAIN_CANCELLED, 1},
        {"images=3", true, 1, 7, 1},
        {"images=3;pending=unknown", true, 2, 7, 2},
        {"count=0", false, 0, STATUS_OK, 0},
        {"fail=imageinfo:5", false, 0, STATUS_TWAIN_OPERATION_ERROR, 0},
        {"fail=nativexfer:2", false, 0, STATUS_TWAIN_LOW_MEMORY, 0},
        {"fail=enableds:9", false, 0, STATUS_TWAIN_BAD_PROTOCOL, 0},
        {"fail=opends:4", false, 0, STATUS_TWAIN_MAX_CONNECTIONS, 0},
        {"once=endxfer:1;images=2", true, 0, STATUS_OK, 1},
        {"fail=status:1;fail=imageinfo:5", false, 0, STATUS_TWAIN_FAILED, 0},
        {"fail=imageinfo:77", false, 0, STATUS_TWAIN_FAILED, 0},
        {"null=1", false, 0, STATUS_BITMAP_NOT_ALLOCATED, 0},
        {"short=1", false, 0, STATUS_BAD_PARAMETER, 0},
        {"images=2;short=2", true, 0, STATUS_BAD_PARAMETER, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Has to come before UseScripted, because SetProps opens the source as well: with
        // fail=opends:4 left over from the case before, the setup itself would fail.
        unsetenv("VELK_SCRIPTED_SOURCE");
        UseScripted();
        Log();
        Script(c.script);
        velk_test::Bitmap bitmap;
        Collected collected;
        collected.stop_at = c.stop_at;
        // Set in every case but used only where stop_at is not 0.
        collected.answer = 7;
        EXPECT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), TWAIN_SHOW_UI, c.callback ? CollectImage : nullptr,
                                       &collected),
                  c.expected);
        // Without a callback the data pointer is still passed, and the counter must stay at 0.
        EXPECT_EQ(collected.calls, c.images);
        ExpectClosedCleanly(Log());
    }
}

TEST_F(TwainTest, EndOfTheMessageQueueEndsTheWaitAndIsPassedOn) {
    UseScripted();
    Script("notice=none");
    // The source never says a word; a quit request ends the wait.
    velk_post_quit_message(3);
    velk_test::Bitmap bitmap;
    EXPECT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, nullptr, nullptr), STATUS_TWAIN_CANCELLED);
    ExpectClosedCleanly(Log());
    VELK_MSG msg;
    // The acquisition took the quit message off the queue to end its wait, so it must post it
    // again with the same exit code; otherwise the application's own message loop would not end.
    ASSERT_EQ(velk_peek_message(&msg, nullptr, 0, 0, 1), 1);
    EXPECT_EQ(msg.message, uint32_t(VELK_WM_QUIT));
    EXPECT_EQ(msg.wParam, 3);
    // The message must come back once, not twice. This also leaves the queue empty for the tests
    // that follow on this thread.
    EXPECT_EQ(velk_peek_message(&msg, nullptr, 0, 0, 1), 0);
}

// Global because the window procedure is a plain function with no data of the test's; the test
// sets it to 0 before use.
int g_dispatched = 0;
// Counts just the test's own message and hands every message, that one included, to the default
// procedure.
VELK_LRESULT CountUserMessages(VELK_HWND window, unsigned message, VELK_WPARAM wParam, VELK_LPARAM lParam) {
    if (message == VELK_WM_USER + 1) ++g_dispatched;
    return velk_def_window_proc(window, message, wParam, lParam);
}

TEST_F(TwainTest, NoticesGoToTheParentWindowsThreadAndOtherMessagesAreDispatched) {
    UseScripted();
    VELK_WNDCLASS cls{};
    cls.proc = CountUserMessages;
    cls.className = "VelkScanTestParent";
    velk_register_class(&cls);
    VELK_HWND window = velk_create_window("VelkScanTestParent", "", 0, 0, 0, 8, 8, nullptr, 0, nullptr);
    ASSERT_NE(window, nullptr);
    g_dispatched = 0;
    // The application's own message, queued first, reaches its window.
    velk_post_message(window, VELK_WM_USER + 1, 0, 0);
    velk_test::Bitmap bitmap;
    EXPECT_EQ(VELK_TwainAcquire(window, bitmap.get()), STATUS_OK);
    EXPECT_EQ(g_dispatched, 1);
    ExpectPattern(bitmap.get(), 16, 8, 24, 0);
    // The window goes first, since it still uses the class.
    velk_destroy_window(window);
    velk_unregister_class("VelkScanTestParent");
}

TEST_F(TwainTest, SelectPicksTheSetOrDefaultSource) {
    // No source is set yet, so the choice starts from the manager's default, which is then offered
    // for selection.
    EXPECT_EQ(VELK_TwainSelect(nullptr), STATUS_OK);
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "DG_CONTROL DAT_IDENTITY MSG_GETDEFAULT TWRC_SUCCESS"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "DG_CONTROL DAT_IDENTITY MSG_USERSELECT TWRC_SUCCESS"), log.end());
    UseScripted();
    Log();
    EXPECT_EQ(VELK_TwainSelect(nullptr), STATUS_OK);
    log = Log();
    // With a name set, that source is used and the default isn't asked for.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DG_CONTROL DAT_IDENTITY MSG_GETDEFAULT TWRC_SUCCESS"), 0);
    ExpectClosedCleanly(log);
}

TEST_F(TwainTest, AcquisitionsOnSeveralThreadsEachGetTheirImage) {
    UseScripted();
    // The environment is set before the threads start, because changing it while other threads
    // read it is not safe.
    Script("width=5;height=4");
    // The scripted source serves one application at a time: the others
    // are told it has no more connections, and every one closes cleanly.
    std::vector<StatusCode> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] {
            velk_test::Bitmap bitmap;
            results[i] = VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, nullptr, nullptr);
            if (results[i] == STATUS_OK) ExpectPattern(bitmap.get(), 5, 4, 24, 0);
        });
    // The joins come before the results are read, which makes the threads' writes visible here.
    for (std::thread &t : threads) t.join();
    for (StatusCode r : results) EXPECT_TRUE(r == STATUS_OK || r == STATUS_TWAIN_MAX_CONNECTIONS) << r;
    // How many threads succeed depends on timing, from one to all four. None at all would mean
    // that they turned each other away.
    EXPECT_GE(std::count(results.begin(), results.end(), STATUS_OK), 1);
}

// ---- The source manager driven directly. ----

class ManagerTest : public TwainTest {
  protected:
    void SetUp() override {
        // The base SetUp goes first, because it selects the directory that Load takes the manager
        // from.
        TwainTest::SetUp();
        // entry_ points into this library, so it is usable while manager_ stays loaded.
        ASSERT_TRUE(manager_.Load("TWAIN32.DLL"));
        entry_ = reinterpret_cast<DSMENTRYPROC>(manager_.Find("DSM_Entry"));
        ASSERT_NE(entry_, nullptr);
        // Two images, so that one is still pending after the first transfer and there is something
        // for MSG_RESET to drop.
        setenv("VELK_SCRIPTED_SOURCE", "images=2;width=2;height=2", 1);
    }
    // Sends a triplet in the name of app_. A null destination addresses the manager itself,
    // otherwise it is the source.
    TW_UINT16 Call(TW_IDENTITY *dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return entry_(&app_, dest, dg, dat, msg, data);
    }
    // Asks why the last call failed. The destination must be the one the failed call concerned:
    // null for the manager's own condition, the source for that source's. The query is expected to
    // succeed even when nothing is open.
    TW_UINT16 Condition(TW_IDENTITY *dest) {
        TW_STATUS status{};
        EXPECT_EQ(Call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        return status.ConditionCode;
    }
    void OpenManager() {
        VELK_HWND parent = nullptr;
        ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    }
    void OpenScripted() {
        // Clears the identity of an earlier opening. The name is enough to open the source; the
        // same structure then serves as the destination of later calls, so it must be kept as the
        // manager left it.
        source_ = {};
        std::strcpy(source_.ProductName, "Scripted");
        ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
    }
    // Takes an open source from state 4 to state 6. Enabling alone reaches state 5; the source's
    // notice then has to be fetched from the queue and handed to it as an event before it reports
    // that a transfer is ready.
    void Enable() {
        TW_USERINTERFACE ui{0, 0, nullptr};
        ASSERT_EQ(Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        VELK_MSG msg;
        // Waits for a message; 1 means that it got one and that it isn't a quit request.
        ASSERT_EQ(velk_get_message(&msg, nullptr, 0, 0), 1);
        TW_EVENT event{&msg, MSG_NULL};
        ASSERT_EQ(Call(&source_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
        ASSERT_EQ(event.TWMessage, MSG_XFERREADY);
    }

    velk::platform::Module manager_;
    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
};

TEST_F(ManagerTest, OperationsOutOfSequenceAnswerSequenceErrors) {
    TW_PENDINGXFERS pending{};
    TW_USERINTERFACE ui{0, 0, nullptr};
    TW_HANDLE handle = nullptr;
    // Before the manager is open.
    TW_IDENTITY wanted{};
    // Opening a source before the manager is refused, and the condition can still be asked of the
    // manager while it is closed.
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
    OpenManager();
    VELK_HWND parent = nullptr;
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
    // A source that is not open is no destination.
    TW_IDENTITY stranger{};
    // An Id the manager didn't hand out. The answer must be a wrong destination and not a sequence
    // error.
    stranger.Id = 99999;
    EXPECT_EQ(Call(&stranger, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(Condition(&stranger), TWCC_BADDEST);
    OpenScripted();  // state 4
    // The source is already open, and it takes one connection at a time.
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_MAXCONNECTIONS);
    struct Step {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        TW_MEMREF data;
    };
    // All three need an enabled source or a transfer under way, neither of which exists in state
    // 4.
    const Step in_state_4[] = {
        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui},
    };
    for (const Step &s : in_state_4) {
        EXPECT_EQ(Call(&source_, s.dg, s.dat, s.msg, s.data), TWRC_FAILURE);
        EXPECT_EQ(Condition(&source_), TWCC_SEQERROR);
    }
    // The manager can't be closed under an open source.
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
    Enable();  // state 6
    // The container is null on purpose or not, but the expected answer is a sequence error, so the
    // state is checked before the data.
    TW_CAPABILITY cap{CAP_XFERCOUNT, TWON_ONEVALUE, nullptr};
    const Step in_state_6[] = {
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui},
        {DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap},
    };
    for (const Step &s : in_state_6) {
        EXPECT_EQ(Call(&source_, s.dg, s.dat, s.msg, s.data), TWRC_FAILURE);
        EXPECT_EQ(Condition(&source_), TWCC_SEQERROR);
    }
    // An enabled source must be disabled before it is closed.
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
    // A transfer: state 7, where a second transfer is out of sequence.
    ASSERT_EQ(Call(&source_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
    // After TWRC_XFERDONE the image memory belongs to the application, which frees it.
    velk_global_free(static_cast<VELK_HGLOBAL>(handle));
    EXPECT_EQ(Call(&source_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
    EXPECT_EQ(Condition(&source_), TWCC_SEQERROR);
    // The pending images can't be dropped while a transfer is open: MSG_ENDXFER has to come first.
    EXPECT_EQ(Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_FAILURE);
    EXPECT_EQ(Condition(&source_), TWCC_SEQERROR);
    // Back down in sequence.
    ASSERT_EQ(Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // Of the two images one has been transferred, so one is left.
    EXPECT_EQ(pending.Count, 1);
    // Dropping the last pending image takes the source back to state 5, the one state from which
    // it can be disabled.
    ASSERT_EQ(Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    ASSERT_EQ(Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
    ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
    // Closed: nothing more is in sequence.
    EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &wanted), TWRC_FAILURE);
    EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
}

// Any sequence of triplets, with missing or odd data, answers a return code
// and never crashes; the manager can always be brought back down.
TEST_F(ManagerTest, RandomTripletSequencesNeverCrash) {
    struct Triplet {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        bool to_source;
    };
    // Besides the supported triplets the table has a made-up one, 0x7777, and a memory transfer
    // that is given no data, so unknown requests must be refused as well.
    const Triplet triplets[] = {
        {DG_CONTROL, DAT_PARENT, MSG_OPENDSM, false},        {DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, false},
        {DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, false},     {DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, false},
        {DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, false},   {DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, false},
        {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false},       {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false},
        {DG_CONTROL, DAT_STATUS, MSG_GET, false},            {DG_CONTROL, DAT_STATUS, MSG_GET, true},
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET, true},         {DG_CONTROL, DAT_CAPABILITY, MSG_SET, true},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, true}, {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, true},
        {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, true},     {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, true},
        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, true},      {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, true},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, true},     {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, true},
        {DG_CONTROL, DAT_NULL, MSG_XFERREADY, true},         {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, true},
        {DG_CONTROL, 0x7777, 0x7777, false},
    };
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(17);
    for (int round = 0; round < 3000; ++round) {
        const Triplet &t = triplets[random() % std::size(triplets)];
        const bool null_data = random() % 5 == 0;
        // Data of the kind each triplet takes, filled plausibly.
        VELK_HWND parent = nullptr;
        // A copy of the last opened identity, so that MSG_CLOSEDS can hit the open source. One
        // time in three the name is set, which lets MSG_OPENDS succeed and the deeper states be
        // reached.
        TW_IDENTITY identity = source_;
        if (random() % 3 == 0) std::strcpy(identity.ProductName, "Scripted");
        TW_STATUS status{};
        // Sized for the largest value used, a frame, and zeroed: reading it as ICAP_FRAMES then
        // stays inside the block whatever item type is written below.
        VELK_HGLOBAL container = velk_global_alloc(VELK_GMEM_ZEROINIT, sizeof(TW_ONEVALUE_FRAME));
        auto *one = static_cast<TW_ONEVALUE *>(velk_global_lock(container));
        one->ItemType = TW_UINT16(random() % 10);
        one->Item = TW_UINT32(random());
        velk_global_unlock(container);
        const TW_UINT16 caps[] = {CAP_XFERCOUNT, ICAP_PIXELTYPE, ICAP_FRAMES, ICAP_XRESOLUTION, 0x4444};
        // A setting passes the container in. A query starts from null, so that a container found
        // there afterwards is the source's. TWON_RANGE comes with data laid out as a single value,
        // which gives a container that doesn't match its type.
        TW_CAPABILITY cap{caps[random() % 5], TW_UINT16(random() % 2 ? TWON_ONEVALUE : TWON_RANGE),
                          t.msg == MSG_SET ? container : nullptr};
        TW_USERINTERFACE ui{0, 0, nullptr};
        VELK_MSG msg{};
        TW_EVENT event{&msg, MSG_NULL};
        TW_IMAGEINFO info{};
        TW_HANDLE handle = nullptr;
        TW_PENDINGXFERS pending{};
        TW_MEMREF data = nullptr;
        if (!null_data) {
            // Each pointer must match its DAT, since the receiver casts it without knowing the
            // real type. DATs not listed keep null.
            switch (t.dat) {
                case DAT_PARENT: data = &parent; break;
                case DAT_IDENTITY: data = &identity; break;
                case DAT_STATUS: data = &status; break;
                case DAT_CAPABILITY: data = &cap; break;
                case DAT_USERINTERFACE: data = &ui; break;
                case DAT_EVENT: data = &event; break;
                case DAT_IMAGEINFO: data = &info; break;
                case DAT_IMAGENATIVEXFER: data = &handle; break;
                case DAT_PENDINGXFERS: data = &pending; break;
                default: break;
            }
        }
        // A queued notice, taken as the event when there is one.
        if (t.dat == DAT_EVENT) velk_peek_message(&msg, nullptr, 0, 0, 1);
        // DAT_NULL carries the source's notice, which goes the other way: from the source to the
        // application.
        TW_IDENTITY *origin = t.dat == DAT_NULL ? &source_ : &app_;
        TW_IDENTITY *dest = t.dat == DAT_NULL ? &app_ : t.to_source ? &source_ : nullptr;
        const TW_UINT16 rc = entry_(origin, dest, t.dg, t.dat, t.msg, data);
        // TWRC_DATANOTAVAILABLE is the highest return code allowed, so a garbage value would show
        // here.
        EXPECT_LE(rc, TWRC_DATANOTAVAILABLE);
        // Keeps the identity as the manager filled it in; without it the triplets sent to source_
        // would not reach the opened source.
        if (t.dat == DAT_IDENTITY && t.msg == MSG_OPENDS && rc == TWRC_SUCCESS) source_ = identity;
        if (handle) velk_global_free(static_cast<VELK_HGLOBAL>(handle));
        // A query leaves a container for the application to free. The comparison keeps the test's
        // own container, freed on the next line, from being freed twice.
        if (cap.hContainer && cap.hContainer != container) velk_global_free(static_cast<VELK_HGLOBAL>(cap.hContainer));
        velk_global_free(container);
    }
    // Bring everything down in sequence, whatever state was reached.
    TW_PENDINGXFERS pending{};
    TW_USERINTERFACE ui{0, 0, nullptr};
    VELK_HWND parent = nullptr;
    // Steps down from state 7 to state 2 one call at a time. The results of the first four are
    // ignored, because which of them is in sequence depends on where the random calls ended.
    Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    const TW_UINT16 closed = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    // A refusal is accepted just for a sequence error, which is the answer when the manager was
    // closed already.
    EXPECT_TRUE(closed == TWRC_SUCCESS || (closed == TWRC_FAILURE && Condition(nullptr) == TWCC_SEQERROR));
    VELK_MSG msg;
    // Empties the queue of notices nobody took. They would otherwise reach later tests on this
    // thread, such as the one below that expects its first message to carry 0.
    while (velk_peek_message(&msg, nullptr, 0, 0, 1)) {}
}

// ---- The platform's messages and system directory. ----

TEST(PlatformMessages, ThreadsArePostedToByIdUntilTheyEnd) {
    const uint64_t me = velk_current_thread_id();
    EXPECT_NE(me, 0u);
    EXPECT_EQ(velk_current_thread_id(), me);
    // Posts from a second thread while this one reads, so the loop below checks both that the
    // reader is woken and that the messages arrive in the order they were posted.
    std::thread poster([me] {
        for (VELK_WPARAM i = 0; i < 100; ++i) velk_post_thread_message(me, VELK_WM_APP + 1, i, 0);
    });
    VELK_MSG msg;
    for (VELK_WPARAM i = 0; i < 100; ++i) {
        ASSERT_EQ(velk_get_message(&msg, nullptr, 0, 0), 1);
        // A message posted to a thread belongs to no window.
        EXPECT_EQ(msg.hwnd, nullptr);
        EXPECT_EQ(msg.wParam, i);
    }
    poster.join();
    uint64_t ended = 0;
    // The thread is joined on the spot, so its id is known here but no longer belongs to a running
    // thread, and posting to it must answer 0.
    std::thread([&ended] { ended = velk_current_thread_id(); }).join();
    EXPECT_NE(ended, me);
    EXPECT_EQ(velk_post_thread_message(ended, VELK_WM_APP, 0, 0), 0);
    EXPECT_EQ(velk_post_thread_message(0, VELK_WM_APP, 0, 0), 0);
}

TEST(PlatformModules, SystemDirectoryIsAbsoluteAndModulesArePlainNames) {
    char path[4096];
    EXPECT_EQ(velk_set_system_directory("relative/dir"), 0);
    // The trailing slash is accepted but not kept: the next two lines expect the path without it.
    ASSERT_EQ(velk_set_system_directory((kSystemDir + "/").c_str()), 1);
    EXPECT_EQ(velk_get_system_directory(path, sizeof path), int(kSystemDir.size()));
    EXPECT_EQ(std::string(path), kSystemDir);
    char small[4];
    // With a buffer that is too small the return value is still the full length, so a caller can
    // allocate enough, and the buffer gets an empty string, not a cut path.
    EXPECT_EQ(velk_get_system_directory(small, sizeof small), int(kSystemDir.size()));
    EXPECT_STREQ(small, "");
    velk::platform::Module module;
    EXPECT_TRUE(module.Load("TWAIN32.DLL"));
    // Only files of the directory itself: no paths, no search.
    EXPECT_FALSE(module.Load("twain_32/scripted/scripted.ds"));
    EXPECT_FALSE(module.Load("../velk/TWAIN32.DLL"));
    // The C library would be found by the loader's usual search, so this shows that the search
    // isn't used.
    EXPECT_FALSE(module.Load("libc.so.6"));
    velk_set_system_directory(nullptr);
    ASSERT_GT(velk_get_system_directory(path, sizeof path), 0);
    EXPECT_EQ(path[0], '/');
}

// ---- Real acquisitions from SANE's virtual test device. ----

struct Pnm {
    int kind = 0;  // 4 bitmap, 5 graymap, 6 pixmap
    int width = 0, height = 0;
    // Rows from top to bottom as they stand in the file: 8 pixels to a byte for kind 4, one byte
    // per channel otherwise.
    std::vector<uint8_t> pixels;
};

bool ReadPnm(const std::string &path, Pnm *pnm) {
    // Reads the text header word by word, then takes the rest of the file as pixels. An unusable
    // header gives false; whether there are enough pixels is left to ExpectSameAsScanimage.
    std::vector<uint8_t> bytes = velk_test::ReadFile(path);
    size_t at = 0;
    // Returns the next word of the header, skipping white space and comment lines, and leaves `at`
    // on the byte right after the word. At the end of the file the word is empty, which atoi turns
    // into 0.
    auto token = [&]() -> std::string {
        for (;;) {
            while (at < bytes.size() && isspace(bytes[at])) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        std::string t;
        while (at < bytes.size() && !isspace(bytes[at])) t += char(bytes[at++]);
        return t;
    };
    const std::string magic = token();
    if (magic.size() != 2 || magic[0] != 'P') return false;
    pnm->kind = magic[1] - '0';
    pnm->width = std::atoi(token().c_str());
    pnm->height = std::atoi(token().c_str());
    // Bitmaps have no such field; reading one for kind 4 would swallow pixel bytes.
    if (pnm->kind != 4) token();  // maximum value
    // Exactly one white space byte separates header and pixels. Skipping more would lose pixels
    // whose value happens to be that of a space or line feed.
    ++at;
    // In a header cut short `at` can be one past the end, so it is limited before it is used as an
    // offset.
    pnm->pixels.assign(bytes.begin() + long(std::min(at, bytes.size())), bytes.end());
    return pnm->width > 0 && pnm->height > 0;
}

// Compares a descriptor with scanimage's picture, pixel for pixel.
void ExpectSameAsScanimage(BitmapDesc *desc, const Pnm &pnm) {
    Access access(desc);
    VELK_RGBQUAD colors[256] = {};
    // Up to 8 bits the pixels are palette indices, so the colors are fetched to compare what is
    // seen and not the raw index. At most 256 entries are asked for, which is the size of the
    // array.
    if (desc->BitsPerPixel <= 8) {
        ASSERT_EQ(VELK_GetBitmapColors(desc, 0, 1 << desc->BitsPerPixel, colors), STATUS_OK);
    }
    ASSERT_EQ(desc->Width, pnm.width);
    ASSERT_EQ(desc->Height, pnm.height);
    const int channels = pnm.kind == 6 ? 3 : 1;
    // Bitmap rows are padded to whole bytes: a width of 50 takes (50 + 7) / 8 = 7 bytes, while a
    // pixmap of that width takes 150.
    const size_t pnm_row = pnm.kind == 4 ? (size_t(pnm.width) + 7) / 8 : size_t(pnm.width) * channels;
    ASSERT_GE(pnm.pixels.size(), pnm_row * size_t(pnm.height));
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    for (int y = 0; y < pnm.height; ++y) {
        const int stored = desc->ViewPerspective == BOTTOM_LEFT ? pnm.height - 1 - y : y;
        ASSERT_GT(VELK_GetBitmapRow(desc, row.data(), stored, desc->BytesPerLine), 0);
        const uint8_t *want = pnm.pixels.data() + size_t(y) * pnm_row;
        for (int x = 0; x < pnm.width; ++x) {
            if (pnm.kind == 6) {
                ASSERT_EQ(desc->BitsPerPixel, 24);
                // The descriptor stores blue first and the file red first, so bytes 2, 1, 0 are
                // compared with 0, 1, 2.
                ASSERT_EQ(row[3 * x + 2], want[3 * x]) << x << "," << y;
                ASSERT_EQ(row[3 * x + 1], want[3 * x + 1]) << x << "," << y;
                ASSERT_EQ(row[3 * x], want[3 * x + 2]) << x << "," << y;
            } else if (pnm.kind == 5) {
                ASSERT_EQ(desc->BitsPerPixel, 8);
                const VELK_RGBQUAD &c = colors[row[x]];
                ASSERT_EQ(c.rgbRed, want[x]) << x << "," << y;
            } else {
                ASSERT_EQ(desc->BitsPerPixel, 1);
                // In both pictures the leftmost pixel is the highest bit: x = 10 is byte 1, shift
                // 5.
                const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
                const bool black = (want[x / 8] >> (7 - x % 8)) & 1;
                // A set bit means black in the file, while in the bitmap the palette decides.
                // Comparing colors accepts either order of the palette.
                ASSERT_EQ(colors[bit].rgbRed, black ? 0 : 255) << x << "," << y;
            }
        }
    }
}

class SaneTest : public TwainTest {
  protected:
    void SetUp() override {
        TwainTest::SetUp();
        // A skip in SetUp leaves the test body out, but TearDown still runs, with out_ still
        // empty.
        if (!velk_test::PathExists(kSystemDir + "/twain_32/sane/sane.ds")) GTEST_SKIP() << "the SANE source is not built";
        if (system("command -v scanimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "scanimage is not installed";
        config_ = kSystemDir + "/twain_32/sane/test";
        out_ = TempPath("velk_scan_");
    }
    void TearDown() override {
        // The check matters: with an empty out_ the command would be "rm -f *" in the current
        // directory.
        if (!out_.empty()) system(("rm -f " + out_ + "*").c_str());
        TwainTest::TearDown();
    }
    // Runs scanimage on the test device with the private configuration.
    bool Scanimage(const std::string &options) {
        // The options go through a shell as they are, so a value with spaces needs its own quotes,
        // as the feeder's name has below. The configuration directory is set for this one command.
        const std::string command = "SANE_CONFIG_DIR='" + config_ + "' scanimage -d test --format=pnm " +
                                    options + " >/dev/null 2>&1";
        return system(command.c_str()) == 0;
    }
    static TwainProperties Props(int type, int depth) {
        TwainProperties p = Scripted();
        std::strcpy(p.SourceName, "test:0");
        p.PixelType = type;
        p.BitDepth = depth;
        // At 50 dots per inch the frame below starts 25 pixels from the left and is 50 pixels wide
        // and 75 high.
        p.Resolution = 50;
        p.FrameLeft = 720;     // half an inch
        p.FrameTop = 0;
        p.FrameWidth = 1440;   // an inch
        p.FrameHeight = 2160;  // an inch and a half
        return p;
    }
    std::string config_, out_;
};

TEST_F(SaneTest, OneImageIsWhatScanimageWrites) {
    struct Case {
        int type, depth;
        const char *mode;
    };
    // Each pair of pixel type and depth stands beside the scanimage options that should give the
    // same picture: type 2 is color, type 1 gray with 8 bits, type 0 one bit.
    for (const Case &c : {Case{2, 8, "--mode Color"}, Case{1, 8, "--mode Gray --depth 8"},
                          Case{0, 1, "--mode Gray --depth 1"}}) {
        SCOPED_TRACE(c.mode);
        TwainProperties props = Props(c.type, c.depth);
        ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
        EXPECT_EQ(props.Resolution, 50);
        EXPECT_EQ(props.PixelType, c.type);
        velk_test::Bitmap bitmap;
        ASSERT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, nullptr, nullptr), STATUS_OK);
        ExpectClosedCleanly(Log());
        const std::string file = out_ + ".pnm";
        // The frame of Props in millimetres: 720 / 1440 inch is 12.7, 1440 is 25.4 and 2160 is
        // 38.1. Both places must change together, or the pictures differ in size.
        ASSERT_TRUE(Scanimage(std::string(c.mode) + " --resolution 50 -l 12.7 -t 0 -x 25.4 -y 38.1 -o " + file));
        Pnm pnm;
        ASSERT_TRUE(ReadPnm(file, &pnm));
        ExpectSameAsScanimage(bitmap.get(), pnm);
        EXPECT_EQ(bitmap->XResolution, 50);
    }
}

TEST_F(SaneTest, ThreeImagesThroughTheFeederWithACallback) {
    TwainProperties props = Props(2, 8);
    props.TransferCount = 3;
    ASSERT_EQ(VELK_TwainSetProps(nullptr, &props), STATUS_OK);
    struct Pages {
        // The acquisition uses one descriptor for all images, so each page has to be copied in the
        // callback before the next one replaces it.
        std::array<velk_test::Bitmap, 3> kept;
        int count = 0;
        static int Keep(BitmapDesc *desc, void *data) {
            auto *p = static_cast<Pages *>(data);
            // A fourth image would not fit the array; the answer 9 makes the acquisition fail
            // instead of writing past its end.
            if (p->count >= 3) return 9;
            EXPECT_EQ(VELK_CopyBitmap(p->kept[size_t(p->count)].get(), desc), STATUS_OK);
            ++p->count;
            return 1;
        }
    } pages;
    velk_test::Bitmap bitmap;
    ASSERT_EQ(VELK_TwainAcquireExt(nullptr, bitmap.get(), 0, Pages::Keep, &pages), STATUS_OK);
    EXPECT_EQ(pages.count, 3);
    ExpectClosedCleanly(Log());
    ASSERT_TRUE(Scanimage("--mode Color --resolution 50 -l 12.7 -t 0 -x 25.4 -y 38.1 "
                          "--source 'Automatic Document Feeder' --batch=" + out_ + "%d.pnm --batch-count=3"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Pnm pnm;
        // scanimage numbers the files of a batch from 1, the kept pages start at 0.
        ASSERT_TRUE(ReadPnm(out_ + std::to_string(i + 1) + ".pnm", &pnm));
        ExpectSameAsScanimage(pages.kept[size_t(i)].get(), pnm);
    }
}

}  // namespace
