#include "win32_inject.h"

#include <windows.h>

#include <vector>

#include "talmora/desk/keys.h"
#include "talmora/platform/win32_keymap.h"
#include "talmora/platform/win32_mousemap.h"
#include "win32_input_shared.h"

namespace talmora::platform {
namespace {

INPUT mouseInput(const WinMouseRecord& r) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = r.dx;
  in.mi.dy = r.dy;
  in.mi.mouseData = r.mouseData;
  in.mi.dwFlags = r.flags;
  in.mi.dwExtraInfo = kWin32InjectionMarker;
  return in;
}

// Failures are not reported: the engine has nothing to do about them.
void send(std::vector<INPUT>& in) {
  if (!in.empty()) ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

void sendMouse(const WinMouseRecord& r) {
  std::vector<INPUT> in{mouseInput(r)};
  send(in);
}

}  // namespace

Win32Backend::Win32Backend() : sh_(std::make_shared<Win32InputShared>()) {}

Win32Backend::~Win32Backend() = default;

desk::Rect Win32Backend::Bounds() {
  return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
          ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void Win32Backend::Grab(bool on) {
  if (!on) {
    sh_->grabbed = false;
    return;
  }
  desk::Point p = winHoldPoint(Bounds());
  {
    std::lock_guard lk(sh_->mu);
    sh_->cx = p.x;
    sh_->cy = p.y;
  }
  // Set after the hold point, so that the hook never holds against an old one.
  sh_->grabbed = true;
  ::SetCursorPos(p.x, p.y);
}

void Win32Backend::InjectButton(uint8_t button, bool down) {
  if (auto r = winButtonRecord(button, down)) sendMouse(*r);
}

void Win32Backend::InjectKey(uint16_t hid, bool down) {
  auto r = hidToWinKeyRecord(hid, down);
  if (!r) return;
  std::vector<INPUT> in(1);
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = 0;
  in[0].ki.wScan = r->scan;
  in[0].ki.dwFlags = r->flags;
  in[0].ki.dwExtraInfo = kWin32InjectionMarker;
  send(in);
}

void Win32Backend::InjectMove(int32_t dx, int32_t dy) { sendMouse(winMoveRecord(dx, dy)); }

void Win32Backend::InjectWheel(int32_t dx, int32_t dy) {
  std::vector<INPUT> in;
  for (const auto& r : winWheelRecords(dx, dy)) in.push_back(mouseInput(r));
  send(in);
}

void Win32Backend::ReleaseAll() {
  for (uint16_t h = desk::kHidLeftCtrl; h <= desk::kHidRightGUI; h++) InjectKey(h, false);
  for (uint8_t b = 1; b <= 5; b++) InjectButton(b, false);
}

void Win32Backend::WarpCursor(int32_t x, int32_t y) { ::SetCursorPos(x, y); }

}  // namespace talmora::platform
