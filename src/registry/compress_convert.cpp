// VELK_CompressBMP and its siblings: a file of another format compressed
// row by row through that format's reader, without building a bitmap.
#include <cstring>
#include <string>

#include "cmp/compress_file.h"
#include "color/convert.h"
#include "core/core.h"
#include "core/guard.h"
#include "io/format_table.h"
#include "io/hooks.h"
#include "io/save_target.h"

namespace velk {

namespace {

// "dir.x/name.bmp" -> "dir.x/name.ALF"; the extension is searched in the
// last path component only.
std::string AlphaFileName(const char *target) {
    std::string name(target);
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    // In "dir.x/name" the dot at 5 minus 2 positions precedes the slash, so it belongs to the
    // directory and the result is "dir.x/name.ALF".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + ".ALF";
    return name.substr(0, dot) + ".ALF";
}

// State of one conversion, handed to the reader as user data. Deliver receives the rows, calls
// Begin once on the first of them and Take for each; Take fills the row group of `file` and feeds
// it when full. A last, partly filled group is left for CompressFileOfFormat to feed.
struct ConvertRun {
    const char *target = nullptr;
    int kind = 0, quality = 0;
    bool alpha = false;
    FileCompression file;
    // The alpha file is written beside its target and replaces it only
    // when the whole conversion succeeded, as the main file does.
    std::string alpha_name;
    io::SaveTarget alpha_target;
    // Stays -1 when no alpha file is being written; Take tests this rather than `alpha`, which
    // only records the request.
    int alpha_handle = -1;
    BitmapDesc shape{};  // what the compression runs on, alive until it ends
    bool gray = false;
    // Rows placed in the group but not yet fed; also the index where the next row goes.
    int rows_in_group = 0;
    // The first failure sticks: later deliveries see it, skip their rows and return it again.
    StatusCode status = STATUS_OK;
    VELK_RGBQUAD colors[256] = {};
    ScratchBuffer row;
    ScratchBuffer alpha_row;

    // Runs before the members are destroyed, so the handle is closed before `alpha_target` goes
    // away. CloseAlpha may be called twice, since it resets the handle.
    ~ConvertRun() { CloseAlpha(); }

    void CloseAlpha() {
        if (alpha_handle >= 0) io::Hooks().Close(alpha_handle);
        alpha_handle = -1;
    }

    // Starts on the first delivery, when the reader has described the image.
    StatusCode Begin(BitmapDesc *desc) {
        // Only 8-bit images flagged as gray are compressed as gray; the rest, color palettes
        // included, are compressed as 24-bit BGR.
        gray = desc->BitsPerPixel == 8 && (desc->Flags & GRAY_PALETTE);
        shape.Width = desc->Width;
        shape.Height = desc->Height;
        shape.BitsPerPixel = gray ? 8 : 24;
        shape.Flags = gray ? GRAY_PALETTE : 0;
        shape.Order = ORDER_BGR;
        shape.ViewPerspective = desc->ViewPerspective;
        shape.XResolution = desc->XResolution;
        shape.YResolution = desc->YResolution;
        ColorsInForce(desc, colors);
        // Take converts in place, so `row` must fit both the stored row and its 24-bit form. For
        // 100 pixels, an 8-bit source needs 300 bytes after conversion, while a 32-bit source
        // already needs 400 before it.
        size_t bytes = size_t(desc->BytesPerLine) > size_t(desc->Width) * 3 ? size_t(desc->BytesPerLine)
                                                                            : size_t(desc->Width) * 3;
        if (!row.Reset(bytes)) return STATUS_OUT_OF_MEMORY;
        if (alpha && desc->BitsPerPixel == 32) {
            // Without an alpha file the channel is skipped.
            alpha_name = AlphaFileName(target);
            if (alpha_target.Begin(alpha_name.c_str(), false) == STATUS_OK)
                alpha_handle = io::Hooks().Open(alpha_name.c_str(), io::kOpenForWriting,
                                                IO_PERMIT_WRITE);
            if (alpha_handle >= 0 && !alpha_row.Reset(size_t(desc->Width))) return STATUS_OUT_OF_MEMORY;
        }
        // Twelve bytes per pixel of width, computed in 64 bits and capped at 1 << 30 so that the
        // cast to int holds: width 1000 gives 12000.
        int64_t bufferSize = int64_t(desc->Width) * 12;
        return file.Begin(&shape, kind, quality, nullptr,
                          int(bufferSize > 0 && bufferSize < (1 << 30) ? bufferSize : 1 << 30));
    }

