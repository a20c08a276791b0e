// Probes on small files built from bytes: variants no Debian tool writes,
// multi-page walks, and broken or hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "velk.h"
#include "velk_platform.h"

using velk_test::HaveProgram;
using velk_test::ReadFile;
using velk_test::RunCommand;
using velk_test::TempDirectory;

namespace {

// A file under construction.
struct Bytes {
    // Builder methods append here and return *this, so a chain can end in .v even on a temporary;
    // the vector is copied out before the temporary dies.
    std::vector<uint8_t> v;
    // The cast keeps the low 8 bits, which the wider writers below depend on: u16le(300) passes
    // 300 and then 1, and stores 0x2C, 0x01.
    Bytes &u8(int x) { return v.push_back(uint8_t(x)), *this; }
    Bytes &u16le(int x) { return u8(x).u8(x >> 8); }
    Bytes &u16be(int x) { return u8(x >> 8).u8(x); }
    // Splitting into halves first keeps the int arguments within 0 to 65535, so a value with its
    // top bit set survives: 0x9AC6CDD7 is stored as D7 CD C6 9A.
    Bytes &u32le(uint32_t x) { return u16le(int(x & 0xFFFF)).u16le(int(x >> 16)); }
    Bytes &u32be(uint32_t x) { return u16be(int(x >> 16)).u16be(int(x & 0xFFFF)); }
    // Appends the characters without the terminating null; a caller that wants one adds u8(0).
    Bytes &str(const char *s) { return v.insert(v.end(), s, s + std::strlen(s)), *this; }
    Bytes &zeros(size_t n) { return v.resize(v.size() + n), *this; }
    // Takes an absolute size, unlike zeros(), which takes a count. It never shrinks the buffer, so
    // padding to a size already passed changes nothing.
    Bytes &pad(size_t to) { return v.resize(std::max(v.size(), to)), *this; }
    size_t size() const { return v.size(); }
};

// The vector's exact size goes with the data, so shortening a vector is enough to imitate a
// truncated file.
StatusCode Info(const std::vector<uint8_t> &bytes, ImageFileInfo *info) {
    return VELK_FileInfoMemory(bytes.data(), info, int(bytes.size()));
}

// Sets the page multi-page probes look for while it lives.
struct Page {
    // The option is library-wide state, not an argument of the probe, so the object must be alive
    // when Info() or VELK_FileInfo() runs. Besides TIFF, the DCX, paged fax and IOCA tests select
    // their pages through it.
    explicit Page(int n) {
        TiffOptions o = {150, 150, 2, 0, n, {}};
        VELK_SetTIFFOption(&o);
    }
    // Puts the page back to 0, not to the value found at construction. Two overlapping objects
    // would therefore lose the outer one's page; the tests create one per loop pass or block.
    ~Page() {
        TiffOptions o = {150, 150, 2, 0, 0, {}};
        VELK_SetTIFFOption(&o);
    }
};

// A little-endian TIFF: one directory per page at the given offsets, each
// with the entries (tag, type, count, value) and a link to the next.
struct TiffEntry {
    // The value is written as 32 bits whatever the type. In a little-endian file a single 16-bit
    // value then sits in the first two bytes, and 0x00080008 with a count of 2 is the pair 8, 8.
    int tag, type;
    uint32_t count, value;
};
// An entry in links replaces the computed link of the page with the same index, which is how the
// tests build loops and stray offsets. Pages beyond the end of links keep the proper chain.
std::vector<uint8_t> Tiff(const std::vector<std::vector<TiffEntry>> &pages,
                          const std::vector<uint32_t> &links = {}) {
    Bytes b;
    // The header takes 8 bytes, so the first directory follows it directly at offset 8.
    b.str("II").u16le(42).u32le(8);
    for (size_t p = 0; p < pages.size(); ++p) {
        b.u16le(int(pages[p].size()));
        for (const TiffEntry &e : pages[p]) b.u16le(e.tag).u16le(e.type).u32le(e.count).u32le(e.value);
        // The link field is 4 bytes long and the next directory starts right after it. With one
        // entry: 8 + 2 + 12 = 22 bytes written, so the link says 26. The last page gets 0, which
        // ends the chain.
        uint32_t next = p < links.size() ? links[p]
                        : p + 1 < pages.size() ? uint32_t(b.size() + 4) : 0;
        b.u32le(next);
    }
    return b.pad(b.size() + 200).v;  // room the next-directory rule wants at the end
}

}  // namespace

