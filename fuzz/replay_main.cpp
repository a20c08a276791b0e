// Runs a fuzz target over files and directories of inputs without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The linked fuzz target supplies the body, so each replay binary holds exactly one target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
// A path that cannot be opened reads as no bytes: the target still runs, with size 0, and main
// counts it as an input.
void RunFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}
}  // namespace

int main(int argc, char **argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) RunFile(entry.path()), ++inputs;
        } else {
            RunFile(path), ++inputs;
        }
    }
    // Reached only if no input ended the process; a target's failed check calls abort, so this
    // line is then missing.
    std::printf("replayed %d inputs\n", inputs);
    return 0;
}
