#include <algorithm>

#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

constexpr size_t kLoginBodyLimit = 4096;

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
    apiErr(res, req, 429, "too_many", {std::to_string(secs)});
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
    apiErr(res, req, 403, "bad_pin");
    return;
  }
  guess.right();
  res.headers().add("Set-Cookie", "gladorvik=" + ctx_->login.token() + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  consoleLine(Txt::kDeviceConnected, {addr});
  ordered_json ok = ordered_json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

}  // namespace talmora
