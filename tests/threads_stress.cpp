// Many threads calling the library at once, each on its own descriptors and
// files, get exactly what one thread alone gets: every operation's result
// is hashed and compared with a run of the same operations on one thread.
// Built as a program of its own so that a ThreadSanitizer build compiles
// only this and the library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::ReadFile;
using velk_test::TempDirectory;
using velk_test::WriteFile;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

struct Hash {
    uint64_t value = 1469598103934665603ull;  // FNV-1a
    void Add(const void *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            value ^= static_cast<const uint8_t *>(bytes)[i];
            value *= 1099511628211ull;
        }
    }
    void Add(int64_t number) { Add(&number, sizeof number); }
};

// What a loaded bitmap is: its shape, its palette and every stored row.
void AddBitmap(Hash &h, BitmapDesc *desc) {
    h.Add(desc->Width), h.Add(desc->Height), h.Add(desc->BitsPerPixel), h.Add(desc->Order);
    h.Add(desc->ViewPerspective);
    VELK_HPALETTE palette = (desc->Flags & FIXED_PALETTE) ? desc->FixedPaletteHandle
                                                          : desc->PaletteHandle;
    if (desc->BitsPerPixel <= 8 && palette) {
        VELK_PALETTEENTRY entries[256] = {};
        h.Add(velk_palette_get_entries(palette, 0, 256, entries));
        h.Add(entries, sizeof entries);
    }
    std::vector<uint8_t> row(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    for (int y = 0; y < desc->Height; ++y) {
        h.Add(VELK_GetBitmapRow(desc, row.data(), y, desc->BytesPerLine));
        h.Add(row.data(), row.size());
    }
    VELK_ReleaseBitmap(desc);
}

// The files every thread reads, written once before the threads start.
struct Fixture {
    TempDirectory tmp;
    std::string bmp24, bmp8, jpeg, packed;  // packed: a BMP at offset 1000 of a larger file
    std::string tiff_lzw, tiff_g4;
    std::vector<uint8_t> tiff_g4_bytes;
    std::vector<uint8_t> bmp24_bytes, jpeg_bytes;
    int packed_length = 0;
    BitmapDesc source{};  // a 24-bit picture
    // A copy of it for each thread: a descriptor is used by one thread at a time.
    std::array<BitmapDesc, kThreads> copies{};

    Fixture() {
        const int w = 83, h = 61;
        EXPECT_EQ(VELK_CreateBitmap(&source, MEMKIND_GLOBAL, w, h, 24, ORDER_BGR, nullptr,
                                    BOTTOM_LEFT), STATUS_OK);
        std::vector<uint8_t> row(size_t(source.BytesPerLine));
        VELK_AccessBitmap(&source);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                row[3 * x] = uint8_t(x * 3 + y);
                row[3 * x + 1] = uint8_t((x ^ y) * 5);
                row[3 * x + 2] = uint8_t(y * 4 - x);
            }
            VELK_PutBitmapRow(&source, row.data(), y, source.BytesPerLine);
        }
        VELK_ReleaseBitmap(&source);
        bmp24 = tmp.path() + "/in24.bmp";
        bmp8 = tmp.path() + "/in8.bmp";
        jpeg = tmp.path() + "/in.jpg";
        packed = tmp.path() + "/packed.bin";
        EXPECT_EQ(VELK_SaveBitmap(bmp24.c_str(), &source, FMT_BMP, 24, 0), STATUS_OK);
        EXPECT_EQ(VELK_SaveBitmap(bmp8.c_str(), &source, FMT_BMP, 8, 0), STATUS_OK);
        EXPECT_EQ(VELK_SaveBitmap(jpeg.c_str(), &source, FMT_JFIF, 24, 25), STATUS_OK);
        bmp24_bytes = ReadFile(bmp24);
        jpeg_bytes = ReadFile(jpeg);
        tiff_lzw = tmp.path() + "/in-lzw.tif";
        tiff_g4 = tmp.path() + "/in-g4.tif";
        EXPECT_EQ(VELK_SaveTIFBitmap(tiff_lzw.c_str(), &source, 24, TIFF_SAVE_LZW), STATUS_OK);
        EXPECT_EQ(VELK_SaveTIFBitmap(tiff_g4.c_str(), &source, 1, TIFF_SAVE_G4), STATUS_OK);
        tiff_g4_bytes = ReadFile(tiff_g4);
        std::vector<uint8_t> outer(1000 + bmp24_bytes.size() + 300, 0x5A);
        std::memcpy(outer.data() + 1000, bmp24_bytes.data(), bmp24_bytes.size());
        packed_length = int(bmp24_bytes.size());
        EXPECT_TRUE(WriteFile(packed, outer));
        for (BitmapDesc &copy : copies) EXPECT_EQ(VELK_CopyBitmap(&copy, &source), STATUS_OK);
    }
    ~Fixture() {
        VELK_FreeBitmap(&source);
        for (BitmapDesc &copy : copies) VELK_FreeBitmap(&copy);
    }
};

