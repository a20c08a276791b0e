// TIFF files: the probe (TIFF 6.0 header, directory chain, image tags).
#include "formats/tiff.h"

#include <climits>
#include <set>

#include "io/tiff_options.h"

namespace velk {
namespace {

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

// What the probe takes from a directory: the image tags only.
struct ShortDirectory {
    int64_t width = 640, height = 350;  // defaults when the tags are absent
    int64_t bits = 1;
    uint32_t compression = 1;
    uint32_t samples = 1;
    int view = TOP_LEFT;
    int64_t xResolution = 0, yResolution = 0;
    uint32_t tag290 = 0;
};

struct TiffFile {
    io::ByteReader file;
    bool bigEndian;
};

// A directory entry with its value field decoded by the file's byte order.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t field[4];
    uint32_t Value(bool bigEndian) const {
        // A single SHORT sits in the first two bytes of the field.
        if (type == kShort && count < 2)
            return bigEndian ? io::LoadU16BE(field) : io::LoadU16LE(field);
        return bigEndian ? io::LoadU32BE(field) : io::LoadU32LE(field);
    }
};

// Checks the 8-byte header; answers the first directory's offset and its
// entry count.
bool ReadTiffHeader(TiffFile *t, int64_t *offset, uint16_t *entries) {
    uint8_t h[8];
    if (!t->file.seek(0) || !t->file.read_exact(h, 8)) return false;
    if ((h[0] != 'I' || h[1] != 'I') && (h[0] != 'M' || h[1] != 'M')) return false;
    t->bigEndian = h[0] == 'M';
    uint16_t magic = t->bigEndian ? io::LoadU16BE(h + 2) : io::LoadU16LE(h + 2);
    if (magic != 42) return false;
    *offset = t->bigEndian ? io::LoadU32BE(h + 4) : io::LoadU32LE(h + 4);
    if (!t->file.seek(*offset)) return false;
    *entries = t->file.u16(t->bigEndian);
    return t->file.ok();
}

// Follows the next-directory link of the directory at *offset. Accepted
// only past the header, more than 64 bytes before the end of the file,
// and readable.
bool NextTiffDirectory(TiffFile t, int64_t *offset, uint16_t *entries) {
    if (!t.file.seek(*offset + 2 + int64_t{*entries} * 12)) return false;
    uint32_t next = t.file.u32(t.bigEndian);
    if (!t.file.ok() || next <= 8 || int64_t{next} >= t.file.size() - 64) return false;
    if (!t.file.seek(next)) return false;
    uint16_t count = t.file.u16(t.bigEndian);
    if (!t.file.ok()) return false;
    *offset = next;
    *entries = count;
    return true;
}

// The values of an array entry: in the field when they fit in its four
// bytes (TIFF 6.0 section 2), else at the offset it holds.
bool ReadArray(TiffFile t, const Entry &e, uint32_t *out, uint32_t count) {
    unsigned size = e.type == kShort ? 2 : 4;
    if (count * size <= 4) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *p = e.field + i * size;
            out[i] = size == 2 ? (t.bigEndian ? io::LoadU16BE(p) : io::LoadU16LE(p))
                               : (t.bigEndian ? io::LoadU32BE(p) : io::LoadU32LE(p));
        }
        return true;
    }
    if (!t.file.seek(e.Value(t.bigEndian))) return false;
    for (uint32_t i = 0; i < count; ++i) out[i] = size == 2 ? t.file.u16(t.bigEndian) : t.file.u32(t.bigEndian);
    return t.file.ok();
}

// numerator / denominator of a RATIONAL at the entry's offset; 0 for a zero
// denominator.
bool ReadRational(TiffFile t, const Entry &e, int64_t *value) {
    if (!t.file.seek(e.Value(t.bigEndian))) return false;
    uint32_t numerator = t.file.u32(t.bigEndian), denominator = t.file.u32(t.bigEndian);
    if (!t.file.ok()) return false;
    *value = denominator ? numerator / denominator : 0;
    return true;
}

// BitsPerSample with several values: their sum, a 0 counting as 8, and
// 5-5-5 widened to 16. More samples than any image has is not a TIFF.
bool ReadBitsPerSample(TiffFile t, const Entry &e, int64_t *bits) {
    if (e.count == 0) return *bits = 24, true;
    if (e.count == 1) return *bits = e.Value(t.bigEndian), true;
    constexpr uint32_t kMaxSamples = 16;
    if (e.count > kMaxSamples || (e.type != kShort && e.type != kLong)) return false;
    uint32_t values[kMaxSamples];
    if (!ReadArray(t, e, values, e.count)) return false;
    int64_t sum = 0;
    for (uint32_t i = 0; i < e.count; ++i) sum += values[i] ? values[i] : 8;
    *bits = sum == 15 ? 16 : sum;
    return true;
}

