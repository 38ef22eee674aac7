#include "talmora/service/host/host_shell.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "talmora/app/browser.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/platform/factory.h"
#include "talmora/platform/keep_awake.h"

namespace talmora {
namespace {

// Process-wide, never destroyed: the backends' threads may still run while
// the process ends.
struct Shell {
  std::mutex mu;
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::Notifier> notifier;
  int port = 0;
  Env* env = nullptr;  // set with the tray, which alone opens the console
};

Shell& shell() {
  static Shell* s = new Shell;
  return *s;
}

void openConsole(Env& env, int port, const std::string& suffix) {
  // Never on the desktop connection's thread, which must keep answering.
  std::thread([&env, url = "http://localhost:" + std::to_string(port) + "/" + suffix] {
    (void)openBrowser(url, env);
  }).detach();
}

}  // namespace

bool startTray(int port, Env& env) {
  Shell& s = shell();
  std::shared_ptr<platform::Tray> tray;
  {
    std::lock_guard lk(s.mu);
    if (s.tray) return false;
    s.port = port;
    s.env = &env;
    s.tray = tray = platform::newTray().service;
    s.notifier = platform::newNotifier().service;
  }
  platform::TrayHooks hooks;
  hooks.Open = [&env, port](const std::string& suffix) { openConsole(env, port, suffix); };
  hooks.Quit = [] {
    consoleLines.push("exit: tray");
    // The console printer gets a moment to write the line.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::_Exit(0);
    }).detach();
  };
  hooks.RuMenu = [] { return uiLang == "ru"; };
  return tray->start(std::move(hooks), "Talmora Transfer " + std::string(kVersion));
}

void trayNotify(const std::string& title, const std::string& text, const std::string& suffix) {
  Shell& s = shell();
  std::shared_ptr<platform::Notifier> n;
  int port = 0;
  Env* env = nullptr;
  {
    std::lock_guard lk(s.mu);
    n = s.notifier;
    port = s.port;
    env = s.env;
  }
  if (!n) return;
  (void)n->notify({title, text, [env, port, suffix] { openConsole(*env, port, suffix); }});
}

void trayStop() {
  Shell& s = shell();
  std::shared_ptr<platform::Tray> t;
  {
    std::lock_guard lk(s.mu);
    t = s.tray;
  }
  if (t) t->stop();
}

void startAwakeLoop(const std::atomic<int64_t>& lastActivity, Env& env) {
  static std::once_flag once;
  std::call_once(once, [&lastActivity, &env] {
    auto* inhibitor = new std::shared_ptr<platform::Inhibitor>(platform::newInhibitor().service);
    auto* loop = new platform::KeepAwake(**inhibitor, lastActivity, env.clock());
    loop->start();
  });
}

}  // namespace talmora
