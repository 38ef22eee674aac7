#include "winsock.h"

#include <mstcpip.h>

#include <algorithm>
#include <cstring>

#include "talmora/desk/tcp.h"

// TcpStream and TcpListener over Winsock (the Windows build).
namespace talmora::desk {
namespace {

using win32::wsaError;

int64_t steadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

SOCKET sock(SocketHandle h) { return static_cast<SOCKET>(h); }

Result<sockaddr_in> ipv4(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    return makeError(error::bad_address, std::string(errorText(error::bad_address)) + ": " + host);
  return a;
}

Result<SOCKET> newSocket(int type, int proto) {
  if (!win32::startWinsock()) return wsaError("WSAStartup", WSASYSNOTREADY);
  // Not inherited by programs the process starts.
  SOCKET s = WSASocketW(AF_INET, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return wsaError("socket", WSAGetLastError());
  return s;
}

Status setNonBlocking(SOCKET s) {
  u_long one = 1;
  if (ioctlsocket(s, FIONBIO, &one) != 0) return wsaError("ioctlsocket", WSAGetLastError());
  return {};
}

// A shutdown from another thread does not wake WSAPoll everywhere (Wine,
// older Windows): a wait looks at the flag at least this often.
constexpr int kWakeSliceMs = 100;

}  // namespace

TcpStream::TcpStream(SocketHandle fd) : fd_(fd) {}

TcpStream::~TcpStream() {
  if (sock(fd_) != INVALID_SOCKET) closesocket(sock(fd_));
}

void TcpStream::setDeadline(std::chrono::steady_clock::time_point at) {
  deadlineNs_ = std::max<int64_t>(steadyNs(at), 1);
}

void TcpStream::clearDeadline() { deadlineNs_ = 0; }

Status TcpStream::setNoDelay() {
  BOOL one = TRUE;
  if (setsockopt(sock(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) != 0)
    return wsaError("setsockopt TCP_NODELAY", WSAGetLastError());
  return {};
}

void TcpStream::detectDeadPeers() {
  BOOL on = TRUE;
  setsockopt(sock(fd_), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // Idle time and interval in milliseconds; Windows sends 10 probes.
  tcp_keepalive ka{1, 10'000, 5'000};
  DWORD got = 0;
  WSAIoctl(sock(fd_), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
  // Retransmissions given up on after this many seconds (TCP_MAXRT, which
  // MinGW's headers lack).
  constexpr int kTcpMaxRt = 5;
  DWORD maxRt = 30;
  setsockopt(sock(fd_), IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&maxRt), sizeof maxRt);
}

void TcpStream::shutdown() {
  shut_ = true;
  ::shutdown(sock(fd_), SD_BOTH);
}

std::string TcpStream::peerAddress() const {
  sockaddr_in a{};
  int len = sizeof a;
  if (getpeername(sock(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

Status TcpStream::waitReady(bool forWrite) {
  for (;;) {
    if (shut_) return makeError(error::eof);
    int timeoutMs = kWakeSliceMs;
    if (int64_t d = deadlineNs_.load(); d != 0) {
      int64_t left = d - steadyNs(std::chrono::steady_clock::now());
      if (left <= 0) return makeError(error::timeout);
      timeoutMs = static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, kWakeSliceMs));
    }
    WSAPOLLFD p{sock(fd_), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
    int r = WSAPoll(&p, 1, timeoutMs);
    if (r > 0) return {};
    if (r < 0) return wsaError("poll", WSAGetLastError());
  }
}

Result<size_t> TcpStream::readSome(void* buf, size_t n) {
  const int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
  for (;;) {
    if (shut_) return makeError(error::eof);
    int r = ::recv(sock(fd_), static_cast<char*>(buf), want, 0);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) return makeError(error::eof);
    const int e = WSAGetLastError();
    if (e == WSAESHUTDOWN) return makeError(error::eof);
    if (e != WSAEWOULDBLOCK && e != WSAEINTR) return wsaError("read tcp", e);
    if (auto s = waitReady(false); !s) return s.error();
  }
}

Status TcpStream::writeAll(const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (shut_) return wsaError("write tcp", WSAESHUTDOWN);
    int r = ::send(sock(fd_), p, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINTR) return wsaError("write tcp", e);
    if (auto s = waitReady(true); !s) return s;
  }
  return {};
}

namespace {

// A dotted address as it is, a name through the system's resolver.
Result<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port) {
  if (auto a = ipv4(host, port)) return a;
  if (!win32::startWinsock()) return wsaError("WSAStartup", WSASYSNOTREADY);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int e = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); e != 0 || !res) {
    return makeError(error::resolve_failed, std::string(errorText(error::resolve_failed)) + " " + host +
                                                ": Winsock error " + std::to_string(e));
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
  auto fd = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!fd) return fd.error();
  auto s = std::make_unique<TcpStream>(static_cast<SocketHandle>(*fd));
  if (auto nb = setNonBlocking(*fd); !nb) return nb.error();
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return wsaError("dial tcp", WSAGetLastError());
    // select, not WSAPoll: WSAPoll does not report a refused connection on
    // every Windows.
    fd_set w, x;
    FD_ZERO(&w);
    FD_ZERO(&x);
    FD_SET(*fd, &w);
    FD_SET(*fd, &x);
    const auto ms = std::max<int64_t>(timeout.count(), 0);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    int r = ::select(0, nullptr, &w, &x, &tv);
    if (r == 0) return makeError(error::timeout);
    if (r < 0) return wsaError("dial tcp", WSAGetLastError());
    int err = 0;
    int len = sizeof err;
    getsockopt(*fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0 || FD_ISSET(*fd, &x)) return wsaError("dial tcp", err ? err : WSAECONNREFUSED);
  }
  return s;
}

Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& host, uint16_t port) {
  auto addr = ipv4(host, port);
  if (!addr) return addr.error();
  auto fd = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!fd) return fd.error();
  // Windows' SO_REUSEADDR would let another program take the port; the
  // exclusive use is what Linux's bind gives.
  BOOL one = TRUE;
  setsockopt(*fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(*fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(*fd, 16) != 0) {
    int e = WSAGetLastError();
    closesocket(*fd);
    return wsaError("listen tcp " + host + ":" + std::to_string(port), e);
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &len);
  // accept waits on the socket's event and on close()'s.
  WSAEVENT wake = WSACreateEvent();
  if (wake == WSA_INVALID_EVENT) {
    int e = WSAGetLastError();
    closesocket(*fd);
    return wsaError("WSACreateEvent", e);
  }
  return std::unique_ptr<TcpListener>(
      new TcpListener(static_cast<SocketHandle>(*fd), reinterpret_cast<std::intptr_t>(wake), ntohs(bound.sin_port)));
}

TcpListener::~TcpListener() {
  closesocket(sock(fd_));
  WSACloseEvent(reinterpret_cast<WSAEVENT>(wake_));
}

void TcpListener::close() {
  closed_ = true;
  WSASetEvent(reinterpret_cast<WSAEVENT>(wake_));
}

Result<std::unique_ptr<TcpStream>> TcpListener::accept() {
  WSAEVENT ready = WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) return wsaError("WSACreateEvent", WSAGetLastError());
  struct Close {
    WSAEVENT e;
    ~Close() { WSACloseEvent(e); }
  } closeReady{ready};
  if (WSAEventSelect(sock(fd_), ready, FD_ACCEPT) != 0) return wsaError("WSAEventSelect", WSAGetLastError());
  for (;;) {
    if (closed_) return makeError(error::stream_closed);
    SOCKET c = ::accept(sock(fd_), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      // The accepted socket inherits the listener's event; it waits with
      // WSAPoll instead, and stays non-blocking.
      WSAEventSelect(c, nullptr, 0);
      if (auto nb = setNonBlocking(c); !nb) {
        closesocket(c);
        return nb.error();
      }
      return std::make_unique<TcpStream>(static_cast<SocketHandle>(c));
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINTR && e != WSAECONNRESET) return wsaError("accept tcp", e);
    // The wait is sliced too: should the event of a queued connection be
    // spent before the wait begins, the next accept still finds it rather
    // than waiting for the connection after it.
    WSAEVENT both[2] = {ready, reinterpret_cast<WSAEVENT>(wake_)};
    DWORD r = WSAWaitForMultipleEvents(2, both, FALSE, kWakeSliceMs, FALSE);
    if (r == WSA_WAIT_FAILED) return wsaError("wait", WSAGetLastError());
    if (r == WSA_WAIT_EVENT_0 + 1) return makeError(error::stream_closed);
    if (r == WSA_WAIT_EVENT_0) WSAResetEvent(ready);
  }
}

}  // namespace talmora::desk
