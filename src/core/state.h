// Process-wide settings of the bitmap core.
#pragma once

#include "velk.h"

namespace velk {

struct CoreState {
    StatusCallback status_callback = nullptr;
    int default_dithering_method = 7;  // copied into each new descriptor
    int default_x_resolution = 150;    // dots per inch
    int default_y_resolution = 150;
};

extern CoreState g_core;

}  // namespace velk
