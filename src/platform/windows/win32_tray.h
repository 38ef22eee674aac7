#pragma once
// The tray on Windows: Shell_NotifyIconW with a hidden window of the class
// "TalmoraTransferTray", which a thread of the tray's own creates and whose
// message loop it runs; the menu and the balloons of received files. The
// icon comes back when Explorer restarts ("TaskbarCreated"). Open, Quit and
// a balloon's click run on threads of their own. Thread-safe.
#include <memory>
#include <string>

#include "talmora/platform/notifier.h"
#include "talmora/platform/tray.h"

namespace talmora::platform {

class Win32Tray final : public Tray {
 public:
  Win32Tray();
  // Ends the thread (the window goes, the icon with it) and waits for the
  // hooks it started.
  ~Win32Tray() override;

  // Starts the thread, which adds the icon; true once it was added, false
  // when it could not be or did not report within 5 s (a later success
  // still shows it).
  bool start(TrayHooks hooks, const std::string& tooltip) override;
  // Removes the icon (an Explorer restart does not bring it back).
  void stop() override;
  // Makes status the icon's tip, at once when it is shown; before start it
  // wins over start's tooltip.
  void setStatus(const std::string& status) override;

  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Balloons at the icon of the Win32Tray shown at the time (the process has
// one); notify fails while none is shown. A click on the balloon runs
// onClick on a thread of the tray's.
class Win32Balloons final : public Notifier {
 public:
  Status notify(Notification n) override;
};

}  // namespace talmora::platform
