// Stands in for a program the Windows helpers start (explorer.exe,
// rundll32.exe, powershell.exe, netsh.exe) in the tests' Wine prefix:
// appends its own file name and its command line as it got it, UTF-8, one
// line each, to the file TALMORA_STUB_LOG names, and ends with the status
// in TALMORA_STUB_EXIT (0 when unset).
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t log[MAX_PATH * 2], status[32], self[MAX_PATH * 2];
  if (GetEnvironmentVariableW(L"TALMORA_STUB_LOG", log, MAX_PATH * 2) == 0) return 120;
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring name(self, n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const std::string line = utf8(name.c_str()) + "\t" + utf8(GetCommandLineW()) + "\n";
  // Starts that overlap append whole lines.
  HANDLE f = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 121;
  DWORD wrote = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(f);
  if (GetEnvironmentVariableW(L"TALMORA_STUB_EXIT", status, 32) == 0) return 0;
  return _wtoi(status);
}