bool ReadShortDirectory(TiffFile t, int64_t offset, uint16_t entries, ShortDirectory *d) {
    if (!t.file.seek(offset + 2)) return false;
    io::ByteReader block = t.file.sub(int64_t{entries} * 12);
    for (uint16_t i = 0; i < entries; ++i) {
        Entry e;
        e.tag = block.u16(t.bigEndian);
        e.type = block.u16(t.bigEndian);
        e.count = block.u32(t.bigEndian);
        if (!block.read_exact(e.field, 4)) return false;
        if (e.type != kShort && e.type != kLong && e.type != kRational) continue;
        uint32_t v = e.Value(t.bigEndian);
        switch (e.tag) {
        case 256: d->width = v; break;
        case 257: d->height = v; break;
        case 258:
            if (!ReadBitsPerSample(t, e, &d->bits)) return false;
            break;
        case 259: d->compression = v; break;
        case 274: d->view = (v == 3 || v == 4 || v == 7 || v == 8) ? BOTTOM_LEFT : TOP_LEFT; break;
        case 277: d->samples = v; break;
        case 282:
            if (!ReadRational(t, e, &d->xResolution)) return false;
            break;
        case 283:
            if (!ReadRational(t, e, &d->yResolution)) return false;
            break;
        case 290: d->tag290 = v; break;
        default: break;
        }
    }
    if (!block.ok()) return false;
    if (d->compression >= 2 && d->compression <= 4) d->bits = 1;  // CCITT codings are bilevel
    if (d->samples > 1 && d->bits <= 8) d->bits *= d->samples;
    return true;
}

const char *CompressionName(uint32_t compression) {
    switch (compression) {
    case 1: return VELK_COMPRESSION_NONE;
    case 2: return VELK_COMPRESSION_CCITT;
    case 3: return VELK_COMPRESSION_G3;
    case 4: return VELK_COMPRESSION_G4;
    case 5: return VELK_COMPRESSION_LZW;
    case 6: return VELK_COMPRESSION_JPEG;
    case 32773: return VELK_COMPRESSION_RLE;
    default: return nullptr;
    }
}

// Bytes of the uncompressed image: whole bytes per row of pixels as TIFF
// strips hold them (1 bit: (n + 7) / 8, 4 bits: (n + 1) / 2).
int32_t UncompressedSize(int64_t width, int64_t height, int64_t bits) {
    __int128 n = static_cast<__int128>(width) * height;
    __int128 bytes = bits == 1 ? (n + 7) / 8 : bits == 4 ? (n + 1) / 2 : bits == 16 ? 2 * n
                   : bits == 24 ? 3 * n : bits == 32 ? 4 * n : n;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

StatusCode ProbeTiffReader(io::ByteReader file, ImageFileInfo *info) {
    TiffFile t{file, false};
    int64_t offset;
    uint16_t entries;
    if (!ReadTiffHeader(&t, &offset, &entries)) return 0;
    // Follow the chain to the wanted page; a link seen before ends it.
    std::set<int64_t> seen = {offset};
    int page = 1;
    for (int wanted = io::WantedPage(); page < wanted; ++page) {
        int64_t next = offset;
        uint16_t count = entries;
        if (!NextTiffDirectory(t, &next, &count) || !seen.insert(next).second) break;
        offset = next;
        entries = count;
    }
    ShortDirectory d;
    if (!ReadShortDirectory(t, offset, entries, &d)) return 0;
    const char *name = CompressionName(d.compression);
    constexpr int64_t kMaxBits = 64;
    if (!name || d.bits < 1 || d.bits > kMaxBits) return 0;
    int format = d.compression == 6 ? FMT_TIF_JPEG : FMT_TIF;
    if (!io::SetImage(info, format, d.width, d.height, static_cast<int>(d.bits))) return 0;
    info->SizeMem = UncompressedSize(d.width, d.height, d.bits);
    io::SetCompression(info, name);
    info->ViewPerspective = d.view;
    info->Order = d.bits <= 16 ? ORDER_BGR : ORDER_RGB;
    info->Page = page;
    info->Extra[0] = static_cast<int32_t>(offset);
    info->Extra[1] = Clamp32(d.xResolution);
    info->Extra[2] = Clamp32(d.yResolution);
    info->Extra[3] = static_cast<int32_t>(d.tag290);
    return STATUS_OK;
}

StatusCode ProbeTiff(const io::ProbeInput &in, ImageFileInfo *info) {
    if (!in.HeadStartsWith("II", 2) && !in.HeadStartsWith("MM", 2)) return 0;
    return ProbeTiffReader(in.Reader(), info);
}

}  // namespace velk
