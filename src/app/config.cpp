#include "talmora/app/config.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <type_traits>

#include "talmora/app/globals.h"
#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"
#include "talmora/util/paths.h"
#include "talmora/util/texts.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr const char* kFolder = "Talmora Transfer";
constexpr const char* kFallbackFile = "talmora-transfer-config.json";
constexpr const char* kOldFolder = "Gladorvik";
constexpr const char* kOldFallbackFile = "gladorvik-config.json";
constexpr size_t kMaxConfigBytes = 1 << 20;

// Paths are UTF-8 in both builds; std::filesystem is told so explicitly,
// since a Windows build would read a plain string in the ANSI code page.
std::filesystem::path fsPath(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
std::string fsString(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string parentOf(const std::string& path) { return fsString(fsPath(path).parent_path()); }
std::string joined(const std::string& dir, const char* name) { return fsString(fsPath(dir) / name); }

// Reads one field of a JSON object into out. A null or missing value leaves
// out alone; a value of another type also does, and marks the text unclean.
template <typename T, typename Check>
void field(const ordered_json& obj, const char* key, T& out, bool& clean, Check ok) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if (!ok(*it)) {
    clean = false;
    return;
  }
  if constexpr (std::is_same_v<T, std::optional<bool>>) {
    out = it->template get<bool>();
  } else {
    out = it->template get<T>();
  }
}

void readString(const ordered_json& o, const char* k, std::string& out, bool& clean) {
  field(o, k, out, clean, [](const ordered_json& v) { return v.is_string(); });
}
void readBool(const ordered_json& o, const char* k, bool& out, bool& clean) {
  field(o, k, out, clean, [](const ordered_json& v) { return v.is_boolean(); });
}
void readOptBool(const ordered_json& o, const char* k, std::optional<bool>& out, bool& clean) {
  field(o, k, out, clean, [](const ordered_json& v) { return v.is_boolean(); });
}

void readPort(const ordered_json& o, int& out, bool& clean) {
  auto it = o.find("port");
  if (it == o.end() || it->is_null()) return;
  if (!it->is_number_integer()) {
    clean = false;
    return;
  }
  // Out-of-range values must still count as set (and then be normalised).
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    out = u > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(u);
  } else {
    auto s = it->get<int64_t>();
    out = s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()
              ? -1
              : static_cast<int>(s);
  }
}

