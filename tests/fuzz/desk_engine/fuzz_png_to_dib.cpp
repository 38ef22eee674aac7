// PNG files from the peer's clipboard. The pixel cap keeps a decompression
// bomb within the fuzzer's memory limit; the library's own cap is larger.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "talmora/desk/dib_png.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dib = detail::pngToDIB(std::string_view(reinterpret_cast<const char*>(data), size), 1u << 22);
  if (!dib) return 0;
  uint32_t w, h;
  std::memcpy(&w, dib->data() + 4, 4);
  std::memcpy(&h, dib->data() + 8, 4);
  const size_t stride = ((24 * size_t(w) + 31) / 32) * 4;
  if (dib->size() != 40 + stride * h) std::abort();
  return 0;
}
