#pragma once
// The shared-desk input engine: local events stay here or go to the peer, and
// the peer's input is injected while it drives. Thread-safe under one mutex;
// backend calls and sends happen under it, status reports on the engine's one
// report thread, in order and outside it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "talmora/desk/backend.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/geometry.h"
#include "talmora/desk/keys.h"
#include "talmora/desk/link_seams.h"
#include "talmora/desk/serial_notifier.h"
#include "talmora/desk/timer.h"

namespace talmora::desk {

struct Config {
  desk::Layout Layout = desk::Layout::Left;  // side of this screen the peer stands at
  Rect Remote;                               // the peer's virtual screen, from its hello
  bool CmdIsCtrl = false;                    // swap received Command and Control keys
  Hotkey HomeKey;
  Hotkey LockKey;
  int CoalesceMs = 0;  // below 1: every motion is sent at once
};

// Margin of the crossing zone used by the engine.
inline constexpr int kCrossMargin = 1;

struct EngineOptions {
  TimerFactory* timers = nullptr;  // systemTimers() when null
};

class Engine final : public LinkEngine {
 public:
  struct Status {
    bool Connected = false;
    bool Controlling = false;
    bool Controlled = false;
    bool Locked = false;
    friend bool operator==(const Status&, const Status&) = default;
  };
  using StatusObserver = std::function<void(const Status&)>;

  // be must outlive the engine.
  Engine(Backend& be, Config cfg, EngineOptions opt = {});
  // Delivers the status reports still queued, then ends their thread.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void SetOnStatus(StatusObserver fn);
  void SetConfig(const Config& cfg);
  Config GetConfig() const;
  // What the observer would be told now.
  Status Snapshot() const;
  // Returns once every status report made so far has been delivered; not
  // from the observer, nor under a lock the observer takes.
  void FlushReports();

  bool Locked() const;
  void SetLocked(bool v);
  // Brings control home when this computer drives the peer.
  void Home();

  // From the local capture. Each returns whether the event must be swallowed
  // locally: the mouse events while this computer drives the peer or is driven
  // by it (the cursor is grabbed then), keys as the engine decides.
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy);
  bool LocalButton(uint8_t button, bool down);
  bool LocalWheel(int32_t dx, int32_t dy);
  bool LocalKey(uint16_t hid, bool down);

  // From the link.
  void SetSender(MsgSender send) override;
  void SetConnected(bool connected) override;
  void OnMsg(const Msg& m) override;
  void OnDisconnect() override;

 private:
  enum State { kIdle = 0, kControlling = 1, kControlled = 2 };

  void sendL(const Msg& m);
  void beginSendingL(double f);
  void driveL(int32_t dx, int32_t dy);
  void handBackL();
  void queueMotionL(int32_t dx, int32_t dy);
  void flushL();
  void clearPendingL();
  void releaseInjectedL();
  void notifyL();
  void notify(const Status& s);
  Status statusL() const;
  void onFlushTimer(uint64_t gen);

  mutable std::mutex mu_;
  Backend& be_;
  MsgSender send_;
  Config cfg_;
  State st_ = kIdle;
  bool locked_ = false;
  bool connected_ = false;
  int32_t vx_ = 0, vy_ = 0;
  double exitFrac_ = 0;
  bool modCtrl_ = false, modAlt_ = false, modShift_ = false, modGUI_ = false;
  std::set<uint16_t> heldKeys_;
  std::set<uint8_t> heldBtns_;
  int32_t pendDX_ = 0, pendDY_ = 0;
  bool pendMove_ = false;
  uint64_t flushGen_ = 0;  // tells a stale timer task from the current one
  StatusObserver onStatus_;
  SerialNotifier reports_;
  std::unique_ptr<OneShotTimer> flushTimer_;  // last: destroyed first, while the rest still lives
};

std::unique_ptr<Engine> NewEngine(Backend& be, Config cfg, EngineOptions opt = {});

}  // namespace talmora::desk
