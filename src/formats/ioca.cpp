// IOCA images: structured fields, image parameters and the probe.
#include "formats/ioca.h"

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
        default: break;
        }
    }
    return field.ok();
}

}  // namespace

StatusCode FindIocaPage(io::ByteReader file, int wanted, IocaPage *page) {
    Parameters current, found;
    int pages = 0;
    bool inPage = false;
    StatusCode status = STATUS_OK;
    while (file.remaining() > 0) {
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

}  // namespace velk
