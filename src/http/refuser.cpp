#include "refuser.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace talmora::http {

namespace {

// Refused sockets wait this long at most for the client to close first.
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr size_t kMaxDrop = 4 << 20;

struct Held {
  int fd;
  std::chrono::steady_clock::time_point until;
  size_t dropped = 0;
};

}  // namespace

Refuser::Refuser(std::string answer) : answer_(std::move(answer)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ >= 0) thread_ = std::thread([this] { loop(); });
}

Refuser::~Refuser() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  if (wake_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : incoming_) ::close(fd);
  if (wake_ >= 0) ::close(wake_);
}

void Refuser::refuse(int fd) {
  // The socket's send buffer is empty, so the short answer fits without
  // waiting.
  [[maybe_unused]] auto sent = ::send(fd, answer_.data(), answer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  {
    std::lock_guard lk(mu_);
    if (!stop_ && wake_ >= 0 && held_ < kMaxHeld) {
      try {
        incoming_.push_back(fd);
        ++held_;
        fd = -1;
      } catch (...) {
      }
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void Refuser::loop() {
  std::vector<Held> held;
  std::vector<pollfd> p;
  char buf[4096];
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
      for (int fd : incoming_) held.push_back({fd, now + kLinger});
      incoming_.clear();
    }
    int wait = -1;
    p.assign(1, pollfd{wake_, POLLIN, 0});
    for (const auto& h : held) {
      p.push_back({h.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(h.until - now).count() + 1;
      if (wait < 0 || left < wait) wait = static_cast<int>(std::max<int64_t>(left, 0));
    }
    if (::poll(p.data(), p.size(), wait) < 0 && errno != EINTR) break;
    if (p[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto n = ::read(wake_, &v, sizeof v);
    }
    now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      Held h = held[i];
      bool done = now >= h.until;
      if (!done && (p[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) h.dropped += static_cast<size_t>(n);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || h.dropped > kMaxDrop;
      }
      if (done) {
        ::close(h.fd);
        std::lock_guard lk(mu_);
        --held_;
      } else {
        held[kept++] = h;
      }
    }
    held.resize(kept);
  }
  for (const auto& h : held) ::close(h.fd);
}

}  // namespace talmora::http
