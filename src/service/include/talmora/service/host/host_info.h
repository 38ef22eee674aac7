#pragma once
// "/api/host/info": what the host console's panels show about this service
// (addresses, PIN, folders, names). The facts never change after start-up,
// so the handler is safe on any request thread.
#include <string>

#include "talmora/http/handler.h"
#include "talmora/util/json.h"

namespace talmora {

struct HostFacts {
  std::string pin;
  std::string dir;       // the save folder
  std::string out;       // the outbox folder
  int port = 0;
  std::string hostname;  // empty when it could not be read
  // Whether this build can add the file-manager entry and the firewall
  // rule; false until those helpers exist.
  bool canSendTo = false;
  bool canFirewall = false;
};

// The answer, keys in ascending order; urls from localAddrs(port).
ordered_json hostInfo(const HostFacts& f);
http::Handler hostInfoHandler(HostFacts f);

}  // namespace talmora
