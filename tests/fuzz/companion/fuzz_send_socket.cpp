// The send socket's bytes from the other end: a request read back must be
// the list that encodes to exactly those bytes, with no path empty or
// holding a NUL; an answer read back is one reply per line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/companion/send_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talmora::companion;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto paths = decodeSendRequest(in)) {
    if (paths->empty() || encodeSendRequest(*paths) != in) std::abort();
    for (const auto& p : *paths)
      if (p.empty() || p.find('\0') != std::string::npos) std::abort();
  }
  if (auto replies = decodeSendReplies(in)) {
    size_t lines = 0;
    for (char c : in) lines += c == '\n';
    if (replies->size() != lines) std::abort();
    for (const auto& r : *replies)
      if (r.text.find('\n') != std::string::npos) std::abort();
    // What goes out again is one line per reply whatever the texts hold.
    const std::string out = encodeSendReplies(*replies);
    size_t outLines = 0;
    for (char c : out) outLines += c == '\n';
    if (outLines != replies->size()) std::abort();
  }
  return 0;
}
