// Container headers of the JPEG-style coder. Every number read from a file
// is checked against the file's size and the coder's limits before use.
#include "cmp/compressed_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cmp/cmp_format.h"
#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"

namespace velk {

// Reads the headers of CMP, JFIF and TIFF-JPEG files into one common JpegFrame and CompressedImage
// and leaves the JpegInput at the coded data. ProbeCompressedBytes picks the container from the
// first bytes, and ReadCompressedHeaders allocates the frame, calls the matching reader and checks
// the result. CMP files imply their tables through a scale, JFIF files bring them in markers, and
// TIFF files point to them from a directory. After a failure the image may be partly filled, so
// the status has to be looked at first.
bool ReadAt(const io::ByteReader &file, int64_t offset, uint8_t *out, int n) {
    io::ByteReader part = file.window(offset, n);
    return part.read_exact(out, size_t(n));
}

int ReadHead(const io::ByteReader &file, uint8_t *out, int capacity) {
    // A file shorter than the capacity is no error: the window is cut to the file's size and the
    // count returned is smaller. A negative result is a status.
    io::ByteReader head = file.window(0, std::min<int64_t>(capacity, file.size()));
    const size_t got = head.read_some(out, size_t(capacity));
    return head.ok() ? int(got) : STATUS_READ_FAILED;
}

namespace {

using io::LoadU16LE;
using io::LoadU32LE;

constexpr int kNotFound = -1;

// The offset of the first FF D8 FF, or kNotFound.
int FindStartOfImage(const uint8_t *head, int size) {
    // The bound keeps all three bytes inside the buffer; fewer than three bytes give kNotFound.
    for (int i = 0; i + 2 < size; ++i)
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return i;
    return kNotFound;
}

int ClampResolution(double v) {
    // Written as a negation so that a NaN, for which every comparison is false, also becomes 0.
    // Converting a NaN or a value beyond the int range to int would be undefined.
    if (!(v > 0)) return 0;
    return v > 2147483647.0 ? 2147483647 : int(v);
}

// The Annex K tables as a CMP file implies them.
StatusCode ImpliedTables(JpegFrame *frame, int scale) {
    uint8_t table[64];
    for (int t = 0; t < 2; ++t) {
        // The scale comes straight from the file's header; one that BuildQuantTable refuses ends
        // the read with its status.
        StatusCode status = BuildQuantTable(t == 0 ? TABLE_LUMINANCE : TABLE_CHROMINANCE, scale, table);
        if (status != STATUS_OK) return status;
        for (int k = 0; k < 64; ++k) frame->quant[t][k] = table[k];
        frame->have_quant[t] = true;
    }
    // Table 0 for the luminance, 1 for the chrominance.
    const HuffmanSpec *dcSpecs[2] = {&kDcLuminanceHuffman, &kDcChrominanceHuffman};
    const HuffmanSpec *acSpecs[2] = {&kAcLuminanceHuffman, &kAcChrominanceHuffman};
    for (int t = 0; t < 2; ++t) {
        // These tables are built from constants, so a failure here says nothing about the file and
        // is reported as lack of memory.
        if (!BuildHuffmanTable(&frame->dc[t], dcSpecs[t]->counts, dcSpecs[t]->values, true) ||
            !BuildHuffmanTable(&frame->ac[t], acSpecs[t]->counts, acSpecs[t]->values, false))
            return STATUS_OUT_OF_MEMORY;
        frame->have_dc[t] = frame->have_ac[t] = true;
    }
    return STATUS_OK;
}

StatusCode ReadCmp(const io::ByteReader &file, JpegInput &in, CompressedImage *image) {
    JpegFrame *frame = image->frame.get();
    const int64_t size = file.size();
    int64_t dataEnd = -1;
    uint8_t trailer[kCmpTrailerBytes];
    // The trailer is optional. A file under 24 + 12 = 36 bytes, or one without the mark, keeps
    // dataEnd at -1, and its coded data is then not limited.
    if (size >= kCmpHeaderBytes + kCmpTrailerBytes &&
        ReadAt(file, size - kCmpTrailerBytes, trailer, kCmpTrailerBytes) &&
        std::memcmp(trailer, "VELK", 4) == 0) {
        image->have_resolution = true;
        image->x_resolution = LoadU16LE(trailer + 4);
        image->y_resolution = LoadU16LE(trailer + 6);
        dataEnd = size - kCmpTrailerBytes;
    }
    if (!in.Init(file)) return STATUS_OUT_OF_MEMORY;
    uint8_t h[kCmpHeaderBytes];
    if (!in.ReadBytes(h, kCmpHeaderBytes)) return STATUS_READ_FAILED;
    image->display_offset_x = LoadU16LE(h + 12);
    image->display_offset_y = LoadU16LE(h + 14);
    int64_t at = kCmpHeaderBytes;
    if (h[5] == kCmpBlockStamp) {
        uint8_t stamp[3];
        if (!in.ReadBytes(stamp, 3)) return STATUS_READ_FAILED;
        if (stamp[2] != 8 && stamp[2] != 24) return STATUS_FORMAT_NOT_RECOGNISED;
        // An 80 by 60 stamp takes 80 * 60 + 768 = 5568 bytes with 8 bits, palette included, and
        // 14400 with 24 bits.
        int64_t bytes = int64_t(stamp[0]) * stamp[1] * (stamp[2] / 8) + (stamp[2] == 8 ? 768 : 0);
        if (!in.Skip(bytes)) return STATUS_READ_FAILED;
        // The variable at follows the input's position, because the limit set further down is a
        // count of remaining bytes and dataEnd is a file offset.
        at += 3 + bytes;
    } else if (h[5] == kCmpBlockPalette) {
        if (!in.Skip(768)) return STATUS_READ_FAILED;
        at += 768;
    }
    // The 1-bit variant of the header is coded differently.
    if (h[20] == 1) return STATUS_FORMAT_NOT_RECOGNISED;
    frame->width = LoadU16LE(h + 16);
    frame->height = LoadU16LE(h + 18);
    const uint8_t flags = h[6];
    // The frame keeps the coded height and only the output height is doubled: 300 coded rows stand
    // for 600 picture rows.
    image->output_height = flags & kCmpRowsHalved ? 2 * frame->height : frame->height;
    image->top_row_first = (h[21] & kCmpTopRowFirst) != 0;
    if (flags & kCmpGray) {
        frame->components = 1;
    } else {
        frame->components = 3;
        frame->comp[0].h = flags & kCmpLuma1x1 ? 1 : 2;
        // The 1x1 flag wins over the 2x2 flag, and with neither set the luminance is sampled 2x1.
        frame->comp[0].v = flags & kCmpLuma1x1 ? 1 : flags & kCmpLuma2x2 ? 2 : 1;
        for (int c = 1; c < 3; ++c) {
            // Both chrominance components share table set 1, which ImpliedTables fills below.
            frame->comp[c].quant = frame->comp[c].dc = frame->comp[c].ac = 1;
        }
    }
    // This container has no frame or scan markers, so what marker parsing would record is set by
    // hand.
    frame->saw_frame = frame->saw_scan = true;
    frame->scan_count = frame->components;
    StatusCode status = ImpliedTables(frame, LoadU16LE(h + 22));
    if (status != STATUS_OK) return status;
    // The header, stamp and palette are stored without the offset, so it may be switched on only
    // after they have been read or skipped.
    in.SetByteOffset(kCmpByteOffset);
    // In a 10000-byte file with a trailer and no stamp, dataEnd is 9988 and at is 24, which leaves
    // 9964 bytes. If the stamp reaches into the trailer the limit is 0, and the next check reports
    // that there is no data.
    if (dataEnd >= 0) in.SetLimit(dataEnd > at ? dataEnd - at : 0);
    if (in.Ensure(4) < 4) return STATUS_CODER_NO_DATA;
    return STATUS_OK;
}

StatusCode ReadJfif(const io::ByteReader &file, JpegInput &in, int commentBudget, CompressedImage *image) {
    uint8_t head[2000];
    int got = ReadHead(file, head, sizeof head);
    if (got < 0) return got;
    // A stamp text "... V1.00" at its usual place says the bottom row came
    // first; anything else, or no stamp, the top row.
    bool stamped = got >= 28 && (std::memcmp(head + 24, "VELK", 4) == 0 || std::memcmp(head + 24, "FEK ", 4) == 0);
    // A stamped file too short to hold byte 51 counts as top row first.
    image->top_row_first = !(stamped && got > 51 && head[51] != '1');
    // Bytes in front of the image are tolerated as long as it starts within the 2000 bytes read.
    // The input window begins at that start, so whatever precedes it never reaches the marker
    // parser.
    int start = FindStartOfImage(head, got);
    if (start < 0) return STATUS_FORMAT_NOT_RECOGNISED;
    if (!in.Init(file.window(start, file.size() - start))) return STATUS_OUT_OF_MEMORY;
    JpegFrame *frame = image->frame.get();
    // JFIF files may be progressive; the CMP and TIFF-JPEG containers hold
    // sequential data only.
    frame->accept_progressive = true;
    StatusCode status = ReadJpegMarkers(in, frame, commentBudget);
    if (status != STATUS_OK) return status;
    // Marker parsing can succeed without having met a scan, and then there is nothing to decode.
    if (!frame->saw_scan) return STATUS_FORMAT_NOT_RECOGNISED;
    image->output_height = frame->height;
    image->have_resolution = true;
    image->x_resolution = ClampResolution(frame->x_density);
    image->y_resolution = ClampResolution(frame->y_density);
    if (in.Ensure(4) < 4) return STATUS_CODER_NO_DATA;
    return STATUS_OK;
}

// TIFF-JPEG: the one directory this library writes, entry by entry. Each
// tag has a row: the type and count it must have and the handler that
// takes its value into the directory being read.
enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

bool ReadLongs(const io::ByteReader &file, uint32_t offset, uint32_t *out, int n) {
    // Room for six LONGs, so n must not exceed 6; the calls here ask for 1, 3 and 6.
    uint8_t bytes[24];
    if (!ReadAt(file, offset, bytes, 4 * n)) return false;
    for (int i = 0; i < n; ++i) out[i] = LoadU32LE(bytes + 4 * i);
    return true;
}

bool ReadDouble(const io::ByteReader &file, uint32_t offset, double *out) {
    uint8_t bytes[8];
    if (!ReadAt(file, offset, bytes, 8)) return false;
    // The low half comes first. The bits are put together by value and moved with memcpy, which
    // avoids reading the integer through a pointer of another type.
    uint64_t bits = uint64_t(LoadU32LE(bytes)) | (uint64_t(LoadU32LE(bytes + 4)) << 32);
    std::memcpy(out, &bits, 8);
    return true;
}

// A DHT-style table at offset: 16 counts, then their symbols.
StatusCode ReadTiffHuffman(const io::ByteReader &file, uint32_t offset, bool dc, HuffmanTable *table) {
    uint8_t bytes[16 + 256];
    if (!ReadAt(file, offset, bytes, 16)) return STATUS_READ_FAILED;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += bytes[i];
    // Sixteen counts of up to 255 can add up to 4080, so the sum is checked before that many
    // symbols are read into 256 bytes.
    if (total > 256) return STATUS_FORMAT_NOT_RECOGNISED;
    // The offset is widened first, because adding 16 to one near the 32-bit limit would wrap
    // around to the start of the file.
    if (total && !ReadAt(file, int64_t(offset) + 16, bytes + 16, total)) return STATUS_READ_FAILED;
    return BuildHuffmanTable(table, bytes, bytes + 16, dc) ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED;
}

struct TiffEntry {
    // The last four bytes of an entry are decoded both as one LONG and as two SHORTs; the handler
    // picks the form that fits its tag.
    uint16_t tag, type;
    uint32_t count, value;   // value: the field as a LONG (or an offset)
    uint16_t short0, short1;  // the field as one or two SHORTs
};

// What the entries tell the decoder.
struct TiffJpegDirectory {
    // The file, frame and image are borrowed from ReadTiff, whose local directory does not outlive
    // the call.
    const io::ByteReader &file;
    JpegFrame *frame;
    CompressedImage *image;
    uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
    uint32_t tile_offset_at = 0, tile_count_at = 0;
    uint32_t tables[3][3] = {};  // quantization, DC, AC table offsets of each component
    bool have_tables[3] = {};
    bool have_ref = false, gray = false;
};

using TagHandler = StatusCode (*)(const TiffEntry &e, TiffJpegDirectory &d);

// A field that must hold one value (the library writes no other).
template <uint32_t Wanted>
StatusCode Require(const TiffEntry &e, TiffJpegDirectory &) {
    // A SHORT fills only the first two bytes of the value field, so the other two must not take
    // part in the comparison.
    const uint32_t v = e.type == kShort ? e.short0 : e.value;
    return v == Wanted ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED;
}
template <uint32_t TiffJpegDirectory::*Field>
StatusCode TakeLong(const TiffEntry &e, TiffJpegDirectory &d) {
    // The value is stored unchecked. Entries are accepted in any order, so ReadTiff tests the
    // collected fields once the whole directory has been read.
    d.*Field = e.value;
    return STATUS_OK;
}
template <uint32_t TiffJpegDirectory::*Field>
StatusCode TakeShort(const TiffEntry &e, TiffJpegDirectory &d) {
    d.*Field = e.short0;
    return STATUS_OK;
}
StatusCode TakeRestartInterval(const TiffEntry &e, TiffJpegDirectory &d) {
    d.frame->restart_interval = e.short0;
    return STATUS_OK;
}
StatusCode TakeResolution(const TiffEntry &e, TiffJpegDirectory &d) {
    double density = 0;
    // Eight bytes do not fit into an entry's four-byte value field, so the value is the offset of
    // the number.
    if (!ReadDouble(d.file, e.value, &density)) return STATUS_READ_FAILED;
    (e.tag == 282 ? d.frame->x_density : d.frame->y_density) = density;
    return STATUS_OK;
}
// Orientations 1, 2, 5 and 6 start at the top row.
StatusCode TakeOrientation(const TiffEntry &e, TiffJpegDirectory &d) {
    if (e.short0 < 1 || e.short0 > 8) return STATUS_FORMAT_NOT_RECOGNISED;
    d.image->top_row_first = !(e.short0 == 1 || e.short0 == 2 || e.short0 == 5 || e.short0 == 6);
    return STATUS_OK;
}
StatusCode TakeSubsampling(const TiffEntry &e, TiffJpegDirectory &d) {
    // Each factor is tested on its own here. A pair such as 4x4 gets through and is refused later
    // by TiffSamplingSupported.
    for (uint16_t f : {e.short0, e.short1})
        if (f != 1 && f != 2 && f != 4) return STATUS_FORMAT_NOT_RECOGNISED;
    d.frame->comp[0].h = e.short0;
    d.frame->comp[0].v = e.short1;
    return STATUS_OK;
}
// Reference black and white: a gray file has no chrominance range.
StatusCode TakeReference(const TiffEntry &e, TiffJpegDirectory &d) {
    uint32_t ref[6];
    if (!ReadLongs(d.file, e.value, ref, 6)) return STATUS_READ_FAILED;
    d.have_ref = true;
    // The first two numbers, the luminance range, play no part: 0, 255, 0, 0, 0, 0 makes the file
    // gray.
    d.gray = ref[2] == 0 && ref[3] == 0 && ref[4] == 0 && ref[5] == 0;
    return STATUS_OK;
}
// The offsets of the quantization (519), DC (520) or AC (521) tables.
StatusCode TakeTableOffsets(const TiffEntry &e, TiffJpegDirectory &d) {
    // Tags 519, 520 and 521 become 0, 1 and 2, the kinds ReadTiffTable expects, so the three tags
    // must stay consecutive.
    const int kind = e.tag - 519;
    if (!ReadLongs(d.file, e.value, d.tables[kind], 3)) return STATUS_READ_FAILED;
    d.have_tables[kind] = true;
    return STATUS_OK;
}

struct TiffTag {
    uint16_t tag, type;
    uint32_t count;
    TagHandler handler;  // null: a value the decoder does not need
};
// An entry must match a row in tag, type and count, or the whole file is refused. That holds for
// rows without a handler too; only their value is ignored.
constexpr TiffTag kTiffTags[] = {
    {254, kLong, 1, Require<0>},                                       // NewSubfileType
    {256, kLong, 1, TakeLong<&TiffJpegDirectory::width>},              // ImageWidth
    {257, kLong, 1, TakeLong<&TiffJpegDirectory::height>},             // ImageLength
    {258, kShort, 3, nullptr},                                         // BitsPerSample
    {259, kLong, 1, Require<6>},                                       // Compression: JPEG
    {262, kShort, 1, nullptr},                                         // Photometric
    {277, kShort, 1, nullptr},                                         // SamplesPerPixel
    {282, kRational, 1, TakeResolution},                               // XResolution
    {283, kRational, 1, TakeResolution},                               // YResolution
    {284, kShort, 1, Require<1>},                                      // PlanarConfiguration
    {296, kShort, 1, nullptr},                                         // ResolutionUnit
    {322, kShort, 1, TakeShort<&TiffJpegDirectory::tile_width>},        // TileWidth
    {323, kShort, 1, TakeShort<&TiffJpegDirectory::tile_height>},       // TileLength
    {324, kLong, 1, TakeLong<&TiffJpegDirectory::tile_offset_at>},       // TileOffsets
    {325, kLong, 1, TakeLong<&TiffJpegDirectory::tile_count_at>},        // TileByteCounts
    {512, kShort, 1, Require<0>},                                      // JPEGProc: baseline
    {515, kShort, 1, TakeRestartInterval},                             // JPEGRestartInterval
    {519, kLong, 3, TakeTableOffsets},                                 // JPEGQTables
    {520, kLong, 3, TakeTableOffsets},                                 // JPEGDCTables
    {521, kLong, 3, TakeTableOffsets},                                 // JPEGACTables
    {274, kShort, 1, TakeOrientation},                                 // Orientation
    {528, kShort, 1, Require<2>},
    {530, kShort, 2, TakeSubsampling},                                 // YCbCrSubSampling
    {532, kLong, 6, TakeReference},                                    // ReferenceBlackWhite
};
constexpr int kTiffTagCount = int(sizeof kTiffTags / sizeof kTiffTags[0]);
static_assert(kTiffTagCount <= 32, "the tags seen are kept in one 32-bit mask");

// Reads component c's table of one kind (0 quantization, 1 DC, 2 AC).
// Components share a table number when their tables are the same bytes,
// so that the two chrominance components count as one table.
StatusCode ReadTiffTable(const TiffJpegDirectory &d, int kind, int c) {
    JpegFrame *frame = d.frame;
    const uint32_t at = d.tables[kind][c];
    JpegComponent &k = frame->comp[c];
    if (kind == 0) {
        uint8_t q[64];
        if (!ReadAt(d.file, at, q, 64)) return STATUS_READ_FAILED;
        for (int i = 0; i < 64; ++i) frame->quant[c][i] = q[i];
        frame->have_quant[c] = true;
        k.quant = c;
        // Earlier components already carry their final number, so copying it resolves chains: if
        // only tables 1 and 2 are equal both components use 1, and if all three are equal they all
        // use 0. The 128 bytes compared are 64 entries of two bytes.
        for (int o = 0; o < c; ++o)
            if (d.tables[0][o] == at || std::memcmp(frame->quant[o], frame->quant[c], 128) == 0)
                k.quant = frame->comp[o].quant;
        return STATUS_OK;
    }
    HuffmanTable *tables = kind == 1 ? frame->dc : frame->ac;
    StatusCode s = ReadTiffHuffman(d.file, at, kind == 1, &tables[c]);
    if (s != STATUS_OK) return s;
    (kind == 1 ? frame->have_dc : frame->have_ac)[c] = true;
    int &number = kind == 1 ? k.dc : k.ac;
    number = c;
    // The built tables are compared and not their offsets, so equal tables stored at two places in
    // the file still share a number.
    for (int o = 0; o < c; ++o)
        if (std::memcmp(&tables[o], &tables[c], sizeof(HuffmanTable)) == 0)
            number = kind == 1 ? frame->comp[o].dc : frame->comp[o].ac;
    return STATUS_OK;
}

// Luminance 1x1, 2x1, 2x2, 4x1 or 1x2 over chrominance 1x1.
bool TiffSamplingSupported(const JpegFrame &frame) {
    // A gray file has no chrominance to relate the luminance factors to, so they are not tested.
    if (frame.components != 3) return true;
    const int h = frame.comp[0].h, v = frame.comp[0].v;
    return (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2) || (h == 4 && v == 1) ||
           (h == 1 && v == 2);
}

StatusCode ReadTiff(const io::ByteReader &file, JpegInput &in, CompressedImage *image) {
    JpegFrame *frame = image->frame.get();
    uint8_t header[8];
    if (!ReadAt(file, 0, header, 8)) return STATUS_READ_FAILED;
    if (std::memcmp(header, "II*\0", 4) != 0) return STATUS_FORMAT_NOT_RECOGNISED;
    uint32_t ifd = LoadU32LE(header + 4);
    uint8_t countBytes[2];
    if (!ReadAt(file, ifd, countBytes, 2)) return STATUS_READ_FAILED;
    int entries = LoadU16LE(countBytes);
    // The limit keeps the entries inside the fixed dir array. It turns away no acceptable file,
    // since unknown and repeated tags are refused below and a directory can therefore have at most
    // one entry for each row of the table.
    if (entries == 0 || entries > kTiffTagCount) return STATUS_FORMAT_NOT_RECOGNISED;
    uint8_t dir[12 * kTiffTagCount];
    if (!ReadAt(file, int64_t(ifd) + 2, dir, 12 * entries)) return STATUS_READ_FAILED;

    TiffJpegDirectory d{file, frame, image};
    uint32_t seen = 0;
    for (int n = 0; n < entries; ++n) {
        const uint8_t *p = dir + 12 * n;
        const TiffEntry e{LoadU16LE(p), LoadU16LE(p + 2), LoadU32LE(p + 4), LoadU32LE(p + 8),
                          LoadU16LE(p + 8), LoadU16LE(p + 10)};
        int row = -1;
        for (int i = 0; i < kTiffTagCount; ++i)
            if (kTiffTags[i].tag == e.tag) row = i;
        if (row < 0 || e.type != kTiffTags[row].type || e.count != kTiffTags[row].count)
            return STATUS_FORMAT_NOT_RECOGNISED;
        // Each row of the tag table owns one bit of the mask, and the shift is done unsigned so
        // that bit 31 can be used as well.
        if (seen & (1u << row)) return STATUS_FORMAT_NOT_RECOGNISED;  // the same tag twice
        seen |= 1u << row;
        if (!kTiffTags[row].handler) continue;
        StatusCode s = kTiffTags[row].handler(e, d);
        if (s != STATUS_OK) return s;
    }
    // Fields whose entry was absent are still 0 from their initializers, so testing for zero
    // catches a missing tag and a zero value alike.
    if (!d.width || !d.height || d.width > 65535 || d.height > 65535 || !d.tile_offset_at ||
        !d.tile_count_at)
        return STATUS_FORMAT_NOT_RECOGNISED;
    // The whole image is one tile.
    if (d.tile_width != d.width || d.tile_height != d.height) return STATUS_FORMAT_NOT_RECOGNISED;
    frame->width = int(d.width);
    frame->height = int(d.height);
    // Without a reference entry the file is taken to have three components.
    frame->components = d.have_ref && d.gray ? 1 : 3;
    for (int c = 1; c < 3; ++c) frame->comp[c].h = frame->comp[c].v = 1;
    // Components have to be read in ascending order, because ReadTiffTable compares each table
    // with those of the lower-numbered components.
    for (int c = 0; c < frame->components; ++c)
        for (int kind = 0; kind < 3; ++kind) {
            // A kind whose entry is absent is skipped, and its have flags stay unset.
            if (!d.have_tables[kind]) continue;
            StatusCode s = ReadTiffTable(d, kind, c);
            if (s != STATUS_OK) return s;
        }
    frame->saw_frame = frame->saw_scan = true;
    frame->scan_count = frame->components;
    image->output_height = frame->height;
    image->have_resolution = true;
    image->x_resolution = ClampResolution(frame->x_density);
    image->y_resolution = ClampResolution(frame->y_density);

    uint32_t dataAt = 0, dataBytes = 0;
    // Both directory values are offsets of a LONG, so the tile's position and length take one more
    // read each.
    if (!ReadLongs(file, d.tile_offset_at, &dataAt, 1) || !ReadLongs(file, d.tile_count_at, &dataBytes, 1))
        return STATUS_READ_FAILED;
    const int64_t size = file.size();
    // The first test makes sure that the subtraction in the second cannot go negative. A tile that
    // ends exactly at the end of the file is accepted.
    if (int64_t(dataAt) > size || int64_t(dataBytes) > size - int64_t(dataAt))
        return STATUS_SEEK_FAILED;
    if (dataBytes < 4) return STATUS_CODER_NO_DATA;
    // The coded data is the tile, and nothing past it.
    if (!in.Init(file.window(dataAt, dataBytes))) return STATUS_OUT_OF_MEMORY;
    return STATUS_OK;
}

}  // namespace

// The signatures at offset 0 are tested before the search for a start of image, because the bytes
// of a CMP or TIFF file may contain FF D8 FF further on.
CompressedKind ProbeCompressedBytes(const uint8_t *head, int size, int *commentBudget) {
    *commentBudget = 100;
    if (size >= 4 && (std::memcmp(head, "VELK", 4) == 0 || std::memcmp(head, "YUB ", 4) == 0 ||
                      std::memcmp(head, "GRIV", 4) == 0))
        return COMPRESSED_CMP;
    if (size >= 4 && std::memcmp(head, "II*\0", 4) == 0) return COMPRESSED_TIFF;
    bool oldWriter = size >= 3 && head[0] == 0x18 && head[2] == 0x9C;
    if (oldWriter && size > 68 && std::memcmp(head + 63, "[JPEG", 5) == 0 && head[68] == 'r')
        *commentBudget = 2;
    // A head with the two marker bytes counts as JFIF even when no start of image is among the
    // bytes given; ReadJfif searches again and may still refuse the file.
    if (oldWriter || FindStartOfImage(head, size) >= 0) return COMPRESSED_JFIF;
    return COMPRESSED_NONE;
}

StatusCode ReadCompressedHeaders(const io::ByteReader &file, CompressedKind kind, int commentBudget,
                                 JpegInput &in, CompressedImage *image) {
    image->kind = kind;
    // The nothrow form gives null instead of an exception, so lack of memory can be answered as a
    // status. Any frame the image held before is released here.
    image->frame = std::unique_ptr<JpegFrame>(new (std::nothrow) JpegFrame());
    if (!image->frame) return STATUS_OUT_OF_MEMORY;
    StatusCode status = STATUS_FORMAT_NOT_RECOGNISED;
    switch (kind) {
        case COMPRESSED_CMP: status = ReadCmp(file, in, image); break;
        case COMPRESSED_JFIF: status = ReadJfif(file, in, commentBudget, image); break;
        case COMPRESSED_TIFF: status = ReadTiff(file, in, image); break;
        case COMPRESSED_NONE: break;
    }
    if (status != STATUS_OK) return status;
    // The values of all three containers go through the same frame check, and the narrower TIFF
    // sampling test runs only on a frame that has passed it.
    status = CheckJpegFrame(*image->frame);
    // The TIFF-JPEG directory names the luminance factors only, of the
    // five layouts this container holds.
    if (status == STATUS_OK && kind == COMPRESSED_TIFF && !TiffSamplingSupported(*image->frame))
        return STATUS_CODER_BAD_SAMPLING;
    return status;
}

}  // namespace velk
