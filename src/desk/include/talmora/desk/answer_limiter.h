#pragma once
// How often the discovery responder answers one IPv4 address: a token bucket
// per address, in a table of bounded size that forgets the address seen
// longest ago. Not thread-safe: the responder's one loop owns it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "talmora/util/clock.h"

namespace talmora::desk {

struct AnswerLimits {
  double perSecond = 4;        // answers an address earns back per second
  double burst = 4;            // answers an address may have at once
  size_t maxAddresses = 1024;  // addresses remembered
};

class AnswerLimiter {
 public:
  explicit AnswerLimiter(AnswerLimits limits = {}, const Clock& clock = systemClock());

  // Whether addr (host byte order) may have an answer now; takes it if so.
  // Every question counts as a sighting, answered or not.
  bool allow(uint32_t addr);
  size_t tracked() const { return byAddr_.size(); }

 private:
  struct bucket {
    uint32_t addr;
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  using order = std::list<bucket>;  // most recently seen first

  AnswerLimits limits_;
  const Clock& clock_;
  order seen_;
  std::unordered_map<uint32_t, order::iterator> byAddr_;
};

}  // namespace talmora::desk
