// PDF pages of printed surfaces: objects, an image per page, the page tree
// and the cross-reference table.
#include "platform/pdf_writer.h"

#include <cstdio>
#include <cstring>

#include "platform/gdi.h"

namespace velk::platform {

// Writes a PDF in one forward pass, noting the file offset at which each object starts so that the
// closing table can list them. Open comes first, because it reserves object numbers 1 and 2.
// AddPage then appends an image, a content stream and a page object, and remembers the page's
// number. Finish adds the info object, fills the two reserved places and writes the table. Within
// a call the writes are chained through `ok`, so a failed one skips those after it.
void RunLengthEncode(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // Runs of 2 to 128 give 255 down to 129, so a run never produces the end marker 128.
            // Five bytes of 7 become 252, 7.
            out->push_back(uint8_t(257 - run));
            out->push_back(data[i]);
            i += run;
            continue;
        }
        // Literal bytes up to the next run of two or more.
        size_t n = 0;
        while (i + n < size && n < 128 && !(i + n + 1 < size && data[i + n] == data[i + n + 1])) ++n;
        if (n == 0) n = 1;
        // The bytes 1 2 3 3 give a literal of two, coded 1, 1, 2, and the next round codes the
        // pair as 255, 3.
        out->push_back(uint8_t(n - 1));
        out->insert(out->end(), data + i, data + i + n);
        i += n;
    }
    out->push_back(128);
}

namespace {

std::string Number(double v) {
    char text[32];
    // Fixed notation, because PDF numbers have no exponent form; 612 becomes 612.0000.
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// A text string: parentheses and backslashes escaped, other bytes as they are.
std::string TextString(const std::string &s) {
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

}  // namespace

int PdfDocument::NewObject() {
    // Call this right before writing the object, since the bytes written so far become its offset.
    // Object n is found at offsets_[n - 1], so the first one after Open is number 3.
    offsets_.push_back(file_.written());
    return int(offsets_.size());
}

bool PdfDocument::Open(const char *path, const char *title) {
    offsets_.clear();
    page_objects_.clear();
    title_ = title ? title : "";
    if (!file_.Open(path)) return false;
    // Objects 1 and 2 (catalog and page tree) are written last; their
    // places are reserved here.
    offsets_.assign(2, 0);
    // The second line is a PDF comment of bytes above 127, which marks the file as binary for
    // tools that would treat it as text.
    return Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

bool PdfDocument::AddPage(const Surface &s, const uint32_t *colors, double w, double h) {
    const bool indexed = s.depth <= 8;
    const int bits = indexed ? s.depth : 8;
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 17 / 8 = 2 bytes. The surface's
    // stride may be larger, so rows are copied one by one.
    const size_t row_bytes = indexed ? size_t(s.width * s.depth + 7) / 8 : size_t(s.width) * 3;
    std::vector<uint8_t> pixels(row_bytes * size_t(s.height));
    for (int y = 0; y < s.height; ++y) {
        const uint8_t *src = s.pixels + y * s.stride;
        uint8_t *dst = pixels.data() + row_bytes * size_t(y);
        if (indexed) {
            std::memcpy(dst, src, row_bytes);
            continue;
        }
        for (int x = 0; x < s.width; ++x) {
            const uint32_t c = UnpackDeep(GetValue(src, x, s.depth), s.depth);
            // The unpacked color has red in its low byte, and DeviceRGB wants red first.
            dst[3 * x] = uint8_t(c);
            dst[3 * x + 1] = uint8_t(c >> 8);
            dst[3 * x + 2] = uint8_t(c >> 16);
        }
    }
    std::vector<uint8_t> coded;
    RunLengthEncode(pixels.data(), pixels.size(), &coded);

    std::string space = "/DeviceRGB";
    if (indexed) {
        // The palette is written as hex triples after its highest index, so `colors` must hold 1
        // << depth entries; for depth 4 that is 16 entries and index 15. Deeper surfaces never
        // read it.
        space = "[/Indexed /DeviceRGB " + std::to_string((1 << s.depth) - 1) + " <";
        char hex[8];
        for (int i = 0; i < (1 << s.depth); ++i) {
            std::snprintf(hex, sizeof hex, "%02X%02X%02X", colors[i] & 0xFF, (colors[i] >> 8) & 0xFF,
                          (colors[i] >> 16) & 0xFF);
            space += hex;
        }
        space += ">]";
    }
    const int image = NewObject();
    bool ok = Put(std::to_string(image) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
                  std::to_string(s.width) + " /Height " + std::to_string(s.height) + " /ColorSpace " + space +
                  " /BitsPerComponent " + std::to_string(bits) + " /Filter /RunLengthDecode /Length " +
                  std::to_string(coded.size()) + " >>\nstream\n");
    ok = ok && file_.Write(coded.data(), coded.size()) && Put("\nendstream\nendobj\n");
    // An image is drawn into a unit square, so the matrix scales it to w by h points and it fills
    // the page.
    const std::string content = "q " + Number(w) + " 0 0 " + Number(h) + " 0 0 cm /Im0 Do Q\n";
    const int contents = NewObject();
    ok = ok && Put(std::to_string(contents) + " 0 obj\n<< /Length " + std::to_string(content.size()) +
                   " >>\nstream\n" + content + "endstream\nendobj\n");
    const int page = NewObject();
    ok = ok && Put(std::to_string(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(w) +
                   " " + Number(h) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
                   " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
    page_objects_.push_back(page);
    return ok;
}

bool PdfDocument::Finish() {
    const int info = NewObject();
    bool ok = Put(std::to_string(info) + " 0 obj\n<< /Title " + TextString(title_) +
                  " /Producer (velk) >>\nendobj\n");
    // Stored just before object 1 is written, replacing the zero that Open left; object 2 follows
    // the same way.
    offsets_[0] = file_.written();
    ok = ok && Put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets_[1] = file_.written();
    std::string kids;
    for (int page : page_objects_) kids += std::to_string(page) + " 0 R ";
    ok = ok && Put("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_objects_.size()) +
                   " >>\nendobj\n");
    const long long xref = file_.written();
    // The extra entry is the free object 0. One page makes six objects, so the table starts with 0
    // 7.
    std::string table = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    char line[24];
    for (long long offset : offsets_) {
        // A table entry must be exactly 20 bytes, so the space before the newline matters.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", offset);
        table += line;
    }
    ok = ok && Put(table) &&
         Put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
             std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    if (!ok) {
        file_.Abandon();
        return false;
    }
    return file_.Commit();
}

}  // namespace velk::platform
