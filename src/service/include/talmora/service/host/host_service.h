#pragma once
// The host console's own routes: what the console shows about this service
// ("/api/host/info") and its three helpers (open a folder in the file
// manager, open the port in the firewall, add the file-manager entry).
// Thread-safe: the facts never change after construction; the one thing
// that does, whether a firewall is there, is cached behind its own lock, and
// each helper call starts its own program and blocks only its request.
#include <chrono>
#include <mutex>
#include <string>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/context.h"
#include "talmora/util/json.h"

namespace talmora {

struct HostFacts {
  std::string pin;
  std::string dir;       // the save folder
  std::string out;       // the outbox folder
  int port = 0;
  std::string hostname;  // empty when it could not be read
  bool canSendTo = true;
  bool canFirewall = false;
};

// The "/api/host/info" answer, keys in ascending order; urls from
// localAddrs(port).
ordered_json hostInfo(const HostFacts& f);

class HostService {
 public:
  // Whether a firewall is there is asked again after this long: asking
  // starts a program, and the console asks at each of its starts.
  static constexpr std::chrono::milliseconds kFirewallRecheck{30'000};

  // The facts are the context's; the file manager, the firewall and the
  // "Send to" entries its platform services.
  explicit HostService(ServiceContext& ctx);

  void handleHostInfo(http::Request& req, http::Response& res);
  void handleHostOpen(http::Request& req, http::Response& res);      // ?what=out: the outbox
  void handleHostFirewall(http::Request& req, http::Response& res);
  void handleHostSendTo(http::Request& req, http::Response& res);

 private:
  bool canFirewall();

  ServiceContext& ctx_;
  const HostFacts facts_;  // canFirewall is asked of the firewall

  std::mutex fwMu_;  // guards the three fields below; held while asking
  bool fwKnown_ = false;
  bool fwAvailable_ = false;
  std::chrono::steady_clock::time_point fwAsked_;
};

}  // namespace talmora
