#include "x11_inject.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "talmora/platform/x11_keymap.h"
#include "x11_common.h"
#include "x11_input_shared.h"

// Xlib defines Status as a macro; ours is the Result type.
#undef Status

namespace talmora::platform {

struct X11Backend::Impl {
  std::shared_ptr<X11InputShared> sh = std::make_shared<X11InputShared>();
  std::mutex dmu;  // guards dpy
  Display* dpy = nullptr;
  std::atomic<bool> dead{false};  // the server went away
  Window root = 0;

  // Xlib cannot close a broken connection without hanging; it is left be.
  ~Impl() {
    if (dpy && !dead) XCloseDisplay(dpy);
  }

  desk::Rect bounds() {
    std::lock_guard lk(dmu);
    if (dead) return {};
    Window r;
    int x, y;
    unsigned w = 0, h = 0, bw, depth;
    if (!XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &bw, &depth)) return {};
    return {0, 0, int32_t(w), int32_t(h)};
  }

  // Under sh->mu, as one of our warps is decided; endWarp() once it is done.
  void beginWarpL() {
    sh->warpEpoch++;
    sh->warpsInFlight++;
  }
  void endWarp() {
    std::lock_guard lk(sh->mu);
    sh->warpEpoch++;
    sh->warpsInFlight--;
  }

  void warp(int x, int y) {
    std::lock_guard lk(dmu);
    if (dead) return;
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, y);
    // A round trip, so that the capture's next look at the pointer sees it.
    XSync(dpy, False);
  }

  // Records the event before sending it, so its echo is always recognised.
  void logged(const InjEvent& ev) { sh->log.add(ev, InjectionLog::Clock::now()); }

  void fakeButton(unsigned b, bool down) {
    {
      std::lock_guard lk(sh->mu);
      if (down) {
        sh->buttonsDown.insert(b);
      } else if (!sh->buttonsDown.erase(b)) {
        return;
      }
      logged({InjKind::Button, uint16_t(b), down});
    }
    std::lock_guard lk(dmu);
    if (dead) return;
    beforeInjectL();
    XTestFakeButtonEvent(dpy, b, down, CurrentTime);
    XFlush(dpy);
  }

  // Grabs live on this connection, not the capture's: the server keeps
  // raw events from the grabbing client itself, but not from others.
  // Driving the peer, the master devices are grabbed, which swallows all
  // local input. Once we inject (the peer drives us), that would swallow our
  // own input too, so only the physical devices stay grabbed then.
  enum class GrabMode { Free, Masters, Slaves };
  GrabMode mode = GrabMode::Free;  // under dmu, like the two below
  std::vector<int> held;
  bool complete = true;

  std::vector<int> grabTargetsL() {
    std::vector<int> ids;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
    for (int i = 0; i < n; i++) {
      const XIDeviceInfo& di = info[i];
      bool master = di.use == XIMasterPointer || di.use == XIMasterKeyboard;
      bool slave = di.use == XISlavePointer || di.use == XISlaveKeyboard;
      bool xtest = di.name && std::strstr(di.name, "XTEST");
      if (mode == GrabMode::Masters ? master : slave && !xtest) ids.push_back(di.deviceid);
    }
    if (info) XIFreeDeviceInfo(info);
    return ids;
  }

  void grabL() {
    complete = true;
    for (int id : grabTargetsL()) {
      if (std::find(held.begin(), held.end(), id) != held.end()) continue;
      // An empty mask: grabbed events are simply dropped.
      unsigned char m[XIMaskLen(XI_LASTEVENT)] = {};
      XIEventMask em{id, sizeof m, m};
      if (XIGrabDevice(dpy, id, root, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, False, &em) == GrabSuccess) {
        held.push_back(id);
      } else {
        complete = false;  // a menu or another program holds it; tend() tries again
      }
    }
    XFlush(dpy);
  }

  void ungrabAllL() {
    for (int id : held) XIUngrabDevice(dpy, id, CurrentTime);
    held.clear();
    complete = true;
    XFlush(dpy);
  }

  void setGrab(bool on) {
    std::lock_guard lk(dmu);
    if (dead) return;
    ungrabAllL();
    mode = on ? GrabMode::Masters : GrabMode::Free;
    if (on) grabL();
  }

  // Before each injection: the injected events must reach the system.
  void beforeInjectL() {
    if (mode != GrabMode::Masters) return;
    ungrabAllL();
    mode = GrabMode::Slaves;
    grabL();
  }

  // The hotkeys must not reach the focused window even while the cursor is
  // free: passive grabs take them (and what follows until their release).
  std::vector<std::pair<unsigned, unsigned>> hotkeyGrabs;  // key code, modifiers; under dmu

  void setHotkeys(const std::vector<desk::Hotkey>& keys) {
    std::lock_guard lk(dmu);
    if (dead) return;
    for (auto [kc, mods] : hotkeyGrabs) XUngrabKey(dpy, int(kc), mods, root);
    hotkeyGrabs.clear();
    for (const auto& k : keys) {
      auto kc = hidToXKeycode(k.Key);
      if (k.Key == 0 || !kc) continue;
      unsigned mods = (k.Ctrl ? ControlMask : 0) | (k.Alt ? Mod1Mask : 0) | (k.Shift ? ShiftMask : 0) |
                      (k.GUI ? Mod4Mask : 0);
      // Caps Lock and Num Lock must not keep a hotkey from firing.
      for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(dpy, *kc, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
        hotkeyGrabs.emplace_back(*kc, mods | locks);
      }
    }
    // A key another program holds already is refused; the hotkey then only
    // reaches the engine.
    XSync(dpy, False);
  }

  // Called regularly by the capture thread: retries refused grabs and drops
  // whatever the server sends this connection.
  void tend() {
    std::lock_guard lk(dmu);
    if (dead) return;
    if (mode != GrabMode::Free && !complete) grabL();
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == GenericEvent && XGetEventData(dpy, &ev.xcookie)) XFreeEventData(dpy, &ev.xcookie);
    }
  }

  void clicks(int n, unsigned plus, unsigned minus) {
    unsigned b = n > 0 ? plus : minus;
    for (int i = 0; i < std::abs(n); i++) {
      fakeButton(b, true);
      fakeButton(b, false);
    }
  }
};

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Backend::~X11Backend() = default;

