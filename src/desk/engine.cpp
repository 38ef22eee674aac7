#include "talmora/desk/engine.h"

#include <algorithm>
#include <limits>
#include <set>

namespace talmora::desk {
namespace {

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

Engine::Engine(Backend& be, Config cfg, EngineOptions opt)
    : be_(be), cfg_(cfg) {
  TimerFactory& tf = opt.timers ? *opt.timers : systemTimers();
  flushTimer_ = tf.newTimer();
}

Engine::~Engine() {
  {
    std::lock_guard lk(mu_);
    ++flushGen_;
    flushTimer_->stop();
  }
  flushTimer_.reset();
  // Before any field goes: an observer may still call Locked().
  reports_.stop();
}

void Engine::FlushReports() { reports_.flush(); }

std::unique_ptr<Engine> NewEngine(Backend& be, Config cfg, EngineOptions opt) {
  return std::make_unique<Engine>(be, cfg, opt);
}

void Engine::SetOnStatus(StatusObserver fn) {
  std::lock_guard lk(mu_);
  onStatus_ = std::move(fn);
}

void Engine::SetConfig(const Config& cfg) {
  std::lock_guard lk(mu_);
  cfg_ = cfg;
}

Config Engine::GetConfig() const {
  std::lock_guard lk(mu_);
  return cfg_;
}

Engine::Status Engine::Snapshot() const {
  std::lock_guard lk(mu_);
  return statusL();
}

bool Engine::Locked() const {
  std::lock_guard lk(mu_);
  return locked_;
}

void Engine::SetLocked(bool v) {
  std::lock_guard lk(mu_);
  locked_ = v;
  if (v && st_ == kControlling) handBackL();
  notifyL();
}

void Engine::Home() {
  std::lock_guard lk(mu_);
  if (st_ == kControlling) handBackL();
}

void Engine::SetSender(MsgSender send) {
  std::lock_guard lk(mu_);
  send_ = std::move(send);
}

void Engine::SetConnected(bool connected) {
  std::lock_guard lk(mu_);
  connected_ = connected;
}

bool Engine::LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  std::lock_guard lk(mu_);
  switch (st_) {
    case kIdle: {
      if (locked_ || !connected_) return false;
      const EdgeHit c = CrossingFrac(be_.Bounds(), cfg_.Layout, x, y, kCrossMargin);
      if (!c.hit) return false;
      beginSendingL(c.f);
      return true;
    }
    case kControlling:
      driveL(dx, dy);
      return true;
    case kControlled:
      return true;
  }
  return false;
}

bool Engine::LocalButton(uint8_t button, bool down) {
  std::lock_guard lk(mu_);
  if (st_ != kControlling) return st_ == kControlled;
  flushL();
  Msg m;
  m.T = MsgButton;
  m.Button = button;
  m.Down = down;
  sendL(m);
  return true;
}

bool Engine::LocalWheel(int32_t dx, int32_t dy) {
  std::lock_guard lk(mu_);
  if (st_ != kControlling) return st_ == kControlled;
  flushL();
  Msg m;
  m.T = MsgWheel;
  m.DX = dx;
  m.DY = dy;
  sendL(m);
  return true;
}

bool Engine::LocalKey(uint16_t hid, bool down) {
  std::lock_guard lk(mu_);
  switch (hid) {
    case kHidLeftCtrl: case kHidRightCtrl: modCtrl_ = down; break;
    case kHidLeftShift: case kHidRightShift: modShift_ = down; break;
    case kHidLeftAlt: case kHidRightAlt: modAlt_ = down; break;
    case kHidLeftGUI: case kHidRightGUI: modGUI_ = down; break;
    default: break;
  }
  if (down) {
    auto matches = [&](const Hotkey& k) {
      return k.Key != 0 && k.Key == hid && k.Ctrl == modCtrl_ && k.Alt == modAlt_ && k.Shift == modShift_ &&
             k.GUI == modGUI_;
    };
    if (matches(cfg_.HomeKey)) {
      if (st_ == kControlling) handBackL();
      return true;
    }
    if (matches(cfg_.LockKey)) {
      locked_ = !locked_;
      if (locked_ && st_ == kControlling) handBackL();
      notifyL();
      return true;
    }
  }
  if (st_ != kControlling) return false;
  flushL();
  Msg m;
  m.T = MsgKey;
  m.HID = hid;
  m.Down = down;
  sendL(m);
  return true;
}

void Engine::OnMsg(const Msg& m) {
  std::lock_guard lk(mu_);
  // A message the reader took in after its link ended must not start or
  // continue control: nothing would ever hand it back.
  if (!connected_) return;
  switch (m.T) {
    case MsgMove:
      if (st_ == kControlled) be_.InjectMove(m.DX, m.DY);
      break;
    case MsgWarp:
      if (st_ == kControlled) be_.WarpCursor(m.X, m.Y);
      break;
    case MsgButton:
      if (st_ != kControlled) break;
      be_.InjectButton(m.Button, m.Down);
      if (m.Down)
        heldBtns_.insert(m.Button);
      else
        heldBtns_.erase(m.Button);
      break;
    case MsgWheel:
      if (st_ == kControlled) be_.InjectWheel(m.DX, m.DY);
      break;
    case MsgKey: {
      if (st_ != kControlled) break;
      uint16_t h = m.HID;
      if (cfg_.CmdIsCtrl) {
        switch (h) {
          case kHidLeftCtrl: h = kHidLeftGUI; break;
          case kHidLeftGUI: h = kHidLeftCtrl; break;
          case kHidRightCtrl: h = kHidRightGUI; break;
          case kHidRightGUI: h = kHidRightCtrl; break;
          default: break;
        }
      }
      be_.InjectKey(h, m.Down);
      if (m.Down)
        heldKeys_.insert(h);
      else
        heldKeys_.erase(h);
      break;
    }
    case MsgEnter:
      // The peer has taken over; motion summed for it while we drove it is moot.
      clearPendingL();
      st_ = kControlled;
      be_.Grab(true);
      releaseInjectedL();
      be_.WarpCursor(m.X, m.Y);
      notifyL();
      break;
    case MsgLeave:
      if (st_ != kControlled) break;
      releaseInjectedL();
      st_ = kIdle;
      be_.Grab(false);
      notifyL();
      break;
    case MsgReleaseAll:
      releaseInjectedL();
      break;
    case MsgConfig:
      cfg_.Layout = static_cast<desk::Layout>(m.Layout);
      cfg_.CmdIsCtrl = (m.Flags & 1) != 0;
      break;
    default:
      break;
  }
}

void Engine::OnDisconnect() {
  std::lock_guard lk(mu_);
  if (st_ == kControlling) {
    be_.Grab(false);
  } else if (st_ == kControlled) {
    releaseInjectedL();
    be_.Grab(false);
  }
  st_ = kIdle;
  connected_ = false;
  clearPendingL();
  notify(Status{});
}

void Engine::sendL(const Msg& m) {
  if (send_) (void)send_(m);
}

void Engine::beginSendingL(double f) {
  st_ = kControlling;
  exitFrac_ = f;
  be_.Grab(true);
  const Point p = EntryPoint(cfg_.Remote, cfg_.Layout, f);
  vx_ = p.x;
  vy_ = p.y;
  Msg m;
  m.T = MsgEnter;
  m.X = vx_;
  m.Y = vy_;
  sendL(m);
  notifyL();
}

void Engine::driveL(int32_t dx, int32_t dy) {
  const int64_t nx = int64_t(vx_) + dx, ny = int64_t(vy_) + dy;
  const Rect& r = cfg_.Remote;
  const EdgeHit e = ExitFrac(r, cfg_.Layout, nx, ny);
  if (e.hit) {
    exitFrac_ = e.f;
    handBackL();
    return;
  }
  vx_ = static_cast<int32_t>(clampSpan(nx, r.X, r.W));
  vy_ = static_cast<int32_t>(clampSpan(ny, r.Y, r.H));
  queueMotionL(dx, dy);
}

void Engine::handBackL() {
  if (st_ != kControlling) return;
  flushL();
  Msg m;
  m.T = MsgReleaseAll;
  sendL(m);
  m.T = MsgLeave;
  sendL(m);
  st_ = kIdle;
  be_.Grab(false);
  const Point p = HomePoint(be_.Bounds(), cfg_.Layout, exitFrac_);
  be_.WarpCursor(p.x, p.y);
  notifyL();
}

void Engine::queueMotionL(int32_t dx, int32_t dy) {
  if (cfg_.CoalesceMs < 1) {
    Msg m;
    m.T = MsgMove;
    m.DX = dx;
    m.DY = dy;
    sendL(m);
    return;
  }
  pendDX_ = saturate(int64_t(pendDX_) + dx);
  pendDY_ = saturate(int64_t(pendDY_) + dy);
  if (pendMove_) return;
  pendMove_ = true;
  const uint64_t gen = ++flushGen_;
  flushTimer_->start(std::chrono::milliseconds(cfg_.CoalesceMs), [this, gen] { onFlushTimer(gen); });
}

void Engine::onFlushTimer(uint64_t gen) {
  std::lock_guard lk(mu_);
  if (gen != flushGen_) return;
  flushL();
}

void Engine::flushL() {
  if (!pendMove_) return;
  const int32_t dx = pendDX_, dy = pendDY_;
  clearPendingL();
  if (dx == 0 && dy == 0) return;
  Msg m;
  m.T = MsgMove;
  m.DX = dx;
  m.DY = dy;
  sendL(m);
}

void Engine::clearPendingL() {
  pendDX_ = pendDY_ = 0;
  if (pendMove_) {
    pendMove_ = false;
    ++flushGen_;
    flushTimer_->stop();
  }
}

void Engine::releaseInjectedL() {
  for (uint8_t b : heldBtns_) be_.InjectButton(b, false);
  for (uint16_t k : heldKeys_) be_.InjectKey(k, false);
  heldBtns_.clear();
  heldKeys_.clear();
  be_.ReleaseAll();
}

Engine::Status Engine::statusL() const {
  Status s;
  s.Connected = connected_;
  s.Controlling = st_ == kControlling;
  s.Controlled = st_ == kControlled;
  s.Locked = locked_;
  return s;
}

void Engine::notifyL() {
  Status s = statusL();
  s.Connected = true;
  notify(s);
}

void Engine::notify(const Status& s) {
  if (!onStatus_) return;
  // A later state must never be overtaken by an earlier one, and the
  // observer takes its own locks: one thread delivers them all, in order.
  reports_.post([fn = onStatus_, s] { fn(s); });
}

}  // namespace talmora::desk
