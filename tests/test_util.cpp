// Helpers shared by the tests.
#include "test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velk_test {

// Yields bare names, subdirectories included, without descending into them. The iterator promises
// no order, so sort before comparing with a fixed list; a path that cannot be opened throws.
std::vector<std::string> ListDirectory(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    return names;
}

// A stream that failed to open gives an iterator already equal to the end, so an unreadable file
// and an empty one look the same here.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool PathExists(const std::string &path) { return std::filesystem::exists(path); }

std::string SharedDir() {
#ifdef VELK_SHARED_DIR
    if (std::filesystem::is_directory(VELK_SHARED_DIR)) return VELK_SHARED_DIR;
#endif
    return "";
}

bool HaveProgram(const std::string &name) {
    return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string &command) {
    int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code, so it has to be unpacked. A shell ended
    // by a signal has no exit code and gives -1, which HaveProgram also counts as absent.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Reads the next header number of a netpbm file, skipping blanks and comments.
bool PnmNumber(std::istream &in, int *value) {
    int c;
    // Peeking leaves the first digit in the stream for the extraction below.
    while ((c = in.peek()) != EOF) {
        if (c == '#') {
            std::string ignored;
            // Takes the newline too, so the loop resumes at the start of the next line.
            std::getline(in, ignored);
        } else if (std::isspace(c)) {
            in.get();
        } else {
            break;
        }
    }
    return bool(in >> *value);
}
}  // namespace

// Fills the image as it goes, so after a false return its fields may be partly set.
bool ReadPnm(const std::string &path, PnmImage *image) {
    std::ifstream in(path, std::ios::binary);
    char magic[2];
    if (!in.read(magic, 2) || magic[0] != 'P') return false;
    int maxval = 1;
    if (!PnmNumber(in, &image->width) || !PnmNumber(in, &image->height)) return false;
    // P4 headers carry no maximum value; maxval then keeps its 1, which the check below expects.
    if (magic[1] != '4' && !PnmNumber(in, &maxval)) return false;
    // Exactly one byte: skipping further whitespace would swallow samples that happen to equal a
    // blank or newline.
    in.get();  // the single blank before the samples
    if (image->width <= 0 || image->height <= 0 || maxval != (magic[1] == '4' ? 1 : 255))
        return false;
    const size_t pixels = size_t(image->width) * image->height;
    if (magic[1] == '4') {
        image->channels = 1;
        // Rows are padded to whole bytes: a width of 10 gives 17 / 8 = 2 bytes.
        const size_t row_bytes = (image->width + 7) / 8;
        std::vector<uint8_t> packed(row_bytes * image->height);
        if (!in.read(reinterpret_cast<char *>(packed.data()), std::streamsize(packed.size())))
            return false;
        image->samples.resize(pixels);
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. A set
        // bit means black, hence 0.
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                image->samples[size_t(y) * image->width + x] =
                    (packed[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        return true;
    }
    if (magic[1] != '5' && magic[1] != '6') return false;
    image->channels = magic[1] == '5' ? 1 : 3;
    image->samples.resize(pixels * image->channels);
    return bool(in.read(reinterpret_cast<char *>(image->samples.data()),
                        std::streamsize(image->samples.size())));
}

// Needs three channels in rgb, and rows in bgr of at least 3 * w bytes.
PixelDifference DifferenceFromPnm(BitmapDesc *bgr, const PnmImage &rgb) {
    PixelDifference difference;
    const int w = rgb.width, h = rgb.height;
    std::vector<uint8_t> row(size_t(bgr->BytesPerLine));
    double sum = 0;
    VELK_AccessBitmap(bgr);
    for (int y = 0; y < h; ++y) {
        if (VELK_GetBitmapRow(bgr, row.data(), y, int(row.size())) <= 0) {
            // Real differences end at 255, so no later row can replace this value.
            difference.worst = 256;  // a missing row is as far off as it gets
            continue;
        }
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Stored order is blue, green, red: red (c = 0) sits at offset 2, blue (c = 2) at
                // offset 0.
                int d = std::abs(int(row[size_t(x) * 3 + size_t(2 - c)]) -
                                 int(rgb.samples[(size_t(y) * w + x) * 3 + size_t(c)]));
                sum += d;
                difference.worst = std::max(difference.worst, d);
            }
    }
    VELK_ReleaseBitmap(bgr);
    difference.mean = sum / (3.0 * w * h);
    return difference;
}

bool WritePnm(const std::string &path, const PnmImage &image) {
    std::ofstream out(path, std::ios::binary);
    out << (image.channels == 1 ? "P5" : "P6") << "\n"
        << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(image.samples.data()),
              std::streamsize(image.samples.size()));
    return bool(out);
}

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    if (const char *old = std::getenv("TMPDIR")) {
        // Copied before setenv, which may invalidate the pointer from getenv.
        previous_ = old;
        had_previous_ = true;
    }
    setenv("TMPDIR", path_.c_str(), 1);
}

// Nested objects must end in reverse order, since each puts back the value it found.
TempDirectory::~TempDirectory() {
    if (had_previous_)
        setenv("TMPDIR", previous_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // The error_code overload reports failures without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace velk_test
