#include "xdg_opener.h"

#include "spawn.h"

namespace talmora::platform {

Status XdgOpener::openFolder(const std::string& path) { return spawnDetached({"xdg-open", path}); }

Status XdgOpener::openBrowser(const std::string& url) { return spawnDetached({"xdg-open", url}); }

}  // namespace talmora::platform
