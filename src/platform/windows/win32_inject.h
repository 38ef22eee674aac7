#pragma once
// The shared desk's input injection on Windows: a Backend that injects
// through SendInput (each event marked, so that our own hooks let it pass),
// places the cursor with SetCursorPos and holds it at the middle of the
// virtual screen while grabbed. Thread-safe; never calls the engine. The
// capture (win32_capture.h) shares its state. Only in the Windows build.
#include <memory>

#include "talmora/desk/backend.h"

namespace talmora::platform {

struct Win32InputShared;

class Win32Backend final : public desk::Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;

  // The virtual screen spanning all monitors, asked anew each time.
  desk::Rect Bounds() override;
  // on: the hold point becomes the middle of Bounds and the cursor goes
  // there; the capture then reports motion from it and puts the cursor back.
  void Grab(bool on) override;
  void InjectButton(uint8_t button, bool down) override;
  // By scan code; keys outside the table are ignored.
  void InjectKey(uint16_t hid, bool down) override;
  // Relative, as a mouse would move it.
  void InjectMove(int32_t dx, int32_t dy) override;
  // One SendInput of up to two records, the vertical one first.
  void InjectWheel(int32_t dx, int32_t dy) override;
  // Releases all eight modifier keys, then buttons 1 to 5.
  void ReleaseAll() override;
  void WarpCursor(int32_t x, int32_t y) override;

  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

 private:
  friend class Win32Capture;
  std::shared_ptr<Win32InputShared> sh_;
};

}  // namespace talmora::platform
