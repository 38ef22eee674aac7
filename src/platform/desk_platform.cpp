#include "talmora/platform/desk_platform.h"

#ifdef TALMORA_HAVE_X11
#include "talmora/platform/x11_clipboard.h"
#include "talmora/platform/x11_input.h"
#endif

namespace talmora::platform {
namespace {

DeskPlatform nullPlatform(std::string why) {
  DeskPlatform p;
  p.backend = std::make_shared<desk::NullBackend>();
  p.capture = std::make_shared<NullCapture>();
  p.name = "null";
  p.why = std::move(why);
  return p;
}

}  // namespace

DeskPlatform newDeskPlatform(DeskBackendKind kind, const std::string& display) {
  if (kind == DeskBackendKind::Null) return nullPlatform("");
#ifdef TALMORA_HAVE_X11
  auto be = X11Backend::open(display);
  if (!be) return nullPlatform(be.error().text);
  DeskPlatform p;
  p.backend = *be;
  p.capture = std::make_shared<X11Capture>(*be);
  // Input without a clipboard still works; the clipboard sync then stays off.
  if (auto cb = X11Clipboard::open(display)) p.clipboard = *cb;
  p.available = true;
  p.name = "x11";
  return p;
#else
  (void)display;
  return nullPlatform("built without X11");
#endif
}

}  // namespace talmora::platform
