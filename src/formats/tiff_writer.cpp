// The TIFF writer: uncompressed, LZW and CCITT pages, written as a new file
// or appended to one. Every file is TIFF 6.0 as libtiff and Pillow read it:
// tags in ascending order, StripByteCounts always present, values of four
// bytes or fewer inside their entries, 24-bit RGB for 16-bit images.
#include "formats/tiff_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "core/checked.h"
#include "core/guard.h"
#include "core/state.h"
#include "ccitt/ccitt.h"
#include "formats/tiff_lzw.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "io/tiff_options.h"

namespace velk::tiff {
namespace {

// A directory assembled in memory: its entries (kept in tag order) and the
// values too long for their entries, which follow it.
class DirectoryBuilder {
  public:
    explicit DirectoryBuilder(ByteOrder order) : order_(order) {}

    // The value is stored in the file's byte order and fills the first two bytes of the entry's
    // value field. Build starts from zeroed memory, so the other two stay 0.
    void Short(uint16_t tag, uint32_t v) {
        uint8_t b[2];
        order_.Put16(b, v);
        Add(tag, kShort, 1, b, 2);
    }
    void Long(uint16_t tag, uint32_t v) {
        uint8_t b[4];
        order_.Put32(b, v);
        Add(tag, kLong, 1, b, 4);
    }
    // SHORT while the value fits, as most readers expect of sizes.
    void Size(uint16_t tag, uint32_t v) { v <= 0xFFFF ? Short(tag, v) : Long(tag, v); }
    void Shorts(uint16_t tag, const std::vector<uint32_t> &values) {
        std::vector<uint8_t> b(values.size() * 2);
        for (size_t i = 0; i < values.size(); ++i) order_.Put16(b.data() + 2 * i, values[i]);
        Add(tag, kShort, uint32_t(values.size()), b.data(), b.size());
    }
    // count LONG values, filled in later.
    void Longs(uint16_t tag, uint32_t count) {
        // The zeros reserve the space. PageWriter::Finish overwrites them at the place ValueAt
        // reports, once the strips' positions are known.
        std::vector<uint8_t> b(size_t(count) * 4);
        Add(tag, kLong, count, b.data(), b.size());
    }
    void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
        uint8_t b[8];
        order_.Put32(b, numerator);
        order_.Put32(b + 4, denominator);
        Add(tag, kRational, 1, b, 8);
    }
    void Ascii(uint16_t tag, const std::string &text) {
        Add(tag, kAscii, uint32_t(text.size()), reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }

    // The directory at file offset `at`: entry count, entries, a zero link,
    // then the long values at even offsets.
    std::vector<uint8_t> Build(int64_t at) {
        // Callers add tags in any order they like, comments included, because the sort happens
        // here. It is stable, so entries with an equal tag keep the order in which they were
        // added.
        std::stable_sort(items_.begin(), items_.end(), [](const Item &a, const Item &b) { return a.tag < b.tag; });
        // Two bytes of entry count, 12 for each entry and 4 for the link to the next directory.
        // With 15 entries that is 2 + 180 + 4 = 186. The link stays zero from the vector's
        // initialisation, which makes this directory the last of the chain.
        const size_t head = 2 + 12 * items_.size() + 4;
        std::vector<uint8_t> out(head);
        order_.Put16(out.data(), uint32_t(items_.size()));
        for (size_t i = 0; i < items_.size(); ++i) {
            Item &item = items_[i];
            uint8_t *e = out.data() + 2 + 12 * i;
            order_.Put16(e, item.tag);
            order_.Put16(e + 2, item.type);
            order_.Put32(e + 4, item.count);
            // The size in bytes decides, not the count of values. Strip offsets for one strip take
            // 4 bytes and stay in the entry, while two strips take 8 and go behind the directory.
            // The position is recorded either way, so a later patch needs no knowledge of which
            // case applied.
            if (item.bytes.size() <= 4) {
                std::memcpy(e + 8, item.bytes.data(), item.bytes.size());
                item.at = at + int64_t(2 + 12 * i + 8);
            } else {
                if (out.size() % 2) out.push_back(0);
                item.at = at + int64_t(out.size());
                order_.Put32(e + 8, uint32_t(item.at));
                out.insert(out.end(), item.bytes.begin(), item.bytes.end());
            }
        }
        // An even block at an even offset lets the first strip, which follows directly, start on
        // an even offset too.
        if (out.size() % 2) out.push_back(0);
        return out;
    }
    // Where the value of a tag stands in the file (after Build); kNowhere
    // for a tag not added.
    static constexpr int64_t kNowhere = -1;
    // Searches the sorted items and returns the first match. The answer means something only after
    // Build, which sets the positions; before that even an added tag gives -1.
    int64_t ValueAt(uint16_t tag) const {
        for (const Item &item : items_)
            if (item.tag == tag) return item.at;
        return kNowhere;
    }

  private:
    // One entry before layout. The count is in values of the type, not in bytes: three SHORTs have
    // count 3 and 6 bytes. The bytes are already in the file's byte order.
    struct Item {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> bytes;
        int64_t at = -1;
    };
    void Add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t *bytes, size_t n) {
        items_.push_back({tag, type, count, std::vector<uint8_t>(bytes, bytes + n)});
    }
    ByteOrder order_;
    std::vector<Item> items_;
};

constexpr size_t kWriteBuffer = 256 * 1024;

}  // namespace

