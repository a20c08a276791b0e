// The bitmap window class "VELKBITMAP" (its messages are in velk.h).
#pragma once

namespace velk::window {

// Registers the class; the library does it when it is loaded. 1, or 0 when
// it is registered already.
int RegisterBitmapWindowClass();

}  // namespace velk::window
