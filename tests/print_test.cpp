// Printing: pages written as PDF, rendered back with Ghostscript and
// compared with the bitmap scaled to its place; pdfinfo reads the page size
// and count; placement, progress, failures and the fast path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "display_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

namespace {

using velk_test::Bitmap;

// A printer writing into a fresh folder, the process's default for the test.
struct PrinterScope {
    // The process id and the test name keep parallel runs apart. The name comes from the running
    // test, and there is none outside a test body, so a scope can only be made inside one.
    std::string dir = ::testing::TempDir() + "print_" + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    VELK_PRINTER printer{};
    // Paper sizes are in points of 1/72 inch and the resolution holds for both axes, so 576 points
    // at 300 dpi make 576 * 300 / 72 = 2400 device pixels.
    PrinterScope(int dpi, int widthPoints, int heightPoints, const char *fileName = "page.pdf", int depth = 24) {
        mkdir(dir.c_str(), 0700);
        std::snprintf(printer.Folder, sizeof printer.Folder, "%s", dir.c_str());
        std::snprintf(printer.FileName, sizeof printer.FileName, "%s", fileName);
        printer.XResolution = printer.YResolution = dpi;
        printer.PaperWidth = widthPoints;
        printer.PaperHeight = heightPoints;
        printer.BitsPerPixel = depth;
        // Comes last, when the fields are filled in. The tests then print with a null context and
        // reach this printer as the default.
        velk_printer_set_default(&printer);
    }
    // Runs on an early ASSERT return too. The default is cleared before the folder goes, so no
    // later print can be sent to a deleted folder.
    ~PrinterScope() {
        velk_printer_set_default(nullptr);
        velk_test::RunCommand("rm -rf '" + dir + "'");
    }
    std::string Pdf() const { return dir + "/" + printer.FileName; }
};

// The page rendered by Ghostscript at `dpi`.
bool Render(const std::string &pdf, int dpi, velk_test::PnmImage *page) {
    // The picture lands beside the PDF in the same folder, so a test that counts the files there
    // must not render first.
    const std::string ppm = pdf + ".ppm";
    // At the printer's own resolution one rendered pixel is one device pixel, which lets the tests
    // compare exact positions. A failed run answers false without trying to read a picture.
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(dpi) +
                                " -o '" + ppm + "' '" + pdf + "' >/dev/null 2>&1";
    return velk_test::RunCommand(command) == 0 && velk_test::ReadPnm(ppm, page);
}

// Samples are red, green, blue without row padding, packed here with red in the low byte to match
// VELK_COLORREF. The position is not checked, so x and y must lie on the page.
VELK_COLORREF At(const velk_test::PnmImage &page, int x, int y) {
    const uint8_t *p = &page.samples[size_t(3 * (y * page.width + x))];
    return p[0] | p[1] << 8 | p[2] << 16;
}

// The smallest rectangle holding every pixel that is not white.
VELK_RECT Inked(const velk_test::PnmImage &page) {
    // Starts inside out, so the first inked pixel sets all four sides. Right and bottom are
    // exclusive: ink in columns 1 to 2399 gives left 1 and right 2400. A blank page keeps left
    // greater than right.
    VELK_RECT r = {page.width, page.height, 0, 0};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (At(page, x, y) != 0xFFFFFF) {
                r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

// ASSERT macros need a void function, and a failure leaves only this helper; the calling test goes
// on with whatever bitmap it has.
void Solid(Bitmap &b, int width, int height, VELK_COLORREF color, int depth = 24) {
    ASSERT_EQ(VELK_CreateBitmap(b.get(), MEMKIND_GLOBAL, width, height, depth, ORDER_BGR, nullptr, BOTTOM_LEFT),
              STATUS_OK);
    ASSERT_EQ(VELK_FillBitmap(b.get(), color), STATUS_OK);
}

// The factors 9 and 5 are odd, so red differs between any two columns and green between any two
// rows below 256. A pixel taken from the wrong place therefore has the wrong color. Position (1,
// 0) gives red 9, green 0, blue 3.
VELK_COLORREF ColorAt(int x, int y) {
    return uint32_t((x * 9) & 0xFF) | uint32_t((y * 5) & 0xFF) << 8 | uint32_t(((x ^ y) * 3) & 0xFF) << 16;
}

void Pattern(Bitmap &b, int width, int height, int perspective = BOTTOM_LEFT) {
    ASSERT_EQ(VELK_CreateBitmap(b.get(), MEMKIND_GLOBAL, width, height, 24, ORDER_BGR, nullptr, perspective),
              STATUS_OK);
    VELK_AccessBitmap(b.get());
    // Here y counts from the top of the picture, while row 0 of a BOTTOM_LEFT bitmap is its
    // lowest. With a height of 30 the top line goes to row 29, so both perspectives show the same
    // picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            VELK_PutPixelColor(b.get(), perspective == BOTTOM_LEFT ? height - 1 - y : y, x, ColorAt(x, y));
    VELK_ReleaseBitmap(b.get());
}

#define REQUIRE_GS() VELK_REQUIRE_PROGRAM("gs")

}  // namespace

TEST(Print, AFittedPictureIsCentredOnThePage) {
    REQUIRE_GS();
    // 576 x 720 points at 300 dpi: a device of 2400 x 3000 pixels. A 200 x
    // 100 bitmap fitted becomes 2399 x 1200 at (1, 900).
    PrinterScope scope(300, 576, 720);
    Bitmap red;
    Solid(red, 200, 100, 0x0000FF);
    // The null context makes the library open the default printer, width and height 0 ask for the
    // fitted size, and the final 1 ends the page, so the PDF is complete before it is rendered.
    ASSERT_NE(VELK_PrintBitmapExt(nullptr, red.get(), 0, 0, 0, 0, 1), nullptr);
    velk_test::PnmImage page;
    ASSERT_TRUE(Render(scope.Pdf(), 300, &page));
    ASSERT_EQ(page.width, 2400);
    ASSERT_EQ(page.height, 3000);
    // The height is 100 * 2399 / 200 = 1199.5, to nearest 1200, and the top is (3000 - 1200) / 2 =
    // 900. The exclusive edges are then 1 + 2399 = 2400 and 900 + 1200 = 2100.
    const VELK_RECT inked = Inked(page);
    EXPECT_EQ(inked.left, 1);
    EXPECT_EQ(inked.top, 900);
    EXPECT_EQ(inked.right, 2400);
    EXPECT_EQ(inked.bottom, 2100);
    EXPECT_EQ(At(page, 1200, 1500), 0x0000FFu);
    // Without pdfinfo the test still checks the placement; only the page count, paper size and
    // document name go unchecked.
    if (velk_test::HaveProgram("pdfinfo")) {
        ASSERT_EQ(velk_test::RunCommand("pdfinfo '" + scope.Pdf() + "' > '" + scope.dir + "/info.txt'"), 0);
        const auto info = velk_test::ReadFile(scope.dir + "/info.txt");
        const std::string text(info.begin(), info.end());
        EXPECT_TRUE(std::regex_search(text, std::regex("Pages: +1\n"))) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex("Page size: +576 x 720 pts"))) << text;
        EXPECT_NE(text.find("VELK GRAPHIC"), std::string::npos) << text;
    }
}

