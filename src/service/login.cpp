#include <algorithm>

#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

constexpr size_t kLoginBodyLimit = 4096;
constexpr auto kFirstLock = std::chrono::seconds(30);
constexpr auto kLongestLock = std::chrono::seconds(900);
constexpr int kFreeTries = 4;

}  // namespace

void Server::registerFail(const std::string& addr) {
  std::lock_guard lock(failMu_);
  failInfo& f = fails_[addr];
  ++f.n;
  if (f.n > kFreeTries) {
    int doublings = std::min(f.n - kFreeTries - 1, 5);
    std::chrono::steady_clock::duration d = std::min<std::chrono::steady_clock::duration>(kFirstLock * (1 << doublings), kLongestLock);
    f.until = clock_.steadyNow() + d;
  }
}

std::chrono::steady_clock::duration Server::lockedFor(const std::string& addr) const {
  std::lock_guard lock(failMu_);
  auto it = fails_.find(addr);
  if (it == fails_.end()) return {};
  return it->second.until - clock_.steadyNow();
}

void Server::handleWhoami(http::Request& req, http::Response& res) {
  ordered_json v = ordered_json::object();
  v["authed"] = authed(req);
  v["host"] = isHost(req);
  v["name"] = hostname_;
  v["v"] = std::string(kVersion);
  writeJSON(res, 200, v);
}

void Server::handleLogin(http::Request& req, http::Response& res) {
  const std::string addr = clientAddr(req);
  // During a lock-out the body stays unread, so even the right PIN is refused.
  if (auto w = lockedFor(addr); w > std::chrono::steady_clock::duration::zero()) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(w).count() + 1;
    apiErr(res, req, 429, "too_many", {std::to_string(secs)});
    return;
  }
  Result<std::string> body = req.readBody(kLoginBodyLimit);
  std::optional<json> v = body ? parseJSON(*body) : std::nullopt;
  if (!v || !v->is_object() || !v->contains("pin") || !(*v)["pin"].is_string()) {
    apiErr(res, req, 400, "bad_request");
    return;
  }
  std::string given;
  for (char c : (*v)["pin"].get_ref<const std::string&>()) {
    if (c >= '0' && c <= '9') given += c;
  }
  if (!constantTimeEqual(given, pin_)) {
    registerFail(addr);
    apiErr(res, req, 403, "bad_pin");
    return;
  }
  {
    std::lock_guard lock(failMu_);
    fails_.erase(addr);
  }
  res.headers().add("Set-Cookie", "gladorvik=" + token_ + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  consoleLines.push(std::string(uiLang == "ru" ? "  Подключилось устройство: " : "  Device connected: ") + addr);
  ordered_json ok = ordered_json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

}  // namespace talmora
