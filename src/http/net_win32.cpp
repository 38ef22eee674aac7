// The layer's sockets over Winsock (the Windows build). A shutdown from
// another thread does not end a WSAPoll on the socket (nor does Wine's), so
// each connection keeps a stop wake beside its abort wake; a wake is a
// loopback datagram socket connected to itself, readable once a datagram
// waits. Files go out through a positioned read and a send.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "file_at.h"
#include "net.h"

namespace talmora::http::net {

namespace {

SOCKET sockOf(Socket s) { return static_cast<SOCKET>(s); }

// WSAStartup once for the process; Winsock is never shut down, since other
// parts of the program may hold sockets until the very end.
bool started() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

// The system's own text of a Winsock error, as strerror gives it on POSIX.
std::string wsaText(int code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      out.resize(static_cast<size_t>(n - 1));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    }
    LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "Winsock error " + std::to_string(code) : out;
}

// The errno of the POSIX build for the errors a caller may tell apart.
int errnoOf(int code) {
  switch (code) {
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEINVAL: return EINVAL;
    default: return code;
  }
}

Error wsaError(const std::string& what, int code) { return Error{what + ": " + wsaText(code), "", errnoOf(code)}; }

Io failure() {
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return {-1, IoErr::again, e};
  if (e == WSAEINTR) return {-1, IoErr::interrupted, e};
  return {-1, IoErr::failed, e};
}

SOCKET newSocket(int type, int proto) {
  if (!started()) return INVALID_SOCKET;
  return WSASocketW(AF_INET, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool setNonBlocking(SOCKET s) {
  u_long one = 1;
  return ioctlsocket(s, FIONBIO, &one) == 0;
}

short toPoll(short want) {
  return static_cast<short>(((want & kReadable) ? POLLRDNORM : 0) | ((want & kWritable) ? POLLWRNORM : 0));
}

short fromPoll(short revents) {
  return static_cast<short>(((revents & POLLRDNORM) ? kReadable : 0) | ((revents & POLLWRNORM) ? kWritable : 0) |
                            ((revents & POLLHUP) ? kHangUp : 0) | ((revents & (POLLERR | POLLNVAL)) ? kFailed : 0));
}

// Pieces of a file read per send: the socket takes about this much at once.
constexpr size_t kFilePiece = 64 << 10;

}  // namespace

Result<Socket> listen4(const std::string& addr, int port, const std::string& where, int* bound) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    return Error{where + ": invalid address", "", EINVAL};
  }
  if (!started()) return wsaError(where + ": WSAStartup", WSASYSNOTREADY);
  SOCKET s = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError(where + ": socket", WSAGetLastError());
  // Windows' SO_REUSEADDR would let another program take the port; the
  // exclusive use is what the POSIX bind gives.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = WSAGetLastError();
    closesocket(s);
    return wsaError(where + ": bind", e);
  }
  // Non-blocking: a connection that goes away between the poll and the
  // accept must not hold the accept loop (and the stop) until the next.
  if (::listen(s, SOMAXCONN) != 0 || !setNonBlocking(s)) {
    int e = WSAGetLastError();
    closesocket(s);
    return wsaError(where + ": listen", e);
  }
  int len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *bound = ntohs(sa.sin_port);
  return static_cast<Socket>(s);
}

Accepted accept(Socket listener, Socket* out, Peer* peer, Error* err) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  SOCKET s = ::accept(sockOf(listener), reinterpret_cast<sockaddr*>(&ss), &len);
  if (s == INVALID_SOCKET) {
    const int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET || e == WSAECONNABORTED) return Accepted::again;
    if (e == WSAEMFILE || e == WSAENOBUFS) return Accepted::backOff;
    *err = wsaError("accept", e);
    return Accepted::failed;
  }
  // Non-blocking, so that no write waits past its deadline; never handed
  // to a started program.
  if (!setNonBlocking(s)) {
    closesocket(s);
    return Accepted::again;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  char ip[INET6_ADDRSTRLEN] = {};
  peer->port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    peer->ip = ip;
    peer->port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    peer->ip = "[" + std::string(ip) + "]";
    peer->port = ntohs(a->sin6_port);
  } else {
    peer->ip = "unknown";
  }
  *out = static_cast<Socket>(s);
  return Accepted::ok;
}

void close(Socket s) {
  if (s != kNoSocket) closesocket(sockOf(s));
}

void shutdownWrite(Socket s) { ::shutdown(sockOf(s), SD_SEND); }

void shutdownBoth(Socket s) { ::shutdown(sockOf(s), SD_BOTH); }

