#pragma once
// The read-buffer memory that connections may draw on beyond their small
// free share (internal to the layer). Thread-safe: any connection thread
// takes and gives back.
#include <atomic>
#include <cstddef>

namespace talmora::http {

class BufferBudget {
 public:
  explicit BufferBudget(size_t limit) : limit_(limit) {}
  // Takes n bytes; false (and nothing taken) when that would pass the limit.
  bool take(size_t n) {
    size_t cur = used_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ - cur) return false;
    } while (!used_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
  }
  void give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  size_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace talmora::http
