// The desktop's browser on Windows: the URL protocol handler through rundll32.
#include <windows.h>

#include <cstdio>

#include "talmora/app/browser.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

// rundll32 from the system folder by its full path: looked up by name, a
// rundll32.exe in the current folder would be found first.
std::string rundll32() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "rundll32.exe";
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(dir), n)) + "\\rundll32.exe";
}

// rundll32 passes everything after the entry point's name on as one string,
// so no quoting of an argument survives: the URL must need none.
std::string withoutQuotingNeeds(const std::string& url) {
  std::string out;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == '"' || c >= 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> browserCommand(const std::string& url) {
  return {rundll32(), "url.dll,FileProtocolHandler", withoutQuotingNeeds(url)};
}

}  // namespace talmora
