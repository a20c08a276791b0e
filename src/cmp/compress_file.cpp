// File-level compression: VELK_CompressBitmap and the file sink under it.
#include "cmp/compress_file.h"

#include <cstdlib>
#include <cstring>

#include "cmp/buffer_compression.h"
#include "core/guard.h"
#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"
#include "color/convert.h"
#include "core/core.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"

namespace velk {

// Compresses bitmap rows into a file in groups of 16. A FileCompression goes through Create,
// Begin, then a filled group() and Feed for each group, and Finish; the buffer coder hands its
// output back through the Append and WriteAt callbacks. CompressBitmapToFile takes its rows from a
// bitmap and WriteCompressed from the save pipeline, and both bring them to 8-bit gray or 24-bit
// blue-green-red, top row first. Their loops stop at the first failure and pass that status on to
// Finish, which decides what becomes of the target.
StatusCode FileCompression::Create(const char *name) {
    Abandon();
    if (!name) return STATUS_CREATE_FAILED;
    StatusCode s = target_.Begin(name, false);
    if (s != STATUS_OK) return s;
    handle_ = io::Hooks().Open(name, io::kOpenForWriting, IO_PERMIT_WRITE);
    return handle_ < 0 ? target_.Finish(STATUS_CREATE_FAILED) : STATUS_OK;
}

StatusCode FileCompression::Begin(BitmapDesc *shape, int kind, int quality,
                                  const StampSource *stamp, int bufferSize) {
    // A Create that succeeded must come first, and a compression that is already running is not
    // started again.
    if (handle_ < 0 || started_) return STATUS_CREATE_FAILED;
    int64_t rowBytes = int64_t(shape->Width) * (shape->BitsPerPixel / 8);
    // With at most 65535 pixels of 3 bytes, a group takes at most 65535 * 3 * 16 = 3145680 bytes,
    // so the int products below cannot overflow.
    if (shape->Width <= 0 || shape->Width > 65535) return STATUS_CODER_CANNOT_OPEN;
    row_bytes_ = int(rowBytes);
    if (!group_.Reset(size_t(row_bytes_) * kFileGroupRows)) return STATUS_OUT_OF_MEMORY;
    int32_t size = bufferSize > 0 ? bufferSize : 16384;
    // Without a requested size the tries are 16384, 8192, 4096, 2048 and 1024 bytes; 1024 is below
    // 2000, so a failure there ends the loop. A size the caller asked for is tried once.
    while (!(output_ = static_cast<uint8_t *>(std::malloc(size_t(size))))) {
        if (bufferSize > 0 || size < 2000) return STATUS_OUT_OF_MEMORY;
        size /= 2;
    }
    CompressSink sink;
    sink.append = Append;
    sink.write_at = WriteAt;
    // The sink keeps this object's address, so the object must stay where it is until the
    // compression has ended.
    sink.context = this;
    StatusCode s = StartBufferCompression(shape, sink, row_bytes_ * kFileGroupRows, size, output_,
                                          kind, quality, stamp);
    started_ = s == STATUS_OK;
    return s;
}

StatusCode FileCompression::Feed() { return VELK_CompressBuffer(group_.data()); }

StatusCode FileCompression::Finish(StatusCode soFar) {
    StatusCode s = soFar;
    if (started_) {
        // Cleared before the end call so that Abandon below does not end the same compression a
        // second time. The end call is made even after an earlier failure, but its status counts
        // only when soFar was good.
        started_ = false;
        StatusCode end = VELK_EndCompressBuffer();
        if (s == STATUS_OK) s = end;
    }
    // The handle has to be closed before the target finishes, because a successful finish renames
    // the file.
    Abandon();
    return target_.Finish(s);
}

// The compression is ended while the handle and the output buffer still exist, since both were
// given to it in Begin. Each member is then put back to its empty state, so a second call, such as
// the destructor's after Finish, finds nothing to release.
void FileCompression::Abandon() {
    if (started_) VELK_EndCompressBuffer();
    started_ = false;
    if (handle_ >= 0) io::Hooks().Close(handle_);
    handle_ = -1;
    std::free(output_);
    output_ = nullptr;
}

StatusCode FileCompression::Append(void *context, const uint8_t *bytes, int32_t count) {
    auto *f = static_cast<FileCompression *>(context);
    int written = io::Hooks().Write(f->handle_, bytes, unsigned(count));
    // A short write counts as a failure too, for instance when the disk is full.
    return written == count ? STATUS_OK : STATUS_WRITE_FAILED;
}

StatusCode FileCompression::WriteAt(void *context, int32_t position, const uint8_t *bytes,
                                    int32_t count) {
    auto *f = static_cast<FileCompression *>(context);
    if (io::Hooks().Seek(f->handle_, position, 0) != position) return STATUS_SEEK_FAILED;
    int written = io::Hooks().Write(f->handle_, bytes, unsigned(count));
    // The position returns to the end of the file even after a short write, so that the next
    // Append continues behind the last byte. The count of the rewrite is judged only after that.
    if (io::Hooks().Seek(f->handle_, 0, 2) < 0) return STATUS_SEEK_FAILED;
    return written == count ? STATUS_OK : STATUS_WRITE_FAILED;
}

namespace {

// Rows of a bitmap brought to 8-bit gray or 24-bit blue-green-red.
class BitmapRows {
  public:
    StatusCode Open(BitmapDesc *bitmap, bool gray) {
        bitmap_ = bitmap;
        gray_ = gray;
        ColorsInForce(bitmap, colors_);
        size_t bytes = size_t(bitmap->BytesPerLine);
        // Rows are converted in place, so the buffer must hold the larger of the stored and the
        // converted row: 1000 pixels at 1 bit pack into 125 bytes but take 3000 as 24-bit.
        size_t wide = size_t(bitmap->Width) * 3;
        return row_.Reset(bytes > wide ? bytes : wide) ? STATUS_OK : STATUS_OUT_OF_MEMORY;
    }
    // Picture row y (0 = top) into out.
    StatusCode Fetch(int y, uint8_t *out) {
        const BitmapDesc &b = *bitmap_;
        // In a bitmap of 100 rows stored bottom first, picture row 0 is stored row 99.
        int stored = b.ViewPerspective == TOP_LEFT ? y : b.Height - 1 - y;
        int got = VELK_GetBitmapRow(bitmap_, row_.data(), stored, b.BytesPerLine);
        if (got < 0) return got;
        if (got < b.BytesPerLine) return STATUS_READ_FAILED;
        StatusCode s = STATUS_OK;
        if (gray_) {
            s = ConvertBuffer(row_.data(), b.Width, b.BitsPerPixel, CONVERT_GRAY, b.Order, b.Order,
                              colors_, nullptr);
            std::memcpy(out, row_.data(), size_t(b.Width));
        } else {
            // Pixels of 8 bits or less are palette indices without a byte order of their own, so
            // the bitmap's Order is passed on only for deeper ones.
            if (b.BitsPerPixel != 24 || b.Order != ORDER_BGR)
                s = ConvertBuffer(row_.data(), b.Width, b.BitsPerPixel, 24,
                                  b.BitsPerPixel > 8 ? b.Order : ORDER_BGR, ORDER_BGR, colors_,
                                  nullptr);
            std::memcpy(out, row_.data(), size_t(b.Width) * 3);
        }
        return s;
    }

