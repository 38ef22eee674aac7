#include "talmora/service/host/host_info.h"

#include "talmora/app/addrs.h"
#include "talmora/app/globals.h"
#include "talmora/service/messages.h"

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
  // The name of the file-manager entry that hands files to the program.
  v["sendToName"] = uiLang == "ru" ? "Talmora Transfer на Mac" : "Talmora Transfer to Mac";
  v["urls"] = std::move(urls);
  v["v"] = std::string(kVersion);
  return v;
}

http::Handler hostInfoHandler(HostFacts f) {
  return [f = std::move(f)](http::Request&, http::Response& res) { writeJSON(res, 200, hostInfo(f)); };
}

}  // namespace talmora
