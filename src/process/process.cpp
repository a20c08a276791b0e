// Descriptor checks, row transfers, result descriptors and the working form
// shared by the processing operations.
#include "process/process.h"

#include <algorithm>
#include <cstring>

#include "color/convert.h"
#include "color/dither.h"
#include "core/checked.h"
#include "velk_platform.h"

namespace velk::process {

// The depth is checked before RowBytes uses it, and the size before the row length is compared
// with it, so each test can rely on the ones above.
StatusCode CheckBitmap(const BitmapDesc *desc) {
    if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
    if (!IsValidDepth(desc->BitsPerPixel)) return STATUS_BAD_DEPTH;
    if (desc->Width <= 0 || desc->Height <= 0) return STATUS_EMPTY_SIZE;
    const int64_t row_bytes = RowBytes(desc->Width, desc->BitsPerPixel);
    // Besides the length of one row, all rows together must fit in Size. The product is taken in
    // 64 bits: 70000 bytes by 40000 rows is 2.8 billion, more than a 32-bit int holds.
    if (row_bytes < 0 || desc->BytesPerLine < row_bytes ||
        int64_t{desc->BytesPerLine} * desc->Height > desc->Size)
        return STATUS_EMPTY_SIZE;
    return STATUS_OK;
}

namespace {

// Turns a transfer's answer into a status. A negative answer is already a status code and passes
// through; with 300 bytes wanted, 300 gives STATUS_OK and 299 gives the shortfall code.
StatusCode Moved(int moved, int wanted, StatusCode shortfall) {
    if (moved < 0) return moved;
    return moved == wanted ? STATUS_OK : shortfall;
}

}  // namespace

// The buffer must hold BytesPerLine bytes, which includes any padding after the last pixel.
StatusCode ReadRow(BitmapDesc *desc, int row, void *buffer) {
    return Moved(VELK_GetBitmapRow(desc, buffer, row, desc->BytesPerLine), desc->BytesPerLine,
                 STATUS_READ_FAILED);
}

StatusCode WriteRow(BitmapDesc *desc, int row, const void *buffer) {
    return Moved(VELK_PutBitmapRow(desc, buffer, row, desc->BytesPerLine), desc->BytesPerLine,
                 STATUS_WRITE_FAILED);
}

StatusCode ReadBytes(BitmapDesc *desc, int row, int column, void *buffer, int bytes) {
    return Moved(VELK_GetBitmapRowCol(desc, buffer, row, column, bytes), bytes,
                 STATUS_READ_FAILED);
}

StatusCode WriteBytes(BitmapDesc *desc, int row, int column, const void *buffer, int bytes) {
    return Moved(VELK_PutBitmapRowCol(desc, buffer, row, column, bytes), bytes,
                 STATUS_WRITE_FAILED);
}

// After a commit the caller's record names the same storage, so discarding it here would free the
// caller's bitmap.
Replacement::~Replacement() {
    if (made_ && !committed_) DiscardBitmap(&result_, false);
}

StatusCode MakeResult(const BitmapDesc *desc, BitmapDesc *out, int width, int height,
                      int bitsPerPixel) {
    StatusCode status = DeriveBitmap(out, desc, width, height, bitsPerPixel, 0);
    if (status != STATUS_OK) return status;
    // What the caller chose for the bitmap stays with it: its dithering
    // method and, at the same depth, the number of colors it uses.
    out->DitheringMethod = desc->DitheringMethod;
    // A color count belongs to its depth: 200 colors of an 8-bit image could not be indexed at 4
    // bits.
    if (bitsPerPixel == desc->BitsPerPixel && bitsPerPixel <= 8) {
        out->ColorCount = desc->ColorCount;
        out->BitmapInfo.biClrUsed = desc->BitmapInfo.biClrUsed;
    }
    return VELK_AllocateBitmap(out, MEMKIND_ANY);
}

// The lock state and dithering context are read first because the record copy overwrites both. The
// old storage must go before that copy too, since afterwards desc no longer names it.
void Adopt(BitmapDesc *desc, BitmapDesc *result) {
    const bool was_locked = (desc->Flags & LOCKED) != 0;
    void *context = desc->DitherContext;
    VELK_ReleaseBitmap(result);
    DiscardBitmap(desc, false);
    *desc = *result;
    desc->DitherContext = context;
    // The result was released before the copy, so a caller who held a lock needs a new one on the
    // new storage.
    if (was_locked) VELK_AccessBitmap(desc);
}

StatusCode Replacement::Make(int width, int height, int bitsPerPixel) {
    StatusCode status = MakeResult(desc_, &result_, width, height, bitsPerPixel);
    if (status != STATUS_OK) return status;
    made_ = true;
    return STATUS_OK;
}

// Call this only after Make has succeeded: the caller's storage is freed with no check that a
// result exists.
void Replacement::Commit() {
    Adopt(desc_, &result_);
    committed_ = true;
}

bool IsGrayRamp(const BitmapDesc *desc) {
    if (desc->BitsPerPixel != 8 || desc->ColorCount != 256) return false;
    VELK_RGBQUAD colors[256];
    ColorsInForce(desc, colors);
    for (int i = 0; i < 256; ++i)
        if (colors[i].rgbRed != i || colors[i].rgbGreen != i || colors[i].rgbBlue != i) return false;
    return true;
}

bool ReadColorsInForce(const BitmapDesc *desc, VELK_RGBQUAD colors[256], int *count) {
    VELK_HPALETTE palette = PaletteInForce(desc);
    // A 4-bit image claiming 200 colors reads 16, and a count of zero reads one. The count is
    // stored even when the answer is false.
    const int n = std::clamp(desc->ColorCount, 1, 1 << desc->BitsPerPixel);
    *count = n;
    if (!palette) return false;
    VELK_PALETTEENTRY entries[256] = {};
    if (velk_palette_get_entries(palette, 0, n, entries) < n) return false;
    // Entries from n on become black, so a stray pixel index finds a defined color.
    std::memset(colors, 0, sizeof(VELK_RGBQUAD) * 256);
    for (int i = 0; i < n; ++i) colors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    return true;
}

WorkingForm::~WorkingForm() {
    if (dither_) VELK_StopDithering(&work_);
}

StatusCode WorkingForm::Open(const BitmapDesc *desc) {
    width_ = desc->Width;
    depth_ = desc->BitsPerPixel;
    order_ = desc->Order;
    // Conversions run in place, so the larger form decides: width 10 with 4-byte stored rows needs
    // max(4, 30) + 4 = 34 bytes.
    buffer_bytes_ = std::max<size_t>(size_t(desc->BytesPerLine), 3 * size_t(width_)) + 4;
    if (depth_ > 8) return STATUS_OK;
    ColorsInForce(desc, colors_);
    if (IsGrayRamp(desc)) {
        gray_ = true;
        return STATUS_OK;
    }
    // The context dithers one row at a time, so it needs the width only.
    StatusCode status = VELK_InitBitmap(&work_, width_, 1, 24);
    if (status != STATUS_OK) return status;
    work_.Order = ORDER_BGR;
    work_.DitheringMethod = DITHER_FLOYD_STEINBERG;
    const int colors = std::clamp(desc->ColorCount, 1, 1 << depth_);
    status = StartDitheringContext(&work_, colors_, colors, depth_, nullptr);
    if (status != STATUS_OK) return status;
    // Set only once the context has started, since the destructor stops dithering on this flag
    // alone.
    dither_ = true;
    return STATUS_OK;
}

StatusCode WorkingForm::ToWorking(uint8_t *row) const {
    if (depth_ == 24 && order_ == ORDER_BGR) return STATUS_OK;
    return ConvertBuffer(row, width_, gray_ ? CONVERT_GRAY : depth_, 24, order_, ORDER_BGR,
                         depth_ <= 8 ? colors_ : nullptr, nullptr);
}

// Dithering carries state in work_ from row to row, so hand back each row once and in sequence.
StatusCode WorkingForm::FromWorking(uint8_t *row) {
    if (dither_) return DitherRow(&work_, row, row);
    if (depth_ == 24 && order_ == ORDER_BGR) return STATUS_OK;
    return ConvertBuffer(row, width_, 24, gray_ ? CONVERT_GRAY : depth_, ORDER_BGR, order_,
                         nullptr, nullptr);
}

}  // namespace velk::process