TEST(Print, TheRenderedPageIsTheBitmapScaledToItsPlace) {
    REQUIRE_GS();
    // 72 dpi on 300 x 200 points: a 300 x 200 page; a 40 x 30 picture at
    // (20, 10) given 150 pixels wide, its height following the aspect ratio.
    PrinterScope scope(72, 300, 200);
    for (int perspective : {BOTTOM_LEFT, TOP_LEFT})
        for (bool fast : {false, true}) {
            Bitmap picture;
            Pattern(picture, 40, 30, perspective);
            auto print = fast ? VELK_PrintBitmapFast : VELK_PrintBitmapExt;
            ASSERT_NE(print(nullptr, picture.get(), 20, 10, 150, 0, 1), nullptr);
            velk_test::PnmImage page;
            ASSERT_TRUE(Render(scope.Pdf(), 72, &page));
            ASSERT_EQ(page.width, 300);
            ASSERT_EQ(page.height, 200);
            const int w = 150, h = 113;  // 30 * 150 / 40 = 112.5, to nearest
            // Mismatches are counted and reported once, since a check per pixel could print 60000
            // messages for one shifted picture. Pixels outside the picture count too and must be
            // white.
            int differ = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) {
                    const bool inside = x >= 20 && x < 20 + w && y >= 10 && y < 10 + h;
                    // Nearest pixel, columns from the left edge; painting
                    // maps rows from the bottom edge, the platform's one
                    // transfer from the top.
                    const int sx = (x - 20) * 40 / w;
                    // The two roundings part on some rows. At y = 13 the fast path takes 3 * 30 /
                    // 113 = 0, while painting takes 29 - 109 * 30 / 113 = 29 - 28 = 1.
                    const int sy = fast ? (y - 10) * 30 / h : 29 - (10 + h - 1 - y) * 30 / h;
                    const VELK_COLORREF want = inside ? ColorAt(sx, sy) : 0xFFFFFF;
                    differ += At(page, x, y) != want;
                }
            EXPECT_EQ(differ, 0) << "perspective " << perspective << (fast ? ", fast" : "");
        }
}

