// Where Windows keeps a user's settings and downloads, and the user's
// interface language: %APPDATA%, %USERPROFILE% and GetUserDefaultUILanguage.
#include <windows.h>

#include "talmora/app/config.h"
#include "talmora/util/fs.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

// The variable's value in UTF-8 (getenv would give it in the ANSI code
// page, which cannot hold every user name); empty when unset.
std::string envVar(const wchar_t* name) {
  std::wstring buf(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), n));
    buf.resize(n);
  }
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

}  // namespace

std::string cfgPathFor(const std::string& folder, const std::string& fallbackFile) {
  // The roaming application-data folder.
  const std::string base = envVar(L"APPDATA");
  if (base.empty()) return join(executableDir(), fallbackFile);
  return join(join(base, folder), "config.json");
}

std::string defaultSaveDir() {
  const std::string home = envVar(L"USERPROFILE");
  if (home.empty()) return join(executableDir(), "Talmora Transfer");
  return join(join(home, "Downloads"), "Talmora Transfer");
}

std::string systemLang() {
  // The primary language is the low 10 bits: Russian, Ukrainian,
  // Belarusian and Kazakh read Russian.
  switch (GetUserDefaultUILanguage() & 0x3FF) {
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x3F:
      return "ru";
    default:
      return "en";
  }
}

}  // namespace talmora
