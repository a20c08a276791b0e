// Match tables that applications make, keep and hand to color resolution.
#include <cstdlib>

#include "core/guard.h"
#include "tables/fixed_tables.h"
#include "color/state.h"

using namespace velk;

extern "C" {

VELK_API ColorMatchTable *VELK_SetUserMatchTable(ColorMatchTable *table) {
    return Guarded(
        [&]() -> ColorMatchTable * {
            ColorMatchTable *previous = g_color.user_match_table;
            g_color.user_match_table = table;
            return previous;
        },
        static_cast<ColorMatchTable *>(nullptr));
}

// Every cell holds 1 + the palette position nearest to its lowest corner.
// A dithering context holds at most 256 candidates, so larger palettes are
// refused rather than giving entries no context can resolve.
VELK_API ColorMatchTable *VELK_CreateUserMatchTable(const VELK_RGBQUAD *palette, int colors) {
    return Guarded(
        [&]() -> ColorMatchTable * {
            if (!palette || colors < 1 || colors > 256) return nullptr;
            auto *table = static_cast<ColorMatchTable *>(std::malloc(sizeof(ColorMatchTable)));
            if (!table) return nullptr;
            for (int k = 0; k < 32768; ++k)
                table->Cells[k] = uint32_t(
                    1 + FindNearestColor(palette, colors, (k >> 10) << 3, ((k >> 5) & 31) << 3, (k & 31) << 3));
            return table;
        },
        static_cast<ColorMatchTable *>(nullptr));
}

// A table still set as the user table is unset first, so that color
// resolution never reads freed memory.
VELK_API StatusCode VELK_FreeUserMatchTable(ColorMatchTable *table) {
    return Guarded([&]() -> StatusCode {
        if (table && g_color.user_match_table == table) g_color.user_match_table = nullptr;
        std::free(table);
        return STATUS_OK;
    });
}

}  // extern "C"