void resetOnClose(Socket s) {
  linger now{1, 0};
  setsockopt(sockOf(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

bool shutdownWakesWaits() { return false; }

Socket newWake() {
  SOCKET s = newSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // Bound to a free loopback port and connected to itself: only its own
  // datagrams reach it.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !setNonBlocking(s)) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

Socket newStopWake() { return newWake(); }

void fire(Socket wake) {
  if (wake == kNoSocket) return;
  // An empty datagram is enough to make the socket readable.
  ::send(sockOf(wake), "", 0, 0);
}

void drain(Socket wake) {
  if (wake == kNoSocket) return;
  char b[16];
  while (::recv(sockOf(wake), b, sizeof b, 0) >= 0) {
  }
}

Io recvNow(Socket s, char* buf, size_t n) {
  const int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
  int k = ::recv(sockOf(s), buf, want, 0);
  if (k >= 0) return {k};
  // After our own shutdown, reads end as on POSIX.
  if (WSAGetLastError() == WSAESHUTDOWN) return {0};
  return failure();
}

Io sendNow(Socket s, const char* buf, size_t n) {
  const int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
  int k = ::send(sockOf(s), buf, want, 0);
  if (k >= 0) return {k};
  return failure();
}

Io sendFile(Socket s, int fd, int64_t offset, size_t n) {
  // Only while the socket takes bytes, so that no piece is read for nothing.
  WSAPOLLFD p{sockOf(s), POLLWRNORM, 0};
  int r = WSAPoll(&p, 1, 0);
  if (r < 0) return failure();
  if (r == 0) return {-1, IoErr::again, WSAEWOULDBLOCK};
  thread_local std::unique_ptr<char[]> piece;
  if (!piece) piece = std::make_unique<char[]>(kFilePiece);
  auto got = readFileAt(fd, offset, piece.get(), std::min(n, kFilePiece));
  if (!got) return {-1, IoErr::failed, 0};  // the file, not the socket: nothing to name here
  if (*got == 0) return {0};
  // A part the socket did not take is read again with the next piece.
  return sendNow(s, piece.get(), *got);
}

Error ioError(const std::string& what, int code) { return wsaError(what, code); }

int poll(PollItem* items, size_t n, int ms, int* code) {
  // Winsock refuses an array without a socket in it: such a wait is a sleep.
  WSAPOLLFD small[4];
  size_t index[4];
  std::vector<WSAPOLLFD> large;
  std::vector<size_t> largeIndex;
  WSAPOLLFD* p = small;
  size_t* at = index;
  if (n > 4) {
    large.resize(n);
    largeIndex.resize(n);
    p = large.data();
    at = largeIndex.data();
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    items[i].got = 0;
    if (items[i].s == kNoSocket) continue;
    p[k] = {sockOf(items[i].s), toPoll(items[i].want), 0};
    at[k++] = i;
  }
  if (k == 0) {
    if (ms != 0) Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    return 0;
  }
  int r = WSAPoll(p, static_cast<ULONG>(k), ms);
  if (r < 0) {
    const int e = WSAGetLastError();
    if (e == WSAEINTR) return kPollInterrupted;
    if (code) *code = e;
    return -1;
  }
  for (size_t j = 0; j < k; ++j) items[at[j]].got = fromPoll(p[j].revents);
  return r;
}

int waitInput(Socket s, Socket abort, Socket stop, int ms, int* code) {
  PollItem p[3] = {{s, kReadable, 0}, {abort, kReadable, 0}, {stop, kReadable, 0}};
  int r = poll(p, 3, ms, code);
  if (r <= 0) return r;
  return (p[0].got ? kInput : 0) | ((p[1].got & kReadable) ? kAbortFired : 0) | (p[2].got ? kStopFired : 0);
}

int watchPeer(Socket s, Socket wake, Socket stop, int ms, bool* gone, bool* seenData) {
  // There is no POLLRDHUP: the socket is watched for input, and input that
  // turns out to be data (a peek finds bytes) leaves the wakes and the
  // time to end the wait, since a hang-up behind it shows only after it.
  PollItem items[3] = {{wake, kReadable, 0}, {stop, kReadable, 0}, {*seenData ? kNoSocket : s, kReadable, 0}};
  int r = poll(items, 3, ms);
  *gone = false;
  if (r <= 0) return r;
  if (items[2].got & (kHangUp | kFailed)) {
    *gone = true;
  } else if (items[2].got & kReadable) {
    char c;
    int k = ::recv(sockOf(s), &c, 1, MSG_PEEK);
    if (k > 0) {
      *seenData = true;
    } else if (k == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      *gone = true;
    }
  }
  return r;
}

void prepareConnectionThread() {}

}  // namespace talmora::http::net
