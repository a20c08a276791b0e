// IOCA images: structured fields, image parameters, the probe, the reader
// and the writer.
//
// A MO:DCA file is a sequence of structured fields (an 8-byte introducer:
// 16-bit big-endian length counting itself, class 0xD3, type, category,
// flags, two reserved bytes). An image page is a run of consecutive Image
// Picture Data fields (D3 EE FB) whose IOCA self-defining fields give its
// size, resolution and coding, and whose Image Data fields (FE 92) hold the
// coded rows in pieces.
//
// Damage policy: a field whose length does not fit the file, or parameters
// the format does not allow, are refused before anything is allocated;
// image data that ends early or holds a code the coder cannot decode ends
// the read after the rows decoded before it, with -7 when the structured
// fields around the data broke off and the coder's status otherwise.
#include "formats/ioca.h"

#include <algorithm>
#include <cstring>

#include "ccitt/ccitt.h"
#include "ccitt/ccitt_io.h"
#include "core/limits.h"
#include "formats/raster_rows.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "io/tiff_options.h"

namespace velk {
namespace {

constexpr uint8_t kClass = 0xD3;
constexpr int kIntroducerBytes = 8;

// Resolution in dots per inch from a unit base and a value per unit.
int Resolution(int unitBase, int value) {
    return unitBase == 0 ? value / 10 : unitBase == 1 ? value * 254 / 1000 : value;
}

// What one page has told so far.
struct Parameters {
    IocaPage page;
    bool sized = false, encoded = false, data = false;
};

// The self-defining fields of one Image Picture Data field, up to the
// image data. False for values the format does not allow.
bool ReadParameters(io::ByteReader field, Parameters *p) {
    while (field.remaining() > 0 && !p->data) {
        int id = field.u8();
        if (id == 0xFE) {  // extended codes carry a 16-bit length
            int code = field.u8();
            int length = field.u16be();
            if (code == 0x92) return p->data = true, field.ok();
            field.skip(length);
            continue;
        }
        io::ByteReader body = field.sub(field.u8());
        if (!field.ok()) return false;
        uint8_t v[9] = {};
        switch (id) {
        case 0x94:  // Image Size Parameter
            if (!body.read_exact(v, 9)) return false;
            p->page.xResolution = Resolution(v[0], io::LoadU16BE(v + 1));
            p->page.yResolution = Resolution(v[0], io::LoadU16BE(v + 3));
            p->page.width = io::LoadU16BE(v + 5);
            p->page.height = io::LoadU16BE(v + 7);
            p->sized = true;
            break;
        case 0x95:  // Image Encoding Parameter
            if (!body.read_exact(v, 3) || v[0] < 0x80 || v[0] > 0x82 || (v[1] != 1 && v[1] != 3) ||
                v[2] > 1)
                return false;
            p->page.format = FMT_IOCA_G3_1D + (v[0] - 0x80);
            p->page.topDown = v[1] == 1;
            p->page.lsbFirst = v[2] == 1;
            p->encoded = true;
            break;
        case 0x96:  // Image IDE Size: one bit per element only
            if (!body.read_exact(v, 1) || v[0] != 1) return false;
            break;
        case 0x9B:  // IDE Structure: its flags say which color the 1 bits are
            if (!body.read_exact(v, 1)) return false;
            p->page.zeroIsBlack = (v[0] & 1) != 0;
            break;
        default: break;
        }
    }
    return field.ok();
}


// The coded bytes of one page: the Image Data fields of its run of Image
// Picture Data fields, joined, with the introducers and the other
// self-defining fields between them left out.
class PageData final : public ccitt::ChunkSource {
  public:
    PageData(io::ByteReader file, int64_t firstField) : file_(file) {
        if (!file_.seek(firstField)) failed_ = true;
    }
    size_t Read(uint8_t *out, size_t n) override {
        size_t got = 0;
        while (got < n && !failed_) {
            if (piece_ == 0 && !NextPiece()) break;
            const size_t take = field_.read_some(out + got, size_t(std::min<int64_t>(piece_, int64_t(n - got))));
            if (take == 0) {
                failed_ = true;
                break;
            }
            piece_ -= int64_t(take);
            got += take;
        }
        return got;
    }
    // The structured fields broke off inside the page.
    bool failed() const { return failed_; }

  private:
    // Moves to the next Image Data field; false at the end of the page (or
    // of its image content) and on damage.
    bool NextPiece() {
        for (;;) {
            if (done_ || failed_) return false;
            if (field_.remaining() > 0) {
                const int id = field_.u8();
                if (id == 0xFE) {
                    const int code = field_.u8();
                    const int length = field_.u16be();
                    if (!field_.ok() || length > field_.remaining()) return failed_ = true, false;
                    if (code == 0x92 && length > 0) {
                        piece_ = length;
                        return true;
                    }
                    field_.skip(length);
                } else {
                    const int length = field_.u8();
                    if (!field_.ok() || !field_.skip(length)) return failed_ = true, false;
                    if (id == 0x93) done_ = true;  // End Image Content
                }
                continue;
            }
            if (file_.remaining() < kIntroducerBytes) return done_ = true, false;
            uint8_t h[kIntroducerBytes];
            if (!file_.read_exact(h, sizeof h)) return failed_ = true, false;
            const int length = io::LoadU16BE(h);
            if (length < kIntroducerBytes || (length & 0x8000) || h[2] != kClass)
                return failed_ = true, false;
            if (h[3] != 0xEE || h[4] != 0xFB) return done_ = true, false;  // the page has ended
            field_ = file_.sub(length - kIntroducerBytes);
            if (!field_.ok()) return failed_ = true, false;
            if ((h[5] & 1) && !field_.skip(field_.u8())) return failed_ = true, false;
        }
    }

