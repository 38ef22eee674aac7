#pragma once
// The companion's saved pairing: the PC's address, port, name and PIN in
// companion.json beside the program's settings (file 0600, folder 0700).
// Plain values and functions; concurrent saves of one file are the caller's
// business (one companion per user).
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::companion {

struct Pairing {
  std::string host;
  int port = 0;
  std::string name;
  std::string pin;  // a secret: kept only here and in this file
  // The PC once answered the second handshake version: later openings speak
  // only that, so a man in the middle cannot talk them down to the first.
  bool v2 = false;
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

// $XDG_CONFIG_HOME (else ~/.config) / "Talmora Transfer" / "companion.json".
std::string pairingPath();

// The saved pairing; an empty one (host "") when there is none or the file
// is not a pairing (a half-written or foreign file is not trusted).
Pairing loadPairing(Env& env, const std::string& path);
// Writes the pairing atomically, creating the folder with 0700.
Status savePairing(Env& env, const std::string& path, const Pairing& p);
// Removes the file; true when there was one.
Result<bool> forgetPairing(Env& env, const std::string& path);

}  // namespace talmora::companion
