#pragma once
// Runs one server-side Connection over a socketpair in the calling thread,
// with a client thread that sends the given bytes, half-closes and collects
// everything the server answers. Used by the HTTP and service fuzz targets.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection.h"
#include "talmora/http/server.h"

namespace talmora::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond)                    \
  do {                                      \
    if (!(cond)) ::talmora::fuzz::fail(#cond); \
  } while (0)

// Short limits: the client always half-closes, so no wait should ever run
// into them; a run that does shows up as a slow unit.
inline http::ServerOptions fuzzOptions() {
  http::ServerOptions o;
  o.headerTimeout = std::chrono::milliseconds(2000);
  o.idleTimeout = std::chrono::milliseconds(2000);
  o.drainTimeout = std::chrono::milliseconds(2000);
  // Above the 65,533 bytes the parser can hold of one field name or value,
  // so oversized fields reach it.
  o.maxHeaderBytes = 72 << 10;
  o.maxDrainBytes = 16 << 10;
  return o;
}

// Everything the server sent back.
inline std::string driveConnection(std::string_view input, const http::Handler& handler,
                                   const http::ServerOptions& opts, const std::string& remote) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  int client = sv[0], server = sv[1];
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  std::string got;
  std::thread peer([&] {
    size_t sent = 0;
    bool writing = true;
    if (input.empty()) {
      ::shutdown(client, SHUT_WR);
      writing = false;
    }
    for (;;) {
      pollfd p{client, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 10'000) <= 0) break;  // a stuck server ends the exchange
      if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
          ::shutdown(client, SHUT_WR);
          writing = false;
        }
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[64 << 10];
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n > 0) {
          got.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          break;
        }
      }
    }
  });
  {
    http::Connection c(server, remote, opts, handler);
    c.run();
  }
  ::close(server);
  peer.join();
  ::close(client);
  return got;
}

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // the framing said where the body ends and it all came

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (http::equalsIgnoreCase(k, name)) return v;
    }
    return std::nullopt;
  }
};

// Splits what the server sent into its answers. Fails the run on anything
// that is not a well-formed HTTP/1.1 answer; only the last one may be cut
// short (the server closes a connection whose body it could not finish).
// The handlers of the fuzz targets name the method in "X-Fuzz-Method", so
// answers to HEAD are known to carry no body.
inline std::vector<Reply> parseReplies(std::string_view out) {
  std::vector<Reply> replies;
  while (!out.empty()) {
    Reply r;
    FUZZ_CHECK(out.substr(0, 9) == "HTTP/1.1 ");
    size_t end = out.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    std::string_view head = out.substr(0, end + 2);
    out.remove_prefix(end + 4);
    FUZZ_CHECK(head.size() >= 14 && head[12] == ' ');
    r.status = std::atoi(std::string(head.substr(9, 3)).c_str());
    FUZZ_CHECK(r.status >= 100 && r.status <= 999);
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      size_t eol = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, eol - pos);
      FUZZ_CHECK(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos);
      size_t colon = line.find(": ");
      FUZZ_CHECK(colon != std::string_view::npos && colon > 0);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
      pos = eol + 2;
    }
    if (r.status < 200) {
      FUZZ_CHECK(r.status == 100);
      r.complete = true;
      replies.push_back(std::move(r));
      continue;
    }
    bool head_ = r.header("X-Fuzz-Method") == std::optional<std::string>("HEAD");
    auto te = r.header("Transfer-Encoding");
    auto cl = r.header("Content-Length");
    FUZZ_CHECK(!(te && cl));
    if (head_ || r.status == 204 || r.status == 304) {
      r.complete = true;
    } else if (te) {
      FUZZ_CHECK(*te == "chunked");
      for (;;) {
        size_t eol = out.find("\r\n");
        if (eol == std::string_view::npos) {
          out = {};
          break;
        }
        std::string hex(out.substr(0, eol));
        FUZZ_CHECK(!hex.empty() && hex.find_first_not_of("0123456789abcdef") == std::string::npos);
        size_t n = std::strtoull(hex.c_str(), nullptr, 16);
        if (out.size() < eol + 2 + n + 2) {
          out = {};
          break;
        }
        FUZZ_CHECK(out.substr(eol + 2 + n, 2) == "\r\n");
        r.body.append(out.substr(eol + 2, n));
        out.remove_prefix(eol + 2 + n + 2);
        if (n == 0) {
          r.complete = true;
          break;
        }
      }
    } else if (cl) {
      FUZZ_CHECK(!cl->empty() && cl->find_first_not_of("0123456789") == std::string::npos);
      size_t n = std::strtoull(cl->c_str(), nullptr, 10);
      r.body = std::string(out.substr(0, n));
      r.complete = out.size() >= n;
      out.remove_prefix(std::min(n, out.size()));
    } else {
      // Close-delimited.
      auto conn = r.header("Connection");
      FUZZ_CHECK(conn && *conn == "close");
      r.body = std::string(out);
      r.complete = true;
      out = {};
    }
    if (!r.complete) FUZZ_CHECK(out.empty());
    replies.push_back(std::move(r));
  }
  return replies;
}

}  // namespace talmora::fuzz
