#pragma once
// What this computer does with the Mac app's file messages: a finished
// transfer gives a console line and a desktop notification. Thread-safe: the
// operations run on the link's reader task, the notifier outside any lock.
#include <functional>
#include <string>

#include "talmora/desk/file_xfer.h"
#include "talmora/util/result.h"

namespace talmora {

// The file agent as the desk manager drives it.
class deskFileAgent : public desk::FileAgent {
 public:
  virtual Status Start() = 0;
  virtual void Stop() = 0;
};

// A desktop notification (title, text); the tray's balloon once it exists.
using notifyFn = std::function<void(const std::string& title, const std::string& text)>;
using consoleFn = std::function<void(std::string line)>;

// The console line and the notification of a transfer from the Mac, in uiLang.
std::string fileDoneLine(size_t count);
std::string fileDoneTitle();
std::string fileDoneText(const std::vector<std::string>& names);

class linuxFileAgent final : public deskFileAgent {
 public:
  // console receives whole lines (with their leading spaces); notify may be empty.
  linuxFileAgent(consoleFn console, notifyFn notify) : console_(std::move(console)), notify_(std::move(notify)) {}
  Status Start() override { return {}; }
  void Stop() override {}
  void OnCancel(const desk::FileCancelMsg&) override {}
  void OnDone(const desk::FileDoneMsg& m) override;
  void OnOffer(const desk::FileOffer&) override {}
  void OnProgress(const desk::FileProgressMsg&) override {}

 private:
  consoleFn console_;
  notifyFn notify_;
};

}  // namespace talmora
