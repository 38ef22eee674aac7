#include "connection_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace talmora::platform {

ConnectionThread::~ConnectionThread() {
  stop();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Status ConnectionThread::start(std::function<void()> loop) {
  if (th_.joinable() || stop_) return {};
  if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error::fromErrno("pipe", errno);
  th_ = std::jthread([loop = std::move(loop)] { loop(); });
  return {};
}

bool ConnectionThread::wait(int fd, std::chrono::milliseconds timeout) { return wait(fd, POLLIN, timeout); }

bool ConnectionThread::wait(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
  int n = ::poll(fds, 2, timeout.count() < 0 ? -1 : int(timeout.count()));
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
  return fds[0].revents != 0;
}

void ConnectionThread::wake() {
  if (wake_[1] < 0) return;
  char c = 1;
  (void)!::write(wake_[1], &c, 1);
}

void ConnectionThread::stop() {
  stop_ = true;
  wake();
  if (th_.joinable()) th_.join();
}

}  // namespace talmora::platform
