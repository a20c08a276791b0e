// The load pipeline: depth and order conversion, storing, callbacks,
// interlaced rows, hostile readers and the memory and offset sources.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/load_pipeline.h"
#include "io/row_store.h"
#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

// The odd width makes rows end inside a byte at 1 and 4 bits and makes BMP rows need padding: 13
// pixels at 24 bits take 39 bytes and are stored as 40.
constexpr int kWidth = 13, kHeight = 6;

// A BMP of the pattern at each file depth: 1, 4, 8 and 24 bits through the
// library's own writer, 16 and 32 bits as hand-made bytes.
std::string PatternFile(const TempDirectory &tmp, int depth) {
    const std::string path = tmp.path() + "/pattern" + std::to_string(depth) + ".bmp";
    if (depth == 16 || depth == 32) {
        // The checks here are EXPECT and not ASSERT, because gtest's ASSERT macros return without
        // a value and so compile only in functions returning void. A failed write is recorded and
        // the path is still returned.
        EXPECT_TRUE(velk_test::WriteFile(path, PatternBmp(kWidth, kHeight, depth)));
        return path;
    }
    Bitmap image;
    MakePatternBitmap(image.get(), kWidth, kHeight, depth, ORDER_BGR);
    EXPECT_EQ(VELK_SaveFile(path.c_str(), image.get(), FMT_BMP, depth, 0, SAVE_OPTIMIZED_PALETTE,
                            nullptr, nullptr),
              STATUS_OK);
    return path;
}

// Compares the three 8-bit channels one by one and ignores the top byte. The tolerance is
// inclusive: with 48, channels 100 and 148 are near and 100 and 149 are not.
bool Near(VELK_COLORREF a, VELK_COLORREF b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// A line callback with its own state: the load passes the object back through the user pointer.
// With stop_at left at -1 no call matches, since calls counts up from 1, and the load runs to its
// end.
struct RowCounter {
    int calls = 0, rows = 0, stop_at = -1, answer = 0;
    static int Count(BitmapDesc *, uint8_t *, int count, void *self) {
        auto *c = static_cast<RowCounter *>(self);
        c->rows += count;
        // The count is raised before the comparison, so stop_at is 1-based: stop_at 3 lets two
        // calls through with 1 and gives answer on the third.
        return ++c->calls == c->stop_at ? c->answer : 1;
    }
};

}  // namespace

// Every file depth loads at every target depth and in both color orders.
// Conversions that do not lose colors are exact; reductions dither to the
// fixed palette of the target depth.
TEST(LoadFile, EveryDepthPairAndOrder) {
    TempDirectory tmp;
    for (int file_depth : {1, 4, 8, 16, 24, 32}) {
        const std::string path = PatternFile(tmp, file_depth);
        for (int depth : {0, 1, 4, 8, 16, 24, 32}) {
            for (int order : {ORDER_RGB, ORDER_BGR}) {
                SCOPED_TRACE(testing::Message() << file_depth << "-bit file at " << depth
                                                << " bits, order " << order);
                Bitmap image;
                ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), depth, order), STATUS_OK);
                // Depth 0 asks for the depth of the file, so a 4-bit file loaded at 0 must come
                // out with 4 bits.
                const int got_depth = depth ? depth : file_depth;
                ASSERT_EQ(image->BitsPerPixel, got_depth);
                ASSERT_EQ(image->Width, kWidth);
                ASSERT_EQ(image->Height, kHeight);
                EXPECT_EQ(image->ViewPerspective, BOTTOM_LEFT);
                EXPECT_EQ(image->OriginalFormat, FMT_BMP);
                // Order is checked for direct-color results alone; up to 8 bits the pixels are
                // palette indices.
                if (got_depth > 8) {
                    EXPECT_EQ(image->Order, order);
                }
                // Only a step down into a palette depth counts as losing colors. Going from 24
                // bits to 8 is reduced, while 32 to 16 is not, so there the pattern's colors must
                // survive 16 bits exactly.
                const bool reduced = got_depth <= 8 && got_depth < file_depth;
                if (reduced) {
                    EXPECT_TRUE(image->Flags & FIXED_PALETTE);
                }
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        const VELK_COLORREF want = PatternColor(x, y, file_depth);
                        const VELK_COLORREF got = PictureColor(image.get(), x, y);
                        // Black and white must stay exact even after a reduction. Other colors may
                        // dither: at 1 bit to either black or white, at 4 and 8 bits to a palette
                        // color within 48 per channel.
                        if (!reduced || want == 0 || want == 0xFFFFFF)
                            ASSERT_EQ(got, want) << "pixel " << x << "," << y;
                        else if (got_depth == 1)
                            ASSERT_TRUE(got == 0 || got == 0xFFFFFF);
                        else
                            ASSERT_TRUE(Near(got, want, 48)) << std::hex << got << " for " << want;
                    }
                }
            }
        }
    }
}

