#pragma once
// The shared desk's input on X11: a Backend that injects through XTEST and
// holds the cursor with active grabs, and a capture that reads XInput2 raw
// events on its own thread and display connection and recognises our own
// injections by bookkeeping. Both are thread-safe; the backend never calls
// the engine. Only built with TALMORA_WITH_X11.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "talmora/desk/backend.h"
#include "talmora/desk/keys.h"
#include "talmora/platform/desk_input.h"
#include "talmora/util/result.h"

namespace talmora::platform {

struct X11InputShared;

class X11Backend final : public desk::Backend {
 public:
  // display "" means $DISPLAY. Fails when it cannot be opened or lacks XTEST
  // or XInput 2.2.
  static Result<std::shared_ptr<X11Backend>> open(const std::string& display = "");
  ~X11Backend() override;

  // All monitors' bounding box: the root window, asked anew each time.
  desk::Rect Bounds() override;
  // on: warps to the middle of Bounds and grabs the master pointer and
  // keyboard, which swallows all local input; the capture then reports motion
  // relative to the hold point and undoes it. The first injection while
  // grabbed narrows the grab to the physical devices, so that injected input
  // reaches the system (input of other XTEST clients then passes too).
  // off: releases the grabs.
  void Grab(bool on) override;
  // X buttons 1, 3, 2, 8, 9 for buttons 1 to 5; a release of a button this
  // backend did not press is not sent (X keeps injected state per device).
  void InjectButton(uint8_t button, bool down) override;
  void InjectKey(uint16_t hid, bool down) override;
  void InjectMove(int32_t dx, int32_t dy) override;
  // 120 units per notch as X buttons 4/5 (vertical, first) and 6/7; parts of
  // a notch add up across calls.
  void InjectWheel(int32_t dx, int32_t dy) override;
  // Releases the modifier keys and buttons that this backend holds down.
  void ReleaseAll() override;
  // While grabbed the hold point moves along.
  void WarpCursor(int32_t x, int32_t y) override;

  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

 private:
  friend class X11Capture;
  struct Impl;
  explicit X11Backend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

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
