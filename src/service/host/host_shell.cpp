#include "talmora/service/host/host_shell.h"

#include <memory>
#include <mutex>

#include "talmora/app/browser.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/platform/factory.h"
#include "talmora/platform/keep_awake.h"
#include "talmora/util/serial_tasks.h"

namespace talmora {
namespace {

// Process-wide, never destroyed: trayNotify may be called at any time, even
// after the stop.
struct Shell {
  std::mutex mu;  // guards everything below
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::Notifier> notifier;
  int port = 0;
  // Never on the desktop connection's thread, which must keep answering.
  SerialTasks opens;
  Env* env = nullptr;  // set with the tray, which alone opens the console
  std::shared_ptr<platform::Inhibitor> inhibitor;
  std::unique_ptr<platform::KeepAwake> awake;  // uses inhibitor
  bool stopped = false;  // nothing starts again after stopHostShell
};

Shell& shell() {
  static Shell* s = new Shell;
  return *s;
}

void openConsole(Env& env, int port, const std::string& suffix) {
  shell().opens.post([&env, url = "http://localhost:" + std::to_string(port) + "/" + suffix] {
    (void)openBrowser(url, env);
  });
}

}  // namespace

bool startTray(int port, Env& env, std::function<void()> quit) {
  Shell& s = shell();
  std::shared_ptr<platform::Tray> tray;
  {
    std::lock_guard lk(s.mu);
    if (s.tray || s.stopped) return false;
    s.port = port;
    s.env = &env;
    s.tray = tray = platform::newTray().service;
    s.notifier = platform::newNotifier().service;
  }
  platform::TrayHooks hooks;
  hooks.Open = [&env, port](const std::string& suffix) { openConsole(env, port, suffix); };
  hooks.Quit = [quit = std::move(quit)] {
    consoleLines.push("exit: tray");
    quit();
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
  Shell& s = shell();
  std::lock_guard lk(s.mu);
  if (s.awake || s.stopped) return;
  s.inhibitor = platform::newInhibitor().service;
  s.awake = std::make_unique<platform::KeepAwake>(*s.inhibitor, lastActivity, env.clock());
  s.awake->start();
}

void stopHostShell() {
  Shell& s = shell();
  trayStop();
  std::unique_ptr<platform::KeepAwake> awake;
  std::shared_ptr<platform::Inhibitor> inhibitor;
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::Notifier> notifier;
  {
    std::lock_guard lk(s.mu);
    s.stopped = true;
    awake = std::move(s.awake);
    inhibitor = std::move(s.inhibitor);
    tray = std::move(s.tray);
    notifier = std::move(s.notifier);
  }
  s.opens.stop();
  // The loop first (it gives the hold back), then what it used; each ends
  // the thread that owns its connection to the desktop.
  awake.reset();
  inhibitor.reset();
  notifier.reset();
  tray.reset();
}

}  // namespace talmora
