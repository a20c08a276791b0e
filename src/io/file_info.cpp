// VELK_FileInfo: opens a name through the hooks and runs the probe chain.
#include "io/file_info.h"

#include <cstring>

#include "core/guard.h"
#include "io/format_table.h"
#include "io/hooks.h"
#include "io/probe.h"
#include "io/sources.h"

namespace velk::io {
namespace {

// Detection opens a name once, reads its first bytes and offers them to the probes in table order;
// the first probe to answer STATUS_OK supplies the description. When none does, the file is closed
// and the application's callback may describe it, but only as one of three raw fax formats. The
// memory entry point takes the same path, passing the buffer pointer as the name. The callback
// pointer is shared by the whole process, not kept per thread.
LoadInfoCallback g_load_info_callback = nullptr;

// The name without its directory: from after the last backslash, slash or
// colon, or from the last space (which is kept), at most 14 characters.
void SetName(ImageFileInfo *info, const char *name) {
    std::memset(info->Name, 0, sizeof info->Name);
    if (!name) return;
    // A memory block can arrive here in place of a string, so the search for the terminator is
    // bounded.
    size_t length = strnlen(name, NameScanLimit(name));
    size_t start = length;
    while (start > 0) {
        char c = name[start - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        // Stepping back once more keeps the space: "scans/page 1.bmp" gives " 1.bmp".
        if (c == ' ') {
            --start;
            break;
        }
        --start;
    }
    size_t count = length - start;
    // A longer name loses its end, and the last byte stays zero from the memset as terminator.
    if (count > sizeof info->Name - 1) count = sizeof info->Name - 1;
    std::memcpy(info->Name, name + start, count);
}

void SetDefaults(ImageFileInfo *info) {
    std::memset(info, 0, sizeof *info);
    SetCompression(info, VELK_COMPRESSION_NONE);
    info->ViewPerspective = TOP_LEFT;
    // Order -1 means not stated; the load pipeline's FileOrder then takes ORDER_BGR.
    info->Order = -1;
    info->Page = 1;
}

// A file no probe knows, described by the application's callback.
StatusCode DescribeByCallback(const char *name, ImageFileInfo *info) {
    if (!g_load_info_callback) return STATUS_FORMAT_NOT_RECOGNISED;
    LoadInfo described{};
    int answer;
    {
        // The callback only borrows the handle, which this block closes whatever the answer.
        HookFile file(name, kOpenForReading, IO_PERMIT_READ);
        if (!file.ok()) return STATUS_OPEN_FAILED;
        answer = g_load_info_callback(file.handle(), &described);
    }
    if (answer != STATUS_OK) return answer;
    int format = described.Format;
    if (format != FMT_RAW_G3_1D && format != FMT_RAW_G3_2D && format != FMT_RAW_G4)
        return STATUS_FORMAT_NOT_RECOGNISED;
    // A depth left at zero, or negative, counts as 1 bit.
    int depth = described.BitsPerPixel > 0 ? described.BitsPerPixel : 1;
    if (!SetImage(info, format, described.Width, described.Height, depth))
        return STATUS_FORMAT_NOT_RECOGNISED;
    SetCompression(info, format == FMT_RAW_G4 ? VELK_COMPRESSION_G4 : VELK_COMPRESSION_G3);
    info->ViewPerspective = (described.Flags & LOADINFO_TOP_DOWN) ? TOP_LEFT : BOTTOM_LEFT;
    info->Order = (described.Flags & LOADINFO_ORDER_RGB) ? ORDER_RGB : ORDER_BGR;
    info->Extra[0] = described.XResolution;
    info->Extra[1] = described.YResolution;
    return STATUS_OK;
}

StatusCode FileInfo(const char *name, ImageFileInfo *info) {
    if (!info) return STATUS_BAD_PARAMETER;
    {
        // The probes read through a small buffer: most look at one header.
        InputFile file;
        StatusCode status = file.Open(name, 4096);
        if (status != STATUS_OK) return status;
        Source &source = *file.source();
        uint8_t head[kProbeBytes] = {};
        // A file shorter than the array is accepted: got tells the probes how many bytes are real,
        // and the rest stay zero.
        const size_t got = file.Reader().read_some(head, sizeof head);
        if (got == 0) return STATUS_READ_FAILED;

        ImageFileInfo base;
        SetDefaults(&base);
        SetName(&base, name);
        // A negative size is reported as 0 here, while the probes receive it unchanged.
        base.SizeDisk = source.size() < 0 ? 0 : static_cast<int32_t>(source.size());
        *info = base;

        ProbeInput in{head, got, &source, source.size()};
        for (const FormatEntry &row : FormatTable()) {
            if (!row.probe) continue;
            // Each probe fills a fresh copy, so fields set by one that then declines never reach
            // the next probe or the caller.
            ImageFileInfo candidate = base;
            if (row.probe(in, &candidate) == STATUS_OK) {
                *info = candidate;
                return STATUS_OK;
            }
        }
    }  // closed before the callback opens the file again
    // The callback's description is laid over the defaults, name and size already stored in *info.
    return DescribeByCallback(name, info);
}

}  // namespace

LoadInfoCallback CurrentLoadInfoCallback() { return g_load_info_callback; }

}  // namespace velk::io

using namespace velk;

extern "C" VELK_API StatusCode VELK_FileInfo(const char *name, ImageFileInfo *info) {
    return Guarded([&]() -> StatusCode {
        return io::FileInfo(name, info);
    });
}

extern "C" VELK_API StatusCode VELK_FileInfoMemory(const void *buffer, ImageFileInfo *info,
                                                   int bufferSize) {
    return Guarded([&]() -> StatusCode {
        // The scope must stay alive until the nested call returns, since that call opens the
        // buffer as its name.
        io::MemoryReadScope memory(buffer, bufferSize);
        return VELK_FileInfo(static_cast<const char *>(buffer), info);
    });
}

extern "C" VELK_API LoadInfoCallback VELK_SetLoadInfoCallback(LoadInfoCallback callback) {
    return Guarded(
        [&]() -> LoadInfoCallback {
            // Returning the old callback lets the caller restore it later; setting null turns the
            // fallback off.
            LoadInfoCallback previous = io::g_load_info_callback;
            io::g_load_info_callback = callback;
            return previous;
        },
        LoadInfoCallback(nullptr));
}
