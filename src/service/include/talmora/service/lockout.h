#pragma once
// Wrong-PIN counting and the lock-out, per client address. A login guess is
// admitted before its body is read and holds a slot until it is decided, so
// however many requests are in flight at once, no more guesses are checked
// than the lock-out allows. Thread-safe: failMu_ guards the map; a Guess
// belongs to the request that was admitted.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "talmora/util/clock.h"

namespace talmora {

// Wrong PINs from one client address.
struct failInfo {
  int n = 0;                                      // since the last good login
  std::chrono::steady_clock::time_point until{};  // end of the lock-out; zero when never locked
  int inFlight = 0;                               // admitted guesses not yet decided
};

class Lockout {
 public:
  using duration = std::chrono::steady_clock::duration;

  explicit Lockout(Clock& clock) : clock_(clock) {}
  Lockout(const Lockout&) = delete;
  Lockout& operator=(const Lockout&) = delete;

  // One admitted guess. Decide it with right() or wrong(); a guess dropped
  // undecided (its body was unreadable) gives its slot back uncounted.
  class Guess {
   public:
    Guess(Guess&& o) noexcept : owner_(o.owner_), addr_(std::move(o.addr_)) { o.owner_ = nullptr; }
    Guess& operator=(Guess&&) = delete;
    ~Guess();
    void right();  // the address starts afresh
    void wrong();  // counts one wrong PIN, which may lock the address

   private:
    friend class Lockout;
    Guess(Lockout* owner, std::string addr) : owner_(owner), addr_(std::move(addr)) {}
    Lockout* owner_;
    std::string addr_;
  };

  // A guess from addr, or how long it must wait (> 0): the address is locked
  // out, or the guesses it has left before the next lock-out are all in
  // flight (the wait is then the lock-out they would start).
  std::variant<Guess, duration> admit(const std::string& addr);

  // Counts one wrong PIN: from the fifth on, the address is locked for 30 s,
  // doubling with each further one up to 900 s.
  void registerFail(const std::string& addr);
  // The lock-out left for addr; zero or negative when there is none.
  duration lockedFor(const std::string& addr) const;

  // What the page tells a person before a lock-out starts: the wrong PINs
  // addr may still make before the next lock-out, and how long that one is.
  struct Status {
    int left;
    duration nextLock;
  };
  Status status(const std::string& addr) const;

 private:
  enum class Outcome { unread, right, wrong };
  void decide(const std::string& addr, Outcome outcome);
  void countFail(failInfo& f);  // failMu_ held

  Clock& clock_;
  mutable std::mutex failMu_;
  std::map<std::string, failInfo> fails_;  // by client address
};

}  // namespace talmora
