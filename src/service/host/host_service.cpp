#include "talmora/service/host/host_service.h"

#include "talmora/app/addrs.h"
#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/platform/factory.h"
#include "talmora/platform/sendto.h"
#include "talmora/service/messages.h"
#include "talmora/util/fs.h"

namespace talmora {

ordered_json hostInfo(const HostFacts& f) {
  ordered_json urls = ordered_json::array();
  for (const addrInfo& a : localAddrs(f.port)) urls.push_back(toJSON(a));
  // Written in ascending key order by hand, so the address records inside
  // keep their own field order.
  ordered_json v = ordered_json::object();
  v["canFirewall"] = f.canFirewall;
  v["canSendTo"] = f.canSendTo;
  v["dir"] = f.dir;
  v["lang"] = uiLang;
  v["name"] = f.hostname;
  v["out"] = f.out;
  v["outName"] = outboxName;
  v["pin"] = f.pin;
  v["port"] = f.port;
  v["sendToName"] = platform::sendToEntryFor(uiLang).name;
  v["urls"] = std::move(urls);
  v["v"] = std::string(kVersion);
  return v;
}

HostService::HostService(HostDeps deps)
    : deps_(std::move(deps)),
      env_(deps_.env ? *deps_.env : Env::posix()),
      clock_(deps_.clock ? *deps_.clock : systemClock()) {
  if (!deps_.firewall) deps_.firewall = platform::newLinuxFirewall(env_, platform::firewallHelperPath());
  if (!deps_.opener) deps_.opener = [] { return platform::newOpener().service; };
}

http::Handler HostService::bind(void (HostService::*method)(http::Request&, http::Response&)) {
  return [this, method](http::Request& req, http::Response& res) { (this->*method)(req, res); };
}

void HostService::addRoutes(http::Router& r, Routes group, const RouteGuards& g) {
  switch (group) {
    case Routes::info:
      r.exact("/api/host/info", g.hostOnly(bind(&HostService::handleHostInfo)));
      break;
    case Routes::openFirewall:
      r.exact("/api/host/open", g.post(g.hostOnly(bind(&HostService::handleHostOpen))));
      r.exact("/api/host/firewall", g.post(g.hostOnly(bind(&HostService::handleHostFirewall))));
      break;
    case Routes::sendTo:
      r.exact("/api/host/sendto", g.post(g.hostOnly(bind(&HostService::handleHostSendTo))));
      break;
  }
}

bool HostService::canFirewall() {
  std::lock_guard lk(fwMu_);
  const auto now = clock_.steadyNow();
  if (!fwKnown_ || now - fwAsked_ >= kFirewallRecheck) {
    fwAvailable_ = deps_.firewall->available();
    fwKnown_ = true;
    fwAsked_ = now;
  }
  return fwAvailable_;
}

void HostService::handleHostInfo(http::Request&, http::Response& res) {
  HostFacts f = deps_.facts;
  f.canFirewall = canFirewall();
  writeJSON(res, 200, hostInfo(f));
}

void HostService::handleHostOpen(http::Request& req, http::Response& res) {
  const bool out = req.query("what").value_or("") == "out";
  const std::string& folder = out ? deps_.facts.out : deps_.facts.dir;
  // The outbox may have been deleted by hand; opening it makes it again.
  if (out) {
    if (Status st = makeDirs(env_, folder, 0755); !st) return apiErr(res, req, 500, "open_failed", {st.error().text});
  }
  if (Status st = deps_.opener()->openFolder(folder); !st) {
    return apiErr(res, req, 500, "open_failed", {st.error().text});
  }
  writeJSON(res, 200, json{{"ok", true}});
}

void HostService::handleHostFirewall(http::Request& req, http::Response& res) {
  Status st = deps_.firewall->allow(deps_.facts.port);
  {
    // Whatever came of it, the firewall may be another one now.
    std::lock_guard lk(fwMu_);
    fwKnown_ = false;
  }
  if (!st) return apiErr(res, req, 500, "fw_failed");
  writeJSON(res, 200, json{{"ok", true}});
}

void HostService::handleHostSendTo(http::Request& req, http::Response& res) {
  Result<std::string> home = platform::userDataHome();
  Result<std::string> exe = platform::ownProgramPath();
  if (!home || !exe) return apiErr(res, req, 500, "sendto_failed");
  if (Status st = platform::addSendTo(env_, *home, *exe, platform::sendToEntryFor(uiLang)); !st) {
    return apiErr(res, req, 500, "sendto_failed");
  }
  writeJSON(res, 200, json{{"ok", true}});
}

}  // namespace talmora
