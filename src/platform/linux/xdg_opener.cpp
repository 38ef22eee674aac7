#include "xdg_opener.h"

#include "run_program.h"

namespace talmora::platform {

Status XdgOpener::openFolder(const std::string& path) { return spawnDetached({"xdg-open", path}, env_); }

Status XdgOpener::openBrowser(const std::string& url) { return spawnDetached({"xdg-open", url}, env_); }

}  // namespace talmora::platform