int CountRows(BitmapDesc *desc, uint8_t *rows, int count, void *user) {
    auto *seen = static_cast<std::pair<Hash, int> *>(user);
    seen->first.Add(rows, size_t(count) * size_t(desc->BytesPerLine));
    if (count > seen->second) seen->second = count;
    return 1;
}

int Collect(BitmapDesc *, void *buffer, int count, void *user) {
    auto *bytes = static_cast<std::vector<uint8_t> *>(user);
    bytes->insert(bytes->end(), static_cast<uint8_t *>(buffer),
                  static_cast<uint8_t *>(buffer) + count);
    return 1;
}

enum Op {
    kLoadBmp,         // a 24-bit file at its depth
    kLoadBmpDithered, // the same file dithered to 4 bits
    kLoadBmp8,
    kLoadJpeg,
    kLoadBmpMemory,
    kLoadJpegMemory,
    kLoadOffset,      // the BMP inside a larger file, through the caller's descriptor
    kInfoMemory,
    kSaveBmp,         // saves to a file of the thread's own, read back as bytes
    kSaveJpeg,
    kSaveBmp8,        // with an optimized palette
    kSaveMemory,
    kCompressBuffer,  // a buffer compression run, start to end
    kDecompressRows,  // rows per delivery set by this thread
    kProcessChain,    // processing and transforms on a copy of the thread's picture
    kPaletteChain,    // the same on a 4-bit copy (palette changes, dithered filters)
    // Display: paints, effects, DIB and bitmap-object round trips and a
    // printed page, each on the thread's own devices and folder.
    kPaintScaled,
    kPaintEffect,
    kDibRoundTrip,
    kDdbRoundTrip,
    kPrintPage,
    // TIFF: LZW and Group 4 pages read from files and memory, written, and
    // a two-page file made by appending.
    kLoadTiffLzw,
    kLoadTiffG4Memory,
    kSaveTiffLzw,
    kSaveTiffG4,
    kAppendTiff,
    // Windows: a bitmap window of the thread's own showing the 24-bit file,
    // zoomed, scrolled and processed by message, its messages posted and
    // read on its thread.
    kBitmapWindow,
    kOpCount
};

