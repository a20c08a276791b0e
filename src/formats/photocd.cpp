// PhotoCD: the entry points the interface keeps for it. No PhotoCD image
// is decoded; each answers "not supported" at once and touches nothing.
#include "velk.h"

extern "C" {

VELK_API StatusCode VELK_SetPCDResolution(int) { return STATUS_NOT_SUPPORTED; }

VELK_API StatusCode VELK_GetPCDResolution(int *, int *) { return STATUS_NOT_SUPPORTED; }

VELK_API StatusCode VELK_LoadPCDFile(const char *, BitmapDesc *, LineCallback, int, void *) {
    return STATUS_NOT_SUPPORTED;
}

VELK_API StatusCode VELK_LoadPCDBitmap(const char *, BitmapDesc *) { return STATUS_NOT_SUPPORTED; }

}  // extern "C"
