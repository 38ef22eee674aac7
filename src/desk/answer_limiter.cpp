#include "talmora/desk/answer_limiter.h"

#include <algorithm>

namespace talmora::desk {

AnswerLimiter::AnswerLimiter(AnswerLimits limits, const Clock& clock) : limits_(limits), clock_(clock) {}

bool AnswerLimiter::allow(uint32_t addr) {
  const auto now = clock_.steadyNow();
  auto it = byAddr_.find(addr);
  if (it == byAddr_.end()) {
    // Forgetting the oldest address costs at most a fresh burst for it; a
    // table that grew with every sender would cost memory without end.
    if (byAddr_.size() >= limits_.maxAddresses && !seen_.empty()) {
      byAddr_.erase(seen_.back().addr);
      seen_.pop_back();
    }
    seen_.push_front({addr, limits_.burst, now});
    it = byAddr_.emplace(addr, seen_.begin()).first;
  } else {
    seen_.splice(seen_.begin(), seen_, it->second);
    bucket& b = *it->second;
    const double elapsed = std::chrono::duration<double>(now - b.last).count();
    b.tokens = std::min(limits_.burst, b.tokens + std::max(0.0, elapsed) * limits_.perSecond);
    b.last = now;
  }
  bucket& b = *it->second;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace talmora::desk
