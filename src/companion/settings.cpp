#include "talmora/companion/settings.h"

#include <cerrno>

#include "talmora/app/config.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"

namespace talmora::companion {

std::string pairingPath() { return dataDir() + "/companion.json"; }

Pairing loadPairing(Env& env, const std::string& path) {
  auto text = readFile(env, path, 64 << 10);
  if (!text) return {};
  auto j = parseStrictJSON(*text);
  if (!j || !j->is_object()) return {};
  Pairing p;
  auto str = [&](const char* k, std::string& out) {
    auto it = j->find(k);
    if (it != j->end() && it->is_string()) out = it->get<std::string>();
  };
  str("host", p.host);
  str("name", p.name);
  str("pin", p.pin);
  if (auto v2 = j->find("v2"); v2 != j->end() && v2->is_boolean()) p.v2 = v2->get<bool>();
  auto port = j->find("port");
  if (port != j->end() && port->is_number_integer()) {
    const int64_t v = port->get<int64_t>();
    if (v >= 1 && v <= 65535) p.port = static_cast<int>(v);
  }
  if (p.host.empty() || p.port == 0 || p.pin.empty()) return {};
  return p;
}

Status savePairing(Env& env, const std::string& path, const Pairing& p) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto st = makeDirs(env, path.substr(0, slash), 0700); !st) return st;
  }
  ordered_json j;
  j["host"] = p.host;
  j["port"] = p.port;
  j["name"] = p.name;
  j["pin"] = p.pin;
  j["v2"] = p.v2;
  return writeFileAtomic(env, path, encodeJSON(j), 0600);
}

Result<bool> forgetPairing(Env& env, const std::string& path) {
  auto st = env.unlink(path);
  if (st) return true;
  if (st.error().code == ENOENT) return false;
  return st.error();
}

}  // namespace talmora::companion
