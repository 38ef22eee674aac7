#pragma once
// The rate limiter of the text pad's commands: a token bucket per client key
// that bursts 30 and refills 10 per second. Thread-safe: allow() takes the
// limiter's own lock briefly.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "talmora/util/clock.h"

namespace talmora {

inline constexpr double kTextBurst = 30;         // rate-limit bucket size
inline constexpr double kTextRefillPerSec = 10;  // tokens per second
inline constexpr size_t kTextBuckets = 1024;     // past this, idle buckets go
inline constexpr std::chrono::seconds kTextBucketIdle{60};

struct TextBucket {
  double tokens = 0;
  std::chrono::steady_clock::time_point last;  // time of the last refill
};

class TextLimiter {  // the rate limiter ("textLimiter")
 public:
  explicit TextLimiter(Clock& clock = systemClock()) : clock_(clock) {}
  TextLimiter(const TextLimiter&) = delete;
  TextLimiter& operator=(const TextLimiter&) = delete;

  // Refills the key's bucket and takes cost from it; false (nothing taken)
  // when cost exceeds the tokens.
  bool allow(const std::string& key, double cost);
  // Number of buckets held.
  size_t size() const;

 private:
  Clock& clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, TextBucket> rl_;
};

}  // namespace talmora
