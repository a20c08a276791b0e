// TIFF structure: the header, the directory chain, the tag table that fills
// a Directory, and the layout check (TIFF 6.0 sections 2, 3, 8 and 15).
#include "formats/tiff_directory.h"

#include <algorithm>
#include <set>

#include "core/checked.h"
#include "core/limits.h"

namespace velk::tiff {
namespace {

// Facts about each compression the directory check needs: its name in the
// file information and how much it can expand at most (bytes of image per
// coded byte), which bounds the image a strip's bytes can stand for.
struct CompressionRow {
    uint32_t value;
    const char *name;
    int64_t maxExpansion;  // 0: one coded bit per row at least (the fax codings)
    bool bilevel;          // the coding is of 1-bit images only
};

// The expansion bounds: PackBits repeats a byte at most 128 times for two
// coded bytes; LZW strings grow by one byte per code, so one table cycle of
// 13-bit codes yields under 2600 bytes per coded byte; Deflate's limit is
// 1032; a JPEG block takes at least two bits.
constexpr CompressionRow kCompressions[] = {
    {kCompressionNone, VELK_COMPRESSION_NONE, 1, false},
    {kCompressionMh, VELK_COMPRESSION_CCITT, 0, true},
    {kCompressionG3, VELK_COMPRESSION_G3, 0, true},
    {kCompressionG4, VELK_COMPRESSION_G4, 0, true},
    {kCompressionLzw, VELK_COMPRESSION_LZW, 4096, false},
    {kCompressionOldJpeg, VELK_COMPRESSION_JPEG, 1024, false},
    {kCompressionJpeg, VELK_COMPRESSION_JPEG, 1024, false},
    {kCompressionDeflate, VELK_COMPRESSION_DEFLATE, 1100, false},
    {kCompressionPackBits, VELK_COMPRESSION_RLE, 128, false},
    {kCompressionOldDeflate, VELK_COMPRESSION_DEFLATE, 1100, false},
};

const CompressionRow *FindCompression(uint32_t value) {
    for (const CompressionRow &row : kCompressions)
        if (row.value == value) return &row;
    return nullptr;
}

// More values than any array of this library's interest may hold are
// still read when the file holds them: counts are bounded by the bytes
// the file has, never trusted on their own.
bool ReadValues(io::ByteReader in, ByteOrder order, const Entry &e, std::vector<uint32_t> *out) {
    const unsigned size = e.ValueBytes();
    if (size != 2 && size != 4) return false;
    const int64_t bytes = int64_t{e.count} * size;
    out->clear();
    if (e.Inline()) {
        for (uint32_t i = 0; i < e.count; ++i)
            out->push_back(size == 2 ? order.U16(e.field + 2 * i) : order.U32(e.field));
        return true;
    }
    io::ByteReader values = in.window(e.Offset(order), bytes);
    if (!values.ok()) return false;
    out->resize(e.count);
    uint8_t chunk[4096];
    for (uint32_t done = 0; done < e.count;) {
        const uint32_t n = std::min<uint32_t>(e.count - done, sizeof chunk / size);
        if (!values.read_exact(chunk, size_t(n) * size)) return false;
        for (uint32_t i = 0; i < n; ++i)
            (*out)[done + i] = size == 2 ? order.U16(chunk + 2 * i) : order.U32(chunk + 4 * i);
        done += n;
    }
    return true;
}

// numerator / denominator at the entry's offset, integer part; 0 for a
// zero denominator.
bool ReadRational(io::ByteReader in, ByteOrder order, const Entry &e, uint32_t *value) {
    if (e.count < 1) return true;
    io::ByteReader r = in.window(e.Offset(order), 8);
    uint8_t b[8];
    if (!r.read_exact(b, 8)) return false;
    const uint32_t numerator = order.U32(b), denominator = order.U32(b + 4);
    *value = denominator ? numerator / denominator : 0;
    return true;
}

// BitsPerSample: the first value, whether the values differ, 5-5-5.
bool ReadBitsPerSample(io::ByteReader in, ByteOrder order, const Entry &e, Directory *d) {
    d->bits_present = true;
    d->bits_count = e.count;
    if (e.count == 0) {
        d->sample_bits = 8;  // an empty list: 8 bits for each of three samples
        d->bits_sum = 24;
        return true;
    }
    constexpr uint32_t kMaxSamples = 16;
    if (e.count > kMaxSamples) return false;
    std::vector<uint32_t> values;
    if (!ReadValues(in, order, e, &values)) return false;
    // In a list a 0 stands for 8, as some writers stored it.
    if (values.size() > 1)
        for (uint32_t &v : values)
            if (v == 0) v = 8;
    d->sample_bits = values[0];
    d->bits_sum = 0;
    for (uint32_t v : values) d->bits_sum += v;
    d->bits_differ = !std::all_of(values.begin(), values.end(),
                                 [&](uint32_t v) { return v == values[0]; });
    d->bits_555 = values.size() == 3 && values[0] == 5 && values[1] == 5 && values[2] == 5;
    return true;
}

using Handler = bool (*)(io::ByteReader in, ByteOrder order, const Entry &e, Directory *d);

// One row per tag: the types it may have and what it sets.
struct TagRow {
    uint16_t tag;
    bool undefinedType;  // also taken when its type is UNDEFINED or BYTE
    Handler handle;
};

// The first value of a SHORT or LONG entry, also when the values lie at
// an offset (SampleFormat and the like carry one per sample).
bool FirstValue(io::ByteReader in, ByteOrder order, const Entry &e, uint32_t *value) {
    if (e.Inline() || e.type == kRational) {
        *value = e.Value(order);
        return true;
    }
    io::ByteReader r = in.window(e.Offset(order), e.ValueBytes());
    uint8_t b[4];
    if (!r.read_exact(b, e.ValueBytes())) return false;
    *value = e.type == kShort ? order.U16(b) : order.U32(b);
    return true;
}

#define VALUE_OF(field) [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) { \
    return FirstValue(in, o, e, &d->field);                                                 \
}

constexpr TagRow kTags[] = {
    {kTagImageWidth, false, VALUE_OF(width)},
    {kTagImageLength, false, VALUE_OF(height)},
    {kTagBitsPerSample, false, ReadBitsPerSample},
    {kTagCompression, false, VALUE_OF(compression)},
    {kTagPhotometric, false, VALUE_OF(photometric)},
    {kTagFillOrder, false, VALUE_OF(fill_order)},
    {kTagStripOffsets, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         return d->tiled || ReadValues(in, o, e, &d->offsets);
     }},
    {kTagOrientation, false,
     [](io::ByteReader, ByteOrder o, const Entry &e, Directory *d) {
         const uint32_t v = e.Value(o);
         d->view = (v == 3 || v == 4 || v == 7 || v == 8) ? BOTTOM_LEFT : TOP_LEFT;
         return true;
     }},
    {kTagSamplesPerPixel, false, VALUE_OF(samples)},
    {kTagRowsPerStrip, false, VALUE_OF(rows_per_strip)},
    {kTagStripByteCounts, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         return d->tiled || ReadValues(in, o, e, &d->byte_counts);
     }},
    {kTagXResolution, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         return e.type != kRational || ReadRational(in, o, e, &d->x_resolution);
     }},
    {kTagYResolution, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         return e.type != kRational || ReadRational(in, o, e, &d->y_resolution);
     }},
    {kTagPlanarConfiguration, false, VALUE_OF(planar)},
    {kTagGrayResponseUnit, false, VALUE_OF(tag290)},
    {kTagT4Options, false, VALUE_OF(t4_options)},
    {kTagT6Options, false, VALUE_OF(t6_options)},
    {kTagPredictor, false, VALUE_OF(predictor)},
    {kTagColorMap, false,
     [](io::ByteReader, ByteOrder o, const Entry &e, Directory *d) {
         if (e.type != kShort) return true;
         d->color_map_values = e.count;
         d->color_map_offset = e.Offset(o);
         std::copy(e.field, e.field + 4, d->color_map_field);
         return true;
     }},
    {kTagTileWidth, false, VALUE_OF(tile_width)},
    {kTagTileLength, false, VALUE_OF(tile_length)},
    // Tile arrays replace the strip arrays: a file with both is read by its tiles.
    {kTagTileOffsets, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         d->tiled = true;
         return ReadValues(in, o, e, &d->offsets);
     }},
    {kTagTileByteCounts, false,
     [](io::ByteReader in, ByteOrder o, const Entry &e, Directory *d) {
         // Read in whichever order the two tile tags come.
         std::vector<uint32_t> counts;
         if (!ReadValues(in, o, e, &counts)) return false;
         d->tile_counts = std::move(counts);
         return true;
     }},
    {kTagSampleFormat, false, VALUE_OF(sample_format)},
    {kTagJpegTables, true,
     [](io::ByteReader, ByteOrder o, const Entry &e, Directory *d) {
         d->jpeg_tables_bytes = e.count;
         d->jpeg_tables_offset = e.Offset(o);
         return true;
     }},
};

