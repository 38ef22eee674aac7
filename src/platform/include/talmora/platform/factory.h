#pragma once
// The one place that picks each desktop service's backend: the Linux one
// (x11_*, dbus_*, xdg-open) when this build has it and the desktop offers
// it, else the null one, and says which it chose and why. Safe from any
// thread; each call makes a new backend that lives as long as it is held.
#include <memory>
#include <string>

#include "talmora/platform/desk_platform.h"
#include "talmora/platform/inhibitor.h"
#include "talmora/platform/notifier.h"
#include "talmora/platform/opener.h"
#include "talmora/platform/tray.h"

namespace talmora::platform {

// Auto: the Linux backend where it can be reached, else the null one.
enum class BackendKind { Auto, Null };

template <typename T>
struct Chosen {
  std::shared_ptr<T> service;  // never null
  std::string name;            // "null", or "dbus", "logind", "xdg-open"
  std::string why;             // why the null one was chosen, else ""
};

Chosen<Tray> newTray(BackendKind kind = BackendKind::Auto);
Chosen<Notifier> newNotifier(BackendKind kind = BackendKind::Auto);
Chosen<Inhibitor> newInhibitor(BackendKind kind = BackendKind::Auto);
Chosen<Opener> newOpener(BackendKind kind = BackendKind::Auto);

}  // namespace talmora::platform
