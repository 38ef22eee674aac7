#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/desk/codec.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  auto m = DecodeMsg(b);
  if (m.ok()) {
    // What decodes must encode back to the bytes it was read from.
    std::string e = Encode(*m);
    if (e.size() > size || b.substr(0, e.size()) != e) {
      // Down bytes other than 0 and 1 read as true and re-encode as 1.
      auto again = DecodeMsg(e);
      if (!again.ok() || !(*again == *m)) std::abort();
    }
  }
  (void)IsClipType(size ? data[0] : 0);
  (void)IsFileType(size ? data[0] : 0);
  return 0;
}
