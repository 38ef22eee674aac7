#pragma once
// The program's icon in the desktop's panel with its small menu. The rest of
// the program reaches it only through the hooks it gives at start and
// through stop. Implementations are thread-safe; Open and Quit never run on
// the thread that owns the connection to the desktop (RuMenu, a quick
// question, may).
#include <functional>
#include <string>

namespace talmora::platform {

struct TrayHooks {
  // Opens "http://localhost:PORT/" + suffix in the browser. Without it the
  // menu is a companion's: its status line (setStatus) and Quit.
  std::function<void(const std::string& suffix)> Open;
  // Ends the program.
  std::function<void()> Quit;
  // Whether the menu is Russian; asked each time the menu is shown.
  std::function<bool()> RuMenu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon with tooltip as its tip. True once it is shown; waits at
  // most 5 s and answers false after that, while a later success still
  // shows it. Runs once.
  virtual bool start(TrayHooks hooks, const std::string& tooltip) = 0;
  // Removes the icon; its menu and clicks are not taken after it returns.
  virtual void stop() = 0;
  // Makes status the tip and, in a companion's menu, its first line; panels
  // are told. May be called at any time; before start, it wins over start's
  // tooltip.
  virtual void setStatus(const std::string& status) = 0;
};

}  // namespace talmora::platform
