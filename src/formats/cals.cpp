// CALS raster files (MIL-R-28002 type 1): sixteen 128-byte text records,
// then from offset 2048 the picture's rows coded with ITU-T T.6 (Group 4;
// Group 3 one-dimensional for raster types other than 1), 1 black.
//
// Damage policy: a header whose records are short or empty before it is
// complete gives -7; one without the keywords of a CALS header, or with a
// raster type or size that is not a positive number, is not CALS (-9).
// Coded data that ends or goes wrong ends the read with the coder's status
// after the rows before it were delivered.
#include "formats/cals.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ccitt/ccitt.h"
#include "core/core.h"
#include "core/guard.h"
#include "formats/raster_rows.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"

namespace velk {
namespace {

constexpr int kRecordBytes = 128;
constexpr int kRecords = 16;
constexpr int kDataOffset = kRecordBytes * kRecords;
constexpr int kHeaderRecords = 11;  // the records that carry the header
constexpr int kKeywordRecords = 9;  // an unknown word before these is not CALS

bool IsSeparator(char c) { return c != '\0' && std::strchr(" ,:;\t\n", c) != nullptr; }

// The words of a record's text (which ends at its first zero byte or at
// the end of its 128 bytes).
struct Words {
    std::string_view text;
    size_t pos = 0;
    std::string_view Next() {
        while (pos < text.size() && IsSeparator(text[pos])) ++pos;
        size_t begin = pos;
        while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
        return text.substr(begin, pos - begin);
    }
};

// Digits with brackets ignored; 0 for anything else or an empty number.
int Number(std::string_view word) {
    int64_t value = 0;
    bool any = false;
    for (char c : word) {
        if (c == '[' || c == ']') continue;
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF) return 0;
        any = true;
    }
    return any ? static_cast<int>(value) : 0;
}

// What a record with a known keyword contributes; false when its value is
// not one a CALS header can hold.
using KeywordHandler = bool (*)(Words &value, CalsHeader *header);

bool Ignore(Words &, CalsHeader *) { return true; }
bool RasterType(Words &value, CalsHeader *header) {
    return (header->rasterType = Number(value.Next())) > 0;
}
bool PelCount(Words &value, CalsHeader *header) {
    header->width = Number(value.Next());
    header->height = Number(value.Next());
    return header->width > 0 && header->height > 0;
}
// The density is only kept; a value that is no number is taken as none.
bool Density(Words &value, CalsHeader *header) {
    header->density = Number(value.Next());
    return true;
}

struct Keyword {
    std::string_view word;
    KeywordHandler handler;
};
// "rdensty" is the standard's spelling, "rdensity" the one some writers use.
constexpr Keyword kKeywords[] = {
    {"srcdocid", Ignore}, {"dstdocid", Ignore}, {"txtfilid", Ignore}, {"figid", Ignore},
    {"srcgph", Ignore},   {"doccls", Ignore},   {"rtype", RasterType}, {"rorient", Ignore},
    {"rpelcnt", PelCount}, {"rdensty", Density}, {"rdensity", Density}, {"notes", Ignore},
};

constexpr VELK_RGBQUAD kPalette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};  // 1 is black