#undef VALUE_OF

const TagRow *FindTag(uint16_t tag) {
    for (const TagRow &row : kTags)
        if (row.tag == tag) return &row;
    return nullptr;
}

}  // namespace

unsigned Entry::ValueBytes() const {
    switch (type) {
        case kByte:
        case kAscii:
        case kUndefined: return 1;
        case kShort: return 2;
        case kLong: return 4;
        case kRational: return 8;
        default: return 0;
    }
}

bool ReadHeader(io::ByteReader in, Header *header) {
    uint8_t h[8];
    if (!in.seek(0) || !in.read_exact(h, 8)) return false;
    if ((h[0] != 'I' || h[1] != 'I') && (h[0] != 'M' || h[1] != 'M')) return false;
    header->order.big = h[0] == 'M';
    if (header->order.U16(h + 2) != 42) return false;
    header->first_directory = header->order.U32(h + 4);
    return true;
}

bool OpenDirectory(io::ByteReader in, ByteOrder order, int64_t offset, DirectoryRef *ref) {
    if (!in.seek(offset)) return false;
    uint8_t b[2];
    if (!in.read_exact(b, 2)) return false;
    ref->offset = offset;
    ref->entries = order.U16(b);
    return true;
}

bool NextDirectory(io::ByteReader in, ByteOrder order, DirectoryRef *ref) {
    if (!in.seek(ref->LinkOffset())) return false;
    uint8_t b[4];
    if (!in.read_exact(b, 4)) return false;
    const uint32_t next = order.U32(b);
    if (next <= 8 || int64_t{next} >= in.size() - 64) return false;
    return OpenDirectory(in, order, next, ref);
}