// Writes everything that precedes the pixels: the file header if asked, padding, and the whole
// directory with zeroed strip tables. Strip data then follows from position_ on. The order of
// calls is Begin, then StartStrip and Write for each strip, then Finish, and Patch last if an
// older directory must link here.
StatusCode PageWriter::Begin(int handle, ByteOrder order, int64_t at, bool header, const PageFields &fields) {
    handle_ = handle;
    order_ = order;
    strips_ = fields.strips;
    starts_.clear();
    starts_.reserve(fields.strips);
    // The buffer is kept when the same writer begins another page, so it is allocated once.
    if (!buffer_.ok() && !buffer_.Reset(kWriteBuffer)) return STATUS_OUT_OF_MEMORY;
    held_ = 0;

    DirectoryBuilder d(order);
    d.Short(kTagSubfileType, 1);
    d.Size(kTagImageWidth, fields.width);
    d.Size(kTagImageLength, fields.height);
    // RGB needs one depth for each of its three samples. Those 6 bytes do not fit the entry and
    // land behind the directory.
    if (fields.bits == 24) d.Shorts(kTagBitsPerSample, {8, 8, 8});
    else d.Short(kTagBitsPerSample, uint32_t(fields.bits));
    d.Short(kTagCompression, fields.compression);
    d.Short(kTagPhotometric, fields.photometric);
    if (fields.fill_order) d.Short(kTagFillOrder, 1);
    // Offsets and byte counts need one LONG for each strip, so the number of strips must be
    // settled before Begin. It fixes the directory's size and with it where the pixel data starts.
    d.Longs(kTagStripOffsets, fields.strips);
    d.Short(kTagOrientation, fields.orientation);
    d.Short(kTagSamplesPerPixel, fields.bits == 24 ? 3 : 1);
    d.Size(kTagRowsPerStrip, fields.rows_per_strip);
    d.Longs(kTagStripByteCounts, fields.strips);
    // A negative resolution is written as 0, since the cast to unsigned would otherwise turn it
    // into a huge number.
    d.Rational(kTagXResolution, uint32_t(std::max(fields.x_resolution, 0)), 1);
    d.Rational(kTagYResolution, uint32_t(std::max(fields.y_resolution, 0)), 1);
    d.Short(kTagPlanarConfiguration, 1);
    if (fields.compression == kCompressionG3) d.Long(kTagT4Options, fields.t4_options);
    if (fields.compression == kCompressionG4) d.Long(kTagT6Options, 0);
    if (fields.palette && (fields.bits == 4 || fields.bits == 8)) {
        const int n = 1 << fields.bits;
        // The color map holds all reds, then all greens, then all blues, as 16-bit values. With 4
        // bits n is 16, so color 2 has its red at index 2, green at 18 and blue at 34. A component
        // of 255 is stored as 255 << 8 = 65280.
        std::vector<uint32_t> map(size_t(3 * n));
        for (int i = 0; i < n; ++i) {
            map[size_t(i)] = uint32_t(fields.palette[i].rgbRed) << 8;
            map[size_t(n + i)] = uint32_t(fields.palette[i].rgbGreen) << 8;
            map[size_t(2 * n + i)] = uint32_t(fields.palette[i].rgbBlue) << 8;
        }
        d.Shorts(kTagColorMap, map);
    }
    for (const comments::Comment &c : fields.comments) d.Ascii(c.tag, c.text);

    directory_ = at;
    std::vector<uint8_t> block = d.Build(at);
    // Build has to run first, as it assigns the positions. Finish later seeks back to these two
    // places.
    offsets_at_ = d.ValueAt(kTagStripOffsets);
    counts_at_ = d.ValueAt(kTagStripByteCounts);
    if (header) {
        uint8_t h[8] = {uint8_t(order.big ? 'M' : 'I'), uint8_t(order.big ? 'M' : 'I')};
        order.Put16(h + 2, 42);
        order.Put32(h + 4, uint32_t(at));
        if (io::Hooks().Seek(handle, 0, 0) != 0) return STATUS_SEEK_FAILED;
        if (!io::WriteAll(handle, h, 8)) return STATUS_WRITE_FAILED;
        position_ = 8;
    } else {
        // For an appended page the end of the file is asked for again here. The check below then
        // compares it with the offset the directory was built for.
        const int end = io::Hooks().Seek(handle, 0, 2);
        if (end < 0) return STATUS_SEEK_FAILED;
        position_ = end;
    }
    // Pad up to the directory's (even) offset.
    static const uint8_t kZeros[8] = {};
    // The directory's inner offsets were computed from `at`, so it must land exactly there. A file
    // that has grown past `at`, or a gap wider than the 8 zero bytes at hand, is refused before
    // anything more is written.
    if (at < position_ || at - position_ > 8) return STATUS_SEEK_FAILED;
    if (!io::WriteAll(handle, kZeros, size_t(at - position_))) return STATUS_WRITE_FAILED;
    position_ = at;
    if (!io::WriteAll(handle, block.data(), block.size())) return STATUS_WRITE_FAILED;
    position_ += int64_t(block.size());
    return STATUS_OK;
}

