#include "x11_common.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace talmora::platform::x11 {
namespace {

// Xlib's default handler ends the process; a requestor window that vanishes
// mid-transfer or a grab refused must not.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

_XDisplay* openDisplay(const std::string& display, std::string* why) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignoreError);
  });
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (!name || !*name) {
    if (why) *why = "DISPLAY is not set";
    return nullptr;
  }
  Display* d = XOpenDisplay(name);
  if (!d && why) *why = std::string("cannot open display ") + name;
  return d;
}

}  // namespace talmora::platform::x11