TEST(Probes, BmpHeadersAndDepths) {
    // Each row is one header; view and compressionName matter only where result is STATUS_OK.
    struct Case {
        uint32_t headerSize;
        int32_t height;
        int depth;
        uint32_t compression;
        int result, view;
        const char *compressionName;
    };
    const Case cases[] = {
        {40, 10, 24, 0, STATUS_OK, BOTTOM_LEFT, "None"},
        {108, 10, 24, 0, STATUS_OK, BOTTOM_LEFT, "None"},   // later Windows headers
        {124, 10, 32, 3, STATUS_OK, BOTTOM_LEFT, "None"},   // bit-field masks are no run-length
        {40, -10, 8, 0, STATUS_OK, TOP_LEFT, "None"},       // negative height: top row first
        {40, 10, 8, 1, STATUS_OK, BOTTOM_LEFT, "Run Length"},
        {40, 10, 4, 2, STATUS_OK, BOTTOM_LEFT, "Run Length"},
        {16, 10, 8, 0, STATUS_OK, BOTTOM_LEFT, "None"},     // OS/2 2.x: 16 to 64 bytes
        {64, 10, 24, 0, STATUS_OK, BOTTOM_LEFT, "None"},
        {100, 10, 24, 0, STATUS_FORMAT_NOT_RECOGNISED, 0, ""},  // no other header sizes
        {40, 10, 2, 0, STATUS_FORMAT_NOT_RECOGNISED, 0, ""},   // depths the library cannot hold
        {40, 10, 7, 0, STATUS_FORMAT_NOT_RECOGNISED, 0, ""},
        {40, 10, 24, 4, STATUS_FORMAT_NOT_RECOGNISED, 0, ""},  // embedded JPEG
    };
    for (const Case &c : cases) {
        Bytes b;
        // The file header is 14 bytes, so pixel data is declared to start right behind the info
        // header. A 16-byte info header ends after the depth, which leaves the compression word
        // written below outside it.
        b.str("BM").u32le(0).u32le(0).u32le(14 + c.headerSize).u32le(c.headerSize);
        // The cast stores a negative height as two's complement, -10 as 0xFFFFFFF6, the form in
        // which a top-down bitmap carries it.
        b.u32le(7).u32le(uint32_t(c.height)).u16le(1).u16le(c.depth).u32le(c.compression);
        b.pad(14 + c.headerSize + 64);
        ImageFileInfo info;
        ASSERT_EQ(Info(b.v, &info), c.result) << c.headerSize << " " << c.depth;
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.Width, 7);
        // Height comes back positive for the -10 row as well; the sign shows up only in
        // ViewPerspective.
        EXPECT_EQ(info.Height, 10);
        EXPECT_EQ(info.ViewPerspective, c.view);
        EXPECT_STREQ(info.Compression, c.compressionName);
        EXPECT_EQ(info.HeaderSize, int(14 + c.headerSize));
    }
    // OS/2 core header: 16-bit fields.
    Bytes os2;
    // Pixel data at 26 is the 14-byte file header plus the 12-byte core header. Reading these
    // sizes as 32-bit fields would merge 300 and 200 into one number.
    os2.str("BM").u32le(0).u32le(0).u32le(26).u32le(12).u16le(300).u16le(200).u16le(1).u16le(8);
    os2.pad(100);
    ImageFileInfo info;
    ASSERT_EQ(Info(os2.v, &info), STATUS_OK);
    EXPECT_EQ(info.Width, 300);
    EXPECT_EQ(info.Height, 200);
    // One byte per pixel, and 300 is already a multiple of 4, so rows need no padding: 300 * 200 =
    // 60000.
    EXPECT_EQ(info.SizeMem, 60000);
    EXPECT_EQ(info.Order, ORDER_RGB);

    // An image too large to hold is still described, at its size.
    Bytes huge;
    huge.str("BM").u32le(0).u32le(0).u32le(54).u32le(40).u32le(100000).u32le(100000);
    huge.u16le(1).u16le(24).u32le(0).pad(200);
    ASSERT_EQ(Info(huge.v, &info), STATUS_OK);
    EXPECT_EQ(info.Width, 100000);
    // At 3 bytes per pixel the image needs about 30,000,000,000 bytes, far beyond a 32-bit int.
    // The size is expected to stop at the maximum instead of wrapping round.
    EXPECT_EQ(info.SizeMem, INT32_MAX);
}

// Headers the probe buffer does not hold whole are refused, not read from
// the zeros past the end.
TEST(Probes, ShortHeadersAreRefused) {
    // The counts beside the rows are bytes present against bytes the format's header needs. Every
    // file starts plausibly, so it is the length that has to be noticed.
    const std::vector<std::vector<uint8_t>> files = {
        Bytes().str("BM").zeros(12).u32le(40).u32le(5).u32le(5).v,   // 26 of 54 bytes
        Bytes().str("VELK").zeros(10).v,                             // 14 of 24
        Bytes().str("VKNO").u32le(5).u32le(5).v,                     // 12 of 28
        Bytes().u8(0).u8(0).u8(2).zeros(9).u16le(5).u16le(5).v,      // Targa: 16 of 18 bytes
        Bytes().u32be(0x59A66A95).u32be(5).u32be(5).u32be(8).v,      // Sun raster: 16 of 32
        Bytes().str("DanM").u16le(8).u16le(8).v,                     // MSP: 8 of 32
    };
    for (size_t i = 0; i < files.size(); ++i) {
        ImageFileInfo info;
        EXPECT_EQ(Info(files[i], &info), STATUS_FORMAT_NOT_RECOGNISED) << i;
    }
}

