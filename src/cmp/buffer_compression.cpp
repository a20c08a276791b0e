// Buffer compression: maps kind and quality, writes the CMP header, stamp
// block and trailer, and feeds the encoder one group of rows per call.
#include "cmp/buffer_compression.h"

#include <cstring>

#include "cmp/cmp_format.h"
#include "cmp/jpeg_headers.h"
#include "core/guard.h"
#include "jpeg/coder_state.h"
#include "jpeg/jpeg_tables.h"
#include "core/scratch.h"
#include "io/byte_reader.h"

namespace velk {

namespace {

// State that the start call fills and later calls on the same thread use. The encoder is given
// pointers into it (the block context and the container), so it has to stay in place for the whole
// run.
struct BufferCompression {
    bool open = false;  // between a successful start and the end
    BitmapDesc *source = nullptr;
    CompressSink sink;
    // The caller's memory, not owned here. It must outlive the run, because the end call still
    // sends the CMP trailer through it.
    uint8_t *output = nullptr;
    int32_t output_size = 0;
    // Counted in source rows, before any halving.
    int rows_per_call = 0;
    // Distance between rows in the caller's input: width times bytes per pixel, with no padding.
    int row_bytes = 0;
    // Source rows still to come; anything above 0 at the end makes the run incomplete.
    int rows_expected = 0;
    Container container = CONTAINER_CMP;
    bool halve_rows = false;
    int64_t exempt_bytes = 0;  // leading output bytes that keep no CMP offset
    int x_resolution = 0, y_resolution = 0;  // for the CMP trailer
    ScratchBuffer row_pointers;
    JfifContainer jfif;  // the headers of the JFIF and TIFF-JPEG containers
    TiffJpegContainer tiff;
};

// A run lasts from VELK_StartCompressBuffer to VELK_EndCompressBuffer on
// one thread; each thread has its own.
thread_local BufferCompression t_buffer;

// The encoder's block function: offsets CMP data bytes, hands the block on
// and gives the caller's buffer back for the next one.
StatusCode OutputBlock(void *context, uint8_t *block, int32_t position, int32_t length,
                       uint8_t **next, int32_t *nextSize) {
    // A position of 0 or more asks to rewrite delivered bytes; a negative one appends the block to
    // the output.
    auto &b = *static_cast<BufferCompression *>(context);
    // Bytes that already went to a caller's callback cannot be rewritten:
    // the file would lack its TIFF tile arrays, so say so.
    if (position >= 0)
        return b.sink.write_at ? b.sink.write_at(b.sink.context, position, block, length)
                              : STATUS_WRITE_FAILED;
    if (length > 0) {
        if (b.container == CONTAINER_CMP) {
            // The exemption is used up across blocks. With 24 exempt bytes and a block of 4096,
            // the first 24 pass unchanged, the other 4072 are shifted, and later blocks are
            // shifted whole. The addition wraps modulo 256.
            int32_t from = b.exempt_bytes >= length ? length : int32_t(b.exempt_bytes);
            b.exempt_bytes -= from;
            for (int32_t i = from; i < length; ++i) block[i] = uint8_t(block[i] + kCmpByteOffset);
        }
        // The same buffer is handed back for the next block, so the sink must be done with the
        // bytes when it returns.
        StatusCode s = b.sink.append(b.sink.context, block, length);
        if (s != STATUS_OK) return s;
    }
    *next = b.output;
    *nextSize = b.output_size;
    return STATUS_OK;
}

// Fits a resolution into a 16-bit trailer field: -5 becomes 0 and 70000 becomes 65535.
unsigned Clamp16(int v) { return v < 0 ? 0u : v > 65535 ? 65535u : unsigned(v); }

// The 24-byte CMP header and the stamp block, exempt from the offset.
StatusCode WriteCmpHeader(const BitmapDesc &src, bool gray, const QualitySetting &q, int scale,
                          uint16_t codedHeight, bool topRowFirst, const StampSource *stamp,
                          int64_t *exempt) {
    // Header bytes not set below stay zero.
    uint8_t h[kCmpHeaderBytes] = {'V', 'E', 'L', 'K'};
    h[5] = stamp ? kCmpBlockStamp : 0;
    uint8_t flags = q.halve_rows ? kCmpRowsHalved : 0;
    // Gray has a single component, so it also carries the 1x1 flag. Sampling other than 1x1 or 2x2
    // sets neither luma flag.
    if (gray) flags |= kCmpGray | kCmpLuma1x1;
    else if (q.h == 1 && q.v == 1) flags |= kCmpLuma1x1;
    else if (q.h == 2 && q.v == 2) flags |= kCmpLuma2x2;
    h[6] = flags;
    io::StoreU16LE(h + 16, unsigned(src.Width));
    io::StoreU16LE(h + 18, codedHeight);
    // Palette color images are coded from 24-bit rows, so the header says 24 for them rather than
    // 8.
    h[20] = uint8_t(gray ? 8 : src.BitsPerPixel == 8 ? 24 : src.BitsPerPixel);
    h[21] = topRowFirst ? kCmpTopRowFirst : 0;
    io::StoreU16LE(h + 22, unsigned(scale));
    StatusCode s = EncoderWriteBytes(h, sizeof h);
    *exempt = sizeof h;
    if (s != STATUS_OK || !stamp) return s;

    // The stamp follows the header as three info bytes, a 768-byte palette for 8-bit stamps only,
    // then its rows without padding. An 8-bit stamp of 10 by 8 takes 3 + 768 + 80 = 851 bytes.
    const uint8_t info[3] = {uint8_t(stamp->width), uint8_t(stamp->height),
                             uint8_t(stamp->bits_per_pixel)};
    s = EncoderWriteBytes(info, 3);
    if (s == STATUS_OK && stamp->bits_per_pixel == 8) s = EncoderWriteBytes(stamp->palette, 768);
    // Room for 255 pixels of 3 bytes, the widest stamp the one-byte width field can state.
    uint8_t row[255 * 3];
    size_t rowBytes = size_t(stamp->width) * size_t(stamp->bits_per_pixel / 8);
    for (int y = 0; y < stamp->height && s == STATUS_OK; ++y) {
        s = stamp->fetch_row(stamp->context, y, row);
        if (s == STATUS_OK) s = EncoderWriteBytes(row, rowBytes);
    }
    *exempt += 3 + (stamp->bits_per_pixel == 8 ? 768 : 0) + int64_t(rowBytes) * stamp->height;
    return s;
}

// The callback and user data of the public interface's run.
struct CallerTarget {
    CompressBufferCallback callback = nullptr;
    void *user_data = nullptr;
};
thread_local CallerTarget t_caller;

// Adapts the public callback to the sink interface. The context is ignored: bitmap, callback and
// user data come from this thread's state, so blocks must be delivered on the thread that started
// the run. The callback's answer becomes the status unchanged.
StatusCode CallerCallback(void *, const uint8_t *bytes, int32_t count) {
    return t_caller.callback(t_buffer.source, const_cast<uint8_t *>(bytes), count, t_caller.user_data);
}

}  // namespace

StatusCode StartBufferCompression(BitmapDesc *source, const CompressSink &sink,
                                  int inputBytesPerCall, int outputBufferSize, void *outputBuffer,
                                  int kind, int quality, const StampSource *stamp) {
    if (!source || !sink.append) return STATUS_OUT_OF_MEMORY;
    // Only 8-bit images flagged as gray are coded as one component; other 8-bit images are handled
    // as color.
    const bool gray = source->BitsPerPixel == 8 && (source->Flags & GRAY_PALETTE);
    QualitySetting q;
    StatusCode s = MapKindAndQuality(kind, quality, &q);
    if (s != STATUS_OK) return s;
    // A running compression (or decompression) keeps its state.
    if (CoderRunning()) return STATUS_CODER_BUSY;
    BufferCompression &b = t_buffer;
    b.open = false;
    b.row_pointers.Reset(0);
    int scale = q.scale;
    // Gray has no chroma to subsample, and its rows are not halved. A setting that asks for
    // halving doubles the quantiser scale instead, and all rows are coded.
    if (gray) {
        q.h = q.v = 1;
        if (q.halve_rows) scale *= 2;
        q.halve_rows = false;
    }
    const bool topRowFirst = source->ViewPerspective == TOP_LEFT;
    // An 8-bit palette image counts 3 bytes per pixel, so the caller must supply its rows already
    // expanded to 24 bits.
    const int bytesPerPixel = gray ? 1 : source->BitsPerPixel == 8 ? 3 : source->BitsPerPixel / 8;
    const int64_t rowBytes = int64_t(source->Width) * bytesPerPixel;
    // Whole rows only; the remainder is ignored. At 300 bytes per row, 4800 input bytes give 16
    // rows, and so do 5000. The guard avoids dividing by zero for widths or depths that are
    // refused below.
    const int64_t rowsPerCall = rowBytes > 0 ? inputBytesPerCall / rowBytes : 0;
    // Must come before the row count check: a depth under 8 gives 0 bytes per row and would
    // otherwise be reported as an empty size.
    if (source->BitsPerPixel < 8) return STATUS_BAD_DEPTH;
    if (source->Order != ORDER_RGB && source->Order != ORDER_BGR) return STATUS_BAD_PARAMETER;
    // No rows per call would never finish the image.
    if (rowsPerCall <= 0 || rowsPerCall % 8 || (q.halve_rows && rowsPerCall % 16))
        return STATUS_EMPTY_SIZE;
    if (!outputBuffer || outputBufferSize <= 0) return STATUS_OUT_OF_MEMORY;
    // With 2x2 sampling a coding unit spans 16 rows.
    if (q.container == CONTAINER_CMP && !gray && q.h == 2 && q.v == 2 && rowsPerCall % 16)
        return STATUS_EMPTY_SIZE;
    // Sizes must fit the 16-bit fields of every container.
    if (source->Width <= 0 || source->Height <= 0 || source->Width > 65535 ||
        source->Height > 65535 || rowBytes > 65535 || source->BitsPerPixel > 32)
        return STATUS_CODER_CANNOT_OPEN;
    const uint16_t *layout = RowLayoutForDepth(bytesPerPixel * 8);
    if (!layout) return STATUS_CODER_BAD_ROW_LAYOUT;

    // The run's state is filled before the encoder starts, because the block function reads it as
    // soon as output is handed on.
    b.source = source;
    b.sink = sink;
    b.output = static_cast<uint8_t *>(outputBuffer);
    b.output_size = outputBufferSize;
    b.rows_per_call = int(rowsPerCall);
    b.row_bytes = int(rowBytes);
    b.rows_expected = source->Height;
    b.container = q.container;
    b.halve_rows = q.halve_rows;
    b.exempt_bytes = 0;
    b.x_resolution = source->XResolution;
    b.y_resolution = source->YResolution;

    CodecParams p = kDefaultCodecParams;
    p.width = uint16_t(source->Width);
    // The encoder is told the height after halving: 480 source rows are coded as 240.
    p.height = uint16_t(q.halve_rows ? source->Height / 2 : source->Height);
    p.restart_interval = 0;
    p.color_set = 0;
    p.H[0] = q.h;
    p.V[0] = q.v;
    // CMP carries its resolution in the trailer instead.
    if (q.container != CONTAINER_CMP) {
        p.x_density = source->XResolution;
        p.y_density = source->YResolution;
    }
    std::memcpy(p.row_layout, layout, sizeof p.row_layout);
    p.quant_scale = uint16_t(scale > 0xFFFF ? 0xFFFF : scale);
    p.output_block = OutputBlock;
    p.block_context = &b;
    EncoderExtras extras;
    extras.order = source->Order;
    extras.top_row_first = topRowFirst;
    // Refuses a stamp that has no valid segment size before the encoder is started, so there is
    // nothing to undo.
    if (stamp && q.container == CONTAINER_JFIF &&
        StampSegmentBytes(stamp->width, stamp->height, stamp->bits_per_pixel) < 0)
        return STATUS_EMPTY_SIZE;
    // The CMP header is written below, around the bare coded data.
    b.jfif = JfifContainer(stamp);
    b.tiff = TiffJpegContainer();
    extras.container = q.container == CONTAINER_JFIF   ? static_cast<EncoderContainer *>(&b.jfif)
                       : q.container == CONTAINER_TIFF ? &b.tiff
                                                       : nullptr;
    s = InitEncoder(p, extras);
    if (s != STATUS_OK) return s;
    if (q.container == CONTAINER_CMP)
        s = WriteCmpHeader(*source, gray, q, scale, p.height, topRowFirst, stamp, &b.exempt_bytes);
    if (s == STATUS_OK && !b.row_pointers.Reset(size_t(rowsPerCall) * sizeof(const uint8_t *)))
        s = STATUS_OUT_OF_MEMORY;
    // The encoder is already running here, so it has to be finished before leaving. The run was
    // never marked open, and row calls will be refused.
    if (s != STATUS_OK) {
        FinishEncoder();
        b.row_pointers.Reset(0);
        return s;
    }
    b.open = true;
    return STATUS_OK;
}

int BufferCompressionRowsPerCall() { return t_buffer.open ? t_buffer.rows_per_call : 0; }

}  // namespace velk

