#include "talmora/service/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "talmora/app/globals.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/text/text_http.h"
#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

constexpr std::string_view kTempName = ".talmora-transfer-temp";
constexpr int64_t kTempMaxAgeMs = 14LL * 24 * 3600 * 1000;

std::string joinPath(const std::string& a, std::string_view b) {
  if (!a.empty() && a.back() == '/') return a + std::string(b);
  return a + "/" + std::string(b);
}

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

// Removes entries not touched for 14 days; a folder goes only once empty,
// so a partial upload inside a fresh sub-folder is never lost.
void cleanTemp(const std::string& tmp, int64_t nowMs) {
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = joinPath(tmp, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    int64_t mtimeMs = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    if (nowMs - mtimeMs > kTempMaxAgeMs) (void)::remove(path.c_str());
  }
  ::closedir(d);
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

std::string sessionToken(const config& cfg) {
  Sha256Digest d = sha256(cfg.Secret + ":" + cfg.PIN);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 20));
}

Server::Server(Clock& clock) : act_(clock), clock_(clock) {}
Server::~Server() = default;

Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const config& cfg, Clock& clock) {
  std::unique_ptr<Server> s(new Server(clock));
  s->dir_ = dir;
  s->tmp_ = joinPath(dir, kTempName);
  s->out_ = joinPath(dir, outboxName);
  s->port_ = port;
  s->pin_ = cfg.PIN;
  s->token_ = sessionToken(cfg);
  s->cfg_ = cfg;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) s->hostname_ = host;

  const bool ru = uiLang == "ru";
  if (Status st = makeDirs(s->tmp_, 0755); !st) {
    return Error{(ru ? "не удалось создать служебную папку: " : "couldn't create the service folder: ") + st.error().text, "",
                 st.error().code};
  }
  if (Status st = makeDirs(s->out_, 0755); !st) {
    std::string text = ru ? "не удалось создать папку «" + outboxName + "»: " : "couldn't create the “" + outboxName + "” folder: ";
    return Error{text + st.error().text, "", st.error().code};
  }
  s->txt_.initText(cfg.KeepText, textPath());
  deskManagerOptions dopt;
  Server* srv = s.get();
  dopt.save = [srv](const deskConfig& d) {
    std::lock_guard lk(srv->cfgMu_);
    srv->cfg_.OneDesk = d;
    normalize(srv->cfg_.OneDesk);
    saveConfig(srv->cfg_);
  };
  s->dm_ = newDeskManager(cfg.PIN, s->hostname_, port, cfg.OneDesk, std::move(dopt));
  s->desk_ = std::make_unique<deskService>(*s->dm_);
  cleanTemp(s->tmp_, clock.nowMs());
  return s;
}

}  // namespace talmora
