#include "talmora/service/lockout.h"

#include <algorithm>

namespace talmora {
namespace {

constexpr auto kFirstLock = std::chrono::seconds(30);
constexpr auto kLongestLock = std::chrono::seconds(900);
constexpr int kFreeTries = 4;

// The lock-out that the n-th wrong PIN starts (n > kFreeTries).
Lockout::duration lockAfter(int n) {
  int doublings = std::min(n - kFreeTries - 1, 5);
  return std::min<Lockout::duration>(kFirstLock * (1 << doublings), kLongestLock);
}

// Guesses an unlocked address may have checked before the next lock-out:
// up to the fifth wrong PIN, then one per lock-out.
int guessesLeft(const failInfo& f) { return f.n <= kFreeTries ? kFreeTries + 1 - f.n : 1; }

}  // namespace

Lockout::Guess::~Guess() {
  if (owner_) owner_->decide(addr_, Outcome::unread);
}

void Lockout::Guess::right() {
  if (owner_) owner_->decide(addr_, Outcome::right);
  owner_ = nullptr;
}

void Lockout::Guess::wrong() {
  if (owner_) owner_->decide(addr_, Outcome::wrong);
  owner_ = nullptr;
}

std::variant<Lockout::Guess, Lockout::duration> Lockout::admit(const std::string& addr) {
  std::lock_guard lock(failMu_);
  failInfo& f = fails_[addr];
  duration locked = f.until - clock_.steadyNow();
  if (locked > duration::zero()) return locked;
  if (f.inFlight >= guessesLeft(f)) return lockAfter(f.n + f.inFlight);
  ++f.inFlight;
  return Guess(this, addr);
}

void Lockout::decide(const std::string& addr, Outcome outcome) {
  std::lock_guard lock(failMu_);
  failInfo& f = fails_[addr];
  --f.inFlight;
  if (outcome == Outcome::wrong) countFail(f);
  if (outcome == Outcome::right) f.n = 0, f.until = {};
  // Entries go with a good login, as before; guesses still in flight keep
  // theirs until they are decided.
  if (f.n == 0 && f.until == std::chrono::steady_clock::time_point{} && f.inFlight == 0) fails_.erase(addr);
}

void Lockout::registerFail(const std::string& addr) {
  std::lock_guard lock(failMu_);
  countFail(fails_[addr]);
}

void Lockout::countFail(failInfo& f) {
  ++f.n;
  if (f.n > kFreeTries) f.until = clock_.steadyNow() + lockAfter(f.n);
}

Lockout::duration Lockout::lockedFor(const std::string& addr) const {
  std::lock_guard lock(failMu_);
  auto it = fails_.find(addr);
  if (it == fails_.end()) return {};
  return it->second.until - clock_.steadyNow();
}

Lockout::Status Lockout::status(const std::string& addr) const {
  std::lock_guard lock(failMu_);
  auto it = fails_.find(addr);
  failInfo f = it == fails_.end() ? failInfo{} : it->second;
  return {guessesLeft(f), lockAfter(std::max(f.n + 1, kFreeTries + 1))};
}

}  // namespace talmora