    StatusCode Take(BitmapDesc *desc, const uint8_t *src) {
        // Works on a copy because the conversion below overwrites its buffer; the reader's own row
        // stays unchanged.
        std::memcpy(row.data(), src, size_t(desc->BytesPerLine));
        uint8_t *dst = file.group() + size_t(rows_in_group) * size_t(file.row_bytes());
        if (gray) {
            // The level comes from the palette, not from the index, so a gray palette running from
            // white to black still gives the right picture. One component is enough, as gray has
            // all three equal.
            for (int x = 0; x < desc->Width; ++x) dst[x] = colors[row.data()[x]].rgbRed;
        } else {
            if (alpha_handle >= 0) {
                // Takes the fourth byte of each 32-bit pixel, one alpha byte per pixel and no
                // padding between rows.
                for (int x = 0; x < desc->Width; ++x) alpha_row.data()[x] = src[4 * x + 3];
                int n = io::Hooks().Write(alpha_handle, alpha_row.data(), unsigned(desc->Width));
                // A short write counts as a failure and ends the whole conversion, unlike a
                // failure to open the alpha file in Begin.
                if (n != desc->Width) return STATUS_WRITE_FAILED;
            }
            StatusCode s = STATUS_OK;
            // Rows already in 24-bit BGR skip the conversion. For palette depths the colors come
            // from `colors`, so the order of `desc` is not passed on.
            if (desc->BitsPerPixel != 24 || desc->Order != ORDER_BGR)
                s = ConvertBuffer(row.data(), desc->Width, desc->BitsPerPixel, 24,
                                  desc->BitsPerPixel > 8 ? desc->Order : ORDER_BGR, ORDER_BGR, colors,
                                  nullptr);
            if (s != STATUS_OK) return s;
            std::memcpy(dst, row.data(), size_t(file.row_bytes()));
        }
        // The counter returns to 0 before Feed, so the next row starts again at the top of the
        // group.
        if (++rows_in_group == kFileGroupRows) {
            rows_in_group = 0;
            return file.Feed();
        }
        return STATUS_OK;
    }

    // The answer that stops a reader whose rows come interlaced: they are
    // compressed in stored order from the whole image instead.
    static constexpr int kRowsOutOfOrder = 3;
    // Set by CompressWholeImage, whose rows no longer arrive interlaced, so that Deliver accepts
    // them.
    bool take_interlaced = false;

