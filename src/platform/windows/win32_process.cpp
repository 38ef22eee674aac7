#include "win32_process.h"

#include <windows.h>

#include <vector>

#include "talmora/util/utf.h"
#include "win_commands.h"

namespace talmora::platform {
namespace {

std::wstring wide(std::string_view s) {
  const std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* s, size_t n) { return utf16ToUtf8(std::u16string(s, s + n)); }

Error lastError(const std::string& what) {
  const DWORD e = GetLastError();
  wchar_t* msg = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 e, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = msg ? narrow(msg, wcslen(msg)) : "error " + std::to_string(e);
  if (msg) LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return Error{what + ": " + text, "", static_cast<int>(e)};
}

template <typename F>
std::string folderFrom(F get) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  UINT n = get(buf.data(), static_cast<UINT>(buf.size()));
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = get(buf.data(), static_cast<UINT>(buf.size()));
  }
  if (n == 0 || n >= buf.size()) return "";
  return narrow(buf.data(), n);
}

struct Process {
  PROCESS_INFORMATION pi{};
  ~Process() {
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
  }
};

Status spawn(Process& p, const std::string& exe, const std::string& cmdLine, bool hidden) {
  std::wstring cmd = wide(cmdLine);
  const std::wstring app = wide(exe), dir = wide(win32SystemFolder());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  // Nothing is inherited: the program gets no handle of ours.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | (hidden ? CREATE_NO_WINDOW : 0), nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &p.pi))
    return lastError("start " + exe);
  return {};
}

}  // namespace

std::string win32SystemFolder() {
  return folderFrom([](wchar_t* b, UINT n) { return GetSystemDirectoryW(b, n); });
}

std::string win32WindowsFolder() {
  return folderFrom([](wchar_t* b, UINT n) { return GetSystemWindowsDirectoryW(b, n); });
}

std::string win32Explorer() { return win32WindowsFolder() + "\\explorer.exe"; }
std::string win32Rundll32() { return win32SystemFolder() + "\\rundll32.exe"; }
std::string win32PowerShell() { return win32SystemFolder() + "\\WindowsPowerShell\\v1.0\\powershell.exe"; }
std::string win32Cmd() { return win32SystemFolder() + "\\cmd.exe"; }

Status win32Start(const std::string& exe, const std::string& cmdLine, bool hidden) {
  Process p;
  return spawn(p, exe, cmdLine, hidden);
}

Result<unsigned long> win32Run(const std::string& exe, const std::string& cmdLine, bool hidden) {
  Process p;
  if (Status st = spawn(p, exe, cmdLine, hidden); !st) return st.error();
  WaitForSingleObject(p.pi.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(p.pi.hProcess, &code)) return lastError("exit status of " + exe);
  return static_cast<unsigned long>(code);
}

Status win32RunPowerShell(std::string_view script, const std::string& key) {
  const std::string ps = win32PowerShell();
  std::vector<std::string> argv{ps};
  for (std::string& a : psArguments(script)) argv.push_back(std::move(a));
  auto code = win32Run(ps, win32CommandLine(argv), true);
  if (!code) return Error{code.error().text, key, code.error().code};
  if (*code != 0) return Error{"PowerShell ended with status " + std::to_string(*code), key, static_cast<int>(*code)};
  return {};
}

Result<std::string> win32OwnPath() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError("the program's own path");
    if (n < buf.size()) return narrow(buf.data(), n);
    if (buf.size() > 32768) return Error{"the program's own path is too long", "", 0};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace talmora::platform
