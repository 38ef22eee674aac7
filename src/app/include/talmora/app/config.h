#pragma once
// The settings record and its file. loadConfig runs once at start; later
// writers go through the service's Settings, whose lock is held around
// saveConfig. The file calls go through the Env given.
#include <optional>
#include <string>
#include <string_view>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

struct DeskConfig {  // the one-desk section of the settings ("deskConfig")
  bool Enabled = false;
  std::string Layout;
  bool CmdIsCtrl = false;
  std::string HomeKey;
  std::string LockKey;
  int Port = 0;
  std::optional<bool> Clipboard;
  std::optional<bool> Files;
  // The first handshake version; absent reads as on.
  std::optional<bool> AcceptV1;

  bool operator==(const DeskConfig&) const = default;
};

struct Config {  // the settings record ("config")
  std::string PIN;
  std::string Secret;
  std::string Lang;
  std::string Outbox;
  DeskConfig OneDesk;
  bool KeepText = false;
};

// The desk defaults with Clipboard, Files and AcceptV1 absent.
DeskConfig defaultDeskConfig();
// Makes a desk section usable: unknown layout -> "left", empty hotkeys ->
// their defaults, port outside 1..65535 -> 8077, absent booleans -> true.
void normalize(DeskConfig& d);

// Reads, completes and (when something was filled in) writes the settings;
// may set `migrated`. Never fails: a settings file that cannot be written
// leaves the settings as read and completed.
Config loadConfig(Env& env);
// Writes the whole record (folder 0700, file 0600, replaced atomically).
// On an error the file holds the record as it was.
Status saveConfig(const Config& c, Env& env);
// The settings file text: two-space indent, keys in field order, optional
// keys left out, no trailing newline.
std::string encodeConfig(const Config& c);
// Decodes settings text. A wrong-typed field stays empty and the others are
// still read; `clean` is set false on invalid JSON or any wrong type.
Config decodeConfig(std::string_view text, bool* clean = nullptr);

// The user's configuration folder / folder / "config.json": on Linux
// $XDG_CONFIG_HOME (else ~/.config), on Windows %APPDATA%; when there is
// none, the executable's folder / fallbackFile.
std::string cfgPathFor(const std::string& folder, const std::string& fallbackFile);
// This program's settings file and the folder that holds it (the data folder).
std::string configPath();
std::string dataDir();
// Copies the predecessor's "shared.json" once, never over an existing one.
void migrateShared(Env& env);
bool validOutName(std::string_view name);
// Six digits, uniform, from the cryptographic random source.
std::string randomPIN();
// <home>/Downloads/Talmora Transfer, the home being $HOME on Linux and
// %USERPROFILE% on Windows (the executable's folder when there is no home).
std::string defaultSaveDir();
// "ru" or "en": on Linux from LC_ALL, LC_MESSAGES, LANG (first non-empty),
// on Windows from GetUserDefaultUILanguage; Russian, Ukrainian, Belarusian
// and Kazakh give "ru".
std::string systemLang();

}  // namespace talmora
