#pragma once
// "serve --engine": the responder with the real engine, clipboard sync and
// file messages behind recording stand-ins; local events come from standard
// input. Parsing is pure; runEngineResponder never returns normally.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "peer_common.h"
#include "responder.h"
#include "talmora/desk/geometry.h"

namespace talmora::desk::peer {

struct EngineServeOptions {
  Layout layout = Layout::Left;
  int coalesceMs = 8;
  bool cmdIsCtrl = true;
  std::string homeKey = "Ctrl+Alt+Home";
  std::string lockKey = "Ctrl+Alt+L";
  std::string backend = "recording";  // or "x11": the real desktop, when one opens
};

// --layout, --coalesce-ms, --cmd-is-ctrl 0|1, --home-key, --lock-key,
// --backend recording|x11.
inline const std::vector<std::string> kEngineFlags = {"engine", "layout", "coalesce-ms", "cmd-is-ctrl", "home-key",
                                                      "lock-key", "backend"};
Result<EngineServeOptions> engineOptionsFromFlags(const Flags& f);

// One line of standard input: local move X Y DX DY, local button B 1|0,
// local wheel DX DY, local key HID 1|0, local clip text TEXT, bounds X Y W H,
// lock 1|0, home. Blank lines and # comments are kNone.
struct EngineCommand {
  enum Kind { kNone, kMove, kButton, kWheel, kKey, kClipText, kBounds, kLock, kHome } kind = kNone;
  std::vector<int32_t> args;
  std::string text;
};
Result<EngineCommand> parseEngineCommand(std::string_view line);

// Serves with the engine until the listener fails, then ends the process.
int runEngineResponder(const ServeOptions& opt, const EngineServeOptions& eo, Printer& out);

}  // namespace talmora::desk::peer
