// Format detection: VELK_FileInfo and the load-information callback.
#pragma once

#include "velk.h"

namespace velk::io {

// The application's load-information callback, null when none is set. The
// load pipeline asks it again for the headerless fax formats.
LoadInfoCallback CurrentLoadInfoCallback();

}  // namespace velk::io