int WalkToPage(io::ByteReader in, const Header &header, int wanted, DirectoryRef *ref) {
    if (!OpenDirectory(in, header.order, header.first_directory, ref)) return 0;
    std::set<int64_t> seen = {ref->offset};
    int page = 1;
    while (page < wanted) {
        DirectoryRef next = *ref;
        if (!NextDirectory(in, header.order, &next) || !seen.insert(next.offset).second) break;
        *ref = next;
        ++page;
    }
    return page;
}

bool ReadDirectory(io::ByteReader in, ByteOrder order, const DirectoryRef &ref, Directory *d) {
    *d = Directory{};
    d->order = order;
    d->offset = ref.offset;
    io::ByteReader block = in.window(ref.offset + 2, int64_t{ref.entries} * 12);
    if (!block.ok()) return false;
    std::vector<uint8_t> raw(size_t(ref.entries) * 12);
    if (!block.read_exact(raw.data(), raw.size())) return false;
    // Tile arrays are read after every other tag, once it is known that the
    // image is tiled.
    for (uint16_t i = 0; i < ref.entries; ++i) {
        const uint8_t *p = raw.data() + size_t(i) * 12;
        Entry e;
        e.tag = order.U16(p);
        e.type = order.U16(p + 2);
        e.count = order.U32(p + 4);
        std::copy(p + 8, p + 12, e.field);
        const TagRow *row = FindTag(e.tag);
        if (!row) continue;
        const bool numeric = e.type == kShort || e.type == kLong || e.type == kRational;
        const bool opaque = e.type == kUndefined || e.type == kByte;
        if (!numeric && !(row->undefinedType && opaque)) continue;
        if (!row->handle(in, order, e, d)) return false;
    }
    if (d->tiled) {
        // TileOffsets set the flag; the strip arrays read before it are dropped.
        d->byte_counts = std::move(d->tile_counts);
    } else {
        d->tile_counts.clear();
    }
    return true;
}

const char *CompressionName(uint32_t compression) {
    const CompressionRow *row = FindCompression(compression);
    return row ? row->name : nullptr;
}