Result<std::shared_ptr<X11Backend>> X11Backend::open(const std::string& display) {
  std::string why;
  auto impl = std::make_unique<Impl>();
  Display* d = x11::openDisplay(display, &why, &impl->dead);
  if (!d) return Error{why};
  impl->dpy = d;
  impl->root = DefaultRootWindow(d);
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) return Error{"the X server lacks XTEST"};
  int opcode;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err)) return Error{"the X server lacks XInput"};
  major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    return Error{"the X server lacks XInput 2.2"};
  }
  // Injection must keep working while another client grabs the server.
  XTestGrabControl(d, True);
  impl->sh->display = display;
  return std::shared_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

desk::Rect X11Backend::Bounds() { return impl_->bounds(); }

void X11Backend::Grab(bool on) {
  auto& sh = *impl_->sh;
  if (on) {
    desk::Rect b = impl_->bounds();
    int cx = b.X + b.W / 2, cy = b.Y + b.H / 2;
    {
      std::lock_guard lk(sh.mu);
      sh.grabbed = true;
      sh.hx = cx, sh.hy = cy;
      sh.lastX = cx, sh.lastY = cy, sh.havePos = true;
      impl_->beginWarpL();
    }
    impl_->setGrab(true);
    impl_->warp(cx, cy);
    impl_->endWarp();
  } else {
    impl_->setGrab(false);
    std::lock_guard lk(sh.mu);
    sh.grabbed = false;
  }
}

void X11Backend::InjectButton(uint8_t button, bool down) {
  static constexpr unsigned kXButton[] = {0, 1, 3, 2, 8, 9};
  if (button < 1 || button > 5) return;
  impl_->fakeButton(kXButton[button], down);
}

void X11Backend::InjectKey(uint16_t hid, bool down) {
  auto kc = hidToXKeycode(hid);
  if (!kc) return;
  auto& sh = *impl_->sh;
  {
    std::lock_guard lk(sh.mu);
    if (down) {
      sh.keysDown.insert(*kc);
    } else if (!sh.keysDown.erase(*kc)) {
      return;
    }
    impl_->logged({InjKind::Key, *kc, down});
  }
  std::lock_guard lk(impl_->dmu);
  if (impl_->dead) return;
  impl_->beforeInjectL();
  XTestFakeKeyEvent(impl_->dpy, *kc, down, CurrentTime);
  XFlush(impl_->dpy);
}

void X11Backend::InjectMove(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  {
    std::lock_guard lk(impl_->sh->mu);
    impl_->logged({InjKind::Motion, 0, false});
  }
  std::lock_guard lk(impl_->dmu);
  if (impl_->dead) return;
  impl_->beforeInjectL();
  XTestFakeRelativeMotionEvent(impl_->dpy, dx, dy, CurrentTime);
  XFlush(impl_->dpy);
}

void X11Backend::InjectWheel(int32_t dx, int32_t dy) {
  int nx, ny;
  {
    auto& sh = *impl_->sh;
    std::lock_guard lk(sh.mu);
    sh.wheelRemY += dy;
    ny = sh.wheelRemY / 120;
    sh.wheelRemY -= ny * 120;
    sh.wheelRemX += dx;
    nx = sh.wheelRemX / 120;
    sh.wheelRemX -= nx * 120;
  }
  impl_->clicks(ny, 4, 5);  // up, down
  impl_->clicks(nx, 7, 6);  // right, left
}

void X11Backend::ReleaseAll() {
  for (uint16_t h = desk::kHidLeftCtrl; h <= desk::kHidRightGUI; h++) InjectKey(h, false);
  for (uint8_t b = 1; b <= 5; b++) InjectButton(b, false);
}

void X11Backend::WarpCursor(int32_t x, int32_t y) {
  {
    auto& sh = *impl_->sh;
    std::lock_guard lk(sh.mu);
    sh.lastX = x, sh.lastY = y, sh.havePos = true;
    if (sh.grabbed) sh.hx = x, sh.hy = y;
    impl_->beginWarpL();
  }
  impl_->warp(x, y);
  impl_->endWarp();
}

std::shared_ptr<X11InputShared> X11Backend::shared() const { return impl_->sh; }
void X11Backend::tend() { impl_->tend(); }
void X11Backend::setHotkeys(const std::vector<desk::Hotkey>& keys) { impl_->setHotkeys(keys); }

}  // namespace talmora::platform
