#include "talmora/platform/x11_input.h"

// Before Xlib, whose macros would change it.
#include "talmora/desk/engine.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "talmora/desk/keys.h"
#include "talmora/platform/injection_log.h"
#include "talmora/platform/wheel_units.h"
#include "talmora/platform/x11_keymap.h"
#include "x11_common.h"

// Xlib defines Status as a macro; ours is the Result type.
#undef Status

namespace talmora::platform {

// State that the backend (engine threads) and the capture thread share.
struct X11InputShared {
  std::string display;
  std::mutex mu;  // guards everything below
  bool grabbed = false;
  int hx = 0, hy = 0;  // hold point while grabbed
  bool havePos = false;
  int lastX = 0, lastY = 0;  // last position reported or placed by us
  // Bumped as one of our warps starts and again as it ends: a pointer query
  // that overlaps a warp may be stale and must not become lastX/lastY, or
  // the next look would report our own warp as the user's.
  uint64_t warpEpoch = 0;
  int warpsInFlight = 0;
  InjectionLog log;
  std::set<unsigned> keysDown;     // X key codes pressed by us
  std::set<unsigned> buttonsDown;  // X buttons pressed by us
  int wheelRemX = 0, wheelRemY = 0;
  int wakeFd = -1;  // the capture's wake pipe while it runs

  void wakeL() {
    if (wakeFd >= 0) {
      char c = 1;
      (void)!write(wakeFd, &c, 1);
    }
  }
};

// ---------------------------------------------------------------- backend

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

// ---------------------------------------------------------------- capture

namespace {

constexpr int kPollMs = 30;  // how soon a warp by another client is noticed

struct ScrollAxis {
  bool vertical = true;
  double increment = 1;
};

struct DeviceInfo {
  bool xtest = false;
  std::map<int, ScrollAxis> scroll;  // by valuator number
};

bool maskHas(const XIValuatorState& v, int bit) {
  return bit < v.mask_len * 8 && XIMaskIsSet(v.mask, bit);
}

}  // namespace

struct X11Capture::Impl {
  std::shared_ptr<X11Backend> be;  // keeps the shared state alive
  std::shared_ptr<X11InputShared> sh;
  std::mutex sinkMu;  // guards sink and hotkeySource
  std::shared_ptr<InputSink> sink;
  std::function<std::vector<desk::Hotkey>()> hotkeySource;
  std::vector<desk::Hotkey> hotkeys;  // thread only: what is grabbed now
  std::chrono::steady_clock::time_point hotkeysAt;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> dead{false};  // our connection broke: the thread ends
  int wake[2] = {-1, -1};
  std::thread th;

  // Owned by the thread.
  Display* d = nullptr;
  Window root = 0;
  int xiOpcode = 0;
  std::map<int, DeviceInfo> devices;
  WheelUnits wheel;

  std::shared_ptr<InputSink> currentSink() {
    std::lock_guard lk(sinkMu);
    return sink;
  }

  void refreshDevices() {
    devices.clear();
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; i++) {
      DeviceInfo di;
      di.xtest = info[i].name && std::strstr(info[i].name, "XTEST") != nullptr;
      for (int c = 0; c < info[i].num_classes; c++) {
        if (info[i].classes[c]->type != XIScrollClass) continue;
        auto* s = reinterpret_cast<XIScrollClassInfo*>(info[i].classes[c]);
        di.scroll[s->number] = {s->scroll_type == XIScrollTypeVertical, s->increment};
      }
      devices[info[i].deviceid] = std::move(di);
    }
    if (info) XIFreeDeviceInfo(info);
  }

  // The hotkeys may change with the engine's settings; they are looked at
  // twice a second.
  void refreshHotkeys(bool now) {
    auto t = std::chrono::steady_clock::now();
    if (!now && t - hotkeysAt < std::chrono::milliseconds(500)) return;
    hotkeysAt = t;
    std::function<std::vector<desk::Hotkey>()> src;
    {
      std::lock_guard lk(sinkMu);
      src = hotkeySource;
    }
    std::vector<desk::Hotkey> keys = src ? src() : std::vector<desk::Hotkey>{};
    if (!now && keys == hotkeys) return;
    hotkeys = keys;
    be->impl_->setHotkeys(keys);
  }

  bool fromXTest(int sourceid) {
    auto it = devices.find(sourceid);
    return it != devices.end() && it->second.xtest;
  }

  bool takeInjected(const InjEvent& ev) {
    std::lock_guard lk(sh->mu);
    return sh->log.take(ev, InjectionLog::Clock::now());
  }

  bool queryPointer(int& x, int& y) {
    Window r, c;
    int wx, wy;
    unsigned mask;
    return XQueryPointer(d, root, &r, &c, &x, &y, &wx, &wy, &mask);
  }

