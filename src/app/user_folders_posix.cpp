// Where a Linux desktop keeps a user's settings and downloads, and the
// user's language: the XDG folders and the locale variables.
#include <cstdlib>
#include <filesystem>

#include "talmora/app/config.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string cfgPathFor(const std::string& folder, const std::string& fallbackFile) {
  std::string base = envVar("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    // A relative value is to be ignored, as if it were unset.
    std::string home = envVar("HOME");
    base = home.empty() ? std::string() : home + "/.config";
  }
  if (base.empty()) return (std::filesystem::path(executableDir()) / fallbackFile).string();
  return (std::filesystem::path(base) / folder / "config.json").string();
}

std::string defaultSaveDir() {
  std::string home = envVar("HOME");
  if (home.empty()) return (std::filesystem::path(executableDir()) / "Talmora Transfer").string();
  return (std::filesystem::path(home) / "Downloads" / "Talmora Transfer").string();
}

std::string systemLang() {
  std::string v;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    v = envVar(name);
    if (!v.empty()) break;
  }
  std::string code;
  for (char ch : v) {
    if (ch == '_' || ch == '.' || ch == '@' || ch == '-') break;
    code += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  }
  return code == "ru" || code == "uk" || code == "be" || code == "kk" ? "ru" : "en";
}

}  // namespace talmora
