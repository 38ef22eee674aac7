#pragma once
// Shared pieces of the peer tool: flag parsing, the line printer, the text
// form of frames and of the commands read from standard input.
// Printer is thread-safe; the rest are pure functions.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/desk/hello.h"
#include "talmora/util/result.h"
#include "talmora/util/tool_flags.h"

namespace talmora::desk::peer {

using Flags = ToolFlags;

// The hello this side sends: --name (host name by default) and --x --y --w --h.
Result<deskHello> helloFromFlags(const Flags& f);

// Writes whole lines to standard output, flushed at once.
class Printer {
 public:
  void line(const std::string& s);

 private:
  std::mutex mu_;
};

// "msg <type> <hex>" for a received plaintext (type 0 for an empty one).
std::string frameLine(std::string_view plaintext);

// The words of a command line, split at spaces and tabs.
std::vector<std::string_view> words(std::string_view s);
// "hello <name> <x> <y> <w> <h>".
std::string helloLine(const deskHello& h);

// One command line from standard input turned into frame plaintexts (a
// clipboard text becomes a begin frame and its chunks). clipSerial counts the
// clipboard transfers sent. Errors name the problem for the user.
struct Command {
  enum Kind { kFrames, kSleep, kQuit, kNone } kind = kNone;
  std::vector<std::string> frames;
  int64_t sleepMs = 0;
};
Result<Command> parseCommand(std::string_view line, uint32_t& clipSerial);

}  // namespace talmora::desk::peer
