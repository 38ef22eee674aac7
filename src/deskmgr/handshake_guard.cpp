#include "talmora/deskmgr/handshake_guard.h"

#include <algorithm>

namespace talmora {

using namespace std::chrono;

milliseconds handshakeLockout(int failures) {
  if (failures < 5) return milliseconds(0);
  const int doublings = std::min(failures - 5, 5);
  return std::min(milliseconds(30'000) * (1 << doublings), milliseconds(900'000));
}

handshakeGuard::handshakeGuard(handshakeGuardOptions opt)
    : opt_(opt), clock_(opt.clock ? *opt.clock : systemClock()) {}

handshakeGuard::Ticket::~Ticket() {
  std::lock_guard lk(g_->mu_);
  g_->pending_--;
  auto it = g_->addrs_.find(addr_);
  if (it == g_->addrs_.end()) return;
  it->second.pending--;
  g_->dropIfIdleL(addr_);
}

void handshakeGuard::dropIfIdleL(const std::string& addr) {
  auto it = addrs_.find(addr);
  if (it == addrs_.end()) return;
  const entry& e = it->second;
  // Failures are kept, as the login keeps its counters; only empty entries go.
  if (e.fails == 0 && e.pending <= 0 && !e.busy) addrs_.erase(it);
}

milliseconds handshakeGuard::refusedForL(const std::string& addr) const {
  auto it = addrs_.find(addr);
  if (it == addrs_.end() || it->second.untilMs == 0) return milliseconds(0);
  return milliseconds(it->second.untilMs - clock_.nowMs());
}

std::unique_ptr<handshakeGuard::Ticket> handshakeGuard::admit(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (opt_.enabled) {
    // Many addresses, each within its own share, must still not hold a task
    // and a key derivation per connection.
    if (pending_ >= opt_.maxPending) return nullptr;
    if (refusedForL(addr) > milliseconds(0)) return nullptr;
    auto it = addrs_.find(addr);
    if (it != addrs_.end() && it->second.pending >= opt_.maxPendingPerAddr) return nullptr;
  }
  addrs_[addr].pending++;
  pending_++;
  return std::make_unique<Ticket>(this, addr);
}

bool handshakeGuard::acquireSlot(const std::string& addr, steady_clock::time_point deadline) {
  if (!opt_.enabled) return true;
  std::unique_lock lk(mu_);
  for (;;) {
    // A refusal that began while this one waited ends it too.
    if (refusedForL(addr) > milliseconds(0)) return false;
    entry& e = addrs_[addr];
    if (!e.busy) {
      e.busy = true;
      return true;
    }
    if (slotFree_.wait_until(lk, deadline) == std::cv_status::timeout && steady_clock::now() >= deadline) return false;
  }
}

void handshakeGuard::releaseSlot(const std::string& addr) {
  if (!opt_.enabled) return;
  {
    std::lock_guard lk(mu_);
    auto it = addrs_.find(addr);
    if (it == addrs_.end()) return;
    it->second.busy = false;
    dropIfIdleL(addr);
  }
  slotFree_.notify_all();
}

void handshakeGuard::recordFail(const std::string& addr) {
  std::lock_guard lk(mu_);
  entry& e = addrs_[addr];
  e.fails++;
  if (e.fails >= 5) e.untilMs = clock_.nowMs() + handshakeLockout(e.fails).count();
}

void handshakeGuard::recordOk(const std::string& addr) {
  std::lock_guard lk(mu_);
  auto it = addrs_.find(addr);
  if (it == addrs_.end()) return;
  it->second.fails = 0;
  it->second.untilMs = 0;
  dropIfIdleL(addr);
}

int handshakeGuard::pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

milliseconds handshakeGuard::refusedFor(const std::string& addr) const {
  std::lock_guard lk(mu_);
  return refusedForL(addr);
}

int handshakeGuard::failures(const std::string& addr) const {
  std::lock_guard lk(mu_);
  auto it = addrs_.find(addr);
  return it == addrs_.end() ? 0 : it->second.fails;
}

guardedStream::guardedStream(desk::ByteStream& s, handshakeGuard& g, std::string addr,
                             steady_clock::time_point deadline, size_t firstMessage)
    : s_(s), g_(g), addr_(std::move(addr)), deadline_(deadline), need_(firstMessage) {}

guardedStream::~guardedStream() { release(); }

void guardedStream::release() {
  if (!holding_) return;
  holding_ = false;
  g_.releaseSlot(addr_);
}

Result<size_t> guardedStream::readSome(void* buf, size_t n) {
  auto r = s_.readSome(buf, n);
  if (!r) return r;
  const bool wasShort = got_ < need_;
  got_ += *r;
  // The first message is in: the caller derives keys next, one at a time per
  // address. Reading it never held the slot, so a silent connection holds
  // nothing.
  if (wasShort && got_ >= need_) {
    if (!g_.acquireSlot(addr_, deadline_)) return desk::makeError(desk::error::timeout);
    holding_ = true;
  }
  return r;
}

Status guardedStream::writeAll(const void* buf, size_t n) {
  answered_ = true;
  release();
  return s_.writeAll(buf, n);
}

}  // namespace talmora
