// Encapsulated PostScript: a small tokenizer that resolves the operands of
// the first image operator, the probe, the reader of a program's
// hexadecimal image data, and the writer of the library's own program.
//
// Damage policy: image data is read as pairs of hexadecimal digits (either
// case), white space between them skipped; any other character ends the
// data, and a row it leaves incomplete ends the read with
// STATUS_DAMAGED_ROW after the rows before it were delivered.
#include "formats/eps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "core/guard.h"
#include "core/scratch.h"
#include "formats/raster_rows.h"
#include "formats/tiff.h"
#include "core/limits.h"
#include "io/byte_writer.h"
#include "io/load_pipeline.h"
#include "io/reader_delivery.h"
#include "io/save_pipeline.h"
#include "io/sources.h"

namespace velk {
namespace {

constexpr uint32_t kDosEpsMagic = 0xC6D3D0C5;
constexpr size_t kDosHeaderBytes = 30;
constexpr size_t kScanBytes = 65536;
constexpr size_t kMaxTokens = 20000;
constexpr int kMaxNesting = 8;  // procedure calls followed, names resolved

struct Token {
    std::string_view text;  // "{", "}", "[", "]", a literal "/name", or a word
    size_t offset;          // in the text
    int depth;              // procedure nesting it stands in
    size_t match = 0;       // for "{": the index of its "}" (0: none)
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }
bool IsDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }

// Splits PostScript text into tokens, leaving out comments and strings.
std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::vector<size_t> open;  // unclosed "{" tokens
    int depth = 0;
    size_t i = 0;
    while (i < s.size() && tokens.size() < kMaxTokens) {
        char c = s[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
        } else if (c == '(') {
            int nest = 0;
            for (; i < s.size(); ++i) {
                if (s[i] == '\\') ++i;
                else if (s[i] == '(') ++nest;
                else if (s[i] == ')' && --nest == 0) break;
            }
            ++i;
        } else if (c == '<' && i + 1 < s.size() && s[i + 1] != '<') {
            while (i < s.size() && s[i] != '>') ++i;
            ++i;
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            if (c == '}' && depth > 0) --depth;
            if (c == '}' && !open.empty()) {
                tokens[open.back()].match = tokens.size();
                open.pop_back();
            }
            if (c == '{') open.push_back(tokens.size());
            tokens.push_back({s.substr(i, 1), i, depth});
            if (c == '{') ++depth;
            ++i;
        } else {
            size_t begin = i++;
            if (c == '<' || c == '>') ++i;  // << and >>
            else
                while (i < s.size() && !IsSpace(s[i]) && !IsDelimiter(s[i])) ++i;
            tokens.push_back({s.substr(begin, i - begin), begin, depth});
        }
    }
    return tokens;
}

enum CallsImage { kUnknown, kNo, kYes };

struct Definition {
    std::string_view name;
    size_t begin, end;            // its value: tokens [begin, end)
    mutable CallsImage calls;     // whether running it runs an image operator
};

// The PostScript program being resolved: its tokens and the definitions
// "/name value def" (also "bind def" and "load def") they make.
class Program {
  public:
    explicit Program(std::string_view text)
        : text_(text), tokens_(Tokenize(text)), in_top_definition_(tokens_.size(), false) {
        Define();
    }

    // Resolves the first image call run from the top level.
    bool FindImage(EpsImage *image) const {
        for (size_t i = 0; i < tokens_.size(); ++i) {
            if (tokens_[i].depth != 0 || in_top_definition_[i]) continue;
            std::string_view word = tokens_[i].text;
            if (word == "image" || word == "colorimage")
                return Resolve(0, i, image) && SetDataOffset(i, image);
            const Definition *d = Find(word);
            if (d && Calls(*d, 0)) return ResolveCall(*d, 0, image) && SetDataOffset(i, image);
        }
        return false;
    }

