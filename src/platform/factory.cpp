#include "talmora/platform/factory.h"

#include "talmora/platform/null.h"

#ifdef _WIN32
// Windows: the shared desk's hooks, injection and clipboard, keep-awake, the
// tray with its balloons and the host helpers.
#include "windows/win32_capture.h"
#include "windows/win32_clipboard.h"
#include "windows/win32_host_helpers.h"
#include "windows/win32_inhibitor.h"
#include "windows/win32_inject.h"
#include "windows/win32_tray.h"
#else
#include "linux/run_program.h"
#include "linux/xdg_opener.h"
#endif

#ifdef TALMORA_HAVE_DBUS
#include "linux/dbus_inhibitor.h"
#include "linux/dbus_notifier.h"
#include "linux/dbus_tray.h"
#endif
#ifdef TALMORA_HAVE_X11
#include "linux/x11_capture.h"
#include "linux/x11_clipboard.h"
#include "linux/x11_inject.h"
#endif

namespace talmora::platform {
namespace {

DeskPlatform nullDesk(std::string why) {
  DeskPlatform p;
  p.backend = std::make_shared<desk::NullBackend>();
  p.capture = std::make_shared<NullCapture>();
  p.name = "null";
  p.why = std::move(why);
  return p;
}

template <typename T, typename Null>
Chosen<T> null(std::string why) {
  return {std::make_shared<Null>(), "null", std::move(why)};
}

}  // namespace

DeskPlatform newDeskPlatform(DeskBackendKind kind, const std::string& display) {
  if (kind == DeskBackendKind::Null) return nullDesk("");
#ifdef _WIN32
  (void)display;
  if (kind == DeskBackendKind::X11) return nullDesk("built without X11");
  // The hooks, SendInput and the clipboard need nothing that could be missing.
  auto be = std::make_shared<Win32Backend>();
  DeskPlatform p;
  p.backend = be;
  p.capture = std::make_shared<Win32Capture>(be);
  if (auto cb = Win32Clipboard::open()) p.clipboard = *cb;
  p.available = true;
  p.name = "win32";
  return p;
#elif defined(TALMORA_HAVE_X11)
  if (kind == DeskBackendKind::Win32) return nullDesk("built without the Windows backends");
  auto be = X11Backend::open(display);
  if (!be) return nullDesk(be.error().text);
  DeskPlatform p;
  p.backend = *be;
  p.capture = std::make_shared<X11Capture>(*be);
  // Input without a clipboard still works; the clipboard sync then stays off.
  if (auto cb = X11Clipboard::open(display)) p.clipboard = *cb;
  p.available = true;
  p.name = "x11";
  return p;
#else
  (void)display;
  return nullDesk("built without X11");
#endif
}

#ifndef TALMORA_HAVE_DBUS
constexpr const char* kNotBuilt = "built without D-Bus";
#endif

Chosen<Tray> newTray(BackendKind kind) {
  if (kind == BackendKind::Null) return null<Tray, NullTray>("");
#if defined(_WIN32)
  return {std::make_shared<Win32Tray>(), "win32", ""};
#elif defined(TALMORA_HAVE_DBUS)
  auto t = DbusTray::open();
  if (!t) return null<Tray, NullTray>(t.error().text);
  return {*t, "dbus", ""};
#else
  return null<Tray, NullTray>(kNotBuilt);
#endif
}

Chosen<Notifier> newNotifier(BackendKind kind) {
  if (kind == BackendKind::Null) return null<Notifier, NullNotifier>("");
#if defined(_WIN32)
  // Balloons at the tray's icon, while one is shown.
  return {std::make_shared<Win32Balloons>(), "win32", ""};
#elif defined(TALMORA_HAVE_DBUS)
  // A notification server that comes later is still found: each
  // notification asks anew.
  auto n = DbusNotifier::open();
  if (!n) return null<Notifier, NullNotifier>(n.error().text);
  return {*n, "dbus", ""};
#else
  return null<Notifier, NullNotifier>(kNotBuilt);
#endif
}

Chosen<Inhibitor> newInhibitor(BackendKind kind) {
  if (kind == BackendKind::Null) return null<Inhibitor, NullInhibitor>("");
#ifdef _WIN32
  auto i = Win32Inhibitor::open();
  if (!i) return null<Inhibitor, NullInhibitor>(i.error().text);
  return {*i, "win32", ""};
#elif defined(TALMORA_HAVE_DBUS)
  // Whether logind grants the lock is asked at each hold.
  auto i = DbusInhibitor::open();
  if (!i) return null<Inhibitor, NullInhibitor>(i.error().text);
  return {*i, "logind", ""};
#else
  return null<Inhibitor, NullInhibitor>(kNotBuilt);
#endif
}

Chosen<Opener> newOpener(Env& env, BackendKind kind) {
  if (kind == BackendKind::Null) return null<Opener, NullOpener>("");
#ifdef _WIN32
  (void)env;
  return {std::make_shared<Win32Opener>(), "explorer", ""};
#else
  if (findProgram("xdg-open").empty()) return null<Opener, NullOpener>("xdg-open is not on the PATH");
  return {std::make_shared<XdgOpener>(env), "xdg-open", ""};
#endif
}

Chosen<Firewall> newFirewall(Env& env, BackendKind kind) {
  if (kind == BackendKind::Null) return null<Firewall, NullFirewall>("");
#ifdef _WIN32
  (void)env;
  return {newWin32Firewall(), "netsh", ""};
#else
  // Whether a firewall runs is the backend's own question, asked anew each time.
  return {newLinuxFirewall(env, firewallHelperPath()), "linux", ""};
#endif
}

Chosen<SendTo> newSendTo(Env& env, BackendKind kind) {
  if (kind == BackendKind::Null) return null<SendTo, NullSendTo>("");
#ifdef _WIN32
  (void)env;
  return {newWin32SendTo(), "shortcut", ""};
#else
  return {newLinuxSendTo(env), "linux", ""};
#endif
}

namespace {

class ChoosingOpener final : public Opener {
 public:
  explicit ChoosingOpener(Env& env) : env_(env) {}
  Status openFolder(const std::string& path) override { return newOpener(env_).service->openFolder(path); }
  Status openBrowser(const std::string& url) override { return newOpener(env_).service->openBrowser(url); }

 private:
  Env& env_;
};

}  // namespace

ServicePlatform newServicePlatform(Env& env, BackendKind kind) {
  ServicePlatform p;
  if (kind == BackendKind::Null) {
    p.opener = newOpener(env, kind).service;
  } else {
    p.opener = std::make_shared<ChoosingOpener>(env);
  }
  p.firewall = newFirewall(env, kind).service;
  p.sendTo = newSendTo(env, kind).service;
  return p;
}

}  // namespace talmora::platform