StatusCode CheckDirectory(const Directory &d, int64_t fileSize, Layout *layout) {
    Layout l;
    const CompressionRow *compression = FindCompression(d.compression);
    if (!compression) return STATUS_COMPRESSION_NOT_SUPPORTED;
    if (d.width == 0 || d.height == 0) return STATUS_FORMAT_NOT_RECOGNISED;
    if (d.sample_bits == 0 && !compression->bilevel) return STATUS_BAD_DEPTH;
    StatusCode status = CheckPixelLimit(d.width, d.height);
    if (status != STATUS_OK) return status;
    if (d.sample_format != 1 && d.sample_format != 2) return STATUS_BAD_DEPTH;  // floats, complex

    // The samples: how many, how deep, and what the delivered pixel is.
    const uint32_t spp = d.samples ? d.samples : 1;
    if (compression->bilevel && spp != 1) return STATUS_BAD_DEPTH;
    const uint32_t bits = compression->bilevel ? 1 : d.sample_bits;
    const uint32_t photometric = d.photometric;
    l.planes = (d.planar == 2 && spp > 1) ? int(spp) : 1;
    if (d.bits_555 && !compression->bilevel) {
        // Three 5-bit samples in one 16-bit word per pixel.
        if (l.planes != 1) return STATUS_BAD_DEPTH;
        l.bits = 16;
        l.stored_pixel_bits = 16;
        l.sample_bytes = 2;
        l.pixel_samples = 1;
    } else {
        if (d.bits_differ || spp > 8) return STATUS_BAD_DEPTH;
        if (d.bits_present && d.bits_count == 0 && spp != 3) return STATUS_BAD_DEPTH;
        l.stored_pixel_bits = int64_t{bits} * spp;
        l.pixel_samples = l.planes == 1 ? int(spp) : 1;
        l.sample_bytes = bits == 16 ? 2 : 1;
        if (spp == 1 && (bits == 1 || bits == 4 || bits == 8)) {
            l.bits = int(bits);
        } else if (spp == 1 && bits == 2) {
            l.bits = 4, l.samples = Samples::kExpand2;
        } else if (spp == 1 && bits == 12) {
            l.bits = 8;
            // Uncompressed strips that hold two bytes per sample use 16-bit
            // containers; everything else packs the samples (TIFF 6.0).
            const bool containers = d.compression == kCompressionNone && !d.tiled &&
                                    !d.byte_counts.empty() &&
                                    int64_t{d.byte_counts[0]} >=
                                        int64_t{2} * d.width *
                                            std::min<uint32_t>(d.rows_per_strip ? d.rows_per_strip : d.height, d.height);
            l.samples = containers ? Samples::kContainer12 : Samples::kPacked12;
            if (containers) l.stored_pixel_bits = 16, l.sample_bytes = 2;
        } else if (spp == 1 && bits == 16 && photometric == 2) {
            l.bits = 16;  // one 16-bit word of 5-5-5 per pixel
        } else if (spp == 1 && bits == 16 && photometric <= 1) {
            l.bits = 8, l.samples = Samples::kHigh16;
        } else if (spp == 2 && (bits == 8 || bits == 16) && photometric <= 1) {
            l.bits = 8, l.samples = bits == 8 ? Samples::kGrayAlpha : Samples::kHigh16;
        } else if (spp == 3 && bits == 8) {
            l.bits = 24;
        } else if (spp == 3 && bits == 16 && photometric == 2) {
            l.bits = 24, l.samples = Samples::kHigh16;
        } else if (spp == 4 && bits == 8) {
            l.bits = 32;
            if (photometric == 5) l.samples = Samples::kCmyk;
        } else if (spp == 4 && bits == 16 && photometric == 2) {
            l.bits = 32, l.samples = Samples::kHigh16;
        } else {
            return STATUS_BAD_DEPTH;
        }
        // YCbCr samples are only read through the JPEG coding, which
        // converts them itself.
        if (photometric == 6 && d.compression != kCompressionJpeg)
            return STATUS_COMPRESSION_NOT_SUPPORTED;
    }
    // JPEG codes gray or three-component images only.
    if (d.compression == kCompressionJpeg && l.bits != 8 && l.bits != 24) return STATUS_BAD_DEPTH;
    if (d.compression == kCompressionJpeg && (bits != 8 || l.planes != 1)) return STATUS_BAD_DEPTH;
    if (d.predictor != 1 && d.predictor != 2) return STATUS_COMPRESSION_NOT_SUPPORTED;
    l.gray = photometric <= 1;
    l.white_is_zero = photometric == 0;

    // Rows as stored: the whole width, every plane's samples side by side.
    const int64_t row_bits = CheckedMul32(d.width, l.stored_pixel_bits);
    if (row_bits < 0) return STATUS_LIMIT_EXCEEDED;
    l.file_row_bytes = (row_bits + 7) / 8;
    const int64_t delivered = RowBytes(d.width, l.bits);
    if (delivered < 0) return STATUS_LIMIT_EXCEEDED;
    l.delivered_bytes = PixelBytes(d.width, l.bits);
    status = CheckImageLimits(d.width, d.height, l.bits);
    if (status != STATUS_OK) return status;

    // Segments: strips of RowsPerStrip rows (0 or more than the image: all
    // of them, unless several strips say otherwise), or tiles.
    if (d.tiled) {
        if (d.tile_width == 0 || d.tile_length == 0 || d.tile_width > 65536 || d.tile_length > 65536)
            return STATUS_FORMAT_NOT_RECOGNISED;
        l.segment_width = d.tile_width;
        l.segment_height = d.tile_length;
        l.across = uint32_t((int64_t{d.width} + d.tile_width - 1) / d.tile_width);
    } else {
        uint32_t rows = d.rows_per_strip;
        if (rows == 0 || rows > d.height) {
            // Several strips without RowsPerStrip share the rows evenly.
            const size_t strips = d.offsets.size() / size_t(l.planes);
            rows = strips > 1 ? uint32_t((d.height + strips - 1) / strips) : d.height;
        }
        l.segment_width = d.width;
        l.segment_height = rows;
        l.across = 1;
    }
    l.down = uint32_t((int64_t{d.height} + l.segment_height - 1) / l.segment_height);
    const int64_t segment_bits = CheckedMul32(l.segment_width, l.stored_pixel_bits / l.planes);
    if (segment_bits < 0) return STATUS_LIMIT_EXCEEDED;
    l.segment_row_bytes = (segment_bits + 7) / 8;
    if (l.samples == Samples::kPacked12 && l.planes > 1) return STATUS_BAD_DEPTH;
    // Tiles are decoded whole, however little of one the image covers.
    if (d.tiled) {
        status = CheckMemoryLimit(l.segment_row_bytes * int64_t{l.segment_height} +
                                  l.file_row_bytes * std::min<int64_t>(l.segment_height, d.height));
        if (status != STATUS_OK) return status;
        // A tile row's pixels must start on a byte.
        if ((int64_t{l.segment_width} * l.stored_pixel_bits / l.planes) % 8 != 0) return STATUS_FORMAT_NOT_RECOGNISED;
    }
    if (l.planes > 1 && (l.stored_pixel_bits / l.planes) % 8 != 0) return STATUS_BAD_DEPTH;

    // Every segment must be named, and lie in the file.
    const int64_t segments = int64_t{l.across} * l.down * l.planes;
    if (d.offsets.empty() || int64_t(d.offsets.size()) < segments) return STATUS_FORMAT_NOT_RECOGNISED;
    if (!d.byte_counts.empty() && int64_t(d.byte_counts.size()) < segments)
        return STATUS_FORMAT_NOT_RECOGNISED;
    // What the segments hold, clipped to the file, must be able to make the
    // image: uncompressed data byte for byte, coded data within the
    // coding's largest expansion.
    const int64_t file = fileSize < 0 ? io::ByteReader::kUnbounded : fileSize;
    __int128 available = 0;
    for (int64_t s = 0; s < segments; ++s) {
        const int64_t offset = d.offsets[size_t(s)];
        if (offset >= file) continue;
        const int64_t stated = d.byte_counts.empty() ? file - offset : int64_t{d.byte_counts[size_t(s)]};
        available += std::min(stated, file - offset);
    }
    // Strips end with the image; tiles are whole at its edges too.
    const __int128 needed = d.tiled ? __int128(l.segment_row_bytes) * l.segment_height * segments
                                    : __int128(l.segment_row_bytes) * d.height * l.planes;
    const __int128 rows_total = __int128(l.segment_height) * l.down * l.planes;
    const bool plausible = compression->maxExpansion == 0
                               ? available * 8 >= rows_total
                               : available * compression->maxExpansion >= needed;
    if (!plausible) return STATUS_READ_FAILED;
    *layout = l;
    return STATUS_OK;
}

}  // namespace velk::tiff
