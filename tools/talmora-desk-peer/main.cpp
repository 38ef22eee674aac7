// talmora-desk-peer: a stand-in for the companion app (connect, discover) and
// a recording responder for interoperability tests (serve).
#include <cstdio>
#include <string>
#include <vector>

#include "subcommands.h"

namespace talmora::desk::peer {

int usageError(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "talmora-desk-peer: %s\n", problem.c_str());
  std::fputs(
      "usage:\n"
      "  talmora-desk-peer connect --host H --port N --pin PIN [--name NAME] [--x X --y Y --w W --h H]\n"
      "      [--handshake auto|v1|v2]  (auto: v2, then v1 when the responder ends before answering)\n"
      "      commands on standard input, one per line: move DX DY, warp X Y, button B 0|1,\n"
      "      wheel DX DY, key HID 0|1, enter X Y, leave, releaseall, ping [T], pong T,\n"
      "      config LAYOUT FLAGS, clip text TEXT, clip hex FORMAT HEX, frame TYPE TEXT,\n"
      "      raw HEX, sleep MS, quit\n"
      "  talmora-desk-peer discover [--port 8078] [--host 255.255.255.255] [--wait-ms 2000]\n"
      "  talmora-desk-peer serve --pin PIN --port N [--listen 127.0.0.1] [--name NAME] [--x X --y Y --w W --h H]\n"
      "      [--deadline-ms 15000] [--handshake both|v1|v2]\n"
      "      [--engine [--layout left] [--coalesce-ms 8] [--cmd-is-ctrl 1] [--home-key K] [--lock-key K]\n"
      "       [--backend recording|x11]]\n"
      "      with --engine, standard input takes: local move X Y DX DY, local button B 1|0,\n"
      "      local wheel DX DY, local key HID 1|0, local clip text TEXT, bounds X Y W H,\n"
      "      lock 1|0, home; output adds be ..., clip FORMAT LENGTH SHA256, file OPERATION JSON\n",
      stderr);
  return 2;
}

}  // namespace talmora::desk::peer

int main(int argc, char** argv) {
  using namespace talmora::desk::peer;
  if (argc < 2) return usageError("");
  const std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "connect") return connectMain(args);
  if (cmd == "discover") return discoverMain(args);
  if (cmd == "serve") return serveMain(args);
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    usageError("");
    return 0;
  }
  return usageError("unknown subcommand: " + cmd);
}