  private:
    void Define() {
        for (size_t i = 0; i + 2 < tokens_.size(); ++i) {
            std::string_view t = tokens_[i].text;
            if (t.size() < 2 || t[0] != '/') continue;
            size_t begin = i + 1, end, j;
            if (tokens_[begin].text == "{") {
                end = tokens_[begin].match;
                if (end == 0) continue;
                ++begin;
                j = end + 1;
            } else {
                // A plain value: a few tokens up to def at the same depth.
                for (end = begin; end < tokens_.size() && end < begin + 8; ++end)
                    if (tokens_[end].text == "def" || tokens_[end].text == "{" ||
                        tokens_[end].text == "}")
                        break;
                j = end;
            }
            while (j < tokens_.size() && (tokens_[j].text == "bind" || tokens_[j].text == "load")) ++j;
            if (j >= tokens_.size() || tokens_[j].text != "def" || end == begin) continue;
            // A later definition of the same name replaces the earlier one.
            auto [it, added] = by_name_.try_emplace(t.substr(1), definitions_.size());
            if (!added) it->second = definitions_.size();
            definitions_.push_back({t.substr(1), begin, end, kUnknown});
            if (tokens_[i].depth == 0)
                for (size_t k = i; k <= j; ++k) in_top_definition_[k] = true;
        }
    }

    const Definition *Find(std::string_view name) const {
        auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : &definitions_[it->second];
    }

    // Whether running the definition runs an image operator; worked out
    // once per definition (a definition that calls itself does not count).
    bool Calls(const Definition &d, int nesting) const {
        if (d.calls != kUnknown) return d.calls == kYes;
        if (nesting > kMaxNesting) return false;
        d.calls = kNo;
        for (size_t k = d.begin; k < d.end; ++k) {
            std::string_view w = tokens_[k].text;
            const Definition *inner = Find(w);
            if (w == "image" || w == "colorimage" || (inner && Calls(*inner, nesting + 1))) {
                d.calls = kYes;
                break;
            }
        }
        return d.calls == kYes;
    }

    bool ResolveCall(const Definition &d, int nesting, EpsImage *image) const {
        if (nesting > kMaxNesting) return false;
        for (size_t k = d.begin; k < d.end; ++k) {
            std::string_view w = tokens_[k].text;
            if (w == "image" || w == "colorimage") return Resolve(d.begin, k, image);
            const Definition *inner = Find(w);
            if (inner && inner != &d && Calls(*inner, nesting + 1))
                return ResolveCall(*inner, nesting + 1, image);
        }
        return false;
    }

    // A number, or a name defined as one (brackets around it ignored).
    bool Number(size_t k, int nesting, int *value) const {
        std::string_view w = tokens_[k].text;
        if (w.empty()) return false;
        if (w[0] >= '0' && w[0] <= '9') {
            int64_t v = 0;
            for (char c : w) {
                if (c < '0' || c > '9' || (v = v * 10 + (c - '0')) > 0x7FFFFFFF) return false;
            }
            *value = static_cast<int>(v);
            return true;
        }
        const Definition *d = Find(w);
        if (!d || nesting > kMaxNesting) return false;
        size_t v = d->begin;
        while (v < d->end && (tokens_[v].text == "[" || tokens_[v].text == "]")) ++v;
        return v < d->end && Number(v, nesting + 1, value);
    }

    // Steps back over one operand ending before `k` (a procedure, an
    // array or a single token) within [floor, k); false when there is none.
    bool Back(size_t floor, size_t *k) const {
        if (*k <= floor) return false;
        std::string_view close = tokens_[*k - 1].text;
        if (close != "}" && close != "]") return --*k, true;
        std::string_view open = close == "}" ? "{" : "[";
        int depth = tokens_[*k - 1].depth;
        for (size_t j = *k - 1; j-- > floor;) {
            if (tokens_[j].text == open && (open == "[" || tokens_[j].depth == depth))
                return *k = j, true;
        }
        return false;
    }

    // The operands of the image operator at `op`, among tokens [floor, op):
    // width height bits matrix procedure image, or for colorimage
    // width height bits matrix procedure(s) multi ncomp colorimage.
    bool Resolve(size_t floor, size_t op, EpsImage *image) const {
        size_t k = op;
        int procedures = 1;
        image->components = 1;
        if (tokens_[op].text == "colorimage") {
            int components;
            if (!Back(floor, &k) || !Number(k, 0, &components) || (components != 3 && components != 4))
                return false;
            image->components = components;
            if (!Back(floor, &k)) return false;
            if (tokens_[k].text == "true") procedures = components;
        }
        image->separate = procedures > 1;
        for (int n = 0; n < procedures; ++n) {
            if (k > floor && tokens_[k - 1].text == "bind") --k;  // "{ ... } bind"
            if (!Back(floor, &k)) return false;
        }
        if (!Back(floor, &k)) return false;  // the matrix
        size_t bits = k, height, width;
        if (!Back(floor, &bits) || (height = bits, !Back(floor, &height)) ||
            (width = height, !Back(floor, &width)))
            return false;
        return Number(width, 0, &image->width) && Number(height, 0, &image->height) &&
               Number(bits, 0, &image->bitsPerSample) && image->width > 0 && image->height > 0 &&
               image->bitsPerSample > 0;
    }

