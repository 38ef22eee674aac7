// The desktop's browser on Linux: xdg-open.
#include "talmora/app/browser.h"

namespace talmora {

std::vector<std::string> browserCommand(const std::string& url) { return {"xdg-open", url}; }

}  // namespace talmora
