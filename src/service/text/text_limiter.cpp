#include "talmora/service/text/text_limiter.h"

#include <algorithm>

namespace talmora {

bool TextLimiter::allow(const std::string& key, double cost) {
  std::lock_guard lk(mu_);
  auto now = clock_.steadyNow();
  auto it = rl_.find(key);
  if (it == rl_.end()) {
    // Only a new client can grow the map, so that is where it is pruned.
    if (rl_.size() > kTextBuckets)
      std::erase_if(rl_, [&](const auto& kv) { return now - kv.second.last > kTextBucketIdle; });
    it = rl_.emplace(key, TextBucket{kTextBurst, now}).first;
  }
  TextBucket& b = it->second;
  double secs = std::chrono::duration<double>(now - b.last).count();
  if (secs > 0) b.tokens = std::min(kTextBurst, b.tokens + kTextRefillPerSec * secs);
  b.last = now;
  if (cost > b.tokens) return false;
  b.tokens -= cost;
  return true;
}

size_t TextLimiter::size() const {
  std::lock_guard lk(mu_);
  return rl_.size();
}

}  // namespace talmora