TEST(Probes, TiffDirectoryValues) {
    // Resolutions are rationals out of line; tag 290 is kept as stored.
    std::vector<uint8_t> tiff = Tiff({{{256, 3, 1, 100}, {257, 4, 1, 50}, {258, 3, 3, 300},
                                       {259, 3, 1, 5}, {274, 3, 1, 3}, {277, 3, 1, 3},
                                       {282, 5, 1, 310}, {283, 5, 1, 318}, {290, 3, 1, 2}}});
    // Nine entries end the directory at 8 + 2 + 9 * 12 + 4 = 122, and Tiff() pads that to 322. The
    // second rational reaches to 326, so the file has to grow before the values are patched in.
    tiff.resize(400);
    // Copies the host's own byte order, which must be little-endian to agree with the "II" mark.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&tiff[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&tiff[at], &v, 2); };
    // Three 16-bit values need 6 bytes and cannot fit the 4-byte value field, so entry 258 holds
    // the offset 300 instead.
    put16(300, 5), put16(302, 5), put16(304, 5);  // BitsPerSample 5, 5, 5
    put32(310, 600), put32(314, 2);               // 300 dpi
    put32(318, 100), put32(322, 0);               // a zero denominator gives 0
    ImageFileInfo info;
    ASSERT_EQ(Info(tiff, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_TIF);
    EXPECT_EQ(info.Width, 100);
    EXPECT_EQ(info.Height, 50);
    EXPECT_EQ(info.BitsPerPixel, 16) << "5-5-5 reads as 16 bits";
    // Computed from the reported 16 bits, not from the 15 stored: 100 * 2 = 200 bytes a row, times
    // 50 rows.
    EXPECT_EQ(info.SizeMem, 10000);
    EXPECT_STREQ(info.Compression, "LZW");
    // Tag 274 holds 3, an orientation whose first row is at the bottom.
    EXPECT_EQ(info.ViewPerspective, BOTTOM_LEFT);
    EXPECT_EQ(info.Order, ORDER_BGR);
    EXPECT_EQ(info.Extra[0], 8) << "the directory's offset";
    // Extra[1] and Extra[2] are the two resolutions, 600 / 2 = 300 and 100 / 0 reported as 0;
    // Extra[3] is tag 290.
    EXPECT_EQ(info.Extra[1], 300);
    EXPECT_EQ(info.Extra[2], 0);
    EXPECT_EQ(info.Extra[3], 2);

    // Each row becomes a file with a single directory holding just these entries, so whatever is
    // not listed exercises a default.
    struct Case {
        std::vector<TiffEntry> entries;
        int result, format, bits;
    };
    // Depth without tag 258 is 1 bit, but a tag 258 with a count of 0 gives 24. A single value is
    // multiplied by the samples in tag 277, 8 * 4 = 32, while a pair is added up, 8 + 8 = 16.
    // Offset 5000 lies outside because a one-entry file is only 226 bytes long.
    const Case cases[] = {
        {{{259, 3, 1, 6}}, STATUS_OK, FMT_TIF_JPEG, 1},
        {{{259, 3, 1, 7}}, STATUS_OK, FMT_TIF, 1},  // new-style JPEG is a TIFF like any other
        {{{259, 3, 1, 3}, {258, 3, 1, 8}}, STATUS_OK, FMT_TIF, 1},  // CCITT is bilevel
        {{{258, 3, 2, 0x00080008}, {277, 3, 1, 2}}, STATUS_OK, FMT_TIF, 16},  // two values in the field
        {{{258, 3, 1, 8}, {277, 3, 1, 4}}, STATUS_OK, FMT_TIF, 32},
        {{{258, 3, 0, 0}}, STATUS_OK, FMT_TIF, 24},
        {{{258, 3, 3, 5000}}, STATUS_FORMAT_NOT_RECOGNISED, 0, 0},  // values outside the file
        {{{258, 3, 1, 0}}, STATUS_FORMAT_NOT_RECOGNISED, 0, 0},     // no depth
        {{{256, 4, 1, 0x80000000u}}, STATUS_FORMAT_NOT_RECOGNISED, 0, 0},  // beyond 32 bits
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Info(Tiff({c.entries}), &info), c.result) << c.entries[0].tag;
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.BitsPerPixel, c.bits);
        EXPECT_EQ(info.Width, 640) << "defaults for absent tags";
        EXPECT_EQ(info.Height, 350);
    }
    // A directory whose entries run past the end of the file.
    std::vector<uint8_t> cut = Bytes().str("II").u16le(42).u32le(8).u16le(40).zeros(30).v;
    // The directory claims 40 entries, 480 bytes, but only 30 bytes follow its count.
    EXPECT_EQ(Info(cut, &info), STATUS_FORMAT_NOT_RECOGNISED);
    // Here the first directory itself is out of reach: offset 1000 in a file of 38 bytes.
    std::vector<uint8_t> beyond = Bytes().str("MM").u16be(42).u32be(1000).zeros(30).v;
    EXPECT_EQ(Info(beyond, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, TiffPageWalks) {
    // Width is the only tag and differs per directory, so the width reported tells which directory
    // was actually read.
    std::vector<TiffEntry> a = {{256, 3, 1, 11}}, b = {{256, 3, 1, 22}}, c = {{256, 3, 1, 33}};
    struct Case {
        int page;
        std::vector<uint32_t> links;  // empty: a proper chain
        // The expected pair: the width of the directory read, and the page number reported for it.
        // Numbers count from 1, and asking for page 0 gives page 1.
        int width, reached;
    };
    // Directories of one entry are 18 bytes: at 8, 26 and 44.
    const Case cases[] = {
        {0, {}, 11, 1},
        {2, {}, 22, 2},
        {3, {}, 33, 3},
        {5, {}, 33, 3},                  // past the last page: the last one
        {1000000, {26, 8}, 22, 2},       // a link back to the first directory ends the walk
        {1000000, {26, 26}, 22, 2},      // a directory linking to itself
        {3, {26, 200}, 22, 2},           // a link into the last 64 bytes
        {3, {5, 0}, 11, 1},              // a link into the header
    };
    // Asking for page 1000000 separates a walk that notices a loop from one that merely counts:
    // with links 26 and 8 it must stop at the second directory, not go round until the count is
    // met.
    for (const Case &k : cases) {
        Page page(k.page);
        ImageFileInfo info;
        std::vector<uint8_t> file = Tiff({a, b, c}, k.links);
        // Three directories end at 62, and the padding makes 262 bytes. Cut to 250, the last 64
        // bytes begin at 186, so the link to 200 falls among them. The size test comes first
        // because an empty links has no element 1.
        file.resize(k.links.size() && k.links[1] == 200 ? 250 : file.size());
        ASSERT_EQ(Info(file, &info), STATUS_OK) << k.page;
        EXPECT_EQ(info.Width, k.width) << k.page;
        EXPECT_EQ(info.Page, k.reached) << k.page;
    }
}

TEST(Probes, MultiPageFilesFromTools) {
    TempDirectory tmp;
    std::string dir = "cd '" + tmp.path() + "' && ";
    // Without the tools the block is passed over and the test still succeeds, so a pass alone does
    // not show that real files were probed.
    if (HaveProgram("tiffcp") && HaveProgram("pnmtotiff")) {
        ASSERT_EQ(RunCommand(dir + "pbmmake -white 10 10 > a.pbm && pbmmake -black 20 5 > b.pbm && "
                                   "pnmtotiff a.pbm > a.tif && pnmtotiff b.pbm > b.tif && "
                                   "tiffcp a.tif b.tif multi.tif"), 0);
        // Only the first element spells out std::tuple; the list's type is deduced from it and the
        // plain braces convert to that. The row asking for page 5 of a two-page file expects page
        // 2.
        for (auto [want, width, reached] : {std::tuple{1, 10, 1}, {2, 20, 2}, {5, 20, 2}}) {
            Page page(want);
            ImageFileInfo info;
            ASSERT_EQ(VELK_FileInfo((tmp.path() + "/multi.tif").c_str(), &info), STATUS_OK);
            EXPECT_EQ(info.Width, width) << want;
            EXPECT_EQ(info.Page, reached) << want;
        }
    }
    // The three pictures are 10, 20 and 30 pixels wide, so again the width identifies the page.
    if (HaveProgram("/usr/bin/convert") && HaveProgram("ppmtopcx")) {
        ASSERT_EQ(RunCommand(dir + "pbmmake -white 10 10 | ppmtopcx > a.pcx && "
                                   "pbmmake -white 20 10 | ppmtopcx > b.pcx && "
                                   "pbmmake -white 30 10 | ppmtopcx > c.pcx && "
                                   "/usr/bin/convert a.pcx b.pcx c.pcx DCX:pages.dcx"), 0);
        for (auto [want, width, reached] : {std::tuple{0, 10, 1}, {3, 30, 3}, {5, 30, 3}}) {
            Page page(want);
            ImageFileInfo info;
            ASSERT_EQ(VELK_FileInfo((tmp.path() + "/pages.dcx").c_str(), &info), STATUS_OK);
            // The container is reported under the format of the pages inside it.
            EXPECT_EQ(info.Format, FMT_PCX);
            EXPECT_EQ(info.Width, width) << want;
            EXPECT_EQ(info.Page, reached) << want;
        }
    }
}

TEST(Probes, DcxTablesWithBadOffsets) {
    Bytes pcx;
    // PCX stores inclusive corners, not sizes: 0 to 9 and 0 to 4 make 10 by 5. The padding to 65
    // puts the plane count and bytes per line in place, and 128 is the full header length.
    pcx.u8(10).u8(5).u8(1).u8(8).u16le(0).u16le(0).u16le(9).u16le(4).pad(65).u8(1).u16le(10).pad(128);
    // Page 1 at 16, then an offset past the end: page 2 is asked for, page 1 is what there is.
    Bytes dcx;
    // The mark and three table words take 16 bytes, so the first page, appended next, lands
    // exactly at the offset its entry names. The closing 0 ends the table.
    dcx.u32le(0x3ADE68B1).u32le(16).u32le(100000).u32le(0);
    dcx.v.insert(dcx.v.end(), pcx.v.begin(), pcx.v.end());
    Page page(2);
    ImageFileInfo info;
    ASSERT_EQ(Info(dcx.v, &info), STATUS_OK);
    // The file is 144 bytes long, so offset 100000 cannot be followed. The probe falls back to the
    // last usable page and reports that number rather than the 2 requested.
    EXPECT_EQ(info.Page, 1);
    EXPECT_EQ(info.Width, 10);
    EXPECT_EQ(info.Height, 5);
    // A table whose first entry is 0 holds no page.
    std::vector<uint8_t> empty = Bytes().u32le(0x3ADE68B1).u32le(0).pad(300).v;
    EXPECT_EQ(Info(empty, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, TargaTypesAndLimits) {
    struct Case {
        int mapType, type, depth, width, descriptor, result;
    };
    const Case cases[] = {
        {1, 1, 8, 100, 0x20, STATUS_OK},
        {0, 3, 8, 64000, 0, STATUS_OK},
        {0, 3, 8, 64001, 0, STATUS_FORMAT_NOT_RECOGNISED},   // widths limited by depth
        {0, 2, 32, 16001, 0, STATUS_FORMAT_NOT_RECOGNISED},
        {0, 1, 8, 100, 0, STATUS_FORMAT_NOT_RECOGNISED},     // color-mapped needs a map
        {1, 9, 16, 100, 0, STATUS_FORMAT_NOT_RECOGNISED},    // and 8 bits
        {0, 32, 8, 100, 0, STATUS_FORMAT_NOT_RECOGNISED},    // Huffman-coded types
        {2, 2, 24, 100, 0, STATUS_FORMAT_NOT_RECOGNISED},
        {0, 2, 15, 100, 0, STATUS_FORMAT_NOT_RECOGNISED},
        {0, 2, 24, 0, 0, STATUS_FORMAT_NOT_RECOGNISED},      // an empty image
    };
    for (const Case &c : cases) {
        Bytes b;
        // A file with a map type declares 256 entries of 24 bits each; without one the entry count
        // is 0.
        b.u8(0).u8(c.mapType).u8(c.type).u16le(0).u16le(c.mapType ? 256 : 0).u8(24);
        // Only the header and map have to be there. The 64000 by 3 image would need 192000 bytes
        // of pixels, yet a 2000-byte file is expected to pass.
        b.u16le(0).u16le(0).u16le(c.width).u16le(3).u8(c.depth).u8(c.descriptor).pad(2000);
        ImageFileInfo info;
        ASSERT_EQ(Info(b.v, &info), c.result) << c.type << " " << c.width;
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.ViewPerspective, c.descriptor == 0x20 ? TOP_LEFT : BOTTOM_LEFT);
        // With a map the pixels start after 18 + 256 * 3 = 786 bytes.
        EXPECT_EQ(info.HeaderSize, c.mapType ? 786 : 18);
    }
}

TEST(Probes, CompressedFormatsOfTheLibrary) {
    struct Case {
        std::vector<uint8_t> header;
        int width, height, bits, view;
    };
    // Builds the header these files share: flags at byte 6, width at 16, height at 18, depth at
    // 20, row order at 21, the scale as a 16-bit value at 22, and the stamp's width, height and
    // depth from 24.
    auto cmp = [](const char *magic, int flags, int w, int h, int bits, int order) {
        return Bytes().str(magic).u8(0).u8(0x10).u8(flags).zeros(9).u16le(w).u16le(h)
            .u8(bits).u8(order).u16le(30).u8(40).u8(30).u8(24).pad(100).v;
    };
    // Bit 0x20 of the order byte decides the view: 0x20 and 0x61 contain it and read as TOP_LEFT,
    // 0x00 and 0x40 do not. The "GRIV" row stores 48 rows and must be reported as 96.
    const Case cases[] = {
        {cmp("VELK", 0x20, 64, 48, 24, 0x20), 64, 48, 24, TOP_LEFT},
        {cmp("GRIV", 0x80, 64, 48, 24, 0x00), 64, 96, 24, BOTTOM_LEFT},  // rows halved
        {cmp("VELK", 0x60, 64, 48, 8, 0x20), 64, 48, 8, TOP_LEFT},       // gray
        {cmp("VELK", 0x03, 64, 48, 1, 0x40), 64, 48, 1, BOTTOM_LEFT},    // the 1-bit format
        {cmp("VELK", 0x03, 64, 48, 1, 0x61), 64, 48, 1, TOP_LEFT},
    };
    for (const Case &c : cases) {
        ImageFileInfo info;
        ASSERT_EQ(Info(c.header, &info), STATUS_OK);
        EXPECT_EQ(info.Format, FMT_CMP);
        // The same name is expected for the "GRIV" header.
        EXPECT_STREQ(info.Compression, "VELK");
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.BitsPerPixel, c.bits);
        EXPECT_EQ(info.ViewPerspective, c.view);
        EXPECT_EQ(info.Extra[0], 40) << "the stamp's size and depth";
        EXPECT_EQ(info.Extra[1], 30);
        EXPECT_EQ(info.Extra[2], 24);
        // Extra[1] is also 30 but comes from another field, the stamp height at byte 25; this one
        // is the 16-bit value at byte 22.
        EXPECT_EQ(info.Extra[3], 30) << "the quantization scale";
    }
    std::vector<uint8_t> noloss = Bytes().str("VKNO").u32le(300).u32le(200).u32le(24).u32le(5)
                                      .u32le(0).u32le(ORDER_BGR).pad(60).v;
    ImageFileInfo info;
    ASSERT_EQ(Info(noloss, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_NOLOSS);
    EXPECT_STREQ(info.Compression, "VELK NOLOSS");
    EXPECT_EQ(info.Width, 300);
    EXPECT_EQ(info.Height, 200);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.Order, ORDER_BGR);
    // Byte 12 is the low byte of the depth, behind the mark, width and height, so this turns 24
    // into 16 and leaves the rest of the header valid.
    noloss[12] = 16;
    EXPECT_EQ(Info(noloss, &info), STATUS_FORMAT_NOT_RECOGNISED) << "only 8 or 24 bits";
}

// The library's comment segment tells the row order; a segment whose
// length runs past the file is no JFIF file.
TEST(Probes, JfifRowOrderAndBrokenSegments) {
    // The comment must have exactly 28 characters. With its null and the 2 length bytes that makes
    // the declared 31, and the segment ends at 53, where the frame header begins. Another length
    // would put the next marker where the segment walk does not look.
    auto jfif = [](const char *comment, int width) {
        Bytes b;
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).u16be(16).str("JFIF").zeros(10);
        b.u8(0xFF).u8(0xFE).u16be(31).str(comment).u8(0).pad(53);
        // The length 11 covers itself (2), precision (1), height and width (4), the component
        // count (1) and one component (3). Height comes before width.
        b.u8(0xFF).u8(0xC0).u16be(11).u8(8).u16be(20).u16be(width).u8(1).zeros(3);
        return b.u8(0xFF).u8(0xD9).v;
    };
    ImageFileInfo info;
    // The two comments differ in the last digit alone, V1.00 against V1.01, and that digit flips
    // the expected row order.
    ASSERT_EQ(Info(jfif("VELK Technologies Inc. V1.00", 30), &info), STATUS_OK);
    EXPECT_EQ(info.ViewPerspective, BOTTOM_LEFT);
    EXPECT_EQ(info.Width, 30);
    EXPECT_EQ(info.Height, 20);
    EXPECT_EQ(info.BitsPerPixel, 8);
    ASSERT_EQ(Info(jfif("VELK Technologies Inc. V1.01", 30), &info), STATUS_OK);
    EXPECT_EQ(info.ViewPerspective, TOP_LEFT);
    std::vector<uint8_t> cut = jfif("VELK Technologies Inc. V1.01", 30);
    // The frame header's length field sits at 55 and claims 11 bytes, up to 66, so 60 bytes leave
    // it incomplete although height and width are still there.
    cut.resize(60);  // the frame header's segment is cut short
    EXPECT_EQ(Info(cut, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, LibraryStyleEpsProgramsAndPreviews) {
    std::string program =
        "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 125 100\r\n/width 100 def\r\n"
        "/height 80 def\r\n/pixwidth 125 def\r\n/pixheight 100 def\r\n/picstr width string def\r\n"
        "/dopic {\r\ngsave\r\nwidth height 8\r\n[width 0 0 height neg 0 height]\r\n"
        "{currentfile picstr readhexstring pop}\r\nimage\r\ngrestore\r\n} def\r\n"
        "pixwidth pixheight scale\r\ndopic\r\n00FF00FF\r\n%%Trailer\r\nshowpage\r\n";
    std::vector<uint8_t> eps(program.begin(), program.end());
    ImageFileInfo info;
    ASSERT_EQ(Info(eps, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_EPS);
    // The size must come from the operands of image, width and height. The bounding box and the
    // pixwidth and pixheight definitions say 125 by 100 and would give a wrong answer.
    EXPECT_EQ(info.Width, 100);
    EXPECT_EQ(info.Height, 80);
    EXPECT_EQ(info.BitsPerPixel, 8);

    struct Case {
        const char *text;
        int result, width, height, bits;
    };
    // Operands may be numbers, defined names or a one-element array: [3] counts as 3. For
    // colorimage the bits are multiplied by the components, 8 * 3 = 24 and 8 * 4 = 32. Among the
    // refusals, p and q refer to each other and must not be expanded forever, columns has no
    // definition, and image inside a string is no operator.
    const Case cases[] = {
        {"%!PS\n/w 4 def /h [3] def\nw h 1 [w 0 0 h 0 0] {currentfile s readhexstring pop} image\n",
         STATUS_OK, 4, 3, 1},
        {"%!PS\n5 6 8 [5 0 0 -6 0 6] {currentfile s readhexstring pop} false 3 colorimage\n",
         STATUS_OK, 5, 6, 24},
        {"%!PS\n7 2 8\n[7 0 0 -2 0 2]\n{ currentfile buf readhexstring pop } bind\nfalse 4 colorimage\n",
         STATUS_OK, 7, 2, 32},
        {"%!PS\n/p { q } def /q { p } def\np\n", STATUS_FORMAT_NOT_RECOGNISED, 0, 0, 0},
        {"%!PS\ncolumns rows 8 [1 0 0 1 0 0] {x} image\n", STATUS_FORMAT_NOT_RECOGNISED, 0, 0, 0},
        {"%!PS\n(image) show 10 10 moveto\n", STATUS_FORMAT_NOT_RECOGNISED, 0, 0, 0},
        {"%!PS\n{ { { image\n", STATUS_FORMAT_NOT_RECOGNISED, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The copy has no terminating null, so a scan of the text has nothing but the size to stop
        // it.
        std::vector<uint8_t> text(c.text, c.text + std::strlen(c.text));
        ASSERT_EQ(Info(text, &info), c.result) << c.text;
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.BitsPerPixel, c.bits);
    }

    // A DOS EPS header whose TIFF preview is read through a window of the
    // file; a preview that does not fit inside the file is none.
    std::vector<uint8_t> tiff = Tiff({{{256, 3, 1, 12}, {257, 3, 1, 9}, {258, 3, 1, 8}}});
    Bytes dos;
    // Offsets in this 30-byte header have to match the layout built here: the program at 30 with
    // 10 bytes, eight zero bytes for the unused preview slot, then the TIFF at 40 with its length
    // at byte 24.
    dos.u32le(0xC6D3D0C5).u32le(30).u32le(10).zeros(8).u32le(40).u32le(uint32_t(tiff.size()));
    dos.u16le(0xFFFF).str("%!PS-Adobe").pad(40);
    dos.v.insert(dos.v.end(), tiff.begin(), tiff.end());
    ASSERT_EQ(Info(dos.v, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_EPS_TIFF);
    EXPECT_EQ(info.Width, 12);
    EXPECT_EQ(info.Height, 9);
    // The directory is at 48 in the whole file, but 8 within the preview.
    EXPECT_EQ(info.Extra[0], 8) << "offsets count from the preview's start";
    // Overwrites the preview length with 65535, more than the file holds. The explicit count of 4
    // is needed because the literal contains nulls.
    std::memcpy(&dos.v[24], "\xFF\xFF\x00\x00", 4);
    EXPECT_EQ(Info(dos.v, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, MetafileSizes) {
    // A placeable metafile is fitted into the screen keeping its shape.
    VELK_HDC screen = velk_dc_screen();
    // Expected sizes are derived from the screen's own, since the results follow whatever screen
    // the test runs on.
    int sw = velk_dc_get_caps(screen, VELK_DC_HORZRES), sh = velk_dc_get_caps(screen, VELK_DC_VERTRES);
    Bytes placeable;
    // The box is left 0, top 0, right 199, bottom 99, at 1440 units per inch. The final word, the
    // checksum, is written as 0 and the header is still expected to be accepted.
    placeable.u32le(0x9AC6CDD7).u16le(0).u16le(0).u16le(0).u16le(199).u16le(99).u16le(1440)
        .u32le(0).u16le(0);
    // Metafile sizes count 16-bit words: 9 for this header and 3 for the end record below give the
    // total of 12.
    placeable.u16le(1).u16le(9).u16le(0x300).u32le(12).u16le(0).u32le(3).u16le(0);
    placeable.u32le(3).u16le(0);
    ImageFileInfo info;
    ASSERT_EQ(Info(placeable.v, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_WMF);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.ViewPerspective, BOTTOM_LEFT);
    EXPECT_EQ(info.Width, sw);
    // Both edges of the box count, so it is 200 by 100 and exactly 2 to 1. Taken as 199 by 99, a
    // screen 1024 wide would give 509 rows instead of 512.
    EXPECT_EQ(info.Height, sw / 2);
    // Guards the two expectations above: on a screen lower than half its width, height would be
    // the limit and the picture could not fill the full width.
    ASSERT_LE(sw / 2, sh);
    // A plain metafile renders at its window extent, width rounded up to 4.
    auto plain = [](int w, int h) {
        Bytes b;
        b.u16le(1).u16le(9).u16le(0x300).u32le(20).u16le(0).u32le(5).u16le(0);
        b.u32le(4).u16le(0x0103).u16le(8);            // SetMapMode
        b.u32le(5).u16le(0x020C).u16le(h).u16le(w);   // SetWindowExt: y, then x
        return b.u32le(3).u16le(0).v;
    };
    // 638 is not a multiple of 4 and becomes 640; the height is left as it is.
    ASSERT_EQ(Info(plain(638, 480), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 640);
    EXPECT_EQ(info.Height, 480);
    ASSERT_EQ(Info(plain(4000, 1000), &info), STATUS_OK);
    EXPECT_EQ(info.Width, sw) << "large extents are fitted into the screen";
    EXPECT_EQ(info.Height, sw / 4);
    // A placeable box whose right edge lies left of its left edge.
    placeable.v[10] = placeable.v[11] = 0xFF;
    EXPECT_EQ(Info(placeable.v, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, SimpleRasterFormats) {
    ImageFileInfo info;
    // WPG: records up to the first bitmap (a version 2 bitmap skips 10 bytes).
    Bytes wpg;
    // The word 16 is the offset of the first record and equals the length of this header. Byte 10
    // is the major version, which is changed further down.
    wpg.u8(0xFF).str("WPC").u32le(16).u8(1).u8(0x16).u8(1).u8(0).zeros(4);
    // Carries its own 500 by 400 size, which must not be taken for the bitmap's.
    wpg.u8(0x0F).u8(6).u8(1).u8(0).u16le(500).u16le(400);
    // A length byte of 0xFF means that the real length follows as a word: 7 is two words and one
    // 3-byte color.
    wpg.u8(0x0E).u8(0xFF).u16le(7).u16le(0).u16le(1).u8(0).u8(0).u8(0);
    // The high bit in 0x8000 marks a length spread over two words, here 0 and 30. Those 30 bytes
    // are the 10 to skip, then width, height and depth, and 14 more.
    wpg.u8(0x14).u8(0xFF).u16le(0x8000).u16le(30).zeros(10).u16le(64).u16le(32).u16le(4).zeros(14);
    wpg.u8(0x10).u8(0);
    ASSERT_EQ(Info(wpg.v, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_WPG);
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 32);
    EXPECT_EQ(info.BitsPerPixel, 4);
    wpg.v[10] = 2;  // only version 1 files
    EXPECT_EQ(Info(wpg.v, &info), STATUS_FORMAT_NOT_RECOGNISED);

    // Sun raster: only the low 16 bits count; depths the reader has.
    auto ras = [](uint32_t width, int depth, int type) {
        return Bytes().u32be(0x59A66A95).u32be(width).u32be(20).u32be(depth).u32be(0).u32be(type)
            .u32be(0).u32be(0).pad(100).v;
    };
    // 0x10000 + 30 keeps only its low 16 bits, 30.
    ASSERT_EQ(Info(ras(0x10000 + 30, 32, 4), &info), STATUS_OK);
    EXPECT_EQ(info.Width, 30);
    EXPECT_STREQ(info.Compression, "Embedded TIFF");
    ASSERT_EQ(Info(ras(30, 8, 5), &info), STATUS_OK);
    EXPECT_STREQ(info.Compression, "Embedded IFF");
    EXPECT_EQ(Info(ras(30, 16, 1), &info), STATUS_FORMAT_NOT_RECOGNISED);

    // GEM IMG with a 9-word header, MSP version 2.
    std::vector<uint8_t> gem = Bytes().u16be(1).u16be(9).u16be(4).u16be(2).u16be(85).u16be(85)
                                   .u16be(33).u16be(44).u16be(0).pad(60).v;
    ASSERT_EQ(Info(gem, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_IMG);
    // The third word is the plane count, 4, and becomes the depth; the second word gives the
    // header length in words.
    EXPECT_EQ(info.BitsPerPixel, 4);
    EXPECT_EQ(info.Width, 33);
    std::vector<uint8_t> msp = Bytes().str("LinS").u16le(50).u16le(60).pad(200).v;
    ASSERT_EQ(Info(msp, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_MSP);
    EXPECT_EQ(info.Height, 60);

    // CALS: an unknown first word is no CALS file; a missing size neither.
    std::vector<uint8_t> cals;
    // CALS headers consist of 128-byte records. Each resize fills the rest of its record with
    // zeros, and the copy leaves out the string's null.
    for (const char *r : {"srcdocid: NONE\n", "dstdocid: NONE\n", "txtfilid: NONE\n", "figid: NONE\n",
                          "srcgph: NONE\n", "doccls: NONE\n", "rtype: 2\n", "rorient: 000,270\n",
                          "rpelcnt: 01728,[02200]\n", "rdensity: 0200\n", "notes: NONE\n"}) {
        size_t at = cals.size();
        cals.resize(at + 128);
        std::memcpy(&cals[at], r, std::strlen(r));
    }
    ASSERT_EQ(Info(cals, &info), STATUS_OK);
    EXPECT_EQ(info.Format, FMT_CALS);
    // The size comes from the rpelcnt record, with leading zeros and the bracket around the second
    // number stripped.
    EXPECT_EQ(info.Width, 1728);
    EXPECT_EQ(info.Height, 2200);
    std::vector<uint8_t> unknown(cals);
    // Changes the second record's keyword from dstdocid to colourid and touches nothing else.
    std::memcpy(&unknown[128], "colour", 6);
    EXPECT_EQ(Info(unknown, &info), STATUS_FORMAT_NOT_RECOGNISED);
    std::vector<uint8_t> cut(cals.begin(), cals.begin() + 128 * 10);
    EXPECT_EQ(Info(cut, &info), STATUS_FORMAT_NOT_RECOGNISED);
}

TEST(Probes, PictVersions) {
    auto pict = [](bool version2, int op, int rowBytes) {
        Bytes b;
        // The 512 bytes in front are the file header that precedes the picture. The frame is
        // stored top, left, bottom, right: 120 - 20 = 100 wide and 60 - 10 = 50 high.
        b.zeros(512).u16be(0).u16be(10).u16be(20).u16be(60).u16be(120);  // frame 100 x 50
        if (version2) {
            // Opcodes that come before the bitmap have to be skipped by their lengths: 0x0C00
            // carries 24 bytes, 0x001E none, and the clip region 0x0001 gives its own size, 10,
            // which includes the size word.
            b.u16be(0x0011).u16be(0x02FF).u16be(0x0C00).zeros(24).u16be(0x001E).u16be(0x0001);
            b.u16be(10).zeros(8).u16be(op);
        } else {
            b.u8(0x11).u8(0x01).u8(0x01).u16be(10).zeros(8).u8(op);
        }
        // Opcode 0x9A has a 4-byte field ahead of the row bytes; the others go straight to them.
        if (op == 0x9A) b.u32be(0xFF);
        b.u16be(rowBytes).zeros(8);
        b.u16be(0).u16be(0).u32be(0).u32be(0x480000).u32be(0x480000).u16be(16);
        // For 0x9A the pixel size is 32 but three components of 8 bits are used, so 24 bits are
        // expected.
        b.u16be(op == 0x9A ? 32 : 8).u16be(op == 0x9A ? 3 : 1).u16be(8);  // size, count, component
        return b.pad(700).v;
    };
    struct Case {
        std::vector<uint8_t> file;
        int result, bits;
    };
    // The high bit of the row bytes marks a pixel map. The two rows with 13 lack it and read as 1
    // bit, although the lambda writes a depth of 8 behind them too.
    const Case cases[] = {
        {pict(true, 0x98, 0x8000 | 100), STATUS_OK, 8},
        {pict(true, 0x9A, 0x8000 | 400), STATUS_OK, 24},
        {pict(true, 0x90, 13), STATUS_OK, 1},   // a plain bitmap
        {pict(false, 0x90, 13), STATUS_OK, 1},  // version 1: one-byte opcodes
        {pict(true, 0xA0, 0x8000), STATUS_FORMAT_NOT_RECOGNISED, 0},  // not a bitmap operation
        {pict(false, 0x9A, 0x8000), STATUS_FORMAT_NOT_RECOGNISED, 0},
    };
    for (const Case &c : cases) {
        ImageFileInfo info;
        ASSERT_EQ(Info(c.file, &info), c.result) << c.bits;
        if (c.result != STATUS_OK) continue;
        EXPECT_EQ(info.Format, FMT_PCT);
        // The bitmap's own bounds are all zero in these files, so the size can only come from the
        // picture frame.
        EXPECT_EQ(info.Width, 100);
        EXPECT_EQ(info.Height, 50);
        EXPECT_EQ(info.BitsPerPixel, c.bits);
    }
}

TEST(Probes, FaxFilesAndPages) {
    // Paged fax: header, coded data, extra bytes, thumbnail, next header.
    auto page = [](Bytes &b, int width, int height, bool group4, uint32_t data, uint32_t extra) {
        // Field positions are relative to the page's start, but the data offset is written from
        // the file's start: the second page begins at 184 and names 312.
        size_t at = b.size();
        b.u8(0x0B).str("#d").u16le(width).u16le(height).u8(group4).pad(at + 89);
        b.u32le(uint32_t(at + 128)).pad(at + 101).u32le(1).u32le(extra).pad(at + 113);
        b.u8(2).u8(3).u8(1).pad(at + 116).u32le(data).pad(at + 128);
        // The thumbnail is 2 by 3 bytes, as given at bytes 113 and 114. The next header is found
        // by adding everything up: 128 + 50 + 0 + 6 = 184 after the first page.
        b.zeros(data + extra + 2 * 3);
    };
    Bytes fax;
    page(fax, 1728, 100, false, 50, 0);
    // The 4 extra bytes make this page differ from the first in every length the walk adds up.
    page(fax, 1728, 200, true, 70, 4);
    struct Case {
        int want, format, height, reached;
    };
    for (const Case &c : {Case{1, FMT_FAX_G3, 100, 1}, Case{2, FMT_FAX_G4, 200, 2},
                          Case{7, FMT_FAX_G4, 200, 2}}) {
        Page p(c.want);
        ImageFileInfo info;
        ASSERT_EQ(Info(fax.v, &info), STATUS_OK) << c.want;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.Page, c.reached);
        EXPECT_EQ(info.Width, 1728);
        EXPECT_EQ(info.Extra[0], 200);
        EXPECT_STREQ(info.Compression, c.format == FMT_FAX_G4 ? "CCITT Group 4 Fax" : "CCITT Group 3 Fax");
    }
    // Coded data that would reach past the file: not a fax file.
    std::vector<uint8_t> cut(fax.v.begin(), fax.v.begin() + 140);
    ImageFileInfo info;
    EXPECT_EQ(Info(cut, &info), STATUS_FORMAT_NOT_RECOGNISED);

    // IOCA: descriptor, parameters, data; pages are runs of picture fields.
    auto field = [](Bytes &b, int type, int category, const std::vector<uint8_t> &data) {
        // The length counts the 8 bytes of the field's own introducer as well as the data.
        b.u16be(int(data.size()) + 8).u8(0xD3).u8(type).u8(category).u8(0).u16be(0);
        b.v.insert(b.v.end(), data.begin(), data.end());
    };
    auto image = [&](Bytes &b, int compression, int algorithm, int width) {
        field(b, 0xA6, 0xFB, {0, 0x07, 0xD0, 0x07, 0xD0, 0, 10, 0, 10});
        // Each parameter is a code, a length and its bytes. The 9 bytes of 0x94 are a unit byte,
        // the resolutions 2000 and 1000, the width and the height of 30; 0x95 carries the
        // compression and the algorithm.
        field(b, 0xEE, 0xFB, Bytes().u8(0x70).u8(0).u8(0x91).u8(1).u8(0xFF).u8(0x94).u8(9).u8(0)
                                 .u16be(2000).u16be(1000).u16be(width).u16be(30).u8(0x95).u8(3)
                                 .u8(compression).u8(algorithm).u8(0).u8(0x96).u8(1).u8(1).v);
        // Image data uses a two-byte code and a two-byte length, 0 and 2, unlike the one-byte
        // parameters before it.
        field(b, 0xEE, 0xFB, {0xFE, 0x92, 0, 2, 0xAA, 0x55});
        field(b, 0xEE, 0xFB, {0x93, 0, 0x71, 0});
        field(b, 0xA9, 0xFB, {});  // another field ends the page
    };
    Bytes ioca;
    image(ioca, 0x82, 1, 40);
    image(ioca, 0x81, 3, 50);
    // Compression 0x82 with algorithm 1 reads as Group 4, top row first; 0x81 with 3 reads as
    // two-dimensional Group 3, bottom row first. Page 9 falls back to the second and last page.
    for (auto [want, format, width, view, reached] :
         {std::tuple{1, FMT_IOCA_G4, 40, TOP_LEFT, 1}, {2, FMT_IOCA_G3_2D, 50, BOTTOM_LEFT, 2},
          {9, FMT_IOCA_G3_2D, 50, BOTTOM_LEFT, 2}}) {
        Page p(want);
        ASSERT_EQ(Info(ioca.v, &info), STATUS_OK) << want;
        EXPECT_EQ(info.Format, format);
        EXPECT_EQ(info.Width, width);
        EXPECT_EQ(info.Height, 30);
        EXPECT_EQ(info.ViewPerspective, view);
        EXPECT_EQ(info.Page, reached);
        // 2000 and 1000 units per ten inches become 200 and 100 per inch.
        EXPECT_EQ(info.Extra[0], 200) << "units per ten inches";
        EXPECT_EQ(info.Extra[1], 100);
    }
    Bytes bad;
    image(bad, 0x83, 1, 40);  // no such compression
    EXPECT_EQ(Info(bad.v, &info), STATUS_FORMAT_NOT_RECOGNISED);
}
