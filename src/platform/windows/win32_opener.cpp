#include "win32_host_helpers.h"
#include "win32_process.h"
#include "win_commands.h"

namespace talmora::platform {

Status Win32Opener::openFolder(const std::string& path) {
  const std::string exe = win32Explorer();
  auto cmd = explorerCommandLine(exe, path);
  if (!cmd) return cmd.error();
  if (Status st = win32Start(exe, *cmd, false); !st) return Error{st.error().text, "open_failed", st.error().code};
  return {};
}

Status Win32Opener::openBrowser(const std::string& url) {
  const std::string exe = win32Rundll32();
  return win32Start(exe, rundll32CommandLine(exe, url), false);
}

}  // namespace talmora::platform
