// Exports whose work reaches a throwing allocation answer STATUS_OUT_OF_MEMORY
// when it fails, instead of letting the exception end the program. Its own
// program: the global operator new is replaced here, and armed only around
// the call under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

namespace {
bool g_fail_allocations = false;
}  // namespace

// Throwing allocations fail while armed; the nothrow forms keep working, so
// that the call gets as far as its first throwing one.
void *operator new(std::size_t bytes) {
    if (g_fail_allocations) throw std::bad_alloc();
    if (void *p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t bytes) { return operator new(bytes); }
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept {
    return std::malloc(bytes ? bytes : 1);
}
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept {
    return std::malloc(bytes ? bytes : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

struct Armed {
    Armed() { g_fail_allocations = true; }
    ~Armed() { g_fail_allocations = false; }
};

TEST(AllocationFailure, ExportsAnswerOutOfMemory) {
    velk_test::TempDirectory dir;
    // A 32-bit BMP (2 x 2, BITMAPINFOHEADER), so that compressing it with
    // its alpha channel names the alpha file, and a small JFIF file to
    // decode scaled.
    const std::string bmp = dir.path() + "/picture_with_alpha.bmp";
    std::vector<uint8_t> file = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                                 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    file.resize(54, 0);
    for (int i = 0; i < 16; ++i) file.push_back(uint8_t(i * 16));
    ASSERT_TRUE(velk_test::WriteFile(bmp, file));
    const std::string jpeg = dir.path() + "/picture_compressed.jpg";
    {
        velk_test::Bitmap image;
        ASSERT_EQ(VELK_CreateBitmap(image.get(), MEMKIND_GLOBAL, 16, 16, 24, ORDER_BGR, nullptr,
                                    BOTTOM_LEFT),
                  STATUS_OK);
        ASSERT_EQ(VELK_SaveBitmap(jpeg.c_str(), image.get(), FMT_JFIF, 24, 50), STATUS_OK);
    }
    const std::string target = dir.path() + "/converted_with_a_long_name.cmp";
    const struct {
        const char *what;
        std::function<StatusCode()> call;
    } cases[] = {
        {"VELK_CompressBMP with the alpha file",
         [&] { return VELK_CompressBMP(bmp.c_str(), target.c_str(), 0, 50, 0, 1); }},
        {"VELK_DecompressFile scaled",
         [&] {
             BitmapDesc desc{};
             desc.Width = 40;
             desc.Height = 40;
             desc.Order = ORDER_BGR;
             StatusCode status = VELK_DecompressFile(jpeg.c_str(), &desc, nullptr, 24, nullptr, 4);
             VELK_FreeBitmap(&desc);
             return status;
         }},
    };
    for (const auto &c : cases) {
        StatusCode status;
        {
            Armed armed;
            status = c.call();
        }
        EXPECT_EQ(status, STATUS_OUT_OF_MEMORY) << c.what;
    }
}

}  // namespace
