#include "talmora/service/login.h"

#include <algorithm>

#include "talmora/app/config.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/platform/host.h"
#include "talmora/service/guards.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

constexpr size_t kLoginBodyLimit = 4096;
constexpr size_t kSecretBytes = 32;  // as the settings make it

std::string sessionCookie(const std::string& token) {
  return "gladorvik=" + token + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

bool stringField(const json& v, const char* name) { return v.contains(name) && v[name].is_string(); }

// Whole seconds, rounded up: a wait shown as 0 s would still refuse the PIN.
int64_t ceilSecs(std::chrono::steady_clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(std::max(d, std::chrono::steady_clock::duration::zero())).count();
}

}  // namespace

std::string Login::token() const {
  std::lock_guard lk(tokenMu_);
  return token_;
}

bool Login::authed(const http::Request& req) const {
  if (isHost(req)) return true;
  std::optional<std::string> c = req.cookie("gladorvik");
  if (!c) return false;
  std::lock_guard lk(tokenMu_);
  if (!constantTimeEqual(*c, token_)) return false;
  // Under the token's lock: a device never outlives the sign-out it raced.
  devices_.note(clientAddr(req), req.header("User-Agent"), clock_.nowMs());
  return true;
}

void Login::noteDevice(const http::Request& req) const {
  std::lock_guard lk(tokenMu_);
  devices_.note(clientAddr(req), req.header("User-Agent"), clock_.nowMs());
}

void Login::replaceToken(std::string token) {
  std::lock_guard lk(tokenMu_);
  token_ = std::move(token);
  devices_.clear();
  pairing_.revokeAll();
}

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

// {"pin": …} as before, or {"token": …} with a QR code's one-time token,
// which logs in exactly as the right PIN does and counts against the
// lock-out as a wrong PIN when it does not work.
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
  const bool byToken = v && v->is_object() && !stringField(*v, "pin") && stringField(*v, "token");
  if (!v || !v->is_object() || (!byToken && !stringField(*v, "pin"))) {
    apiErr(res, req, 400, "bad_request");
    return;
  }
  if (byToken) {
    if (!ctx_->login.pairing().redeem((*v)["token"].get_ref<const std::string&>())) {
      guess.wrong();
      apiErr(res, req, 403, "pair_expired");
      return;
    }
  } else {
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
  }
  guess.right();
  ctx_->login.noteDevice(req);
  res.headers().add("Set-Cookie", sessionCookie(ctx_->login.token()));
  consoleLine(Txt::kDeviceConnected, {addr});
  ordered_json ok = ordered_json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

void Server::handleHostPair(http::Request&, http::Response& res) {
  PairTokens& p = ctx_->login.pairing();
  ordered_json v = ordered_json::object();
  v["token"] = p.current(PairTokens::Slot::console);
  v["ttl"] = p.left(PairTokens::Slot::console).count();
  writeJSON(res, 200, v);
}

void Server::handleHostDevices(http::Request&, http::Response& res) {
  ordered_json list = ordered_json::array();
  for (const DeviceSeen& d : ctx_->login.devices().list()) {
    ordered_json o = ordered_json::object();
    o["addr"] = d.addr;
    o["browser"] = d.browser;
    o["kind"] = d.kind;
    o["seen"] = d.seenMs;
    list.push_back(std::move(o));
  }
  ordered_json v = ordered_json::object();
  v["devices"] = std::move(list);
  v["now"] = ctx_->env.clock().nowMs();
  writeJSON(res, 200, v);
}

// The cookie is one token for every device, made from the PIN and the
// secret; a new secret makes a new token, which signs every device out at
// once and for good (it is saved). The host needs no cookie.
void Server::handleSignOutAll(http::Request& req, http::Response& res) {
  const std::string secret = randomHex(kSecretBytes);
  Config now;
  // An unsaved secret would let the old cookies back in after a restart:
  // then nothing changes and the host is told.
  if (Status st = ctx_->settings.change([&](Config& c) {
        c.Secret = secret;
        now = c;
      });
      !st) {
    return apiErr(res, req, 500, "disk_error", {st.error().text});
  }
  ctx_->login.replaceToken(sessionToken(now));
  consoleLine(Txt::kAllSignedOut);
  ordered_json ok = ordered_json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

}  // namespace talmora
