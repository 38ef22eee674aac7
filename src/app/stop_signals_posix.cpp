// SIGINT and SIGTERM taken by a watcher thread through a signalfd.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>

#include "talmora/app/stop_signals.h"

namespace talmora {
namespace {

bool ignored(int sig) {
  struct sigaction sa {};
  return ::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
}

// Ends the process the way the signal would have without the watcher.
[[noreturn]] void dieOf(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

class StopSignals::Watcher {
 public:
  explicit Watcher(StopSignals& owner) : owner_(owner) {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM})
      if (!ignored(sig)) sigaddset(&set_, sig);
    ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    sigFd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sigFd_ < 0 || wakeFd_ < 0) {
      // Without a watcher the signals act as they always have.
      ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
      return;
    }
    th_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }

  ~Watcher() {
    if (th_.joinable()) {
      th_.request_stop();
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
      th_.join();
    }
    if (sigFd_ >= 0) ::close(sigFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

 private:
  void loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{sigFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      signalfd_siginfo info{};
      while (::read(sigFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (!owner_.take()) dieOf(static_cast<int>(info.ssi_signo));
    }
  }

  StopSignals& owner_;
  sigset_t set_;
  int sigFd_ = -1;   // the signalfd of set_
  int wakeFd_ = -1;  // an eventfd that ends the watcher
  std::jthread th_;
};

StopSignals::StopSignals() : watcher_(std::make_unique<Watcher>(*this)) {}

StopSignals::~StopSignals() { watcher_.reset(); }

}  // namespace talmora