    // Answers 1 to go on; another value is meant to stop the reader. Interlaced rows are turned
    // down only before compression has begun, so `file` has received no rows yet and the same run
    // can start over from the whole image.
    static int Deliver(BitmapDesc *desc, uint8_t *rows, int rowCount, void *userData) {
        auto &r = *static_cast<ConvertRun *>(userData);
        if (!r.file.begun() && (desc->Flags & INTERLACED) && !r.take_interlaced) return kRowsOutOfOrder;
        if (r.status == STATUS_OK && !r.file.begun()) r.status = r.Begin(desc);
        for (int i = 0; i < rowCount && r.status == STATUS_OK; ++i)
            r.status = r.Take(desc, rows + size_t(i) * size_t(desc->BytesPerLine));
        return r.status == STATUS_OK ? 1 : r.status;
    }
};

// Decodes the whole image first and feeds its rows in stored order.
StatusCode CompressWholeImage(const io::FormatEntry &entry, const char *source, BitmapDesc *whole,
                              ConvertRun *run) {
    StatusCode status = entry.read_whole(source, whole);
    if (status != STATUS_OK) return status;
    // The decoded image is fed in stored order, so the flag no longer describes how its rows
    // arrive.
    whole->Flags &= ~INTERLACED;
    run->take_interlaced = true;
    ScratchBuffer row(size_t(whole->BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    ScopedAccess access(whole);
    for (int y = 0; y < whole->Height; ++y) {
        const int got = VELK_GetBitmapRow(whole, row.data(), y, whole->BytesPerLine);
        if (got < 0) return got;
        // Goes through the same callback as the row reader, so Begin, the grouping and the sticky
        // status work alike on both routes.
        const int answer = ConvertRun::Deliver(whole, row.data(), 1, run);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

// Both reading routes end in the same closing steps. Once Create has succeeded, errors are carried
// in `s` instead of being returned at once, because both Finish calls must learn whether the
// conversion succeeded.
StatusCode CompressFileOfFormat(int format, const char *source, const char *target, int kind,
                                int quality, bool alpha) {
    const io::FormatEntry *entry = io::FindFormat(format);
    if (!entry || !entry->read) return STATUS_NOT_SUPPORTED;
    ImageFileInfo info{};
    StatusCode s = VELK_FileInfo(source, &info);
    if (s != STATUS_OK) return s;
    // Depths below 8 are refused before the target is created.
    if (info.BitsPerPixel < 8) return STATUS_NOT_SUPPORTED;
    ConvertRun run;
    run.target = target;
    run.kind = kind;
    run.quality = quality;
    run.alpha = alpha;
    if ((s = run.file.Create(target)) != STATUS_OK) return s;
    BitmapDesc desc{};
    s = entry->read(source, &desc, ConvertRun::Deliver, info.BitsPerPixel, &run);
    if (s == ConvertRun::kRowsOutOfOrder) {
        // Releases whatever the stopped reader left in `desc`, which then receives the whole
        // image.
        VELK_FreeBitmap(&desc);
        s = entry->read_whole ? CompressWholeImage(*entry, source, &desc, &run) : STATUS_NOT_SUPPORTED;
    }
    // Catches a failure inside the callback even if the reader itself reported success.
    if (s == STATUS_OK && run.status != STATUS_OK) s = run.status;
    if (s == STATUS_OK && !run.file.begun()) s = STATUS_READ_FAILED;  // no rows came
    // Feeds the rows left when the height is not a multiple of kFileGroupRows; with groups of 16,
    // a 40-row image would leave 8 here.
    if (s == STATUS_OK && run.rows_in_group > 0) s = run.file.Feed();
    // The alpha file first: it was begun inside the main file's save.
    const bool had_alpha = run.alpha_handle >= 0;
    run.CloseAlpha();
    const StatusCode alpha_saved = run.alpha_target.Finish(s);
    // The outcome of the alpha save counts only if an alpha file was really being written, and it
    // never hides an earlier error. A failure here also reaches the main file's Finish.
    if (s == STATUS_OK && had_alpha && alpha_saved != STATUS_OK) s = alpha_saved;
    s = run.file.Finish(s);
    VELK_FreeBitmap(&desc);
    return s;
}

}  // namespace

}  // namespace velk

using velk::CompressFileOfFormat;

extern "C" {

// The siblings differ only in the format they pass on, and that format selects the reader.
// `reserved` is not used. A nonzero `alpha` has an effect only when the reader delivers 32-bit
// rows.
VELK_API StatusCode VELK_CompressBMP(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha) {
    return velk::Guarded([&]() -> StatusCode {
        return CompressFileOfFormat(FMT_BMP, source, target, kind, quality, alpha != 0);
    });
}
VELK_API StatusCode VELK_CompressTIF(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha) {
    return velk::Guarded([&]() -> StatusCode {
        return CompressFileOfFormat(FMT_TIF, source, target, kind, quality, alpha != 0);
    });
}
// A reader that flags its image INTERLACED, as GIF files can be, is stopped at its first delivery
// and the image is decoded whole.
VELK_API StatusCode VELK_CompressGIF(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha) {
    return velk::Guarded([&]() -> StatusCode {
        return CompressFileOfFormat(FMT_GIF, source, target, kind, quality, alpha != 0);
    });
}
VELK_API StatusCode VELK_CompressPCX(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha) {
    return velk::Guarded([&]() -> StatusCode {
        return CompressFileOfFormat(FMT_PCX, source, target, kind, quality, alpha != 0);
    });
}
VELK_API StatusCode VELK_CompressTGA(const char *source, const char *target, int kind, int quality,
                                     int reserved, int alpha) {
    return velk::Guarded([&]() -> StatusCode {
        return CompressFileOfFormat(FMT_TGA, source, target, kind, quality, alpha != 0);
    });
}

}  // extern "C"
