// Format detection on the third-party sample corpus, when it is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Files(const std::string &folder, const std::vector<std::string> &extensions) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(velk_test::SharedDir() + "/" + folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() &&
            std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Folder {
    const char *path;
    std::vector<std::string> extensions;
    std::vector<int> formats;  // what a recognised file may be reported as
    bool all;                  // every file must be recognised
};

}  // namespace

// Valid files are recognised as their format; questionable and broken ones
// are either recognised or refused with -9, never anything else.
TEST(FileInfoCorpus, SampleFilesByFormat) {
    VELK_REQUIRE_SHARED("corpus");
    const Folder folders[] = {
        {"corpus/bmp/bmpsuite/g", {".bmp"}, {FMT_BMP}, true},
        {"corpus/bmp/bmpsuite/q", {".bmp"}, {FMT_BMP, FMT_JFIF}, false},
        {"corpus/bmp/bmpsuite/b", {".bmp"}, {FMT_BMP}, false},
        {"corpus/gif/pillow", {".gif"}, {FMT_GIF}, true},
        // Files without an image descriptor are no GIF images.
        {"corpus/gif/pygif", {".gif"}, {FMT_GIF}, false},
        {"corpus/tga/pillow", {".tga"}, {FMT_TGA}, true},
        {"corpus/pcx/pillow", {".pcx"}, {FMT_PCX}, false},
        {"corpus/dcx/pillow", {".dcx"}, {FMT_PCX}, true},
        {"corpus/msp/pillow", {".msp"}, {FMT_MSP}, true},
        {"corpus/sunraster/pillow", {".ras"}, {FMT_RAS}, true},
        {"corpus/wmf/pillow", {".wmf"}, {FMT_WMF}, true},
        // JPEG compression 7 is a TIFF like any other (the old-style JPEG
        // of compression 6 is the compressed formats' kind); LogLuv is none.
        {"corpus/tiff/pillow", {".tif", ".tiff"}, {FMT_TIF, FMT_TIF_JPEG}, true},
        {"corpus/tiff/libtiff", {".tif", ".tiff"}, {FMT_TIF}, false},
        {"corpus/eps/pillow", {".eps"}, {FMT_EPS, FMT_EPS_TIFF}, false},
        {"corpus/jpeg/jpegsuite/unsupported", {".jpg"}, {FMT_JFIF}, true},
    };
    for (const Folder &f : folders) {
        if (!velk_test::PathExists(velk_test::SharedDir() + "/" + f.path)) continue;
        std::vector<fs::path> files = Files(f.path, f.extensions);
        EXPECT_FALSE(files.empty()) << f.path;
        for (const fs::path &file : files) {
            ImageFileInfo info;
            StatusCode status = VELK_FileInfo(file.c_str(), &info);
            if (!f.all && status == STATUS_FORMAT_NOT_RECOGNISED) continue;
            ASSERT_EQ(status, STATUS_OK) << file;
            EXPECT_NE(std::find(f.formats.begin(), f.formats.end(), info.Format), f.formats.end())
                << file << " reported as " << int(info.Format);
            EXPECT_GT(info.BitsPerPixel, 0) << file;
        }
    }
}

// The sizes stand in the file names, the frame's components in the
// descriptions beside them.
TEST(FileInfoCorpus, BaselineJpegSizes) {
    VELK_REQUIRE_SHARED("corpus/jpeg/jpegsuite/baseline");
    std::regex size("^(\\d+)x(\\d+)x8_");
    int checked = 0;
    for (const fs::path &file : Files("corpus/jpeg/jpegsuite/baseline", {".jpg"})) {
        std::smatch m;
        std::string name = file.stem().string();
        std::vector<uint8_t> json = velk_test::ReadFile(fs::path(file).replace_extension(".json"));
        std::string description(json.begin(), json.end());
        size_t frame = description.find("\"SOF0\"");
        if (!std::regex_search(name, m, size) || frame == std::string::npos) continue;
        size_t end = description.find("\"type\"", frame + 6);
        int components = 0;
        for (size_t at = frame; (at = description.find("\"id\"", at + 1)) < end;) ++components;
        ImageFileInfo info;
        ASSERT_EQ(VELK_FileInfo(file.c_str(), &info), STATUS_OK) << file;
        EXPECT_EQ(info.Format, FMT_JFIF) << file;
        EXPECT_EQ(info.Width, std::stoi(m[1])) << file;
        // A frame that leaves its height to a later DNL segment says 0.
        EXPECT_EQ(info.Height, name.find("dnl") != std::string::npos ? 0 : std::stoi(m[2])) << file;
        EXPECT_EQ(info.BitsPerPixel, components == 1 ? 8 : 24) << file;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A raw Group 3 strip has no header: -9 until the application describes it.
TEST(FileInfoCorpus, RawFaxNeedsTheCallback) {
    VELK_REQUIRE_SHARED("corpus/fax/bmpsuite");
    for (const fs::path &file : Files("corpus/fax/bmpsuite", {".g3"})) {
        ImageFileInfo info;
        EXPECT_EQ(VELK_FileInfo(file.c_str(), &info), STATUS_FORMAT_NOT_RECOGNISED) << file;
    }
}
