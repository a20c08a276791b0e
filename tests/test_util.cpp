// Helpers shared by the tests.
#include "test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace velk_test {

std::vector<std::string> ListDirectory(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    return names;
}

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    if (const char *old = std::getenv("TMPDIR")) {
        previous_ = old;
        had_previous_ = true;
    }
    setenv("TMPDIR", path_.c_str(), 1);
}

TempDirectory::~TempDirectory() {
    if (had_previous_)
        setenv("TMPDIR", previous_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace velk_test
