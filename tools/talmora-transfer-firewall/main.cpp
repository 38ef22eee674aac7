// talmora-transfer-firewall PORT: opens TCP PORT for Talmora Transfer in
// firewalld or ufw, replacing the port it opened before. pkexec runs it as
// root, so it takes nothing from its caller but one port number.
#include <cstdio>
#include <string_view>

#include "talmora/platform/firewall.h"

namespace {

int parsePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return 0;
  int port = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc == 2 ? parsePort(argv[1]) : 0;
  if (port == 0) {
    std::fprintf(stderr, "usage: talmora-transfer-firewall PORT (1-65535)\n");
    return 2;
  }
  talmora::Status st = talmora::platform::openPortAsAdmin(talmora::Env::posix(), port);
  if (!st) {
    std::fprintf(stderr, "talmora-transfer-firewall: %s\n", st.error().text.c_str());
    return 1;
  }
  return 0;
}
