#include "x11_common.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace talmora::platform::x11 {
namespace {

// Xlib's default handler ends the process; a requestor window that vanishes
// mid-transfer or a grab refused must not.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib would print and exit on a broken connection; losing the display must
// cost only the desk features, not the whole program.
int quietIOError(Display*) { return 0; }
void markDead(Display*, void* dead) { static_cast<std::atomic<bool>*>(dead)->store(true); }

}  // namespace

_XDisplay* openDisplay(const std::string& display, std::string* why, std::atomic<bool>* dead) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(quietIOError);
  });
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (!name || !*name) {
    if (why) *why = "DISPLAY is not set";
    return nullptr;
  }
  Display* d = XOpenDisplay(name);
  if (!d) {
    if (why) *why = std::string("cannot open display ") + name;
    return nullptr;
  }
  XSetIOErrorExitHandler(d, markDead, dead);
  return d;
}

}  // namespace talmora::platform::x11
