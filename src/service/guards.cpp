#include "talmora/service/guards.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/login.h"
#include "talmora/service/messages.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

// "host:port" or "[host]:port" split like a URL authority; nullopt when the
// text has no port to split off.
std::optional<std::string> splitHost(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != ':') return std::nullopt;
    return std::string(s.substr(1, end - 1));
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || s.find(':') != colon) return std::nullopt;
  return std::string(s.substr(0, colon));
}

bool isLoopbackIP(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4 loopback address written in the mapped form is still loopback.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

std::string clientAddr(const http::Request& req) {
  if (auto h = splitHost(req.remoteAddr())) return *h;
  return req.remoteAddr();
}

bool isHost(const http::Request& req) {
  if (!isLoopbackIP(clientAddr(req))) return false;
  std::string_view hostHeader = req.header("Host");
  std::string h = splitHost(hostHeader).value_or(std::string(hostHeader));
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t b = h.find_first_not_of("[]");
  if (b == std::string::npos) return false;
  h = h.substr(b, h.find_last_not_of("[]") - b + 1);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

http::Handler post(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    if (req.method() != "POST" || req.header("X-Requested-With") != requestMarker) {
      apiErr(res, req, 403, "bad_request");
      return;
    }
    next(req, res);
  };
}

http::Handler auth(const Login& login, http::Handler next) {
  return [&login, next = std::move(next)](http::Request& req, http::Response& res) {
    if (!login.authed(req)) {
      apiErr(res, req, 401, "pin_required");
      return;
    }
    next(req, res);
  };
}

http::Handler hostOnly(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    if (!isHost(req)) {
      apiErr(res, req, 403, "host_only");
      return;
    }
    next(req, res);
  };
}

}  // namespace talmora
