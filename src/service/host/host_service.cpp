#include "talmora/service/host/host_service.h"

#include "talmora/app/addrs.h"
#include "talmora/app/globals.h"
#include "talmora/http/request.h"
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

HostService::HostService(ServiceContext& ctx)
    : ctx_(ctx), facts_{ctx.login.pin(), ctx.dir, ctx.out, ctx.port, ctx.hostname} {}

bool HostService::canFirewall() {
  std::lock_guard lk(fwMu_);
  const auto now = ctx_.env.clock().steadyNow();
  if (!fwKnown_ || now - fwAsked_ >= kFirewallRecheck) {
    fwAvailable_ = ctx_.platform.firewall->available();
    fwKnown_ = true;
    fwAsked_ = now;
  }
  return fwAvailable_;
}

void HostService::handleHostInfo(http::Request&, http::Response& res) {
  HostFacts f = facts_;
  f.canFirewall = canFirewall();
  writeJSON(res, 200, hostInfo(f));
}

void HostService::handleHostOpen(http::Request& req, http::Response& res) {
  const bool out = req.query("what").value_or("") == "out";
  const std::string& folder = out ? facts_.out : facts_.dir;
  // The outbox may have been deleted by hand; opening it makes it again.
  if (out) {
    if (Status st = makeDirs(ctx_.env, folder, 0755); !st) return apiErr(res, req, 500, "open_failed", {st.error().text});
  }
  if (Status st = ctx_.platform.opener->openFolder(folder); !st) {
    return apiErr(res, req, 500, "open_failed", {st.error().text});
  }
  writeJSON(res, 200, json{{"ok", true}});
}

void HostService::handleHostFirewall(http::Request& req, http::Response& res) {
  Status st = ctx_.platform.firewall->allow(facts_.port);
  {
    // Whatever came of it, the firewall may be another one now.
    std::lock_guard lk(fwMu_);
    fwKnown_ = false;
  }
  if (!st) return apiErr(res, req, 500, "fw_failed");
  writeJSON(res, 200, json{{"ok", true}});
}

void HostService::handleHostSendTo(http::Request& req, http::Response& res) {
  if (Status st = ctx_.platform.sendTo->add(platform::sendToEntryFor(uiLang)); !st) {
    return apiErr(res, req, 500, "sendto_failed");
  }
  writeJSON(res, 200, json{{"ok", true}});
}

}  // namespace talmora
