// Requests to this computer over a plain Winsock connection (the Windows
// build): one request with "Connection: close", one answer read by
// AnswerReader, every wait bounded by the request's one deadline.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "http_answer.h"
#include "local_http.h"

namespace talmora {
namespace {

using Clock = std::chrono::steady_clock;

void winsockStart() {
  // Never cleaned up: other parts of the program use Winsock until it ends.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

std::string wsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "connection aborted";
    case WSAETIMEDOUT: return "timed out";
    case WSAENETUNREACH: return "network unreachable";
    default: return "Winsock error " + std::to_string(code);
  }
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

// Waits until s can be written (or its connect failed) or read; false at the deadline.
bool waitFor(SOCKET s, bool write, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fd_set fds, errs;
  FD_ZERO(&fds);
  FD_ZERO(&errs);
  FD_SET(s, &fds);
  FD_SET(s, &errs);  // a failed connect is reported here
  timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
  return select(0, write ? nullptr : &fds, write ? &fds : nullptr, &errs, &tv) > 0;
}

}  // namespace

Result<LocalAnswer> localRequest(int port, const LocalRequest& req) {
  winsockStart();
  const auto deadline = Clock::now() + req.limit;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  auto failed = [&](const std::string& what, int code) {
    return Error{what + " " + where + ": " + wsaText(code), "", code};
  };

  Socket sock;
  sock.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock.s == INVALID_SOCKET) return failed("couldn't connect to", WSAGetLastError());
  u_long nonBlocking = 1;
  ioctlsocket(sock.s, FIONBIO, &nonBlocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return failed("couldn't connect to", e);
    if (!waitFor(sock.s, true, deadline)) return failed("couldn't connect to", WSAETIMEDOUT);
    int err = 0;
    int len = sizeof err;
    getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) return failed("couldn't connect to", err);
  }

  std::string text = req.method + " " + req.target + " HTTP/1.1\r\nHost: " + where +
                     "\r\nAccept: */*\r\nConnection: close\r\n";
  for (const auto& [name, value] : req.headers) text += name + ": " + value + "\r\n";
  if (req.method == "POST") text += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  text += "\r\n" + req.body;
  for (size_t sent = 0; sent < text.size();) {
    const int chunk = static_cast<int>(std::min<size_t>(text.size() - sent, 1 << 20));
    const int n = send(sock.s, text.data() + sent, chunk, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return failed("couldn't send to", e);
    if (!waitFor(sock.s, true, deadline)) return failed("couldn't send to", WSAETIMEDOUT);
  }

  AnswerReader reader(req.maxBody);
  int brokenBy = 0;
  char buf[16 << 10];
  while (reader.state() == AnswerReader::State::reading) {
    const int n = recv(sock.s, buf, sizeof buf, 0);
    if (n > 0) {
      reader.feed(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) {
      reader.end();
      break;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) {
      brokenBy = e;
      break;
    }
    if (!waitFor(sock.s, false, deadline)) {
      brokenBy = WSAETIMEDOUT;
      break;
    }
  }

  std::optional<Error> broken;
  if (brokenBy) {
    broken = failed("couldn't read from", brokenBy);
  } else if (reader.state() == AnswerReader::State::failed) {
    broken = Error{reader.error() + " (" + where + ")"};
  }
  if (!reader.headDone()) return *broken;
  LocalAnswer answer;
  answer.status = reader.status();
  answer.body = reader.body();
  answer.capped = reader.capped();
  answer.broken = std::move(broken);
  return answer;
}

}  // namespace talmora
