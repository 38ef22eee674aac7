#pragma once
// Who may run a handshake: each source address is refused for growing times
// after repeated failed handshakes, keeps only a few connections pending, and
// runs at most one key derivation at a time; all addresses together keep a
// bounded number pending. Thread-safe under one mutex; waits happen outside it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "talmora/desk/stream.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora {

struct handshakeGuardOptions {
  bool enabled = true;       // off: every connection is admitted and runs at once
  int maxPendingPerAddr = 8;  // connections of one address not yet admitted or refused
  int maxPending = 32;        // the same for all addresses together
  Clock* clock = nullptr;    // systemClock() when null
};

// Failed handshakes from one address: from the 5th on the address is refused
// for 30 s, doubling with each further failure up to 900 s. A good handshake
// forgets the address.
std::chrono::milliseconds handshakeLockout(int failures);

class handshakeGuard {
 public:
  explicit handshakeGuard(handshakeGuardOptions opt = {});

  // A pending connection of one address; releases its place when destroyed.
  class Ticket {
   public:
    Ticket(handshakeGuard* g, std::string addr) : g_(g), addr_(std::move(addr)) {}
    Ticket(Ticket&&) = delete;
    ~Ticket();
    const std::string& addr() const { return addr_; }

   private:
    handshakeGuard* g_;
    std::string addr_;
  };

  // A ticket when the address is neither refused nor at its pending limit and
  // the pending connections of all addresses are below theirs. A refusal
  // leaves no trace: it counts against no address.
  std::unique_ptr<Ticket> admit(const std::string& addr);
  // Waits until the address may derive keys (no other handshake of it does)
  // or the deadline passes; false on the deadline or while it is refused.
  bool acquireSlot(const std::string& addr, std::chrono::steady_clock::time_point deadline);
  void releaseSlot(const std::string& addr);
  // The end of a handshake that reached the key derivation.
  void recordFail(const std::string& addr);
  void recordOk(const std::string& addr);
  // Connections holding a ticket, of all addresses.
  int pending() const;
  // Time left of the address's refusal; zero or negative when there is none.
  std::chrono::milliseconds refusedFor(const std::string& addr) const;
  int failures(const std::string& addr) const;

 private:
  struct entry {
    int fails = 0;
    int64_t untilMs = 0;  // Unix ms of the end of the refusal
    int pending = 0;
    bool busy = false;    // a key derivation runs
  };
  void dropIfIdleL(const std::string& addr);
  std::chrono::milliseconds refusedForL(const std::string& addr) const;

  handshakeGuardOptions opt_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable slotFree_;
  std::map<std::string, entry> addrs_;
  int pending_ = 0;  // tickets alive
};

// The responder's byte stream during a handshake: takes the address's slot
// when the initiator's first message is complete (the key derivation follows)
// and gives it back with the answer's write or on destruction. Whether the
// answer went out tells a handshake that cost a derivation from one that did
// not. One reader and one writer, like the stream under it.
class guardedStream final : public desk::ByteStream {
 public:
  guardedStream(desk::ByteStream& s, handshakeGuard& g, std::string addr,
                std::chrono::steady_clock::time_point deadline, size_t firstMessage);
  ~guardedStream() override;
  Result<size_t> readSome(void* buf, size_t n) override;
  Status writeAll(const void* buf, size_t n) override;
  bool answered() const { return answered_; }

 private:
  void release();
  desk::ByteStream& s_;
  handshakeGuard& g_;
  std::string addr_;
  std::chrono::steady_clock::time_point deadline_;
  size_t need_;
  size_t got_ = 0;
  bool holding_ = false;
  bool answered_ = false;
};

}  // namespace talmora
