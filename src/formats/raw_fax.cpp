// Headerless Group 3 and Group 4 fax data.
//
// Damage policy: the callback's description is checked whole (format,
// size, depth, a data offset inside the file) before anything is decoded;
// coded data that ends early or holds a code the coder cannot decode ends
// the read with the coder's status after the rows decoded before it.
#include "formats/raw_fax.h"

#include "ccitt/ccitt.h"
#include "ccitt/ccitt_io.h"
#include "core/limits.h"
#include "io/byte_reader.h"
#include "io/file_info.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk {
namespace {

// The coder's settings for a format code; false for another code.
bool SchemeOf(int format, ccitt::Params *p) {
    switch (format) {
        case FMT_RAW_G3_1D: p->scheme = ccitt::Scheme::kGroup3; return true;
        case FMT_RAW_G3_2D:
            p->scheme = ccitt::Scheme::kGroup3;
            p->twoDimensional = true;
            return true;
        case FMT_RAW_G4: p->scheme = ccitt::Scheme::kGroup4; return true;
        default: return false;
    }
}

// What the callback tells must describe a 1-bit image of the size already
// probed, with its data inside the file.
StatusCode CheckDescription(const LoadInfo &info, const BitmapDesc &desc, int64_t fileSize) {
    ccitt::Params unused;
    if (!SchemeOf(info.Format, &unused)) return STATUS_FORMAT_NOT_RECOGNISED;
    if (info.BitsPerPixel != 0 && info.BitsPerPixel != 1) return STATUS_FORMAT_NOT_RECOGNISED;
    if (info.Width != desc.Width || info.Height != desc.Height || info.Width < 1 || info.Height < 1)
        return STATUS_FORMAT_NOT_RECOGNISED;
    if (info.Offset < 0 || (fileSize >= 0 && info.Offset > fileSize)) return STATUS_FORMAT_NOT_RECOGNISED;
    return CheckImageLimits(info.Width, info.Height, 1);
}

}  // namespace

StatusCode ReadRawFax(const char *name, BitmapDesc *desc, LineCallback callback, int bitsPerPixel,
                      void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_PARAMETER;
    if (!name) return STATUS_NO_FILE_NAME;
    const LoadInfoCallback describe = io::CurrentLoadInfoCallback();
    if (!describe) return STATUS_FORMAT_NOT_RECOGNISED;
    io::InputFile file;
    StatusCode status = file.Open(name);
    if (status != STATUS_OK) return status;
    LoadInfo info{};
    if (io::Hooks().Seek(file.handle(), 0, 0) != 0) return STATUS_SEEK_FAILED;
    const int answer = describe(file.handle(), &info);
    file.source()->Invalidate();  // the callback moved the handle
    if (answer != STATUS_OK) return answer;
    status = CheckDescription(info, *desc, file.source()->size());
    if (status != STATUS_OK) return status;

    ccitt::Params p;
    p.width = info.Width;
    SchemeOf(info.Format, &p);
    p.lsbFirst = (info.Flags & LOADINFO_LSB_FIRST) != 0;
    ccitt::FaxDescription how;
    how.format = info.Format;
    how.xResolution = info.XResolution;
    how.yResolution = info.YResolution;
    how.viewPerspective = (info.Flags & LOADINFO_TOP_DOWN) ? TOP_LEFT : BOTTOM_LEFT;
    how.zeroIsBlack = (info.Flags & LOADINFO_ONE_IS_WHITE) != 0;
    status = ccitt::DescribeFaxImage(desc, how);
    if (status != STATUS_OK) return status;

    io::ByteReader all = file.Reader();
    if (!all.seek(info.Offset)) return STATUS_SEEK_FAILED;
    ccitt::ReaderSource data(all);
    ccitt::Decoder decoder(p, &data);
    if (decoder.status() != STATUS_OK) return decoder.status();
    status = ccitt::DeliverRows(decoder, desc, callback, userData);
    if (status != STATUS_OK && !data.ok()) return STATUS_READ_FAILED;
    return status;
}

StatusCode WriteRawFax(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                       int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    ccitt::Params p;
    if (!SchemeOf(format, &p)) return STATUS_NOT_SUPPORTED;
    io::SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    p.width = rows.output().Width;
    p.alignEol = true;
    io::HookFile file(name, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    ccitt::HookSink sink(file.handle());
    ccitt::Encoder encoder(p, &sink);
    if (encoder.status() != STATUS_OK) return encoder.status();
    return ccitt::EncodeRows(rows, encoder);
}

}  // namespace velk