  // The warp epoch before a pointer query, or nothing while one of our
  // warps is under way (the query could not be trusted).
  std::optional<uint64_t> epochBeforeQuery() {
    std::lock_guard lk(sh->mu);
    if (sh->warpsInFlight) return std::nullopt;
    return sh->warpEpoch;
  }

  void onMotion() {
    auto epoch = epochBeforeQuery();
    int px, py;
    if (!queryPointer(px, py)) return;
    bool grabbed;
    int hx, hy;
    {
      std::lock_guard lk(sh->mu);
      // The position raced one of our warps: it may be from before the
      // warp, and held against the new hold point it would give a bogus
      // offset and an undo that throws the cursor off. The next motion or
      // poll tells where it really is.
      if (!epoch || *epoch != sh->warpEpoch) return;
      grabbed = sh->grabbed;
      hx = sh->hx, hy = sh->hy;
      if (!grabbed) sh->lastX = px, sh->lastY = py, sh->havePos = true;
    }
    auto s = currentSink();
    if (!grabbed) {
      if (s) s->LocalMouseMove(px, py, 0, 0);
      return;
    }
    int dx = px - hx, dy = py - hy;
    if (dx == 0 && dy == 0) return;
    // Undo by the offset rather than warping to the hold point, so that
    // motion arriving meanwhile is not lost. The round trip puts the undo
    // before anything the engine does about this motion on the backend's own
    // connection: a home warp overtaken by it would land past the edge and
    // cross straight back.
    XWarpPointer(d, None, None, 0, 0, 0, 0, -dx, -dy);
    XSync(d, False);
    if (s) s->LocalMouseMove(hx, hy, dx, dy);
  }

  // Our own injected motion: the cursor now rests where it took it.
  void onInjectedMotion() {
    auto epoch = epochBeforeQuery();
    int px, py;
    if (!queryPointer(px, py)) return;
    std::lock_guard lk(sh->mu);
    if (!epoch || *epoch != sh->warpEpoch) return;  // the warp placed both already
    sh->lastX = px, sh->lastY = py, sh->havePos = true;
    if (sh->grabbed) sh->hx = px, sh->hy = py;
  }

  bool grabbed() {
    std::lock_guard lk(sh->mu);
    return sh->grabbed;
  }

  void onRawMotion(const XIRawEvent* e) {
    bool xy = maskHas(e->valuators, 0) || maskHas(e->valuators, 1);
    if (xy && fromXTest(e->sourceid) && takeInjected({InjKind::Motion, 0, false})) {
      onInjectedMotion();
      return;
    }
    auto dev = devices.find(e->sourceid);
    if (dev != devices.end() && !dev->second.scroll.empty()) {
      int wx = 0, wy = 0;
      const double* v = e->raw_values;
      for (int bit = 0; bit < e->valuators.mask_len * 8; bit++) {
        if (!XIMaskIsSet(e->valuators.mask, bit)) continue;
        double val = *v++;
        auto ax = dev->second.scroll.find(bit);
        if (ax == dev->second.scroll.end()) continue;
        (ax->second.vertical ? wy : wx) += wheel.add(val, ax->second.increment, ax->second.vertical);
      }
      // The wheel of a free cursor stays local and unreported.
      if (!grabbed()) {
        wheel.reset();
      } else if (wx || wy) {
        if (auto s = currentSink()) s->LocalWheel(wx, wy);
      }
    }
    if (xy) onMotion();
  }

  void onRawButton(const XIRawEvent* e, bool down) {
    if (e->flags & XIPointerEmulated) return;
    unsigned b = unsigned(e->detail);
    if (fromXTest(e->sourceid) && takeInjected({InjKind::Button, uint16_t(b), down})) return;
    // While the cursor is free, clicks and the wheel stay local and unreported.
    if (!grabbed()) return;
    auto s = currentSink();
    if (!s) return;
    switch (b) {
      case 1: s->LocalButton(1, down); break;
      case 2: s->LocalButton(3, down); break;
      case 3: s->LocalButton(2, down); break;
      case 8: s->LocalButton(4, down); break;
      case 9: s->LocalButton(5, down); break;
      case 4: if (down) s->LocalWheel(0, 120); break;
      case 5: if (down) s->LocalWheel(0, -120); break;
      case 6: if (down) s->LocalWheel(-120, 0); break;
      case 7: if (down) s->LocalWheel(120, 0); break;
      default: break;
    }
  }

  void onRawKey(const XIRawEvent* e, bool down) {
    unsigned kc = unsigned(e->detail);
    if (fromXTest(e->sourceid) && takeInjected({InjKind::Key, uint16_t(kc), down})) return;
    auto hid = xKeycodeToHID(kc);
    if (!hid) return;
    if (auto s = currentSink()) s->LocalKey(*hid, down);
  }