uint64_t RunOperation(Fixture &f, int op, int thread) {
    Hash h;
    BitmapDesc *source = &f.copies[size_t(thread)];
    BitmapDesc desc{};
    const std::string out = f.tmp.path() + "/out" + std::to_string(thread);
    auto load = [&](const std::string &path, int bits) {
        h.Add(VELK_LoadBitmap(path.c_str(), &desc, bits, ORDER_BGR));
        AddBitmap(h, &desc);
    };
    auto saved_file = [&](const std::string &path, int format, int bits, int quality) {
        h.Add(VELK_SaveBitmap(path.c_str(), source, format, bits, quality));
        const std::vector<uint8_t> bytes = ReadFile(path);
        h.Add(bytes.data(), bytes.size());
    };
    switch (op) {
        case kLoadBmp: load(f.bmp24, 0); break;
        case kLoadBmpDithered: load(f.bmp24, 4); break;
        case kLoadBmp8: load(f.bmp8, 0); break;
        case kLoadJpeg: load(f.jpeg, 0); break;
        case kLoadBmpMemory:
            h.Add(VELK_LoadBitmapMemory(f.bmp24_bytes.data(), &desc, 0, ORDER_BGR,
                                        int(f.bmp24_bytes.size())));
            AddBitmap(h, &desc);
            break;
        case kLoadJpegMemory:
            h.Add(VELK_LoadBitmapMemory(f.jpeg_bytes.data(), &desc, 8, ORDER_BGR,
                                        int(f.jpeg_bytes.size())));
            AddBitmap(h, &desc);
            break;
        case kLoadOffset: {
            const int fd = open(f.packed.c_str(), O_RDONLY | O_CLOEXEC);
            h.Add(VELK_LoadFileOffset(fd, 1000, f.packed_length, &desc, 0, ORDER_BGR,
                                      LOAD_ALLOCATE | LOAD_STORE, nullptr, nullptr));
            AddBitmap(h, &desc);
            h.Add(fcntl(fd, F_GETFD) != -1);  // the caller's descriptor is still open
            close(fd);
            break;
        }
        case kInfoMemory: {
            ImageFileInfo info;
            h.Add(VELK_FileInfoMemory(f.jpeg_bytes.data(), &info, int(f.jpeg_bytes.size())));
            h.Add(info.Width), h.Add(info.Height), h.Add(info.BitsPerPixel), h.Add(info.Format);
            break;
        }
        case kSaveBmp: saved_file(out + ".bmp", FMT_BMP, 24, 0); break;
        case kSaveJpeg: saved_file(out + ".jpg", FMT_JFIF, 24, 30); break;
        case kSaveBmp8: saved_file(out + "-8.bmp", FMT_BMP, 8, 0); break;
        case kSaveMemory: {
            VELK_HGLOBAL block = nullptr;
            int32_t size = 0;
            h.Add(VELK_SaveBitmapMemory(&block, source, FMT_JFIF, 24, 20, &size));
            h.Add(size);
            if (block) {
                h.Add(velk_global_lock(block), size_t(size));
                velk_global_free(block);
            }
            break;
        }
        case kCompressBuffer: {
            BitmapDesc &rows = *source;
            std::vector<uint8_t> coded;
            uint8_t buffer[4096];
            const int row_bytes = rows.Width * 3;
            const int per_call = 16;
            h.Add(VELK_StartCompressBuffer(&rows, Collect, row_bytes * per_call, sizeof buffer,
                                           buffer, 0, 30, &coded));
            std::vector<uint8_t> group(size_t(row_bytes) * per_call);
            VELK_AccessBitmap(&rows);
            for (int y = 0; y < rows.Height; y += per_call) {
                for (int i = 0; i < per_call && y + i < rows.Height; ++i)
                    VELK_GetBitmapRow(&rows, group.data() + size_t(i) * row_bytes, y + i,
                                      row_bytes);
                h.Add(VELK_CompressBuffer(group.data()));
            }
            VELK_ReleaseBitmap(&rows);
            h.Add(VELK_EndCompressBuffer());
            h.Add(coded.data(), coded.size());
            break;
        }
        case kDecompressRows: {
            const int per_call = 8 + thread;
            h.Add(VELK_SetCallbackLine(per_call));
            std::pair<Hash, int> seen;
            desc.Order = ORDER_BGR;
            h.Add(VELK_DecompressMemory(f.jpeg_bytes.data(), &desc, CountRows, 24, &seen, 4,
                                        int(f.jpeg_bytes.size())));
            h.Add(seen.first.value);
            h.Add(seen.second == per_call);  // this thread's count, whatever the others set
            break;
        }
        case kProcessChain:
        case kPaletteChain: {
            h.Add(VELK_CopyBitmap(&desc, source));
            if (op == kPaletteChain)
                h.Add(VELK_ColorResBitmap(&desc, &desc, 4, COLORRES_OPTIMIZED, nullptr, 0, nullptr, nullptr));
            h.Add(VELK_RotateBitmapFine(&desc, 1700 + 100 * thread, 1, 0x00FF00));
            h.Add(VELK_MedianFilterBitmap(&desc, 3));
            h.Add(VELK_SharpenBitmap(&desc, 600));
            h.Add(VELK_HistoEqualizeBitmap(&desc));
            h.Add(VELK_ChangeBitmapHue(&desc, 40));
            h.Add(VELK_ShearBitmap(&desc, -1500, 0, 0));
            h.Add(VELK_CombineBitmap(&desc, 3, 5, 40, 30, source, 0, 0, COMBINE_XOR));
            h.Add(VELK_AverageFilterBitmap(&desc, 4));
            h.Add(VELK_RotateBitmap(&desc, 90, 1));
            AddBitmap(h, &desc);
            break;
        }
        case kPaintScaled:
        case kPaintEffect: {
            // Error diffusion to 8 bits scaled, or a dissolve on 4 bits
            // (which dithers a copy of the bitmap first).
            const bool effect = op == kPaintEffect;
            VELK_HDC dc = velk_dc_create(101, 77, effect ? 4 : 8);
            const VELK_RECT dst = {3, 2, 100, 75};
            h.Add(effect ? VELK_PaintDCEffect(dc, source, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY, 6)
                         : VELK_PaintDC(dc, source, nullptr, nullptr, &dst, nullptr, VELK_SRCCOPY));
            int stride = 0;
            const void *pixels = velk_dc_surface(dc, &stride);
            h.Add(pixels, size_t(stride) * 77);
            velk_dc_delete(dc);
            break;
        }
        case kDibRoundTrip: {
            VELK_HGLOBAL dib = VELK_ConvertToDIB(source);
            h.Add(dib != nullptr);
            if (dib) {
                h.Add(VELK_ChangeFromDIB(&desc, dib));
                AddBitmap(h, &desc);
            }
            break;
        }
        case kDdbRoundTrip: {
            VELK_HDC dc = velk_dc_create(1, 1, 16);
            VELK_HBITMAP ddb = VELK_ConvertToDDB(dc, source);
            h.Add(ddb != nullptr);
            if (ddb) {
                h.Add(VELK_ChangeFromDDB(dc, &desc, ddb, nullptr));
                AddBitmap(h, &desc);
            }
            velk_dc_delete(dc);
            break;
        }
        case kPrintPage: {
            VELK_PRINTER printer{};
            std::snprintf(printer.Folder, sizeof printer.Folder, "%s", f.tmp.path().c_str());
            std::snprintf(printer.FileName, sizeof printer.FileName, "page%d.pdf", thread);
            printer.XResolution = printer.YResolution = 72;
            printer.PaperWidth = 200, printer.PaperHeight = 150, printer.BitsPerPixel = 1;
            VELK_HDC dc = velk_dc_create_printer(&printer);
            h.Add(velk_dc_escape(dc, VELK_ESC_STARTDOC, 13, "VELK GRAPHIC"));
            h.Add(VELK_PrintBitmapExt(dc, source, 0, 0, 0, 0, 1) != nullptr);
            const std::vector<uint8_t> bytes = ReadFile(f.tmp.path() + "/page" + std::to_string(thread) + ".pdf");
            h.Add(bytes.data(), bytes.size());
            break;
        }
        case kLoadTiffLzw: load(f.tiff_lzw, 0); break;
        case kLoadTiffG4Memory:
            h.Add(VELK_LoadBitmapMemory(f.tiff_g4_bytes.data(), &desc, 0, ORDER_BGR,
                                        int(f.tiff_g4_bytes.size())));
            AddBitmap(h, &desc);
            break;
        case kSaveTiffLzw: saved_file(out + "-lzw.tif", FMT_TIF_LZW, 24, 0); break;
        case kSaveTiffG4: saved_file(out + "-g4.tif", FMT_TIF_CCITT_G4, 1, 0); break;
        case kAppendTiff: {
            const std::string path = out + "-pages.tif";
            std::remove(path.c_str());
            h.Add(VELK_SaveMultiTIFBitmap(path.c_str(), source, 8, TIFF_SAVE_LZW));
            h.Add(VELK_SaveMultiTIFBitmap(path.c_str(), source, 1, TIFF_SAVE_G3_2D));
            const std::vector<uint8_t> bytes = ReadFile(path);
            h.Add(bytes.data(), bytes.size());
            break;
        }
        case kBitmapWindow: {
            // A popup: destroying it does not end the thread's message loop.
            VELK_HWND w = velk_create_window(VELK_BITMAP_CLASS, f.bmp24.c_str(),
                                             VELK_WS_POPUP | VELK_WS_VISIBLE | VELK_WS_HSCROLL | VELK_WS_VSCROLL,
                                             0, 0, 70, 50, nullptr, thread, nullptr);
            h.Add(w != nullptr);
            if (!w) break;
            BitmapWindowZoom zoom{sizeof zoom, 300, 0, 30 + thread, 20};
            h.Add(velk_send_message(w, BWM_ZOOM_AT, 1, VELK_LPARAM(&zoom)));
            h.Add(velk_post_message(w, VELK_WM_KEYDOWN, VELK_VK_RIGHT, 0));
            h.Add(velk_post_message(w, VELK_WM_KEYDOWN, VELK_VK_NEXT, 0));
            h.Add(velk_post_message(w, BWM_INVERT, 1, 0));
            VELK_MSG m;
            while (velk_peek_message(&m, nullptr, 0, 0, VELK_PM_REMOVE)) h.Add(velk_dispatch_message(&m));
            h.Add(velk_get_scroll_pos(w, VELK_SB_HORZ)), h.Add(velk_get_scroll_pos(w, VELK_SB_VERT));
            VELK_RECT client;
            velk_get_client_rect(w, &client);
            for (int y = 0; y < client.bottom; ++y)
                for (int x = 0; x < client.right; ++x) h.Add(velk_dc_get_pixel(velk_window_dc(w), x, y));
            h.Add(velk_destroy_window(w));
            break;
        }
    }
    VELK_FreeBitmap(&desc);
    return h.value;
}

}  // namespace

