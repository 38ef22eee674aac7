#include "talmora/desk/tcp.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talmora::desk {
namespace {

int64_t steadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Result<sockaddr_in> ipv4(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    return makeError(error::bad_address, std::string(errorText(error::bad_address)) + ": " + host);
  return a;
}

}  // namespace

TcpStream::TcpStream(SocketHandle fd) : fd_(static_cast<int>(fd)) {}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

void TcpStream::setDeadline(std::chrono::steady_clock::time_point at) {
  deadlineNs_ = std::max<int64_t>(steadyNs(at), 1);
}

void TcpStream::clearDeadline() { deadlineNs_ = 0; }

Status TcpStream::setNoDelay() {
  int one = 1;
  if (setsockopt(static_cast<int>(fd_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return Error::fromErrno("setsockopt TCP_NODELAY", errno);
  return {};
}

void TcpStream::detectDeadPeers() {
  const int fd = static_cast<int>(fd_);
  int on = 1, idle = 10, intvl = 5, cnt = 3;
  unsigned int userTimeoutMs = 30'000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void TcpStream::shutdown() {
  shut_ = true;
  ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

std::string TcpStream::peerAddress() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

Status TcpStream::waitReady(bool forWrite) {
  const short events = forWrite ? POLLOUT : POLLIN;
  for (;;) {
    int timeoutMs = -1;
    if (int64_t d = deadlineNs_.load(); d != 0) {
      int64_t left = d - steadyNs(std::chrono::steady_clock::now());
      if (left <= 0) return makeError(error::timeout);
      // Wake at least every second so a moved deadline is noticed.
      timeoutMs = static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, 1000));
    }
    pollfd p{static_cast<int>(fd_), events, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return Error::fromErrno("poll", errno);
  }
}

Result<size_t> TcpStream::readSome(void* buf, size_t n) {
  for (;;) {
    if (auto s = waitReady(false); !s) return s.error();
    ssize_t r = ::recv(static_cast<int>(fd_), buf, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) return makeError(error::eof);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return Error::fromErrno("read tcp", errno);
  }
}

Status TcpStream::writeAll(const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (auto s = waitReady(true); !s) return s;
    ssize_t r = ::send(static_cast<int>(fd_), p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    return Error::fromErrno("write tcp", errno);
  }
  return {};
}

namespace {

// A dotted address as it is, a name through the system's resolver.
Result<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port) {
  if (auto a = ipv4(host, port)) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int e = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); e != 0 || !res) {
    return makeError(error::resolve_failed, std::string(errorText(error::resolve_failed)) + " " + host + ": " +
                                                (e ? ::gai_strerror(e) : "no address"));
  }
  sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  ::freeaddrinfo(res);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

Result<std::unique_ptr<TcpStream>> dialTcp(const std::string& host, uint16_t port,
                                           std::chrono::milliseconds timeout) {
  auto addr = resolveIPv4(host, port);
  if (!addr) return addr.error();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::fromErrno("socket", errno);
  auto s = std::make_unique<TcpStream>(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (errno != EINPROGRESS) return Error::fromErrno("dial tcp", errno);
    s->setDeadline(std::chrono::steady_clock::now() + timeout);
    if (auto w = s->waitReady(true); !w) return w.error();
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Error::fromErrno("dial tcp", err);
    s->clearDeadline();
  }
  return s;
}

Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& host, uint16_t port) {
  auto addr = ipv4(host, port);
  if (!addr) return addr.error();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::fromErrno("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 16) != 0) {
    int e = errno;
    ::close(fd);
    return Error::fromErrno("listen tcp " + host + ":" + std::to_string(port), e);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return Error::fromErrno("eventfd", e);
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, wake, ntohs(bound.sin_port)));
}

TcpListener::~TcpListener() {
  ::close(static_cast<int>(fd_));
  ::close(static_cast<int>(wake_));
}

void TcpListener::close() {
  closed_ = true;
  uint64_t one = 1;
  (void)!::write(static_cast<int>(wake_), &one, sizeof one);
}

Result<std::unique_ptr<TcpStream>> TcpListener::accept() {
  for (;;) {
    if (closed_) return makeError(error::stream_closed);
    pollfd p[2] = {{static_cast<int>(fd_), POLLIN, 0}, {static_cast<int>(wake_), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("poll", errno);
    }
    if (closed_ || (p[1].revents & POLLIN)) return makeError(error::stream_closed);
    int c = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) return std::make_unique<TcpStream>(c);
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return Error::fromErrno("accept tcp", errno);
  }
}

}  // namespace talmora::desk