using namespace velk;

extern "C" VELK_API StatusCode VELK_StartCompressBuffer(BitmapDesc *source,
                                                        CompressBufferCallback callback,
                                                        int inputBytesPerCall, int outputBufferSize,
                                                        void *outputBuffer, int kind, int quality,
                                                        void *userData) {
    return Guarded([&]() -> StatusCode {
        if (!callback) return STATUS_OUT_OF_MEMORY;
        // Checked here as well as in the shared start, since replacing the target would redirect
        // the output of a run in progress.
        if (CoderRunning()) return STATUS_CODER_BUSY;  // before the caller target changes
        CompressSink sink;
        sink.append = CallerCallback;
        t_caller = {callback, userData};
        return StartBufferCompression(source, sink, inputBytesPerCall, outputBufferSize, outputBuffer,
                                      kind, quality, nullptr);
    });
}

extern "C" VELK_API StatusCode VELK_CompressBuffer(const void *rows) {
    return Guarded([&]() -> StatusCode {
        BufferCompression &b = t_buffer;
        if (!rows) return STATUS_OUT_OF_MEMORY;
        if (!b.open) return STATUS_CODER_NOT_RUNNING;
        // The last group may be short: 20 rows at 8 per call are taken as 8, 8 and 4. Further
        // calls succeed without reading anything.
        int n = b.rows_expected < b.rows_per_call ? b.rows_expected : b.rows_per_call;
        if (n <= 0) return STATUS_OK;
        auto *pointers = reinterpret_cast<const uint8_t **>(b.row_pointers.data());
        const auto *bytes = static_cast<const uint8_t *>(rows);
        int count = 0;
        // Halving keeps every other row, so 16 source rows give 8 pointers. They point straight
        // into the caller's rows.
        for (int i = 0; i < n; i += b.halve_rows ? 2 : 1) pointers[count++] = bytes + size_t(i) * size_t(b.row_bytes);
        // Counts source rows, including those that halving skips.
        b.rows_expected -= n;
        return EncodeRows(pointers, count);
    });
}

extern "C" VELK_API StatusCode VELK_EndCompressBuffer(void) {
    return Guarded([&]() -> StatusCode {
        BufferCompression &b = t_buffer;
        if (!b.open) return FinishEncoder();
        b.open = false;
        FinishEncoder();
        b.row_pointers.Reset(0);
        StatusCode result = b.rows_expected > 0 ? STATUS_CODER_INCOMPLETE : STATUS_OK;
        // The trailer is written even when rows are missing; the incomplete status is still
        // returned afterwards.
        if (b.container == CONTAINER_CMP) {
            uint8_t trailer[kCmpTrailerBytes] = {'V', 'E', 'L', 'K'};
            io::StoreU16LE(trailer + 4, Clamp16(b.x_resolution));
            io::StoreU16LE(trailer + 6, Clamp16(b.y_resolution));
            // Sent directly to the sink one byte at a time, past the block function, so the
            // trailer bytes get no CMP offset. The encoder has been finished by now, which leaves
            // the output buffer free for this.
            for (uint8_t byte : trailer) {
                b.output[0] = byte;
                if (b.sink.append(b.sink.context, b.output, 1) != STATUS_OK) return STATUS_WRITE_FAILED;
            }
        }
        return result;
    });
}
