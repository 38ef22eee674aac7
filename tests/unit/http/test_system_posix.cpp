#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "test_system.h"

namespace talmora::http::testing::sys {

namespace {

int fdOf(Sock s) { return static_cast<int>(s); }

// Entries of a /proc/self folder.
size_t entries(const char* dir) {
  size_t n = 0;
  DIR* d = ::opendir(dir);
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

}  // namespace

Sock dial(int port, const char* from, int rcvBuf, bool* connected) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvBuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  *connected = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  return fd;
}

void closeSock(Sock s) {
  if (s >= 0) ::close(fdOf(s));
}

void shutdownWrite(Sock s) { ::shutdown(fdOf(s), SHUT_WR); }

long sendSome(Sock s, const char* data, size_t n) { return ::send(fdOf(s), data, n, MSG_NOSIGNAL); }

bool readable(Sock s, int ms) {
  pollfd p{fdOf(s), POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

long recvSome(Sock s, char* buf, size_t n) { return ::recv(fdOf(s), buf, n, 0); }

int queued(Sock s) {
  int n = 0;
  return ::ioctl(fdOf(s), FIONREAD, &n) == 0 ? n : 0;
}

bool listening(Sock s) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fdOf(s), SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

std::string addressInUseText() { return std::strerror(EADDRINUSE); }

std::string writeTempFile(const std::string& content) {
  char dir[] = "/tmp/talmora-http-XXXXXX";
  std::string path = std::string(::mkdtemp(dir)) + "/f.bin";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, content.data(), content.size());
    ::close(fd);
  }
  return path;
}

void removeTempFile(const std::string& path) {
  ::unlink(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

int openRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

int sizedTempFile(size_t size) {
  char name[] = "/tmp/talmora-write-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Tight withoutDescriptors(const std::function<void()>& make) {
  rlimit saved{};
  if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return Tight::failed;
  int lowest = ::dup(0);
  if (lowest < 0) return Tight::failed;
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return Tight::failed;
  make();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return Tight::ran;
}

OpenFiles::OpenFiles(size_t n) {
  rlimit lim{};
  failed_ = ::getrlimit(RLIMIT_NOFILE, &lim) != 0;
  ok_ = !failed_ && lim.rlim_max >= n;
  if (!ok_) return;
  saved_ = lim.rlim_cur;
  rlimit raised = lim;
  raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, n);
  failed_ = ::setrlimit(RLIMIT_NOFILE, &raised) != 0;
  ok_ = !failed_;
}

OpenFiles::~OpenFiles() {
  if (!ok_) return;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = saved_;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

bool allocatedBytes(size_t* out) {
  struct mallinfo2 m = ::mallinfo2();
  *out = m.uordblks + m.hblkhd;
  return true;
}

size_t threadCount() { return entries("/proc/self/task"); }

size_t handleCount() { return entries("/proc/self/fd"); }

}  // namespace talmora::http::testing::sys