TEST(LoadFile, KeepsTheFileFormWhenAskedForNothingElse) {
    TempDirectory tmp;
    const std::string path = PatternFile(tmp, 24);
    Bitmap image;
    // Depth 0 with order 2 leaves both choices to the file, so the 24-bit BMP keeps its blue-first
    // rows; the byte checks below confirm that the Order field agrees with the stored bytes.
    ASSERT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, 2), STATUS_OK);
    EXPECT_EQ(image->BitsPerPixel, 24);
    EXPECT_EQ(image->Order, ORDER_BGR);
    // The row buffer takes BytesPerLine and not Width * 3, because a stored row may carry padding
    // after its last pixel.
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    VELK_AccessBitmap(image.get());
    VELK_GetBitmapRow(image.get(), row.data(), 0, image->BytesPerLine);
    VELK_ReleaseBitmap(image.get());
    // Stored row 0 is the bottom picture row; pixel 0 there is color 2*(H-1).
    const VELK_COLORREF bottom = PatternColor(0, kHeight - 1, 24);
    // A VELK_COLORREF holds red in its lowest byte and blue in bits 16 to 23, the reverse of the
    // stored byte order, so byte 0 of the row is compared with the color shifted by 16.
    EXPECT_EQ(row[0], (bottom >> 16) & 0xFF) << "blue first";
    EXPECT_EQ(row[2], bottom & 0xFF);

    Bitmap gray;
    ASSERT_EQ(VELK_LoadBitmap(PatternFile(tmp, 1).c_str(), gray.get(), 8, -1), STATUS_OK);
    EXPECT_FALSE(gray->Flags & FIXED_PALETTE) << "a 1-bit file at 8 bits keeps its two colors";
    EXPECT_EQ(PictureColor(gray.get(), 1, 0), 0xFFFFFFu);
}

// A callback's answer other than 1 stops the load and becomes its result;
// with LOAD_ALLOCATE the rows stored before stay, without it desc is freed.
TEST(LoadFile, CallbacksStopAtTheirRow) {
    TempDirectory tmp;
    const std::string path = PatternFile(tmp, 8);
    for (int stop_at : {1, 3}) {
        for (int flags : {LOAD_ALLOCATE | LOAD_STORE, 0}) {
            SCOPED_TRACE(testing::Message() << "stop at " << stop_at << ", flags " << flags);
            RowCounter counter;
            counter.stop_at = stop_at;
            // Two different answers other than 1 are used, 0 on the first call and 7 on the third,
            // to show that the load hands back the callback's own number and not a fixed status.
            counter.answer = stop_at == 1 ? 0 : 7;
            Bitmap image;
            // 24-bit rows from an 8-bit file come one per call.
            EXPECT_EQ(VELK_LoadFile(path.c_str(), image.get(), 24, ORDER_BGR, flags,
                                    RowCounter::Count, &counter),
                      counter.answer);
            EXPECT_EQ(counter.calls, stop_at);
            EXPECT_EQ(bool(image->Flags & ALLOCATED), flags != 0);
            // When the third call stops the load, two rows are already stored. The BMP is
            // bottom-up, so they are picture rows 5 and 4, which is why the row index is counted
            // back from kHeight - 1.
            if (flags && stop_at == 3) {
                for (int row = 0; row < 2; ++row)
                    EXPECT_EQ(PictureColor(image.get(), 4, kHeight - 1 - row),
                              PatternColor(4, kHeight - 1 - row, 8));
            }
        }
    }
    RowCounter all;
    Bitmap image;
    EXPECT_EQ(VELK_LoadFile(path.c_str(), image.get(), 0, -1, 0, RowCounter::Count, &all),
              STATUS_OK);
    // The rows are summed over the calls, so this holds however many rows arrive at once: the
    // callback sees all 6 even though nothing is allocated or stored.
    EXPECT_EQ(all.rows, kHeight);
    EXPECT_FALSE(image->Flags & ALLOCATED);
}

