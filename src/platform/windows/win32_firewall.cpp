#include "win32_host_helpers.h"
#include "win32_process.h"
#include "win_commands.h"

namespace talmora::platform {
namespace {

class Win32Firewall final : public Firewall {
 public:
  bool available() override { return true; }
  Status allow(int port) override {
    if (port < 1 || port > 65535) return Error{"no such port: " + std::to_string(port), "fw_failed", 0};
    // cmd.exe by its full path: an elevated start must never pick up a
    // cmd.exe from the folder PowerShell happens to be in.
    return win32RunPowerShell(firewallScript(port, win32Cmd()), "fw_failed");
  }
};

}  // namespace

std::unique_ptr<Firewall> newWin32Firewall() { return std::make_unique<Win32Firewall>(); }

}  // namespace talmora::platform
