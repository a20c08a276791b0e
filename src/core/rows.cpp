// Row access over memory and disk storage. Every transfer is bounded by
// the image: it never reaches outside Size bytes of storage.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/guard.h"
#include "platform/files.h"

using namespace velk;

namespace {

int ColumnByteOffset(int bitsPerPixel, int column) {
    switch (bitsPerPixel) {
        case 1: return column / 8;
        case 4: return column / 2;
        default: return column * (bitsPerPixel / 8);
    }
}

enum class Direction { kRead, kWrite };

// Moves byteCount bytes between buffer and storage at (row, column).
// Answers the bytes moved: byteCount, or fewer when the count runs past the
// end of the image (or a disk file ends early).
int Transfer(BitmapDesc *desc, void *buffer, int row, int column, int byteCount,
             Direction direction) {
    if (!desc) return STATUS_BAD_PARAMETER;
    if (!(desc->Flags & (GLOBAL | DISK))) return STATUS_OUT_OF_MEMORY;
    if (row < 0 || row >= desc->Height || column < 0 || byteCount < 0)
        return STATUS_BAD_PARAMETER;
    int64_t column_offset = ColumnByteOffset(desc->BitsPerPixel, std::min(column, desc->Width));
    if (column > desc->Width || column_offset > desc->BytesPerLine) return STATUS_BAD_PARAMETER;
    // The row cache follows the row addressed; offsets are recomputed from
    // the row so that a stale cache can never misplace a transfer.
    int64_t row_offset = int64_t{row} * desc->BytesPerLine;
    desc->CurrentRow = row;
    desc->CurrentRowOffset = static_cast<int32_t>(row_offset);
    int64_t offset = row_offset + column_offset;
    int count = static_cast<int>(std::min<int64_t>(byteCount, desc->Size - offset));
    if (count <= 0) return 0;
    if (!buffer) return STATUS_BAD_PARAMETER;

    if (desc->Flags & GLOBAL) {
        if (!(desc->Flags & LOCKED) || !desc->Data) return STATUS_OUT_OF_MEMORY;
        uint8_t *storage = static_cast<uint8_t *>(desc->Data) + offset;
        if (direction == Direction::kRead)
            std::memcpy(buffer, storage, static_cast<size_t>(count));
        else
            std::memcpy(storage, buffer, static_cast<size_t>(count));
        return count;
    }
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(desc->Storage));
    int64_t moved = direction == Direction::kRead
                        ? platform::FileReadAt(fd, buffer, static_cast<size_t>(count), offset)
                        : platform::FileWriteAt(fd, buffer, static_cast<size_t>(count), offset);
    if (moved < 0) return direction == Direction::kRead ? STATUS_READ_FAILED : STATUS_WRITE_FAILED;
    return static_cast<int>(moved);
}

}  // namespace

extern "C" {

VELK_API int VELK_GetBitmapRow(BitmapDesc *desc, void *buffer, int row, int byteCount) {
    return Guarded([&]() -> int {
        return Transfer(desc, buffer, row, 0, byteCount, Direction::kRead);
    });
}

VELK_API int VELK_PutBitmapRow(BitmapDesc *desc, const void *buffer, int row, int byteCount) {
    return Guarded([&]() -> int {
        return Transfer(desc, const_cast<void *>(buffer), row, 0, byteCount, Direction::kWrite);
    });
}

VELK_API int VELK_GetBitmapRowCol(BitmapDesc *desc, void *buffer, int row, int column,
                                  int byteCount) {
    return Guarded([&]() -> int {
        return Transfer(desc, buffer, row, column, byteCount, Direction::kRead);
    });
}

VELK_API int VELK_PutBitmapRowCol(BitmapDesc *desc, const void *buffer, int row, int column,
                                  int byteCount) {
    return Guarded([&]() -> int {
        return Transfer(desc, const_cast<void *>(buffer), row, column, byteCount, Direction::kWrite);
    });
}

}  // extern "C"
