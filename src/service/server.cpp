#include "talmora/service/server.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/host/host_service.h"
#include "talmora/service/host/host_shell.h"
#include "talmora/service/recv/temp_folder.h"
#include "talmora/service/text/text_http.h"
#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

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

Server::Server(Clock& clock) : clock_(clock), act_(clock) {}
Server::~Server() = default;

Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const config& cfg, Clock& clock) {
  std::unique_ptr<Server> s(new Server(clock));
  s->dir_ = dir;
  s->tmp_ = joinPath(dir, kTempFolder);
  s->out_ = joinPath(dir, outboxName);
  s->port_ = port;
  s->pin_ = cfg.PIN;
  s->token_ = sessionToken(cfg);
  s->cfg_ = cfg;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) s->hostname_ = host;

  const bool ru = uiLang == "ru";
  if (Status st = makeTempFolder(s->tmp_); !st) {
    return Error{(ru ? "не удалось создать служебную папку: " : "couldn't create the service folder: ") + st.error().text, "",
                 st.error().code};
  }
  if (Status st = makeDirs(s->out_, 0755); !st) {
    std::string text = ru ? "не удалось создать папку «" + outboxName + "»: " : "couldn't create the “" + outboxName + "” folder: ";
    return Error{text + st.error().text, "", st.error().code};
  }
  SendDeps send;
  send.out = s->out_;
  send.sharedFile = dataDir() + "/shared.json";
  send.addedTimes = [srv = s.get()] { return srv->addedTimes(); };
  send.lastActivity = &s->lastActivity_;
  send.console = &consoleLines;
  send.clock = &clock;
  // The desk manager exists before the first request can share anything.
  send.offerPathsToMac = [srv = s.get()](const std::vector<std::string>& paths) { srv->dm_->offerPathsToMac(paths); };
  s->send_ = std::make_unique<SendService>(std::move(send));
  s->files_ = std::make_unique<ReceivedFiles>(s->dir_, s->tmp_, s->out_, DownloadSink{nullptr, &s->lastActivity_, &clock});
  s->txt_.initText(cfg.KeepText, textPath());
  deskManagerOptions dopt;
  dopt.notify = [](const std::string& title, const std::string& text) { trayNotify(title, text, ""); };
  Server* srv = s.get();
  dopt.save = [srv](const deskConfig& d) {
    std::lock_guard lk(srv->cfgMu_);
    srv->cfg_.OneDesk = d;
    normalize(srv->cfg_.OneDesk);
    saveConfig(srv->cfg_);
  };
  s->dm_ = newDeskManager(cfg.PIN, s->hostname_, port, cfg.OneDesk, std::move(dopt));
  s->dm_->setOutboxRefs([srv] {
    std::vector<outboxRef> refs;
    for (const refItem& r : srv->send_->references()) refs.push_back({"r:" + r.ID, r.Name, r.Path, r.size});
    return refs;
  });
  s->desk_ = std::make_unique<deskService>(*s->dm_);
  s->host_ = std::make_unique<HostService>(HostDeps{{s->pin_, s->dir_, s->out_, port, s->hostname_}});
  cleanTempFolder(s->tmp_, clock.nowMs(), kTempMaxAgeMs);
  return s;
}

}  // namespace talmora
