#include "refuser.h"

#include <algorithm>

namespace talmora::http {

namespace {

// Refused sockets wait this long at most for the client to close first.
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr size_t kMaxDrop = 4 << 20;

struct Held {
  net::Socket fd;
  std::chrono::steady_clock::time_point until;
  size_t dropped = 0;
};

}  // namespace

Refuser::Refuser(std::string answer) : answer_(std::move(answer)), wake_(net::newWake()) {
  if (wake_ != net::kNoSocket) thread_ = std::thread([this] { loop(); });
}

Refuser::~Refuser() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  net::fire(wake_);
  if (thread_.joinable()) thread_.join();
  for (net::Socket fd : incoming_) net::close(fd);
  net::close(wake_);
}

void Refuser::refuse(net::Socket fd) {
  // The socket's send buffer is empty, so the short answer fits without
  // waiting.
  [[maybe_unused]] auto sent = net::sendNow(fd, answer_.data(), answer_.size());
  net::shutdownWrite(fd);
  {
    std::lock_guard lk(mu_);
    if (!stop_ && wake_ != net::kNoSocket && held_ < kMaxHeld) {
      try {
        incoming_.push_back(fd);
        ++held_;
        fd = net::kNoSocket;
      } catch (...) {
      }
    }
  }
  if (fd != net::kNoSocket) {
    net::close(fd);
    return;
  }
  net::fire(wake_);
}

void Refuser::loop() {
  std::vector<Held> held;
  std::vector<net::PollItem> p;
  char buf[4096];
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
      for (net::Socket fd : incoming_) held.push_back({fd, now + kLinger});
      incoming_.clear();
    }
    int wait = -1;
    p.assign(1, net::PollItem{wake_, net::kReadable, 0});
    for (const auto& h : held) {
      p.push_back({h.fd, net::kReadable, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(h.until - now).count() + 1;
      if (wait < 0 || left < wait) wait = static_cast<int>(std::max<int64_t>(left, 0));
    }
    if (int r = net::poll(p.data(), p.size(), wait); r < 0 && r != net::kPollInterrupted) break;
    if (p[0].got & net::kReadable) net::drain(wake_);
    now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      Held h = held[i];
      bool done = now >= h.until;
      if (!done && (p[i + 1].got & (net::kReadable | net::kHangUp | net::kFailed))) {
        net::Io n = net::recvNow(h.fd, buf, sizeof buf);
        if (n.n > 0) h.dropped += static_cast<size_t>(n.n);
        done = n.n == 0 || (n.n < 0 && n.err == net::IoErr::failed) || h.dropped > kMaxDrop;
      }
      if (done) {
        net::close(h.fd);
        std::lock_guard lk(mu_);
        --held_;
      } else {
        held[kept++] = h;
      }
    }
    held.resize(kept);
  }
  for (const auto& h : held) net::close(h.fd);
}

}  // namespace talmora::http
