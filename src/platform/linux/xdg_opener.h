#pragma once
// Opening folders and web addresses through xdg-open, which hands them to
// the desktop's file manager and browser; xdg-open is found on PATH at each
// call and never waited for. Thread-safe.
#include "talmora/platform/opener.h"
#include "talmora/util/env.h"

namespace talmora::platform {

class XdgOpener final : public Opener {
 public:
  // xdg-open is started through env, which must outlive the opener.
  explicit XdgOpener(Env& env) : env_(env) {}
  // The path or URL is xdg-open's one argument.
  Status openFolder(const std::string& path) override;
  Status openBrowser(const std::string& url) override;

 private:
  Env& env_;
};

}  // namespace talmora::platform
