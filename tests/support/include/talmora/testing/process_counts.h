#pragma once
// The threads and open descriptors of the test's own process, for tests that
// show a component leaves none behind. Safe from any thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <thread>

namespace talmora::testing {

struct ProcessCounts {
  size_t threads = 0;
  size_t fds = 0;
  friend bool operator==(const ProcessCounts&, const ProcessCounts&) = default;
  friend std::ostream& operator<<(std::ostream& o, const ProcessCounts& c) {
    return o << c.threads << " threads, " << c.fds << " descriptors";
  }
};

inline size_t entriesIn(const char* dir) {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Both counts are taken the same way, so the directory being read is in each.
inline ProcessCounts processCounts() { return {entriesIn("/proc/self/task"), entriesIn("/proc/self/fd")}; }

// The counts once they equal want, or the last ones seen after d. A joined
// thread can stay listed for a moment after its join returns, and the kernel
// offers nothing to wait on for that, hence the short naps.
inline ProcessCounts countsSettledAt(const ProcessCounts& want,
                                     std::chrono::milliseconds d = std::chrono::milliseconds(2000)) {
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    ProcessCounts now = processCounts();
    if (now == want || std::chrono::steady_clock::now() >= until) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace talmora::testing
