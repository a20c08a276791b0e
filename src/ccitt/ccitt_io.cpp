// The CCITT coder between the load and save contracts.
#include "ccitt/ccitt_io.h"

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/scratch.h"
#include "velk_platform.h"

namespace velk::ccitt {
namespace {

// Rows handed to the callback at once.
constexpr int kRowsPerDelivery = 32;

}  // namespace

StatusCode DescribeFaxImage(BitmapDesc *desc, const FaxDescription &how) {
    VELK_RGBQUAD colors[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    if (how.zeroIsBlack) std::swap(colors[0], colors[1]);
    // The new palette is made before the old one is deleted, so a failure here leaves the
    // descriptor as it was.
    VELK_HPALETTE palette = CreatePaletteFromQuads(colors, 2);
    if (!palette) return STATUS_OUT_OF_MEMORY;
    velk_palette_delete(desc->PaletteHandle);
    desc->PaletteHandle = palette;
    SetIdentityIndexTable(desc);
    desc->Flags = (desc->Flags & ~(FIXED_PALETTE | INTERLACED)) | CUSTOM_PALETTE;
    desc->ColorCount = 2;
    desc->ViewPerspective = how.viewPerspective;
    desc->OriginalFormat = how.format;
    desc->DisplayOffsetX = desc->DisplayOffsetY = 0;
    if (how.xResolution > 0) desc->XResolution = how.xResolution;
    if (how.yResolution > 0) desc->YResolution = how.yResolution;
    return STATUS_OK;
}

StatusCode DeliverRows(Decoder &decoder, BitmapDesc *desc, LineCallback callback, void *userData) {
    const size_t stride = size_t(desc->BytesPerLine);
    // The buffer never needs more rows than the image has: 70 rows go out as 32, 32 and 6, and a
    // 20-row image uses a 20-row buffer. The lower bound of 1 keeps the block size positive for an
    // empty image.
    const int block = std::max(1, std::min(kRowsPerDelivery, desc->Height));
    ScratchBuffer rows(stride * size_t(block));
    if (!rows.ok()) return STATUS_OUT_OF_MEMORY;
    for (int y = 0; y < desc->Height;) {
        const int n = std::min(block, desc->Height - y);
        int decoded = 0;
        StatusCode status = STATUS_OK;
        for (; decoded < n; ++decoded) {
            status = decoder.DecodeRow(rows.data() + stride * size_t(decoded));
            if (status != STATUS_OK) break;
        }
        // Rows decoded before a failure are delivered first, and the decoder's status is returned
        // only afterwards. If row 5 of a block fails, the callback still gets rows 0 to 4. The
        // next block overwrites the same buffer, so the callback must finish with the rows before
        // it returns.
        if (decoded > 0) {
            const int answer = callback(desc, rows.data(), decoded, userData);
            if (answer != 1) return answer;
        }
        if (status != STATUS_OK) return status;
        y += n;
    }
    return STATUS_OK;
}

StatusCode EncodeRows(io::SaveRowSource &rows, Encoder &encoder, RowObserver *perRow) {
    const BitmapDesc &out = rows.output();
    ScratchBuffer row(size_t(out.BytesPerLine) + 8);
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    const bool invert = ZeroIsBlack(out);
    const bool bottom_first = rows.source().ViewPerspective == BOTTOM_LEFT;
    for (int i = 0; i < out.Height; ++i) {
        // Maps coding order to storage order. With 100 rows stored bottom first, i = 0 fetches row
        // 99 and i = 99 fetches row 0.
        const int stored = bottom_first ? out.Height - 1 - i : i;
        const int answer = rows.Fetch(stored, row.data());
        if (answer != 1) return answer;
        // The observer gets the bits as fetched. Inversion is only passed on as a flag, here and
        // to the encoder.
        if (perRow) perRow->Row(row.data(), invert);
        const StatusCode status = encoder.EncodeRow(row.data(), invert);
        if (status != STATUS_OK) return status;
    }
    // Reached only when every row was coded; the early returns above leave the encoder unfinished.
    return encoder.Finish();
}

}  // namespace velk::ccitt
