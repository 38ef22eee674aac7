#include "talmora/platform/keep_awake.h"

#include "talmora/util/stop_wake.h"

namespace talmora::platform {

KeepAwake::KeepAwake(Inhibitor& inhibitor, const std::atomic<int64_t>& lastActivity, const Clock& clock)
    : inhibitor_(inhibitor), last_(lastActivity), clock_(clock) {}

KeepAwake::~KeepAwake() {
  if (th_.joinable()) {
    th_.request_stop();
    th_.join();
  }
  std::lock_guard lk(mu_);
  if (awake_) inhibitor_.release();
}

void KeepAwake::check() {
  std::lock_guard lk(mu_);
  int64_t last = last_.load();
  // No activity yet counts as idle for ever.
  bool active = last != 0 && clock_.nowMs() - last < kIdleAfter.count();
  if (active == awake_) return;
  if (active) {
    awake_ = bool(inhibitor_.hold());
  } else {
    inhibitor_.release();
    awake_ = false;
  }
}

bool KeepAwake::awake() const {
  std::lock_guard lk(mu_);
  return awake_;
}

void KeepAwake::start() {
  if (th_.joinable()) return;
  th_ = std::jthread([this](std::stop_token st) {
    do check();
    while (sleepUnlessStopped(kEvery, st));
  });
}

}  // namespace talmora::platform
