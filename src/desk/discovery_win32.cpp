#include "winsock.h"

#include <mswsock.h>

#include "talmora/desk/discovery.h"

// The discovery responder over Winsock (the Windows build).
namespace talmora::desk {
namespace {

using win32::wsaError;

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

struct Event {
  WSAEVENT e = WSA_INVALID_EVENT;
  ~Event() {
    if (e != WSA_INVALID_EVENT) WSACloseEvent(e);
  }
};

}  // namespace

Error ServeDiscovery(uint16_t udpPort, std::string name, int tcpPort, std::stop_token stop,
                     std::function<void(uint16_t)> onBound, const Clock& clock) {
  if (!win32::startWinsock()) return wsaError("one-desk: WSAStartup", WSASYSNOTREADY);
  Socket sock{WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
  if (sock.s == INVALID_SOCKET) return wsaError("one-desk: udp socket", WSAGetLastError());
  // An ICMP "port unreachable" for an earlier answer would otherwise fail
  // the next read with WSAECONNRESET.
  BOOL no = FALSE;
  DWORD got = 0;
  WSAIoctl(sock.s, SIO_UDP_CONNRESET, &no, sizeof no, nullptr, 0, &got, nullptr, nullptr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(udpPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return wsaError("one-desk: listen udp :" + std::to_string(udpPort), WSAGetLastError());
  // The read waits on the socket's event and on the stop's, so a stop ends
  // it at once.
  Event ready{WSACreateEvent()}, wake{WSACreateEvent()};
  if (ready.e == WSA_INVALID_EVENT || wake.e == WSA_INVALID_EVENT)
    return wsaError("one-desk: WSACreateEvent", WSAGetLastError());
  if (WSAEventSelect(sock.s, ready.e, FD_READ) != 0) return wsaError("one-desk: WSAEventSelect", WSAGetLastError());
  std::stop_callback onStop(stop, [e = wake.e] { WSASetEvent(e); });
  if (onBound) {
    sockaddr_in b{};
    int len = sizeof b;
    getsockname(sock.s, reinterpret_cast<sockaddr*>(&b), &len);
    onBound(ntohs(b.sin_port));
  }
  const std::string reply = replyPayload(name, tcpPort);
  // The answer is larger than the question, and UDP senders can claim any
  // address: unlimited answers would make this computer a reflector.
  AnswerLimiter limiter({}, clock);
  char buf[1024];
  for (;;) {
    if (stop.stop_requested()) return makeError(error::discovery_stopped);
    sockaddr_in from{};
    int flen = sizeof from;
    int n = ::recvfrom(sock.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      const int e = WSAGetLastError();
      if (e == WSAEMSGSIZE) continue;  // longer than any question
      if (e != WSAEWOULDBLOCK && e != WSAEINTR && e != WSAECONNRESET) return wsaError("one-desk: read udp", e);
      WSAEVENT both[2] = {ready.e, wake.e};
      DWORD r = WSAWaitForMultipleEvents(2, both, FALSE, WSA_INFINITE, FALSE);
      if (r == WSA_WAIT_FAILED) return wsaError("one-desk: wait", WSAGetLastError());
      if (r == WSA_WAIT_EVENT_0 + 1) return makeError(error::discovery_stopped);
      WSAResetEvent(ready.e);
      continue;
    }
    if (static_cast<size_t>(n) == kDiscoverRequest.size() &&
        std::string_view(buf, static_cast<size_t>(n)) == kDiscoverRequest &&
        limiter.allow(ntohl(from.sin_addr.s_addr))) {
      (void)::sendto(sock.s, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }
}

}  // namespace talmora::desk