  void handle(XEvent& ev) {
    if (ev.type != GenericEvent || ev.xcookie.extension != xiOpcode) return;
    if (!XGetEventData(d, &ev.xcookie)) return;
    auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    switch (ev.xcookie.evtype) {
      case XI_RawMotion: onRawMotion(raw); break;
      case XI_RawButtonPress: onRawButton(raw, true); break;
      case XI_RawButtonRelease: onRawButton(raw, false); break;
      case XI_RawKeyPress: onRawKey(raw, true); break;
      case XI_RawKeyRelease: onRawKey(raw, false); break;
      case XI_HierarchyChanged:
      case XI_DeviceChanged: refreshDevices(); break;
      default: break;
    }
    XFreeEventData(d, &ev.xcookie);
  }

  // A warp by another client moves the cursor without raw motion.
  void pollPointer() {
    auto epoch = epochBeforeQuery();
    if (!epoch) return;
    int px, py;
    if (!queryPointer(px, py)) return;
    {
      std::lock_guard lk(sh->mu);
      if (sh->grabbed || *epoch != sh->warpEpoch) return;
      if (sh->havePos && sh->lastX == px && sh->lastY == py) return;
      sh->lastX = px, sh->lastY = py, sh->havePos = true;
    }
    if (auto s = currentSink()) s->LocalMouseMove(px, py, 0, 0);
  }

  void run() {
    while (!stopped && !dead) {
      be->impl_->tend();
      refreshHotkeys(false);
      while (!stopped && !dead && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      if (stopped || dead) break;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, kPollMs) > 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (!grabbed()) pollPointer();
    }
  }

  Status start() {
    std::string why;
    d = x11::openDisplay(sh->display, &why, &dead);
    if (!d) return Error{why};
    root = DefaultRootWindow(d);
    int ev, err;
    int major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &xiOpcode, &ev, &err) || XIQueryVersion(d, &major, &minor) != Success) {
      XCloseDisplay(d);
      d = nullptr;
      return Error{"the X server lacks XInput 2.2"};
    }
    unsigned char rawMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawMask, XI_RawMotion);
    XISetMask(rawMask, XI_RawButtonPress);
    XISetMask(rawMask, XI_RawButtonRelease);
    XISetMask(rawMask, XI_RawKeyPress);
    XISetMask(rawMask, XI_RawKeyRelease);
    unsigned char devMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(devMask, XI_HierarchyChanged);
    XISetMask(devMask, XI_DeviceChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof rawMask, rawMask}, {XIAllDevices, sizeof devMask, devMask}};
    XISelectEvents(d, root, masks, 2);
    refreshDevices();
    XSync(d, False);
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(d);
      d = nullptr;
      return Error::fromErrno("pipe", errno);
    }
    {
      std::lock_guard lk(sh->mu);
      sh->wakeFd = wake[1];
    }
    refreshHotkeys(true);
    th = std::thread([this] { run(); });
    return {};
  }

  void stop() {
    if (!started || stopped.exchange(true)) return;
    {
      std::lock_guard lk(sh->mu);
      sh->wakeL();
      sh->wakeFd = -1;
    }
    if (th.joinable()) th.join();
    be->impl_->setHotkeys({});
    if (d && !dead) XCloseDisplay(d);
    d = nullptr;
    for (int& fd : wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

X11Capture::X11Capture(std::shared_ptr<X11Backend> be) : impl_(std::make_unique<Impl>()) {
  impl_->sh = be->impl_->sh;
  impl_->be = std::move(be);
}

X11Capture::~X11Capture() { impl_->stop(); }

void X11Capture::SetEngine(desk::Engine* eng) {
  SetSink(eng ? std::shared_ptr<InputSink>(engineSink(*eng)) : nullptr);
  if (!eng) return SetHotkeySource(nullptr);
  SetHotkeySource([eng] {
    desk::Config c = eng->GetConfig();
    return std::vector<desk::Hotkey>{c.HomeKey, c.LockKey};
  });
}

void X11Capture::SetHotkeySource(std::function<std::vector<desk::Hotkey>()> src) {
  std::lock_guard lk(impl_->sinkMu);
  impl_->hotkeySource = std::move(src);
}

void X11Capture::SetSink(std::shared_ptr<InputSink> sink) {
  std::lock_guard lk(impl_->sinkMu);
  impl_->sink = std::move(sink);
}

Status X11Capture::Start() {
  if (impl_->stopped || impl_->started.exchange(true)) return {};
  auto st = impl_->start();
  if (!st) impl_->stopped = true;
  return st;
}

void X11Capture::Stop() { impl_->stop(); }

}  // namespace talmora::platform
