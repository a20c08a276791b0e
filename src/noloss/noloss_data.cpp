// The lossless data coder's entry points: stream header, pixel order and
// the one process-wide compression or decompression run.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/guard.h"
#include "noloss/noloss_block.h"
#include "core/checked.h"
#include "core/scratch.h"
#include "velk.h"

namespace velk {

namespace {

// Turns the rows of a gray or 24-bit image into a compressed byte stream and back, with the coded
// bytes passing through the caller's buffer and callback. A start call checks its arguments, opens
// the thread's run and writes or checks the header. Row calls then move pixels between the
// caller's order and the coding order, in which they pass through the block stage, the LZ stage
// and the byte buffer. Row direction and grouping must agree in both directions, since the stream
// records neither. An end call frees the run, at once or when the call in progress returns.
constexpr uint8_t kMagic[4] = {'V', 'K', 'N', 'O'};
// Magic at 0, then width at 4, height at 8, bits per pixel at 12, extra length at 16 and color
// order at 24; bytes 20 to 23 are written as zero and not checked on reading. With 5 extra bytes
// the coded data starts at 28 + 5 = 33.
constexpr int kHeaderBytes = 28;
// Color images go to the first stage plane by plane over groups of rows.
constexpr int kGroupRows = 8;

// What both directions know about the image and the caller's rows.
struct Geometry {
    int32_t width = 0, height = 0;
    int32_t pixel_bytes = 0;  // 1 (gray) or 3
    // width * pixel_bytes without padding, so the caller's rows must lie back to back.
    int32_t row_bytes = 0;
    // Rows of a full call; the last call of an image may cover fewer.
    int32_t rows_per_call = 0;
};

StatusCode CheckGeometry(const BitmapDesc *desc, int pixelBytes, int32_t bytesPerCall,
                         Geometry *g) {
    if (desc->Width <= 0 || desc->Height <= 0) return STATUS_EMPTY_SIZE;
    int64_t row_bytes = CheckedMul32(desc->Width, pixelBytes);
    // The color work area holds three planes of a group of rows.
    if (row_bytes < 0 || CheckedMul32(row_bytes, kGroupRows) < 0) return STATUS_EMPTY_SIZE;
    // A call must carry whole rows: at width 100 in color a row is 300 bytes, so 1200 bytes per
    // call gives 4 rows and 1000 is refused.
    if (bytesPerCall <= 0 || bytesPerCall % row_bytes != 0) return STATUS_BAD_PARAMETER;
    g->width = desc->Width;
    g->height = desc->Height;
    g->pixel_bytes = pixelBytes;
    g->row_bytes = static_cast<int32_t>(row_bytes);
    g->rows_per_call = static_cast<int32_t>(bytesPerCall / row_bytes);
    return STATUS_OK;
}

// Rows alternate direction, the image's first row running right to left,
// so that each row continues where the previous one ended.
bool RunsBackward(int32_t row) { return row % 2 == 0; }

// The work area: one row for gray images, three planes of a group of rows
// for color ones (plane p of row slot t at p * kGroupRows * width + t * width).
size_t WorkBytes(const Geometry &g) {
    return g.pixel_bytes == 1 ? static_cast<size_t>(g.width)
                              : static_cast<size_t>(g.row_bytes) * kGroupRows;
}

// Rows of the group that starts at `first`.
int32_t GroupRows(const Geometry &g, int32_t first) {
    // The last group may be short: 20 rows make groups at 0, 8 and 16 with 8, 8 and 4 rows.
    return std::min<int32_t>(kGroupRows, g.height - first);
}

void SplitRow(const uint8_t *row, uint8_t *planes, const Geometry &g, int slot, bool backward) {
    // Planes are spaced for a full group even when the group is short, so their offsets do not
    // depend on its row count. JoinRow and both row loops rely on the same spacing.
    const size_t plane_bytes = static_cast<size_t>(g.width) * kGroupRows;
    uint8_t *p0 = planes + static_cast<size_t>(slot) * g.width;
    uint8_t *p1 = p0 + plane_bytes, *p2 = p1 + plane_bytes;
    const int32_t w = g.width;
    if (backward) {
        for (int32_t x = 0; x < w; ++x) {
            // Pixels are mirrored, not bytes: at width 4, pixel 0 goes to index 3 of each plane.
            p0[w - 1 - x] = row[3 * x];
            p1[w - 1 - x] = row[3 * x + 1];
            p2[w - 1 - x] = row[3 * x + 2];
        }
    } else {
        for (int32_t x = 0; x < w; ++x) {
            p0[x] = row[3 * x];
            p1[x] = row[3 * x + 1];
            p2[x] = row[3 * x + 2];
        }
    }
}

// Exact inverse of SplitRow; a change to one needs the same change in the other.
void JoinRow(const uint8_t *planes, uint8_t *row, const Geometry &g, int slot, bool backward) {
    const size_t plane_bytes = static_cast<size_t>(g.width) * kGroupRows;
    const uint8_t *p0 = planes + static_cast<size_t>(slot) * g.width;
    const uint8_t *p1 = p0 + plane_bytes, *p2 = p1 + plane_bytes;
    const int32_t w = g.width;
    if (backward) {
        for (int32_t x = 0; x < w; ++x) {
            row[3 * x] = p0[w - 1 - x];
            row[3 * x + 1] = p1[w - 1 - x];
            row[3 * x + 2] = p2[w - 1 - x];
        }
    } else {
        for (int32_t x = 0; x < w; ++x) {
            row[3 * x] = p0[x];
            row[3 * x + 1] = p1[x];
            row[3 * x + 2] = p2[x];
        }
    }
}

void PutLE32(uint8_t *at, uint32_t value) {
    // Shifting makes the result independent of the machine's byte order: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetLE32(const uint8_t *at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

struct CompressRun {
    explicit CompressRun(const ByteSink &s) : sink(s), lz(&sink), blocks(&lz) {}
    // Members are built in declaration order and each is given the address of the one before it,
    // so this order matters and the object must stay where it was created. Output goes through
    // this copy of the sink, not the one passed in.
    ByteSink sink;
    LzEncoder lz;
    BlockEncoder blocks;
};

struct DecompressRun {
    // s is copied with its read position, so Start must have been called on it before.
    DecompressRun(const ByteSource &s, uint64_t total) : source(s), lz(&source), blocks(&lz, total) {}
    ByteSource source;
    LzDecoder lz;
    BlockDecoder blocks;
};

// The open run. Callbacks may call back into the interface: a nested
// start or row call is refused as busy, and an end waits until the call
// that ran the callback has returned.
struct DataRun {
    Geometry geometry;
    // Counts rows of completed calls; it decides the direction and group slot of the next row.
    int32_t rows_done = 0;
    // Kept between calls because a group of color rows may span several of them.
    ScratchBuffer work;
    // An open run has just one of these two set, and which one tells its kind.
    CompressRun *compress = nullptr;
    DecompressRun *decompress = nullptr;
    StatusCode error = STATUS_OK;  // sticky once the coded data proved damaged
    bool in_call = false;
    bool end_requested = false;
    ~DataRun() {
        delete compress;
        delete decompress;
    }
};

// The open run of the calling thread: a compression or decompression lasts
// from its start call to its end call on one thread, and each thread may
// have one. A run a thread leaves open is freed when the thread ends.
struct RunSlot {
    DataRun *run = nullptr;
    ~RunSlot() { delete run; }
};
thread_local RunSlot t_run;

void FreeRun() {
    delete t_run.run;
    // Otherwise the next start would find the slot taken and the slot's destructor would free the
    // run again.
    t_run.run = nullptr;
}

// Brackets a call that may run callbacks.
class CallScope {
  public:
    // The slot must already hold a run here.
    CallScope() { t_run.run->in_call = true; }
    ~CallScope() {
        t_run.run->in_call = false;
        // This may destroy the run, so nothing may use it once the scope has ended.
        if (t_run.run->end_requested) FreeRun();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
};

void RequestEnd(bool compressing) {
    // An end call for the other kind of run, or with no run open, does nothing.
    if (!t_run.run || (t_run.run->compress != nullptr) != compressing) return;
    // A call further up the stack still works on the run, so this leaves a mark for its CallScope.
    if (t_run.run->in_call) t_run.run->end_requested = true;
    else FreeRun();
}

// Checks shared by the row calls; 1 when the run may proceed.
StatusCode CheckRowCall(bool compressing, const void *rows) {
    if (!t_run.run || (t_run.run->compress != nullptr) != compressing) return STATUS_CODER_NOT_RUNNING;
    if (t_run.run->in_call) return STATUS_CODER_BUSY;
    // Null rows are answered with the out-of-memory code, as missing callbacks and buffers are by
    // the start calls.
    if (!rows) return STATUS_OUT_OF_MEMORY;
    return STATUS_OK;
}

void CompressRows(DataRun *run, const uint8_t *rows) {
    const Geometry &g = run->geometry;
    BlockEncoder &blocks = run->compress->blocks;
    // An image of 10 rows at 4 per call is taken as 4, 4 and 2; after that count is 0.
    int32_t count = std::min(g.rows_per_call, g.height - run->rows_done);
    uint8_t *work = run->work.data();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *row = rows + static_cast<size_t>(i) * g.row_bytes;
        int32_t y = run->rows_done + i;
        if (g.pixel_bytes == 1) {
            if (RunsBackward(y)) {
                // The caller's rows are const, so the reversal needs the work row.
                std::reverse_copy(row, row + g.width, work);
                blocks.Put(work, static_cast<size_t>(g.width));
            } else {
                blocks.Put(row, static_cast<size_t>(g.width));
            }
            continue;
        }
        int32_t first = y - y % kGroupRows, slot = y % kGroupRows;
        SplitRow(row, work, g, slot, RunsBackward(y));
        int32_t group = GroupRows(g, first);
        // A group is coded once its last row is in, which in a short final group comes before slot
        // 7: 4 rows are coded at slot 3. Only width * group bytes of each plane go out, which
        // leaves old rows of the previous group behind.
        if (slot == group - 1) {
            const size_t plane_bytes = static_cast<size_t>(g.width) * kGroupRows;
            for (int p = 0; p < 3; ++p)
                blocks.Put(work + p * plane_bytes, static_cast<size_t>(g.width) * group);
        }
    }
    // Without this test a call after the last row would finish the stream a second time.
    if (count > 0) {
        run->rows_done += count;
        if (run->rows_done == g.height) {
            // Finish must come first, as it sends the bits still held by the stages to the sink.
            // Flush then hands over the rest, with a size of 0 if the last byte had just filled
            // the buffer.
            blocks.Finish();
            run->compress->sink.Flush();
        }
    }
}

StatusCode DecompressRows(DataRun *run, uint8_t *rows) {
    const Geometry &g = run->geometry;
    BlockDecoder &blocks = run->decompress->blocks;
    int32_t count = std::min(g.rows_per_call, g.height - run->rows_done);
    uint8_t *work = run->work.data();
    for (int32_t i = 0; i < count; ++i) {
        uint8_t *row = rows + static_cast<size_t>(i) * g.row_bytes;
        int32_t y = run->rows_done + i;
        if (g.pixel_bytes == 1) {
            // On failure rows_done stays as it was, though earlier rows of this call are already
            // in the caller's buffer.
            if (!blocks.Get(row, static_cast<size_t>(g.width))) return STATUS_FORMAT_NOT_RECOGNISED;
            if (RunsBackward(y)) std::reverse(row, row + g.width);
            continue;
        }
        int32_t first = y - y % kGroupRows, slot = y % kGroupRows;
        // The stream holds a group plane by plane, so even its first row needs all three planes
        // decoded. The group's other rows are then taken from work, in later calls too.
        if (slot == 0) {
            const size_t plane_bytes = static_cast<size_t>(g.width) * kGroupRows;
            const size_t group_bytes = static_cast<size_t>(g.width) * GroupRows(g, first);
            for (int p = 0; p < 3; ++p)
                if (!blocks.Get(work + p * plane_bytes, group_bytes))
                    return STATUS_FORMAT_NOT_RECOGNISED;
        }
        JoinRow(work, row, g, slot, RunsBackward(y));
    }
    run->rows_done += count;
    return STATUS_OK;
}

}  // namespace

}  // namespace velk

using namespace velk;

VELK_API StatusCode VELK_StartCompressData(const BitmapDesc *source, DataOutputCallback output,
                                           int32_t inputBytesPerCall, int32_t outputBufferSize,
                                           uint8_t *outputBuffer, int32_t extraLength,
                                           const void *extraData, intptr_t userValue) {
    return Guarded([&]() -> StatusCode {
        // Nothing is touched while a run is open: it may be inside a call.
        if (t_run.run) return STATUS_CODER_BUSY;
        if (!source) return STATUS_BITMAP_NOT_ALLOCATED;
        if (!output || !outputBuffer || (extraLength > 0 && !extraData)) return STATUS_OUT_OF_MEMORY;
        if (outputBufferSize <= 0 || extraLength < 0) return STATUS_BAD_PARAMETER;
        int pixel_bytes;
        // An 8-bit source must be flagged gray, because the header has no field for a palette.
        if (source->BitsPerPixel == 24) pixel_bytes = 3;
        else if (source->BitsPerPixel == 8 && (source->Flags & GRAY_PALETTE)) pixel_bytes = 1;
        else return STATUS_BAD_DEPTH;
        Geometry geometry;
        if (StatusCode status = CheckGeometry(source, pixel_bytes, inputBytesPerCall, &geometry);
            status != STATUS_OK)
            return status;
        // The decoder accepts only these, so no other value is written.
        if (source->Order != ORDER_RGB && source->Order != ORDER_BGR) return STATUS_BAD_PARAMETER;

        ByteSink sink{outputBuffer, outputBufferSize, 0, output, userValue};
        auto *run = new (std::nothrow) DataRun;
        if (!run) return STATUS_OUT_OF_MEMORY;
        run->geometry = geometry;
        run->compress = new (std::nothrow) CompressRun(sink);
        // The run is not in the slot yet, so deleting it, together with the coder it may hold,
        // leaves the thread free for another start.
        if (!run->compress || !run->work.Reset(WorkBytes(geometry))) {
            delete run;
            return STATUS_OUT_OF_MEMORY;
        }
        // Must precede CallScope, which reads the slot.
        t_run.run = run;
        CallScope scope;
        uint8_t header[kHeaderBytes] = {};
        std::memcpy(header, kMagic, 4);
        PutLE32(header + 4, static_cast<uint32_t>(geometry.width));
        PutLE32(header + 8, static_cast<uint32_t>(geometry.height));
        PutLE32(header + 12, static_cast<uint32_t>(source->BitsPerPixel));
        PutLE32(header + 16, static_cast<uint32_t>(extraLength));
        PutLE32(header + 24, static_cast<uint32_t>(source->Order));
        ByteSink &out = run->compress->sink;
        // A small buffer makes the callback run already here: with 10 bytes the header fills it
        // twice and leaves 8 bytes waiting.
        for (uint8_t byte : header) out.Put(byte);
        const auto *extra = static_cast<const uint8_t *>(extraData);
        for (int32_t i = 0; i < extraLength; ++i) out.Put(extra[i]);
        return STATUS_OK;
    });
}

VELK_API StatusCode VELK_CompressData(const uint8_t *rows) {
    return Guarded([&]() -> StatusCode {
        if (StatusCode status = CheckRowCall(true, rows); status != STATUS_OK) return status;
        CallScope scope;
        CompressRows(t_run.run, rows);
        return STATUS_OK;
    });
}

VELK_API void VELK_EndCompressData(void) {
    Guarded([&] {
        RequestEnd(true);
    });
}

VELK_API StatusCode VELK_StartDecompressData(BitmapDesc *target, DataInputCallback input,
                                             int32_t inputBufferSize, uint8_t *inputBuffer,
                                             int32_t outputBytesPerCall, int32_t *extraLength,
                                             void *extraData, intptr_t userValue) {
    return Guarded([&]() -> StatusCode {
        if (t_run.run) return STATUS_CODER_BUSY;
        if (!target) return STATUS_BITMAP_NOT_ALLOCATED;
        // On entry *extraLength is the room in extraData; a null pointer counts as no room, so a
        // stream with extra data is then refused.
        int32_t capacity = extraLength ? *extraLength : 0;
        if (!input || !inputBuffer || (capacity > 0 && !extraData)) return STATUS_OUT_OF_MEMORY;
        if (inputBufferSize <= 0 || capacity < 0) return STATUS_BAD_PARAMETER;
        int pixel_bytes;
        if (target->BitsPerPixel == 24) pixel_bytes = 3;
        else if (target->BitsPerPixel == 8) pixel_bytes = 1;
        else return STATUS_BAD_DEPTH;
        Geometry geometry;
        if (StatusCode status = CheckGeometry(target, pixel_bytes, outputBytesPerCall, &geometry);
            status != STATUS_OK)
            return status;

        ByteSource source{inputBuffer, inputBufferSize, 0, input, userValue};
        source.Start();
        // The product can exceed 32 bits: 60000 bytes a row times 100000 rows is 6,000,000,000.
        const uint64_t total = static_cast<uint64_t>(geometry.row_bytes) * geometry.height;
        auto *run = new (std::nothrow) DataRun;
        if (!run) return STATUS_OUT_OF_MEMORY;
        run->geometry = geometry;
        run->decompress = new (std::nothrow) DecompressRun(source, total);
        if (!run->decompress || !run->work.Reset(WorkBytes(geometry))) {
            delete run;
            return STATUS_OUT_OF_MEMORY;
        }
        t_run.run = run;
        StatusCode result = STATUS_OK;
        {
            // The inner block ends this scope before the return, so result is kept outside the
            // run, which may be freed here.
            CallScope scope;
            ByteSource &in = run->decompress->source;
            uint8_t header[kHeaderBytes];
            for (uint8_t &byte : header) byte = in.Get();
            uint32_t order = GetLE32(header + 24), stored = GetLE32(header + 16);
            // The run was laid out from the target, so the stream must match its size and depth
            // exactly. A stored length above INT32_MAX could not be reported through extraLength.
            if (std::memcmp(header, kMagic, 4) != 0 ||
                GetLE32(header + 4) != static_cast<uint32_t>(geometry.width) ||
                GetLE32(header + 8) != static_cast<uint32_t>(geometry.height) ||
                GetLE32(header + 12) != static_cast<uint32_t>(target->BitsPerPixel) ||
                (order != ORDER_RGB && order != ORDER_BGR) || stored > INT32_MAX) {
                result = STATUS_READ_FAILED;
            } else if (stored > static_cast<uint32_t>(capacity)) {
                // The caller learns the length its buffer needs.
                if (extraLength) *extraLength = static_cast<int32_t>(stored);
                result = STATUS_BAD_PARAMETER;
            } else {
                auto *extra = static_cast<uint8_t *>(extraData);
                for (uint32_t i = 0; i < stored; ++i) extra[i] = in.Get();
                if (extraLength) *extraLength = static_cast<int32_t>(stored);
                target->Order = static_cast<int32_t>(order);
                // The arithmetic code begins right after the extra data, so its first bits can be
                // read only now.
                run->decompress->lz.Start();
            }
            // A failed start leaves no run open, so the caller may start again without an end
            // call.
            if (result != STATUS_OK) t_run.run->end_requested = true;
        }
        return result;
    });
}

VELK_API StatusCode VELK_DecompressData(uint8_t *rows) {
    return Guarded([&]() -> StatusCode {
        if (StatusCode status = CheckRowCall(false, rows); status != STATUS_OK) return status;
        // After a failure later calls repeat the error and read no further input.
        if (t_run.run->error != STATUS_OK) return t_run.run->error;
        CallScope scope;
        t_run.run->error = DecompressRows(t_run.run, rows);
        // The value is copied before the scope's destructor runs, which frees the run if a
        // callback asked for its end.
        return t_run.run->error;
    });
}

VELK_API void VELK_EndDecompressData(void) {
    Guarded([&] {
        RequestEnd(false);
    });
}
