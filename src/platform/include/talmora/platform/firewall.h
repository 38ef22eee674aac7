#pragma once
// Lets other computers reach the program's port through the system
// firewall: firewalld where it runs, else ufw, changed by a small helper
// that pkexec runs as root once the administrator agrees.
// Thread-safe: the calls share nothing but the Env, which is thread-safe.
#include <memory>
#include <string>
#include <string_view>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::platform {

// The comment of the ufw rule, and the short name of the firewalld service.
inline constexpr std::string_view kFirewallRule = "Talmora Transfer";
// The firewalld service that holds the program's port, so that an older
// port of the program can be found and replaced.
inline constexpr std::string_view kFirewalldService = "talmora-transfer";
// The helper that pkexec runs; it lives beside the program.
inline constexpr std::string_view kFirewallHelper = "talmora-transfer-firewall";

class Firewall {
 public:
  virtual ~Firewall() = default;
  // True when a firewall that allow() can change is installed and running:
  // firewalld when `firewall-cmd --state` succeeds, else ufw on the PATH.
  virtual bool available() = 0;
  // Opens TCP `port` (1-65535) for incoming connections, replacing what
  // this program opened before. Fails with the key "fw_failed" when no
  // firewall is there, pkexec is missing, the administrator declines or
  // the helper fails.
  virtual Status allow(int port) = 0;
};

// No firewall to change: unavailable, and allow() fails.
class NullFirewall final : public Firewall {
 public:
  bool available() override { return false; }
  Status allow(int) override { return Error{"this build changes no firewall", "fw_failed", 0}; }
};

// The Linux firewall. `helper` is the helper's absolute path; pkexec,
// firewall-cmd and ufw are looked up on the PATH.
std::unique_ptr<Firewall> newLinuxFirewall(Env& env, std::string helper);

// The helper's path: kFirewallHelper in the running program's folder.
std::string firewallHelperPath();

// The helper's work, run as root: in firewalld, the service
// kFirewalldService gets `port` as its only port (permanently) and the
// port is opened at once (runtime), the service's older ports closed; in
// ufw, rules commented kFirewallRule are deleted and
// `ufw allow PORT/tcp comment "Talmora Transfer"` is added. Fails when
// neither firewall is there or a step that matters fails.
Status openPortAsAdmin(Env& env, int port);

// True when `name` is an executable file in one of the PATH's folders.
bool onPath(Env& env, const std::string& name);

}  // namespace talmora::platform
