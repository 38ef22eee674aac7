#include "win_commands.h"

#include <cstdio>

#include "talmora/util/base64.h"
#include "talmora/util/utf.h"

namespace talmora::platform {

std::string psQuote(std::string_view value) {
  const std::string v = sanitizeUTF8(value);
  std::string out = "'";
  for (size_t i = 0; i < v.size();) {
    const size_t at = i;
    const char32_t c = nextCodePoint(v, i);
    const bool quote = c == U'\'' || (c >= 0x2018 && c <= 0x201B);
    out.append(v, at, i - at);
    if (quote) out.append(v, at, i - at);
  }
  return out + "'";
}

std::string psEncode(std::string_view script) {
  const std::u16string units = utf8ToUtf16(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return base64Encode(bytes);
}

std::vector<std::string> psArguments(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand", psEncode(script)};
}

std::string firewallCmdArgument(int port) {
  const char* cmds[] = {
      "netsh advfirewall firewall delete rule name=\"Talmora Transfer\"",
      "netsh advfirewall firewall delete rule name=\"talmora-transfer.exe\"",
      "netsh advfirewall firewall delete rule name=Gladorvik",
      "netsh advfirewall firewall delete rule name=gladorvik.exe",
  };
  std::string out = "/c ";
  for (const char* c : cmds) out += std::string(c) + " & ";
  return out + "netsh advfirewall firewall add rule name=\"Talmora Transfer\" dir=in action=allow protocol=TCP localport=" +
         std::to_string(port) + " profile=any";
}

std::string firewallScript(int port, std::string_view cmdExe) {
  return "Start-Process -FilePath " + psQuote(cmdExe) + " -Verb RunAs -WindowStyle Hidden -ArgumentList " +
         psQuote(firewallCmdArgument(port));
}

std::string sendToScript(std::string_view exe, std::string_view name, std::string_view description) {
  const std::string statements[] = {
      "$ErrorActionPreference='Stop'",
      "$d=[Environment]::GetFolderPath('SendTo')",
      "$o=Join-Path $d " + psQuote("Гладорвик на Mac.lnk"),
      "if(Test-Path -LiteralPath $o){Remove-Item -LiteralPath $o -Force -ErrorAction SilentlyContinue}",
      "$l=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d " + psQuote(std::string(name) + ".lnk") +
          "))",
      "$l.TargetPath=" + psQuote(exe),
      "$l.WorkingDirectory=" + psQuote(windowsFolderOf(exe)),
      "$l.IconLocation=" + psQuote(std::string(exe) + ",0"),
      "$l.Description=" + psQuote(description),
      "$l.Save()",
  };
  std::string out;
  for (const std::string& s : statements) out += (out.empty() ? "" : ";") + s;
  return out;
}

std::string relaunchScript(std::string_view exe) { return "Start-Process -FilePath " + psQuote(exe) + " -Verb RunAs"; }

std::string windowsFolderOf(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return "";
  // "C:\x.exe" lives in "C:\", not in "C:" (the drive's current folder).
  if (sep == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, sep));
}

namespace {

void appendArg(std::string& cmd, std::string_view arg, bool alwaysQuote) {
  if (!cmd.empty()) cmd += ' ';
  if (!alwaysQuote && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    cmd += arg;
    return;
  }
  cmd += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    cmd.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    cmd += c;
  }
  cmd.append(slashes * 2, '\\');
  cmd += '"';
}

bool driveRoot(std::string_view p) { return p.size() == 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/'); }

}  // namespace

std::string win32CommandLine(const std::vector<std::string>& argv, bool alwaysQuote) {
  std::string cmd;
  for (const std::string& a : argv) appendArg(cmd, a, alwaysQuote);
  return cmd;
}

Result<std::string> explorerCommandLine(std::string_view explorerExe, std::string_view folder) {
  for (unsigned char c : folder) {
    if (c == '"' || c < 0x20) return Error{"not a Windows folder: " + escapeControls(folder), "open_failed", 0};
  }
  std::string f(folder);
  if (f.empty()) return Error{"no folder to open", "open_failed", 0};
  while (f.size() > 1 && (f.back() == '\\' || f.back() == '/') && !driveRoot(f)) f.pop_back();
  // A root holds nothing Explorer or the Win32 rules would split at.
  if (driveRoot(f)) return win32CommandLine({std::string(explorerExe)}, true) + " " + f;
  return win32CommandLine({std::string(explorerExe), f}, true);
}

std::string rundll32CommandLine(std::string_view rundll32Exe, std::string_view url) {
  std::string u;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '"') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      u += hex;
    } else {
      u += static_cast<char>(c);
    }
  }
  return win32CommandLine({std::string(rundll32Exe)}, true) + " url.dll,FileProtocolHandler " + u;
}

}  // namespace talmora::platform
