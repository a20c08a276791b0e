// The camera orientation of JFIF files: what the probe reads from Exif
// segments, and pictures brought upright as Pillow brings them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Bytes appended one by one (GCC 12 warns, wrongly, about inserting lists).
void Append(std::vector<uint8_t> &out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out.push_back(b);
}
// The byte order is chosen per call, so 274 (0x0112) comes out as 01 12 when big is set and as 12
// 01 otherwise.
void Put16(std::vector<uint8_t> &out, unsigned v, bool big) {
    if (big) Append(out, {uint8_t(v >> 8), uint8_t(v)});
    else Append(out, {uint8_t(v), uint8_t(v >> 8)});
}
// Built from two Put16 calls: the order of the halves is picked here and the order within each
// half by Put16. The value 8 becomes 00 00 00 08 or 08 00 00 00.
void Put32(std::vector<uint8_t> &out, uint32_t v, bool big) {
    Put16(out, big ? v >> 16 : v & 0xFFFF, big);
    Put16(out, big ? v & 0xFFFF : v >> 16, big);
}

// An Exif APP1 segment: a TIFF header and a 0th IFD holding a
// DateTime-like entry and the Orientation entry as given.
struct ExifSegment {
    // Selects the MM or II mark and the byte order of each TIFF number; the segment's own length
    // is big-endian either way.
    bool big = false;
    // The defaults are the Orientation tag with type SHORT, so a test changes only the field it is
    // about.
    uint16_t tag = 274, type = 3;
    uint32_t count = 1;
    uint16_t value = 1;
    // The IFD is written right behind the 8-byte TIFF header whatever this says; another value
    // only makes the header point elsewhere.
    uint32_t ifd = 8;           // offset of the 0th IFD
    // Two entries are written whatever this says, so a larger number claims entries that are not
    // there.
    uint16_t entries = 2;       // as the IFD states its count
    // Must point to at least six characters, since Bytes() copies six without looking for a
    // terminator.
    const char *id = "Exif\0\0";
    // The TIFF part is built first, because IFD offsets count from its start and not from the
    // segment's. It takes 38 bytes: 8 of header, 2 of entry count, two entries of 12 and 4 for the
    // next-IFD offset.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> tiff;
        Append(tiff, {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')});
        Put16(tiff, 42, big);
        Put32(tiff, ifd, big);
        Put16(tiff, entries, big);
        Put16(tiff, 306, big);  // another field first, as cameras write
        Put16(tiff, 2, big);
        Put32(tiff, 20, big);
        Put32(tiff, 0, big);
        Put16(tiff, tag, big);
        Put16(tiff, type, big);
        Put32(tiff, count, big);
        // A SHORT fills the first two bytes of the 4-byte value field in either byte order, so the
        // padding follows it.
        Put16(tiff, value, big);
        Put16(tiff, 0, big);
        // A next-IFD offset of zero ends the chain.
        Put32(tiff, 0, big);
        std::vector<uint8_t> segment;
        Append(segment, {0xFF, 0xE1, 0, 0});
        // Copied by index, as the identifier contains NUL bytes that would end a string copy after
        // "Exif".
        for (int i = 0; i < 6; ++i) segment.push_back(uint8_t(id[i]));
        for (uint8_t b : tiff) segment.push_back(b);
        // Filled in last, when the size is known. The length counts its own two bytes but not the
        // marker: 48 bytes in all give 46, stored as 00 2E.
        segment[2] = uint8_t((segment.size() - 2) >> 8);
        segment[3] = uint8_t(segment.size() - 2);
        return segment;
    }
};

// The file with segments put in right after its SOI marker.
std::vector<uint8_t> WithSegments(const std::vector<uint8_t> &jpeg, const std::vector<std::vector<uint8_t>> &segments) {
    // The input must hold at least the two SOI bytes.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto &s : segments)
        for (uint8_t b : s) out.push_back(b);
    for (size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

// A small JFIF file of this library's encoder.
std::vector<uint8_t> SmallJpeg(const std::string &dir) {
    velk_test::Bitmap b;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(1, VELK_CreateBitmap(b.get(), MEMKIND_ANY, 16, 8, 24, ORDER_BGR, nullptr, TOP_LEFT));
    const std::string path = dir + "/small.jpg";
    EXPECT_EQ(1, VELK_SaveBitmap(path.c_str(), b.get(), FMT_JFIF, 24, 20));
    return velk_test::ReadFile(path);
}

// One row of the probe test: a builder for the segments to insert, and the number expected in
// Extra[0], where 0 stands for no usable orientation.
struct OrientationCase {
    const char *name;
    std::function<std::vector<std::vector<uint8_t>>()> segments;
    int orientation;
};

TEST(JfifOrientation, TheProbeReadsTheExifField) {
    velk_test::TempDirectory tmp;
    const std::vector<uint8_t> jpeg = SmallJpeg(tmp.path());
    // Starts from a valid segment, lets the caller spoil or set single fields, and wraps the
    // result as a one-segment list.
    auto exif = [](auto change) {
        ExifSegment e;
        change(e);
        return std::vector<std::vector<uint8_t>>{e.Bytes()};
    };
    // Shares the APP1 marker with Exif and differs in its identifier, so the probe has to pass
    // over it and go on to the next segment. The length is 2 + 28 + 1 = 31, which fits the low
    // byte.
    const std::vector<uint8_t> xmp = [] {
        std::string text = "http://ns.adobe.com/xap/1.0/";
        std::vector<uint8_t> s;
        Append(s, {0xFF, 0xE1, 0, uint8_t(2 + text.size() + 1)});
        for (char ch : text) s.push_back(uint8_t(ch));
        s.push_back(0);
        return s;
    }();
    // The rows from "value 9" on each break one condition and expect 0. "a LONG" keeps the default
    // value 1, so a reader that ignored the type would answer 1. "more entries" also changes the
    // tag, so that the search does not end at the second entry but runs on towards the end of the
    // segment.
    const OrientationCase cases[] = {
        {"none", [] { return std::vector<std::vector<uint8_t>>{}; }, 0},
        {"little-endian 6", [&] { return exif([](ExifSegment &e) { e.value = 6; }); }, 6},
        {"big-endian 8", [&] { return exif([](ExifSegment &e) { e.big = true, e.value = 8; }); }, 8},
        {"big-endian 3", [&] { return exif([](ExifSegment &e) { e.big = true, e.value = 3; }); }, 3},
        {"upright", [&] { return exif([](ExifSegment &e) { e.value = 1; }); }, 1},
        {"after an XMP segment", [&] {
             ExifSegment e;
             e.value = 5;
             return std::vector<std::vector<uint8_t>>{xmp, e.Bytes()};
         }, 5},
        // Nothing else is an orientation.
        {"value 9", [&] { return exif([](ExifSegment &e) { e.value = 9; }); }, 0},
        {"value 0", [&] { return exif([](ExifSegment &e) { e.value = 0; }); }, 0},
        {"a LONG", [&] { return exif([](ExifSegment &e) { e.type = 4; }); }, 0},
        {"two values", [&] { return exif([](ExifSegment &e) { e.count = 2, e.value = 6; }); }, 0},
        {"another tag", [&] { return exif([](ExifSegment &e) { e.tag = 275, e.value = 6; }); }, 0},
        {"IFD past the segment", [&] { return exif([](ExifSegment &e) { e.ifd = 4000, e.value = 6; }); }, 0},
        {"more entries than the segment holds", [&] { return exif([](ExifSegment &e) { e.entries = 65535, e.tag = 275; }); }, 0},
        {"no Exif identifier", [&] { return exif([](ExifSegment &e) { e.id = "Exif  ", e.value = 6; }); }, 0},
    };
    for (const OrientationCase &c : cases) {
        const std::vector<uint8_t> file = WithSegments(jpeg, c.segments());
        ImageFileInfo info{};
        ASSERT_EQ(1, VELK_FileInfoMemory(file.data(), &info, int(file.size()))) << c.name;
        EXPECT_EQ(FMT_JFIF, info.Format) << c.name;
        EXPECT_EQ(16, info.Width) << c.name;
        EXPECT_EQ(c.orientation, info.Extra[0]) << c.name;
        // The rows load as they are stored.
        velk_test::Bitmap b;
        EXPECT_EQ(1, VELK_LoadBitmapMemory(file.data(), b.get(), 24, ORDER_BGR, int(file.size()))) << c.name;
        // For orientations 5, 6 and 8 a turned picture would be 8 wide, so 16 shows that loading
        // did not apply the field.
        EXPECT_EQ(16, b->Width) << c.name;
    }
}

// An asymmetric picture in each of the eight orientations, brought upright:
// the pixels Pillow's exif_transpose gives (on a file sampled 1x1, which
// both decoders read to the same pixels).
TEST(JfifOrientation, UprightAsPillowMakesIt) {
    VELK_REQUIRE_PROGRAM("cjpeg");
    VELK_REQUIRE_PROGRAM("/usr/bin/python3");
    if (velk_test::RunCommand("/usr/bin/python3 -c 'import PIL.ImageOps' 2>/dev/null") != 0)
        GTEST_SKIP() << "Pillow is not installed";
    velk_test::TempDirectory tmp;
    velk_test::PnmImage p;
    // Unequal sides make a missing swap of width and height show up in the dimensions.
    p.width = 37;
    p.height = 23;
    p.channels = 3;
    // Two ramps, reaching at most 216 and 220 and so fitting a byte, plus a bright 10 by 5 block
    // in one corner: no flip or turn maps the picture onto itself.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int v : {x * 6, y * 10, (x < 10 && y < 5) ? 255 : 40}) p.samples.push_back(uint8_t(v));
    const std::string src = tmp.path() + "/in.ppm", base = tmp.path() + "/base.jpg";
    ASSERT_TRUE(velk_test::WritePnm(src, p));
    ASSERT_EQ(0, velk_test::RunCommand("cjpeg -quality 95 -sample 1x1 -outfile '" + base + "' '" + src + "'"));
    const std::vector<uint8_t> jpeg = velk_test::ReadFile(base);
    // Builds names such as o6mm.jpg; the same call with another suffix finds the picture Pillow
    // made from that file.
    auto name = [&](int orientation, bool big, const char *suffix) {
        return tmp.path() + "/o" + std::to_string(orientation) + (big ? "mm" : "ii") + suffix;
    };
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool big : {false, true}) {
            ExifSegment e;
            e.big = big;
            e.value = uint16_t(orientation);
            velk_test::WriteFile(name(orientation, big, ".jpg"), WithSegments(jpeg, {e.Bytes()}));
        }
    // One Python run converts all 16 files. The pattern o*.jpg leaves out base.jpg, and f[:-4]
    // cuts off ".jpg" so that the result lands where name() looks for it.
    ASSERT_EQ(0, velk_test::RunCommand("/usr/bin/python3 -c \"import glob; from PIL import Image, ImageOps\n"
                                       "for f in glob.glob('" + tmp.path() + "/o*.jpg'):\n"
                                       "    ImageOps.exif_transpose(Image.open(f)).save(f[:-4] + '.ppm')\""));
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool big : {false, true}) {
            const std::string file = name(orientation, big, ".jpg"), expected = name(orientation, big, ".ppm");
            velk_test::PnmImage upright;
            ASSERT_TRUE(velk_test::ReadPnm(expected, &upright));
            velk_test::Bitmap b;
            ASSERT_EQ(1, VELK_LoadBitmap(file.c_str(), b.get(), 24, ORDER_BGR));
            // The orientation is handed over explicitly, since loading keeps the stored rows.
            ASSERT_EQ(1, velk_orient_bitmap(b.get(), orientation));
            // Orientations 5 to 8 turn 37x23 into 23x37. The sizes are fatal checks, so pixels are
            // compared only between pictures of equal size.
            ASSERT_EQ(upright.width, b->Width) << orientation;
            ASSERT_EQ(upright.height, b->Height) << orientation;
            // No tolerance is needed: orienting only moves pixels, so the worst difference has to
            // be 0.
            EXPECT_EQ(0, velk_test::DifferenceFromPnm(b.get(), upright).worst) << orientation << (big ? " MM" : " II");
        }
}

// The calls share one bitmap, so their order matters: the 5x3 size must survive until orientation
// 8 turns it into 3x5.
TEST(JfifOrientation, OrientingChecksItsArguments) {
    velk_test::Bitmap b;
    ASSERT_EQ(1, VELK_CreateBitmap(b.get(), MEMKIND_ANY, 5, 3, 24, ORDER_BGR, nullptr, TOP_LEFT));
    EXPECT_EQ(STATUS_BAD_PARAMETER, velk_orient_bitmap(b.get(), 9));
    EXPECT_EQ(STATUS_BAD_PARAMETER, velk_orient_bitmap(b.get(), -1));
    EXPECT_EQ(STATUS_BAD_PARAMETER, velk_orient_bitmap(nullptr, 6));
    // 0, which the probe reports when there is no orientation, is accepted and leaves the size
    // alone, unlike 9 and -1.
    EXPECT_EQ(1, velk_orient_bitmap(b.get(), 0));
    EXPECT_EQ(5, b->Width);
    EXPECT_EQ(1, velk_orient_bitmap(b.get(), 8));
    EXPECT_EQ(3, b->Width);
    EXPECT_EQ(5, b->Height);
    // A bitmap never created is reported with a different status from a null pointer, even though
    // the orientation is valid.
    velk_test::Bitmap none;
    EXPECT_EQ(STATUS_BITMAP_NOT_ALLOCATED, velk_orient_bitmap(none.get(), 6));
}

}  // namespace
