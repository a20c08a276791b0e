// TIFF structure shared by the probe, the reader, the writer and the file
// comments: the header, the chain of image file directories, one directory
// parsed into its image fields, and the check that turns those fields into
// a layout the reader can follow (TIFF 6.0 sections 2, 3, 8 and 15).
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_reader.h"
#include "velk.h"

namespace velk::tiff {

// Field types of directory entries (TIFF 6.0 section 2).
enum FieldType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7,
};

// The tags this library reads or writes.
enum Tag : uint16_t {
    kTagSubfileType = 255,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagDocumentName = 269,
    kTagImageDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagPageName = 285,
    kTagGrayResponseUnit = 290,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagArtist = 315,
    kTagHostComputer = 316,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagSampleFormat = 339,
    kTagJpegTables = 347,
    kTagCopyright = 33432,
};

// Compression values (TIFF 6.0 section 3 and the registered extensions).
enum Compression : uint32_t {
    kCompressionNone = 1,
    kCompressionMh = 2,
    kCompressionG3 = 3,
    kCompressionG4 = 4,
    kCompressionLzw = 5,
    kCompressionOldJpeg = 6,
    kCompressionJpeg = 7,
    kCompressionDeflate = 8,
    kCompressionPackBits = 32773,
    kCompressionOldDeflate = 32946,
};

// Numbers in the file's byte order, fixed by its first two bytes.
struct ByteOrder {
    bool big = false;
    uint16_t U16(const uint8_t *p) const { return big ? io::LoadU16BE(p) : io::LoadU16LE(p); }
    uint32_t U32(const uint8_t *p) const { return big ? io::LoadU32BE(p) : io::LoadU32LE(p); }
    void Put16(uint8_t *p, uint32_t v) const {
        if (big) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
        else io::StoreU16LE(p, v);
    }
    void Put32(uint8_t *p, uint32_t v) const {
        if (big) Put16(p, v >> 16), Put16(p + 2, v);
        else io::StoreU32LE(p, v);
    }
};

// "II" or "MM", 42 and the first directory's offset.
struct Header {
    ByteOrder order;
    uint32_t first_directory = 0;
};
// Reads and checks the 8-byte header at the start of `in`.
bool ReadHeader(io::ByteReader in, Header *header);

// A directory in the chain: where it starts and how many entries it holds.
struct DirectoryRef {
    int64_t offset = 0;
    uint16_t entries = 0;
    // Where its next-directory link is stored.
    int64_t LinkOffset() const { return offset + 2 + int64_t{entries} * 12; }
};
// The entry count of the directory at `offset`; false when it cannot be read.
bool OpenDirectory(io::ByteReader in, ByteOrder order, int64_t offset, DirectoryRef *ref);
// Follows the next-directory link of *ref. A link is taken only when it
// points past the header, more than 64 bytes before the end of the file,
// at a readable entry count.
bool NextDirectory(io::ByteReader in, ByteOrder order, DirectoryRef *ref);
// Walks from the first directory to page `wanted` (counted from 1), stopping
// at the last page there is and at a link back to a directory already seen.
// Answers the page reached, 0 when the first directory cannot be read.
int WalkToPage(io::ByteReader in, const Header &header, int wanted, DirectoryRef *ref);

// One directory entry as stored: the value field is kept raw.
struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
    // A single SHORT or LONG value (a SHORT sits in the first two bytes).
    uint32_t Value(ByteOrder order) const {
        return type == kShort ? order.U16(field) : order.U32(field);
    }
    uint32_t Offset(ByteOrder order) const { return order.U32(field); }
    // Bytes of one value of the entry's type, 0 for an unknown type.
    unsigned ValueBytes() const;
    // The values fit in the field itself (TIFF 6.0 section 2).
    bool Inline() const { return uint64_t{count} * ValueBytes() <= 4; }
};

