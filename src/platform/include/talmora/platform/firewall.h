#pragma once
// Which firewall guards this computer, so that the host console offers to
// open the program's port only where that can help. Plain calls; safe from
// any thread. (Opening the port itself is not part of this build yet.)
namespace talmora::platform {

enum class Firewall { None, Firewalld, Ufw };

// firewalld when `firewall-cmd --state` answers that it runs, else ufw when
// it is on the PATH, else None. Starts firewall-cmd and waits for it.
Firewall activeFirewall();

}  // namespace talmora::platform
