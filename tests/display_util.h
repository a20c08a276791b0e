// Helpers of the display tests: independent tools and device handles.
#pragma once

#include <string>

#include "test_util.h"
#include "velk_platform.h"

namespace velk_test {

constexpr const char kSystemPython[] = "/usr/bin/python3";

inline bool HavePillow() {
    return HaveProgram(kSystemPython) &&
           RunCommand(std::string(kSystemPython) + " -c 'import PIL' 2>/dev/null") == 0;
}
#define VELK_REQUIRE_PILLOW() \
    do { if (!velk_test::HavePillow()) GTEST_SKIP() << "Pillow is not installed"; } while (0)

// A device context deleted when the test leaves its scope.
struct Device {
    VELK_HDC dc;
    explicit Device(VELK_HDC d) : dc(d) {}
    Device(const Device &) = delete;
    ~Device() { velk_dc_delete(dc); }
    operator VELK_HDC() const { return dc; }
};

}  // namespace velk_test
