// The process-wide TIFF options, read by every multi-page format.
#pragma once

#include "velk.h"

namespace velk::io {

extern TiffOptions g_tiff_options;

// The 1-based page multi-page readers and probes look for.
inline int WantedPage() { return g_tiff_options.PageNumber < 2 ? 1 : g_tiff_options.PageNumber; }

}  // namespace velk::io
