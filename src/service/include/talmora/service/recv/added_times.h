#pragma once
// Arrival times of host uploads into the outbox, which the receiving side
// records and the outbox listing shows. Thread-safe: each call takes the
// lock briefly.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace talmora {

class AddedTimes {
 public:
  // rel is the path below the outbox ("/" separators); atMs Unix ms.
  void mark(const std::string& rel, int64_t atMs) {
    std::lock_guard lk(mu_);
    added_[rel] = atMs;
  }
  std::map<std::string, int64_t> all() const {
    std::lock_guard lk(mu_);
    return added_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t> added_;
};

}  // namespace talmora
