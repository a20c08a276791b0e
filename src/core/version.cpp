// The library's version record.
#include <cstring>

#include "velk.h"

#include "core/guard.h"

// Copies a constant version record into the caller's struct and refuses a null pointer. The whole
// struct is overwritten, so no field needs a value beforehand.
extern "C" VELK_API StatusCode VELK_VersionInfo(VersionInfo *info) {
    return velk::Guarded([&]() -> StatusCode {
        if (!info) return STATUS_BAD_PARAMETER;
        static constexpr VersionInfo kVersion = {"KORVANTIX DLL for Win32", 1, 5, 0, "Jun  5 1995",
                                                 "18:00:15"};
        std::memcpy(info, &kVersion, sizeof kVersion);
        return STATUS_OK;
    });
}
