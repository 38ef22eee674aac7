#pragma once
// The Windows host helpers behind the platform's interfaces: folders opened
// in Explorer, web addresses through rundll32's URL protocol handler, the
// inbound firewall rule and the "Send to" shortcut through PowerShell.
// Thread-safe: each call starts its own program and shares nothing.
#include <memory>

#include "talmora/platform/firewall.h"
#include "talmora/platform/opener.h"
#include "talmora/platform/sendto.h"

namespace talmora::platform {

class Win32Opener final : public Opener {
 public:
  // Explorer with the folder as its one argument; not waited for.
  Status openFolder(const std::string& path) override;
  // rundll32 url.dll,FileProtocolHandler with the URL; not waited for.
  Status openBrowser(const std::string& url) override;
};

// The rule "Talmora Transfer" for the port, made by netsh in a cmd.exe that
// PowerShell starts elevated. available() is true: Windows always has its
// firewall. allow() fails with "fw_failed" when PowerShell cannot start or
// fails, as when the administrator's prompt is declined.
std::unique_ptr<Firewall> newWin32Firewall();

// The shortcut in the user's "Send to" folder, made by PowerShell for the
// running program; fails with "sendto_failed".
std::unique_ptr<SendTo> newWin32SendTo();

}  // namespace talmora::platform