// Records where the next byte will stand in the file, counting those still in the buffer: with
// position_ 200 and 50 bytes held the strip starts at 250. It must be called before the strip's
// first Write.
void PageWriter::StartStrip() { starts_.push_back(position_ + int64_t(held_)); }

// position_ counts bytes already handed to the file and held_ those waiting, so both change
// together here and their sum stays the same.
StatusCode PageWriter::Flush() {
    if (held_ == 0) return STATUS_OK;
    if (!io::WriteAll(handle_, buffer_.data(), held_)) return STATUS_WRITE_FAILED;
    position_ += int64_t(held_);
    held_ = 0;
    return STATUS_OK;
}

// Appends to the current strip through the buffer. The bytes are either copied or written before
// the return, so the caller may reuse its memory at once.
StatusCode PageWriter::Write(const uint8_t *bytes, size_t count) {
    // Offsets in the file are 32 bits wide. The sum is taken in 64 bits so that it cannot wrap,
    // and the piece is refused before any of it is written.
    if (position_ + int64_t(held_) + int64_t(count) > int64_t{UINT32_MAX}) return STATUS_WRITE_FAILED;
    // Large pieces (a coder's full buffer) go out as they are.
    constexpr size_t kDirect = 32768;
    // Buffered bytes must go out ahead of the new ones to keep the order. With a buffer of 262144,
    // 240000 held and 30000 arriving, the buffer is flushed and the 30000 are copied into it. A
    // piece of 40000 goes straight to the file if nothing is held, but is copied if 100 bytes are
    // waiting and it still fits.
    if (held_ + count > buffer_.size() || (count >= kDirect && held_ == 0)) {
        StatusCode s = Flush();
        if (s != STATUS_OK) return s;
        if (count >= buffer_.size() || count >= kDirect) {
            if (!io::WriteAll(handle_, bytes, count)) return STATUS_WRITE_FAILED;
            position_ += int64_t(count);
            return STATUS_OK;
        }
    }
    std::memcpy(buffer_.data() + held_, bytes, count);
    held_ += count;
    return STATUS_OK;
}

// Moves the file position without touching position_, so buffered data must be flushed before and
// no Write may follow on the same page. An offset too large for an int cannot equal the seek's
// answer and ends as STATUS_SEEK_FAILED.
StatusCode PageWriter::WriteAt(int64_t offset, const uint8_t *bytes, size_t count) {
    if (io::Hooks().Seek(handle_, int(offset), 0) != offset) return STATUS_SEEK_FAILED;
    return io::WriteAll(handle_, bytes, count) ? STATUS_OK : STATUS_WRITE_FAILED;
}