    io::ByteReader file_, field_;
    int64_t piece_ = 0;
    bool done_ = false, failed_ = false;
};

// Cuts the coded rows into Image Picture Data fields of one Image Data
// field each, 8176 bytes of data apiece; the last one holds what is left.
class FieldSink final : public ccitt::ByteSink {
  public:
    explicit FieldSink(int handle) : out_(handle) {}
    bool Write(const uint8_t *data, size_t n) override {
        while (n > 0) {
            const size_t take = std::min(n, kPieceBytes - used_);
            std::memcpy(piece_ + kHeadBytes + used_, data, take);
            used_ += take, data += take, n -= take;
            if (used_ == kPieceBytes && !Emit()) return false;
        }
        return true;
    }
    // The last, shorter field.
    bool Close() { return used_ == 0 || Emit(); }

  private:
    static constexpr size_t kPieceBytes = 8176;
    static constexpr size_t kHeadBytes = kIntroducerBytes + 4;
    bool Emit() {
        uint8_t *h = piece_;
        h[0] = uint8_t((kHeadBytes + used_) >> 8), h[1] = uint8_t(kHeadBytes + used_);
        h[2] = kClass, h[3] = 0xEE, h[4] = 0xFB, h[5] = h[6] = h[7] = 0;
        h[8] = 0xFE, h[9] = 0x92, h[10] = uint8_t(used_ >> 8), h[11] = uint8_t(used_);
        const bool ok = out_.Write(piece_, kHeadBytes + used_);
        used_ = 0;
        return ok;
    }
    ccitt::HookSink out_;
    uint8_t piece_[kHeadBytes + kPieceBytes];
    size_t used_ = 0;
};

void PutU16BE(uint8_t *p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Resolution written in units per ten inches, as 16 bits.
int TenInchUnits(int dpi, int fallback) {
    if (dpi <= 0) dpi = fallback > 0 ? fallback : 200;
    return std::min(dpi, 6553) * 10;
}

}  // namespace

StatusCode FindIocaPage(io::ByteReader file, int wanted, IocaPage *page) {
    Parameters current, found;
    int pages = 0;
    bool inPage = false;
    StatusCode status = STATUS_OK;
    while (file.remaining() > 0) {
        const int64_t at = file.tell();
        uint8_t h[kIntroducerBytes];
        if (!file.read_exact(h, sizeof h)) {
            status = STATUS_READ_FAILED;
            break;
        }
        int length = io::LoadU16BE(h);
        if (length < kIntroducerBytes || (length & 0x8000) || h[2] != kClass) {
            status = STATUS_FORMAT_NOT_RECOGNISED;
            break;
        }
        io::ByteReader field = file.sub(length - kIntroducerBytes);
        if (!field.ok()) {
            status = STATUS_READ_FAILED;
            break;
        }
        if (h[5] & 1) field.skip(field.u8());  // an extension follows the introducer
        bool picture = h[3] == 0xEE && h[4] == 0xFB;
        if (picture && !inPage) {
            if (pages >= wanted) break;  // the wanted page has ended
            current = Parameters();
            current.page.number = ++pages;
            current.page.firstField = at;
        }
        if (!picture && inPage && current.sized && current.encoded) {
            found = current;
            if (pages >= wanted) break;
        }
        inPage = picture;
        if (picture && !ReadParameters(field, &current)) {
            status = STATUS_FORMAT_NOT_RECOGNISED;
            inPage = false;
            break;
        }
    }
    // A page the data ended in counts; damage after a whole page does not
    // take it back.
    if (inPage && current.sized && current.encoded) found = current;
    if (found.page.number == 0) return status == STATUS_OK ? STATUS_FORMAT_NOT_RECOGNISED : status;
    *page = found.page;
    return STATUS_OK;
}

StatusCode ProbeIoca(const io::ProbeInput &in, ImageFileInfo *info) {
    if (in.head_length < kIntroducerBytes || in.head[2] != kClass) return 0;
    IocaPage page;
    StatusCode status = FindIocaPage(in.Reader(), io::WantedPage(), &page);
    if (status != STATUS_OK) return status;
    if (!io::SetImage(info, page.format, page.width, page.height, 1)) return 0;
    io::SetCompression(info, page.format == FMT_IOCA_G4 ? VELK_COMPRESSION_G4 : VELK_COMPRESSION_G3);
    info->ViewPerspective = page.topDown ? TOP_LEFT : BOTTOM_LEFT;
    info->Page = page.number;
    info->Extra[0] = page.xResolution ? page.xResolution : io::g_tiff_options.XResolution;
    info->Extra[1] = page.yResolution ? page.yResolution : io::g_tiff_options.YResolution;
    return STATUS_OK;
}

StatusCode CheckIocaLoad(const ImageFileInfo &info) {
    return formats::CheckCodedSize(info, int64_t{info.Height} / 8);
}

StatusCode ReadIoca(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                    void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_PARAMETER;
    if (!name) return STATUS_NO_FILE_NAME;
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    IocaPage page;
    status = FindIocaPage(file.Reader(), io::WantedPage(), &page);
    if (status != STATUS_OK) return status;
    if (page.width < 1 || page.height < 1 || page.width != desc->Width || page.height != desc->Height)
        return STATUS_FORMAT_NOT_RECOGNISED;
    status = CheckImageLimits(page.width, page.height, 1);
    if (status != STATUS_OK) return status;

    ccitt::FaxDescription how;
    how.format = page.format;
    how.xResolution = page.xResolution ? page.xResolution : io::g_tiff_options.XResolution;
    how.yResolution = page.yResolution ? page.yResolution : io::g_tiff_options.YResolution;
    how.viewPerspective = page.topDown ? TOP_LEFT : BOTTOM_LEFT;
    how.zeroIsBlack = page.zeroIsBlack;
    status = ccitt::DescribeFaxImage(desc, how);
    if (status != STATUS_OK) return status;
    ccitt::Params p;
    p.width = page.width;
    p.scheme = page.format == FMT_IOCA_G4 ? ccitt::Scheme::kGroup4 : ccitt::Scheme::kGroup3;
    p.twoDimensional = page.format == FMT_IOCA_G3_2D;
    p.lsbFirst = page.lsbFirst;
    PageData data(file.Reader(), page.firstField);
    ccitt::Decoder decoder(p, &data);
    if (decoder.status() != STATUS_OK) return decoder.status();
    status = ccitt::DeliverRows(decoder, desc, callback, userData);
    if (status != STATUS_OK && data.failed()) return STATUS_READ_FAILED;
    return status;
}

StatusCode WriteIoca(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                     int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (format != FMT_IOCA_G3_1D && format != FMT_IOCA_G3_2D && format != FMT_IOCA_G4)
        return STATUS_NOT_SUPPORTED;
    io::SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    if (out.Width < 1 || out.Width > 0xFFFF || out.Height < 1 || out.Height > 0xFFFF)
        return STATUS_EMPTY_SIZE;
    const int x = TenInchUnits(out.XResolution, io::g_tiff_options.XResolution);
    const int y = TenInchUnits(out.YResolution, io::g_tiff_options.YResolution);

    io::HookFile file(name, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    ccitt::HookSink plain(file.handle());
    // Image Data Descriptor: unit base 0 (ten inches), resolutions, size.
    uint8_t idd[17] = {0, 17, kClass, 0xA6, 0xFB, 0, 0, 0, 0};
    PutU16BE(idd + 9, x);
    PutU16BE(idd + 11, y);
    PutU16BE(idd + 13, out.Width);
    PutU16BE(idd + 15, out.Height);
    // Begin Segment, Begin Image Content, Image Size, Image Encoding (the
    // compression, recording algorithm 1: top row first, bit order 0) and
    // Image IDE Size (1 bit).
    uint8_t begin[32] = {0, 32, kClass, 0xEE, 0xFB, 0, 0, 0,
                         0x70, 0, 0x91, 1, 0xFF, 0x94, 9, 0};
    PutU16BE(begin + 16, x);
    PutU16BE(begin + 18, y);
    PutU16BE(begin + 20, out.Width);
    PutU16BE(begin + 22, out.Height);
    const uint8_t encoding[8] = {0x95, 3, uint8_t(0x80 + (format - FMT_IOCA_G3_1D)), 1, 0, 0x96, 1, 1};
    std::memcpy(begin + 24, encoding, sizeof encoding);
    if (!plain.Write(idd, sizeof idd) || !plain.Write(begin, sizeof begin)) return STATUS_WRITE_FAILED;

    ccitt::Params p;
    p.width = out.Width;
    p.scheme = format == FMT_IOCA_G4 ? ccitt::Scheme::kGroup4 : ccitt::Scheme::kGroup3;
    p.twoDimensional = format == FMT_IOCA_G3_2D;
    p.alignEol = true;
    FieldSink pieces(file.handle());
    ccitt::Encoder encoder(p, &pieces);
    if (encoder.status() != STATUS_OK) return encoder.status();
    status = ccitt::EncodeRows(rows, encoder);
    if (status != STATUS_OK) return status;
    // End Image Content, End Segment.
    const uint8_t end[12] = {0, 12, kClass, 0xEE, 0xFB, 0, 0, 0, 0x93, 0, 0x71, 0};
    if (!pieces.Close() || !plain.Write(end, sizeof end)) return STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk
