// The desk routes of the host console.
#include "talmora/service/desk/desk_service.h"

#include "talmora/platform/host.h"
#include "talmora/service/host/host_shell.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/json.h"

namespace talmora {

deskService::deskService(ServiceContext& ctx) : ctx_(ctx) {
  DeskManagerOptions o;
  o.notify = [](const std::string& title, const std::string& text) { trayNotify(title, text, ""); };
  o.isElevated = platform::isElevated;
  dm_ = newDeskManager(ctx.login.pin(), ctx.hostname, ctx.port, ctx.settings.get().OneDesk, std::move(o));
}

bool applyDeskRequest(std::string_view body, DeskConfig& c) {
  auto j = parseJSON(body);
  if (!j || !j->is_object()) return false;
  DeskConfig n = c;
  auto present = [&](const char* k) -> const json* {
    auto it = j->find(k);
    return it == j->end() || it->is_null() ? nullptr : &*it;
  };
  struct boolField {
    const char* key;
    std::function<void(bool)> set;
  };
  const boolField bools[] = {
      {"enabled", [&](bool v) { n.Enabled = v; }},
      {"cmdIsCtrl", [&](bool v) { n.CmdIsCtrl = v; }},
      {"clipboard", [&](bool v) { n.Clipboard = v; }},
      {"files", [&](bool v) { n.Files = v; }},
      {"acceptV1", [&](bool v) { n.AcceptV1 = v; }},
  };
  for (const auto& f : bools) {
    if (const json* v = present(f.key)) {
      if (!v->is_boolean()) return false;
      f.set(v->get<bool>());
    }
  }
  const std::pair<const char*, std::string*> strings[] = {
      {"layout", &n.Layout}, {"homeKey", &n.HomeKey}, {"lockKey", &n.LockKey}};
  for (const auto& [key, dst] : strings) {
    if (const json* v = present(key)) {
      if (!v->is_string()) return false;
      *dst = v->get<std::string>();
    }
  }
  c = std::move(n);
  return true;
}

void deskService::handleDeskStatus(http::Request&, http::Response& res) { writeJSON(res, 200, dm_->status()); }

void deskService::handleDeskConfig(http::Request& req, http::Response& res) {
  auto body = req.readBody(kDeskConfigBodyMax);
  DeskConfig c = dm_->config();
  if (!body || !applyDeskRequest(*body, c)) {
    apiErr(res, req, 400, "bad_request");
    return;
  }
  // Saved first, so that settings that could not be saved change nothing
  // and the manager never runs ahead of the settings file.
  normalize(c);
  if (c != ctx_.settings.get().OneDesk) {
    if (Status st = ctx_.settings.change([&c](Config& all) { all.OneDesk = c; }); !st) {
      return apiErr(res, req, 500, "disk_error", {st.error().text});
    }
  }
  dm_->setConfig(c);
  writeJSON(res, 200, dm_->status());
}

void deskService::handleDeskHome(http::Request&, http::Response& res) {
  dm_->home();
  json ok = json::object();
  ok["ok"] = true;
  writeJSON(res, 200, ok);
}

void deskService::handleDeskLock(http::Request& req, http::Response& res) {
  bool locked = false;
  // Anything unreadable counts as unlocking, so an empty body unlocks.
  if (auto body = req.readBody(kDeskLockBodyMax)) {
    if (auto j = parseJSON(*body); j && j->is_object()) {
      if (auto it = j->find("locked"); it != j->end() && it->is_boolean()) locked = it->get<bool>();
    }
  }
  dm_->setLocked(locked);
  writeJSON(res, 200, dm_->status());
}

void deskService::handleDeskElevate(http::Request& req, http::Response& res) {
  // On Linux there is nothing to restart into (X11 puts no privilege wall
  // between programs' input): the failure the page already handles.
  if (Status st = platform::relaunchAsAdmin(); !st) return apiErr(res, req, 500, "fw_failed");
  writeJSON(res, 200, json{{"ok", true}});
}

}  // namespace talmora
