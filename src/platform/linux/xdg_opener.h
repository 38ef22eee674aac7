#pragma once
// Opening folders and web addresses through xdg-open, which hands them to
// the desktop's file manager and browser; xdg-open is found on PATH at each
// call. Thread-safe.
#include <chrono>

#include "talmora/platform/opener.h"
#include "talmora/util/env.h"

namespace talmora::platform {

class XdgOpener final : public Opener {
 public:
  // How long a folder's xdg-open is given to report failure. It fails at
  // once when the desktop has no way to open folders, and may stay for as
  // long as the file manager it started runs, which counts as opened.
  static constexpr std::chrono::milliseconds kVerdictWait{3000};

  // xdg-open is started through env, which must outlive the opener.
  explicit XdgOpener(Env& env, std::chrono::milliseconds verdictWait = kVerdictWait)
      : env_(env), verdictWait_(verdictWait) {}
  // The path or URL is xdg-open's one argument. A folder fails too when
  // xdg-open ends unsuccessfully within kVerdictWait (key "open_failed").
  Status openFolder(const std::string& path) override;
  // Not waited for: the browser itself reports nothing useful.
  Status openBrowser(const std::string& url) override;

 private:
  Env& env_;
  std::chrono::milliseconds verdictWait_;
};

// The error text of an xdg-open that ended with `status`.
std::string xdgOpenFailure(const ExitStatus& status);

}  // namespace talmora::platform
