// Loads and saves over memory blocks and stretches of open files: the
// file-based pipelines run with hooks that show the block or the stretch
// as the whole file.
#include "io/sources.h"

#include "core/guard.h"

namespace {
// The name handed to the pipelines when the hooks ignore it.
constexpr char kPlaceholderName[] = "DUMMY";
}  // namespace

using namespace velk;

extern "C" {

// Shows the block to the ordinary VELK_LoadFile through the file hooks, so identification,
// conversion and row callbacks run as for a file on disk. A bufferSize of 0 passes the check here
// and is left for the pipeline to judge.
VELK_API StatusCode VELK_LoadMemory(const void *buffer, BitmapDesc *desc, int bitsPerPixel,
                                    int order, int flags, LineCallback callback, void *userData,
                                    int bufferSize) {
    return Guarded([&]() -> StatusCode {
        if (!buffer || bufferSize < 0) return STATUS_BAD_PARAMETER;
        // The scope must stay alive across the VELK_LoadFile call, because the pipeline's reads
        // are served from the block while it is in force.
        io::MemoryReadScope memory(buffer, bufferSize);
        // The buffer's address stands for its name, as the memory hooks take it.
        return VELK_LoadFile(static_cast<const char *>(buffer), desc, bitsPerPixel, order, flags,
                             callback, userData);
    });
}

VELK_API StatusCode VELK_LoadBitmapMemory(const void *buffer, BitmapDesc *desc, int bitsPerPixel,
                                          int order, int bufferSize) {
    return Guarded([&]() -> StatusCode {
        // No callback is passed: the flags have the pipeline allocate desc and store the rows
        // there. VELK_LoadMemory checks buffer and bufferSize.
        return VELK_LoadMemory(buffer, desc, bitsPerPixel, order, LOAD_ALLOCATE | LOAD_STORE, nullptr,
                               nullptr, bufferSize);
    });
}

VELK_API StatusCode VELK_SaveBitmapMemory(VELK_HGLOBAL *block, BitmapDesc *desc, int format,
                                          int bitsPerPixel, int quality, int32_t *size) {
    return Guarded([&]() -> StatusCode {
        if (!block || !size) return STATUS_BAD_PARAMETER;
        *block = nullptr;
        *size = 0;
        io::MemorySinkScope sink;
        const StatusCode status = VELK_SaveBitmap(kPlaceholderName, desc, format, bitsPerPixel, quality);
        // The block is taken over only after a successful save; on failure the caller keeps the
        // null block and zero size set above.
        if (status == STATUS_OK) {
            sink.Take(block, size);
            if (!*block) return STATUS_OUT_OF_MEMORY;
        }
        return status;
    });
}

VELK_API StatusCode VELK_LoadFileOffset(int handle, int offset, int length, BitmapDesc *desc,
                                        int bitsPerPixel, int order, int flags,
                                        LineCallback callback, void *userData) {
    return Guarded([&]() -> StatusCode {
        if (handle < 0 || offset < 0 || length < 0) return STATUS_BAD_PARAMETER;
        // The end is summed in 64 bits: offset 2000000000 with length 1000000000 gives 3000000000,
        // more than an int holds.
        io::FileWindowScope window(handle, offset, int64_t{offset} + length);
        return VELK_LoadFile(kPlaceholderName, desc, bitsPerPixel, order, flags, callback, userData);
    });
}

VELK_API StatusCode VELK_SaveFileOffset(int handle, int offset, int32_t *size, BitmapDesc *desc,
                                        int format, int bitsPerPixel, int quality, int flags,
                                        SaveRowCallback callback, void *userData) {
    return Guarded([&]() -> StatusCode {
        if (handle < 0 || offset < 0 || !size) return STATUS_BAD_PARAMETER;
        *size = 0;
        // The window starts empty, both ends at offset. Its extent is read before the scope ends
        // and whatever the status, so size is also written after a failed save.
        io::FileWindowScope window(handle, offset, offset);
        const StatusCode status = VELK_SaveFile(kPlaceholderName, desc, format, bitsPerPixel, quality,
                                                flags, callback, userData);
        *size = static_cast<int32_t>(window.Extent());
        return status;
    });
}

}  // extern "C"
