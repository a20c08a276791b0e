// The one instance of the bitmap core's process-wide settings.
#include "core/state.h"

namespace velk {
CoreState g_core;
}
