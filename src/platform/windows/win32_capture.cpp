#include "win32_capture.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "talmora/platform/win32_keymap.h"
#include "talmora/platform/win32_mousemap.h"
#include "win32_input_shared.h"

namespace talmora::platform {

struct Win32Capture::Impl {
  std::shared_ptr<Win32Backend> be;  // keeps the shared state alive
  std::shared_ptr<Win32InputShared> sh;
  std::mutex sinkMu;  // guards sink
  std::shared_ptr<InputSink> sink;
  std::atomic<bool> stopped{false};
  std::atomic<bool> hooked{false};

  std::mutex lifeMu;  // serialises Start and Stop; guards the fields below
  bool started = false;
  std::jthread th;
  std::mutex readyMu;  // guards ready and threadId, which the thread sets
  std::condition_variable readyCv;
  bool ready = false;
  DWORD threadId = 0;

  std::shared_ptr<InputSink> currentSink() {
    std::lock_guard lk(sinkMu);
    return sink;
  }

  // Each returns whether the event is swallowed.
  bool mouse(uint32_t message, const MSLLHOOKSTRUCT& r) {
    WinHookMouse ev = winHookMouse(message, r.mouseData);
    auto s = currentSink();
    if (!sh->grabbed) {
      // Only motion is of interest while the cursor is free. The move that
      // crosses to the peer is swallowed, so the cursor stays at the hold
      // point that the engine's grab has just set.
      if (ev.kind != WinHookMouse::Move || !s) return false;
      return s->LocalMouseMove(r.pt.x, r.pt.y, 0, 0);
    }
    switch (ev.kind) {
      case WinHookMouse::Move: {
        int32_t cx, cy;
        {
          std::lock_guard lk(sh->mu);
          cx = sh->cx, cy = sh->cy;
        }
        int32_t dx = r.pt.x - cx, dy = r.pt.y - cy;
        if (dx == 0 && dy == 0) return true;
        ::SetCursorPos(cx, cy);
        if (s) s->LocalMouseMove(cx, cy, dx, dy);
        return true;
      }
      case WinHookMouse::Button:
        if (s) s->LocalButton(ev.button, ev.down);
        return true;
      case WinHookMouse::Wheel:
        if (s) s->LocalWheel(ev.dx, ev.dy);
        return true;
      case WinHookMouse::Other: break;
    }
    return false;
  }

  bool key(uint32_t message, const KBDLLHOOKSTRUCT& r) {
    bool down;
    switch (message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: down = true; break;
      case WM_KEYUP:
      case WM_SYSKEYUP: down = false; break;
      default: return false;
    }
    auto hid = winHookKeyToHID(r.vkCode, r.scanCode, r.flags);
    if (!hid) return false;
    auto s = currentSink();
    return s && s->LocalKey(*hid, down);
  }

  void run();

  // The hook procedures get no context of their own; they run on the thread
  // that installed them, which is the capture's, so a thread-local slot
  // tells each which capture it serves.
  static thread_local Impl* current;
  static LRESULT CALLBACK mouseProc(int nCode, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK keyboardProc(int nCode, WPARAM wp, LPARAM lp);
};

thread_local Win32Capture::Impl* Win32Capture::Impl::current = nullptr;

LRESULT CALLBACK Win32Capture::Impl::mouseProc(int nCode, WPARAM wp, LPARAM lp) {
  auto* c = current;
  if (nCode == HC_ACTION && c && !c->stopped) {
    const auto& r = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    if (r.dwExtraInfo != kWin32InjectionMarker && c->mouse(static_cast<uint32_t>(wp), r)) return 1;
  }
  return ::CallNextHookEx(nullptr, nCode, wp, lp);
}

LRESULT CALLBACK Win32Capture::Impl::keyboardProc(int nCode, WPARAM wp, LPARAM lp) {
  auto* c = current;
  if (nCode == HC_ACTION && c && !c->stopped) {
    const auto& r = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    if (r.dwExtraInfo != kWin32InjectionMarker && c->key(static_cast<uint32_t>(wp), r)) return 1;
  }
  return ::CallNextHookEx(nullptr, nCode, wp, lp);
}

void Win32Capture::Impl::run() {
  current = this;
  MSG m;
  // Makes the thread's message queue now, so that Stop's WM_QUIT finds it.
  ::PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  HHOOK mh = ::SetWindowsHookExW(WH_MOUSE_LL, mouseProc, self, 0);
  HHOOK kh = ::SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, self, 0);
  hooked = mh && kh;
  {
    std::lock_guard lk(readyMu);
    threadId = ::GetCurrentThreadId();
    ready = true;
  }
  readyCv.notify_all();  // Start waits on members of this, which outlive the thread
  // The hooks are called from inside GetMessageW; nothing is dispatched.
  while (!stopped && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
  }
  if (mh) ::UnhookWindowsHookEx(mh);
  if (kh) ::UnhookWindowsHookEx(kh);
  hooked = false;
  current = nullptr;
}

Win32Capture::Win32Capture(std::shared_ptr<Win32Backend> be) : impl_(std::make_unique<Impl>()) {
  impl_->sh = be->sh_;
  impl_->be = std::move(be);
}

Win32Capture::~Win32Capture() { Stop(); }

void Win32Capture::SetEngine(desk::Engine* eng) {
  std::shared_ptr<InputSink> s;
  if (eng) s = engineSink(*eng);
  SetSink(std::move(s));
}

void Win32Capture::SetSink(std::shared_ptr<InputSink> sink) {
  std::lock_guard lk(impl_->sinkMu);
  impl_->sink = std::move(sink);
}

Status Win32Capture::Start() {
  auto& I = *impl_;
  std::lock_guard life(I.lifeMu);
  if (I.started) return {};
  I.started = true;
  try {
    I.th = std::jthread([&I] { I.run(); });
  } catch (const std::system_error& e) {
    return Error{std::string("input capture: no thread: ") + e.what()};
  }
  std::unique_lock lk(I.readyMu);
  I.readyCv.wait(lk, [&] { return I.ready; });
  return {};
}

void Win32Capture::Stop() {
  auto& I = *impl_;
  std::lock_guard life(I.lifeMu);
  I.started = true;  // a stopped capture is never started
  I.stopped = true;
  if (!I.th.joinable()) return;
  // A post that fails leaves the thread waiting for its next event, after
  // which it sees stopped; there is no better way to reach it.
  ::PostThreadMessageW(I.threadId, WM_QUIT, 0, 0);
  I.th.join();
}

bool Win32Capture::hooked() const { return impl_->hooked; }

}  // namespace talmora::platform
