#pragma once
// The one place that picks each desktop service's backend: the Linux one
// (x11_*, dbus_*, xdg-open) or the Windows one (win32_*) when this build has
// it and the desktop offers it, else the null one, and says which it chose
// and why. Safe from any
// thread; each call makes a new backend that lives as long as it is held.
#include <memory>
#include <string>

#include "talmora/platform/desk_platform.h"
#include "talmora/platform/firewall.h"
#include "talmora/platform/inhibitor.h"
#include "talmora/platform/notifier.h"
#include "talmora/platform/opener.h"
#include "talmora/platform/sendto.h"
#include "talmora/platform/tray.h"
#include "talmora/util/env.h"

namespace talmora::platform {

// Auto: the build's backend (Linux or Windows) where it can be reached, else
// the null one.
enum class BackendKind { Auto, Null };

template <typename T>
struct Chosen {
  std::shared_ptr<T> service;  // never null
  std::string name;            // "null", or "dbus", "logind", "xdg-open", "linux"; on Windows
                               // "win32", "explorer", "netsh", "shortcut"
  std::string why;             // why the null one was chosen, else ""
};

Chosen<Tray> newTray(BackendKind kind = BackendKind::Auto);
Chosen<Notifier> newNotifier(BackendKind kind = BackendKind::Auto);
Chosen<Inhibitor> newInhibitor(BackendKind kind = BackendKind::Auto);
// The backends that start programs or write files do so through env, which
// must outlive them.
Chosen<Opener> newOpener(Env& env, BackendKind kind = BackendKind::Auto);
// firewalld or ufw through the helper beside the program.
Chosen<Firewall> newFirewall(Env& env, BackendKind kind = BackendKind::Auto);
Chosen<SendTo> newSendTo(Env& env, BackendKind kind = BackendKind::Auto);

// The desktop services the web service's features use, in one place so that
// tests put their own in one place too. Each member is never null and
// thread-safe.
struct ServicePlatform {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Firewall> firewall;
  std::shared_ptr<SendTo> sendTo;
};

// The factory's choices. The opener chooses again at each call, so that an
// xdg-open installed while the program runs is found.
ServicePlatform newServicePlatform(Env& env, BackendKind kind = BackendKind::Auto);

}  // namespace talmora::platform
