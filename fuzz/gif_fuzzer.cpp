// Fuzz target: GIF bytes through the load pipeline and the GIF reader.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::FuzzReader(data, size, VELK_LoadGIFFile);
}