StatusCode ReadCals(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                    void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    CalsHeader h;
    if ((status = ReadCalsHeader(in, &h)) != STATUS_OK) return status;
    if (in.size() < kDataOffset) return STATUS_READ_FAILED;

    io::ReaderImage image;
    image.format = FMT_CALS;
    image.width = h.width;
    image.height = h.height;
    image.bits = 1;
    image.colors = kPalette;
    image.color_count = 2;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    if ((status = rows.Begin(image)) != STATUS_OK) return status;

    ccitt::Params params;
    params.width = h.width;
    params.scheme = h.rasterType == 1 ? ccitt::Scheme::kGroup4 : ccitt::Scheme::kGroup3;
    ccitt::ReaderSource source(in.window(kDataOffset, in.size() - kDataOffset));
    ccitt::Decoder decoder(params, &source);
    if ((status = decoder.status()) != STATUS_OK) return status;
    for (int y = 0; y < h.height; ++y) {
        if ((status = decoder.DecodeRow(rows.row())) != STATUS_OK) return status;
        const int answer = rows.Deliver();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Coded bytes into the output file.
class FileSink final : public ccitt::ByteSink {
  public:
    explicit FileSink(io::ByteWriter &file) : file_(file) {}
    bool Write(const uint8_t *data, size_t n) override { return file_.put(data, n); }

  private:
    io::ByteWriter &file_;
};

}  // namespace

StatusCode ReadCalsHeader(io::ByteReader file, CalsHeader *header) {
    char record[kRecordBytes];
    for (int n = 0; n < kHeaderRecords; ++n) {
        if (!file.read_exact(record, sizeof record)) return STATUS_READ_FAILED;
        Words words{std::string_view(record, strnlen(record, sizeof record))};
        const std::string_view key = words.Next();
        if (key.empty()) return STATUS_READ_FAILED;
        const Keyword *known = nullptr;
        for (const Keyword &k : kKeywords)
            if (k.word == key) known = &k;
        if (!known) {
            if (n < kKeywordRecords) return STATUS_FORMAT_NOT_RECOGNISED;
            continue;
        }
        if (!known->handler(words, header)) return STATUS_FORMAT_NOT_RECOGNISED;
    }
    return header->width > 0 && header->height > 0 ? STATUS_OK : STATUS_FORMAT_NOT_RECOGNISED;
}

StatusCode ProbeCals(const io::ProbeInput &in, ImageFileInfo *info) {
    CalsHeader header;
    StatusCode status = ReadCalsHeader(in.Reader(), &header);
    if (status != STATUS_OK) return status;
    if (!io::SetImage(info, FMT_CALS, header.width, header.height, 1)) return 0;
    io::SetCompression(info, VELK_COMPRESSION_CALS);
    return STATUS_OK;
}

StatusCode CheckCalsLoad(const ImageFileInfo &info) {
    return formats::CheckCodedSize(info, kDataOffset + int64_t{info.Height} / 8);
}

namespace io {

StatusCode WriteCals(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    // The coder's set bits are black.
    const bool invert = formats::EntryZeroIsBlack(out);
    ScratchBuffer row(size_t(out.BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;

    char header[kDataOffset] = {};
    char size[kRecordBytes];
    std::snprintf(size, sizeof size, "rpelcnt: %05d,%05d\n", out.Width, out.Height);
    const char *records[] = {"srcdocid: NONE\n", "dstdocid: NONE\n", "txtfilid: NONE\n",
                             "figid: NONE\n",    "srcgph: NONE\n",   "doccls: UNCLASS\n",
                             "rtype: 1\n",       "rorient: 000,270\n", size,
                             "rdensty: 0200\n",  "notes: NONE\n"};
    for (size_t i = 0; i < std::size(records); ++i)
        std::memcpy(header + kRecordBytes * i, records[i], strnlen(records[i], kRecordBytes));

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    if (!file.put(header, sizeof header)) return STATUS_WRITE_FAILED;
    FileSink sink(file);
    ccitt::Params params;
    params.width = out.Width;
    params.scheme = ccitt::Scheme::kGroup4;
    ccitt::Encoder encoder(params, &sink);
    if ((status = encoder.status()) != STATUS_OK) return status;
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(bottom_first ? out.Height - 1 - y : y, row.data());
        if (answer != 1) return answer;
        if ((status = encoder.EncodeRow(row.data(), invert)) != STATUS_OK) return status;
    }
    if ((status = encoder.Finish()) != STATUS_OK) return status;
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadCALSFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                      int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadCals, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadCALSBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return io::LoadWholeImage(VELK_LoadCALSFile, name, desc); });
}

VELK_API StatusCode VELK_SaveCALSBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] {
        return VELK_SaveFile(name, desc, FMT_CALS, 1, 0, SAVE_FIXED_PALETTE, nullptr, nullptr);
    });
}

}  // extern "C"
