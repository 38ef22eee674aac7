#pragma once
// The settings record and its file. loadConfig runs once at start; later
// writers hold the Server's cfgMu around saveConfig.
#include <optional>
#include <string>

namespace talmora {

struct deskConfig {
  bool Enabled = false;
  std::string Layout;
  bool CmdIsCtrl = false;
  std::string HomeKey;
  std::string LockKey;
  int Port = 0;
  std::optional<bool> Clipboard;
  std::optional<bool> Files;

  bool operator==(const deskConfig&) const = default;
};

struct config {
  std::string PIN;
  std::string Secret;
  std::string Lang;
  std::string Outbox;
  deskConfig OneDesk;
  bool KeepText = false;
};

}  // namespace talmora
