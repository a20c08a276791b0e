// Process-wide settings of the color engine.
#pragma once

#include "velk.h"

namespace velk {

struct ColorState {
    // Gray images decoded to 8 bits get the fixed 256-color palette instead
    // of the 256 grays.
    bool gray_images_get_fixed_palette = false;
    // The table that option 48 of color resolution dithers through; owned
    // by the application.
    ColorMatchTable *user_match_table = nullptr;
};

extern ColorState g_color;

}  // namespace velk
