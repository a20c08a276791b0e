// The process-wide limits on one image and one call, and the texts of the status codes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/limits.h"
#include "velk.h"

namespace {

// Puts the defaults back whatever a test set.
struct LimitsRestored {
    ~LimitsRestored() { velk_set_limits(0, 0); }
};

TEST(Limits, DefaultsSettingsAndRestoring) {
    LimitsRestored restore;
    int64_t pixels = 0, bytes = 0;
    velk_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, VELK_DEFAULT_MAX_PIXELS);
    EXPECT_EQ(bytes, VELK_DEFAULT_MAX_BYTES);

    velk_set_limits(1000, 5000);
    velk_get_limits(&pixels, nullptr);
    EXPECT_EQ(pixels, 1000);
    velk_set_limits(-5, 0);
    velk_get_limits(&pixels, &bytes);
    EXPECT_EQ(pixels, VELK_DEFAULT_MAX_PIXELS);
    EXPECT_EQ(bytes, VELK_DEFAULT_MAX_BYTES);
}

TEST(Limits, ChecksAtTheEdgesAndWithoutWrapping) {
    LimitsRestored restore;
    velk_set_limits(1000, 4000);
    struct Case {
        int64_t width, height;
        int bits;
        StatusCode expected;
    } cases[] = {
        {1000, 1, 32, STATUS_OK},                 // exactly both limits
        {1001, 1, 8, STATUS_LIMIT_EXCEEDED},      // one pixel over
        {10, 100, 32, STATUS_OK},                 // 1000 pixels, rows of 40 bytes
        {11, 100, 32, STATUS_LIMIT_EXCEEDED},     // over the pixels
        {1, 1000, 32, STATUS_OK},                 // 4000 bytes
        {1, 1000, 64, STATUS_LIMIT_EXCEEDED},     // 8000 bytes
        {INT64_MAX / 2, 3, 8, STATUS_LIMIT_EXCEEDED},  // the product would wrap
        {0, 1 << 30, 8, STATUS_OK},               // no pixels at all
        {-1, 5, 8, STATUS_EMPTY_SIZE},
        {5, 5, 0, STATUS_BAD_DEPTH},
    };
    for (const Case &c : cases)
        EXPECT_EQ(velk::CheckImageLimits(c.width, c.height, c.bits), c.expected)
            << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(velk::CheckMemoryLimit(4001), STATUS_LIMIT_EXCEEDED);
    EXPECT_EQ(velk::CheckMemoryLimit(-1), STATUS_EMPTY_SIZE);
}

}  // namespace

TEST(StatusText, EveryCodeHasAText) {
    // Named codes, the families and a callback's own answer.
    const StatusCode codes[] = {STATUS_OK, STATUS_OUT_OF_MEMORY, STATUS_BAD_DEPTH, STATUS_LIMIT_EXCEEDED,
                                STATUS_CODER_BAD_SAMPLING, STATUS_CCITT_EOL_IN_ROW,
                                STATUS_TWAIN_SEQUENCE_ERROR, 7, -999};
    for (StatusCode code : codes) {
        const char *text = velk_status_text(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 3u) << code;
    }
    EXPECT_STREQ(velk_status_text(StatusCode(-999)), "unknown status");
    EXPECT_STRNE(velk_status_text(STATUS_LIMIT_EXCEEDED), velk_status_text(STATUS_FORMAT_NOT_RECOGNISED));
}
