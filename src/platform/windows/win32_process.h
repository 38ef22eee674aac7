#pragma once
// Starting Windows' own programs (Explorer, rundll32, PowerShell) by their
// full paths in the system's folders, with a command line built by the
// caller, so that no copy of the same name in the program's or the current
// folder is ever started. Safe from any thread.
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::platform {

// C:\Windows\System32 and C:\Windows, as the system names them; "" when it
// does not say.
std::string win32SystemFolder();
std::string win32WindowsFolder();
// The full paths of the programs the helpers start.
std::string win32Explorer();
std::string win32Rundll32();
std::string win32PowerShell();
std::string win32Cmd();

// Starts exe with cmdLine as its whole command line (exe's own name first),
// in the system folder; hidden starts a console program without a window.
// Does not wait. Fails, with the system's reason, when it cannot start.
Status win32Start(const std::string& exe, const std::string& cmdLine, bool hidden);
// The same, waiting for the program; its exit code.
Result<unsigned long> win32Run(const std::string& exe, const std::string& cmdLine, bool hidden);

// Runs script in a hidden PowerShell (-EncodedCommand) and waits. Fails with
// `key` when PowerShell cannot start or ends with a status other than 0.
Status win32RunPowerShell(std::string_view script, const std::string& key);

// The running program's own path.
Result<std::string> win32OwnPath();

}  // namespace talmora::platform