// Flushes the data, then fills the two strip tables that Begin left zeroed. Until this succeeds
// the directory points to no pixels.
StatusCode PageWriter::Finish() {
    StatusCode s = Flush();
    if (s != STATUS_OK) return s;
    // Strips that never started (a failed coder) count as empty.
    while (starts_.size() < strips_) starts_.push_back(position_);
    std::vector<uint8_t> offsets(size_t(strips_) * 4), counts(size_t(strips_) * 4);
    for (uint32_t i = 0; i < strips_; ++i) {
        // A strip ends where the next one starts, and the last ends at the end of the data. Starts
        // of 200 and 300 with position_ at 450 give byte counts of 100 and 150. This holds because
        // strips are written one after another without gaps.
        const int64_t end = i + 1 < strips_ ? starts_[i + 1] : position_;
        order_.Put32(offsets.data() + 4 * i, uint32_t(starts_[i]));
        order_.Put32(counts.data() + 4 * i, uint32_t(end - starts_[i]));
    }
    s = WriteAt(offsets_at_, offsets.data(), offsets.size());
    if (s == STATUS_OK) s = WriteAt(counts_at_, counts.data(), counts.size());
    return s;
}

// Overwrites one LONG anywhere in the file, in the page's byte order. WriteTiff uses it on an
// older directory's link, which is right because an appended page takes over the file's order.
StatusCode PageWriter::Patch(int64_t offset, uint32_t value) {
    uint8_t b[4];
    order_.Put32(b, value);
    return WriteAt(offset, b, 4);
}

namespace {

// Where a page goes in an existing file: after its end, linked from the
// last directory of the chain (the first whose link is 0, leads outside
// the file or back into the chain).
struct AppendPoint {
    // The appended page must use this order too, since the one header at the start of the file
    // governs every directory.
    ByteOrder order;
    int64_t link = 0;   // offset of the last directory's link
    int64_t end = 0;    // file length
};

// Walks the links from the first directory and remembers each offset visited, so that a looping
// chain ends. False means there is no directory to join, and WriteTiff then writes a new file
// under that name.
bool FindAppendPoint(const char *name, AppendPoint *point) {
    io::InputFile file;
    if (file.Open(name, 4096) != STATUS_OK) return false;
    io::ByteReader in = file.Reader();
    Header header;
    DirectoryRef ref;
    if (!ReadHeader(in, &header) || !OpenDirectory(in, header.order, header.first_directory, &ref)) return false;
    auto fits = [&](const DirectoryRef &r) { return r.LinkOffset() + 4 <= in.size(); };
    if (!fits(ref)) return false;
    // Guards against endless chains. If the directory at 8 links to 500 and that one links back to
    // 8, the second insert of 8 fails and the link of the directory at 500 becomes the append
    // point.
    std::set<int64_t> seen = {ref.offset};
    for (;;) {
        io::ByteReader link = in.window(ref.LinkOffset(), 4);
        uint8_t b[4];
        if (!link.read_exact(b, 4)) return false;
        const uint32_t next = header.order.U32(b);
        DirectoryRef following;
        // Offsets below 8 would lie inside the file header. A next directory that cannot be
        // opened, or whose link lies past the end of the file, also ends the walk, and the link
        // leading to it will be replaced.
        if (next == 0 || next < 8 || !seen.insert(next).second ||
            !OpenDirectory(in, header.order, next, &following) || !fits(following))
            break;
        ref = following;
    }
    point->order = header.order;
    point->link = ref.LinkOffset();
    point->end = in.size();
    return true;
}

// What each format code writes.
struct Target {
    int format;
    uint32_t compression;
    bool bilevel;          // the CCITT codings take 1-bit images only
    // The same value goes into the T4Options tag and selects the coder's mode, so the tag and the
    // data agree.
    uint32_t t4_options;    // Group 3: bit 0 two-dimensional
};
constexpr Target kTargets[] = {
    {FMT_TIF, kCompressionNone, false, 0},
    {FMT_TIF_LZW, kCompressionLzw, false, 0},
    {FMT_TIF_PACKBITS, kCompressionPackBits, false, 0},
    {FMT_TIF_CCITT, kCompressionMh, true, 0},
    {FMT_TIF_CCITT_G3_1D, kCompressionG3, true, 0},
    {FMT_TIF_CCITT_G3_2D, kCompressionG3, true, 1},
    {FMT_TIF_CCITT_G4, kCompressionG4, true, 0},
};

const Target *FindTarget(int format) {
    for (const Target &t : kTargets)
        if (t.format == format) return &t;
    return nullptr;
}

// One row in PackBits (TIFF 6.0 section 9): runs of 2 to 128 equal bytes
// as 257 - n and the byte, everything else as literals of up to 128 bytes
// after their count less one. out holds n + (n + 127) / 128 bytes.
size_t PackRow(const uint8_t *in, size_t n, uint8_t *out) {
    uint8_t *o = out;
    size_t i = 0;
    while (i < n) {
        // Runs stop at 128, the longest a count byte can express: 257 - 128 = 129, while a run of
        // 2 gives 255. A longer run continues as a new one on the next pass.
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            *o++ = uint8_t(257 - run);
            *o++ = in[i];
            i += run;
            continue;
        }
        // Literal bytes up to the next run of three (a run of two is
        // cheaper inside a literal).
        size_t start = i, count = 0;
        // The first byte cannot trigger the break, because a run of two or more was handled above,
        // so count is at least 1 and the loop moves on. The row 5 5 5 7 8 8 9 becomes 254 5 for
        // the run, then 3 7 8 8 9, with the pair of 8s kept inside the literal.
        while (i < n && count < 128) {
            if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
            ++i, ++count;
        }
        *o++ = uint8_t(count - 1);
        std::memcpy(o, in + start, count);
        o += count;
    }
    return size_t(o - out);
}