TEST(LoadFile, FormatsWithoutAReaderAnswerNotSupported) {
    TempDirectory tmp;
    // A lossless data stream is identified but holds no picture to load.
    const std::string path = tmp.path() + "/data.vkno";
    std::vector<uint8_t> stream(64, 0);
    // The magic is followed by little-endian 32-bit fields: width 16, height 4, depth 8. The
    // remaining header fields are the zeros that the 64-byte vector was filled with.
    const uint8_t header[16] = {'V', 'K', 'N', 'O', 16, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0};
    std::copy(header, header + 16, stream.begin());
    ASSERT_TRUE(velk_test::WriteFile(path, stream));
    Bitmap image;
    EXPECT_EQ(VELK_LoadBitmap(path.c_str(), image.get(), 0, -1), STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(image->Flags & ALLOCATED) << "nothing is allocated for a format it cannot read";
    EXPECT_EQ(VELK_LoadBitmap((tmp.path() + "/missing.bmp").c_str(), image.get(), 0, -1),
              STATUS_OPEN_FAILED);
}

TEST(LoadFile, RowsPerDeliveryFollowTheHeight) {
    TempDirectory tmp;
    struct Case {
        // Heights 32 and 33 sit on both sides of a step, from 16 rows to 32, so a comparison that
        // is off by one fails here.
        int height, rows;
    } cases[] = {{32, 16}, {33, 32}, {3000, 48}, {4096, 64}};
    for (const Case &c : cases) {
        const std::string path = tmp.path() + "/tall.bmp";
        // Two pixels per row keep even the tallest file small: 4096 rows of 8 bytes are 32 KB of
        // pixel data.
        ASSERT_TRUE(velk_test::WriteFile(path, PatternBmp(2, c.height, 32)));
        Bitmap image;
        ASSERT_EQ(VELK_LoadFile(path.c_str(), image.get(), 0, -1, 0, nullptr, nullptr), STATUS_OK);
        // The row count is read after the load has returned, so it is state that outlives the
        // load. With flags 0 and no callback, the load serves here just to set it.
        EXPECT_EQ(velk::io::RowsPerDelivery(), c.rows) << c.height;
    }
    EXPECT_EQ(VELK_SetCallbackLine(0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(VELK_SetCallbackLine(-4), STATUS_BAD_PARAMETER);
    // A valid count is answered with itself and takes effect at once, replacing the value left by
    // the last load; the refused 0 and -4 give an error instead.
    EXPECT_EQ(VELK_SetCallbackLine(20), 20);
    EXPECT_EQ(velk::io::RowsPerDelivery(), 20);
}

TEST(LoadFile, AnUnstatedColorOrderIsTakenAsBlueGreenRed) {
    ImageFileInfo info{};
    info.Order = -1;
    EXPECT_EQ(velk::io::FileOrder(info), ORDER_BGR);
    info.Order = ORDER_RGB;
    EXPECT_EQ(velk::io::FileOrder(info), ORDER_RGB);
}

// Interlaced rows reach every row exactly once, in pass order, for every
// height (passes with no rows included).
TEST(RowStore, InterlacedRowsReachEveryRowOnce) {
    for (int height = 1; height <= 20; ++height) {
        Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 4, height, 8, 0, nullptr,
                                    TOP_LEFT), STATUS_OK);
        // The flag is set before the RowStore is made, so that the store finds an interlaced image
        // from its first row on.
        image->Flags |= INTERLACED;
        VELK_AccessBitmap(image.get());
        velk::io::RowStore store(image.get());
        std::vector<uint8_t> row(4);
        // Delivery i fills its row with i + 1, at most 23 here, so a stored row tells which
        // delivery it came from and 0 is free to mean that no delivery reached it.
        for (int i = 0; i < height + 3; ++i) {  // three rows too many are dropped
            row.assign(4, uint8_t(i + 1));
            ASSERT_EQ(store.Store(row.data(), 1), STATUS_OK);
        }
        // Inverts the picture: the index is the delivery number and the value is the row it landed
        // in, which gives the pass order directly.
        std::vector<int> delivered_at(height);
        for (int y = 0; y < height; ++y) {
            VELK_GetBitmapRow(image.get(), row.data(), y, 4);
            ASSERT_GE(row[0], 1) << "row " << y << " of " << height << " never stored";
            delivered_at[row[0] - 1] = y;
        }
        VELK_ReleaseBitmap(image.get());
        // For 10 rows the passes are 0 and 8 (every eighth row), then 4 (every eighth from 4),
        // then 2 and 6 (every fourth from 2), then the odd rows.
        if (height == 10) {
            EXPECT_EQ(delivered_at, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
        }
    }
}

namespace {

// Readers that misbehave: they deliver more rows than the image has, rows
// of another width or depth.
enum class Misbehaviour { kTooManyRows, kWrongWidth, kWrongDepth };
// Set by the test before the load. It is a global because the reader's signature has no argument
// for it: the user pointer belongs to the line callback.
Misbehaviour g_misbehaviour;

// Takes the size from the descriptor without opening the file, bends one property in a copy and
// delivers everything in a single call. The callback's status is returned unchanged, so the test
// sees how the pipeline judged the rows.
StatusCode HostileReader(const char *, BitmapDesc *desc, LineCallback callback, int, void *user) {
    BitmapDesc rows = *desc;
    int count = desc->Height;
    if (g_misbehaviour == Misbehaviour::kTooManyRows) count += 50;
    // Width and BytesPerLine grow together, so the wide rows are consistent in themselves: 52
    // pixels instead of 13. What is wrong is that they differ from the image being filled.
    if (g_misbehaviour == Misbehaviour::kWrongWidth) rows.Width *= 4, rows.BytesPerLine *= 4;
    if (g_misbehaviour == Misbehaviour::kWrongDepth) rows.BitsPerPixel = 32;
    std::vector<uint8_t> bytes(size_t(rows.BytesPerLine) * size_t(count), 0x42);
    return callback(&rows, bytes.data(), count, user);
}

}  // namespace

TEST(LoadFile, RowsThatDoNotFitAreNeverStoredOutsideTheImage) {
    TempDirectory tmp;
    const std::string path = PatternFile(tmp, 24);
    struct Case {
        Misbehaviour what;
        StatusCode status;
    } cases[] = {{Misbehaviour::kTooManyRows, STATUS_OK},
                 {Misbehaviour::kWrongWidth, STATUS_FORMAT_NOT_RECOGNISED},
                 {Misbehaviour::kWrongDepth, STATUS_FORMAT_NOT_RECOGNISED}};
    for (const Case &c : cases) {
        g_misbehaviour = c.what;
        Bitmap image;
        EXPECT_EQ(velk::io::LoadFileWithReader(HostileReader, path.c_str(), image.get(), 0, -1,
                                               LOAD_ALLOCATE | LOAD_STORE, nullptr, nullptr),
                  c.status);
        if (c.status == STATUS_OK) {
            // Of the 56 rows delivered, the first 6 fill the image and the other 50 must be
            // dropped without an error. The last row carrying the fill byte shows that the valid
            // part was stored.
            EXPECT_EQ(VELK_GetPixelColor(image.get(), kHeight - 1, 0), 0x424242u);
        }
    }
}

// A store that fails ends the load with the failure: here the target has
// no storage because LOAD_ALLOCATE was not given.
TEST(LoadFile, AFailedStoreEndsTheLoad) {
    TempDirectory tmp;
    Bitmap image;
    EXPECT_EQ(VELK_LoadFile(PatternFile(tmp, 24).c_str(), image.get(), 0, -1, LOAD_STORE, nullptr,
                            nullptr),
              STATUS_OUT_OF_MEMORY);
}

TEST(LoadFile, FromMemoryAndFromAStretchOfAnOpenFile) {
    TempDirectory tmp;
    const std::vector<uint8_t> bytes = velk_test::ReadFile(PatternFile(tmp, 24));
    Bitmap from_memory;
    ASSERT_EQ(VELK_LoadBitmapMemory(bytes.data(), from_memory.get(), 0, -1, int(bytes.size())),
              STATUS_OK);
    EXPECT_EQ(PictureColor(from_memory.get(), 3, 2), PatternColor(3, 2, 24));
    Bitmap truncated;
    // Ten bytes fewer cut into the last 40-byte row of pixels, so the header is intact and the
    // failure comes from reading rows.
    EXPECT_EQ(VELK_LoadBitmapMemory(bytes.data(), truncated.get(), 0, -1, int(bytes.size()) - 10),
              STATUS_READ_FAILED);

    // The image sits at offset 1000 of a larger file.
    const std::string path = tmp.path() + "/container";
    // The filler before and after the image differs from BMP data, so a reader that ignored the
    // offset would find no BMP header at its start.
    std::vector<uint8_t> container(1000 + bytes.size() + 77, 0xAB);
    std::copy(bytes.begin(), bytes.end(), container.begin() + 1000);
    ASSERT_TRUE(velk_test::WriteFile(path, container));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bitmap from_window;
    ASSERT_EQ(VELK_LoadFileOffset(fd, 1000, int(bytes.size()), from_window.get(), 24, ORDER_RGB,
                                  LOAD_ALLOCATE | LOAD_STORE, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(PictureColor(from_window.get(), 5, 4), PatternColor(5, 4, 24));
    // F_GETFD answers -1 for a closed descriptor. It gives 0 here because the file was opened
    // without O_CLOEXEC.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the caller's handle stays open";
    close(fd);
}

// Every format's row-by-row export refuses its arguments by one rule, before
// any file is opened: the depth asked, then the file name, then the
// descriptor and the callback (the file named here does not exist, so a
// reader that ran would answer that it cannot open it).
TEST(LoadFile, EveryRowByRowExportRefusesItsArgumentsAlike) {
    // One table works because every export has the FormatReader signature; a new format's export
    // can be held to the same rule by adding a row.
    const struct {
        const char *name;
        FormatReader read;
    } kExports[] = {
        {"BMP", VELK_LoadBMPFile},  {"TIF", VELK_LoadTIFFile}, {"GIF", VELK_LoadGIFFile},
        {"PCX", VELK_LoadPCXFile},  {"TGA", VELK_LoadTGAFile}, {"PCT", VELK_LoadPCTFile},
        {"MAC", VELK_LoadMACFile},  {"IMG", VELK_LoadIMGFile}, {"MSP", VELK_LoadMSPFile},
        {"RAS", VELK_LoadRASFile},  {"WPG", VELK_LoadWPGFile}, {"CALS", VELK_LoadCALSFile},
        {"EPS", VELK_LoadEPSFile},
    };
    const char *missing = "/nonexistent/velk/no-such-file";
    for (const auto &e : kExports) {
        SCOPED_TRACE(e.name);
        Bitmap desc;
        RowCounter rows;
        EXPECT_EQ(e.read(missing, desc.get(), RowCounter::Count, 7, &rows), STATUS_BAD_DEPTH);
        // Both the name and the descriptor are null here, and the answer names the file name: that
        // fixes which of the two is checked first. The depth is valid, so it cannot be the reason.
        EXPECT_EQ(e.read(nullptr, nullptr, RowCounter::Count, 24, &rows), STATUS_NO_FILE_NAME);
        EXPECT_EQ(e.read(missing, nullptr, RowCounter::Count, 24, &rows), STATUS_BAD_PARAMETER);
        EXPECT_EQ(e.read(missing, desc.get(), nullptr, 24, &rows), STATUS_BAD_PARAMETER);
        EXPECT_EQ(rows.calls, 0);
    }
}
