#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/desk/hello.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto h = decodeHello(std::string_view(reinterpret_cast<const char*>(data), size));
  if (h.ok()) {
    // What was accepted must survive its own encoding.
    auto again = decodeHello(encodeHello(*h));
    if (!again.ok() || again->name != h->name || again->x != h->x || again->y != h->y || again->w != h->w ||
        again->h != h->h || again->httpPort != h->httpPort)
      std::abort();
  }
  return 0;
}
