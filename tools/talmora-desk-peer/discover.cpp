#include <chrono>
#include <cstdio>

#include "peer_common.h"
#include "subcommands.h"
#include "talmora/desk/discovery.h"

namespace talmora::desk::peer {

// Sends the request word and prints every answer as "answer ADDR:PORT JSON".
int discoverMain(const std::vector<std::string>& args) {
  auto f = Flags::parse(args, {});
  if (!f) return usageError(f.error().text);
  if (auto u = f->unknown({"port", "host", "wait-ms"}); !u.empty()) return usageError("unknown flag: -" + u[0]);
  auto port = f->getInt("port", kDiscoveryPort, 1, 65535);
  auto waitMs = f->getInt("wait-ms", 2000, 1, 600'000);
  if (!port) return usageError(port.error().text);
  if (!waitMs) return usageError(waitMs.error().text);
  const std::string host = f->get("host", "255.255.255.255");

  DiscoveryTarget to{host, static_cast<uint16_t>(*port)};
  auto answers = askDiscovery({to}, std::chrono::milliseconds(*waitMs));
  if (!answers) {
    if (answers.error().ec == error::bad_address) return usageError("-host must be an IPv4 address");
    std::fprintf(stderr, "talmora-desk-peer: %s\n", answers.error().text.c_str());
    return 1;
  }
  Printer out;
  for (const auto& a : *answers)
    out.line("answer " + a.addr + ":" + std::to_string(a.fromPort) + " " + a.payload);
  return !answers->empty() ? 0 : 1;
}

}  // namespace talmora::desk::peer
