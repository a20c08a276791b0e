// TIFF against independent code: what this library writes is read the same
// by libtiff (in process, and tiffinfo without warnings, and tiff2rgba) and
// by Pillow; what tiffcp, fax2tiff and Pillow write, and the sample corpus,
// load here as libtiff decodes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef VELK_HAVE_LIBTIFF
#include <tiffio.h>
#endif

#include "pipeline_test_util.h"
#include "test_util.h"
#include "velk.h"

using namespace pipeline_test;
using velk_test::Bitmap;
using velk_test::TempDirectory;

namespace {

namespace fs = std::filesystem;

// A picture as 0x00BBGGRR colors, top row first.
struct Picture {
    // Compare walks the colors by index, so a filled picture must hold width * height of them. An
    // empty picture stands for a failed decode.
    int width = 0, height = 0;
    std::vector<uint32_t> colors;
};

#ifdef VELK_HAVE_LIBTIFF
// libtiff's decode of page `page` (from 1) through its RGBA interface.
bool Libtiff(const std::string &path, int page, Picture *out) {
    // The handlers are global to libtiff: once cleared, its messages stay off for the rest of the
    // process, and failures show only in return values.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // libtiff counts directories from 0, the tests count pages from 1.
    bool ok = TIFFSetDirectory(tif, uint16_t(page - 1)) == 1;
    // A size tag that is missing leaves its 0, which makes the raster empty and the result false
    // below.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    // Asking for top-left orientation puts the top row first, the order Picture uses, whichever
    // way the file stores its rows.
    ok = ok && w && h && TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    out->width = int(w), out->height = int(h);
    out->colors.resize(raster.size());
    for (size_t i = 0; i < raster.size(); ++i) out->colors[i] = raster[i] & 0xFFFFFF;  // ABGR: red lowest
    return ok;
}
#endif

// This library's picture of page `page`.
bool Ours(const std::string &path, int page, Picture *out, StatusCode *status) {
    // The page travels through the library's global TIFF options, because the load call has no
    // argument for it.
    TiffOptions o = {150, 150, 2, 0, page, {}};
    VELK_SetTIFFOption(&o);
    Bitmap image;
    *status = VELK_LoadBitmap(path.c_str(), image.get(), 24, ORDER_BGR);
    // Reset before the status is looked at, so that a failed load does not leave the page number
    // set for later loads.
    o.PageNumber = 0;
    VELK_SetTIFFOption(&o);
    if (*status != STATUS_OK) return false;
    out->width = image->Width, out->height = image->Height;
    out->colors.resize(size_t(out->width) * out->height);
    // A stored row can be longer than 3 * width, so the buffer takes BytesPerLine and the loop
    // below reads just the pixels.
    std::vector<uint8_t> row(size_t(image->BytesPerLine));
    VELK_AccessBitmap(image.get());
    for (int y = 0; y < out->height; ++y) {
        // Unless the bitmap is top-left, its rows are stored bottom first: with a height of 23,
        // picture row 0 is stored row 22.
        const int stored = image->ViewPerspective == TOP_LEFT ? y : out->height - 1 - y;
        VELK_GetBitmapRow(image.get(), row.data(), stored, image->BytesPerLine);
        for (int x = 0; x < out->width; ++x) {
            const uint8_t *p = row.data() + 3 * x;  // blue, green, red
            // Blue 0x10, green 0x20 and red 0x30 become 0x102030, the layout Libtiff() leaves
            // after dropping alpha.
            out->colors[size_t(y) * out->width + x] = p[2] | p[1] << 8 | uint32_t(p[0]) << 16;
        }
    }
    VELK_ReleaseBitmap(image.get());
    return true;
}

// Both are in steps of one 8-bit channel: the largest single difference, and the average over all
// channels of all pixels.
struct Difference {
    int worst = 0;
    double mean = 0;
};
Difference Compare(const Picture &a, const Picture &b) {
    Difference d;
    // 999 is more than two channels can differ (255), so pictures of unequal size fail exact and
    // lossy limits alike.
    if (a.width != b.width || a.height != b.height) return {999, 999};
    double sum = 0;
    for (size_t i = 0; i < a.colors.size(); ++i)
        for (int shift : {0, 8, 16}) {
            // The channels become int before the subtraction; unsigned values would wrap, and 10
            // against 12 would not give 2.
            const int e = std::abs(int((a.colors[i] >> shift) & 255) - int((b.colors[i] >> shift) & 255));
            d.worst = std::max(d.worst, e);
            sum += e;
        }
    // One pixel with channel differences 3, 0 and 0 has a worst of 3 and a mean of 1.
    d.mean = a.colors.empty() ? 0 : sum / (3.0 * double(a.colors.size()));
    return d;
}

// A file that cannot be opened reads as an empty string, which FromRgb then turns into an empty
// picture.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pillow's decode of every page of each file, as raw RGB files beside them
// (name.N.rgb), in one run of the interpreter.
bool PillowDecodes(const std::vector<std::string> &paths, const std::string &dir) {
    std::ofstream script(dir + "/decode.py");
    script << "import sys\nfrom PIL import Image\n"
              "for path in sys.argv[1:]:\n"
              "    for i in range(getattr(Image.open(path), 'n_frames', 1)):\n"
              "        im = Image.open(path)\n"  // a fresh one: seeking back is not always right
              "        im.seek(i)\n"
              "        open('%s.%d.rgb' % (path, i + 1), 'wb').write(im.convert('RGB').tobytes())\n";
    // Closing flushes the script to disk before the interpreter is started on it.
    script.close();
    std::string command = "/usr/bin/python3 " + dir + "/decode.py";
    for (const std::string &p : paths) command += " " + p;
    // Pillow's error output is kept in pillow.err, which the calling test prints when this returns
    // false.
    return velk_test::RunCommand(command + " 2>" + dir + "/pillow.err") == 0;
}

Picture FromRgb(const std::string &path, int width, int height) {
    const std::string bytes = Slurp(path);
    Picture p;
    p.width = width, p.height = height;
    // A raw file has no header, so its length is the one check on the size: 37 by 23 needs 2553
    // bytes. Otherwise the empty picture makes Compare answer 999.
    if (bytes.size() != size_t(width) * height * 3) return {};
    for (size_t i = 0; i < size_t(width) * height; ++i)
        p.colors.push_back(uint8_t(bytes[3 * i]) | uint8_t(bytes[3 * i + 1]) << 8 | uint32_t(uint8_t(bytes[3 * i + 2])) << 16);
    return p;
}

// The expected picture is computed from PatternColor at the saved depth, not read back from a
// bitmap, so an error in saving cannot hide in it.
Picture Pattern(int width, int height, int depth) {
    Picture p;
    p.width = width, p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.colors.push_back(PatternColor(x, y, depth));
    return p;
}

// Every variant this library writes, also all in one multi-page file.
TEST(TiffCrossCheck, WrittenFilesReadByLibtiffAndPillow) {
    VELK_REQUIRE_PROGRAM("tiffinfo");
    VELK_REQUIRE_PROGRAM("tiff2rgba");
    VELK_REQUIRE_PROGRAM("/usr/bin/python3");
    TempDirectory tmp;
    struct Variant {
        const char *name;
        int format, depth;
    };
    // The order matters: variant i is also page i + 1 of the multi-page file.
    const Variant variants[] = {
        {"none-1", FMT_TIF, 1},      {"none-4", FMT_TIF, 4},       {"none-8", FMT_TIF, 8},
        {"none-16", FMT_TIF, 16},    {"none-24", FMT_TIF, 24},     {"lzw-1", FMT_TIF_LZW, 1},
        {"lzw-4", FMT_TIF_LZW, 4},   {"lzw-8", FMT_TIF_LZW, 8},    {"lzw-24", FMT_TIF_LZW, 24},
        {"packbits-8", FMT_TIF_PACKBITS, 8}, {"packbits-24", FMT_TIF_PACKBITS, 24},
        {"mh", FMT_TIF_CCITT, 1},    {"g3", FMT_TIF_CCITT_G3_1D, 1}, {"g3-2d", FMT_TIF_CCITT_G3_2D, 1},
        {"g4", FMT_TIF_CCITT_G4, 1},
    };
    // A width of 37 ends 1-bit and 4-bit rows inside a byte (37 = 4 * 8 + 5), so the padding of
    // rows is tested too.
    const int w = 37, h = 23;
    const std::string multi = tmp.path() + "/multi.tif";
    std::vector<std::string> files;
    for (const Variant &v : variants) {
        Bitmap image;
        MakePatternBitmap(image.get(), w, h, v.depth, ORDER_BGR);
        const std::string path = tmp.path() + "/" + v.name + ".tif";
        const int flags = v.depth == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
        ASSERT_EQ(VELK_SaveFile(path.c_str(), image.get(), v.format, v.depth, 0, flags, nullptr, nullptr), STATUS_OK);
        // The same picture is added as a further page of one file, which thus mixes depths and
        // compressions.
        ASSERT_EQ(VELK_SaveFile(multi.c_str(), image.get(), v.format, v.depth, 0, flags | SAVE_NEW_PAGE, nullptr,
                                nullptr),
                  STATUS_OK);
        files.push_back(path);
    }
    // Added last so that files[i] still belongs to variants[i] in the loop below.
    files.push_back(multi);
    for (const std::string &path : files) {
        const std::string err = path + ".err";
        EXPECT_EQ(velk_test::RunCommand("tiffinfo -D " + path + " >/dev/null 2>" + err), 0) << path;
        // The exit code alone would let warnings pass, so the error output must be empty as well.
        EXPECT_EQ(Slurp(err), "") << path << ": tiffinfo has something to say";
        EXPECT_EQ(velk_test::RunCommand("tiff2rgba -c none " + path + " " + path + ".rgba.tif 2>" + err), 0) << path;
        EXPECT_EQ(Slurp(err), "") << path;
    }
    // This writes the .rgb files that the loop below compares, hence it has to come first.
    ASSERT_TRUE(PillowDecodes(files, tmp.path())) << Slurp(tmp.path() + "/pillow.err");
    for (size_t i = 0; i < std::size(variants); ++i) {
        const Variant &v = variants[i];
        const Picture want = Pattern(w, h, v.depth);
        Difference pillow = Compare(FromRgb(files[i] + ".1.rgb", w, h), want);
        EXPECT_EQ(pillow.worst, 0) << v.name << " in Pillow";
        // PillowDecodes numbers pages from 1, so variant 0 is in multi.tif.1.rgb.
        pillow = Compare(FromRgb(multi + "." + std::to_string(i + 1) + ".rgb", w, h), want);
        EXPECT_EQ(pillow.worst, 0) << v.name << " as page " << i + 1 << " in Pillow";
#ifdef VELK_HAVE_LIBTIFF
        Picture lib;
        ASSERT_TRUE(Libtiff(files[i], 1, &lib)) << v.name;
        EXPECT_EQ(Compare(lib, want).worst, 0) << v.name << " in libtiff";
        ASSERT_TRUE(Libtiff(multi, int(i) + 1, &lib)) << v.name;
        EXPECT_EQ(Compare(lib, want).worst, 0) << v.name << " as page " << i + 1 << " in libtiff";
#endif
    }
}

// Files of tiffcp, fax2tiff and Pillow, of every compression, byte order,
// strip and tile layout, load as libtiff decodes them.
TEST(TiffCrossCheck, FilesOfOtherWritersLoadAsLibtiffReadsThem) {
#ifndef VELK_HAVE_LIBTIFF
    GTEST_SKIP() << "built without libtiff";
#else
    VELK_REQUIRE_PROGRAM("tiffcp");
    VELK_REQUIRE_PROGRAM("pnmtotiff");
    TempDirectory tmp;
    // Sizes that no layout divides evenly: 29 rows leave a last strip of one row with both 4 and 7
    // rows per strip, and 53 columns fill just 5 columns of the fourth 16-wide tile.
    const int w = 53, h = 29;
    velk_test::PnmImage rgb{w, h, 3, {}}, gray{w, h, 1, {}}, bw{w, h, 1, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Smooth, so that JPEG's chrominance upsampling (interpolated by
            // libjpeg, repeated here) makes no more than small differences.
            rgb.samples.insert(rgb.samples.end(), {uint8_t(x * 4), uint8_t(y * 8), uint8_t(x + y * 2)});
            // The sum wraps at 256: at x = 52, y = 28 it is 296 and is stored as 40. Gray has no
            // chrominance, so the upsampling does not concern it.
            gray.samples.push_back(uint8_t(x * 3 + y * 5));
            // Blocks of 3 by 2 pixels, one in three black along a row: x = 0 to 2 in row 0 gives 0
            // (black), x = 3 to 8 gives 1 and 2 (white).
            bw.samples.push_back(((x / 3 + y / 2) % 3) ? 255 : 0);
        }
    ASSERT_TRUE(velk_test::WritePnm(tmp.path() + "/rgb.ppm", rgb));
    ASSERT_TRUE(velk_test::WritePnm(tmp.path() + "/gray.pgm", gray));
    ASSERT_TRUE(velk_test::WritePnm(tmp.path() + "/bw.pgm", bw));
    const std::string cd = "cd '" + tmp.path() + "' && ";
    // pamthreshold makes bw.tif a two-level picture, which the fax compressions below need.
    ASSERT_EQ(velk_test::RunCommand(cd + "pnmtotiff rgb.ppm > rgb.tif 2>/dev/null && pnmtotiff gray.pgm > gray.tif "
                                         "2>/dev/null && pamthreshold -simple bw.pgm 2>/dev/null | pnmtotiff > bw.tif 2>/dev/null"),
              0);
    struct Variant {
        std::string name, command;
        bool lossy;
    };
    std::vector<Variant> variants;
    for (const char *in : {"rgb", "gray"}) {
        for (const char *c : {"none", "lzw", "lzw:2", "packbits", "zip", "zip:2"}) {
            for (const char *layout : {"", "-B", "-r 4", "-t -w 16 -l 16", "-p separate"}) {
                // Gray has a single sample per pixel, so separate planes would add no new layout.
                if (std::string(in) == "gray" && std::string(layout) == "-p separate") continue;
                // "rgb", "lzw:2" and "-r 4" give "rgb-lzw:2--r 4", which the renaming loop below
                // turns into "rgb-lzw_2--r_4".
                const std::string name = std::string(in) + "-" + c + (layout[0] ? std::string("-") + layout : "");
                variants.push_back({name, "tiffcp -c " + std::string(c) + " " + layout + " " + in + ".tif", false});
            }
        }
        // Strips of 16 rows, and tiles of 32 by 16, hold whole JPEG blocks even where chrominance
        // is halved.
        variants.push_back({std::string(in) + "-jpeg", "tiffcp -c jpeg -r 16 " + std::string(in) + ".tif", true});
        variants.push_back({std::string(in) + "-jpeg-tiles", "tiffcp -c jpeg -t -w 32 -l 16 " + std::string(in) + ".tif", true});
    }
    for (const char *c : {"g3:1d", "g3:2d", "g3:1d:fill", "g4", "none", "packbits", "lzw"})
        for (const char *layout : {"", "-B -f lsb2msb", "-r 7"})
            variants.push_back({std::string("bw-") + c + layout, "tiffcp -c " + std::string(c) + " " + layout + " bw.tif", false});
    // Names are cleaned before they enter the commands, since a space would split the output name
    // in the shell. Variants added after this loop bring complete commands and must choose plain
    // names themselves.
    for (Variant &v : variants) {
        for (char &ch : v.name)
            if (ch == ' ' || ch == ':') ch = '_';
        v.command = cd + v.command + " " + v.name + ".tif";
    }
    if (velk_test::HaveProgram("pbmtog3") && velk_test::HaveProgram("fax2tiff")) {
        const std::string g3 = cd + "pamthreshold -simple bw.pgm 2>/dev/null | pamtopnm | pbmtog3 > bw.g3 2>/dev/null && fax2tiff -M ";
        variants.push_back({"fax-2d", g3 + "-o fax-2d.tif bw.g3 2>/dev/null", false});
        variants.push_back({"fax-1d", g3 + "-5 -p -o fax-1d.tif bw.g3 2>/dev/null", false});
        variants.push_back({"fax-g4", g3 + "-8 -o fax-g4.tif bw.g3 2>/dev/null", false});
        // The file loaded later is fax-mh.tif; the copy to x.tif just has to succeed.
        variants.push_back({"fax-mh", g3 + "-5 -p -o fax-mh.tif bw.g3 2>/dev/null && tiffcp -c none fax-mh.tif x.tif", false});
    }
    if (velk_test::HaveProgram("/usr/bin/python3")) {
        // Pillow's files, all written by one run of the interpreter.
        std::string script = "from PIL import Image\nim = Image.open('" + tmp.path() + "/rgb.ppm')\n";
        std::string first;
        for (auto [mode, compression] : {std::pair{"1", "tiff_ccitt"}, {"1", "group3"}, {"1", "group4"},
                                         {"RGB", "tiff_lzw"}, {"L", "packbits"}, {"RGB", "tiff_adobe_deflate"},
                                         {"RGB", "raw"}, {"L", "tiff_lzw"}, {"RGB", "jpeg"}}) {
            const std::string name = std::string("pil-") + mode + "-" + compression;
            script += "im.convert('" + std::string(mode) + "').save('" + tmp.path() + "/" + name +
                      ".tif', compression='" + compression + "')\n";
            // The script is not complete yet, so the first variant gets an empty command to be
            // filled in below. The others run "true", which does nothing and succeeds, because the
            // first run writes their files as well.
            variants.push_back({name, first.empty() ? "" : "true", std::string(compression) == "jpeg"});
            if (first.empty()) first = name;
        }
        // The temporary stream closes at the end of this statement, so the script is on disk
        // before any command runs.
        std::ofstream(tmp.path() + "/write.py") << script;
        // Points at the first of the nine variants just added; the 9 must change together with the
        // list of pairs above.
        variants[variants.size() - 9].command = "/usr/bin/python3 " + tmp.path() + "/write.py";
    }
    int checked = 0;
    for (const Variant &v : variants) {
        // Commands run in list order, which the Pillow variants rely on: their files exist once
        // the first of them has run.
        ASSERT_EQ(velk_test::RunCommand(v.command), 0) << v.command;
        const std::string path = tmp.path() + "/" + v.name + ".tif";
        Picture lib, ours;
        ASSERT_TRUE(Libtiff(path, 1, &lib)) << v.name;
        StatusCode status;
        ASSERT_TRUE(Ours(path, 1, &ours, &status)) << v.name << ": status " << status;
        const Difference d = Compare(ours, lib);
        if (v.lossy) {
            // JPEG decoders may round differently, so lossy files are held to a small average and
            // single pixels may differ more.
            EXPECT_LT(d.mean, 2.5) << v.name;
        } else {
            EXPECT_EQ(d.worst, 0) << v.name;
        }
        ++checked;
    }
    // tiffcp alone accounts for 79 variants, the fax tools add 4 and Pillow 9, so at least one of
    // these optional groups has to be present.
    EXPECT_GT(checked, 80);
#endif
}

// The sample corpus: every file this reader takes decodes as libtiff
// decodes it; the rest are refused with a reason.
TEST(TiffCrossCheck, CorpusDecodesAsLibtiffDoes) {
#ifndef VELK_HAVE_LIBTIFF
    GTEST_SKIP() << "built without libtiff";
#else
    VELK_REQUIRE_SHARED("corpus/tiff");
    struct Refused {
        const char *file;
        StatusCode status;
    };
    // LogLuv is no compression of this reader; old-style JPEG is the
    // compressed formats' own kind, and CMYK JPEG needs a four-component
    // decoder.
    const Refused refused[] = {
        {"logluv-3c-16b.tiff", STATUS_FORMAT_NOT_RECOGNISED},
        {"old-style-jpeg-compression.tif", STATUS_FORMAT_NOT_RECOGNISED},
        {"old-style-jpeg-compression-no-samplesperpixel.tif", STATUS_FORMAT_NOT_RECOGNISED},
        {"tiff_strip_cmyk_jpeg.tif", STATUS_BAD_DEPTH},
        {"tiff_tiled_cmyk_jpeg.tif", STATUS_BAD_DEPTH},
    };
    std::vector<fs::path> files;
    for (const char *dir : {"corpus/tiff", "corpus/fax"})
        for (const auto &e : fs::recursive_directory_iterator(velk_test::SharedDir() + "/" + dir))
            if (e.path().extension() == ".tif" || e.path().extension() == ".tiff") files.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes runs and their failures repeatable.
    std::sort(files.begin(), files.end());
    int compared = 0;
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        // The loop has no end condition of its own: it stops at the last page, or at once for a
        // file listed as refused.
        for (int page = 1;; ++page) {
            Picture lib, ours;
            StatusCode status = 0;
            const bool read = Ours(file.string(), page, &ours, &status);
            const Refused *r = nullptr;
            for (const Refused &x : refused)
                if (name == x.file) r = &x;
            if (r) {
                // The exact status counts: a listed file that fails for another reason, or begins
                // to load, fails the test.
                EXPECT_EQ(status, r->status) << name;
                break;
            }
            ASSERT_TRUE(read) << name << " page " << page << ": status " << status;
            ASSERT_TRUE(Libtiff(file.string(), page, &lib)) << name;
            // Orientations other than top-left and bottom-left turn the
            // picture, which this reader records but leaves as stored.
            uint16_t orientation = 1;
            // Opened again to read this page's own tags; the defaulted getters supply the
            // standard's value where a tag is absent.
            TIFF *tif = TIFFOpen(file.c_str(), "r");
            TIFFSetDirectory(tif, uint16_t(page - 1));
            TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
            uint16_t compression = 1;
            TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
            const int pages = TIFFNumberOfDirectories(tif);
            TIFFClose(tif);
            // Pages with other orientations must still load in both readers, but their pixels are
            // not compared.
            if (orientation == 1 || orientation == 4) {
                const Difference d = Compare(ours, lib);
                // 4-bit gray levels here stand for the middle of their range;
                // 16-bit samples are rounded to 8 bits, which libtiff does
                // for color but truncates for gray.
                uint16_t bits = 8;
                TIFF *t = TIFFOpen(file.c_str(), "r");
                TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
                TIFFClose(t);
                // The darkest 4-bit level covers 0 to 15, and its middle, 8, is 8 away from
                // libtiff's 0. A 16-bit 0x12FF rounds to 0x13 but truncates to 0x12, a difference
                // of 1.
                const int tolerance = name == "hopper_gray_4bpp.tif" ? 8 : bits == 16 ? 1 : 0;
                if (compression == COMPRESSION_JPEG) {
                    EXPECT_LT(d.mean, 2.5) << name;
                } else {
                    EXPECT_LE(d.worst, tolerance) << name << " page " << page;
                }
                ++compared;
            }
            if (page >= pages) break;
        }
    }
    // Counts pages rather than files, and keeps a nearly empty corpus from passing unnoticed.
    EXPECT_GT(compared, 30);
#endif
}

}  // namespace
