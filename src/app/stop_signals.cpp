#include "talmora/app/stop_signals.h"

namespace talmora {

void StopSignals::arm(std::stop_source stop) {
  std::lock_guard lk(mu_);
  stop_ = std::move(stop);
  armed_ = true;
}

void StopSignals::disarm() {
  std::lock_guard lk(mu_);
  armed_ = false;
}

bool StopSignals::take() {
  std::stop_source stop;
  {
    std::lock_guard lk(mu_);
    // A second signal while the stop is under way: whoever sent it will not wait.
    if (!armed_ || stop_.stop_requested()) return false;
    stop = stop_;
  }
  stop.request_stop();
  return true;
}

}  // namespace talmora
