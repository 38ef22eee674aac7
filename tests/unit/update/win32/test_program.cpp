// A stand-in for the program in the Windows swap and restart tests. It
// writes its arguments (joined by "|") and working folder, in UTF-8, to
// "seen.txt" in that folder; then, while a file "hold" is there, keeps
// running (so that its executable is in use) for at most a minute.
#include <windows.h>
#include <shellapi.h>

#include <string>

static std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L"|" : L"") + std::wstring(argv[i]);
  const std::string text = utf8(line) + "\n" + utf8(cwd) + "\n";
  HANDLE f = CreateFileW(L"seen.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD n = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(f);
  MoveFileExW(L"seen.tmp", L"seen.txt", MOVEFILE_REPLACE_EXISTING);
  for (int i = 0; i < 1200 && GetFileAttributesW(L"hold") != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  return 0;
}
