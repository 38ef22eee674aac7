#pragma once
// Opening X connections the same way everywhere: Xlib's thread support and a
// non-fatal error handler are set up once per process. Keeps Xlib's headers
// out of every header.
#include <atomic>
#include <string>

struct _XDisplay;

namespace talmora::platform::x11 {

// display "" means $DISPLAY. nullptr on failure, with the reason in *why.
// When the connection breaks later (the X server ends), *dead becomes true
// instead of the process exiting; the connection must then not be used or
// closed again (Xlib would hang). dead must outlive the connection.
_XDisplay* openDisplay(const std::string& display, std::string* why, std::atomic<bool>* dead);

}  // namespace talmora::platform::x11
