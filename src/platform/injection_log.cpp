#include "talmora/platform/injection_log.h"

namespace talmora::platform {

void InjectionLog::expire(Clock::time_point now) {
  while (!q_.empty() && now - q_.front().at > limit_) q_.pop_front();
}

void InjectionLog::add(const InjEvent& e, Clock::time_point now) {
  expire(now);
  if (q_.size() >= cap_) q_.pop_front();
  q_.push_back({e, now});
}

bool InjectionLog::take(const InjEvent& e, Clock::time_point now) {
  expire(now);
  for (auto it = q_.begin(); it != q_.end(); ++it) {
    if (it->ev == e) {
      q_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace talmora::platform