    // The image data follows the line holding token i.
    bool SetDataOffset(size_t i, EpsImage *image) const {
        size_t p = tokens_[i].offset;
        while (p < text_.size() && text_[p] != '\n' && text_[p] != '\r') ++p;
        if (p < text_.size() && text_[p] == '\r') ++p;
        if (p < text_.size() && text_[p] == '\n') ++p;
        image->dataOffset = static_cast<int64_t>(p);
        return true;
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::vector<bool> in_top_definition_;  // tokens of top-level "/name ... def" statements
    std::vector<Definition> definitions_;
    std::unordered_map<std::string_view, size_t> by_name_;
};

}  // namespace

bool FindEpsImage(io::ByteReader file, EpsImage *image) {
    ScratchBuffer text(kScanBytes);
    if (!text.ok()) return false;
    size_t length = file.read_some(text.data(), text.size());
    Program program(std::string_view(reinterpret_cast<const char *>(text.data()), length));
    return program.FindImage(image);
}

StatusCode ProbeEps(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length >= kDosHeaderBytes && io::LoadU32LE(in.head) == kDosEpsMagic) {
        uint32_t offset = io::LoadU32LE(in.head + 20), length = io::LoadU32LE(in.head + 24);
        if (offset == 0) return 0;
        io::ByteReader preview = in.Reader().window(offset, length);
        if (!preview.ok() || ProbeTiffReader(preview, info) != STATUS_OK) return 0;
        info->Format = FMT_EPS_TIFF;
        return STATUS_OK;
    }
    if (!in.HeadStartsWith("%!PS", 4)) return 0;
    EpsImage image;
    if (!FindEpsImage(in.Reader(), &image)) return 0;
    int depth = image.bitsPerSample == 8 && image.components > 1 ? 8 * image.components
                                                                 : image.bitsPerSample;
    // Only samples the reader can deliver: 1, 4 or 8 bits of gray, 8 bits
    // of three or four components.
    if (image.components > 1 ? image.bitsPerSample != 8
                             : depth != 1 && depth != 4 && depth != 8)
        return 0;
    if (!io::SetImage(info, FMT_EPS, image.width, image.height, depth)) return 0;
    return STATUS_OK;
}

StatusCode CheckEpsLoad(const ImageFileInfo &info) {
    if (info.Format != FMT_EPS) return STATUS_OK;
    return formats::CheckPlainSize(
        info, 2 * int64_t(formats::PackedRowBytes(info.Width, info.BitsPerPixel)) * info.Height);
}

