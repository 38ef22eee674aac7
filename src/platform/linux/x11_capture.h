#pragma once
// The shared desk's input capture on X11: XInput2 raw events read on its own
// thread and display connection, our own injections recognised by the
// bookkeeping it shares with the X11Backend, and the hotkeys kept from local
// windows. Thread-safe. Only built with X11.
#include <functional>
#include <memory>
#include <vector>

#include "talmora/desk/keys.h"
#include "talmora/platform/desk_input.h"
#include "talmora/util/result.h"
#include "x11_inject.h"

namespace talmora::platform {

class X11Capture final : public DeskCapturer {
 public:
  // Shares the backend's grab state and injection bookkeeping.
  explicit X11Capture(std::shared_ptr<X11Backend> be);
  ~X11Capture() override;  // stops

  // Also takes the engine's home and lock hotkeys as the hotkey source.
  void SetEngine(desk::Engine* eng) override;
  void SetSink(std::shared_ptr<InputSink> sink) override;
  // The hotkeys that must stay away from local windows even while the cursor
  // is free (passive key grabs); asked at Start and twice a second after.
  // Called on the capture thread, with no lock of ours held.
  void SetHotkeySource(std::function<std::vector<desk::Hotkey>()> src);
  // Opens its own connection and starts the thread; fails when the display
  // cannot be opened. Runs once.
  Status Start() override;
  void Stop() override;

  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
