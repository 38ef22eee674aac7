#pragma once
// Opening X connections the same way everywhere: Xlib's thread support and a
// non-fatal error handler are set up once per process. Keeps Xlib's headers
// out of every header.
#include <string>

struct _XDisplay;

namespace talmora::platform::x11 {

// display "" means $DISPLAY. nullptr on failure, with the reason in *why.
_XDisplay* openDisplay(const std::string& display, std::string* why);

}  // namespace talmora::platform::x11
