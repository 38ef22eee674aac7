#pragma once
// What the Windows backends' tests share: UTF-8 and UTF-16, whether the
// test runs under Wine (the stand-ins may only be put into a prefix of its
// own, never into a real Windows), and the real CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "talmora/util/utf.h"

namespace talmora::platform::testing {

inline std::wstring wide(const std::string& s) {
  const std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string narrow(const std::wstring& s) { return utf16ToUtf8(std::u16string(s.begin(), s.end())); }

inline bool underWine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  return nt && GetProcAddress(nt, "wine_get_version");
}

// argv as the program that got cmd sees it.
inline std::vector<std::string> argvOf(const std::string& cmd) {
  int n = 0;
  LPWSTR* a = CommandLineToArgvW(wide(cmd).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; a && i < n; i++) out.push_back(narrow(a[i]));
  if (a) LocalFree(a);
  return out;
}

}  // namespace talmora::platform::testing
