// ServerHandshake on arbitrary first (and third) messages. The PIN stretching
// runs with one iteration here; everything else is the real handshake.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_stream.h"
#include "talmora/desk/channel.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStream s(std::string(reinterpret_cast<const char*>(data), size), 13);
  auto conn = detail::serverHandshake(s, "4821", 1);
  // A random tag never matches, so success here would mean the check is gone.
  if (conn.ok()) std::abort();
  // Nothing may be written unless a full, well-versioned message 1 arrived.
  if (s.written() != 0 && (size < kHello1Len || (data[0] != 1 && data[0] != 2))) std::abort();
  if (s.written() != 0 && s.written() != kHello2Len) std::abort();
  return 0;
}