namespace {

// Hexadecimal digits to their values; 16 for white space, 17 for anything
// else.
constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = 17;
    for (int c = '0'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = uint8_t(c - 'a' + 10);
    for (int c : {' ', '\t', '\r', '\n', '\f', '\0'}) t[c] = 16;
    return t;
}
constexpr std::array<uint8_t, 256> kHex = MakeHexTable();
static_assert(kHex['a'] == 10 && kHex['F'] == 15 && kHex['\n'] == 16 && kHex['G'] == 17);

// Bytes from hexadecimal digit pairs; false when the data ends first.
bool ReadHexBytes(io::BytePump &in, uint8_t *out, size_t n) {
    uint8_t c;
    for (size_t i = 0; i < n; ++i) {
        int high = -1;
        for (;;) {
            if (!in.Next(&c)) return false;
            const uint8_t v = kHex[c];
            if (v == 16) continue;
            if (v == 17) return false;
            if (high < 0) {
                high = v;
                continue;
            }
            out[i] = uint8_t(high << 4 | v);
            break;
        }
    }
    return true;
}

constexpr VELK_RGBQUAD Gray(int v) { return {uint8_t(v), uint8_t(v), uint8_t(v), 0}; }

StatusCode ReadEpsProgram(io::ByteReader in, BitmapDesc *desc, LineCallback callback,
                          int bitsPerPixel, void *userData) {
    EpsImage e;
    if (!FindEpsImage(in, &e)) return STATUS_FORMAT_NOT_RECOGNISED;
    int depth = e.bitsPerSample;
    if (e.components > 1) {
        // Color images: 8 bits a sample only.
        if (e.bitsPerSample != 8) return STATUS_FORMAT_NOT_RECOGNISED;
        depth = 8 * e.components;
    }
    VELK_RGBQUAD colors[256];
    int count = 0;
    switch (depth) {
        case 1: colors[0] = Gray(0), colors[1] = Gray(255), count = 2; break;
        case 4:
            for (int i = 0; i < 16; ++i) colors[i] = Gray(17 * i);  // sample 15 is white
            count = 16;
            break;
        case 8:
            for (int i = 0; i < 256; ++i) colors[i] = Gray(i);
            count = 256;
            break;
        case 24: case 32: break;
        default: return STATUS_FORMAT_NOT_RECOGNISED;
    }
    io::ReaderImage image;
    image.format = FMT_EPS;
    image.width = e.width;
    image.height = e.height;
    image.bits = depth;
    image.file_order = depth > 8 ? ORDER_RGB : ORDER_BGR;
    image.colors = colors;
    image.color_count = count;
    image.custom_palette = true;
    image.resize_allocated = false;
    io::ReaderDelivery rows(desc, callback, bitsPerPixel, userData);
    StatusCode status = rows.Begin(image);
    if (status != STATUS_OK) return status;
    if (!in.seek(e.dataOffset)) return STATUS_READ_FAILED;
    io::BytePump pump(in);
    const size_t row_bytes = formats::PackedRowBytes(e.width, depth);
    ScratchBuffer planes(e.separate ? row_bytes : 0);
    if (!planes.ok()) return STATUS_OUT_OF_MEMORY;
    for (int y = 0; y < e.height; ++y) {
        uint8_t *row = rows.row();
        if (!ReadHexBytes(pump, e.separate ? planes.data() : row, row_bytes))
            return STATUS_DAMAGED_ROW;
        if (e.separate) {  // one string a component into interleaved samples
            const int n = e.components;
            for (int c = 0; c < n; ++c)
                for (int x = 0; x < e.width; ++x) row[x * n + c] = planes.data()[size_t(c) * e.width + x];
        }
        if (depth == 32) {  // cyan, magenta, yellow, black into red, green, blue
            for (int x = 0; x < e.width; ++x, row += 4) {
                const int k = row[3];
                row[0] = uint8_t(255 - std::min(255, row[0] + k));
                row[1] = uint8_t(255 - std::min(255, row[1] + k));
                row[2] = uint8_t(255 - std::min(255, row[2] + k));
                row[3] = 0;
            }
        }
        const int answer = rows.Deliver();
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Rows of a TIFF preview passed on as the rows of the EPS file that holds it.
struct PreviewRelay {
    LineCallback callback;
    void *user_data;
    static int Take(BitmapDesc *desc, uint8_t *rows, int count, void *self) {
        auto *relay = static_cast<PreviewRelay *>(self);
        desc->OriginalFormat = FMT_EPS_TIFF;
        return relay->callback(desc, rows, count, relay->user_data);
    }
};

// The TIFF preview behind a DOS EPS header (offset at 20, length at 24),
// read into memory and loaded by the TIFF reader from there.
StatusCode ReadTiffPreview(io::ByteReader in, BitmapDesc *desc, LineCallback callback,
                           int bitsPerPixel, void *userData) {
    uint8_t h[kDosHeaderBytes];
    if (!in.read_exact(h, sizeof h)) return STATUS_READ_FAILED;
    const uint32_t offset = io::LoadU32LE(h + 20), length = io::LoadU32LE(h + 24);
    if (offset == 0 || length == 0) return STATUS_FORMAT_NOT_RECOGNISED;
    io::ByteReader preview = in.window(offset, length);
    if (!preview.ok()) return STATUS_FORMAT_NOT_RECOGNISED;
    StatusCode status = CheckMemoryLimit(length);
    if (status != STATUS_OK) return status;
    ScratchBuffer bytes(length);
    if (!bytes.ok()) return STATUS_OUT_OF_MEMORY;
    if (!preview.read_exact(bytes.data(), length)) return STATUS_READ_FAILED;
    PreviewRelay relay{callback, userData};
    io::MemoryReadScope memory(bytes.data(), length);
    // The memory hooks take the block's address as its name.
    return VELK_LoadTIFFile(reinterpret_cast<const char *>(bytes.data()), desc, PreviewRelay::Take,
                            bitsPerPixel, &relay);
}

StatusCode ReadEps(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                   void *userData) {
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    uint8_t head[4] = {};
    if (in.read_some(head, sizeof head) < sizeof head) return STATUS_READ_FAILED;
    if (io::LoadU32LE(head) == kDosEpsMagic)
        return ReadTiffPreview(file.Reader(), desc, callback, bitsPerPixel, userData);
    if (std::memcmp(head, "%!PS", 4) != 0) return STATUS_FORMAT_NOT_RECOGNISED;
    return ReadEpsProgram(file.Reader(), desc, callback, bitsPerPixel, userData);
}

// The writer's program, line by line; the image data goes after "dopic".
constexpr const char *kProgram[] = {
    "/picstr width string def\r\n",
    "/dopic {\r\n",
    "gsave\r\n",
    "width height 8\r\n",
    "[width 0 0 height neg 0 height]\r\n",
    "{currentfile picstr readhexstring pop}\r\n",
    "image\r\n",
    "grestore\r\n",
    "} def\r\n",
    "pixwidth pixheight scale\r\n",
    "dopic\r\n",
};
constexpr int kDigitsPerLine = 120;

}  // namespace

namespace io {

StatusCode WriteEps(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                    int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 8) return STATUS_BAD_DEPTH;
    // The rows go out as gray levels whatever the bitmap's palette holds.
    SaveRowSource rows;
    StatusCode status = rows.Open(source, 8, saveFlags | SAVE_GRAY, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    const int64_t w = out.Width, h = out.Height;
    // A picture point is 0.8 of a pixel at 72 points an inch.
    const int64_t pw = w * 1250 / 1000, ph = h * 1250 / 1000;
    ScratchBuffer row(size_t(out.BytesPerLine)), line(kDigitsPerLine + 10);
    if (!row.ok() || !line.ok()) return STATUS_OUT_OF_MEMORY;

    io::ByteWriter file;
    if ((status = file.Create(name)) != STATUS_OK) return status;
    char text[160];
    auto put = [&](const char *s) { file.put(s, std::strlen(s)); };
    put("%!PS-Adobe-3.0 EPSF-3.0\r\n");
    std::snprintf(text, sizeof text, "%%%%TemplateBox:0 0 %lld %lld\r\n", (long long)w, (long long)h);
    put(text);
    std::snprintf(text, sizeof text, "%%%%BoundingBox: 0 0 %lld %lld\r\n", (long long)pw, (long long)ph);
    put(text);
    put("%%PageOrigin:0 0\r\n");
    const struct {
        const char *name;
        int64_t value;
    } sizes[] = {{"width", w}, {"height", h}, {"pixwidth", pw}, {"pixheight", ph}};
    for (const auto &d : sizes) {
        std::snprintf(text, sizeof text, "/%s %lld def\r\n", d.name, (long long)d.value);
        put(text);
    }
    for (const char *l : kProgram) put(l);
    if (!file.good()) return STATUS_WRITE_FAILED;

    static constexpr char kDigits[] = "0123456789ABCDEF";
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int64_t y = 0; y < h; ++y) {
        const int answer = rows.Fetch(int(bottom_first ? h - 1 - y : y), row.data());
        if (answer != 1) return answer;
        // Two digits a byte, a line break after every 120 digits and at the
        // end of the row.
        char *l = reinterpret_cast<char *>(line.data());
        size_t used = 0;
        for (int64_t x = 0; x < w; ++x) {
            const uint8_t v = row.data()[x];
            l[used++] = kDigits[v >> 4];
            l[used++] = kDigits[v & 15];
            if (used == kDigitsPerLine || x == w - 1) {
                l[used++] = '\r';
                l[used++] = '\n';
                if (!file.put(l, used)) return STATUS_WRITE_FAILED;
                used = 0;
            }
        }
    }
    put("%%Trailer\r\n");
    put("showpage\r\n");
    return file.Flush() ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace io
}  // namespace velk

using namespace velk;

extern "C" {

VELK_API StatusCode VELK_LoadEPSFile(const char *name, BitmapDesc *desc, LineCallback callback,
                                     int bitsPerPixel, void *userData) {
    return io::LoadRowByRow(ReadEps, name, desc, callback, bitsPerPixel, userData);
}

VELK_API StatusCode VELK_LoadEPSBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&]() -> StatusCode {
        if (!desc) return STATUS_BAD_PARAMETER;
        desc->Order = ORDER_BGR;
        return io::LoadWholeImage(VELK_LoadEPSFile, name, desc);
    });
}

VELK_API StatusCode VELK_SaveEPSBitmap(const char *name, BitmapDesc *desc) {
    return Guarded([&] { return VELK_SaveFile(name, desc, FMT_EPS, 8, 0, 0, nullptr, nullptr); });
}

}  // extern "C"