// 8 threads, each running every operation several times in its own order,
// loads and saves of files, memory and file windows mixed.
TEST(Threads, EveryResultIsWhatOneThreadAloneGets) {
    Fixture f;
    std::array<std::array<uint64_t, kOpCount>, kThreads> expected{};
    for (int t = 0; t < kThreads; ++t)
        for (int op = 0; op < kOpCount; ++op) expected[t][op] = RunOperation(f, op, t);

    std::atomic<int> mismatches{0};
    std::array<std::array<int, kOpCount>, kThreads> wrong{};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kOpCount; ++i) {
                    const int op = (i * 5 + t * 3 + round) % kOpCount;  // orders differ by thread
                    if (RunOperation(f, op, t) != expected[t][op]) {
                        ++wrong[t][op];
                        ++mismatches;
                    }
                }
        });
    go = true;
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int op = 0; op < kOpCount; ++op)
            EXPECT_EQ(wrong[t][op], 0) << "thread " << t << ", operation " << op;
    EXPECT_EQ(mismatches.load(), 0);
}

// The coder's busy rule holds within a thread: a second compression started
// there while one runs answers -31 and leaves the running one alone, while
// another thread compresses at the same moment.
TEST(Threads, TheCoderIsBusyOnlyForItsOwnThread) {
    Fixture f;
    BitmapDesc &rows = f.copies[0];
    std::vector<uint8_t> coded, other_coded;
    uint8_t buffer[4096], other[4096];
    const int row_bytes = rows.Width * 3;
    ASSERT_EQ(VELK_StartCompressBuffer(&rows, Collect, row_bytes * 8, sizeof buffer, buffer, 0,
                                       30, &coded), STATUS_OK);
    EXPECT_EQ(VELK_StartCompressBuffer(&rows, Collect, row_bytes * 8, sizeof other, other, 0, 30,
                                       &other_coded), STATUS_CODER_BUSY);
    StatusCode elsewhere = STATUS_OK;
    std::thread([&] {
        BitmapDesc &mine = f.copies[1];
        elsewhere = VELK_StartCompressBuffer(&mine, Collect, row_bytes * 8, sizeof other, other,
                                             0, 30, &other_coded);
        if (elsewhere == STATUS_OK) VELK_EndCompressBuffer();
    }).join();
    EXPECT_EQ(elsewhere, STATUS_OK) << "another thread is not busy";
    // The refused starts changed nothing: the first run goes on to the end.
    std::vector<uint8_t> group(size_t(row_bytes) * 8);
    VELK_AccessBitmap(&rows);
    for (int y = 0; y < rows.Height; y += 8) {
        for (int i = 0; i < 8 && y + i < rows.Height; ++i)
            VELK_GetBitmapRow(&rows, group.data() + size_t(i) * row_bytes, y + i, row_bytes);
        ASSERT_EQ(VELK_CompressBuffer(group.data()), STATUS_OK);
    }
    VELK_ReleaseBitmap(&rows);
    EXPECT_EQ(VELK_EndCompressBuffer(), STATUS_OK);
    BitmapDesc back{};
    back.Order = ORDER_BGR;
    EXPECT_EQ(VELK_DecompressBitmapMemory(coded.data(), &back, 24, int(coded.size())), STATUS_OK);
    EXPECT_EQ(back.Width, rows.Width);
    VELK_FreeBitmap(&back);
}
