// Reshapes the process's display for one test and restores it afterwards.
#pragma once

#include "velk_platform.h"

namespace velk_test {

// Saves the screen's size, depth, planes and palette settings before applying the requested ones;
// the destructor writes the saved values back, so overlapping scopes must end in reverse order.
class ScreenScope {
  public:
    ScreenScope(int bitsPerPixel, bool paletteDevice, int reservedColors = 20, int planes = 1) {
        VELK_HDC screen = velk_dc_screen();
        width_ = velk_dc_get_caps(screen, VELK_DC_HORZRES);
        height_ = velk_dc_get_caps(screen, VELK_DC_VERTRES);
        bits_ = velk_dc_get_caps(screen, VELK_DC_BITSPIXEL);
        planes_ = velk_dc_get_caps(screen, VELK_DC_PLANES);
        palette_ = velk_dc_get_caps(screen, VELK_DC_RASTERCAPS) & VELK_RC_PALETTE;
        reserved_ = velk_dc_get_caps(screen, VELK_DC_NUMRESERVED);
        // Width and height go back in unchanged; only depth and planes are replaced.
        velk_dc_set_format(screen, width_, height_, bitsPerPixel, planes);
        velk_dc_set_palette_device(screen, paletteDevice, reservedColors);
    }
    ~ScreenScope() {
        VELK_HDC screen = velk_dc_screen();
        velk_dc_set_format(screen, width_, height_, bits_, planes_);
        velk_dc_set_palette_device(screen, palette_, reserved_);
        // Palette entries were not saved above, so they are reset rather than restored.
        velk_dc_reset_system_palette(screen);
    }
    // A copy's destructor would restore the display early, while the original scope is still in
    // use.
    ScreenScope(const ScreenScope &) = delete;
    ScreenScope &operator=(const ScreenScope &) = delete;

  private:
    int width_, height_, bits_, planes_, palette_, reserved_;
};

}  // namespace velk_test
