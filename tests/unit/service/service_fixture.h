#pragma once
// A Server from newServer in a throw-away save folder, served by the HTTP
// layer on 127.0.0.1 over a FaultEnv (whose ManualClock is the services'
// clock) with null or the test's own desktop services, and a tiny blocking
// HTTP client. One fixture per test; not shared between threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "talmora/app/globals.h"
#include "talmora/http/server.h"
#include "talmora/platform/factory.h"
#include "talmora/service/server.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/clock.h"

namespace talmora::testing {

// A temporary folder removed with its contents.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talmora-svc-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
};

// Points HOME and XDG_CONFIG_HOME at a temporary folder for the test's
// lifetime, so nothing a Server does touches the real user's data folder.
struct ConfigSandbox {
  TempFolder dir;
  std::string savedHome, savedXdg;
  bool hadHome = false, hadXdg = false;
  ConfigSandbox() {
    if (const char* h = std::getenv("HOME")) hadHome = true, savedHome = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) hadXdg = true, savedXdg = x;
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
  }
  ~ConfigSandbox() {
    if (hadHome) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");
    if (hadXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
};

inline Config testConfig(std::string pin = "123456") {
  Config c;
  c.PIN = std::move(pin);
  c.Secret = "0123456789abcdef0123456789abcdef";
  c.Lang = "en";
  c.Outbox = "To Mac";
  return c;
}

// The desktop services that do nothing (each refuses).
inline platform::ServicePlatform nullPlatform(Env& env) {
  return platform::newServicePlatform(env, platform::BackendKind::Null);
}

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return "";
  }
};

// Sends one request with "Connection: close" and reads the whole answer.
inline RawReply rawRequest(int port, const std::string& method, const std::string& target,
                           const std::vector<std::string>& headers, const std::string& body = "",
                           const std::string& sourceAddr = "127.0.0.1") {
  RawReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceAddr.c_str(), &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
  ::close(fd);
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos || got.size() < 12) return r;
  r.status = std::atoi(got.substr(9, 3).c_str());
  size_t pos = got.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = got.find("\r\n", pos);
    std::string line = got.substr(pos, eol - pos);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  r.body = got.substr(end + 4);
  if (r.header("Transfer-Encoding") == "chunked") {
    std::string plain, rest = r.body;
    for (;;) {
      size_t eol = rest.find("\r\n");
      if (eol == std::string::npos) break;
      size_t len = std::stoul(rest.substr(0, eol), nullptr, 16);
      if (len == 0) break;
      plain += rest.substr(eol + 2, len);
      rest = rest.substr(eol + 2 + len + 2);
    }
    r.body = plain;
  }
  return r;
}

// The service under test, listening on a free loopback port.
// An HTTP server on a free loopback port, answering with handler on a
// thread of its own until it is destroyed.
struct LoopbackServer {
  std::unique_ptr<http::Server> http;
  std::thread serving;
  int port = 0;

  explicit LoopbackServer(http::Handler handler) {
    auto l = http::Listener::open("127.0.0.1", 0);
    if (!l) {
      ADD_FAILURE() << l.error().text;
      return;
    }
    port = (*l)->port();
    http = std::make_unique<http::Server>(std::move(*l), std::move(handler));
    serving = std::thread([this] { (void)http->serve(); });
  }
  ~LoopbackServer() {
    if (http) http->stop();
    if (serving.joinable()) serving.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
};

// Callers that need the data folder kept away from the real one set
// HOME/XDG_CONFIG_HOME first (ConfigSandbox).
struct ServiceFixture {
  TempFolder folder;
  FaultEnv ownEnv;     // the Env unless the test brings its own
  FaultEnv& env;       // where the services' file calls, programs and clock go
  ManualClock& clock;  // env's: the services' one clock
  std::unique_ptr<Server> server;
  std::unique_ptr<LoopbackServer> http;  // after server: it stops before the services it calls
  int port = 0;

  explicit ServiceFixture(Config cfg = testConfig()) : env(ownEnv), clock(env.manualClock()) {
    start(std::move(cfg), nullPlatform(env));
  }
  // given: a FaultEnv whose rules the test sets.
  ServiceFixture(Config cfg, FaultEnv& given) : env(given), clock(given.manualClock()) {
    start(std::move(cfg), nullPlatform(env));
  }
  // platform: the test's own file manager, firewall and "Send to" entries.
  ServiceFixture(Config cfg, platform::ServicePlatform platform) : env(ownEnv), clock(env.manualClock()) {
    start(std::move(cfg), std::move(platform));
  }
  void start(Config cfg, platform::ServicePlatform platform) {
    auto s = newServer(folder.path + "/save", 0, cfg, env, std::move(platform));
    if (!s) {
      ADD_FAILURE() << s.error().text;
      return;
    }
    server = std::move(*s);
    http = std::make_unique<LoopbackServer>(server->routes());
    port = http->port;
  }
  // As the Mac's browser would ask: a Host name the program does not trust.
  RawReply remote(const std::string& method, const std::string& target, std::vector<std::string> headers = {},
                  const std::string& body = "", const std::string& source = "127.0.0.1") {
    headers.insert(headers.begin(), "Host: 127.0.0.2:" + std::to_string(port));
    return rawRequest(port, method, target, headers, body, source);
  }
  RawReply host(const std::string& method, const std::string& target, std::vector<std::string> headers = {},
                const std::string& body = "") {
    headers.insert(headers.begin(), "Host: localhost:" + std::to_string(port));
    return rawRequest(port, method, target, headers, body);
  }
  RawReply login(const std::string& pin, const std::string& source = "127.0.0.1") {
    return remote("POST", "/api/login", {"X-Requested-With: xtransfer", "Content-Type: application/json"},
                  "{\"pin\":\"" + pin + "\"}", source);
  }
};

}  // namespace talmora::testing
