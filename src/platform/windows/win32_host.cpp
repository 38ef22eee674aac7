#include "talmora/platform/host.h"

#include <windows.h>

#include "win32_process.h"
#include "win_commands.h"

namespace talmora::platform {

bool isElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e{};
  DWORD got = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &e, sizeof e, &got) && got == sizeof e;
  CloseHandle(token);
  return ok && e.TokenIsElevated != 0;
}

const char* osName() { return "windows"; }

Status relaunchAsAdmin() {
  auto exe = win32OwnPath();
  if (!exe) return Error{exe.error().text, "fw_failed", exe.error().code};
  return win32RunPowerShell(relaunchScript(*exe), "fw_failed");
}

}  // namespace talmora::platform
