#pragma once
// The host console's own routes: what the console shows about this service
// ("/api/host/info") and its three helpers (open a folder in the file
// manager, open the port in the firewall, add the file-manager entry).
// Thread-safe: the facts never change after construction; the one thing
// that does, whether a firewall is there, is cached behind its own lock, and
// each helper call starts its own program and blocks only its request.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "talmora/http/handler.h"
#include "talmora/http/router.h"
#include "talmora/platform/firewall.h"
#include "talmora/platform/opener.h"
#include "talmora/service/route_guards.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"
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

struct HostDeps {
  HostFacts facts;         // canFirewall is asked of `firewall`
  Env* env = nullptr;      // Env::posix() when null; must outlive the service
  Clock* clock = nullptr;  // systemClock() when null; must outlive the service
  // The file manager; newOpener() at each request when empty, so that an
  // xdg-open installed while the program runs is found.
  std::function<std::shared_ptr<platform::Opener>()> opener;
  // The firewall; the Linux one with the helper beside the program when null.
  std::shared_ptr<platform::Firewall> firewall;
};

class HostService {
 public:
  // Whether a firewall is there is asked again after this long: asking
  // starts a program, and the console asks at each of its starts.
  static constexpr std::chrono::milliseconds kFirewallRecheck{30'000};

  explicit HostService(HostDeps deps);

  // The route rows, each group added at its place in the table.
  enum class Routes { info, openFirewall, sendTo };
  void addRoutes(http::Router& r, Routes group, const RouteGuards& g);

  void handleHostInfo(http::Request& req, http::Response& res);
  void handleHostOpen(http::Request& req, http::Response& res);      // ?what=out: the outbox
  void handleHostFirewall(http::Request& req, http::Response& res);
  void handleHostSendTo(http::Request& req, http::Response& res);

 private:
  bool canFirewall();
  http::Handler bind(void (HostService::*method)(http::Request&, http::Response&));

  HostDeps deps_;
  Env& env_;
  Clock& clock_;

  std::mutex fwMu_;  // guards the three fields below; held while asking
  bool fwKnown_ = false;
  bool fwAvailable_ = false;
  std::chrono::steady_clock::time_point fwAsked_;
};

}  // namespace talmora
