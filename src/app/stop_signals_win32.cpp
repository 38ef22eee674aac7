// Ctrl+C, Ctrl+Break and the console window's closing through a console
// control handler, which Windows calls on a thread of its own.
#include <windows.h>

#include <mutex>

#include "talmora/app/stop_signals.h"

namespace talmora {

class StopSignals::Watcher {
 public:
  explicit Watcher(StopSignals& owner) {
    {
      std::lock_guard lk(mu());
      current() = &owner;
    }
    SetConsoleCtrlHandler(&Watcher::handler, TRUE);
  }

  ~Watcher() {
    SetConsoleCtrlHandler(&Watcher::handler, FALSE);
    std::lock_guard lk(mu());  // a handler under way has let go of the owner afterwards
    current() = nullptr;
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static StopSignals*& current() {
    static StopSignals* owner = nullptr;
    return owner;
  }

  static BOOL WINAPI handler(DWORD event) {
    {
      std::lock_guard lk(mu());
      // FALSE hands the event on to the default handler, which ends the process.
      if (!current() || !current()->take()) return FALSE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
      // Windows ends the process as soon as this returns; holding on gives
      // the orderly stop the few seconds Windows allows, and the process
      // ends when main returns.
      Sleep(INFINITE);
    }
    return TRUE;
  }
};

StopSignals::StopSignals() : watcher_(std::make_unique<Watcher>(*this)) {}

StopSignals::~StopSignals() { watcher_.reset(); }

}  // namespace talmora
