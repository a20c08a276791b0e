// Fuzz target: PICT bytes through the load pipeline and the PICT reader.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::FuzzReader(data, size, VELK_LoadPCTFile);
}
