// CALS raster files: header records and the probe.
#include "formats/cals.h"

#include <cstring>
#include <string_view>

namespace velk {
namespace {

constexpr int kRecordBytes = 128;
constexpr int kHeaderRecords = 11;  // the records that carry the header
constexpr int kKeywordRecords = 9;  // an unknown word before these is not CALS

constexpr std::string_view kKeywords[] = {"srcdocid", "dstdocid", "txtfilid", "figid",
                                          "srcgph",   "doccls",   "rtype",    "rorient",
                                          "rpelcnt",  "rdensity", "notes"};

bool IsSeparator(char c) { return std::strchr(" ,:;\t\n", c) != nullptr && c != '\0'; }

// The words of a record's text (which ends at its first zero byte).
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

constexpr int kNotANumber = -1;

// Digits with brackets ignored; kNotANumber for anything else or an empty
// number.
int Number(std::string_view word) {
    int64_t value = 0;
    bool any = false;
    for (char c : word) {
        if (c == '[' || c == ']') continue;
        if (c < '0' || c > '9') return kNotANumber;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF) return kNotANumber;
        any = true;
    }
    return any ? static_cast<int>(value) : kNotANumber;
}

}  // namespace

StatusCode ReadCalsHeader(io::ByteReader file, CalsHeader *header) {
    char record[kRecordBytes];
    for (int n = 0; n < kHeaderRecords; ++n) {
        if (!file.read_exact(record, sizeof record)) return STATUS_READ_FAILED;
        Words words{std::string_view(record, strnlen(record, sizeof record))};
        std::string_view key = words.Next();
        if (key.empty()) return STATUS_READ_FAILED;
        bool known = false;
        for (std::string_view k : kKeywords) known |= k == key;
        if (!known) {
            if (n < kKeywordRecords) return STATUS_FORMAT_NOT_RECOGNISED;
            continue;
        }
        if (key == "rtype") {
            header->rasterType = Number(words.Next());
        } else if (key == "rpelcnt") {
            header->width = Number(words.Next());
            header->height = Number(words.Next());
        } else if (key == "rdensity") {
            header->density = Number(words.Next());
        }
    }
    return STATUS_OK;
}

StatusCode ProbeCals(const io::ProbeInput &in, ImageFileInfo *info) {
    CalsHeader header;
    StatusCode status = ReadCalsHeader(in.Reader(), &header);
    if (status != STATUS_OK) return status;
    if (header.width <= 0 || header.height <= 0) return STATUS_FORMAT_NOT_RECOGNISED;
    if (!io::SetImage(info, FMT_CALS, header.width, header.height, 1)) return 0;
    io::SetCompression(info, VELK_COMPRESSION_CALS);
    return STATUS_OK;
}

}  // namespace velk