// The CCITT coder's output into the page.
class PageSink final : public ccitt::ByteSink {
  public:
    explicit PageSink(PageWriter *page) : page_(page) {}
    // The coder learns only whether the write succeeded; the exact status code stops here.
    bool Write(const uint8_t *data, size_t n) override { return page_->Write(data, n) == STATUS_OK; }

  private:
    PageWriter *page_;
};

}  // namespace

// Decides from the format and depth alone, before any file is opened. A depth of 16 is accepted
// although WriteTiff stores it as 24.
StatusCode CheckTiffSave(int format, int bitsPerPixel, int quality, int saveFlags) {
    const Target *target = FindTarget(format);
    if (!target) return STATUS_NOT_SUPPORTED;
    const bool taken = target->bilevel ? bitsPerPixel == 1
                                       : (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                                          bitsPerPixel == 16 || bitsPerPixel == 24);
    return taken ? STATUS_OK : STATUS_BAD_DEPTH;
}

// Settles depth, strips and tags first, then opens the file, writes the directory through
// PageWriter::Begin and streams the rows through the chosen coder. Finish completes the strip
// tables and, for an appended page, Patch links it in.
StatusCode WriteTiff(const char *name, BitmapDesc *source, int bitsPerPixel, int format, int quality,
                     int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode status = CheckTiffSave(format, bitsPerPixel, quality, saveFlags);
    if (status != STATUS_OK) return status;
    const Target &target = *FindTarget(format);
    // 16-bit images go out as 24-bit RGB, which every reader takes.
    const int bits = bitsPerPixel == 16 ? 24 : bitsPerPixel;
    io::SaveRowSource rows;
    status = rows.Open(source, bits, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    if (out.Width <= 0 || out.Height <= 0) return STATUS_EMPTY_SIZE;

    PageFields fields;
    fields.width = uint32_t(out.Width);
    fields.height = uint32_t(out.Height);
    fields.bits = bits;
    fields.compression = target.compression;
    fields.x_resolution = out.XResolution;
    fields.y_resolution = out.YResolution;
    fields.comments = comments::Snapshot();
    // Coded rows are stored with 1 for black (inverted from the bitmap when
    // its color 0 is black), which is WhiteIsZero.
    const bool invert = out.Palette[0].rgbRed == 0;
    if (target.bilevel) fields.photometric = 0;
    else if (bits == 1) fields.photometric = invert ? 1 : 0;
    else if (bits <= 8) fields.photometric = 3, fields.palette = out.Palette;
    else fields.photometric = 2;
    const int64_t row_bytes = PixelBytes(out.Width, bits);
    if (target.compression == kCompressionNone || target.compression == kCompressionPackBits) {
        // Aims at strips of about 8 KB before compression, with at least one row each. Rows of 300
        // bytes give 8192 / 300 = 27 rows a strip, and a height of 100 then needs (100 + 26) / 27
        // = 4 strips. A height of 20 would fit one strip and is written as 20 strips of one row
        // instead.
        uint32_t perStrip = uint32_t(std::max<int64_t>(1, 8192 / row_bytes));
        uint32_t strips = uint32_t((int64_t{fields.height} + perStrip - 1) / perStrip);
        if (strips == 1) perStrip = 1, strips = fields.height;  // small images: a strip per row
        fields.rows_per_strip = perStrip;
        fields.strips = strips;
    } else if (target.compression == kCompressionMh) {
        fields.rows_per_strip = 1;  // each row a strip of its own, starting on a byte
        fields.strips = fields.height;
    } else {
        // LZW, Group 3 and Group 4 run as one unbroken stream over the whole image, hence a single
        // strip.
        fields.rows_per_strip = fields.height;
        fields.strips = 1;
    }
    fields.t4_options = target.t4_options;
    fields.fill_order = target.compression == kCompressionG3 || target.compression == kCompressionG4;

    // A page to append goes after the end of a TIFF it can join; anything
    // else is written as a new file.
    const bool append = (saveFlags & SAVE_NEW_PAGE) || io::WantedPage() >= 2;
    AppendPoint point;
    const bool joining = append && FindAppendPoint(name, &point);
    io::HookFile file;
    if (joining) {
        if (!file.Open(name, IO_RAW | IO_ACCESS_READ_WRITE, IO_PERMIT_READ | IO_PERMIT_WRITE))
            return STATUS_CREATE_FAILED;
    } else if (!file.Open(name, io::kOpenForRewriting, IO_PERMIT_WRITE)) {
        return STATUS_CREATE_FAILED;
    }
    ByteOrder order = joining ? point.order : ByteOrder{};
    // Rounds the end up to an even offset: 1001 becomes 1002 and 1000 stays. In a new file the
    // directory follows the 8-byte header directly.
    const int64_t at = joining ? (point.end + 1) & ~int64_t{1} : 8;
    PageWriter page;
    // From here on an early return leaves a joined file with extra bytes at its end, but its
    // directories still do not refer to them.
    status = page.Begin(file.handle(), order, at, !joining, fields);
    if (status != STATUS_OK) return status;

    ScratchBuffer row(size_t(out.BytesPerLine) + 16);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    const bool bottomFirst = rows.source().ViewPerspective == BOTTOM_LEFT;
    // Rows are stored top first. With a bottom-first source of height 10, file row 0 is fetched as
    // row 9. An answer other than 1 ends the save and becomes its result.
    auto fetch = [&](uint32_t y) {
        return rows.Fetch(bottomFirst ? int(fields.height - 1 - y) : int(y), row.data());
    };
    if (target.compression == kCompressionLzw) {
        TiffLzwEncoder lzw(PageWriter::Sink, &page);
        if ((status = lzw.Begin()) != STATUS_OK) return status;
        page.StartStrip();
        for (uint32_t y = 0; y < fields.height; ++y) {
            const int answer = fetch(y);
            if (answer != 1) return answer;
            if ((status = lzw.Encode(row.data(), size_t(row_bytes))) != STATUS_OK) return status;
        }
        // The encoder has to hand over its last codes before page.Finish measures the strip's
        // length.
        if ((status = lzw.Finish()) != STATUS_OK) return status;
    } else if (target.bilevel) {
        ccitt::Params p;
        p.width = int(fields.width);
        p.scheme = target.compression == kCompressionMh   ? ccitt::Scheme::kModifiedHuffman
                   : target.compression == kCompressionG3 ? ccitt::Scheme::kGroup3
                                                          : ccitt::Scheme::kGroup4;
        p.twoDimensional = (target.t4_options & 1) != 0;
        PageSink sink(&page);
        ccitt::Encoder coder(p, &sink);
        if ((status = coder.status()) != STATUS_OK) return status;
        if (target.compression != kCompressionMh) page.StartStrip();
        for (uint32_t y = 0; y < fields.height; ++y) {
            const int answer = fetch(y);
            if (answer != 1) return answer;
            // The start is taken from the bytes the page has received so far. It is right because
            // the coder was flushed after the previous row and holds nothing back.
            if (target.compression == kCompressionMh) page.StartStrip();
            if ((status = coder.EncodeRow(row.data(), invert)) != STATUS_OK) return status;
            // Each modified Huffman row ends on a byte: its strip is whole.
            if (target.compression == kCompressionMh && (status = coder.Flush()) != STATUS_OK) return status;
        }
        if ((status = coder.Finish()) != STATUS_OK) return status;
    } else {
        const bool pack = target.compression == kCompressionPackBits;
        // Room for PackRow's worst case, in which nothing repeats and each 128 bytes cost one
        // count byte. For 300 bytes that is 303, and 300 + 2 + 2 = 304 are allocated.
        ScratchBuffer packed(pack ? size_t(row_bytes) + size_t(row_bytes) / 128 + 2 : 1);
        if (!packed.ok()) return STATUS_OUT_OF_MEMORY;
        for (uint32_t y = 0; y < fields.height; ++y) {
            if (y % fields.rows_per_strip == 0) page.StartStrip();
            const int answer = fetch(y);
            if (answer != 1) return answer;
            // Each row is packed on its own, so no run crosses a row border. PackRow fills the
            // buffer while the arguments are evaluated, before Write reads it.
            status = pack ? page.Write(packed.data(), PackRow(row.data(), size_t(row_bytes), packed.data()))
                          : page.Write(row.data(), size_t(row_bytes));
            if (status != STATUS_OK) return status;
        }
    }
    status = page.Finish();
    // The old pages lead to the new one only once it is whole.
    if (status == STATUS_OK && joining) status = page.Patch(point.link, uint32_t(page.directoryOffset()));
    return status;
}

}  // namespace velk::tiff

