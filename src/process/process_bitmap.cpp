// One operation chosen by number, with its arguments in a parameter record.
#include "core/guard.h"
#include "velk.h"

// Checks the record and the number, then hands the bitmap to one library call and returns its
// status unchanged, reading only the parameter fields that call needs.
extern "C" VELK_API StatusCode VELK_ProcessBitmap(BitmapDesc *desc, int kind, const ProcessParams *params) {
    return velk::Guarded([&]() -> StatusCode {
        // A record is required even for kinds that read nothing from it, such as PROCESS_FLIP.
        if (!params || kind < PROCESS_ROTATE || kind > PROCESS_HALFTONE) return STATUS_BAD_PARAMETER;
        switch (kind) {
            // Whole degrees: the callee multiplies by 100, so 90 becomes 9000.
            case PROCESS_ROTATE: return VELK_RotateBitmap(desc, params->Angle, params->Resize);
            case PROCESS_FLIP: return VELK_FlipBitmap(desc);
            case PROCESS_SIZE: return VELK_SizeBitmap(desc, params->Width, params->Height);
            case PROCESS_REVERSE: return VELK_ReverseBitmap(desc);
            case PROCESS_INTENSITY: return VELK_ChangeBitmapIntensity(desc, params->Intensity);
            case PROCESS_FIXED_COLORS:
            case PROCESS_OPTIMIZED_COLORS:
                // Checked here because the next line writes through desc before any callee can
                // test it.
                if (!desc || !(desc->Flags & ALLOCATED)) return STATUS_BITMAP_NOT_ALLOCATED;
                // Overwrites the caller's setting and is not restored here, even on failure.
                desc->DitheringMethod = DITHER_BURKES;
                return VELK_ColorResolution(desc, params->BitsPerPixel, kind == PROCESS_FIXED_COLORS ? 1u : 2u,
                                            nullptr, nullptr);
            case PROCESS_GRAY: return VELK_GrayScaleBitmap(desc);
            // Takes whatever in-range kind has no case above.
            default: return VELK_HalfToneBitmap(desc, HALFTONE_ORDERED);
        }
    });
}
