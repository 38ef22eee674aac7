#include "talmora/platform/send_to.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "talmora/util/fs.h"

namespace talmora::platform {
namespace {

constexpr const char* kEntryFile = "talmora-transfer-sendto.desktop";
constexpr const char* kLinkDir = "talmora-transfer";  // below the data folder
constexpr const char* kNemoFile = "talmora-transfer-sendto.nemo_action";

std::string exec(const std::string& exe) { return desktopString(desktopExecArg(exe)) + " %F"; }

std::string applicationEntry(const std::string& exe, const SendToNames& n) {
  // No terminal: usually an instance runs already and the new one only hands
  // it the files; one that starts the service is ended from the tray.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + desktopString(n.name) + "\n"
         "Comment=" + desktopString(n.description) + "\n"
         "Exec=" + exec(exe) + "\n"
         "Icon=talmora-transfer\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=application/octet-stream;inode/directory;\n";
}

std::string dolphinMenu(const std::string& exe, const SendToNames& n) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "Name=" + desktopString(n.name) + "\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=application/octet-stream;inode/directory;\n"
         "Actions=sendToMac;\n"
         "\n"
         "[Desktop Action sendToMac]\n"
         "Name=" + desktopString(n.name) + "\n"
         "Icon=talmora-transfer\n"
         "Exec=" + exec(exe) + "\n";
}

std::string nemoAction(const std::string& exe, const SendToNames& n) {
  return "[Nemo Action]\n"
         "Name=" + desktopString(n.name) + "\n"
         "Comment=" + desktopString(n.description) + "\n"
         "Exec=" + exec(exe) + "\n"
         "Icon-Name=talmora-transfer\n"
         "Selection=notnone\n"
         "Extensions=any;\n";
}

Status linkTo(const std::string& exe, const std::string& link) {
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) return Error::fromErrno("unlink " + link, errno);
  if (::symlink(exe.c_str(), link.c_str()) != 0) return Error::fromErrno("symlink " + link, errno);
  return {};
}

}  // namespace

SendToNames sendToNames(const std::string& uiLang) {
  if (uiLang == "ru") return {"Talmora Transfer на Mac", "Показать файлы на Mac через Talmora Transfer"};
  return {"Talmora Transfer to Mac", "Show files on the Mac via Talmora Transfer"};
}

std::string dataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

Status addSendTo(const std::string& exe, const SendToNames& names, const std::string& base) {
  const std::string apps = base + "/applications", scripts = base + "/nautilus/scripts",
                    menus = base + "/kio/servicemenus", actions = base + "/nemo/actions",
                    links = base + "/" + kLinkDir;
  for (const auto& d : {apps, scripts, menus, actions, links}) {
    if (auto st = makeDirs(d, 0755); !st) return st;
  }
  // The entries start the program through a link of a plain name: GLib's
  // launchers refuse an Exec whose program path holds a "%", even quoted
  // as the desktop entry rules say.
  const std::string prog = links + "/talmora-transfer";
  if (auto st = linkTo(exe, prog); !st) return st;
  // The script of the other language goes, so that only one shows.
  for (const char* lang : {"ru", "en"}) {
    std::string other = scripts + "/" + sendToNames(lang).name;
    if (sendToNames(lang).name != names.name) ::unlink(other.c_str());
  }
  if (auto st = writeFileAtomic(apps + "/" + kEntryFile, applicationEntry(prog, names), 0644); !st) return st;
  // Nautilus lists its scripts folder's programs by file name and starts
  // them with the chosen files as arguments: a link is all it needs.
  if (auto st = linkTo(exe, scripts + "/" + names.name); !st) return st;
  // Dolphin runs only service menus that are executable.
  if (auto st = writeFileAtomic(menus + "/" + kEntryFile, dolphinMenu(prog, names), 0755); !st) return st;
  return writeFileAtomic(actions + "/" + kNemoFile, nemoAction(prog, names), 0644);
}

std::string desktopExecArg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Inside double quotes these four are escaped with a backslash; "%" is
    // doubled, or it would be a field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string desktopString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // A leading space would be lost.
  if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
  return out;
}

}  // namespace talmora::platform
