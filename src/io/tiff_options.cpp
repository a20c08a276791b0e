// TIFF options and VELK_SetTIFFOption.
#include "io/tiff_options.h"

#include "core/guard.h"
#include "core/state.h"

namespace velk::io {

TiffOptions g_tiff_options = {150, 150, 2, 0, 0, {}};

}  // namespace velk::io

extern "C" VELK_API StatusCode VELK_SetTIFFOption(const TiffOptions *options) {
    return velk::Guarded([&]() -> StatusCode {
        if (!options || options->XResolution < 0 || options->YResolution < 0 || options->PageNumber < 0)
            return STATUS_BAD_PARAMETER;
        velk::io::g_tiff_options = *options;
        // The resolutions are also the defaults new bitmaps get.
        velk::g_core.default_x_resolution = options->XResolution;
        velk::g_core.default_y_resolution = options->YResolution;
        return STATUS_OK;
    });
}