// JSON string as the settings file has always written it: <, > and & and
// the line separators escaped, invalid bytes replaced.
void appendString(std::string& out, std::string_view raw) {
  static const char* kHex = "0123456789abcdef";
  const std::string s = sanitizeUTF8(raw);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace

DeskConfig defaultDeskConfig() {
  DeskConfig d;
  d.Enabled = false;
  d.Layout = "left";
  d.CmdIsCtrl = true;
  d.HomeKey = "Ctrl+Alt+Home";
  d.LockKey = "Ctrl+Alt+L";
  d.Port = 8077;
  return d;
}

void normalize(DeskConfig& d) {
  if (d.Layout != "left" && d.Layout != "above" && d.Layout != "below" && d.Layout != "right")
    d.Layout = "left";
  if (d.HomeKey.empty()) d.HomeKey = "Ctrl+Alt+Home";
  if (d.LockKey.empty()) d.LockKey = "Ctrl+Alt+L";
  if (d.Port < 1 || d.Port > 65535) d.Port = 8077;
  if (!d.Clipboard) d.Clipboard = true;
  if (!d.Files) d.Files = true;
  if (!d.AcceptV1) d.AcceptV1 = true;
}

Config decodeConfig(std::string_view text, bool* cleanOut) {
  Config c;
  bool clean = true;
  auto parsed = parseOrderedJSON(text);
  if (!parsed) {
    clean = false;
  } else if (!parsed->is_object()) {
    // null decodes to nothing without complaint; other types are wrong.
    if (!parsed->is_null()) clean = false;
  } else {
    const ordered_json& o = *parsed;
    readString(o, "pin", c.PIN, clean);
    readString(o, "secret", c.Secret, clean);
    readString(o, "lang", c.Lang, clean);
    readString(o, "outbox", c.Outbox, clean);
    if (auto it = o.find("onedesk"); it != o.end() && !it->is_null()) {
      if (!it->is_object()) {
        clean = false;
      } else {
        const ordered_json& d = *it;
        readBool(d, "enabled", c.OneDesk.Enabled, clean);
        readString(d, "layout", c.OneDesk.Layout, clean);
        readBool(d, "cmdIsCtrl", c.OneDesk.CmdIsCtrl, clean);
        readString(d, "homeKey", c.OneDesk.HomeKey, clean);
        readString(d, "lockKey", c.OneDesk.LockKey, clean);
        readPort(d, c.OneDesk.Port, clean);
        readOptBool(d, "clipboard", c.OneDesk.Clipboard, clean);
        readOptBool(d, "files", c.OneDesk.Files, clean);
        readOptBool(d, "acceptV1", c.OneDesk.AcceptV1, clean);
      }
    }
    readBool(o, "keepText", c.KeepText, clean);
  }
  if (cleanOut) *cleanOut = clean;
  return c;
}

std::string encodeConfig(const Config& c) {
  std::string o = "{\n  \"pin\": ";
  appendString(o, c.PIN);
  o += ",\n  \"secret\": ";
  appendString(o, c.Secret);
  if (!c.Lang.empty()) {
    o += ",\n  \"lang\": ";
    appendString(o, c.Lang);
  }
  if (!c.Outbox.empty()) {
    o += ",\n  \"outbox\": ";
    appendString(o, c.Outbox);
  }
  const DeskConfig& d = c.OneDesk;
  o += ",\n  \"onedesk\": {\n    \"enabled\": ";
  appendBool(o, d.Enabled);
  o += ",\n    \"layout\": ";
  appendString(o, d.Layout);
  o += ",\n    \"cmdIsCtrl\": ";
  appendBool(o, d.CmdIsCtrl);
  o += ",\n    \"homeKey\": ";
  appendString(o, d.HomeKey);
  o += ",\n    \"lockKey\": ";
  appendString(o, d.LockKey);
  o += ",\n    \"port\": " + std::to_string(d.Port);
  if (d.Clipboard) {
    o += ",\n    \"clipboard\": ";
    appendBool(o, *d.Clipboard);
  }
  if (d.Files) {
    o += ",\n    \"files\": ";
    appendBool(o, *d.Files);
  }
  if (d.AcceptV1) {
    o += ",\n    \"acceptV1\": ";
    appendBool(o, *d.AcceptV1);
  }
  o += "\n  }";
  if (c.KeepText) o += ",\n  \"keepText\": true";
  o += "\n}";
  return o;
}

std::string configPath() { return cfgPathFor(kFolder, kFallbackFile); }

std::string dataDir() { return parentOf(configPath()); }

Status saveConfig(const Config& c, Env& env) {
  const std::string path = configPath();
  if (Status st = makeDirs(env, parentOf(path), 0700); !st) return st;
  // Through a copy and a rename: written in place, a full disk would leave a
  // truncated file, and the next start would make a new PIN and secret.
  return writeFileAtomic(env, path, encodeConfig(c), 0600);
}

void migrateShared(Env& env) {
  const std::string dst = joined(dataDir(), "shared.json");
  if (env.lstat(dst)) return;
  const std::string oldDir = parentOf(cfgPathFor(kOldFolder, kOldFallbackFile));
  auto bytes = readFile(env, joined(oldDir, "shared.json"));
  if (!bytes) return;
  if (!makeDirs(env, dataDir(), 0700)) return;
  (void)writeFileAtomic(env, dst, *bytes, 0600);
}

bool validOutName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  if (cleanComponent(name) != name) return false;
  if (name[0] == '.') return false;  // also covers the temporary folder's name
  return true;
}

std::string randomPIN() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", static_cast<int>(randomBelow(1000000)));
  return buf;
}

Config loadConfig(Env& env) {
  Config c;
  if (auto text = readFile(env, configPath(), kMaxConfigBytes)) c = decodeConfig(*text);
  bool save = false;

  if (!validPIN(c.PIN) || c.Secret.size() < 32) {
    if (auto old = readFile(env, cfgPathFor(kOldFolder, kOldFallbackFile), kMaxConfigBytes)) {
      bool clean = false;
      Config o = decodeConfig(*old, &clean);
      if (clean && validPIN(o.PIN) && o.Secret.size() >= 32) {
        c.PIN = o.PIN;
        c.Secret = o.Secret;
        migrated = true;
        migrateShared(env);
        save = true;
      }
    }
  }
  if (!validPIN(c.PIN)) {
    c.PIN = randomPIN();
    save = true;
  }
  if (c.Secret.size() < 32) {
    c.Secret = randomHex(32);
    save = true;
  }
  if (c.Lang != "ru" && c.Lang != "en") {
    c.Lang = systemLang();
    save = true;
  }
  if (!validOutName(c.Outbox)) {
    c.Outbox = textFor(c.Lang, Txt::kOutboxDefaultName);
    save = true;
  }
  const DeskConfig asRead = c.OneDesk;
  if (c.OneDesk == DeskConfig{}) {
    c.OneDesk = defaultDeskConfig();
    c.OneDesk.Clipboard = true;
    c.OneDesk.Files = true;
    c.OneDesk.AcceptV1 = true;
  }
  normalize(c.OneDesk);
  // A settings folder that cannot be written costs only the memory of what
  // was filled in: the next start fills it in again.
  if (c.OneDesk != asRead || save) (void)saveConfig(c, env);
  return c;
}

}  // namespace talmora