TEST(Print, APictureReachingPastThePageIsCutThereNotSqueezed) {
    REQUIRE_GS();
    PrinterScope scope(72, 100, 100);
    Bitmap picture;
    Pattern(picture, 40, 40);
    // 80 x 80 at (60, 60): only its top-left 40 x 40 (picture columns and
    // rows 0..19) lies on the page.
    ASSERT_NE(VELK_PrintBitmapExt(nullptr, picture.get(), 60, 60, 80, 80, 1), nullptr);
    velk_test::PnmImage page;
    ASSERT_TRUE(Render(scope.Pdf(), 72, &page));
    for (int y = 60; y < 100; ++y)
        for (int x = 60; x < 100; ++x) {
            // Row 139 = 60 + 80 - 1 is the picture's last row, off the page, and the mapping still
            // counts from it. Page row 99 shows 39 - 40 * 40 / 80 = 19; a picture squeezed into
            // the visible part would show row 39 there.
            const int sx = (x - 60) * 40 / 80, sy = 39 - (139 - y) * 40 / 80;
            ASSERT_EQ(At(page, x, y), ColorAt(sx, sy)) << x << "," << y;
        }
}

TEST(Print, SeveralCallsFillOnePageAndTheLibraryCarriesTheContext) {
    REQUIRE_GS();
    PrinterScope scope(72, 100, 100);
    Bitmap red, blue;
    Solid(red, 10, 10, 0x0000FF);
    Solid(blue, 10, 10, 0xFF0000);
    // The final 0 keeps the page open for more pictures. The next call has no context argument, so
    // the library must remember this one.
    VELK_HDC job = VELK_PrintBitmap(red.get(), 5, 5, 10, 10, 0);
    ASSERT_NE(job, nullptr);
    // The last call ends the job, so there is no context to hand on, and the placeholder tells
    // success from the null of a failure. Height 0 follows the square picture and becomes 20.
    ASSERT_EQ(VELK_PrintBitmap(blue.get(), 50, 60, 20, 0, 1), velk_dc_placeholder());
    velk_test::PnmImage page;
    ASSERT_TRUE(Render(scope.Pdf(), 72, &page));
    EXPECT_EQ(At(page, 6, 6), 0x0000FFu);
    // Blue covers columns 50 to 69 and rows 60 to 79, so this is its last pixel and the next check
    // is just past that corner.
    EXPECT_EQ(At(page, 69, 79), 0xFF0000u);
    EXPECT_EQ(At(page, 70, 80), 0xFFFFFFu);
    EXPECT_EQ(VELK_PrintBitmap(nullptr, 0, 0, 0, 0, 1), nullptr) << "a missing bitmap";
}

