#pragma once
// The shared desk's platform pieces as the factory (factory.h) picks them:
// on Windows the hooks, SendInput and the clipboard; elsewhere the X11
// injection, capture and clipboard when a display opens; the null ones
// otherwise. The returned objects are thread-safe and live as long as
// held.
#include <memory>
#include <string>

#include "talmora/desk/backend.h"
#include "talmora/desk/clipboard.h"
#include "talmora/platform/desk_input.h"
#include "talmora/platform/null.h"

namespace talmora::platform {

enum class DeskBackendKind { Auto, X11, Win32, Null };

struct DeskPlatform {
  std::shared_ptr<desk::Backend> backend;   // never null
  std::shared_ptr<DeskCapturer> capture;    // never null
  std::shared_ptr<desk::Clipboard> clipboard;  // null when the platform has none
  bool available = false;  // real input capture and injection
  std::string name;        // "win32", "x11" or "null"
  std::string why;         // why the null pieces were chosen, else ""
};

// Auto picks the build's own: Win32 on Windows, else X11, which tries display
// ("" = $DISPLAY). A kind this build lacks, or a display that does not open,
// gives the null pieces with the reason in why; Null never touches a display.
DeskPlatform newDeskPlatform(DeskBackendKind kind = DeskBackendKind::Auto, const std::string& display = "");

}  // namespace talmora::platform
