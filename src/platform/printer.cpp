// Printer device contexts (placeholder until the printer lands).
#include "platform/gdi.h"

namespace velk::platform {
void EndPrinterJob(velk_dc *) {}
int PrinterResolution(const velk_dc *, bool) { return 150; }
}  // namespace velk::platform