TEST(Print, OneBitPrintersUseTheClusteredDotMatrix) {
    REQUIRE_GS();
    PrinterScope scope(72, 64, 64, "page.pdf", 1);
    Bitmap gray;
    Solid(gray, 16, 16, 0x808080);
    ASSERT_NE(VELK_PrintBitmapExt(nullptr, gray.get(), 8, 8, 16, 16, 1), nullptr);
    velk_test::PnmImage page;
    ASSERT_TRUE(Render(scope.Pdf(), 72, &page));
    // Gray 128 prints white where the threshold is below 128: 112 in the first cell gives white,
    // 144 in the fifth gives black. The picture is printed at its own size and starts at (8, 8), a
    // multiple of the matrix size, so the pattern begins with its first cell.
    constexpr uint8_t kClustered[8][8] = {
        {112, 40, 72, 104, 144, 176, 208, 136}, {88, 8, 16, 48, 192, 232, 240, 168},
        {56, 24, 0, 80, 160, 224, 248, 200},    {96, 64, 32, 120, 128, 216, 184, 152},
        {148, 180, 212, 140, 116, 44, 76, 108}, {196, 236, 244, 172, 92, 12, 20, 52},
        {164, 228, 252, 204, 60, 28, 4, 84},    {132, 220, 188, 156, 100, 68, 36, 124}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(At(page, x + 8, y + 8), kClustered[y % 8][x % 8] < 128 ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST(Print, AStoppedOrFailedJobIsAbortedAndItsContextFreed) {
    PrinterScope scope(72, 100, 100);
    Bitmap picture;
    Solid(picture, 10, 10, 0x00FF00);
    // Taken before any job, so a context left behind by a failed print shows as a higher count.
    const int devices = velk_dc_live_count();
    {
        velk_test::ProgressRecorder stop(3, 0);  // cancel after two rows
        // A print answers with a context, not a status, so a stop by the callback can only show as
        // null.
        EXPECT_EQ(VELK_PrintBitmapExt(nullptr, picture.get(), 0, 0, 0, 0, 1), nullptr);
        EXPECT_EQ(velk_test::ProgressRecorder::seen.front(), 0);
    }
    EXPECT_EQ(velk_dc_live_count(), devices);
    EXPECT_TRUE(velk_test::ListDirectory(scope.dir).empty()) << "an aborted document leaves no file";
    // A failure in the middle of a job (an unallocated bitmap on the second
    // call) ends the job too, whoever made the context.
    VELK_HDC job = VELK_PrintBitmapExt(nullptr, picture.get(), 0, 0, 0, 0, 0);
    ASSERT_NE(job, nullptr);
    BitmapDesc unallocated{};
    // The final 0 asks to keep the job open, but the failure ends it all the same. `job` is dead
    // from here on and must not be used or deleted.
    EXPECT_EQ(VELK_PrintBitmapExt(job, &unallocated, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(velk_dc_live_count(), devices);
    EXPECT_TRUE(velk_test::ListDirectory(scope.dir).empty());
    // With a progress callback every row is its own paint.
    {
        velk_test::ProgressRecorder progress;
        ASSERT_NE(VELK_PrintBitmapExt(nullptr, picture.get(), 0, 0, 0, 0, 1), nullptr);
        EXPECT_EQ(velk_test::ProgressRecorder::seen.back(), 100);
        EXPECT_EQ(velk_test::ProgressRecorder::seen.size(), 100u) << "0 and one step per row of 98";
    }
    EXPECT_EQ(velk_test::ListDirectory(scope.dir).size(), 1u);
}

TEST(Print, WithoutAPrinterNothingHappens) {
    // The default belongs to the whole process, so it is cleared here and not assumed to be unset.
    velk_printer_set_default(nullptr);
    Bitmap picture;
    Solid(picture, 4, 4, 0);
    EXPECT_EQ(VELK_PrintBitmapExt(nullptr, picture.get(), 0, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(VELK_PrintBitmapFast(nullptr, nullptr, 0, 0, 0, 0, 1), nullptr);
    VELK_PRINTER bad{};
    EXPECT_EQ(velk_dc_create_printer(&bad), nullptr) << "no folder";
    // The root folder serves only to get past the folder check. No document is started on this
    // printer, so nothing is written there.
    std::snprintf(bad.Folder, sizeof bad.Folder, "/");
    bad.BitsPerPixel = 16;
    EXPECT_EQ(velk_dc_create_printer(&bad), nullptr) << "16-bit printers are not offered";
    bad.BitsPerPixel = 0;
    VELK_HDC dc = velk_dc_create_printer(&bad);
    ASSERT_NE(dc, nullptr);
    // A4 is 595 x 842 points: 595 * 150 / 72 = 1239.6 gives 1240 and 842 * 150 / 72 = 1754.2 gives
    // 1754. Zero fields in the printer stand for the defaults.
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_HORZRES), 1240) << "A4 at the default 150 dpi";
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_VERTRES), 1754);
    EXPECT_EQ(velk_dc_get_caps(dc, VELK_DC_LOGPIXELSX), 150);
    EXPECT_EQ(velk_dc_escape(dc, VELK_ESC_NEWFRAME, 0, nullptr), 0) << "no document started";
    // This context was made by the test itself and not by a print call, so the test has to free
    // it.
    velk_dc_delete(dc);
}

TEST(Print, TheSpoolerGetsTheFileWhenAskedFor) {
    // Stops before a printer is set up, because the rest can put a real page on paper.
    if (!std::getenv("VELK_TEST_LP")) GTEST_SKIP() << "set VELK_TEST_LP to print on the default CUPS queue";
    VELK_REQUIRE_PROGRAM("lp");
    PrinterScope scope(150, 595, 842);
    scope.printer.Submit = 1;
    // The scope registered the printer while Submit was still 0, so it is registered again with
    // the new value.
    velk_printer_set_default(&scope.printer);
    Bitmap picture;
    Pattern(picture, 64, 48);
    EXPECT_NE(VELK_PrintBitmapExt(nullptr, picture.get(), 0, 0, 0, 0, 1), nullptr);
}
