#include <algorithm>

#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/platform/host.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

constexpr size_t kLoginBodyLimit = 4096;

// Whole seconds, rounded up: a wait shown as 0 s would still refuse the PIN.
int64_t ceilSecs(std::chrono::steady_clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(std::max(d, std::chrono::steady_clock::duration::zero())).count();
}

}  // namespace

void Server::registerFail(const std::string& addr) { ctx_->login.lockout().registerFail(addr); }

std::chrono::steady_clock::duration Server::lockedFor(const std::string& addr) const {
  return ctx_->login.lockout().lockedFor(addr);
}

void Server::handleWhoami(http::Request& req, http::Response& res) {
  ordered_json v = ordered_json::object();
  v["authed"] = authed(req);
  v["host"] = isHost(req);
  v["name"] = ctx_->hostname;
  v["v"] = std::string(kVersion);
  v["os"] = platform::osName();
  // A device that is not logged in learns its lock-out, so that a reload keeps
  // the countdown and the tries left; the host name it sees only once it is in.
  if (!v["authed"].get<bool>()) {
    v["name"] = "";
    const std::string addr = clientAddr(req);
    auto st = ctx_->login.lockout().status(addr);
    v["left"] = st.left;
    v["next"] = ceilSecs(st.nextLock);
    if (auto w = lockedFor(addr); w > w.zero()) v["lock"] = ceilSecs(w);
  }
  writeJSON(res, 200, v);
}

void Server::handleLogin(http::Request& req, http::Response& res) {
  const std::string addr = clientAddr(req);
  // The guess takes its slot before the body is read: requests whose bodies
  // are still on their way count too. Refused ones leave the body unread, so
  // even the right PIN is refused during a lock-out.
  auto admitted = ctx_->login.lockout().admit(addr);
  if (auto* w = std::get_if<Lockout::duration>(&admitted)) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(*w).count() + 1;
    ordered_json e = errBody(reqLang(req), "too_many", {std::to_string(secs)});
    e["next"] = ceilSecs(ctx_->login.lockout().status(addr).nextLock);
    writeJSON(res, 429, e);
    return;
  }
  Lockout::Guess& guess = std::get<Lockout::Guess>(admitted);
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
  if (!constantTimeEqual(given, ctx_->login.pin())) {
    guess.wrong();
    // The page warns before the lock-out and counts it down from the wrong
    // PIN that starts it, not from the next try.
    ordered_json e = errBody(reqLang(req), "bad_pin");
    auto st = ctx_->login.lockout().status(addr);
    e["left"] = st.left;
    e["next"] = ceilSecs(st.nextLock);
    if (auto w = lockedFor(addr); w > w.zero()) e["lock"] = ceilSecs(w);
    writeJSON(res, 403, e);
    return;
  }
  guess.right();
  res.headers().add("Set-Cookie", "gladorvik=" + ctx_->login.token() + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  consoleLine("Подключилось устройство: %s", "Device connected: %s", {addr});
  ordered_json ok = ordered_json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

}  // namespace talmora