// What this library takes from one directory. Defaults are those of an
// absent tag.
struct Directory {
    ByteOrder order;
    int64_t offset = 0;  // of the directory itself
    uint32_t width = 640, height = 350;
    // BitsPerSample: the first value, how many values there were, and
    // whether all agree (a 5-5-5 triple disagrees with nothing but is marked).
    uint32_t sample_bits = 1;
    bool bits_present = false;
    uint32_t bits_count = 0;
    uint32_t bits_sum = 1;  // all values added up, a 0 counting as 8
    bool bits_differ = false;
    bool bits_555 = false;
    uint32_t samples = 1;
    uint32_t compression = kCompressionNone;
    uint32_t photometric = 0;
    uint32_t planar = 1;
    uint32_t fill_order = 1;
    uint32_t predictor = 1;
    uint32_t sample_format = 1;
    uint32_t t4_options = 0, t6_options = 0;
    uint32_t rows_per_strip = 0;  // 0: the tag was absent (all rows in one strip)
    uint32_t tile_width = 0, tile_length = 0;
    bool tiled = false;
    std::vector<uint32_t> offsets;     // StripOffsets or TileOffsets
    std::vector<uint32_t> byte_counts;  // StripByteCounts or TileByteCounts; may be empty
    std::vector<uint32_t> tile_counts;  // TileByteCounts while the entries are read
    uint32_t color_map_offset = 0, color_map_values = 0;
    uint8_t color_map_field[4] = {};     // the entry's field, for a map held inline
    uint32_t jpeg_tables_offset = 0, jpeg_tables_bytes = 0;
    int view = TOP_LEFT;
    uint32_t x_resolution = 0, y_resolution = 0;
    uint32_t tag290 = 0;
};

// Reads every entry of the directory at ref: image tags, the strip or tile
// arrays (sized by their own counts and bounded by the file), the color
// map's place. False when the entries, an array or a rational cannot be
// read.
bool ReadDirectory(io::ByteReader in, ByteOrder order, const DirectoryRef &ref, Directory *d);

// How stored rows become the rows this library delivers.
enum class Samples : uint8_t {
    kAsIs,         // 1, 4, 8, 24 bits, RGBA, or 16-bit 5-5-5 words in the file's order
    kExpand2,      // 2-bit indices widened to 4 bits
    kPacked12,     // 12-bit samples packed two in three bytes: the high 8 bits
    kContainer12,  // 12-bit samples in 16-bit containers: the high 8 of 12
    kHigh16,       // 16-bit samples, any count: to the nearest 8-bit value
    kGrayAlpha,    // gray and alpha: the gray byte
    kCmyk,         // CMYK: red = 255 - C - K, ..., fourth byte 0
};

// The layout of one directory's image, checked against the file.
struct Layout {
    int bits = 1;              // delivered bits per pixel: 1, 4, 8, 16, 24 or 32
    int64_t delivered_bytes = 0;  // bytes of one delivered row, unpadded
    Samples samples = Samples::kAsIs;
    int sample_bytes = 1;       // bytes of one stored sample for the predictor (1 or 2)
    int pixel_samples = 1;      // samples per stored pixel of one segment
    int planes = 1;            // 1 chunky, else samples per pixel (planar)
    int64_t file_row_bytes = 0;  // bytes of one stored row of the whole image, all planes chunky
    int64_t stored_pixel_bits = 1;  // bits of one stored pixel, all samples
    // Segments are strips (segment_width = width) or tiles, counted across,
    // down and per plane.
    uint32_t segment_width = 0, segment_height = 0;
    uint32_t across = 1, down = 1;
    int64_t segment_row_bytes = 0;  // bytes of one row of one segment of one plane
    bool gray = false;         // gray or bilevel (for the palette and JPEG)
    bool white_is_zero = false;
    bool palette = false;      // a usable ColorMap
};

// The whole check of a directory before anything is allocated: sizes,
// depth and sample layout, compression, strips or tiles present and inside
// the file, and enough coded bytes to plausibly hold the image.
// 1, or -9 (a layout this reader cannot follow), -15 (compression), -27
// (depth), -7 (the data the file holds cannot make the image),
// STATUS_LIMIT_EXCEEDED.
StatusCode CheckDirectory(const Directory &d, int64_t fileSize, Layout *layout);

// Rows in segment row `segmentRow` (the last one may hold fewer).
inline uint32_t SegmentRows(const Directory &d, const Layout &l, uint32_t segmentRow) {
    const uint32_t first = segmentRow * l.segment_height;
    const uint32_t left = d.height - first;
    return d.tiled ? l.segment_height : (left < l.segment_height ? left : l.segment_height);
}

// The compression's name for the file information, or null when this
// library does not know it.
const char *CompressionName(uint32_t compression);

}  // namespace velk::tiff