  private:
    BitmapDesc *bitmap_ = nullptr;
    bool gray_ = false;
    VELK_RGBQUAD colors_[256] = {};
    ScratchBuffer row_;
};

}  // namespace

StatusCode CompressBitmapToFile(BitmapDesc *bitmap, const char *name, int kind, int quality,
                                const StampSource *stamp) {
    QualitySetting q;
    // The arguments are checked before Create, so a refused call leaves an existing file of that
    // name untouched.
    StatusCode s = MapKindAndQuality(kind, quality, &q);
    if (s != STATUS_OK) return s;
    if (kind != 0 && quality < 2) return STATUS_BAD_QUALITY;
    if (!bitmap || !(bitmap->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    if (!IsValidDepth(bitmap->BitsPerPixel)) return STATUS_BAD_DEPTH;
    const int bpp = bitmap->BitsPerPixel;
    // A 1-bit bitmap is coded as gray whatever its palette holds; 4- and 8-bit ones need the
    // GRAY_PALETTE flag, otherwise they become 24-bit.
    const bool gray = bpp == 1 || ((bpp == 4 || bpp == 8) && (bitmap->Flags & GRAY_PALETTE));

    // The converted copy the compression is started on: rows arrive top
    // first, so the file says so.
    BitmapDesc shape{};
    shape.Width = bitmap->Width;
    shape.Height = bitmap->Height;
    shape.BitsPerPixel = gray ? 8 : 24;
    shape.Flags = gray ? GRAY_PALETTE : 0;
    shape.Order = ORDER_BGR;
    shape.ViewPerspective = TOP_LEFT;
    shape.XResolution = bitmap->XResolution;
    shape.YResolution = bitmap->YResolution;

    ScopedAccess access(bitmap);
    BitmapRows rows;
    if ((s = rows.Open(bitmap, gray)) != STATUS_OK) return s;
    FileCompression file;
    s = file.Create(name);
    if (s == STATUS_OK) s = file.Begin(&shape, kind, quality, stamp);
    // A height of 40 gives groups of 16, 16 and 8 rows. In the last one the buffer still holds
    // older rows after the first 8, and Feed passes no row count, so the coder has to go by
    // shape.Height.
    for (int y = 0; s == STATUS_OK && y < shape.Height; y += kFileGroupRows) {
        int n = shape.Height - y < kFileGroupRows ? shape.Height - y : kFileGroupRows;
        for (int i = 0; i < n && s == STATUS_OK; ++i)
            s = rows.Fetch(y + i, file.group() + size_t(i) * size_t(file.row_bytes()));
        if (s == STATUS_OK) s = file.Feed();
    }
    return file.Finish(s);
}

}  // namespace velk

extern "C" VELK_API StatusCode VELK_CompressBitmap(BitmapDesc *bitmap, const char *name, int kind,
                                                   int quality, int reserved) {
    return velk::Guarded([&]() -> StatusCode {
        return velk::CompressBitmapToFile(bitmap, name, kind, quality, nullptr);
    });
}

namespace velk {

int CompressionKindOfFormat(int format) {
    struct Pair {
        int format, kind;
    };
    static constexpr Pair kPairs[] = {{FMT_JFIF, 1},     {FMT_TIF_JPEG, 2},     {FMT_CMP_WRITE, 0},
                                      {FMT_JFIF_411, 3}, {FMT_TIF_JPEG_411, 4}, {FMT_JFIF_422, 5},
                                      {FMT_TIF_JPEG_422, 6}};
    for (const Pair &p : kPairs)
        if (p.format == format) return p.kind;
    // The answer is negative, which is what CheckCompressedSave tests for, while 0 is a valid
    // kind.
    return kNoCompressionKind;
}

StatusCode CheckCompressedSave(int format, int bitsPerPixel, int quality, int) {
    const int kind = CompressionKindOfFormat(format);
    if (kind < 0) return STATUS_NOT_SUPPORTED;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return STATUS_BAD_DEPTH;
    QualitySetting q;
    StatusCode s = MapKindAndQuality(kind, quality, &q);
    if (s != STATUS_OK) return s;
    // The scale the quantization tables are built with: doubled for gray
    // rows of a kind that halves color rows.
    const int scale = bitsPerPixel == 8 && q.halve_rows ? 2 * q.scale : q.scale;
    return scale > 0 && scale <= 255 ? STATUS_OK : STATUS_CODER_BAD_SCALE;
}

StatusCode WriteCompressed(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                           int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    StatusCode s = CheckCompressedSave(format, bitsPerPixel, quality, saveFlags);
    if (s != STATUS_OK) return s;
    const int kind = CompressionKindOfFormat(format);
    // Deep rows arrive blue-green-red; 8-bit rows are gray levels.
    const bool gray = bitsPerPixel == 8;
    io::SaveRowSource rows;
    s = rows.Open(source, gray ? 8 : 24, saveFlags | (gray ? io::SAVE_GRAY : io::SAVE_BGR), callback,
                  userData);
    if (s != STATUS_OK) return s;
    // Size and resolution come from the pipeline's output description and not from the source,
    // since the rows handed out are the converted ones.
    const BitmapDesc &out = rows.output();
    BitmapDesc shape{};
    shape.Width = out.Width;
    shape.Height = out.Height;
    shape.BitsPerPixel = gray ? 8 : 24;
    shape.Flags = gray ? GRAY_PALETTE : 0;
    shape.Order = ORDER_BGR;
    shape.ViewPerspective = TOP_LEFT;
    shape.XResolution = out.XResolution;
    shape.YResolution = out.YResolution;
    ScratchBuffer row(size_t(out.BytesPerLine > 0 ? out.BytesPerLine : 1));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    FileCompression file;
    s = file.Create(name);
    if (s == STATUS_OK) s = file.Begin(&shape, kind, quality, nullptr);
    // Fetch takes stored row numbers, so the source's row order decides whether the count runs up
    // or down to deliver the top row first.
    const bool topFirst = source->ViewPerspective == TOP_LEFT;
    for (int y = 0; s == STATUS_OK && y < shape.Height; y += kFileGroupRows) {
        int n = shape.Height - y < kFileGroupRows ? shape.Height - y : kFileGroupRows;
        for (int i = 0; i < n && s == STATUS_OK; ++i) {
            int stored = topFirst ? y + i : shape.Height - 1 - (y + i);
            s = rows.Fetch(stored, row.data());
            uint8_t *dst = file.group() + size_t(i) * size_t(file.row_bytes());
            if (s != STATUS_OK) break;
            if (gray) {
                // Gray rows are indices into the output's gray ramp.
                for (int x = 0; x < shape.Width; ++x) dst[x] = out.Palette[row.data()[x]].rgbRed;
            } else {
                std::memcpy(dst, row.data(), size_t(file.row_bytes()));
            }
        }
        if (s == STATUS_OK) s = file.Feed();
    }
    return file.Finish(s);
}

}  // namespace velk
