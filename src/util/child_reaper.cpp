#include "child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace talmora::posix {
namespace {

// The system call itself: not every C library declares a wrapper.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// True once pid is gone: reaped here (*st its status), or not a child of
// ours (*st -1).
bool collect(pid_t pid, int* st) {
  for (;;) {
    const pid_t r = ::waitpid(pid, st, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      *st = -1;
      return true;
    }
  }
}

}  // namespace

ChildReaper::ChildReaper() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildReaper::~ChildReaper() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ChildReaper::add(pid_t pid, std::function<void(int)> ended) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  incoming_.push_back({pid, std::move(ended)});
  if (!th_.joinable()) th_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void ChildReaper::stop() {
  std::jthread th;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    th = std::move(th_);
  }
  if (!th.joinable()) return;
  th.request_stop();
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  th.join();
}

void ChildReaper::loop(std::stop_token stop) {
  std::vector<Child> children;
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lk(mu_);
      for (Child& c : incoming_) {
        c.fd = pidfdOpen(c.pid);
        children.push_back(std::move(c));
      }
      incoming_.clear();
    }
    bool unwatched = false;
    for (size_t i = 0; i < children.size();) {
      int st = 0;
      if (collect(children[i].pid, &st)) {
        if (children[i].fd >= 0) ::close(children[i].fd);
        if (children[i].ended) children[i].ended(st);
        children[i] = std::move(children.back());
        children.pop_back();
        continue;
      }
      unwatched = unwatched || children[i].fd < 0;
      ++i;
    }
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    for (const Child& c : children)
      if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
    // Without a pidfd (out of descriptors) a child is looked at each second.
    if (::poll(fds.data(), fds.size(), unwatched ? 1000 : -1) > 0 && (fds[0].revents & POLLIN)) {
      uint64_t n;
      [[maybe_unused]] auto r = ::read(wakeFd_, &n, sizeof n);
    }
  }
  for (const Child& c : children)
    if (c.fd >= 0) ::close(c.fd);
}

}  // namespace talmora::posix
