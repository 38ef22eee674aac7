// A stand-in for a program the Windows build starts: writes the command
// line it was given, exactly, to the file named by TALMORA_STUB_LOG.
#include <windows.h>

int main() {
  wchar_t log[MAX_PATH];
  if (GetEnvironmentVariableW(L"TALMORA_STUB_LOG", log, MAX_PATH) == 0) return 2;
  wchar_t tmp[MAX_PATH + 8];
  lstrcpyW(tmp, log);
  lstrcatW(tmp, L".tmp");
  HANDLE f = CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  const wchar_t* line = GetCommandLineW();
  DWORD n = 0;
  WriteFile(f, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &n, nullptr);
  CloseHandle(f);
  // Whole or not at all for the test that waits for it.
  return MoveFileExW(tmp, log, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