using namespace velk;

namespace {

// Compression index of the save exports to the format written.
constexpr int kFormatOfIndex[] = {FMT_TIF,             FMT_TIF_LZW,         FMT_TIF_CCITT,
                                  FMT_TIF_CCITT_G3_2D, FMT_TIF_CCITT_G3_1D, FMT_TIF_CCITT_G4};

// Shared by the single and multi page exports. A page number of 2 or more requests appending even
// through the single page export.
StatusCode SaveTiff(const char *name, BitmapDesc *desc, int bitsPerPixel, int compression, bool append) {
    if (compression < 0 || compression >= int(std::size(kFormatOfIndex))) return STATUS_BAD_PARAMETER;
    int flags = bitsPerPixel == 1 ? SAVE_FIXED_PALETTE : SAVE_OPTIMIZED_PALETTE;
    if (append || io::WantedPage() >= 2) flags |= SAVE_NEW_PAGE;
    return VELK_SaveFile(name, desc, kFormatOfIndex[compression], bitsPerPixel, 0, flags, nullptr, nullptr);
}

// VELK_DecompressTIF: the decoder's rows go straight into the strips of
// an uncompressed page, which is set up when the first rows arrive and the
// decoder has described the image.
struct Unpacking {
    io::HookFile *file;
    tiff::PageWriter page;
    tiff::PageFields fields;
    bool begun = false;
    // Counts rows over all calls of TakeRows, because strip borders do not follow the decoder's
    // batches.
    uint32_t rows = 0;
    StatusCode status = STATUS_OK;
};

// Receives decoded rows in batches and writes them in the order they arrive. The first call also
// lays out the page from the description in desc.
int TakeRows(BitmapDesc *desc, uint8_t *rows, int count, void *context) {
    auto &u = *static_cast<Unpacking *>(context);
    if (!u.begun) {
        // Set before Begin is tried, so a failed start is not repeated if another batch arrives.
        u.begun = true;
        tiff::PageFields &fields = u.fields;
        fields.width = uint32_t(desc->Width);
        fields.height = uint32_t(desc->Height);
        fields.bits = desc->BitsPerPixel;
        fields.photometric = fields.bits == 8 ? 3 : 2;
        fields.palette = fields.bits == 8 ? desc->Palette : nullptr;
        // Rows are not reordered here, unlike in WriteTiff. The orientation tag tells readers
        // instead whether the first stored row is the bottom one (4) or the top one (1).
        fields.orientation = desc->ViewPerspective == BOTTOM_LEFT ? 4 : 1;
        fields.x_resolution = desc->XResolution;
        fields.y_resolution = desc->YResolution;
        fields.comments = comments::Snapshot();
        // Strips of whole rows near 8 KB; small images a row per strip.
        const int64_t row_bytes = PixelBytes(desc->Width, fields.bits);
        const int64_t wanted = 8192 - row_bytes;
        // Rounds up the number of rows that fit in 8192 less one row. For 300-byte rows that is
        // (7892 + 299) / 300 = 27, and rows of 8192 bytes or more get a strip each. An image of 20
        // such 300-byte rows totals 6000, below 7892, and also gets one row a strip.
        uint32_t perStrip = wanted > 0 ? uint32_t((wanted + row_bytes - 1) / row_bytes) : 1;
        if (row_bytes * desc->Height < wanted || perStrip == 0) perStrip = 1;
        fields.rows_per_strip = perStrip;
        fields.strips = uint32_t((int64_t{fields.height} + perStrip - 1) / perStrip);
        if ((u.status = u.page.Begin(u.file->handle(), {}, 8, true, fields)) != STATUS_OK) return u.status;
    }
    const size_t row_bytes = size_t(PixelBytes(desc->Width, u.fields.bits));
    for (int i = 0; i < count; ++i, ++u.rows) {
        // With 27 rows a strip and batches of 16, the second strip starts at index 11 of the
        // second batch.
        if (u.rows % u.fields.rows_per_strip == 0) u.page.StartStrip();
        // The source advances by BytesPerLine, but only the pixel bytes are written, so any
        // padding at the end of a row stays out of the file.
        u.status = u.page.Write(rows + size_t(i) * size_t(desc->BytesPerLine), row_bytes);
        if (u.status != STATUS_OK) return u.status;
    }
    return 1;
}

// Checks the kind and the source's format before opening the target, so a request refused for
// either leaves an existing target file untouched.
StatusCode DecompressToTiff(const char *source, const char *target, int kind) {
    const int bits = kind == 7 ? 8 : kind == 8 || kind == 16 ? 24 : 0;
    if (!bits) return STATUS_BAD_PARAMETER;
    ImageFileInfo info;
    StatusCode status = VELK_FileInfo(source, &info);
    if (status != STATUS_OK) return status;
    if (info.Format != FMT_CMP && info.Format != FMT_JFIF && info.Format != FMT_TIF_JPEG)
        return STATUS_FORMAT_NOT_RECOGNISED;
    io::HookFile file(target, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    Unpacking u;
    u.file = &file;
    BitmapDesc desc{};
    // The page is written as RGB samples, so the decoder is asked for red first.
    desc.Order = ORDER_RGB;
    status = VELK_DecompressFile(source, &desc, TakeRows, bits, &u, 0);
    VELK_FreeBitmap(&desc);
    // Finish needs a page that was begun. A decoder that reports success without delivering a row
    // is turned into STATUS_READ_FAILED below.
    if (status == STATUS_OK && u.begun) status = u.page.Finish();
    if (status == STATUS_OK && !u.begun) status = STATUS_READ_FAILED;
    return status;
}

}  // namespace

extern "C" {

VELK_API StatusCode VELK_DecompressTIF(const char *source, const char *target, int kind) {
    return Guarded([&] { return DecompressToTiff(source, target, kind); });
}

VELK_API StatusCode VELK_SaveTIFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel, int compression) {
    return SaveTiff(name, desc, bitsPerPixel, compression, false);
}

VELK_API StatusCode VELK_SaveMultiTIFBitmap(const char *name, BitmapDesc *desc, int bitsPerPixel,
                                            int compression) {
    return SaveTiff(name, desc, bitsPerPixel, compression, true);
}

// Keeps the resolution in two places, the TIFF options and the library's defaults, which must be
// set together to agree. The options are copied and stored back so that their other fields
// survive.
VELK_API int VELK_SetTIFFXYResolution(int x_resolution, int y_resolution) {
    TiffOptions options = io::g_tiff_options;
    options.XResolution = x_resolution;
    options.YResolution = y_resolution;
    io::g_tiff_options = options;
    g_core.default_x_resolution = x_resolution;
    g_core.default_y_resolution = y_resolution;
    return x_resolution;
}

}  // extern "C"
