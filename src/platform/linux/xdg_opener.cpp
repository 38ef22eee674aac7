#include "xdg_opener.h"

#include "run_program.h"

namespace talmora::platform {

std::string xdgOpenFailure(const ExitStatus& status) {
  if (status.signal != 0) return "xdg-open was stopped by signal " + std::to_string(status.signal);
  // The exit codes xdg-open documents.
  switch (status.code) {
    case 2: return "xdg-open: the folder does not exist";
    case 3: return "xdg-open: no program to open folders with (status 3)";
    case 4: return "xdg-open: the file manager failed (status 4)";
    default: return "xdg-open ended with status " + std::to_string(status.code);
  }
}

Status XdgOpener::openFolder(const std::string& path) {
  auto ended = env_.startWithin({"xdg-open", path}, verdictWait_);
  if (!ended) return ended.error();
  if (*ended && !(*ended)->ok()) {
    const ExitStatus& es = **ended;
    return Error{xdgOpenFailure(es), "open_failed", es.signal ? 128 + es.signal : es.code};
  }
  return {};
}

Status XdgOpener::openBrowser(const std::string& url) { return spawnDetached({"xdg-open", url}, env_); }

}  // namespace talmora::platform
