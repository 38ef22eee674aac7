// The layer's sockets on POSIX: descriptors, poll, eventfd wakes, sendfile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "net.h"

namespace talmora::http::net {

namespace {

int fdOf(Socket s) { return static_cast<int>(s); }

Io failure() {
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) return {-1, IoErr::again, e};
  if (e == EINTR) return {-1, IoErr::interrupted, e};
  return {-1, IoErr::failed, e};
}

static_assert(kReadable == POLLIN && kWritable == POLLOUT && kFailed == POLLERR && kHangUp == POLLHUP);

short fromPoll(short revents) {
  return static_cast<short>((revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) | ((revents & POLLNVAL) ? kFailed : 0));
}

int pollInto(pollfd* p, PollItem* items, size_t n, int ms, int* code) {
  for (size_t i = 0; i < n; ++i) p[i] = {fdOf(items[i].s), items[i].want, 0};
  int r = ::poll(p, n, ms);
  if (r < 0) {
    if (errno == EINTR) return kPollInterrupted;
    if (code) *code = errno;
    return -1;
  }
  for (size_t i = 0; i < n; ++i) items[i].got = fromPoll(p[i].revents);
  return r;
}

}  // namespace

Result<Socket> listen4(const std::string& addr, int port, const std::string& where, int* bound) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    return Error{where + ": invalid address", "", EINVAL};
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::fromErrno(where + ": socket", errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    ::close(fd);
    return Error::fromErrno(where + ": bind", e);
  }
  // A deep queue lets the PC's own connection wait through a burst of
  // reconnecting flooders instead of losing its SYN (the kernel caps it).
  if (::listen(fd, 4096) != 0) {
    int e = errno;
    ::close(fd);
    return Error::fromErrno(where + ": listen", e);
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *bound = ntohs(sa.sin_port);
  return Socket{fd};
}

Accepted accept(Socket listener, Socket* out, Peer* peer, Error* err) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Non-blocking, so that no write waits past its deadline.
  int fd = ::accept4(fdOf(listener), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == EINTR || e == ECONNABORTED || e == EAGAIN || e == EPROTO) return Accepted::again;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) return Accepted::backOff;
    *err = Error::fromErrno("accept", e);
    return Accepted::failed;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char ip[INET6_ADDRSTRLEN] = {};
  peer->port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    peer->ip = ip;
    peer->port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    peer->ip = "[" + std::string(ip) + "]";
    peer->port = ntohs(a->sin6_port);
  } else {
    peer->ip = "unknown";
  }
  *out = fd;
  return Accepted::ok;
}

void close(Socket s) {
  if (s >= 0) ::close(fdOf(s));
}

void shutdownWrite(Socket s) { ::shutdown(fdOf(s), SHUT_WR); }

void shutdownBoth(Socket s) { ::shutdown(fdOf(s), SHUT_RDWR); }

void resetOnClose(Socket s) {
  linger now{1, 0};
  ::setsockopt(fdOf(s), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool shutdownWakesWaits() { return true; }

Socket newWake() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? kNoSocket : Socket{fd};
}

Socket newStopWake() { return kNoSocket; }

void fire(Socket wake) {
  if (wake < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fdOf(wake), &one, sizeof one);
}

void drain(Socket wake) {
  if (wake < 0) return;
  uint64_t v;
  [[maybe_unused]] auto n = ::read(fdOf(wake), &v, sizeof v);
}

Io recvNow(Socket s, char* buf, size_t n) {
  ssize_t k = ::recv(fdOf(s), buf, n, MSG_DONTWAIT);
  if (k >= 0) return {k};
  return failure();
}

Io sendNow(Socket s, const char* buf, size_t n) {
  ssize_t k = ::send(fdOf(s), buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (k >= 0) return {k};
  return failure();
}

Io sendFile(Socket s, int fd, int64_t offset, size_t n) {
  off_t off = static_cast<off_t>(offset);
  ssize_t k = ::sendfile(fdOf(s), fd, &off, n);
  if (k >= 0) return {k};
  return failure();
}

Error ioError(const std::string& what, int code) { return Error::fromErrno(what, code); }

int poll(PollItem* items, size_t n, int ms, int* code) {
  // The connections poll two or three at a time; the refuser more.
  if (n <= 3) {
    pollfd p[3];
    return pollInto(p, items, n, ms, code);
  }
  std::vector<pollfd> p(n);
  return pollInto(p.data(), items, n, ms, code);
}

int waitInput(Socket s, Socket abort, Socket, int ms, int* code) {
  // There is no stop wake here: the shutdown itself ends the poll.
  pollfd p[2] = {{fdOf(s), POLLIN, 0}, {fdOf(abort), POLLIN, 0}};
  int r = ::poll(p, 2, ms);
  if (r < 0) {
    if (errno == EINTR) return kPollInterrupted;
    *code = errno;
    return -1;
  }
  if (r == 0) return 0;
  return (p[0].revents ? kInput : 0) | ((p[1].revents & POLLIN) ? kAbortFired : 0);
}

int watchPeer(Socket s, Socket wake, Socket, int ms, bool* gone, bool*) {
  // POLLRDHUP: the peer's end, whatever data waits before it.
  pollfd p[2] = {{fdOf(wake), POLLIN, 0}, {fdOf(s), POLLRDHUP, 0}};
  int r = ::poll(p, 2, ms);
  if (r < 0) return errno == EINTR ? kPollInterrupted : -1;
  *gone = (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  return r;
}

void prepareConnectionThread() {
  // sendfile has no MSG_NOSIGNAL: with SIGPIPE blocked on this thread a
  // vanished client is an EPIPE result instead of the end of the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace talmora::http::net
